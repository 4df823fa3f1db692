/*
 * Checks a list of selections against the event configuration and groups them by device, so that
 * each device can be captured once for all its sources. Each selection is tried out on a reduced
 * copy of the configuration, which must pass the same validation as a full one. The first problem
 * ends the planning with its error kind.
 */
#include "quarn/app/streaming/stream_plan.hpp"

#include <algorithm>
#include <set>

#include "quarn/audio/sample_rates.hpp"
#include "quarn/event_config/validation.hpp"
#include "quarn/event_config/config_lookups.hpp"

namespace quarn::app {

using core::ErrorKind;
using event_config::EventConfig;
using protocol::Selection;

namespace {

bool gain_in_range(std::int16_t gain_db) { return gain_db >= kMinGainDb && gain_db <= kMaxGainDb; }

}  // namespace

bool same_device(const protocol::DeviceProfile& a, const protocol::DeviceProfile& b) {
  return a.platform == b.platform && a.backend == b.backend && a.device_id == b.device_id;
}

// Returns a configuration that holds just the selected source, switched from network to device
// input; the one passed in stays as it is.
std::expected<EventConfig, ErrorKind> apply_selection_to_config(const EventConfig& config, const Selection& selection) {
  if (!gain_in_range(selection.gain_db)) return std::unexpected(ErrorKind::AudioGain);
  const auto* found = event_config::find_source(config, selection.source_id);
  if (!found) return std::unexpected(ErrorKind::NotFound);
  if (found->input_kind != event_config::InputKind::Network) return std::unexpected(ErrorKind::AudioRouting);
  const auto& channels = selection.input_channels;
  if (channels.empty() || channels.size() > 2) return std::unexpected(ErrorKind::AudioRouting);
  for (const std::uint16_t channel : channels) {
    // Channel numbers start at zero: a device with 2 channels accepts 0 and 1, and 2 is refused.
    if (channel >= selection.profile.input.channels) return std::unexpected(ErrorKind::AudioRouting);
  }
  if (channels.size() == 2 && channels[0] == channels[1]) return std::unexpected(ErrorKind::AudioRouting);

  event_config::InputSource source = *found;
  source.input_kind = event_config::InputKind::Device;
  source.input_channels = channels;
  // One unity gain per chosen channel replaces the configured list, whose length may not match.
  source.gains.assign(channels.size(), 1.0F);
  // A single channel forces mono; with two channels the configured output format stays.
  if (channels.size() == 1) source.output_format = event_config::OutputFormat::Mono;

  EventConfig derived = config;
  derived.sources = {source};
  derived.video_sources.clear();
  derived.ingest_templates.clear();
  derived.channels.clear();
  derived.original_source_id = source.id;
  // A result that tests true means the validation found a problem.
  if (event_config::validate_event_config(derived)) return std::unexpected(ErrorKind::AudioRouting);
  return derived;
}

std::expected<StreamPlan, ErrorKind> plan_stream_sources(const EventConfig& config,
                                                         const std::vector<Selection>& selections) {
  if (event_config::validate_event_config(config)) return std::unexpected(ErrorKind::AudioRouting);
  if (selections.empty() || selections.size() > kMaxStreamSelections) return std::unexpected(ErrorKind::AudioRouting);
  StreamPlan plan;
  std::set<core::Uuid> seen;
  for (const Selection& selection : selections) {
    // insert() reports false for an id that is already in the set, so a source can be selected
    // only once.
    if (selection.source_id.is_nil() || !seen.insert(selection.source_id).second) {
      return std::unexpected(ErrorKind::AudioRouting);
    }
    if (!audio::is_standard_rate(selection.profile.input.sample_rate)) return std::unexpected(ErrorKind::AudioFormat);
    const std::uint16_t device_channels = selection.profile.input.channels;
    if (device_channels < 1 || device_channels > kMaxDeviceChannels) return std::unexpected(ErrorKind::AudioFormat);
    // The derived configuration is dropped; only whether it can be made matters here.
    if (auto derived = apply_selection_to_config(config, selection); !derived) {
      return std::unexpected(derived.error());
    }
    // Groups keep the order in which their devices first appear: sources A, B, C on devices X, Y,
    // X become the groups A, C and B.
    auto group = std::find_if(plan.device_groups.begin(), plan.device_groups.end(),
                              [&](const std::vector<Selection>& g) { return same_device(g.front().profile, selection.profile); });
    if (group == plan.device_groups.end()) {
      plan.device_groups.push_back({selection});
    } else if (group->front().profile != selection.profile) {
      // Sources of one device share one capture, so they must agree on the whole profile; a
      // different sample rate, for example, is refused.
      return std::unexpected(ErrorKind::AudioProfileChanged);
    } else {
      group->push_back(selection);
    }
  }
  return plan;
}

std::expected<void, ErrorKind> check_stream_plan(const EventConfig& config, const std::vector<Selection>& selections) {
  auto plan = plan_stream_sources(config, selections);
  if (!plan) return std::unexpected(plan.error());
  return {};
}

}  // namespace quarn::app
