/*
 * Supplies the editor pages with list texts, removal checks and edits of sources that touch
 * several fields together. The functions work on the config or source passed in and hold no state.
 * The three that change a source return false when the wanted value is already set, so callers can
 * tell a real edit from a repeated choice.
 */
#include "quarn/app/administration/event_editor_lists.hpp"

#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include "quarn/event_config/text_rules.hpp"

namespace quarn::app::administration {

namespace {

// The return type is spelled out so the lambda hands back a reference into the route; a plain
// lambda would return a copy, and the reference to it would dangle.
const Uuid& route_source(const event_config::ChannelRoute& route) {
  return std::visit([](const auto& r) -> const Uuid& { return r.source_id; }, route);
}

}  // namespace

// The index equals the number of seconds, from 0 to kMaxPrerollSeconds inclusive, hence the extra
// element.
std::array<PrerollEntry, kMaxPrerollSeconds + 1> preroll_entries() {
  std::array<PrerollEntry, kMaxPrerollSeconds + 1> out;
  for (std::uint8_t s = 0; s <= kMaxPrerollSeconds; ++s) {
    out[s].seconds = s;
    out[s].text = s == 0 ? std::string("Kein Vorlauf") : s == 1 ? std::string("1 Sekunde") : fmt::format("{} Sekunden", s);
  }
  return out;
}

std::string preroll_closed_text(std::uint8_t seconds) {
  return seconds == 0 ? std::string("Kein Vorlauf") : fmt::format("{} Sekunden", seconds);
}

// A source may go only when no channel route, video, ingest template or original-source setting
// still names it; otherwise an id would point nowhere. A source from add_network_source is thus
// held by its own template.
bool source_removable(const event_config::EventConfig& config, const Uuid& source_id) {
  const bool routed = std::ranges::any_of(config.channels, [&](const event_config::ListenerChannel& channel) {
    return route_source(channel.route) == source_id;
  });
  const bool video_audio = std::ranges::any_of(config.video_sources, [&](const event_config::VideoSource& video) {
    return video.original_audio_source_id == source_id;
  });
  const bool templated = std::ranges::any_of(config.ingest_templates, [&](const event_config::IngestTemplate& t) {
    return t.source_id == source_id;
  });
  return !routed && !video_audio && !templated && config.original_source_id != source_id;
}

// A channel listed by some video source must stay, or that list would keep a dead id.
bool channel_removable(const event_config::EventConfig& config, const Uuid& channel_id) {
  return std::ranges::none_of(config.video_sources, [&](const event_config::VideoSource& video) {
    return std::ranges::find(video.listener_channels, channel_id) != video.listener_channels.end();
  });
}

SourceLanguages source_languages_by_id(const std::vector<event_config::InputSource>& sources) {
  SourceLanguages out;
  for (const event_config::InputSource& source : sources) out.emplace(source.id, source.language);
  return out;
}

std::string glossary_shown_text(const std::vector<protocol::GlossarySummary>& glossaries,
                                const std::optional<Uuid>& glossary_id) {
  if (!glossary_id) return "Kein Glossar";
  for (const protocol::GlossarySummary& glossary : glossaries) {
    if (glossary.id == *glossary_id) return fmt::format("{} · v{}", glossary.name, glossary.version);
  }
  // The id is set but not in the list given, which is kept apart from having no glossary.
  return "Zugeordnetes Glossar · noch nicht geladen";
}

std::string_view channel_layout_text(ChannelLayout layout) {
  switch (layout) {
    case ChannelLayout::Mono: return "Ein Kanal (Mono)";
    case ChannelLayout::Stereo: return "Zwei Kanäle (Stereo)";
    case ChannelLayout::MixedMono: return "Zwei Kanäle gemischt (Mono)";
  }
  return "Ein Kanal (Mono)";
}

// One input channel means Mono whatever the output format says. With two channels the format
// decides between Stereo and MixedMono, and an empty channel list is judged by the format too.
ChannelLayout channel_layout_of(const event_config::InputSource& source) {
  if (source.input_channels.size() == 1) return ChannelLayout::Mono;
  return source.output_format == event_config::OutputFormat::Stereo ? ChannelLayout::Stereo : ChannelLayout::MixedMono;
}

// Stereo and MixedMono both use two input channels and differ in output format; Mono uses one.
// Channels already chosen are kept as far as they fit.
bool apply_channel_layout(event_config::InputSource& source, ChannelLayout layout) {
  const std::size_t count = layout == ChannelLayout::Mono ? 1 : 2;
  const auto format =
      layout == ChannelLayout::Stereo ? event_config::OutputFormat::Stereo : event_config::OutputFormat::Mono;
  if (source.input_channels.size() == count && source.output_format == format) return false;
  source.output_format = format;
  if (source.input_channels.size() > count) source.input_channels.resize(count);
  if (source.gains.size() > count) source.gains.resize(count);
  // Fills up with the neighbour of the first channel: with channel 3 in place, 4 is added,
  // provided it is below kAddedChannelLimit, where the count wraps to 0. An empty list starts with
  // 0. A gain of 1.0 is added along with each channel.
  while (source.input_channels.size() < count) {
    const std::uint16_t next = source.input_channels.empty()
                                   ? 0
                                   : static_cast<std::uint16_t>((source.input_channels.front() + 1) % kAddedChannelLimit);
    source.input_channels.push_back(next);
    source.gains.push_back(1.0F);
  }
  return true;
}

bool set_source_kind(event_config::InputSource& source, event_config::InputKind kind) {
  if (source.input_kind == kind) return false;
  source.input_kind = kind;
  // Channels and gains are parallel lists and are cleared together, since the old mapping belongs
  // to the old kind. A device starts again with channel 0 at gain 1.0, while other kinds keep both
  // lists empty.
  source.input_channels.clear();
  source.gains.clear();
  source.output_format = event_config::OutputFormat::Mono;
  if (kind == event_config::InputKind::Device) {
    source.input_channels.push_back(0);
    source.gains.push_back(1.0F);
  }
  return true;
}

// The channel count in the template has to follow the output format: 2 for Stereo, otherwise 1.
// Only the first template of this source is adjusted; a source without one just changes its
// format.
bool set_network_output_format(event_config::InputSource& source, std::vector<event_config::IngestTemplate>& templates,
                               event_config::OutputFormat format) {
  if (source.output_format == format) return false;
  source.output_format = format;
  for (event_config::IngestTemplate& t : templates) {
    if (t.source_id != source.id) continue;
    t.settings.channels = format == event_config::OutputFormat::Stereo ? 2 : 1;
    break;
  }
  return true;
}

// check_label returns a complaint, so an empty result means the name is acceptable.
bool duplicate_name_acceptable(std::string_view name) { return !event_config::check_label(name).has_value(); }

}  // namespace quarn::app::administration
