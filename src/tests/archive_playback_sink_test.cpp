// Archive playback with real sound: a recorded track (4 s of 440 Hz, then 4 s of
// 880 Hz, served as WAV segments by the stand-in server) is played by the real player
// on the default output of a PulseAudio server of the test's own, whose monitor parec
// records. After about a second the player seeks into the 880 Hz half. The recording
// must hold the 440 Hz tone first, clearly shorter than its 4 s, then the 880 Hz tone.
// Run by archive_playback_flow.sh, which starts that PulseAudio (QUARN_ARCHIVE_SINK
// names its sink); skipped otherwise.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <numbers>

#include <boost/asio/steady_timer.hpp>

#include "archive_stand_in.hpp"
#include "quarn/app/archive/player.hpp"
#include "quarn/audio/rtaudio_system.hpp"
#include "quarn/audio_output/output_devices.hpp"
#include "segment_wav.hpp"

// POSIX leaves this declaration to the program. It is passed on to parec, which thereby inherits
// the settings that lead it to the test's PulseAudio.
extern char** environ;

namespace quarn::app::archive::testing {
namespace {

using sender_client::ApiClient;

// In samples at 48 kHz, so one segment lasts 2 s.
constexpr std::int64_t kSegment = 96'000;
constexpr std::int64_t kTrackEnd = 4 * kSegment;  // 8 s
constexpr std::int64_t kSeekTo = 3 * kSegment;    // 6 s, inside the 880 Hz half

// The tone changes at sample 192,000, which is also a segment boundary, so no WAV segment holds
// both tones.
double tone_at(std::int64_t sample) { return sample < 2 * kSegment ? 440.0 : 880.0; }

std::string tone_wav(std::int64_t start) {
  return wav_file(1, kSegment, [start](std::size_t i, std::uint16_t) {
    // The sine runs on the sample's place in the track, not in the segment, so the phase continues
    // from one segment to the next and the joins make no click.
    const auto n = start + static_cast<std::int64_t>(i);
    const double v = 0.4 * std::sin(2.0 * std::numbers::pi * tone_at(n) * static_cast<double>(n) / 48'000.0);
    // With the factor 0.4 the peak is about 13,106, well inside 16 bits.
    return static_cast<std::int16_t>(v * 32'767.0);
  });
}

// The power of `frequency` in a window of samples (Goertzel), relative to the window's
// whole power.
double tone_share(const std::vector<float>& x, std::size_t from, std::size_t n, double frequency) {
  const double w = 2.0 * std::numbers::pi * frequency / 48'000.0;
  const double c = 2.0 * std::cos(w);
  double s1 = 0.0, s2 = 0.0, energy = 0.0;
  // There is no bounds check, so the caller must ensure that from + n does not pass the end of x.
  for (std::size_t i = from; i < from + n; ++i) {
    const double s0 = x[i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
    energy += static_cast<double>(x[i]) * x[i];
  }
  const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
  // Pure silence has no energy to divide by. It counts as a share of 0 and so as neither tone.
  if (energy <= 0.0) return 0.0;
  // Scaled so that a pure sine of the wanted frequency gives 1 at any loudness: with amplitude A
  // the power is (A*n/2)^2 and the energy A^2*n/2, and 2*power/(n*energy) cancels both A and n.
  return 2.0 * power / (static_cast<double>(n) * energy);
}

// Fixture that serves one input track of four segments. The track record, the segment list and the
// audio answers must agree on bounds and ids, since the player puts them together.
class ArchivePlaybackOnASink : public ArchiveStandIn {
 protected:
  void SetUp() override {
    const char* sink = std::getenv("QUARN_ARCHIVE_SINK");
    // Skipping in SetUp also returns from it and keeps the test body from running, so nothing
    // below can meet an empty sink name.
    if (sink == nullptr) GTEST_SKIP() << "run through archive_playback_flow.sh (quarn_app.archive_playback_flow)";
    sink_ = sink;
    inputs = fmt::format(
        R"({{"tracks":[{{"id":"{}","source_id":"{}","channels":1,"segment_count":4,"recorded_samples":{},)"
        R"("first_sample":0,"last_sample":{},"accepted_end_sample":{}}}],)"
        R"("health":{{"ingest_accepted_frames":5,"stored_segments":4,"dropped_frames":0,"failed_segments":0}}}})",
        kInputTrack, app::testkit::kSourceA, kTrackEnd, kTrackEnd, kTrackEnd);
    std::vector<std::string> segments;
    // Yields the starts 0, 96,000, 192,000 and 288,000. Each segment ends where the next begins,
    // and their number matches segment_count above.
    for (std::int64_t s = 0; s < kTrackEnd; s += kSegment) {
      segments.push_back(fmt::format(R"({{"start_sample":{},"end_sample":{},"configuration_revision":1,)"
                                     R"("source_label":"Kanzel","source_language":"de"}})",
                                     s, s + kSegment));
    }
    const std::string list = json_list(segments);
    // The list is captured by value because the handler is called long after SetUp has returned.
    server.route("GET", events(fmt::format("input-recordings/{}/segments", kInputTrack)),
                 [list](const RecordedRequest&) { return ScriptedResponse::json(200, list); });
    server.route_prefix("GET", events(fmt::format("input-recordings/{}/audio/", kInputTrack)),
                        [](const RecordedRequest& request) {
                          const std::string_view path = request.path();
                          // The last part of the path is the start sample, so a path ending in
                          // /audio/192000 gets the first segment of 880 Hz.
                          const std::int64_t start = std::stoll(std::string(path.substr(path.rfind('/') + 1)));
                          return ScriptedResponse::text(200, tone_wav(start), "audio/wav");
                        });
  }

  // parec on the sink's monitor, its output into `path`.
  pid_t start_recording(const std::string& path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string device = sink_ + ".monitor";
    std::vector<std::string> args = {"parec",          "-d",          device,     "--format=s16le", "--rate=48000",
                                      "--channels=2", "--raw",       "--latency-msec=20"};
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must therefore stay unchanged until the
    // process has been started. The list has to end with a null pointer.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "parec", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns an error number instead of setting errno. Any failure becomes 0 here,
    // and a real pid is the caller's to stop and wait for.
    return spawned == 0 ? pid : 0;
  }

  std::string sink_;
};

TEST_F(ArchivePlaybackOnASink, PlaysTheRecordedToneAndSeeks) {
  const std::string recording = ::testing::TempDir() + "/archive-sink.raw";
  // Recording starts before the player does, so the beginning of the tone is not lost. The silence
  // before it matches neither tone in the evaluation.
  const pid_t recorder = start_recording(recording);
  ASSERT_GT(recorder, 0) << "parec did not start";

  std::vector<std::int64_t> positions;
  std::optional<ArchivePlayerStatus> last;
  bool sought = false;
  run([&](ApiClient api) -> asio::awaitable<void> {
    auto system = audio::make_rtaudio_system();
    const auto devices = audio_output::list_output_devices(*system);
    auto target = audio_output::default_output_target(*system, devices);
    EXPECT_TRUE(target) << "no default output on the test's PulseAudio";
    // ASSERT macros use a plain return, which a coroutine does not allow, so failures here are an
    // EXPECT followed by co_return. last then stays empty and the assertion after the recorder's
    // end stops the test.
    if (!target) co_return;
    const sender_client::AccountView view = co_await api.current_account();
    const SessionScope scope{view.server, id(app::testkit::kAnaId)};
    auto executor = co_await asio::this_coro::executor;
    ArchivePlaybackRequest request{api, scope, id(kSpace), id(kBroadcast), protocol::RecordingKind::Input,
                                   id(kInputTrack), *target, protocol::TrackInfo{0, kTrackEnd, "Kanzel"}, system,
                                   executor};
    auto player = start_archive_playback(std::move(request));
    EXPECT_TRUE(player) << (player ? "" : std::string(core::error_kind_name(player.error())));
    if (!player) co_return;

    asio::steady_timer timer(executor);
    // Generous: the track lasts 3 s after the seek; a starved machine gets far more.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    std::optional<std::chrono::steady_clock::time_point> ended_at;
    while (std::chrono::steady_clock::now() < give_up) {
      last = (*player)->status();
      positions.push_back(last->position);
      // The flag makes this happen once. After the seek the position stays above 48,000, and
      // without the flag each round would seek again.
      if (!sought && last->position >= 48'000) {
        sought = true;
        EXPECT_TRUE((*player)->control(player_command::Seek{kSeekTo}));
      }
      if (last->phase == PlayerPhase::failed) break;
      // Only the first sight of the end is kept, otherwise the extra second would start over in
      // each round.
      if (last->phase == PlayerPhase::ended && !ended_at) ended_at = std::chrono::steady_clock::now();
      // What the sink still holds plays out before the recording stops.
      if (ended_at && std::chrono::steady_clock::now() - *ended_at > std::chrono::seconds(1)) break;
      timer.expires_after(std::chrono::milliseconds(20));
      // Waits without blocking the executor, which the player was given as well and needs for its
      // own work.
      co_await timer.async_wait(asio::use_awaitable);
    }
    (*player)->stop();
    VoidTask task = (*player)->take_task();
    // The task is aborted and joined before the player is released, so it is over by the time this
    // handle goes.
    task.abort();
    auto joined = co_await task.join();
    (void)joined;
    player->reset();
  });

  kill(recorder, SIGINT);
  int status = 0;
  // Waiting for parec to exit ensures that the file is complete before it is read. This comes
  // before the assertions below, because a failing one returns from the test and would leave the
  // recorder running.
  waitpid(recorder, &status, 0);

  ASSERT_TRUE(last);
  EXPECT_TRUE(sought) << "the position never reached one second; last " << last->position;
  EXPECT_EQ(last->phase, PlayerPhase::ended) << "error " << (last->error ? core::error_kind_name(*last->error) : "none");

  std::ifstream file(recording, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<float> left;
  // A frame has 4 bytes, two channels of 16 bits, and only the left one is used. The condition
  // drops a frame cut off at the end of the file.
  for (std::size_t i = 0; i + 3 < bytes.size(); i += 4) {
    // The bytes go through uint8_t so that a low byte of 0x80 or more is not sign-extended over
    // the high one.
    const auto v = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                             (static_cast<std::uint8_t>(bytes[i + 1]) << 8U));
    left.push_back(static_cast<float>(v) / 32'768.0F);
  }
  // 100 ms windows, each called by the tone that holds most of its power.
  constexpr std::size_t kWindow = 4800;
  std::string windows;
  for (std::size_t from = 0; from + kWindow <= left.size(); from += kWindow) {
    const double low = tone_share(left, from, kWindow, 440.0);
    const double high = tone_share(left, from, kWindow, 880.0);
    // 100 ms hold 44 whole cycles of 440 Hz and 88 of 880 Hz, so neither tone leaks into the
    // other's share. A window that holds silence or about half of each tone gets a dot.
    windows += low > 0.8 ? 'L' : high > 0.8 ? 'H' : '.';
  }
  const auto lows = std::count(windows.begin(), windows.end(), 'L');
  const auto highs = std::count(windows.begin(), windows.end(), 'H');
  SCOPED_TRACE("windows of 100 ms (L 440 Hz, H 880 Hz): " + windows);
  // About one second is played before the seek, which makes some 10 windows. The upper bound of 25
  // stays clearly below the 40 that the whole 4 s would give.
  EXPECT_GE(lows, 6) << "the first second of 440 Hz";
  EXPECT_LE(lows, 25) << "the seek skipped the rest of the 440 Hz half";
  // From 6 s to the end at 8 s there are about 20 windows, and 15 leaves room for gaps around the
  // seek.
  EXPECT_GE(highs, 15) << "the two seconds of 880 Hz after the seek";
  // Compares the last low window with the first high one, so a single 440 Hz window after the seek
  // fails it. Without any low window rfind gives npos, the largest value, and that fails too.
  EXPECT_LT(windows.rfind('L'), windows.find('H')) << "440 Hz first, then 880 Hz";
}

}  // namespace
}  // namespace quarn::app::archive::testing
