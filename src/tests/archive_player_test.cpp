// The archive player's state on its own: the output callback for the four sample
// formats, mono mixing, wide devices and rate conversion; the controls and what they
// refuse; the phase a status read reports; and the status line.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "quarn/app/archive/player.hpp"

namespace quarn::app::archive {
namespace {

using core::ErrorKind;
using std::chrono::seconds;

// A loaded player over [0, 96000) whose deadline lies an hour ahead, holding `frames`.
std::unique_ptr<ArchivePlayerState> loaded(const std::vector<StereoFrame>& frames) {
  // Starts from a default state; position and start_sample are left at their defaults, and the
  // tests below rely on playback beginning at 0.
  auto state = std::make_unique<ArchivePlayerState>();
  // A non-zero end is what counts as loaded; the status test sets it back to 0 to get the loading
  // phase. At 48 kHz, 96,000 samples are two seconds.
  state->end_sample = 96'000;
  // The deadline is measured on the state's own clock, because the held and buffering cases move
  // it relative to that same clock.
  state->deadline = state->clock.now() + std::chrono::hours(1);
  // A ring that could not take all the frames fails here, not later as a puzzling sample mismatch.
  // The largest caller appends 60,000 frames.
  EXPECT_TRUE(state->ring.append(frames.data(), frames.size()));
  return state;
}

// Frame i carries i/100 on the left and the negative of that on the right, so an output value
// tells which ring frame it came from and swapped channels show as a flipped sign.
std::vector<StereoFrame> ramp(std::size_t n) {
  std::vector<StereoFrame> frames;
  for (std::size_t i = 0; i < n; ++i) {
    frames.push_back({static_cast<float>(i) / 100.0F, -static_cast<float>(i) / 100.0F});
  }
  return frames;
}

// Rendering takes the frame off the ring, so each format gets a freshly loaded state. The buffers
// start at 9, a value that no case expects, so a sample the callback failed to write would be
// noticed.
TEST(PlayerOutput, ConvertsEachSampleFormat) {
  // Left and right of one frame, and what a stereo device gets for each in each format.
  struct Case {
    float value;
    // The value times 32,768, cut to the 16-bit range: 0.5 gives 16,384, while 1.0 would give
    // 32,768 and is held at 32,767. For -0.00004 the product is about -1.31 and the result -1,
    // where flooring would give -2.
    std::int16_t i16;
    // The signed 16-bit result shifted up by 32,768, so silence is 32,768 and not 0: -0.5 gives
    // -16,384 + 32,768 = 16,384.
    std::uint16_t u16;
    // The value times 2^31 with the same clamping: 0.5 gives 1,073,741,824, and 0.00004 gives
    // about 85,899.3, which becomes 85,899.
    std::int32_t i32;
  };
  // NaN has no integer counterpart, and converting it directly would be undefined behaviour in
  // C++. The integer formats must turn it into their silence value.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Case> cases = {
      {0.0F, 0, 32'768, 0},
      {0.5F, 16'384, 49'152, 1'073'741'824},
      {-0.5F, -16'384, 16'384, -1'073'741'824},
      {1.0F, 32'767, 65'535, std::numeric_limits<std::int32_t>::max()},
      {-1.0F, -32'768, 0, std::numeric_limits<std::int32_t>::min()},
      {2.5F, 32'767, 65'535, std::numeric_limits<std::int32_t>::max()},
      {-7.0F, -32'768, 0, std::numeric_limits<std::int32_t>::min()},
      // Truncated toward zero, not rounded.
      {0.00004F, 1, 32'769, 85'899},
      {-0.00004F, -1, 32'767, -85'899},
      {nan, 0, 32'768, 0},
  };
  for (const Case& c : cases) {
    const std::vector<StereoFrame> one = {{c.value, c.value}};
    {
      auto state = loaded(one);
      std::vector<float> out(2, 9.0F);
      render_player_output(*state, out.data(), out.size(), 2, 48'000);
      // NaN compares unequal even to itself, so an equality check could not pass here.
      if (std::isnan(c.value)) {
        EXPECT_TRUE(std::isnan(out[0]));
      } else {
        // Float output is neither scaled nor clamped: 2.5 and -7.0 reach the device unchanged,
        // unlike in the integer formats.
        EXPECT_EQ(out[0], c.value);
      }
    }
    {
      auto state = loaded(one);
      std::vector<std::int16_t> out(2, 9);
      render_player_output(*state, out.data(), out.size(), 2, 48'000);
      EXPECT_EQ(out[0], c.i16) << c.value;
      EXPECT_EQ(out[1], c.i16) << c.value;
    }
    {
      auto state = loaded(one);
      std::vector<std::uint16_t> out(2, 9);
      render_player_output(*state, out.data(), out.size(), 2, 48'000);
      EXPECT_EQ(out[0], c.u16) << c.value;
    }
    {
      auto state = loaded(one);
      std::vector<std::int32_t> out(2, 9);
      render_player_output(*state, out.data(), out.size(), 2, 48'000);
      EXPECT_EQ(out[0], c.i32) << c.value;
    }
  }
}

// With one channel the two sides are averaged. With more than two, left and right go to the first
// two channels and the rest get the format's silence.
TEST(PlayerOutput, MixesMonoAndLeavesFurtherChannelsSilent) {
  {
    auto state = loaded({{0.5F, 0.25F}, {1.0F, -1.0F}});
    std::vector<float> out(3, 9.0F);  // two frames wanted, one ring frame short at the end
    render_player_output(*state, out.data(), out.size(), 1, 48'000);
    // (0.5 + 0.25) / 2 = 0.375 and (1.0 - 1.0) / 2 = 0. The third value is silence because the
    // ring has run dry, and it must overwrite the 9.
    EXPECT_EQ(out, (std::vector<float>{0.375F, 0.0F, 0.0F}));
    // Position counts ring frames that were played, not device frames that were asked for, so the
    // silent third frame does not move it.
    EXPECT_EQ(state->position, 2);
  }
  {
    auto state = loaded({{0.5F, -0.25F}});
    // Room for two device frames of six channels, with one ring frame to fill them.
    std::vector<std::uint16_t> out(6 * 2, 1);
    render_player_output(*state, out.data(), out.size(), 6, 48'000);
    // 0.5 becomes 49,152, and -0.25 becomes -8,192 + 32,768 = 24,576. The other four channels and
    // the whole second frame hold 32,768, the unsigned midpoint; zeros there would be full
    // negative deflection.
    EXPECT_EQ(out, (std::vector<std::uint16_t>{49'152, 24'576, 32'768, 32'768, 32'768, 32'768,
                                               32'768, 32'768, 32'768, 32'768, 32'768, 32'768}));
  }
  {
    // A count that is not a whole number of frames plays only whole frames.
    auto state = loaded({{0.5F, 0.5F}, {0.5F, 0.5F}});
    // Five samples make two stereo frames and one sample over. That last sample is still written
    // as silence, so the device never plays what the buffer held before.
    std::vector<float> out(5, 9.0F);
    render_player_output(*state, out.data(), out.size(), 2, 48'000);
    EXPECT_EQ(out, (std::vector<float>{0.5F, 0.5F, 0.5F, 0.5F, 0.0F}));
  }
}

// Between two ring frames the output is interpolated on a straight line. The phase carries the
// fractional position from one callback to the next, so a stream split into many small buffers
// does not drift.
TEST(PlayerOutput, ConvertsTheRateLinearly) {
  struct Case {
    std::uint32_t rate;
    std::size_t device_frames;
    std::int64_t consumed;    // ring frames taken off
    std::uint32_t phase;      // left over
    std::vector<float> left;  // the first device frames' left samples
  };
  // Consumption and phase follow from one sum: each device frame adds 48,000 to the phase, and
  // each ring frame taken off subtracts the device rate. Three frames at 44,100 Hz add 144,000;
  // three ring frames take away 132,300 and leave 11,700. Three frames at 24,000 Hz add the same
  // 144,000, which is exactly six ring frames.
  const std::vector<Case> cases = {
      // Every device frame takes exactly one ring frame.
      {48'000, 4, 4, 0, {0.0F, 0.01F, 0.02F, 0.03F}},
      // 96 kHz: two device frames per ring frame, the second halfway to the next.
      {96'000, 4, 2, 0, {0.0F, 0.005F, 0.01F, 0.015F}},
      // 44.1 kHz: 48,000 ring frames per 44,100 device frames.
      {44'100, 44'100, 48'000, 0, {0.0F}},
      {44'100, 3, 3, 3 * 48'000 - 3 * 44'100 - 0, {0.0F}},
      // 24 kHz: every device frame skips one.
      {24'000, 3, 6, 0, {0.0F, 0.02F, 0.04F}},
  };
  for (const Case& c : cases) {
    // The longest case takes 48,000 ring frames, so with 60,000 none runs dry and silence cannot
    // mix into the compared values.
    auto state = loaded(ramp(60'000));
    std::vector<float> out(c.device_frames * 2);
    render_player_output(*state, out.data(), out.size(), 2, c.rate);
    EXPECT_EQ(state->position, c.consumed) << c.rate;
    // The ring shrinks by exactly the amount the position grows. If the two came apart, the
    // reported position would no longer match what is heard.
    EXPECT_EQ(state->ring.size(), 60'000U - static_cast<std::size_t>(c.consumed)) << c.rate;
    EXPECT_EQ(state->resample_phase, c.phase) << c.rate;
    // The list may be shorter than the rendered buffer; the 44.1 kHz cases check just their first
    // frame and leave the rest to the counts above.
    for (std::size_t i = 0; i < c.left.size(); ++i) {
      // A small tolerance, since the ramp and the interpolation both round in float.
      EXPECT_NEAR(out[i * 2], c.left[i], 1e-6) << c.rate << " frame " << i;
      EXPECT_NEAR(out[i * 2 + 1], -c.left[i], 1e-6) << c.rate << " frame " << i;
    }
  }
}

// Each of these conditions is enough by itself to silence the output. Nothing may be taken off the
// ring meanwhile, or audio would be lost while the listener hears silence.
TEST(PlayerOutput, PlaysSilenceWhileHeldAndKeepsThePosition) {
  struct Case {
    const char* name;
    // The lambdas capture nothing, so they convert to plain function pointers, and each one
    // changes a freshly loaded state.
    void (*hold)(ArchivePlayerState&);
  };
  const std::vector<Case> cases = {
      {"paused", [](ArchivePlayerState& s) { s.paused = true; }},
      {"stopped", [](ArchivePlayerState& s) { s.stopped = true; }},
      {"failed", [](ArchivePlayerState& s) { s.error = ErrorKind::Network; }},
      {"deadline passed", [](ArchivePlayerState& s) { s.deadline = s.clock.now() - seconds(1); }},
      {"device failed", [](ArchivePlayerState& s) { s.device_failed = true; }},
  };
  for (const Case& c : cases) {
    auto state = loaded(ramp(10));
    c.hold(*state);
    std::vector<std::uint16_t> out(8, 7);
    render_player_output(*state, out.data(), out.size(), 2, 48'000);
    // Eight samples are four stereo frames. The unsigned format is used because its silence is not
    // zero, so a buffer that was merely cleared would fail.
    EXPECT_EQ(out, std::vector<std::uint16_t>(8, 32'768)) << c.name;
    EXPECT_EQ(state->position, 0) << c.name;
    EXPECT_EQ(state->ring.size(), 10U) << c.name;
  }
  // A lock held elsewhere: silence, and the callback does not wait for it.
  auto state = loaded(ramp(10));
  // The callback runs on a second thread because trying to lock a standard mutex again from the
  // thread that owns it is undefined behaviour.
  std::unique_lock held(state->mutex);
  std::vector<float> out(4, 9.0F);
  std::thread audio([&] { render_player_output(*state, out.data(), out.size(), 2, 48'000); });
  // The lock is held until the end of the test, so a callback that waited for it would hang this
  // join for good.
  audio.join();
  EXPECT_EQ(out, std::vector<float>(4, 0.0F));
  EXPECT_EQ(state->position, 0);
}

// Pausing is accepted even after a stop or a failure, while resuming then is a Conflict. A seek is
// Invalid when nothing is loaded, when playback has ended by stop or failure, or when its target
// lies outside [start_sample, end_sample).
TEST(PlayerControls, RefuseWhatTheStateDoesNotAllow) {
  using namespace player_command;
  struct Case {
    const char* name;
    void (*prepare)(ArchivePlayerState&);
    PlayerCommand command;
    // Empty means that the command is accepted.
    std::optional<ErrorKind> refused;
  };
  const auto none = [](ArchivePlayerState&) {};
  const auto unloaded = [](ArchivePlayerState& s) { s.end_sample = 0; };
  const auto stopped = [](ArchivePlayerState& s) { s.stopped = true; };
  const auto failed = [](ArchivePlayerState& s) { s.error = ErrorKind::Network; };
  // Moves the start away from 0, so that the lower bound can be probed from both sides: 960 is
  // allowed and 959 is not.
  const auto from_960 = [](ArchivePlayerState& s) { s.start_sample = 960; };
  // The upper bound is exclusive: 95,999 is the last sample that can be sought and 96,000 is
  // refused. The largest unsigned value is here because it would become -1 if it were cast to a
  // signed 64-bit sample before the range check.
  const std::vector<Case> cases = {
      {"pause", none, Pause{}, std::nullopt},
      {"pause after stop", stopped, Pause{}, std::nullopt},
      {"pause after failure", failed, Pause{}, std::nullopt},
      {"resume", none, Resume{}, std::nullopt},
      {"resume after stop", stopped, Resume{}, ErrorKind::Conflict},
      {"resume after failure", failed, Resume{}, ErrorKind::Conflict},
      {"seek to the start", from_960, Seek{960}, std::nullopt},
      {"seek before the start", from_960, Seek{959}, ErrorKind::Invalid},
      {"seek to the last sample", none, Seek{95'999}, std::nullopt},
      {"seek to the end", none, Seek{96'000}, ErrorKind::Invalid},
      {"seek beyond any track", none, Seek{std::numeric_limits<std::uint64_t>::max()}, ErrorKind::Invalid},
      {"seek before loading", unloaded, Seek{0}, ErrorKind::Invalid},
      {"seek after stop", stopped, Seek{10}, ErrorKind::Invalid},
      {"seek after failure", failed, Seek{10}, ErrorKind::Invalid},
      {"stop", none, Stop{}, std::nullopt},
      {"captions after failure", failed, Caption{1}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto state = loaded(ramp(10));
    c.prepare(*state);
    auto result = control_archive_player(*state, c.command);
    // The error is read just when there is no value, and an accepted command is mapped to an empty
    // optional, so both outcomes fit one comparison.
    EXPECT_EQ(result ? std::nullopt : std::optional(result.error()), c.refused) << c.name;
  }
}

TEST(PlayerControls, SeekEmptiesTheRingAndKeepsPauseAndStopIsFinal) {
  auto state = loaded(ramp(10));
  // A leftover from the old place; if it survived the seek, the first frames at the new place
  // would start a fraction of a frame off.
  state->resample_phase = 123;
  state->paused = true;
  ASSERT_TRUE(control_archive_player(*state, player_command::Seek{48'000}));
  EXPECT_TRUE(state->ring.empty());
  EXPECT_EQ(state->position, 48'000);
  EXPECT_EQ(state->resample_phase, 0U);
  // The caption tests rely on this counter: captions fetched under an older generation are no
  // longer shown.
  EXPECT_EQ(state->seek_generation, 1U);
  EXPECT_TRUE(state->paused);
  // The ring is empty now, yet the pause is what gets reported, because paused is checked before
  // buffering.
  EXPECT_EQ(read_player_status(*state).phase, PlayerPhase::paused);
  // After resume, an empty ring buffers until the transport delivers.
  ASSERT_TRUE(control_archive_player(*state, player_command::Resume{}));
  EXPECT_EQ(read_player_status(*state).phase, PlayerPhase::buffering);

  ASSERT_TRUE(control_archive_player(*state, player_command::Stop{}));
  EXPECT_EQ(read_player_status(*state).phase, PlayerPhase::stopped);
  EXPECT_EQ(control_archive_player(*state, player_command::Resume{}).error(), ErrorKind::Conflict);
  // The refused resume must leave the state as it was.
  EXPECT_EQ(read_player_status(*state).phase, PlayerPhase::stopped);
}

// The order these cases pin down is failed, stopped, loading, ended, paused, buffering, playing.
// Several cases meet two conditions at once, so swapping two neighbouring rules makes one of them
// or the seek test fail.
TEST(PlayerStatus, PhaseIsTheFirstRuleThatMatches) {
  struct Case {
    const char* name;
    void (*prepare)(ArchivePlayerState&);
    PlayerPhase phase;
  };
  // With end_sample at 0 the position is also 0, so loading has to be tested before the end is, or
  // an unloaded player would look finished. Audio in the ring is not enough for playing: once the
  // deadline has passed the phase is buffering.
  const std::vector<Case> cases = {
      {"ring full, deadline ahead", [](ArchivePlayerState&) {}, PlayerPhase::playing},
      {"loading even when paused", [](ArchivePlayerState& s) { s.end_sample = 0; s.paused = true; },
       PlayerPhase::loading},
      {"at the end", [](ArchivePlayerState& s) { s.position = 96'000; }, PlayerPhase::ended},
      {"ended wins over paused", [](ArchivePlayerState& s) { s.position = 96'000; s.paused = true; },
       PlayerPhase::ended},
      {"paused", [](ArchivePlayerState& s) { s.paused = true; }, PlayerPhase::paused},
      {"ring empty", [](ArchivePlayerState& s) { s.ring.clear(); }, PlayerPhase::buffering},
      {"deadline passed with a full ring", [](ArchivePlayerState& s) { s.deadline = s.clock.now() - seconds(1); },
       PlayerPhase::buffering},
      {"stopped", [](ArchivePlayerState& s) { s.stopped = true; s.end_sample = 0; }, PlayerPhase::stopped},
      {"failed wins over stopped", [](ArchivePlayerState& s) { s.stopped = true; s.error = ErrorKind::Server; },
       PlayerPhase::failed},
  };
  for (const Case& c : cases) {
    auto state = loaded(ramp(10));
    c.prepare(*state);
    EXPECT_EQ(read_player_status(*state).phase, c.phase) << c.name;
  }
}

// Setting device_failed alone records no error. The status read turns it into an AudioDevice
// failure, pauses and empties the ring, so reading the status changes the state.
TEST(PlayerStatus, ADeviceFailureIsRecordedByTheFirstRead) {
  auto state = loaded(ramp(10));
  state->device_failed = true;
  // The second read has to give the same answer as the first, which shows that the recorded
  // failure lasts.
  for (int read = 0; read < 2; ++read) {
    const ArchivePlayerStatus status = read_player_status(*state);
    EXPECT_EQ(status.phase, PlayerPhase::failed);
    EXPECT_EQ(status.error, ErrorKind::AudioDevice);
    EXPECT_TRUE(status.paused);
    EXPECT_TRUE(state->ring.empty());
  }
}

TEST(PlayerStatus, AFailureIsRecordedOnceAndNeverReplaced) {
  auto state = loaded(ramp(10));
  record_player_failure(*state, ErrorKind::NotFound);
  // A later failure is often a consequence of the first, so it must not hide the first kind.
  record_player_failure(*state, ErrorKind::Network);
  EXPECT_EQ(state->error, ErrorKind::NotFound);
  EXPECT_TRUE(state->paused);
  EXPECT_TRUE(state->ring.empty());
}

TEST(PlayerStatus, TextFollowsThePhase) {
  struct Case {
    PlayerPhase phase;
    protocol::RecordingKind kind;
    std::optional<ErrorKind> error;
    std::string text;
  };
  // The track kind decides the wording of the playing line, and the error kind fills in the failed
  // line through the shared message table.
  const std::vector<Case> cases = {
      {PlayerPhase::loading, protocol::RecordingKind::Input, {}, "Aufnahmespur wird geladen …"},
      {PlayerPhase::playing, protocol::RecordingKind::Input, {}, "Originaleingang · Standardausgang"},
      {PlayerPhase::playing, protocol::RecordingKind::Output, {}, "Sprachspur · Standardausgang"},
      {PlayerPhase::paused, protocol::RecordingKind::Input, {}, "Wiedergabe pausiert"},
      {PlayerPhase::buffering, protocol::RecordingKind::Input, {}, "Audio wird nachgeladen …"},
      {PlayerPhase::ended, protocol::RecordingKind::Input, {}, "Wiedergabe beendet"},
      {PlayerPhase::stopped, protocol::RecordingKind::Input, {}, "Wiedergabe gestoppt"},
      {PlayerPhase::failed, protocol::RecordingKind::Input, ErrorKind::NotFound,
       "Wiedergabe unterbrochen: " + std::string(core::error_kind_message(ErrorKind::NotFound))},
      {PlayerPhase::preview, protocol::RecordingKind::Output, {}, "Gestaltungsvorschau · Keine Audioausgabe"},
  };
  for (const Case& c : cases) {
    ArchivePlayerStatus status;
    status.phase = c.phase;
    status.track.kind = c.kind;
    status.error = c.error;
    EXPECT_EQ(player_status_text(status), c.text) << static_cast<int>(c.phase);
  }
}

TEST(PlayerCaptions, ShownOnlyForTheCurrentSeekWhileFreshAndCovering) {
  auto state = loaded(ramp(10));
  state->position = 100;
  // One instant is taken and passed to each call, so the checks at the edge of the validity do not
  // depend on how fast the test runs.
  const auto now = state->clock.now();
  select_captions(state->captions, true);
  // The frame covers [0, 48,000) and has no cues. It still counts as a frame, so a silent stretch
  // differs from missing captions.
  state->captions.frame = std::make_shared<const protocol::CaptionFrame>(protocol::CaptionFrame{0, 48'000, {}});
  state->captions.valid_until = now + seconds(1);
  // A frame and an error can be present together, and both are reported.
  state->captions.error = ErrorKind::Server;
  EXPECT_TRUE(caption_status(*state, now).frame);
  EXPECT_EQ(caption_status(*state, now).error, ErrorKind::Server);
  // The validity ends at valid_until itself: exactly one second later the frame is already stale.
  EXPECT_FALSE(caption_status(*state, now + seconds(1)).frame) << "stale after one second";
  // The end of the frame is exclusive, so position 48,000 belongs to the next one.
  state->position = 48'000;
  EXPECT_FALSE(caption_status(*state, now).frame) << "position left the frame";
  state->position = 100;
  // The captions still belong to generation 0 while the player is at 1. Time and position match
  // again, so the generation alone hides them.
  ++state->seek_generation;
  EXPECT_FALSE(caption_status(*state, now).frame) << "fetched before a seek";
  EXPECT_FALSE(caption_status(*state, now).error) << "fetched before a seek";
  // Makes the generations match again, so that what follows is down to the switch being off.
  state->seek_generation = 0;
  select_captions(state->captions, false);
  const CaptionStatus off = caption_status(*state, now);
  EXPECT_FALSE(off.enabled);
  EXPECT_FALSE(off.frame);
  EXPECT_FALSE(off.error);
}

}  // namespace
}  // namespace quarn::app::archive
