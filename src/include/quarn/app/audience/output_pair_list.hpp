#pragma once

// The choice of a hardware output pair for one language channel: no output, or one
// channel pair of a listed output device. A pair always belongs to exactly one language,
// and the monitor's pair to the monitor.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quarn/app/runtime/runtime_snapshot.hpp"
#include "quarn/audio_output/output_devices.hpp"
#include "quarn/protocol/audio_settings.hpp"

namespace quarn::app {

// "OUT 3–4" for pair 1 of a device with four channels; "OUT 3" when the pair's second
// channel does not exist.
std::string output_pair_label(const protocol::Target& target);

// What the closed picker shows: "Kein Audioausgang", "{device} · {pair}", or "Gerät nicht
// verfügbar" when the target's device is not listed.
std::string output_target_text(const std::optional<protocol::Target>& choice,
                               std::span<const audio_output::OutputDevice> devices);

struct OutputPairEntry {
  std::string text;
  std::optional<protocol::Target> value;  // none: no output
  bool enabled = true;
  bool selected = false;
  friend bool operator==(const OutputPairEntry&, const OutputPairEntry&) = default;
};

// "Kein Audioausgang" first, then every pair of every device in order, marked " · belegt"
// when another channel's route holds it and " · Hörmonitor" when the monitor does;
// neither can be chosen.
std::vector<OutputPairEntry> output_pair_entries(const Uuid& channel_id, const std::optional<protocol::Target>& choice,
                                                 std::span<const audio_output::OutputDevice> devices,
                                                 const UuidMap<RouteState>& routes,
                                                 const std::optional<protocol::Target>& monitor_target);

// Draws the entries inside the open picker; a click on an enabled entry whose value
// differs stores it. True when the choice changed.
bool output_pair_items(std::span<const OutputPairEntry> entries, std::optional<protocol::Target>& choice);

}  // namespace quarn::app
