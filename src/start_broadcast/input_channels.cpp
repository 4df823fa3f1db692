/*
 * Holds the rules behind the channel picker and the level hints, without drawing anything.
 * settle_channels makes the chosen channels fit the device, and current_channels and
 * channel_options then build on those settled values. For the hints, count_level_reading sorts
 * each new reading into a class and level_hint judges the totals. Channel numbers count from 0 in
 * the state and from 1 in the texts.
 */
#include "quarn/app/start_broadcast/input_channels.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace quarn::app {

void settle_channels(InputPanelState& state, std::uint16_t channels) {
  state.pair_chosen = state.pair_chosen && channels >= 2;
  const std::uint16_t last = channels == 0 ? 0 : static_cast<std::uint16_t>(channels - 1);
  state.left_channel = std::min(state.left_channel, last);
  state.right_channel = std::min(state.right_channel, last);
  // Clamping can push both sides onto one channel. A pair 4 and 5 on a device with two channels
  // becomes 1 and 1; there is no channel 2, so the sides move to 0 and 1. A pair needs at least
  // two channels, so the subtraction cannot go below 0.
  if (state.pair_chosen && state.left_channel == state.right_channel) {
    if (state.left_channel + 1 < channels) {
      state.right_channel = static_cast<std::uint16_t>(state.left_channel + 1);
    } else {
      state.right_channel = state.left_channel;
      state.left_channel = static_cast<std::uint16_t>(state.left_channel - 1);
    }
  }
}

ChannelChoice current_channels(const InputPanelState& state) {
  if (state.pair_chosen) return {state.left_channel, state.right_channel};
  return {state.left_channel};
}

std::vector<ChannelChoice> channel_options(std::uint16_t channels, std::optional<bool> locked_stereo,
                                           const ChannelChoice& current) {
  std::vector<ChannelChoice> options;
  // An empty optional differs from both true and false, so an unlocked format gets both lists.
  // Four channels then give 0, 1, 2, 3 and the pairs 0+1 and 2+3.
  if (locked_stereo != true) {
    for (std::uint16_t k = 0; k < channels; ++k) options.push_back({k});
  }
  if (locked_stereo != false) {
    for (std::uint16_t k = 0; k + 1 < channels; k = static_cast<std::uint16_t>(k + 2)) {
      options.push_back({k, static_cast<std::uint16_t>(k + 1)});
    }
  }
  // A choice outside the fixed pairs, such as 1+2, is added so that the picker can still show it
  // as selected.
  if (std::find(options.begin(), options.end(), current) == options.end()) options.push_back(current);
  return options;
}

std::string channel_choice_text(const ChannelChoice& choice) {
  if (choice.size() >= 2) return fmt::format("Kanäle {} + {} (Stereo)", choice[0] + 1, choice[1] + 1);
  return fmt::format("Kanal {} (Mono)", choice.empty() ? 1 : choice[0] + 1);
}

std::string input_format_text(const protocol::DeviceProfile& profile) {
  return fmt::format("{} · {} Hz · {} {}", profile.backend, profile.input.sample_rate, profile.input.channels,
                     profile.input.channels == 1 ? "Eingang" : "Eingänge");
}

void count_level_reading(LevelHintStats& stats, const LevelReading& reading) {
  // The panel calls this every frame, so a reading that has not changed must not count again.
  if (stats.last_reading == reading) return;
  stats.last_reading = reading;
  const float louder = std::max(reading.rms_left, reading.rms_right);
  const float quieter = std::min(reading.rms_left, reading.rms_right);
  // Near silence says nothing about the sides, so it is remembered but not counted.
  if (louder < kLevelHintFloor) return;
  stats.counted += 1;
  // A reading falls into one class at most. With 0.5 and 0.004 the quieter side is below 0.005, so
  // it is one-sided; 0.5 and 0.46 are equal if the correlation is also above 0.995.
  if (quieter < 0.01F * louder) {
    stats.one_sided += 1;
  } else if (quieter > 0.89F * louder && reading.correlation > 0.995F) {
    stats.equal_sides += 1;
  } else if (reading.correlation < -0.5F) {
    stats.inverted += 1;
  }
}

namespace {

// 5 × counter ≥ 4 × counted, in 64 bits so no count overflows.
bool reaches_80_percent(std::uint32_t counter, std::uint32_t counted) {
  // Whole numbers avoid rounding at the limit: 16 of 20 gives 80 ≥ 80 and passes, 15 of 20 gives
  // 75 and does not.
  return 5ULL * counter >= 4ULL * counted;
}

constexpr std::string_view kLockedSuffix = " Das Format lässt sich nach dieser Übertragung ändern.";

}  // namespace

std::optional<LevelHint> level_hint(const LevelHintStats& stats, bool right_louder, bool format_locked,
                                    const InputPanelState& state) {
  // Too few readings give no hint, so a short moment of odd sound does not raise one.
  if (stats.counted < kLevelHintReadings) return std::nullopt;
  const std::string_view suffix = format_locked ? kLockedSuffix : std::string_view();
  if (reaches_80_percent(stats.one_sided, stats.counted)) {
    return LevelHint{LevelHintKind::OneSided,
                     fmt::format("Auf einer Seite kommt kaum Signal an. Mono vermeidet einseitigen Ton.{}", suffix),
                     right_louder ? state.right_channel : state.left_channel};
  }
  if (reaches_80_percent(stats.equal_sides, stats.counted)) {
    return LevelHint{LevelHintKind::EqualSides,
                     fmt::format("Beide Seiten sind gleich. Mono überträgt denselben Inhalt.{}", suffix),
                     state.left_channel};
  }
  if (reaches_80_percent(stats.inverted, stats.counted)) {
    return LevelHint{LevelHintKind::Inverted,
                     "Die Seiten löschen sich beim Mischen aus. KI-Übersetzung und Mono-Hörer hören "
                     "dann fast nichts. Bitte die Polarität am Pult oder Kabel prüfen.",
                     state.left_channel};
  }
  return std::nullopt;
}

}  // namespace quarn::app
