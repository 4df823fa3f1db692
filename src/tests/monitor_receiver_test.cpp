// The monitor receiver's whole life against a stand-in server (grant, usage reports,
// event record) and a room double: what it subscribes to and plays, what its status
// says, and how each way of ending leaves the output, the room and the server's count.
// The receiver's periods are shortened; every wait allows for a starved machine.

#include "quarn/app/receiver/monitor_receiver.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "quarn/app/diagnostics/diagnostic_log.hpp"
#include "quarn/audio/spsc_ring.hpp"
#include "quarn/audio/synthetic_host.hpp"
#include "quarn/core/time.hpp"
#include "quarn/sender_client/server_address.hpp"
#include "quarn/test_support/monitor_routes.hpp"
#include "receiver_room_double.hpp"
#include "monitor_ids.hpp"
#include "run_process.hpp"

namespace quarn::app::receiver {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using core::ErrorKind;
using room_client::RemoteParticipant;
using room_client::RoomEvent;
using room_client::RoomEventKind;
using room_client::TrackKind;
using test_support::GrantFields;
using test_support::MonitorRoutes;
using test_support::RecordedRequest;
using test_support::ScriptedResponse;
using test_support::StandInServer;
using testkit::RoomDouble;

using testkit::monitor::kEvent;
using testkit::monitor::kChannel;
using testkit::monitor::kUsage;
constexpr const char* kWorkerSid = "PA_worker";
// The worker publishes this track under the granted name. Its publication comes first under the
// first participant in the Rig, and the mute test reaches it by those indexes.
constexpr const char* kPlayed = "TR_de";
// Carries the same track name as kPlayed but belongs to another participant, so a receiver that
// matched on the name alone would pick it up too.
constexpr const char* kGuestTrack = "TR_guest";


// Only the status varies: "live" while a broadcast runs, "finalizing" to end it. The doubled
// braces are fmt escapes for single ones, so they must stay doubled when the JSON is edited.
std::string event_json(std::string_view status) {
  return fmt::format(
      R"({{"id":"{}","organization_id":"11111111-2222-4333-8444-555555555555","title":"Messe","status":"{}",)"
      R"("revision":2,"config":{{"sources":[{{"id":"9b2e4f4c-3c1a-4f5e-9d8e-1a2b3c4d5e6f","label":"Bühne",)"
      R"("language":"de"}}],"channels":[{{"id":"{}","label":"Deutsch","language":"de","route":{{"kind":"direct",)"
      R"("source_id":"9b2e4f4c-3c1a-4f5e-9d8e-1a2b3c4d5e6f"}}}}],"listener_archive":false,"listener_downloads":false}},)"
      R"("ai_mode":"translation","access_mode":"public"}})",
      kEvent, status, kChannel);
}

// Track name and worker identity are built by the same format strings as the participants in the
// Rig's room. Changing one side without the other leaves the receiver with no track to play.
GrantFields grant_fields() {
  return GrantFields{"ws://127.0.0.1:7880", "room-token-good", std::string(kChannel),
                     fmt::format("channel/{}", kChannel), fmt::format("vestralink-worker-{}", kEvent),
                     std::string(kUsage)};
}

// Compared with the received bodies as a plain string, so key order and spacing count as much as
// the values.
std::string report_body(bool active) {
  return fmt::format(R"({{"active":{},"broadcast_id":"{}","channel_id":"{}","usage_id":"{}"}})", active, kEvent,
                     kChannel, kUsage);
}

// Everything one receiver needs, on the test thread's io_context.
struct Rig {
  // Scripts a run that succeeds: login, grant, live event and a room holding the granted track.
  // Tests then alter single parts before or after start().
  Rig() {
    // The expiry times are taken from the clock at each login, 3600 s and 86400 s ahead, so the
    // tokens are still valid whenever the test runs.
    server.route("POST", "/api/v1/auth/login", [](const RecordedRequest&) {
      const auto now = core::Timestamp::now();
      return ScriptedResponse::json(
          200, fmt::format(R"({{"user":{{"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","organization_id":)"
                           R"("11111111-2222-4333-8444-555555555555","username":"ana","email":"ana@example.org",)"
                           R"("display_name":"Ana","status":"active"}},"tokens":{{"access_token":"a1",)"
                           R"("refresh_token":"r1","access_expires_at":"{}","refresh_expires_at":"{}"}}}})",
                           core::Timestamp{now.seconds + 3600, 0}.to_rfc3339(),
                           core::Timestamp{now.seconds + 86400, 0}.to_rfc3339()));
    });
    routes.set_grant(200, test_support::grant_json(grant_fields()));
    routes.set_event(event_json("live"));
    room = std::make_shared<RoomDouble>(io.get_executor());
    // The three tracks differ from each other in name or publisher: the worker has the granted
    // name and another one, the guest has the granted name. Only name and publisher together
    // single out kPlayed. Tests index into this list, so its order matters.
    room->participants = {
        RemoteParticipant{kWorkerSid, fmt::format("vestralink-worker-{}", kEvent), "Worker",
                          {{kPlayed, fmt::format("channel/{}", kChannel), TrackKind::Audio, false, true, false},
                           {"TR_en", "channel/other", TrackKind::Audio, false, true, false}}},
        RemoteParticipant{"PA_guest", "guest", "Gast",
                          {{kGuestTrack, fmt::format("channel/{}", kChannel), TrackKind::Audio, false, true, false}}},
    };
    // Notes the arguments before handing out the room, so joins counts the calls that reached this
    // connector. A case that swaps in its own connector leaves joins empty.
    connect = [this](std::string url, core::SecretString token, std::uint32_t rate) -> asio::awaitable<RoomConnectResult> {
      joins.push_back({url, std::string(token.expose()), rate});
      co_return std::shared_ptr<room_client::Room>(room);
    };
    // The producing half goes into the output and later to the receiver; the consuming half stays
    // in the rig, where a test can pop what was played.
    auto [producer, consumer] = audio::make_spsc_ring<float>(48000);
    ring.emplace(std::move(consumer));
    output.emplace(std::move(producer), std::make_shared<audio_output::RouteShared>(), device_failed, 48000);
  }

  // The body runs before any member is destroyed, so server, room and io are still there while the
  // released receiver winds down. The predicate is never true, so each rig spends the full 300 ms
  // here.
  ~Rig() {
    receiver.reset();
    // Lets the detached final report and the close finish before the server goes.
    run_until([] { return false; }, 300ms);
  }

  // Drives the io_context on the calling thread and checks the predicate between steps of at most
  // 10 ms. The predicate runs many times, and once more after the loop, so it must bear
  // repetition; several tests use that to offer a new frame on each round. One that returns false
  // turns the call into a timed pump.
  template <class Done>
  bool run_until(Done done, std::chrono::milliseconds limit = 60s) {
    // Without the guard an io_context with nothing pending stops, and run_one_for would then
    // return at once instead of waiting out its 10 ms.
    auto work = asio::make_work_guard(io);
    // Dropping the guard of an earlier call may have left the context stopped; it runs no further
    // handlers until it is restarted.
    io.restart();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) io.run_one_for(10ms);
    return done();
  }

  // Must come before the receiver is set up, since it fills in client. It returns false when the
  // URL, the client or the login fails.
  bool sign_in() {
    auto base = sender_client::normalize_server_url(server.base_url(), true);
    if (!base) return false;
    auto made = sender_client::ApiClient::create(io.get_executor(), blocking.get_executor(), *base, store);
    if (!made) return false;
    client.emplace(*made);
    auto signed_in = asio::co_spawn(io, client->post_login("ana", password, false), asio::use_future);
    // The login coroutine runs on this same thread, so the future is polled while the context is
    // pumped. Blocking on it straight away would keep the login from ever progressing.
    run_until([&] { return signed_in.wait_for(0s) == std::future_status::ready; });
    return signed_in.get().has_value();
  }

  // Consumes the rig's output, so it is called once per rig, after a test has put its own grant,
  // connector or output in place.
  void start(ReceiverTimings timings = {}) {
    ASSERT_TRUE(sign_in());
    ReceiverSetup setup{*client, testkit::uuid(kEvent), testkit::uuid(kChannel), connect, timings};
    // Taken before the output is moved away; afterwards this cell is the test's way to read the
    // active flag or to clear it as a stop.
    cell = output->shared_cell();
    receiver = start_monitor_receiver(io.get_executor(), std::move(setup), std::move(*output));
    // The moved-from handle is dropped so that the receiver is left as the holder of the output.
    output.reset();
  }

  MonitorReceiverStatus status() const { return receiver->status_snapshot(); }
  bool text_is(std::string_view text) const { return status().status == text; }
  bool ended() const { return receiver->finished(); }
  // Counts exact matches, each comparison adding 0 or 1. A body with a foreign id matches neither
  // form and shows up in neither count.
  std::size_t reports(bool active) const {
    std::size_t n = 0;
    for (const auto& body : routes.usage_reports()) n += body == report_body(active);
    return n;
  }
  std::string seen() const {
    const auto s = status();
    std::string out = fmt::format("status \"{}\" active {} frames {} close calls {} joins {}\nrequests:\n", s.status,
                                  s.active, s.received_frames, room->close_calls, joins.size());
    for (const auto& request : server.requests()) out += request.method + " " + request.target + " " + request.body + "\n";
    return out;
  }
  // Offers one stereo frame of the track to the room's sink, as the media thread does.
  void play(const std::string& track, std::int16_t value) {
    // 960 frames of two interleaved channels make 1920 values, which is 20 ms at 48000 Hz.
    const std::vector<std::int16_t> pcm(960 * 2, value);
    // Until the room has a sink the call does nothing, so callers repeat it inside run_until
    // rather than play once and wait.
    if (room->sink) room->sink(track, pcm);
  }

  struct Join {
    std::string url;
    std::string token;
    std::uint32_t rate;
  };

  // Declared first and so destroyed last: the room double and the client are given its executor.
  asio::io_context io;
  asio::thread_pool blocking{1};
  StandInServer server;
  MonitorRoutes routes{server, std::string(kEvent)};
  std::shared_ptr<sender_client::MemoryCredentialStore> store = std::make_shared<sender_client::MemoryCredentialStore>();
  core::SecretString password{"pw"};
  std::optional<sender_client::ApiClient> client;
  std::shared_ptr<RoomDouble> room;
  RoomConnector connect;
  std::vector<Join> joins;
  // Shared with the output built in the constructor. Setting it to true plays the part of a device
  // failure.
  std::shared_ptr<std::atomic<bool>> device_failed = std::make_shared<std::atomic<bool>>(false);
  std::optional<audio::SpscConsumer<float>> ring;
  std::optional<audio_output::RouteHandle> output;
  // The attachment's flags, as the runtime and the output see them.
  std::shared_ptr<audio_output::RouteShared> cell;
  ReceiverHandle receiver;
};

// join_limit keeps its default; the case with a hanging join shortens it itself.
ReceiverTimings quick() {
  ReceiverTimings t;
  t.fast_tick = 20ms;
  t.usage_period = 300ms;
  t.close_limit = 300ms;
  return t;
}

TEST(MonitorReceiver, PlaysOnlyTheGrantedTrackAndReportsItsUse) {
  // The log as the application writes it: INFO only from its own targets.
  testing::TempFolder logs;
  DiagnosticLogger logger(DiagnosticLogger::Options{.logs_folder = logs.path(), .run_id = "0a1b2c3d", .clock = {}});
  detail::install_logger(&logger);
  // Declared after the logger and before the rig. Destruction runs in reverse, so the receiver
  // winds down while the logger is still installed, and it is uninstalled before it is destroyed.
  struct Uninstall {
    ~Uninstall() { detail::install_logger(nullptr); }
  } uninstall;
  Rig rig;
  rig.start(quick());
  ASSERT_TRUE(rig.run_until([&] { return rig.text_is(kWaitingText); })) << rig.seen();
  ASSERT_EQ(rig.joins.size(), 1u);
  EXPECT_EQ(rig.joins[0].url, "ws://127.0.0.1:7880");
  EXPECT_EQ(rig.joins[0].token, "room-token-good");
  EXPECT_EQ(rig.joins[0].rate, 48000u);
  EXPECT_TRUE(rig.room->subscribed(kPlayed));
  EXPECT_FALSE(rig.room->subscribed(kGuestTrack));

  // Media of the guest's track (it has the granted name) is refused and unsubscribed.
  rig.room->participants[1].publications[0].subscribed = true;
  rig.room->push({RoomEventKind::TrackSubscribed, kGuestTrack, {}, "PA_guest"});
  ASSERT_TRUE(rig.run_until([&] { return !rig.room->subscribed(kGuestTrack); })) << rig.seen();

  rig.room->push({RoomEventKind::TrackSubscribed, kPlayed, {}, kWorkerSid});
  // Each round offers the guest's block first. If it were let through, the first sample in the
  // ring would be 999 / 32768, about 0.03, and not the 0.5 checked below.
  ASSERT_TRUE(rig.run_until([&] {
    rig.play(kGuestTrack, 999);
    rig.play(kPlayed, 16384);
    return rig.status().received_frames > 0;
  })) << rig.seen();
  EXPECT_EQ(rig.status().status, kPlayingText);
  EXPECT_TRUE(rig.status().active);
  // One call to play carries 960 frames, so the count has to move in whole blocks.
  EXPECT_EQ(rig.status().received_frames % 960, 0u);
  float sample = 0.0F;
  ASSERT_TRUE(rig.ring->pop(sample));
  // 16384 / 32768 = 0.5, the 16-bit value scaled to float.
  EXPECT_FLOAT_EQ(sample, 0.5F) << "only the played track's samples reach the ring";
  // The first written frame logs the output's delay, correction, gaps and audio given up
  // with the channel, so that a long run can follow each route.
  logger.flush();
  std::ifstream written(logs.path() / "quarn.log");
  const std::string log{std::istreambuf_iterator<char>(written), {}};
  // The measured numbers are left open and the correction may be negative, while level, wording,
  // channel and run id must match exactly.
  const std::regex delay_line(fmt::format(
      R"("level":"INFO","message":"Ausgabeverzögerung \d+ ms, Korrektur -?\d+ ppm, Lücken \d+ ms, Verworfen \d+ ms, Kanal {}","run":"0a1b2c3d")", kChannel));
  EXPECT_TRUE(std::regex_search(log, delay_line)) << log;

  // The first report at once, then one per period, all "active".
  ASSERT_TRUE(rig.run_until([&] { return rig.reports(true) >= 2; })) << rig.seen();
  EXPECT_EQ(rig.reports(false), 0u);
  EXPECT_GE(rig.routes.event_reads(), 1u);

  // Repeated room events leave the subscriptions as they are: nothing more is sent.
  const auto changes = rig.room->changes;
  for (int i = 0; i < 5; ++i) rig.room->push({RoomEventKind::ParticipantsChanged});
  ASSERT_TRUE(rig.run_until([&] { return rig.reports(true) >= 3; })) << rig.seen();
  EXPECT_EQ(rig.room->changes, changes);

  // Stopped by the runtime: the output goes off at once, the room closes, the server
  // hears the end.
  rig.receiver.reset();
  // The context is not pumped between the release and this check, so letting go of the handle must
  // itself clear the flag. Closing and reporting follow asynchronously.
  EXPECT_FALSE(rig.cell->active.load());
  ASSERT_TRUE(rig.run_until([&] { return rig.reports(false) == 1 && rig.room->close_calls == 1; })) << rig.seen();
}

TEST(MonitorReceiver, ServerMuteAndALostTrackShowInTheText) {
  Rig rig;
  rig.start(quick());
  rig.room->push({RoomEventKind::TrackSubscribed, kPlayed, {}, kWorkerSid});
  ASSERT_TRUE(rig.run_until([&] {
    rig.play(kPlayed, 1000);
    return rig.text_is(kPlayingText);
  })) << rig.seen();

  // No event is pushed with the change, so the receiver has to notice the mute by looking at the
  // publications again.
  rig.room->participants[0].publications[0].muted = true;
  ASSERT_TRUE(rig.run_until([&] { return rig.text_is(kServerSilentText); })) << rig.seen();
  // Muted media still counts as received; the count must grow while the text stays on the mute.
  const std::uint64_t before = rig.status().received_frames;
  ASSERT_TRUE(rig.run_until([&] {
    rig.play(kPlayed, 1000);
    return rig.status().received_frames > before;
  })) << rig.seen();
  EXPECT_EQ(rig.status().status, kServerSilentText) << "frames do not replace the mute text";

  rig.room->participants[0].publications[0].muted = false;
  // No frame is offered during this wait, so the text falls back to waiting and does not jump
  // straight to playing.
  ASSERT_TRUE(rig.run_until([&] { return rig.text_is(kWaitingText); })) << rig.seen();
  // The next written frame says so again.
  ASSERT_TRUE(rig.run_until([&] {
    rig.play(kPlayed, 1000);
    return rig.text_is(kPlayingText);
  })) << rig.seen();

  // The room double still lists the track among its publications; the event alone has to end the
  // stream.
  rig.room->push({RoomEventKind::TrackUnpublished, kPlayed});
  ASSERT_TRUE(rig.run_until([&] { return rig.text_is(kWaitingText); })) << rig.seen();
  // The stream is gone: the track's media no longer reaches the ring.
  const std::uint64_t counted = rig.status().received_frames;
  // Twenty rounds of 5 ms give about 100 ms, several of the 20 ms ticks, in which a stream left
  // running would raise the count.
  for (int i = 0; i < 20; ++i) {
    rig.play(kPlayed, 1000);
    rig.run_until([] { return false; }, 5ms);
  }
  EXPECT_EQ(rig.status().received_frames, counted);
  // Losing the track is not an end: the receiver stays on and waits.
  EXPECT_TRUE(rig.status().active);
}

// Each way of ending: the kind, whether the room was joined and closed, and whether the
// server heard the end.
TEST(MonitorReceiver, EveryEndLeavesTheOutputOffAndTheServerInformed) {
  // arrange runs before the receiver starts, trigger once it has reached the state the case needs.
  // An empty failure means a plain stop and the stopped text. joins is also the expected number of
  // close calls, since a joined room is closed exactly once. The default of 1000 active reports is
  // in effect no limit, while 0 demands that none was sent.
  struct Case {
    const char* name;
    std::function<void(Rig&, ReceiverTimings&)> arrange;
    std::function<void(Rig&)> trigger;
    std::optional<ErrorKind> failure;
    std::size_t joins;
    std::size_t final_reports;
    std::size_t active_reports_at_most = 1000;
  };
  const std::vector<Case> cases = {
      {"grant refused with 409", [](Rig& r, ReceiverTimings&) { r.routes.set_grant(409, ""); }, [](Rig&) {},
       ErrorKind::Conflict, 0, 0, 0},
      {"grant for another track name",
       [](Rig& r, ReceiverTimings&) {
         auto fields = grant_fields();
         // The grant arrives with status 200 and is well formed, yet its name no longer fits the
         // requested channel. The receiver must give up before joining and sends no report,
         // although a usage id came with it.
         fields.track_name += "x";
         r.routes.set_grant(200, test_support::grant_json(fields));
       },
       [](Rig&) {}, ErrorKind::Server, 0, 0, 0},
      {"grant without usage id, stopped",
       [](Rig& r, ReceiverTimings&) {
         auto fields = grant_fields();
         // Without a usage id there is nothing to report against: the room is joined and closed as
         // usual, but the server gets neither active nor final reports.
         fields.usage_id.reset();
         r.routes.set_grant(200, test_support::grant_json(fields));
       },
       [](Rig& r) { r.cell->active.store(false); }, std::nullopt, 1, 0, 0},
      {"stopped during the grant request",
       [](Rig& r, ReceiverTimings&) {
         r.server.route("POST", fmt::format("/api/v1/events/{}/monitor/live", kEvent), [](const RecordedRequest&) {
           auto answer = ScriptedResponse::json(200, test_support::grant_json(grant_fields()));
           // Holds the answer back for 500 ms so that the stop falls while the request is under
           // way. One final report is still expected for the granted usage, although no room was
           // joined.
           answer.delay_before_head = 500ms;
           return answer;
         });
       },
       [](Rig& r) { r.cell->active.store(false); }, std::nullopt, 0, 1, 0},
      {"room reconnecting", [](Rig&, ReceiverTimings&) {},
       [](Rig& r) { r.room->push({RoomEventKind::Reconnecting}); }, ErrorKind::Network, 1, 1},
      {"room disconnected", [](Rig&, ReceiverTimings&) {},
       [](Rig& r) { r.room->push({RoomEventKind::Disconnected}); }, ErrorKind::AudioUnavailable, 1, 1},
      {"broadcast ended", [](Rig&, ReceiverTimings&) {}, [](Rig& r) { r.routes.set_event(event_json("finalizing")); },
       ErrorKind::Conflict, 1, 1},
      {"output device failed", [](Rig&, ReceiverTimings&) {}, [](Rig& r) { r.device_failed->store(true); },
       ErrorKind::AudioDevice, 1, 1},
      {"join refused",
       [](Rig& r, ReceiverTimings&) {
         // This connector never touches joins or the room, hence 0 joins and 0 closes. The grant
         // was already obtained, so the end is still reported once.
         r.connect = [](std::string, core::SecretString, std::uint32_t) -> asio::awaitable<RoomConnectResult> {
           co_return std::unexpected(room_client::RoomError::connection("refused"));
         };
       },
       [](Rig&) {}, ErrorKind::AudioUnavailable, 0, 1, 0},
      {"join hangs",
       [](Rig& r, ReceiverTimings& t) {
         // Short enough for the test. The expected Network failure comes from this limit; an error
         // returned by the connector itself gives AudioUnavailable, as in the case above.
         t.join_limit = 300ms;
         r.connect = [&r](std::string, core::SecretString, std::uint32_t) -> asio::awaitable<RoomConnectResult> {
           // A timer set to the latest possible time does not expire within the test, so the wait
           // ends only by cancellation.
           asio::steady_timer never(r.io, asio::steady_timer::time_point::max());
           // as_tuple delivers the cancellation as an error code, so the coroutine goes on to its
           // return instead of throwing.
           auto [ec] = co_await never.async_wait(asio::as_tuple(asio::use_awaitable));
           (void)ec;
           co_return std::unexpected(room_client::RoomError::connection("gave up"));
         };
       },
       [](Rig&) {}, ErrorKind::Network, 0, 1, 0},
      {"close hangs after a stop", [](Rig& r, ReceiverTimings&) { r.room->hang_close = true; },
       [](Rig& r) { r.cell->active.store(false); }, std::nullopt, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig per case, so request counts, joins and close calls start from zero.
    Rig rig;
    ReceiverTimings timings = quick();
    c.arrange(rig, timings);
    rig.start(timings);
    // Picked out by its name, so the text here and in the table must change together. This stop
    // has to land before any join; the other cases without a join have an empty trigger and run
    // straight to their end.
    if (std::string_view(c.name) == "stopped during the grant request") {
      ASSERT_TRUE(rig.run_until([&] { return rig.routes.grant_requests() == 1; })) << rig.seen();
    } else if (c.joins > 0) {
      ASSERT_TRUE(rig.run_until([&] { return rig.text_is(kWaitingText); })) << rig.seen();
    }
    c.trigger(rig);
    ASSERT_TRUE(rig.run_until([&] { return rig.ended(); })) << rig.seen();
    // One snapshot serves the checks below, so they describe the same moment.
    const MonitorReceiverStatus end = rig.status();
    EXPECT_EQ(end.status, c.failure ? kFailedText : kStoppedText);
    EXPECT_EQ(end.failure, c.failure);
    EXPECT_FALSE(end.active);
    EXPECT_FALSE(rig.cell->active.load()) << "the output is no longer fed";
    EXPECT_FLOAT_EQ(end.peak_level, 0.0F);
    EXPECT_EQ(rig.joins.size(), c.joins) << rig.seen();
    EXPECT_EQ(rig.room->close_calls, int(c.joins)) << rig.seen();
    // For an expected count of 0 this holds at once; the pause and second check below are what
    // catch a report that should not have come.
    ASSERT_TRUE(rig.run_until([&] { return rig.reports(false) == c.final_reports; })) << rig.seen();
    EXPECT_LE(rig.reports(true), c.active_reports_at_most) << rig.seen();
    // Nothing more arrives later: the final report is sent once.
    rig.run_until([] { return false; }, 200ms);
    EXPECT_EQ(rig.reports(false), c.final_reports) << rig.seen();
  }
}


// A receiver replaced on its route (monitor re-opened, saved route restarted) ends on
// its own time; when it finally lets go of its output, the successor's attachment on
// the same pair keeps playing.
TEST(MonitorReceiver, AReplacedReceiverNeverDetachesItsSuccessor) {
  audio::SyntheticDeviceSpec desk;
  desk.id = "{desk}";
  desk.name = "Pult";
  desk.playback = true;
  // The single range covers exactly what the target below asks for: F32, 2 channels, 48000 Hz.
  desk.output_ranges.push_back(audio::ConfigRange{audio::SampleFormat::F32, 2, 48000, 48000});
  audio_output::OutputRouter router(audio::SyntheticAudioSystem::windows({desk}));
  // The device part repeats the synthetic device's id behind the "wasapi:" prefix, which ties the
  // route to that desk.
  const protocol::Target target{"WASAPI", "wasapi:{desk}", 48000, 2, "f32", 0};
  ASSERT_TRUE(audio_output::set_route_target(router, testkit::uuid(kChannel), target));

  Rig rig;
  rig.room->hang_close = true;  // the old receiver takes its time to end
  auto first = audio_output::open_route_output(router, testkit::uuid(kChannel), 0);
  ASSERT_TRUE(first);
  // Replaces the ring-backed output from the constructor, so this receiver plays through the
  // router and the rig's ring stays unused.
  rig.output.emplace(std::move(*first));
  rig.start(quick());
  ASSERT_TRUE(rig.run_until([&] { return rig.text_is(kWaitingText); })) << rig.seen();

  // Replaced: the old handle goes, the successor attaches to the same pair at once.
  rig.receiver.reset();
  // The context has not run since the release, so the old receiver is still winding down when the
  // successor asks for the pair.
  auto successor = audio_output::open_route_output(router, testkit::uuid(kChannel), 0);
  ASSERT_TRUE(successor) << "the released attachment must free the pair";
  // The old receiver ends only now (its close was bounded) and drops its output.
  ASSERT_TRUE(rig.run_until([&] { return rig.reports(false) == 1; })) << rig.seen();
  rig.run_until([] { return false; }, 200ms);

  EXPECT_TRUE(successor->active());
  // Held while the router's outputs are read directly.
  std::lock_guard lock(router.outputs_mutex);
  const auto& slots = router.outputs.at(audio_output::device_key(target)).routes->slots;
  std::size_t playing = 0;
  // A slot counts only if it is active and its cell is the successor's own. A sum of 0 would mean
  // that the old receiver's late release had switched off or removed the new attachment.
  for (const auto& slot : slots) playing += slot.shared->active.load() && slot.shared == successor->shared_cell();
  EXPECT_EQ(playing, 1u);
}

}  // namespace
}  // namespace quarn::app::receiver
