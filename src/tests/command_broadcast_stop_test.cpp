/*
 * Drives the stop command through a RuntimeState and a scripted HTTP server, then checks what the
 * stop leaves behind. Each test prepares the state inside run_with_state, starts or resumes a
 * stream group, sends command::Stop and reads the outcome from the returned result, the snapshot
 * and the group. The simple cases use a dummy capture loop, while the finalising cases resume the
 * saved inputs as a signal check and feed monitor polls in by hand. In those, the order matters:
 * stop, poll as finalising, poll as archived, then collect the connection test.
 */
#include <string>

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include "quarn/app/runtime/background_sync.hpp"
#include "quarn/app/runtime/connection_test_task.hpp"
#include "quarn/app/runtime/signal_check.hpp"
#include "quarn/app/start_broadcast/window_status_bar.hpp"
#include "quarn/core/json/json.hpp"
#include "runtime_session_fixture.hpp"
#include "signed_in_runtime.hpp"
#include "step_result.hpp"
#include "streaming_group_fixtures.hpp"

namespace quarn::app {
namespace {

namespace asio = boost::asio;
using core::ErrorKind;
using test_support::RecordedRequest;
using test_support::ScriptedResponse;

constexpr std::string_view kSpace = "22222222-2222-4222-8222-222222222222";
constexpr std::string_view kBroadcast = "55555555-5555-4555-8555-555555555555";

using testkit::failure_of;

class StopCommand : public testkit::SignedInRuntimeTest {
 protected:
  // Used both to register the route and to count the requests, so the two cannot drift apart.
  std::string end_path() const { return fmt::format("/api/v1/event-spaces/{}/broadcasts/{}/end", kSpace, kBroadcast); }

  // Fills in what a stop of a live broadcast works on. The two identity maps have different keys,
  // the space for prepare_request_ids and the broadcast for ingest_start_keys. Each gets one
  // entry, so a test can tell forgotten (empty) from kept (size 1).
  static void put_live_broadcast(RuntimeState& state) {
    state.snapshot.broadcast =
        protocol::read_event(testkit::event_json({testkit::uuid(kBroadcast), "live"})).value();
    state.snapshot.selected_event_space_id = testkit::uuid(kSpace);
    state.prepare_request_ids[testkit::uuid(kSpace)] = core::Uuid::new_v4();
    state.ingest_start_keys[testkit::uuid(kBroadcast)] = core::Uuid::new_v4();
  }

  // A stream group task that runs until it is asked to stop.
  static asio::awaitable<std::monostate> capture_until_stopped(StopFlag stop) {
    // The timer suspends the coroutine instead of blocking its thread, so the code that sets the
    // flag can run on the same executor. A raised flag is noticed after one wait of about 5 ms.
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (!stop->load()) {
      timer.expires_after(std::chrono::milliseconds(5));
      co_await timer.async_wait(asio::use_awaitable);
    }
    co_return std::monostate{};
  }
};

TEST_F(StopCommand, WithoutLoadedBroadcastNothingIsStopped) {
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    // The loop watches the group's own stop_flag, which is what lets a stop of the group end this
    // task.
    state.stream_group.task = VoidTask::spawn(executor, capture_until_stopped(state.stream_group.stop_flag));
    // A space is selected but no broadcast is put into the snapshot, so the NotFound below comes
    // from the absent broadcast.
    state.snapshot.selected_event_space_id = testkit::uuid(kSpace);
    auto result = co_await testkit::handle(state, command::Stop{});
    EXPECT_EQ(failure_of(result), ErrorKind::NotFound);
    EXPECT_TRUE(stream_group_running(state.stream_group));
    // The refused command left the loop running, and the flag is its only way out, so the test
    // ends it itself.
    co_await stop_stream_group(state.stream_group);
  });
}

TEST_F(StopCommand, EndsTheBroadcastAndForgetsTheStartIdentities) {
  // The reply already says "archived", and the status expected below is taken from it; no poll is
  // involved.
  server.route("POST", end_path(), [](const RecordedRequest&) {
    return ScriptedResponse::json(
        200, testkit::event_json({testkit::uuid(kBroadcast), "archived", std::string(testkit::kSourceB),
                                  std::string(testkit::kOrg),
                                  R"(,"end_requested_at":"2024-03-05T09:00:00Z","ended_at":"2024-03-05T09:00:01Z","expires_at":"2024-04-05T09:00:00Z")"}));
  });
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    put_live_broadcast(state);
    auto executor = co_await asio::this_coro::executor;
    state.stream_group.task = VoidTask::spawn(executor, capture_until_stopped(state.stream_group.stop_flag));
    auto result = co_await testkit::handle(state, command::Stop{});
    EXPECT_TRUE(result);
    EXPECT_FALSE(stream_group_running(state.stream_group));
    EXPECT_EQ(state.snapshot.broadcast->status, protocol::EventStatus::Archived);
    // Both maps held one entry before the stop, so being empty shows that the successful end
    // removed them.
    EXPECT_TRUE(state.prepare_request_ids.empty());
    EXPECT_TRUE(state.ingest_start_keys.empty());
  });
  // One stop sends exactly one end request.
  EXPECT_EQ(count(end_path()), 1U);
}

TEST_F(StopCommand, UnreachableServerStopsLocalAudioAndKeepsTheIdentities) {
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    put_live_broadcast(state);
    auto executor = co_await asio::this_coro::executor;
    state.stream_group.task = VoidTask::spawn(executor, capture_until_stopped(state.stream_group.stop_flag));
    // Shut down only after the state is ready, so the end request is what meets the unreachable
    // server.
    server.stop();
    auto result = co_await testkit::handle(state, command::Stop{});
    EXPECT_EQ(failure_of(result), ErrorKind::Network);
    // Local capture ends even though the end request failed; the failure is reported without
    // leaving the microphone task running.
    EXPECT_FALSE(stream_group_running(state.stream_group));
    // No reply confirmed the end, so the broadcast still counts as live and both start identities
    // survive.
    EXPECT_EQ(state.snapshot.broadcast->status, protocol::EventStatus::Live);
    EXPECT_EQ(state.prepare_request_ids.size(), 1U);
    EXPECT_EQ(state.ingest_start_keys.size(), 1U);
  });
}

// Replaces the real measurement through auto_test_runner. It ignores the client and finishes at
// once with an upload of 20,000,000 bits per second, that is 20 Mbit/s, which the status bar is
// later expected to rate as Ok.
asio::awaitable<sender_client::ApiResult<sender_client::ConnectionTestResult>> quick_line(
    const sender_client::ApiClient&) {
  sender_client::ConnectionTestResult result;
  result.upload.bits_per_second = 20'000'000;
  co_return result;
}

// The server entry stands at the bar's trailing end.
ui::StatusItem server_entry(const RuntimeSnapshot& snapshot) {
  // A fresh SendRateSampler goes in on each call, so two entries differ only through their
  // snapshots. The title check catches another item taking the trailing place.
  ui::StatusItem item = status_bar_model(snapshot, SendRateSampler{}).trailing;
  EXPECT_EQ(item.title, "Server");
  return item;
}

// The signal check of the saved inputs runs: the group captures them in "preview".
bool signal_check_runs(const RuntimeState& state) {
  // A running group is not enough, since the dummy loop would pass too. The summary is optional,
  // and a group without one counts as not checking the signal.
  if (!stream_group_running(state.stream_group)) return false;
  const StreamGroupState status = stream_group_status(state.stream_group);
  return status.summary && status.summary->state == "preview";
}

// A clean end that leaves the broadcast finalising, with one saved input of the space
// on a synthetic microphone, so the stop can resume a real signal check.
class FinalisingStop : public StopCommand {
 protected:
  FinalisingStop() {
    // The ended broadcast carries the configuration the saved input belongs to.
    protocol::Event ended =
        protocol::read_event(testkit::event_json({testkit::uuid(kBroadcast), "finalizing", std::string(testkit::kSourceB),
                                                  std::string(testkit::kOrg),
                                                  R"(,"end_requested_at":"2024-03-05T09:00:00Z")"}))
            .value();
    // The configuration is set after parsing and then written out again, so it reaches the runtime
    // inside the end reply.
    ended.config = testing::streaming_config();
    // The body is serialised once and captured by value, because the local event is gone when the
    // constructor returns.
    server.route("POST", end_path(), [body = core::json::write_text(ended)](const RecordedRequest&) {
      return ScriptedResponse::json(200, body);
    });
    // Doubled braces become single ones in the JSON; the lone pair takes the id of source 1, the
    // number also used for the selection in prepare.
    server.route("GET", fmt::format("/api/v1/event-spaces/{}/icecast/encoder-access", kSpace), [](const RecordedRequest&) {
      return ScriptedResponse::json(
          200, fmt::format(R"({{"password":"geheim","listening":true,"sources":[{{"source_id":"{}","label":"Quelle 1",)"
                           R"("server_host":"127.0.0.1","server_port":8000,"tls":false,"mountpoint":"/q1.mp3",)"
                           R"("username":"source","format":"mp3"}}]}})",
                           testing::source_uuid(1).to_string()));
    });
  }

  void prepare(RuntimeState& state) {
    put_live_broadcast(state);
    state.snapshot.event_spaces = std::make_shared<const std::vector<protocol::EventSpace>>(
        std::vector{protocol::read_event_space(testkit::space_json({testkit::uuid(kSpace)})).value()});
    state.snapshot.config_in_use = testing::streaming_config();
    // The device list and the selection use the same microphone profile, so the saved input finds
    // its device.
    state.snapshot.input_devices = {{"Mikrofon", testing::mic_profile()}};
    state.snapshot.selections = {testing::selection(1, testing::mic_profile(), {0})};
    state.audio_system = testing::synthetic_devices();
    // The state keeps an executor of the fixture's pool, so the pool has to outlive the work done
    // in run_with_state. As a fixture member it does.
    state.blocking = blocking.get_executor();
    state.auto_test_runner = quick_line;
  }

  asio::thread_pool blocking{2};
};

// The server refuses a connection test until the ended broadcast is archived. The
// meters come back at once; only the automatic test waits for the archive, so its
// refusal never shows as the state of the line.
TEST_F(FinalisingStop, ChecksTheSignalAtOnceAndTestsTheLineOnceArchived) {
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    prepare(state);
    // Taken before the stop, as the reference for the detail text afterwards.
    const ui::StatusItem before = server_entry(state.snapshot);

    auto result = co_await testkit::handle(state, command::Stop{});
    EXPECT_TRUE(result);
    EXPECT_EQ(state.snapshot.broadcast->status, protocol::EventStatus::Finalizing);
    EXPECT_TRUE(signal_check_runs(state)) << "the meters wait for the archive";
    EXPECT_FALSE(state.connection_test_task);
    EXPECT_FALSE(state.snapshot.connection_test.error);
    const ui::StatusItem after_stop = server_entry(state.snapshot);
    EXPECT_EQ(after_stop.detail, before.detail);
    EXPECT_NE(after_stop.tone, ui::StatusTone::Error);

    // Polls of the finalising broadcast change nothing; the archived one starts the test,
    // for which the signal check makes way.
    MonitorPollResult finalising{testkit::uuid(kSpace), *state.snapshot.broadcast};
    // The poll carries a copy of the current broadcast, so its status is still Finalizing.
    co_await apply_monitor_poll_result(state, finalising, std::chrono::steady_clock::now());
    EXPECT_TRUE(signal_check_runs(state));
    EXPECT_FALSE(state.connection_test_task);
    EXPECT_FALSE(state.snapshot.connection_test.error);
    // Only the status differs from the previous poll, so the change to Archived alone sets off the
    // test.
    protocol::Event archived = *state.snapshot.broadcast;
    archived.status = protocol::EventStatus::Archived;
    MonitorPollResult done{testkit::uuid(kSpace), archived};
    co_await apply_monitor_poll_result(state, done, std::chrono::steady_clock::now());
    EXPECT_TRUE(state.connection_test_task);
    EXPECT_TRUE(state.auto_test_pending);
    EXPECT_FALSE(stream_group_running(state.stream_group));
    EXPECT_EQ(server_entry(state.snapshot).detail, "wird geprüft");

    // The measurement comes in and the line shows it; nothing was refused on the way, and
    // the signal check is back.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits in 10 ms steps for at most 60 seconds. On a timeout the loop falls through and the
    // expectations below fail, instead of the test hanging. The task is checked for presence
    // before its handle is read.
    while (state.connection_test_task && !state.connection_test_task->handle.finished() &&
           std::chrono::steady_clock::now() < deadline) {
      asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(10));
      co_await pause.async_wait(asio::use_awaitable);
    }
    // A finished task does not show in the snapshot by itself; this call collects its result and
    // brings the signal check back.
    co_await maintain_connection_test(state);
    EXPECT_TRUE(state.snapshot.connection_test.result);
    EXPECT_FALSE(state.snapshot.connection_test.error);
    EXPECT_EQ(server_entry(state.snapshot).tone, ui::StatusTone::Ok) << server_entry(state.snapshot).detail;
    EXPECT_TRUE(signal_check_runs(state));
    co_await stop_stream_group(state.stream_group);
  });
}

// A broadcast that never leaves finalising still gets its meters, and no test is tried.
TEST_F(FinalisingStop, ABroadcastThatStaysFinalisingKeepsTheSignalCheckAndTriesNoTest) {
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    prepare(state);
    auto result = co_await testkit::handle(state, command::Stop{});
    EXPECT_TRUE(result);
    // Repeated polls show that no later finalising answer starts or queues a test, not just the
    // first one.
    for (int poll = 0; poll < 3; ++poll) {
      MonitorPollResult finalising{testkit::uuid(kSpace), *state.snapshot.broadcast};
      co_await apply_monitor_poll_result(state, finalising, std::chrono::steady_clock::now());
      EXPECT_TRUE(signal_check_runs(state));
      EXPECT_FALSE(state.connection_test_task);
      EXPECT_FALSE(state.auto_test_pending);
    }
    // Inputs resumed without a running check (here after it was stopped) come back as
    // a signal check too, still without a test.
    co_await stop_stream_group(state.stream_group);
    co_await resume_saved_inputs(state);
    EXPECT_TRUE(signal_check_runs(state));
    EXPECT_FALSE(state.connection_test_task);
    co_await stop_stream_group(state.stream_group);
  });
}

}  // namespace
}  // namespace quarn::app
