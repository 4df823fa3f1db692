#pragma once

// The checks of a capture choice before a stream group runs it: each selection against
// the event configuration (`apply_selection_to_config`), and the selections together,
// grouped by the capture device they share (`plan_stream_sources`).

#include <cstdint>
#include <expected>
#include <vector>

#include "quarn/core/error_kind.hpp"
#include "quarn/event_config/event_config.hpp"
#include "quarn/protocol/audio_settings.hpp"

namespace quarn::app {

inline constexpr std::int16_t kMinGainDb = -24;
inline constexpr std::int16_t kMaxGainDb = 36;
inline constexpr std::size_t kMaxStreamSelections = 32;
inline constexpr std::uint16_t kMaxDeviceChannels = 32;

// Two profiles name the same capture device (platform, host and device), whatever
// format they ask of it.
bool same_device(const protocol::DeviceProfile& a, const protocol::DeviceProfile& b);

// The selections grouped by capture device: each group a non-empty list of selections
// that share one device, in the order they were given; groups in the order of their
// first selection.
struct StreamPlan {
  std::vector<std::vector<protocol::Selection>> device_groups;
};

// The single-source capture configuration of one selection: the selection's source
// alone, read from the device with the selection's channels at unit gain (mono for one
// channel), without video sources, ingest templates or listener channels, and as the
// original source. AudioGain for a gain outside -24 .. +36 dB, NotFound without that
// source, AudioRouting for a source that is not received over the network, a channel
// list that is not one or two distinct channels of the device, or a result that does
// not validate.
std::expected<event_config::EventConfig, core::ErrorKind> apply_selection_to_config(
    const event_config::EventConfig& config, const protocol::Selection& selection);

// AudioRouting for an invalid configuration, not 1 to 32 selections, or a nil or
// repeated source id; AudioFormat for a non-standard rate or a channel count outside
// 1 .. 32; the kind of `apply_selection_to_config`; AudioProfileChanged for two
// selections of one device (platform, backend, device id) with different profiles.
std::expected<StreamPlan, core::ErrorKind> plan_stream_sources(const event_config::EventConfig& config,
                                                               const std::vector<protocol::Selection>& selections);

// `plan_stream_sources` without the plan.
std::expected<void, core::ErrorKind> check_stream_plan(const event_config::EventConfig& config,
                                                       const std::vector<protocol::Selection>& selections);

}  // namespace quarn::app
