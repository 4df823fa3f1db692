/*
 * Drives the connection test task through its life: start, periodic maintenance, cancellation, the
 * overall time limit and the refusals, and also the helpers that build and compare start plans. A
 * websocket script plays the server's side of a measurement, while small runner coroutines replace
 * the measurement where only its outcome matters. Each fixture test signs in first and then runs
 * its body as a coroutine on one io_context. start_connection_test only launches the task;
 * maintain_connection_test later moves the outcome into snapshot.connection_test, so tests wait
 * for the task and then call the maintenance. Nearly all checks read that status.
 */
#include "quarn/app/runtime/connection_test_task.hpp"

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "quarn/core/json/json.hpp"
#include "quarn/core/time.hpp"
#include "quarn/sender_client/server_address.hpp"
#include "quarn/test_support/stand_in_server.hpp"

namespace quarn::app {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using core::ErrorKind;
using sender_client::ApiClient;
using sender_client::ApiResult;
using sender_client::ConnectionTestResult;
using test_support::RecordedRequest;
using test_support::ScriptedResponse;
using test_support::StandInServer;
using test_support::WebSocketPeer;

// The client's clock is pinned to this value, so token lifetimes do not depend on the day the
// tests run.
constexpr std::int64_t kNow = 1'709'629'200;  // 2024-03-05T09:00:00Z
constexpr std::string_view kAnaId = "67e55044-10b1-426f-9247-bb680e5fe0c8";
constexpr std::string_view kSocketPath = "/api/v1/ingest/connection-test";

std::string login_json() {
  // Doubled braces are fmt's escape for literal ones. The access token expires at kNow + 3600,
  // which is 10:00:00Z, and the refresh token a day after kNow, so neither runs out under the
  // pinned clock.
  const std::string tokens =
      fmt::format(R"({{"access_token":"a1","refresh_token":"r1","access_expires_at":"{}","refresh_expires_at":"{}"}})",
                  core::Timestamp{kNow + 3600, 0}.to_rfc3339(), core::Timestamp{kNow + 86400, 0}.to_rfc3339());
  return fmt::format(
      R"({{"user":{{"id":"{}","organization_id":"11111111-2222-4333-8444-555555555555",)"
      R"("username":"ana","email":"ana@example.org","display_name":"Ana","status":"active"}},"tokens":{}}})",
      kAnaId, tokens);
}

// The next text message; binary messages on the way are counted into `binary_bytes`.
std::optional<std::string> next_text(WebSocketPeer& peer, std::uint64_t& binary_bytes) {
  // The loop ends with nullopt when the peer has no further message. The counter is only added to,
  // never reset, so a caller that wants the bytes of one phase has to zero it first.
  while (auto message = peer.read()) {
    if (message->text) return message->data;
    binary_bytes += message->data.size();
  }
  return std::nullopt;
}

// The server's side of a whole, correct test at 256 kbit/s.
void play_correct_test(WebSocketPeer& peer) {
  // The script follows the protocol strictly in turn and gives up at the first read or write that
  // fails, so a client that goes away early simply ends it.
  std::uint64_t uploaded = 0;
  if (!peer.write_text(R"({"type":"ready","max_bps":256000,"phase_ms":2000,"block_bytes":16384})")) return;
  // Five pings are expected, and each must be answered with its own id before the next one is
  // read.
  for (int i = 0; i < 5; ++i) {
    auto ping = next_text(peer, uploaded);
    if (!ping) return;
    auto value = core::json::parse(*ping);
    const auto* id = value ? value->find("id") : nullptr;
    // An id that is absent or not an unsigned number is answered with 99, so an odd ping does not
    // lead to a null dereference here.
    const std::uint64_t n = id && id->kind() == core::json::Value::Kind::Unsigned ? id->as_unsigned() : 99;
    if (!peer.write_text(fmt::format(R"({{"type":"pong","id":{}}})", n))) return;
  }
  if (!next_text(peer, uploaded)) return;  // "upload"
  if (!peer.write_text(R"({"type":"upload_ready"})")) return;
  // Bytes seen before upload_ready do not belong to the measured phase. The next read then counts
  // every binary block up to the text that ends the upload.
  uploaded = 0;
  if (!next_text(peer, uploaded)) return;  // "upload_end"
  // The rate follows from the bytes counted here and the stated 2000 ms: 64000 bytes are 512000
  // bits, and over 2 seconds that gives the 256000 bit/s the measuring test expects.
  if (!peer.write_text(fmt::format(R"({{"type":"uploaded","bytes":{},"elapsed_ms":2000}})", uploaded))) return;
  if (!next_text(peer, uploaded)) return;  // "download"
  if (!peer.write_text(R"({"type":"download_ready"})")) return;
  std::uint64_t sent = 0;
  while (sent < 64000) {
    // The last block is cut to what is left: three blocks of 16384 make 49152 bytes, and the
    // fourth carries the remaining 14848, so the total is exactly 64000.
    const std::size_t block = std::min<std::uint64_t>(16384, 64000 - sent);
    if (!peer.write_binary(std::string(block, '\0'))) return;
    sent += block;
  }
  if (!peer.write_text(fmt::format(R"({{"type":"download_end","bytes":{}}})", sent))) return;
  // Reads on until the client is done, so that the script does not return ahead of it right after
  // the last message.
  while (next_text(peer, uploaded)) {
  }
}

// Runners that stand in for the measurement.
asio::awaitable<ApiResult<ConnectionTestResult>> never_ends(const ApiClient&) {
  // The wait lasts far longer than any test. Cancelling the task makes it throw, so the error
  // below would be returned only if the hour really passed.
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
  co_await timer.async_wait(asio::use_awaitable);
  co_return std::unexpected(ErrorKind::Server);
}

asio::awaitable<ApiResult<ConnectionTestResult>> fails_with_server(const ApiClient&) {
  co_return std::unexpected(ErrorKind::Server);
}

// The session ends while the test runs: the result no longer belongs to anyone.
asio::awaitable<ApiResult<ConnectionTestResult>> signs_out_meanwhile(const ApiClient& client) {
  {
    // The inner scope gives the session lock back before the result is returned, so the lock is
    // not held while the runner finishes.
    auto lock = co_await client.lock_session();
    lock.slot().reset();
  }
  // A successful result is returned on purpose: the AccountChanged that ends up in the status can
  // then only come from the session having gone, not from the measurement.
  co_return ConnectionTestResult{};
}

// Selections built here differ only in their source id, which is enough to make two plans unequal.
protocol::Selection selection_of(core::Uuid source) {
  protocol::Selection selection;
  selection.source_id = source;
  selection.profile.platform = "linux";
  selection.profile.device_id = "alsa:hw0";
  selection.input_channels = {0};
  return selection;
}

// A state signed in to a stand-in server as Ana, with one event space selected and one
// input chosen. Test bodies are coroutines that get the fixture.
struct ConnectionTaskTest : ::testing::Test {
  // By default the websocket accepts and then stalls, so a started test keeps running until
  // something ends it. A test that wants a real exchange registers another script before it calls
  // run.
  ConnectionTaskTest() {
    server.route("POST", "/api/v1/auth/login",
                 [](const RecordedRequest&) { return ScriptedResponse::json(200, login_json()); });
    server.route("GET", "/api/v1/capabilities",
                 [](const RecordedRequest&) { return ScriptedResponse::json(200, R"({"connection_test_version":1})"); });
    server.websocket(std::string(kSocketPath), [](WebSocketPeer& peer) { peer.stall(); });
  }

  using Body = asio::awaitable<void> (*)(ConnectionTaskTest&);

  // Builds the client and the state, signs in and runs the body to its end. It can be used once
  // per fixture, because the blocking pool is joined and the server stopped afterwards.
  void run(Body body) {
    auto base = sender_client::normalize_server_url(server.base_url(), true);
    ASSERT_TRUE(base);
    sender_client::ApiClientOptions client_options;
    client_options.clock.system_now = [] { return core::Timestamp{kNow, 0}; };
    auto client = ApiClient::create(io.get_executor(), blocking.get_executor(), *base, store, client_options);
    ASSERT_TRUE(client);
    RuntimeSetup setup;
    setup.executor = io.get_executor();
    setup.blocking = blocking.get_executor();
    // Appends to error_text instead of synchronising anything, so the number of runs can be read
    // off: one run leaves "sync;", two would leave "sync;sync;".
    setup.services.sync_network_inputs = [](RuntimeState& s) -> asio::awaitable<void> {
      s.snapshot.error_text = s.snapshot.error_text.value_or("") + "sync;";
      co_return;
    };
    state = std::make_unique<RuntimeState>(new_runtime_state(std::move(setup)));
    state->api_client = *client;
    RuntimeSnapshot& s = state->snapshot;
    s.account = protocol::User{};
    // Has to be the id that the scripted login returns. A start is refused with AccountChanged
    // when the snapshot and the client's session name different accounts.
    s.account->id = *core::Uuid::parse(kAnaId);
    s.server_key = client->base_url_text();
    protocol::EventSpace space;
    space.id = core::Uuid::new_v4();
    // Any revision other than 0 will do; a space with revision 0 counts as never saved and has no
    // start plan.
    space.revision = 3;
    s.event_spaces = std::make_shared<const std::vector<protocol::EventSpace>>(std::vector{space});
    s.selected_event_space_id = space.id;
    s.selections = {selection_of(core::Uuid::new_v4())};

    std::exception_ptr failure;
    // The completion handler keeps an exception from the body, and run rethrows it once everything
    // has stopped, so it fails the test and does not get lost.
    asio::co_spawn(io, signed_in_then(*this, body), [&](std::exception_ptr e) { failure = e; });
    // Returns only when no work is left, so a body has to end or cancel each task it started; a
    // runner with an hour's timer would otherwise hold the test up.
    io.run();
    blocking.join();
    server.stop();
    if (failure) std::rethrow_exception(failure);
  }

  static asio::awaitable<void> signed_in_then(ConnectionTaskTest& t, Body body) {
    core::SecretString password("pw");
    auto view = co_await t.state->api_client->post_login("ana", password, false);
    EXPECT_TRUE(view);
    // The ASSERT macros use a plain return, which a coroutine does not allow. Coroutines here
    // therefore use EXPECT and leave by hand.
    if (!view) co_return;
    co_await body(t);
  }

  // Worked out from the state at each call, so it follows changes a test has made. It dereferences
  // without a check and needs an account and a selected, saved space.
  StartPlan plan() const { return *start_plan(*state); }
  // Start and cancel carry the same test id and differ in the last field, so the cancel refers to
  // the test that this payload starts.
  command::Connection start_payload() const { return command::Connection{plan(), test_id, false}; }
  command::Connection cancel_payload() const { return command::Connection{plan(), test_id, true}; }

  // Waits for the running test to end (a safety limit, not a measurement), then lets the
  // loop's maintenance collect it.
  static asio::awaitable<void> finish_test(ConnectionTaskTest& t) {
    if (!t.state->connection_test_task) co_return;
    // The 30 seconds only guard against a hang. A task that has ended is not yet visible in the
    // status; that takes the maintenance call below.
    const bool ended = co_await t.state->connection_test_task->handle.wait_for(30s);
    EXPECT_TRUE(ended);
    co_await maintain_connection_test(*t.state);
  }

  StandInServer server;
  asio::io_context io;
  asio::thread_pool blocking{1};
  std::shared_ptr<sender_client::MemoryCredentialStore> store = std::make_shared<sender_client::MemoryCredentialStore>();
  // Declared after the io_context and the pool whose executors it uses, so it is destroyed before
  // them.
  std::unique_ptr<RuntimeState> state;
  core::Uuid test_id = core::Uuid::new_v4();
  ConnectionTestTaskOptions options;
};

// ---- against the stand-in server ---------------------------------------------------

asio::awaitable<void> measure_then_cancel(ConnectionTaskTest& t) {
  RuntimeState& state = *t.state;
  // A reference into the state and not a copy, so every later check sees what the calls before it
  // have changed.
  ConnectionTestStatus& status = state.snapshot.connection_test;
  state.snapshot.broadcast = protocol::Event{};
  state.snapshot.broadcast->status = protocol::EventStatus::Archived;  // not on air: no obstacle

  const auto payload = t.start_payload();
  auto started = co_await start_connection_test(state, payload);
  EXPECT_TRUE(started);
  EXPECT_TRUE(state.connection_test_task);
  EXPECT_TRUE(status.running);
  EXPECT_EQ(status.plan, t.plan());
  EXPECT_EQ(status.test_id, t.test_id);
  // While the task exists, other work that needs the background free is turned away with the same
  // kind of error as a second test.
  EXPECT_EQ(check_no_background_jobs(state), std::unexpected(ErrorKind::ConnectionTesting));
  state.input_sync_after_test = true;  // as the network-input synchronisation leaves it

  co_await ConnectionTaskTest::finish_test(t);
  EXPECT_FALSE(state.connection_test_task);
  EXPECT_FALSE(status.running);
  EXPECT_FALSE(status.error);
  EXPECT_TRUE(status.result);
  // Guards the dereference, since the EXPECT above does not stop the body when the result is
  // absent.
  if (status.result) {
    EXPECT_EQ(status.result->upload.bits_per_second, 256000U);
  }
  // The synchronisation that waited for the test ran once, and the flag is down.
  EXPECT_EQ(state.snapshot.error_text, "sync;");
  EXPECT_FALSE(state.input_sync_after_test);

  // A cancel of the finished test still drops its result.
  const auto cancel = t.cancel_payload();
  auto cancelled = co_await start_connection_test(state, cancel);
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(status.cancelled);
  // The task was collected long before, so this cancel has nothing to stop; it matches by test id
  // and still takes the result away.
  EXPECT_FALSE(status.result);
  EXPECT_EQ(status.test_id, t.test_id);
}

TEST_F(ConnectionTaskTest, MeasuresAgainstTheServerAndRunsTheWaitingSync) {
  // Replaces the stalling script of the constructor. This has to happen before run, which connects
  // and plays the whole test.
  server.websocket(std::string(kSocketPath), play_correct_test);
  run(measure_then_cancel);
}

asio::awaitable<void> cancel_only_the_named_test(ConnectionTaskTest& t) {
  RuntimeState& state = *t.state;
  ConnectionTestStatus& status = state.snapshot.connection_test;
  // No test ever ran: a cancel succeeds and changes nothing.
  const auto cancel = t.cancel_payload();
  auto nothing = co_await start_connection_test(state, cancel);
  EXPECT_TRUE(nothing);
  // The flag stays down because no recorded test matches the id, so the status does not claim a
  // cancellation that never took place.
  EXPECT_FALSE(status.cancelled);

  const auto payload = t.start_payload();
  auto started = co_await start_connection_test(state, payload);
  EXPECT_TRUE(started);
  // A second start while the first runs is refused and leaves it alone.
  const command::Connection again{t.plan(), core::Uuid::new_v4(), false};
  auto refused = co_await start_connection_test(state, again);
  EXPECT_EQ(refused, std::unexpected(ErrorKind::ConnectionTesting));
  EXPECT_EQ(status.test_id, t.test_id);
  EXPECT_TRUE(status.running);

  // A cancel that names another test is answered with success but touches nothing, so a late
  // cancel cannot end a newer test.
  const command::Connection other{t.plan(), core::Uuid::new_v4(), true};
  auto ignored = co_await start_connection_test(state, other);
  EXPECT_TRUE(ignored);
  EXPECT_TRUE(state.connection_test_task);
  EXPECT_TRUE(status.running);

  // The payload was built before the start, yet it still fits: the plan has not changed and the
  // test id is the one that was started.
  auto cancelled = co_await start_connection_test(state, cancel);
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(state.connection_test_task);  // the task has ended, not only been told to
  EXPECT_FALSE(status.running);
  EXPECT_TRUE(status.cancelled);
  // Plan and id outlive the cancellation, so the status still says which test was cancelled.
  EXPECT_EQ(status.plan, t.plan());
  EXPECT_EQ(status.test_id, t.test_id);
  EXPECT_FALSE(status.error);
}

TEST_F(ConnectionTaskTest, CancelEndsOnlyTheNamedTest) { run(cancel_only_the_named_test); }

asio::awaitable<void> plan_change_forgets_the_test(ConnectionTaskTest& t) {
  RuntimeState& state = *t.state;
  const auto payload = t.start_payload();
  auto started = co_await start_connection_test(state, payload);
  EXPECT_TRUE(started);
  // A copy of the handle, because the maintenance removes the task from the state and the test
  // still wants to see that it has really finished.
  TaskHandle<ConnectionTestOutput> watch = state.connection_test_task->handle;
  // One more input makes the current plan differ from the one the test was started for, and the
  // maintenance notices that by comparing the two.
  state.snapshot.selections.push_back(selection_of(core::Uuid::new_v4()));
  co_await maintain_connection_test(state);
  EXPECT_FALSE(state.connection_test_task);
  EXPECT_TRUE(watch.finished());
  // The status goes back to empty and is not marked as cancelled: what was measured for another
  // plan has no meaning for the present one.
  EXPECT_FALSE(state.snapshot.connection_test.plan);
  EXPECT_FALSE(state.snapshot.connection_test.test_id);
  EXPECT_FALSE(state.snapshot.connection_test.running);
  EXPECT_FALSE(state.snapshot.connection_test.cancelled);
}

TEST_F(ConnectionTaskTest, PlanChangeCancelsTheTestAndEmptiesTheStatus) { run(plan_change_forgets_the_test); }

asio::awaitable<void> broadcast_going_live_cancels(ConnectionTaskTest& t) {
  RuntimeState& state = *t.state;
  const auto payload = t.start_payload();
  auto started = co_await start_connection_test(state, payload);
  EXPECT_TRUE(started);
  state.snapshot.broadcast = protocol::Event{};
  // The plan itself is unchanged here, so the maintenance ends the test because of the broadcast.
  // Plan and id therefore stay, and the reason is recorded as an error.
  state.snapshot.broadcast->status = protocol::EventStatus::Live;
  co_await maintain_connection_test(state);
  const ConnectionTestStatus& status = state.snapshot.connection_test;
  EXPECT_FALSE(state.connection_test_task);
  EXPECT_FALSE(status.running);
  EXPECT_EQ(status.error, ErrorKind::BroadcastActive);
  EXPECT_EQ(status.test_id, t.test_id);
}

TEST_F(ConnectionTaskTest, BroadcastGoingLiveCancelsTheTest) { run(broadcast_going_live_cancels); }

asio::awaitable<void> limit_passes(ConnectionTaskTest& t) {
  t.options.limit = 200ms;  // in place of 40 s
  const auto payload = t.start_payload();
  auto started = co_await start_connection_test(*t.state, payload, t.options);
  EXPECT_TRUE(started);
  co_await ConnectionTaskTest::finish_test(t);
  const ConnectionTestStatus& status = t.state->snapshot.connection_test;
  EXPECT_FALSE(status.running);
  EXPECT_EQ(status.error, ErrorKind::Network);
  EXPECT_FALSE(status.result);
}

TEST_F(ConnectionTaskTest, AStalledTestEndsAtTheOverallLimitWithNetwork) {
  // The stand-in server accepts the socket and never answers; the exchange's own 14 s
  // limit is far off, so only the task's overall limit can end it this soon.
  run(limit_passes);
}

// ---- with a stand-in measurement ---------------------------------------------------

asio::awaitable<void> outputs_of_the_measurement(ConnectionTaskTest& t) {
  RuntimeState& state = *t.state;
  const ConnectionTestStatus& status = state.snapshot.connection_test;
  // The run that signs out comes last, as it leaves the client without a session for any later
  // start. Each round also shows that a new test can start once the previous one was collected.
  for (auto runner : {&fails_with_server, &signs_out_meanwhile}) {
    t.options.run = runner;
    const auto payload = t.start_payload();
    auto started = co_await start_connection_test(state, payload, t.options);
    EXPECT_TRUE(started);
    co_await ConnectionTaskTest::finish_test(t);
    EXPECT_FALSE(status.running);
    EXPECT_FALSE(status.result);
    // The same status field reports both: an error from the runner is passed on as it is, while a
    // success is replaced by AccountChanged when the session has gone.
    EXPECT_EQ(status.error, runner == &fails_with_server ? ErrorKind::Server : ErrorKind::AccountChanged);
  }
}

TEST_F(ConnectionTaskTest, FailureAndASessionChangeEndUpInTheStatus) { run(outputs_of_the_measurement); }

asio::awaitable<void> elapsed_seconds(ConnectionTaskTest& t) {
  const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(5);
  // The start time is pinned and the later times are passed to the maintenance, so the seconds are
  // exact and no real waiting is needed.
  t.options.now = [start] { return start; };
  t.options.run = never_ends;
  const auto payload = t.start_payload();
  auto started = co_await start_connection_test(*t.state, payload, t.options);
  EXPECT_TRUE(started);
  const ConnectionTestStatus& status = t.state->snapshot.connection_test;
  // Fractions are cut off and not rounded: 999 ms count as 0 seconds, and 2500 ms below count as
  // 2.
  co_await maintain_connection_test(*t.state, start + 999ms);
  EXPECT_EQ(status.elapsed_secs, 0U);
  co_await maintain_connection_test(*t.state, start + 2500ms);
  EXPECT_EQ(status.elapsed_secs, 2U);
  co_await maintain_connection_test(*t.state, start - 1s);  // the clock went back
  // A time before the start gives 0 rather than a negative or wrapped-around number.
  EXPECT_EQ(status.elapsed_secs, 0U);
  EXPECT_TRUE(status.running);
  // Needed for the test to end at all: the runner's timer would otherwise keep the io_context busy
  // for an hour.
  co_await cancel_connection_test(*t.state);
  EXPECT_FALSE(t.state->connection_test_task);
}

TEST_F(ConnectionTaskTest, ElapsedSecondsCountWholeSeconds) { run(elapsed_seconds); }

asio::awaitable<void> refusals(ConnectionTaskTest& t) {
  RuntimeState& state = *t.state;
  ConnectionTestStatus& status = state.snapshot.connection_test;
  const StartPlan original = t.plan();

  // A plan that is not the current one: refused without a record.
  for (int variant = 0; variant < 3; ++variant) {
    // Each variant starts from a fresh copy and changes one part of the plan: the revision, the
    // selections or the account. Any single difference must be enough to make the plan stale.
    StartPlan other = original;
    if (variant == 0) other.revision += 1;
    if (variant == 1) other.selections.push_back(selection_of(core::Uuid::new_v4()));
    if (variant == 2) other.scope.account_id = core::Uuid::new_v4();
    const command::Connection payload{other, t.test_id, false};
    auto result = co_await start_connection_test(state, payload);
    EXPECT_EQ(result, std::unexpected(ErrorKind::AccountChanged)) << variant;
    // Nothing is recorded, since the status describes the current plan and this attempt was made
    // for a different one.
    EXPECT_FALSE(status.plan) << variant;
  }

  // Each obstacle refuses with its kind and records the refused attempt.
  struct Obstacle {
    std::string name;
    ErrorKind expected;
    // The two functions form a pair: one puts the obstacle in place and the other removes it, so
    // each attempt meets exactly one obstacle.
    std::function<void(RuntimeState&)> set;
    std::function<void(RuntimeState&)> clear;
  };
  // Kept aside because the signed-out case drops the client from the state and has to put the same
  // one, with its session, back afterwards.
  auto client = state.api_client;
  const std::vector<Obstacle> obstacles = {
      {"broadcast live", ErrorKind::BroadcastActive,
       [](RuntimeState& s) { s.snapshot.broadcast = protocol::Event{}; s.snapshot.broadcast->status = protocol::EventStatus::Finalizing; },
       [](RuntimeState& s) { s.snapshot.broadcast.reset(); }},
      {"capturing", ErrorKind::ProfileSwitchBlocked,
       [](RuntimeState& s) { s.snapshot.stream_status.status = "capturing"; },
       [](RuntimeState& s) { s.snapshot.stream_status.status.clear(); }},
      {"route playing", ErrorKind::ProfileSwitchBlocked,
       [](RuntimeState& s) { s.snapshot.routes[core::Uuid::new_v4()].playing = true; },
       [](RuntimeState& s) { s.snapshot.routes.clear(); }},
      {"statistics export", ErrorKind::ExportActive,
       [](RuntimeState& s) { s.snapshot.statistics.exporting = true; },
       [](RuntimeState& s) { s.snapshot.statistics.exporting = false; }},
      {"signed out", ErrorKind::Unauthorized,
       [](RuntimeState& s) { s.api_client.reset(); },
       [client](RuntimeState& s) { s.api_client = client; }},
  };
  for (const Obstacle& o : obstacles) {
    o.set(state);
    // A new id for each attempt shows that the status describes this refusal and not the previous
    // one. The plan can be reused, as no obstacle alters an account, space or selection.
    const command::Connection payload{original, core::Uuid::new_v4(), false};
    auto result = co_await start_connection_test(state, payload);
    EXPECT_EQ(result, std::unexpected(o.expected)) << o.name;
    EXPECT_EQ(status.plan, original) << o.name;
    EXPECT_EQ(status.test_id, payload.test_id) << o.name;
    EXPECT_EQ(status.error, o.expected) << o.name;
    EXPECT_FALSE(status.running) << o.name;
    EXPECT_FALSE(state.connection_test_task) << o.name;
    o.clear(state);
  }

  // The window thinks another account is signed in than the client's session.
  const core::Uuid someone_else = core::Uuid::new_v4();
  state.snapshot.account->id = someone_else;
  // The plan is taken after the account was changed, so it passes the comparison with the current
  // plan. What refuses it is the later check against the client's session, and that refusal is
  // recorded.
  const command::Connection payload{t.plan(), core::Uuid::new_v4(), false};
  auto result = co_await start_connection_test(state, payload);
  EXPECT_EQ(result, std::unexpected(ErrorKind::AccountChanged));
  EXPECT_EQ(status.error, ErrorKind::AccountChanged);
  EXPECT_EQ(status.test_id, payload.test_id);
  EXPECT_FALSE(state.connection_test_task);
}

TEST_F(ConnectionTaskTest, RefusalsInTheirOrderAndWhatTheyRecord) { run(refusals); }

// ---- the plan helpers --------------------------------------------------------------

TEST(StartPlan, NeedsASessionAndASelectedSpaceInTheList) {
  // The conditions are added one at a time, and each check before the last one lacks just the
  // next: account and space list, a selection, and finally a selected id that occurs in the list.
  RuntimeSnapshot s = snapshot_default();
  EXPECT_FALSE(start_plan(s));
  s.account = protocol::User{};
  s.account->id = core::Uuid::new_v4();
  s.server_key = "https://quarn.example/";
  protocol::EventSpace space;
  space.id = core::Uuid::new_v4();
  space.revision = 9;
  s.event_spaces = std::make_shared<const std::vector<protocol::EventSpace>>(std::vector{space});
  EXPECT_FALSE(start_plan(s));
  s.selected_event_space_id = core::Uuid::new_v4();
  EXPECT_FALSE(start_plan(s));
  s.selected_event_space_id = space.id;
  s.selections = {selection_of(core::Uuid::new_v4())};
  auto plan = start_plan(s);
  ASSERT_TRUE(plan);
  // The plan is a snapshot of the session scope, the space, the chosen inputs and the space's
  // revision; the 9 shows that the revision comes from the list entry.
  EXPECT_EQ(*plan, (StartPlan{SessionScope{s.server_key, s.account->id}, space.id, s.selections, 9}));
  // A space that was never saved has no plan.
  space.revision = 0;
  s.event_spaces = std::make_shared<const std::vector<protocol::EventSpace>>(std::vector{space});
  EXPECT_FALSE(start_plan(s));
}

TEST(LowRateStartPlan, ComparesTheMeasuredUploadWithEveryDistinctInput) {
  const core::Uuid a = core::Uuid::new_v4();
  const core::Uuid b = core::Uuid::new_v4();
  // Three selections but only two distinct sources, as a occurs twice. At 128000 bit/s for each
  // source the need is 256000; counting the duplicate would raise it to 384000 and change the
  // outcome of the check at 256000.
  StartPlan plan{SessionScope{"https://quarn.example/", core::Uuid::new_v4()}, core::Uuid::new_v4(),
                 {selection_of(a), selection_of(b), selection_of(a)}, 1};
  RuntimeSnapshot s = snapshot_default();
  const core::Uuid test = core::Uuid::new_v4();
  ConnectionTestResult measured;
  measured.upload.bits_per_second = 255999;  // two inputs need 256000
  s.connection_test.plan = plan;
  s.connection_test.test_id = test;
  EXPECT_FALSE(low_rate_start_plan(s, plan));  // no result yet
  s.connection_test.result = std::make_shared<const ConnectionTestResult>(measured);
  auto confirmation = low_rate_start_plan(s, plan);
  ASSERT_TRUE(confirmation);
  // The confirmation names both the plan and the test, so it holds for this one measurement only.
  EXPECT_EQ(*confirmation, (LowRateConfirmation{plan, test}));

  // Exactly the needed rate is enough: 255999 asks for a confirmation, 256000 does not.
  measured.upload.bits_per_second = 256000;
  s.connection_test.result = std::make_shared<const ConnectionTestResult>(measured);
  EXPECT_FALSE(low_rate_start_plan(s, plan));
  // A measurement of another plan says nothing about this one.
  StartPlan other = plan;
  other.revision = 2;
  // At 1 bit/s the same plan would certainly need a confirmation, so the empty answer can only
  // come from the differing revision.
  measured.upload.bits_per_second = 1;
  s.connection_test.result = std::make_shared<const ConnectionTestResult>(measured);
  EXPECT_FALSE(low_rate_start_plan(s, other));
}

TEST(ApplyStartConfirmation, RecordsOnlyForTheCurrentPlanWithoutATask) {
  // A state without executors or a client is enough here, because the function under test only
  // compares plans and writes the status.
  RuntimeState state = new_runtime_state(std::filesystem::path{}, nullptr);
  state.snapshot.account = protocol::User{};
  protocol::EventSpace space;
  space.id = core::Uuid::new_v4();
  space.revision = 1;
  state.snapshot.event_spaces = std::make_shared<const std::vector<protocol::EventSpace>>(std::vector{space});
  state.snapshot.selected_event_space_id = space.id;
  const StartPlan current = *start_plan(state);
  StartPlan stale = current;
  stale.revision = 7;

  const command::Connection for_stale{stale, core::Uuid::new_v4(), false};
  // The error is handed back unchanged whether or not it was recorded, so a caller can record and
  // return it in one step.
  EXPECT_EQ(apply_start_confirmation(state, for_stale, ErrorKind::Network), ErrorKind::Network);
  EXPECT_FALSE(state.snapshot.connection_test.plan);

  // Leftovers of an earlier test, put there to show that recording a refusal replaces the whole
  // status; otherwise an old result would stand next to the new error.
  state.snapshot.connection_test.result = std::make_shared<const ConnectionTestResult>();
  state.snapshot.connection_test.cancelled = true;
  const command::Connection for_current{current, core::Uuid::new_v4(), false};
  EXPECT_EQ(apply_start_confirmation(state, for_current, ErrorKind::BroadcastActive), ErrorKind::BroadcastActive);
  const ConnectionTestStatus& status = state.snapshot.connection_test;
  EXPECT_EQ(status.plan, current);
  EXPECT_EQ(status.test_id, for_current.test_id);
  EXPECT_EQ(status.error, ErrorKind::BroadcastActive);
  EXPECT_FALSE(status.result);
  EXPECT_FALSE(status.cancelled);
  EXPECT_FALSE(status.running);
  EXPECT_EQ(status.elapsed_secs, 0U);
}

}  // namespace
}  // namespace quarn::app
