// The receiver's timekeeping under a test clock: the loop's ticks and their duties, the
// peak meter, the status texts and the snapshot rule of a stale meter.

#include "quarn/app/receiver/receiver_status.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quarn::app::receiver {
namespace {

using namespace std::chrono_literals;

// An hour past the clock's epoch, so it differs from a default-made time point and the tests can
// also step back from it.
const Clock::time_point kStart{std::chrono::hours(1)};

// take() answers whether a tick is due at the given time and, if so, moves the due time to the
// next grid point after it. After the tick at 930 ms that is 1000 ms, not 1030 ms.
TEST(ReceiverTicks, FirstTickAtOnceThenOnTheGridSkippingMissedOnes) {
  PeriodicTicker ticker(100ms, kStart);
  EXPECT_TRUE(ticker.take(kStart));
  EXPECT_FALSE(ticker.take(kStart + 99ms));
  EXPECT_TRUE(ticker.take(kStart + 100ms));
  EXPECT_EQ(ticker.next_due(), kStart + 200ms);
  // A stall of 730 ms: one tick, no catch-up burst, the next one back on the grid.
  EXPECT_TRUE(ticker.take(kStart + 930ms));
  EXPECT_FALSE(ticker.take(kStart + 930ms));
  EXPECT_EQ(ticker.next_due(), kStart + 1000ms);

  // Asked every 100 ms for 25 s, which is 251 calls, a 10 s ticker fires three times, the first at
  // once.
  PeriodicTicker usage(10s, kStart);
  std::vector<int> fired;
  for (int ms = 0; ms <= 25'000; ms += 100) {
    if (usage.take(kStart + std::chrono::milliseconds(ms))) fired.push_back(ms);
  }
  EXPECT_EQ(fired, (std::vector<int>{0, 10'000, 20'000}));
}

// Ticks are counted from 1. The event check falls on the first of every ten ticks and the mute
// check on every fifth, so within these 25 ticks the two never share one.
TEST(ReceiverTicks, EventCheckAboutOnceASecondMuteCheckEvery500ms) {
  std::vector<std::uint32_t> checks;
  std::vector<std::uint32_t> mutes;
  for (std::uint32_t tick = 1; tick <= 25; ++tick) {
    const FastTickDuties duties = fast_tick_duties(tick);
    if (duties.event_check) checks.push_back(tick);
    if (duties.mute_check) mutes.push_back(tick);
  }
  EXPECT_EQ(checks, (std::vector<std::uint32_t>{1, 11, 21}));
  EXPECT_EQ(mutes, (std::vector<std::uint32_t>{5, 10, 15, 20, 25}));
}

TEST(ReceiverStatus, WrittenFramesCountMeterAndText) {
  SharedReceiverStatus shared;
  EXPECT_EQ(shared.status.status_text, "Verbinden …");
  // 1920 samples in two channels are 960 frames, and 16384 of 32768 gives the peak 0.5.
  const std::vector<std::int16_t> stereo(1920, 16384);
  record_written_frame(shared, stereo, 2, kStart);
  EXPECT_EQ(shared.status.status_text, "Audio läuft");
  EXPECT_EQ(shared.status.received_frames, 960u);
  EXPECT_FLOAT_EQ(shared.status.peak_level, 0.5F);
  EXPECT_EQ(shared.status.last_audio_at, kStart);

  std::vector<std::int16_t> loudest(960, 0);
  // The most negative sample has no positive counterpart in 16 bits, so its magnitude must be
  // taken in a wider type to give 1.0.
  loudest[17] = -32768;
  record_written_frame(shared, loudest, 1, kStart + 20ms);
  EXPECT_EQ(shared.status.received_frames, 1920u);
  EXPECT_FLOAT_EQ(shared.status.peak_level, 1.0F);

  const std::vector<std::int16_t> silence(1920, 0);
  // Silence lets the meter fall by a factor of 0.85 for each written frame instead of dropping it
  // to zero: 1.0, 0.85, 0.7225.
  record_written_frame(shared, silence, 2, kStart + 40ms);
  EXPECT_FLOAT_EQ(shared.status.peak_level, 0.85F);
  record_written_frame(shared, silence, 2, kStart + 60ms);
  EXPECT_FLOAT_EQ(shared.status.peak_level, 0.85F * 0.85F);
  // An empty buffer adds nothing: the count stays at four times 960.
  record_written_frame(shared, {}, 2, kStart + 80ms);
  EXPECT_EQ(shared.status.received_frames, 3840u);
}

TEST(ReceiverStatus, ServerMuteTextHoldsAgainstFramesAndGoesBackToWaiting) {
  SharedReceiverStatus shared;
  set_status_text(shared, kWaitingText);
  apply_mute_check(shared, false);
  EXPECT_EQ(shared.status.status_text, kWaitingText);
  apply_mute_check(shared, true);
  EXPECT_EQ(shared.status.status_text, kServerSilentText);
  // Frames still arrive while the server mutes the track, but they must not replace the mute text.
  // After the mute is lifted the text is the waiting one until the next frame sets the playing
  // one.
  record_written_frame(shared, std::vector<std::int16_t>(4, 100), 2, kStart);
  EXPECT_EQ(shared.status.status_text, kServerSilentText);
  apply_mute_check(shared, false);
  EXPECT_EQ(shared.status.status_text, kWaitingText);
  record_written_frame(shared, std::vector<std::int16_t>(4, 100), 2, kStart);
  EXPECT_EQ(shared.status.status_text, kPlayingText);
  // Lifting a mute never overwrites another text.
  apply_mute_check(shared, false);
  EXPECT_EQ(shared.status.status_text, kPlayingText);

  // An end without an error kind reads as stopped; with one it reads as failed and keeps the kind.
  record_end(shared, std::nullopt);
  EXPECT_EQ(shared.status.status_text, "Gestoppt");
  EXPECT_EQ(shared.status.failure, std::nullopt);
  record_end(shared, core::ErrorKind::Conflict);
  EXPECT_EQ(shared.status.status_text, "Fehler");
  EXPECT_EQ(shared.status.failure, core::ErrorKind::Conflict);
}

TEST(ReceiverStatus, SnapshotShowsTheMeterOnlyWhileRunningAndFresh) {
  SharedReceiverStatus shared;
  EXPECT_FLOAT_EQ(receiver_status_snapshot(shared, true, kStart).peak_level, 0.0F) << "no frame yet";
  // Two samples in two channels are one frame, which is the count each snapshot below must show.
  record_written_frame(shared, std::vector<std::int16_t>(2, 16384), 2, kStart);
  struct Case {
    const char* name;
    bool running;
    Clock::time_point now;
    float peak;
  };
  // Only the meter depends on age and running: exactly 300 ms still counts as fresh, 301 ms does
  // not, and a negative age counts as fresh. Text, frame count and last audio time pass through
  // unchanged.
  const std::vector<Case> cases = {
      {"just written", true, kStart, 0.5F},
      {"300 ms old", true, kStart + 300ms, 0.5F},
      {"301 ms old", true, kStart + 301ms, 0.0F},
      {"written later than now", true, kStart - 5s, 0.5F},
      {"not running", false, kStart, 0.0F},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MonitorReceiverStatus snapshot = receiver_status_snapshot(shared, c.running, c.now);
    EXPECT_FLOAT_EQ(snapshot.peak_level, c.peak);
    EXPECT_EQ(snapshot.status, "Audio läuft");
    EXPECT_EQ(snapshot.active, c.running);
    EXPECT_EQ(snapshot.received_frames, 1u);
    EXPECT_EQ(snapshot.last_audio_at, kStart);
  }
}

}  // namespace
}  // namespace quarn::app::receiver
