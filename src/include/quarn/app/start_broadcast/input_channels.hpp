#pragma once

// The rules of the input panel's channel picker and level hints, apart from drawing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/app/start_broadcast/input_panel_state.hpp"

namespace quarn::app {

using ChannelChoice = std::vector<std::uint16_t>;

// Step of every frame: a pair only on two or more channels, both channels inside the
// format, and a pair never of one channel twice.
void settle_channels(InputPanelState& state, std::uint16_t channels);

// [left, right] for a pair, else [left].
ChannelChoice current_channels(const InputPanelState& state);

// Single channels (unless the format is locked to stereo), then the pairs 1+2, 3+4, …
// (unless locked to mono); the current choice is appended when it is none of them.
std::vector<ChannelChoice> channel_options(std::uint16_t channels, std::optional<bool> locked_stereo,
                                           const ChannelChoice& current);

// "Kanal {} (Mono)" or "Kanäle {} + {} (Stereo)", numbers from 1.
std::string channel_choice_text(const ChannelChoice& choice);

// "{backend} · {rate} Hz · {n} Eingang|Eingänge".
std::string input_format_text(const protocol::DeviceProfile& profile);

// Counts one stereo reading unless it repeats the last one or is too quiet.
inline constexpr float kLevelHintFloor = 0.003F;  // about -50 dBFS on the louder side
inline constexpr std::uint32_t kLevelHintReadings = 20;
void count_level_reading(LevelHintStats& stats, const LevelReading& reading);

enum class LevelHintKind : std::uint8_t { OneSided, EqualSides, Inverted };
struct LevelHint {
  LevelHintKind kind = LevelHintKind::OneSided;
  std::string text;
  std::uint16_t mono_channel = 0;  // what "Auf Mono umstellen" picks (not for Inverted)
};
// The hint once 20 readings are counted and one pattern holds for 80 % of them.
// `right_louder` is the last reading's right > left.
std::optional<LevelHint> level_hint(const LevelHintStats& stats, bool right_louder, bool format_locked,
                                    const InputPanelState& state);

}  // namespace quarn::app
