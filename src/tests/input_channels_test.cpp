/*
 * Checks how an input's channel count becomes a choice of one mono channel or a stereo pair, and
 * when measured levels lead to a hint. Channels are indexed from 0 in the data and from 1 in the
 * German texts. The panel state holds the raw selection, which settle_channels fits to a format
 * before current_channels reads it. Readings are first gathered into LevelHintStats by
 * count_level_reading, and level_hint then judges those totals together with the state.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quarn/app/start_broadcast/input_channels.hpp"

namespace quarn::app {
namespace {

std::vector<std::string> option_texts(std::uint16_t channels, std::optional<bool> locked_stereo,
                                      const ChannelChoice& current) {
  std::vector<std::string> texts;
  for (const ChannelChoice& option : channel_options(channels, locked_stereo, current)) {
    texts.push_back(channel_choice_text(option));
  }
  return texts;
}

TEST(InputChannels, OptionsPerFormat) {
  struct Case {
    std::uint16_t channels;
    std::optional<bool> locked_stereo;
    ChannelChoice current;
    std::vector<std::string> texts;
  };
  // locked_stereo limits the offer: no value gives the mono channels first and then pairs, true
  // gives pairs alone, false mono alone. Regular pairs start at channels 1, 3 and so on, so with
  // three channels the third has no partner and one pair is left.
  const Case cases[] = {
      {1, std::nullopt, {0}, {"Kanal 1 (Mono)"}},
      {3, std::nullopt, {0}, {"Kanal 1 (Mono)", "Kanal 2 (Mono)", "Kanal 3 (Mono)", "Kanäle 1 + 2 (Stereo)"}},
      {4, true, {0, 1}, {"Kanäle 1 + 2 (Stereo)", "Kanäle 3 + 4 (Stereo)"}},
      {4, false, {3}, {"Kanal 1 (Mono)", "Kanal 2 (Mono)", "Kanal 3 (Mono)", "Kanal 4 (Mono)"}},
      // A pair that is none of the offered ones stays choosable.
      {4, std::nullopt, {1, 2},
       {"Kanal 1 (Mono)", "Kanal 2 (Mono)", "Kanal 3 (Mono)", "Kanal 4 (Mono)", "Kanäle 1 + 2 (Stereo)",
        "Kanäle 3 + 4 (Stereo)", "Kanäle 2 + 3 (Stereo)"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(option_texts(c.channels, c.locked_stereo, c.current), c.texts) << c.channels << " channels";
  }
}

TEST(InputChannels, SettlingTheChoiceOnAFormat) {
  struct Case {
    std::uint16_t channels;
    bool pair;
    std::uint16_t left;
    std::uint16_t right;
    ChannelChoice settled;
  };
  // Out-of-range indexes are pulled to the last channel before the pair is formed. With 2
  // channels, 5 and 9 both become 1; two equal sides on the last channel then move the left one
  // down, giving {0, 1}. Without a pair the right value is ignored: 9 in a 4-channel format
  // becomes 3.
  const Case cases[] = {
      {8, true, 7, 7, {6, 7}},   // a pair on the last channel moves down
      {8, true, 3, 3, {3, 4}},   // otherwise it takes the next one
      {2, true, 5, 9, {0, 1}},   // clamped into the format, then apart
      {1, true, 0, 1, {0}},      // one channel: mono only
      {4, false, 9, 1, {3}},
  };
  for (const Case& c : cases) {
    InputPanelState state;
    state.pair_chosen = c.pair;
    state.left_channel = c.left;
    state.right_channel = c.right;
    settle_channels(state, c.channels);
    EXPECT_EQ(current_channels(state), c.settled) << c.channels << " " << c.left << "/" << c.right;
  }
}

LevelHintStats counted(std::uint32_t readings, const LevelReading& pattern) {
  LevelHintStats stats;
  for (std::uint32_t i = 0; i < readings; ++i) {
    // Each reading differs a little, or it would be counted once.
    LevelReading r = pattern;
    // The steps stay far below the levels being judged: over 20 readings the left side rises by at
    // most 0.000019.
    r.rms_left += static_cast<float>(i) * 1e-6F;
    count_level_reading(stats, r);
  }
  return stats;
}

TEST(InputChannels, LevelReadingsAreCountedOnceAndOnlyWhenAudible) {
  LevelHintStats stats;
  const LevelReading loud{0.5F, 0.5F, 1.0F};
  count_level_reading(stats, loud);
  count_level_reading(stats, loud);  // the same reading in a later frame
  EXPECT_EQ(stats.counted, 1U);
  EXPECT_EQ(stats.equal_sides, 1U);
  count_level_reading(stats, LevelReading{0.0029F, 0.001F, 0.0F});
  EXPECT_EQ(stats.counted, 1U) << "the louder side below 0.003 is not counted";
  count_level_reading(stats, LevelReading{0.4F, 0.003F, 0.0F});
  EXPECT_EQ(stats.one_sided, 1U);
  count_level_reading(stats, LevelReading{0.4F, 0.3F, -0.6F});
  EXPECT_EQ(stats.inverted, 1U);
  // Counted but in no group: the sides are neither far apart nor equal, and the third value is
  // positive. So four readings are counted while the groups add up to three.
  count_level_reading(stats, LevelReading{0.4F, 0.3F, 0.2F});
  EXPECT_EQ(stats.counted, 4U);
  EXPECT_EQ(stats.one_sided + stats.equal_sides + stats.inverted, 3U);
}

TEST(InputChannels, LevelHintsFromTheTwentiethReading) {
  InputPanelState state;
  state.left_channel = 2;
  state.right_channel = 3;
  const LevelReading one_sided{0.5F, 0.0F, 0.0F};
  EXPECT_FALSE(level_hint(counted(19, one_sided), false, false, state)) << "19 readings never show a hint";
  const auto hint = level_hint(counted(20, one_sided), false, false, state);
  ASSERT_TRUE(hint);
  EXPECT_EQ(hint->kind, LevelHintKind::OneSided);
  EXPECT_EQ(hint->text, "Auf einer Seite kommt kaum Signal an. Mono vermeidet einseitigen Ton.");
  EXPECT_EQ(hint->mono_channel, 2);
  // The second argument picks the side, not the totals: the same left-heavy readings give channel
  // index 3 once it is true.
  EXPECT_EQ(level_hint(counted(20, one_sided), true, false, state)->mono_channel, 3) << "the louder right side";

  const auto locked = level_hint(counted(20, LevelReading{0.5F, 0.5F, 1.0F}), false, true, state);
  ASSERT_TRUE(locked);
  EXPECT_EQ(locked->kind, LevelHintKind::EqualSides);
  EXPECT_EQ(locked->text,
            "Beide Seiten sind gleich. Mono überträgt denselben Inhalt. Das Format lässt sich nach "
            "dieser Übertragung ändern.");

  const auto inverted = level_hint(counted(20, LevelReading{0.5F, 0.4F, -0.9F}), false, false, state);
  ASSERT_TRUE(inverted);
  EXPECT_EQ(inverted->kind, LevelHintKind::Inverted);
}

TEST(InputChannels, EightyPercentDecides) {
  InputPanelState state;
  struct Case {
    std::uint32_t one_sided;
    std::uint32_t equal;
    std::uint32_t inverted;
    std::optional<LevelHintKind> kind;
  };
  // The totals are set by hand and may overlap, which isolates the order of the questions. 16 of
  // 20 is enough, 15 of 20 is 75 % and is not; so with 15 equal and 16 inverted readings the equal
  // sides drop out and the inverted hint is given.
  const Case cases[] = {
      {16, 0, 0, LevelHintKind::OneSided},    // exactly 80 % of 20
      {15, 0, 0, std::nullopt},
      {16, 16, 16, LevelHintKind::OneSided},  // one-sided is asked first
      {0, 16, 16, LevelHintKind::EqualSides},
      {0, 15, 16, LevelHintKind::Inverted},
  };
  for (const Case& c : cases) {
    LevelHintStats stats;
    stats.counted = 20;
    stats.one_sided = c.one_sided;
    stats.equal_sides = c.equal;
    stats.inverted = c.inverted;
    const auto hint = level_hint(stats, false, false, state);
    EXPECT_EQ(hint ? std::optional(hint->kind) : std::nullopt, c.kind) << c.one_sided << "/" << c.equal << "/" << c.inverted;
  }
}

TEST(InputChannels, FormatText) {
  protocol::DeviceProfile profile{"linux", "PulseAudio", "tone", {48000, 1}, "f32"};
  EXPECT_EQ(input_format_text(profile), "PulseAudio · 48000 Hz · 1 Eingang");
  profile.input.channels = 8;
  EXPECT_EQ(input_format_text(profile), "PulseAudio · 48000 Hz · 8 Eingänge");
}

}  // namespace
}  // namespace quarn::app
