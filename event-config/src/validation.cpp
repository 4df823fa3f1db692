/*
 * Validates a whole EventConfig and returns the message of the first rule it breaks, or nullopt.
 * Scalar settings, listener information and list sizes come first, then each source, then each
 * channel. check_source fills a set of source ids that check_channels and the original-source test
 * look up, so sources must be finished before either runs. The media inputs are checked last.
 * Reordering steps changes which message a configuration with several errors gets.
 */
#include "quarn/event_config/validation.hpp"

#include <cmath>
#include <cstddef>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>

#include "check_messages.hpp"
#include "uuid_hash.hpp"

namespace quarn::event_config {
namespace {

constexpr std::uint8_t kMaxPrerollSeconds = 10;
constexpr std::size_t kMaxSources = 32;
constexpr std::size_t kMaxChannels = 32;
constexpr std::size_t kMaxVideoSources = 2;
constexpr std::size_t kMaxIngestTemplates = 34;
constexpr std::uint16_t kMaxInputChannel = 31;
constexpr float kMaxGain = 2.0F;

using UuidSet = std::unordered_set<Uuid, UuidHash>;

// A gain is a finite factor from 0 to 2; negative zero counts as zero.
bool is_valid_gain(float gain) { return std::isfinite(gain) && gain >= 0.0F && gain <= kMaxGain; }

CheckResult check_source(const InputSource& source, UuidSet& source_ids) {
  // insert both records the id and reports a repeat, so the set is complete once the loop over the
  // sources ends. A nil id gets the same message as a duplicate.
  if (source.id.is_nil() || !source_ids.insert(source.id).second) return messages::kDuplicateSourceId;
  if (auto failed = check_label(source.label)) return failed;
  if (!is_language_tag(source.language)) return messages::kLanguageTag;
  const auto& channels = source.input_channels;
  if (source.input_kind == InputKind::Network) {
    // The ingest template decides the channel layout of a network source.
    if (!channels.empty() || !source.gains.empty()) return messages::kNetworkPhysicalInputs;
  } else {
    // A device source needs one or two channels and one gain for each: channels {0, 1} with the
    // single gain {1.0} fail here.
    if (channels.empty() || channels.size() > 2 || channels.size() != source.gains.size()) {
      return messages::kChannelAssignment;
    }
    for (std::uint16_t channel : channels) {
      if (channel > kMaxInputChannel) return messages::kChannelAssignment;
    }
    for (float gain : source.gains) {
      if (!is_valid_gain(gain)) return messages::kChannelAssignment;
    }
  }
  // A network source has no channels by now, so this rule and the next affect device sources only.
  if (channels.size() == 2 && channels[0] == channels[1]) return messages::kDuplicatePhysicalChannel;
  // Two channels sent as mono are mixed; one channel cannot make stereo.
  if (channels.size() == 1 && source.output_format == OutputFormat::Stereo) return messages::kStereoInputs;
  return std::nullopt;
}

struct PairHash {
  std::size_t operator()(const std::pair<Uuid, std::string_view>& pair) const noexcept {
    return UuidHash{}(pair.first) ^ (std::hash<std::string_view>{}(pair.second) << 1);
  }
};

CheckResult check_channels(const EventConfig& config, const UuidSet& source_ids) {
  UuidSet channel_ids;
  // The keys view the language text inside config, which outlives this local set.
  std::unordered_set<std::pair<Uuid, std::string_view>, PairHash> pipelines;
  for (const ListenerChannel& channel : config.channels) {
    // A nil channel id is allowed; two of them are still duplicates.
    if (!channel_ids.insert(channel.id).second) return messages::kDuplicateChannelId;
    if (auto failed = check_label(channel.label)) return failed;
    if (!is_language_tag(channel.language)) return messages::kLanguageTag;
    const Uuid& source_id =
        std::visit([](const auto& route) -> const Uuid& { return route.source_id; }, channel.route);
    if (!source_ids.contains(source_id)) return messages::kUnknownInputSource;
    const auto* translation = std::get_if<TranslationRoute>(&channel.route);
    // Direct routes end here, so several direct channels may share a source and language. A
    // translation route without a pipeline still goes on to the duplicate check.
    if (translation == nullptr) continue;
    if (auto failed = check_label(translation->voice)) return failed;
    if (translation->pipeline && check_pipeline_identifiers(*translation->pipeline)) {
      return messages::kModelIdentifier;
    }
    // One pipeline per source and listener language; "de" and "DE" are different.
    if (!pipelines.emplace(source_id, channel.language).second) return messages::kDuplicatePipeline;
  }
  return std::nullopt;
}

}  // namespace

CheckResult validate_event_config(const EventConfig& config) {
  if (config.translation_preroll_seconds > kMaxPrerollSeconds) return messages::kPreroll;
  if (auto failed = validate_listener_information(config.notice_templates, config.listener_contact)) return failed;
  // Exactly 32 sources and 32 channels pass; the sizes are checked before the loops below do any
  // work per entry.
  if (config.sources.size() > kMaxSources || config.channels.size() > kMaxChannels) {
    return messages::kTooManySourcesOrChannels;
  }
  if (config.video_sources.size() > kMaxVideoSources || config.ingest_templates.size() > kMaxIngestTemplates) {
    return messages::kTooManyNetworkSources;
  }
  UuidSet source_ids;
  for (const InputSource& source : config.sources) {
    if (auto failed = check_source(source, source_ids)) return failed;
  }
  if (auto failed = check_channels(config, source_ids)) return failed;
  // An absent original source is allowed, but a given one must name a source collected above.
  if (config.original_source_id && !source_ids.contains(*config.original_source_id)) {
    return messages::kUnknownProgramSource;
  }
  return validate_media_inputs(config);
}

}  // namespace quarn::event_config
