/*
 * The tests cover how measured latencies and listener counts are matched to the channels of an
 * event. An entry belongs to a channel when both the id and the language agree; the busiest of the
 * remaining entries may be lent to direct channels of its language as their transcription figure.
 * The row functions return one result per channel in channel order, so the tests address rows by
 * index. Listener peaks are kept for one broadcast at a time and start afresh with the next.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quarn/app/app/channel_figures.hpp"
#include "quarn/app/app/preview_snapshot.hpp"

namespace quarn::app {
namespace {

using event_config::DirectRoute;
using event_config::ListenerChannel;
using event_config::TranslationRoute;
using protocol::ChannelLatency;

Uuid id(std::uint8_t n) { return sample_id(n); }

ListenerChannel direct(std::uint8_t n, std::string language) {
  // Braced initialisers are evaluated from left to right, so the label is built before language is
  // moved away. Call parentheses would not guarantee that order.
  return ListenerChannel{id(n), "Kanal " + language, std::move(language), DirectRoute{id(1)}};
}
ListenerChannel translated(std::uint8_t n, std::string language) {
  return ListenerChannel{id(n), "Kanal " + language, std::move(language), TranslationRoute{id(1), "v", {}, {}}};
}

// The parameters run start, end, last, while ChannelLatency is filled with start, last, end.
// Swapping either order would exchange two figures without a compile error, since their types are
// equal.
ChannelLatency entry(std::uint8_t channel, std::string language, std::uint32_t samples,
                     std::optional<std::uint64_t> start = 1000, std::optional<std::uint64_t> end = 300,
                     std::optional<std::uint64_t> last = 1200) {
  return ChannelLatency{id(channel), std::move(language), samples, start, last, end, std::nullopt};
}

TEST(SameLanguage, FoldsOnlyAsciiLettersAndNeedsEqualLengths) {
  // Case is ignored for ASCII letters only: "EN" equals "en", but "é" and "É" differ in their
  // UTF-8 bytes. A trailing space makes another language.
  EXPECT_TRUE(same_language("EN", "en"));
  EXPECT_TRUE(same_language("pt-BR", "PT-br"));
  EXPECT_FALSE(same_language("é", "É"));
  EXPECT_FALSE(same_language("en", "en "));
}

TEST(BusiestUnassignedLatency, SkipsEntriesOfChannelsAndLetsTheLaterTieWin) {
  const std::vector<ListenerChannel> channels{translated(7, "ru")};
  // Channel 7 owns the entry with 50 samples, since "RU" matches "ru", so it drops out despite
  // being the largest. Of the rest, 20 and 21 tie at 9 samples.
  const std::vector<ChannelLatency> entries{entry(7, "RU", 50), entry(20, "de", 9), entry(21, "de", 9),
                                            entry(22, "de", 4)};
  const auto busiest = busiest_unassigned_latency(entries, channels);
  ASSERT_TRUE(busiest);
  EXPECT_EQ(busiest->channel_id, id(21)) << "the own entry of channel 7 is no candidate; the later tie wins";

  // Without channels every entry counts; a starting candidate with more samples stays.
  EXPECT_EQ(busiest_unassigned_latency(entries, {})->channel_id, id(7));
  // The third argument is a candidate to start from. Its 99 samples beat the 9 of the best
  // unassigned entry.
  EXPECT_EQ(busiest_unassigned_latency(entries, channels, entry(30, "x", 99))->channel_id, id(30));
  EXPECT_FALSE(busiest_unassigned_latency({}, channels));
}

TEST(LatencyRowItems, OneRowPerChannelByTheRulesOfOwnEntryWaitingRowAndTranscription) {
  const std::vector<ListenerChannel> channels{direct(5, "de"), direct(6, "en"), translated(7, "ru"),
                                              translated(8, "uk"), direct(9, "DE")};
  const std::vector<ChannelLatency> entries{
      entry(7, "uk", 30),                         // channel 7's id, another language: nobody's
      entry(7, "RU", 14, 6800, 2300, 7400),       // channel 7's own entry, letters differ in case
      entry(6, "en", 3, 900, std::nullopt, 950),  // channel 6's own
      entry(40, "de", 9, 1400, 500, 1200),        // the transcription of German
  };
  const auto rows = latency_row_items(channels, entries, busiest_unassigned_latency(entries, channels));
  ASSERT_EQ(rows.size(), channels.size());

  // Channel 5 (direct, German): the busiest unassigned entry is channel 7's Ukrainian one
  // (30 samples), so German gets nothing lent.
  EXPECT_FALSE(rows[0]);
  ASSERT_TRUE(rows[1]);
  EXPECT_EQ(*rows[1], (LatencyRowItem{900, std::nullopt, 950, "en · Kanal en", 3, false}));
  ASSERT_TRUE(rows[2]);
  EXPECT_EQ(*rows[2], (LatencyRowItem{6800, 2300, 7400, "ru · Kanal ru", 14, false}));
  ASSERT_TRUE(rows[3]) << "a translation channel without figures waits for a measurement";
  // The entry with 30 samples is Ukrainian too, but it carries the id of channel 7. A translated
  // channel never borrows, so channel 8 shows an empty row with 0 samples.
  EXPECT_EQ(*rows[3], (LatencyRowItem{std::nullopt, std::nullopt, std::nullopt, "uk · Kanal uk", 0, false}));
  EXPECT_FALSE(rows[4]);

  // With the German transcription as the busiest, both direct German channels borrow it:
  // speech-start figures only, under the entry's own language.
  const std::vector<ChannelLatency> german{entries[1], entries[2], entries[3]};
  const auto lent = latency_row_items(channels, german, busiest_unassigned_latency(german, channels));
  ASSERT_TRUE(lent[0]);
  // The speech-end figure of 500 is dropped on purpose, while the 1400 and the last value of 1200
  // are taken over.
  EXPECT_EQ(*lent[0], (LatencyRowItem{1400, std::nullopt, 1200, "de · Transkription", 9, true}));
  ASSERT_TRUE(lent[4]);
  EXPECT_TRUE(lent[4]->transcription);
}

TEST(ChannelDelayRows, FollowTheLatencyRowsAndAreNoneWithoutFigures) {
  const std::vector<ListenerChannel> channels{direct(5, "de"), translated(7, "ru"), translated(8, "uk"),
                                              direct(6, "en")};
  // Without any latency data there is still one default entry per channel, so the result always
  // lines up with the channel list.
  EXPECT_EQ(channel_delay_rows(std::nullopt, channels), std::vector<DelayEntry>(4));

  protocol::LiveLatency latency;
  latency.channels = {entry(7, "ru", 14, 6800, 2300, 7400), entry(41, "de", 9, 1400, 500, 1200),
                      entry(40, "de", 9, 1500, 600, 1300), entry(42, "fr", 2)};
  const auto rows = channel_delay_rows(latency, channels);
  using Kind = DelayEntry::Kind;
  EXPECT_EQ(rows[0], (DelayEntry{Kind::measured, 1500, std::nullopt, 1300, 9, true})) << "the later of equal counts";
  EXPECT_EQ(rows[1], (DelayEntry{Kind::measured, 6800, 2300, 7400, 14, false}));
  EXPECT_EQ(rows[2], (DelayEntry{Kind::measured, std::nullopt, std::nullopt, std::nullopt, 0, false}));
  EXPECT_EQ(rows[3], DelayEntry{}) << "an unmatched row of another language lends nothing";
  EXPECT_EQ(rows[1].shown_ms(), 6800U);
  // The speech-start figure is shown when there is one; the speech-end figure, here 2300, only
  // steps in when it is missing.
  EXPECT_EQ((DelayEntry{Kind::measured, std::nullopt, 2300, 7400, 1, false}).shown_ms(), 2300U);
}

protocol::LiveListeners figures(std::uint8_t broadcast, std::vector<std::pair<std::uint8_t, std::uint32_t>> counts) {
  protocol::LiveListeners listeners;
  listeners.broadcast_id = id(broadcast);
  for (const auto& [channel, count] : counts) listeners.channels.push_back({id(channel), count});
  return listeners;
}

TEST(SyncSeenKeys, KeepsTheHighestCountPerBroadcast) {
  PeakListeners peaks;
  sync_seen_keys(peaks, std::nullopt);
  EXPECT_FALSE(peaks.broadcast_id);

  sync_seen_keys(peaks, figures(3, {{5, 4}, {7, 9}}));
  // Each channel keeps the larger of the stored and the new count: 4 then 6 gives 6, and 9 then 2
  // stays 9.
  sync_seen_keys(peaks, figures(3, {{5, 6}, {7, 2}, {8, 0}}));
  EXPECT_EQ(peaks.broadcast_id, id(3));
  EXPECT_EQ(peaks.peaks.at(id(5)), 6U);
  EXPECT_EQ(peaks.peaks.at(id(7)), 9U) << "a drop never lowers a peak";
  EXPECT_EQ(peaks.peaks.at(id(8)), 0U) << "a new channel is stored with its count";
  sync_seen_keys(peaks, std::nullopt);
  EXPECT_EQ(peaks.peaks.size(), 3U) << "no figures change nothing";

  // Figures of another broadcast empty the map before they are stored.
  sync_seen_keys(peaks, figures(4, {{5, 1}}));
  EXPECT_EQ(peaks.broadcast_id, id(4));
  ASSERT_EQ(peaks.peaks.size(), 1U);
  EXPECT_EQ(peaks.peaks.at(id(5)), 1U);

  // A peak is only offered for the figures' own broadcast.
  EXPECT_EQ(peaks.peak_for(figures(4, {}), id(5)), 1U);
  EXPECT_FALSE(peaks.peak_for(figures(3, {}), id(5)));
  // A channel that was never counted has no peak at all, which differs from a peak of 0.
  EXPECT_FALSE(peaks.peak_for(figures(4, {}), id(9)));
}

}  // namespace
}  // namespace quarn::app
