// The stream group as the command handler drives it: starting, status copies, live
// gain, stopping, and the ways a run ends, on a synthetic sound system and (in
// broadcast mode) against scripted ingest peers and a stand-in API server.

#include "quarn/app/streaming/stream_group.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "quarn/app/tasks/blocking_pool.hpp"
#include "quarn/test_support/test_ca.hpp"
#include "streaming_group_fixtures.hpp"
#include "streaming_stand_in.hpp"
#include "streaming_test_peer.hpp"

namespace quarn::app {
namespace {

namespace asio = boost::asio;
using core::ErrorKind;
using protocol::Selection;
using testing::mic_profile;
using testing::selection;
using testing::SourcePeer;
using namespace std::chrono_literals;

// A pure function of frame and channel, so the expected level is known beforehand. At 48000 Hz the
// 1000 Hz tone repeats every 48 frames and reaches its crest of 0.25 at frame 12; the 1500 Hz tone
// of the other channels repeats every 32 frames and crests at frame 8. The peak limits in the
// tests below (0.2, 0.3 and 0.45) are placed around that 0.25, so a change of amplitude means
// changing them too.
float tone(std::uint64_t frame, std::uint16_t channel) {
  const double frequency = channel == 0 ? 1000.0 : 1500.0;
  return static_cast<float>(0.25 * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(frame) / 48000.0));
}

// Gives each test its own pools, devices, API server and group, so no run carries over to the next
// test. Members are destroyed in reverse order: the group goes first, then the client and the
// server, and the two pools last, because the environment hands their executors to the run.
class StreamGroupTest : public ::testing::Test {
 protected:
  StreamGroupTest() {
    environment_.executor = executor_pool_.get_executor();
    environment_.blocking = blocking_pool_.get_executor();
    environment_.audio_system = system_;
    auto ingest = make_ingest_options(test_support::TestCa::shared().certificate_pem());
    EXPECT_TRUE(ingest.has_value());
    environment_.ingest = *ingest;
    environment_.watch_interval = 100ms;
  }

  ~StreamGroupTest() override {
    // Whatever a failed test left running ends before the pools go.
    request_group_stop(group_);
    (void)stop();
  }

  // Reads environment_ and config_ at the moment of the call, so a test sets its timings, limits
  // and sources first. Without targets the run is a preview and its members begin as "preview";
  // with targets it is a broadcast and they begin as "connecting".
  std::expected<StreamGroupState, ErrorKind> start(const std::vector<Selection>& selections,
                                                   std::optional<std::vector<UploadTarget>> targets = std::nullopt) {
    return start_stream_group(group_, environment_, space_id_, selections, config_, std::move(targets));
  }

  std::expected<void, ErrorKind> stop() {
    return asio::co_spawn(executor_pool_, stop_stream_group(group_), asio::use_future).get();
  }

  // Polls the status copy until `done` holds. The deadline only guards against a hang;
  // a failure says what the status held last.
  ::testing::AssertionResult wait_until(const std::function<bool(const StreamGroupState&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      // One copy serves both the predicate and the failure text, so the message shows the very
      // state that was judged. The predicate comes before the deadline, so a condition that
      // already holds passes without a sleep.
      const StreamGroupState status = stream_group_status(group_);
      if (done(status)) return ::testing::AssertionSuccess();
      if (std::chrono::steady_clock::now() > deadline) {
        return ::testing::AssertionFailure() << "still waiting after 60 s: " << testing::describe(status);
      }
      std::this_thread::sleep_for(5ms);
    }
  }
  ::testing::AssertionResult wait_for_status(const std::string& status) {
    // Matches the exact text at the moment of a poll, so it suits a status that lasts, such as
    // "capturing"; one that comes and goes between two polls, 5 ms apart, can be passed over. A
    // run that fails first does not match, and the wait then lasts its full 60 s.
    return wait_until([&](const StreamGroupState& s) { return s.status == status; })
           << " (waited for \"" << status << "\")";
  }
  ::testing::AssertionResult wait_for_end() {
    return wait_until([&](const StreamGroupState&) { return !stream_group_running(group_); })
           << " (waited for the end)";
  }

  // Waits until the run has opened the microphone, then feeds it the tone. Call it after start(),
  // which is what makes the stream appear. Without a stream the test is marked failed and null is
  // returned, as a fatal assertion cannot be used in a function that returns a value.
  std::shared_ptr<audio::SyntheticStream> play_mic() {
    auto stream = testing::wait_for_stream(*system_, "{mic}");
    EXPECT_TRUE(stream != nullptr) << "no playing microphone stream; "
                                   << testing::describe(stream_group_status(group_));
    if (stream) stream->run_realtime(tone, 480, testing::upload_pace(group_));
    return stream;
  }

  // Builds the upload target that fits the selection with the same source number. The first call
  // also makes the client and sets the server's current broadcast to broadcast_id_; later calls
  // leave the script alone. A test that wants another current broadcast must therefore change it
  // after its first target, or this call would overwrite it.
  UploadTarget target(std::uint8_t source, std::uint16_t port) {
    if (!client_) {
      client_.emplace(broadcast_server_.signed_in_client(executor_pool_.get_executor(), blocking_pool_.get_executor()));
      broadcast_server_.change([&](testing::BroadcastScript& s) { s.current_broadcast_id = broadcast_id_; });
    }
    protocol::EncoderSource s;
    s.source_id = testing::source_uuid(source);
    s.label = "Quelle";
    s.server_host = "127.0.0.1";
    s.server_port = port;
    s.mountpoint = fmt::format("/live/{}.mp3", source);
    s.username = "source";
    return UploadTarget{*client_, s, core::SecretString("geheim-1234"), space_id_, broadcast_id_};
  }

  asio::thread_pool executor_pool_{2};
  BlockingPool blocking_pool_;
  std::shared_ptr<audio::SyntheticAudioSystem> system_ = testing::synthetic_devices();
  StreamEnvironment environment_;
  event_config::EventConfig config_ = testing::streaming_config();
  core::Uuid space_id_ = core::Uuid::new_v4();
  core::Uuid broadcast_id_ = core::Uuid::new_v4();
  testing::BroadcastServer broadcast_server_;
  std::optional<sender_client::ApiClient> client_;
  StreamGroup group_;
};

// Both sources use the same microphone profile, so one device stream feeds the two of them and
// play_mic() is enough. Source 1 takes channel 0 alone and goes out as mono; source 2 takes
// channels 0 and 1 and goes out as stereo.
const std::vector<Selection> kTwoSources = {selection(1, mic_profile(), {0}), selection(2, mic_profile(), {0, 1})};

// --- preview --------------------------------------------------------------------

TEST_F(StreamGroupTest, PreviewCapturesMetersAndStopsCleanly) {
  auto started = start(kTwoSources);
  ASSERT_TRUE(started.has_value()) << core::error_kind_name(started.error());
  EXPECT_EQ(started->status, "starting");
  EXPECT_EQ(started->target_id, space_id_);
  ASSERT_EQ(started->members.size(), 2u);
  EXPECT_EQ(started->members[0].state, "preview");
  EXPECT_EQ(started->members[1].input_channels, (std::vector<std::uint16_t>{0, 1}));
  EXPECT_EQ(started->summary, started->members[0]);

  auto stream = play_mic();
  ASSERT_TRUE(wait_for_status("capturing"));
  // Both sources must have a meter, and the first must read above 0.2. The full tone gives 0.25,
  // while silence or a halved level (0.125) would not get there.
  ASSERT_TRUE(wait_until([](const StreamGroupState& s) { return s.meters.size() == 2 && s.meters[0].peak > 0.2F; }));
  const auto status = stream_group_status(group_);
  for (const auto& member : status.members) {
    ASSERT_TRUE(member.capture.has_value());
    EXPECT_GT(member.capture->next_frame, 0u);
    EXPECT_EQ(member.bytes_sent, 0u);  // nothing is sent in preview
  }
  EXPECT_EQ(status.summary->capture.has_value(), true);
  for (const auto& reading : status.meters) EXPECT_LT(reading.peak, 0.3F);  // 0.25 at 0 dB

  ASSERT_TRUE(stop().has_value());
  const auto end = stream_group_status(group_);
  EXPECT_EQ(end.status, "stopped");
  EXPECT_FALSE(end.error.has_value());
  EXPECT_TRUE(end.meters.empty());
  for (const auto& member : end.members) EXPECT_EQ(member.state, "stopped");
  EXPECT_EQ(end.summary->state, "stopped");
  EXPECT_FALSE(group_.task.valid());  // released by the stop
  EXPECT_TRUE(stream->closed());      // the device was let go
}

TEST_F(StreamGroupTest, LiveGainReachesTheMetersAndTheRecords) {
  ASSERT_TRUE(start(kTwoSources).has_value());
  // Nothing captured yet: the run is still starting.
  auto early = check_live_gain_change(group_, space_id_, testing::source_uuid(1), 6);
  ASSERT_FALSE(early.has_value());
  EXPECT_EQ(early.error(), ErrorKind::AudioInputNotReady);

  play_mic();
  ASSERT_TRUE(wait_for_status("capturing"));
  // Each of these four calls has one wrong argument, so its error points to one check. A gain out
  // of range, 37 or -25, gives AudioGain; an unknown space or source gives AudioInputNotReady, the
  // same as a run that has not captured yet.
  EXPECT_EQ(check_live_gain_change(group_, space_id_, testing::source_uuid(1), 37).error(), ErrorKind::AudioGain);
  EXPECT_EQ(check_live_gain_change(group_, space_id_, testing::source_uuid(1), -25).error(), ErrorKind::AudioGain);
  EXPECT_EQ(check_live_gain_change(group_, core::Uuid::new_v4(), testing::source_uuid(1), 6).error(),
            ErrorKind::AudioInputNotReady);
  EXPECT_EQ(check_live_gain_change(group_, space_id_, testing::source_uuid(9), 6).error(),
            ErrorKind::AudioInputNotReady);

  // A change takes two steps: the check returns the accepted change with the gain and the profile
  // of the source, and the apply puts it into the selections, the member record and the summary,
  // which shows the first member's gain here.
  auto changed = check_live_gain_change(group_, space_id_, testing::source_uuid(1), 6);
  ASSERT_TRUE(changed.has_value()) << core::error_kind_name(changed.error());
  EXPECT_EQ(changed->gain_db, 6);
  EXPECT_EQ(changed->profile, kTwoSources[0].profile);
  apply_live_gain_change(group_, *changed);
  EXPECT_EQ(group_.selections[0].gain_db, 6);
  const auto status = stream_group_status(group_);
  EXPECT_EQ(status.members[0].gain_db, 6);
  EXPECT_EQ(status.summary->gain_db, 6);
  EXPECT_EQ(status.members[1].gain_db, 0);

  // +6 dB doubles the level of source 1 only: 0.25 becomes about 0.5.
  ASSERT_TRUE(wait_until([](const StreamGroupState& s) {
    // 6 dB is a factor of 10^(6/20) = 1.995, so 0.25 becomes 0.499; the limit of 0.45 lies between
    // the old and the new level. The reading is looked up by its source id, not by position, and
    // polled because the new gain shows only once further audio has been metered.
    return std::any_of(s.meters.begin(), s.meters.end(), [](const audio::MeterReading& r) {
      return r.source_id == testing::source_uuid(1) && r.peak > 0.45F;
    });
  }));
  for (const auto& reading : stream_group_status(group_).meters) {
    if (reading.source_id == testing::source_uuid(2)) {
      EXPECT_LT(reading.peak, 0.3F);
    }
  }
  ASSERT_TRUE(stop().has_value());
}

TEST_F(StreamGroupTest, OneRunAtATime) {
  ASSERT_TRUE(start(kTwoSources).has_value());
  const auto state_before = group_.state;
  auto second = start(kTwoSources);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), ErrorKind::AudioAlreadyActive);
  EXPECT_EQ(group_.state, state_before);  // a failed start leaves the handle alone

  // While it stops it still runs.
  request_group_stop(group_);
  EXPECT_EQ(stream_group_status(group_).status, "stopping");
  ASSERT_TRUE(wait_for_end());
  // Nothing called stop() for the run before; it was only asked to end. A finished run does not
  // stand in the way of a new start.
  auto again = start(kTwoSources);
  ASSERT_TRUE(again.has_value()) << core::error_kind_name(again.error());
  EXPECT_NE(group_.state, state_before);
  ASSERT_TRUE(stop().has_value());
}

TEST_F(StreamGroupTest, StopWithoutARunIsOkAtOnce) {
  EXPECT_TRUE(stop().has_value());
  request_group_stop(group_);
  EXPECT_EQ(stream_group_status(group_).status, "");  // no run: nothing becomes "stopping"
}

TEST_F(StreamGroupTest, ADeviceThatFallsSilentFailsTheRun) {
  environment_.capture.silence_after_frame = 150ms;
  ASSERT_TRUE(start(kTwoSources).has_value());
  // Not play_mic(), which would keep feeding the device. The stream gets a single block of 960
  // two-channel frames and then nothing more. The samples are 0.1, not zero: what counts as silent
  // here is a device that delivers no frames.
  auto stream = testing::wait_for_stream(*system_, "{mic}");
  ASSERT_TRUE(stream);
  const std::vector<float> frames(2 * 960, 0.1F);
  ASSERT_TRUE(stream->deliver(std::span<const float>(frames)));
  ASSERT_TRUE(wait_for_end());
  const auto end = stream_group_status(group_);
  EXPECT_EQ(end.status, "failed");
  EXPECT_EQ(end.error, ErrorKind::AudioInputSilent);
  for (const auto& member : end.members) EXPECT_EQ(member.state, "failed");
  // A failed run keeps its state; the stop after it is ok.
  EXPECT_TRUE(stop().has_value());
  EXPECT_EQ(stream_group_status(group_).error, ErrorKind::AudioInputSilent);
}

TEST_F(StreamGroupTest, AStreamErrorOfTheDeviceFailsTheRun) {
  ASSERT_TRUE(start(kTwoSources).has_value());
  auto stream = play_mic();
  ASSERT_TRUE(wait_for_status("capturing"));
  // The report comes after "capturing", so the run has a capture record that can hold the device
  // error. The group's error is the general AudioInputFailed, while the diagnostics below keep the
  // kind of device error as text.
  stream->report(audio::StreamErrorKind::DeviceNotAvailable);
  ASSERT_TRUE(wait_for_end());
  const auto end = stream_group_status(group_);
  EXPECT_EQ(end.status, "failed");
  EXPECT_EQ(end.error, ErrorKind::AudioInputFailed);
  const auto diagnostics = diagnostic_status(end);
  EXPECT_EQ(diagnostics.status, "failed");
  ASSERT_TRUE(diagnostics.capture.has_value());
  EXPECT_TRUE(diagnostics.capture->device_error);
  EXPECT_EQ(diagnostics.capture->device_error_text, "device_not_available");
}

TEST_F(StreamGroupTest, AStopThatTakesTooLongIsReportedAndWaitedForAgain) {
  // A task that ignores the stop flag for a while stands in for a run that hangs.
  auto slow = []() -> asio::awaitable<std::monostate> {
    // 3500 ms is longer than the 3 s a stop waits. The first stop gives up with AudioStopping and
    // leaves the task in the group; the second one waits for the remaining half second, succeeds
    // and releases it. A timer under 3 s would let the first stop succeed, and the second wait
    // would go untested.
    asio::steady_timer timer(co_await asio::this_coro::executor, 3500ms);
    co_await timer.async_wait(asio::use_awaitable);
    co_return std::monostate{};
  };
  group_.task = VoidTask::spawn(executor_pool_.get_executor(), slow());
  auto first = stop();
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error(), ErrorKind::AudioStopping);
  EXPECT_TRUE(group_.task.valid());
  EXPECT_TRUE(stop().has_value());
  EXPECT_FALSE(group_.task.valid());
}

// --- broadcast --------------------------------------------------------------------

TEST_F(StreamGroupTest, TargetsMustMatchTheSelections) {
  SourcePeer peer({.reply = "HTTP/1.0 200 OK\r\n\r\n"});
  const auto state_before = group_.state;
  struct Case {
    const char* name;
    std::function<std::vector<UploadTarget>()> targets;
    ErrorKind expected;
  };
  const std::vector<Case> cases = {
      {"other_source", [&] { return std::vector{target(1, peer.port()), target(3, peer.port())}; },
       ErrorKind::EncoderNotConfigured},
      {"one_missing", [&] { return std::vector{target(1, peer.port())}; }, ErrorKind::EncoderNotConfigured},
      {"two_broadcasts",
       [&] {
         auto targets = std::vector{target(1, peer.port()), target(2, peer.port())};
         targets[1].broadcast_id = core::Uuid::new_v4();
         return targets;
       },
       ErrorKind::EncoderNotConfigured},
      {"other_space",
       [&] {
         auto targets = std::vector{target(1, peer.port()), target(2, peer.port())};
         for (auto& t : targets) t.space_id = core::Uuid::new_v4();
         return targets;
       },
       ErrorKind::EncoderNotConfigured},
      {"plain_tcp_to_a_name",
       [&] {
         auto targets = std::vector{target(1, peer.port()), target(2, peer.port())};
         targets[1].source.server_host = "localhost";
         return targets;
       },
       ErrorKind::EncoderNotConfigured},
      {"not_mp3",
       [&] {
         auto targets = std::vector{target(1, peer.port()), target(2, peer.port())};
         targets[0].source.format = event_config::IcecastFormat::OggVorbis;
         return targets;
       },
       ErrorKind::EncoderFormat},
  };
  for (const auto& c : cases) {
    auto result = start(kTwoSources, c.targets());
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.expected) << c.name;
    // A refused start leaves neither a new state nor a task. If it left a running task, the next
    // case would be refused with AudioAlreadyActive and its own check would go untested.
    EXPECT_EQ(group_.state, state_before) << c.name;
    EXPECT_FALSE(group_.task.valid()) << c.name;
  }
  EXPECT_FALSE(peer.connected());
}

TEST_F(StreamGroupTest, BroadcastSendsEverySourceUntilStopped) {
  SourcePeer first({.reply = "HTTP/1.0 200 OK\r\n\r\n"});
  SourcePeer second({.reply = "HTTP/1.1 200 OK\r\n\r\n"});
  auto started = start(kTwoSources, std::vector{target(1, first.port()), target(2, second.port())});
  ASSERT_TRUE(started.has_value()) << core::error_kind_name(started.error());
  EXPECT_EQ(started->members[0].state, "connecting");
  EXPECT_EQ(started->target_id, broadcast_id_);

  play_mic();
  ASSERT_TRUE(wait_until([](const StreamGroupState& s) {
    return s.status == "capturing" && s.members[0].bytes_sent > 4000 && s.members[1].bytes_sent > 4000;
  }));
  const auto sending = stream_group_status(group_);
  EXPECT_EQ(sending.members[0].state, "sending");
  EXPECT_EQ(sending.summary->state, "sending");
  // In a broadcast the summary's counter is the total of the members. Both sides come from one
  // copy, so the sum is exact even though the upload goes on.
  EXPECT_EQ(sending.summary->bytes_sent, sending.members[0].bytes_sent + sending.members[1].bytes_sent);

  ASSERT_TRUE(stop().has_value());
  // The peers read on their own, so their streams are compared only after they have seen the
  // connection end; before that, bytes already counted could still be under way.
  ASSERT_TRUE(first.wait_for_end());
  ASSERT_TRUE(second.wait_for_end());
  const auto end = stream_group_status(group_);
  EXPECT_EQ(end.status, "stopped");
  EXPECT_FALSE(end.error.has_value());
  // Every byte counted went out, and the peers got the exact login and MP3 frames.
  EXPECT_EQ(first.stream().size(), end.members[0].bytes_sent);
  EXPECT_EQ(second.stream().size(), end.members[1].bytes_sent);
  EXPECT_TRUE(first.request().starts_with("SOURCE /live/1.mp3 HTTP/1.0\r\n"));
  EXPECT_TRUE(first.stream().starts_with("\xFF\xFB\x94\xC4"));   // mono
  EXPECT_TRUE(second.stream().starts_with("\xFF\xFB\x94\x04"));  // plain stereo
  // Two checks (space and broadcast) per target before the logins, at least.
  EXPECT_GE(broadcast_server_.space_requests(), 2u);
  EXPECT_GE(broadcast_server_.broadcast_requests(), 2u);
}

// Every capture device holds a thread of the blocking pool for the whole broadcast:
// many devices must all capture, and a credential-store call must still get a thread
// while they do.
TEST_F(StreamGroupTest, ManyOneSourceDevicesAllBroadcastWhileTheCredentialStoreStaysFree) {
  environment_.watch_interval = 1s;
  // Up to 32 members share the two executor threads of an instrumented build on a
  // loaded machine: the real-time limits of a member (tested on their own) are widened
  // so that only the capture side is judged here.
  environment_.member.max_age = 30s;
  environment_.member.write_timeout = 30s;
  // Both rounds use the same group, client and API server. The lists are built anew per round, and
  // the round's run must be stopped before the next start, which would otherwise give
  // AudioAlreadyActive.
  for (const std::uint8_t devices : {std::uint8_t{8}, std::uint8_t{32}}) {
    SCOPED_TRACE(fmt::format("{} devices", devices));
    std::vector<audio::SyntheticDeviceSpec> specs;
    std::vector<std::string> ids;
    std::vector<Selection> selections;
    config_.sources.clear();
    std::vector<std::unique_ptr<SourcePeer>> peers;
    std::vector<UploadTarget> targets;
    for (std::uint8_t n = 1; n <= devices; ++n) {
      audio::SyntheticDeviceSpec spec;
      // Doubled braces are fmt's escape for a literal one: n = 1 gives "{dev-1}".
      ids.push_back(fmt::format("{{dev-{}}}", n));
      spec.id = ids.back();
      spec.name = fmt::format("Gerät {}", n);
      spec.input_ranges = {audio::ConfigRange{audio::SampleFormat::F32, 1, 48000, 48000}};
      specs.push_back(spec);
      config_.sources.push_back(testing::network_source(n, event_config::OutputFormat::Mono));
      selections.push_back(
          selection(n, protocol::DeviceProfile{"windows", "wasapi", "wasapi:" + ids.back(), {48000, 1}, "f32"}, {0}));
      peers.push_back(std::make_unique<SourcePeer>(SourcePeer::Script{.reply = "HTTP/1.0 200 OK\r\n\r\n"}));
      targets.push_back(target(n, peers.back()->port()));
    }
    system_->set_devices("wasapi", specs);
    auto started = start(selections, targets);
    ASSERT_TRUE(started.has_value()) << core::error_kind_name(started.error());
    for (const auto& id : ids) {
      auto stream = testing::wait_for_stream(*system_, id);
      ASSERT_TRUE(stream) << id << " never started; " << testing::describe(stream_group_status(group_));
      stream->run_realtime(tone, 480, testing::upload_pace(group_));
    }
    ASSERT_TRUE(wait_until([](const StreamGroupState& s) {
      return s.status == "capturing" &&
             std::all_of(s.members.begin(), s.members.end(), [](const StreamMember& m) { return m.bytes_sent > 4000; });
    }));

    // While every device holds its thread, the credential store answers.
    auto call = asio::co_spawn(executor_pool_, client_->delete_stored_session(), asio::use_future);
    // The client was made with the executor of the blocking pool, the same pool that the captures
    // occupy. The wait is bounded to 60 s so that a call left without a thread fails the test
    // instead of hanging it in get().
    ASSERT_EQ(call.wait_for(60s), std::future_status::ready)
        << "the credential store got no thread; " << testing::describe(stream_group_status(group_));
    EXPECT_TRUE(call.get().has_value());
    EXPECT_EQ(stream_group_status(group_).status, "capturing");

    ASSERT_TRUE(stop().has_value());
    const auto end = stream_group_status(group_);
    EXPECT_EQ(end.status, "stopped") << testing::describe(end);
    for (std::size_t i = 0; i < peers.size(); ++i) {
      // Members keep the order of the selections, so index i is the same source in both lists. The
      // peer's end is awaited first because its stream is complete only then.
      ASSERT_TRUE(peers[i]->wait_for_end()) << "peer " << i + 1;
      EXPECT_GT(end.members[i].bytes_sent, 4000U) << "member " << i + 1;
      EXPECT_EQ(peers[i]->stream().size(), end.members[i].bytes_sent) << "member " << i + 1;
      EXPECT_TRUE(peers[i]->stream().starts_with("\xFF\xFB\x94\xC4")) << "member " << i + 1;
    }
  }
}

TEST_F(StreamGroupTest, TheWatchStopsTheUploadWhenTheEndIsRequested) {
  SourcePeer first({.reply = "HTTP/1.0 200 OK\r\n\r\n"});
  SourcePeer second({.reply = "HTTP/1.0 200 OK\r\n\r\n"});
  ASSERT_TRUE(start(kTwoSources, std::vector{target(1, first.port()), target(2, second.port())}).has_value());
  play_mic();
  // Bytes sent mean that the checks before the login have passed, so the end requested below has
  // to be noticed by a later check.
  ASSERT_TRUE(wait_until([](const StreamGroupState& s) { return s.members[0].bytes_sent > 0; }));
  const std::size_t checks_before = broadcast_server_.broadcast_requests();
  broadcast_server_.change([](testing::BroadcastScript& s) { s.end_requested = true; });
  // No stop() comes first: the run must end by itself, with the same error that a failed check
  // before the logins gives.
  ASSERT_TRUE(wait_for_end());
  const auto end = stream_group_status(group_);
  EXPECT_EQ(end.status, "failed");
  EXPECT_EQ(end.error, ErrorKind::EventCannotCapture);
  for (const auto& member : end.members) EXPECT_EQ(member.state, "failed");
  EXPECT_GT(broadcast_server_.broadcast_requests(), checks_before);
  EXPECT_TRUE(stop().has_value());
}

TEST_F(StreamGroupTest, ALostIngestConnectionFailsTheWholeRun) {
  SourcePeer first({.reply = "HTTP/1.0 200 OK\r\n\r\n"});
  // Accepts the login and then closes, so the error arises in the upload of one member. The first
  // peer keeps its connection, yet its member must end as failed as well.
  SourcePeer closing({.reply = "HTTP/1.0 200 OK\r\n\r\n", .after = SourcePeer::After::Close});
  ASSERT_TRUE(start(kTwoSources, std::vector{target(1, first.port()), target(2, closing.port())}).has_value());
  play_mic();
  ASSERT_TRUE(wait_for_end());
  const auto end = stream_group_status(group_);
  EXPECT_EQ(end.status, "failed");
  EXPECT_EQ(end.error, ErrorKind::EncoderConnection);
  for (const auto& member : end.members) EXPECT_EQ(member.state, "failed");
}

TEST_F(StreamGroupTest, AStopDuringTheLoginsEndsTheRunWithoutAnError) {
  // Logins that could only end by their own limit (which fails the run with
  // EncoderConnection), and one far beyond the stop's 3 s: a clean stop within those
  // 3 s shows that the connect phase's watcher ended it, however busy the machine.
  environment_.ingest.login_timeout = 2min;
  SourcePeer first({.reply = ""});
  SourcePeer second({.reply = ""});
  ASSERT_TRUE(start(kTwoSources, std::vector{target(1, first.port()), target(2, second.port())}).has_value());
  // Both peers must have a connection first, or the stop could come while the run is still
  // checking the broadcast and never reach the logins.
  ASSERT_TRUE(wait_until([&](const StreamGroupState&) { return first.connected() && second.connected(); }));
  const auto stopped = stop();
  const auto end = stream_group_status(group_);
  ASSERT_TRUE(stopped.has_value()) << core::error_kind_name(stopped.error()) << "; " << testing::describe(end);
  EXPECT_EQ(end.status, "stopped") << testing::describe(end);
  EXPECT_FALSE(end.error.has_value());
  EXPECT_TRUE(first.wait_for_end());  // the half-open connections were closed
  EXPECT_TRUE(second.wait_for_end());
}

TEST_F(StreamGroupTest, AFailedBroadcastCheckEndsTheRunBeforeAnyLogin) {
  SourcePeer first({.reply = "HTTP/1.0 200 OK\r\n\r\n"});
  SourcePeer second({.reply = "HTTP/1.0 200 OK\r\n\r\n"});
  // The targets come first because the first target() call sets the matching broadcast id, which
  // would overwrite the change below.
  auto targets = std::vector{target(1, first.port()), target(2, second.port())};
  broadcast_server_.change([](testing::BroadcastScript& s) { s.current_broadcast_id = core::Uuid::new_v4(); });
  // The start succeeds because the targets fit the selections; the mismatch with the server is
  // found by the run's own check afterwards. No audio is fed, since the run fails without it.
  ASSERT_TRUE(start(kTwoSources, targets).has_value());
  ASSERT_TRUE(wait_for_end());
  const auto end = stream_group_status(group_);
  EXPECT_EQ(end.status, "failed");
  EXPECT_EQ(end.error, ErrorKind::EventCannotCapture);
  EXPECT_FALSE(first.connected());
  EXPECT_FALSE(second.connected());
}

}  // namespace
}  // namespace quarn::app
