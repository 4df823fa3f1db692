/*
 * Runs the participant link, logout and shutdown commands against a scripted server and checks
 * what each leaves in the runtime state. A test registers the server's answers first, then awaits
 * the command inside run_with_state and reads the snapshot, the client and the background save
 * slot there. Request counts show when a command must stay local. Failures matter as much as
 * successes: a refused link keeps the old one, an unconfirmed sign-out keeps the account, and a
 * shutdown that can't end a live broadcast leaves quit unset.
 */
#include <string>

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "step_result.hpp"
#include "runtime_session_fixture.hpp"
#include "signed_in_runtime.hpp"
#include "quarn/sender_client/server_address.hpp"

namespace quarn::app {
namespace {

namespace asio = boost::asio;
using core::ErrorKind;
using test_support::RecordedRequest;
using test_support::ScriptedResponse;

constexpr std::string_view kSpace = "22222222-2222-4222-8222-222222222222";

using testkit::failure_of;

class ParticipantLinkCommand : public testkit::SignedInRuntimeTest {
 protected:
  // Answers only under the path of kSpace, so a test must select that space before it fetches.
  void serve_link(std::string body) { serve("GET", fmt::format("event-spaces/{}/participant-link", kSpace), 200, body); }
};

TEST_F(ParticipantLinkCommand, StoresACheckedLinkAndKeepsTheOldOneOnRefusal) {
  // Doubled braces are fmt's escape for literal ones, and {0} puts the same id into both the
  // record and its URL.
  const std::string good = fmt::format(
      R"({{"event_space_id":"{0}","url":"https://listen.example.org/listen/{0}","access_mode":"code"}})", kSpace);
  struct Case {
    const char* name;
    std::string body;
  };
  // Every entry is served with status 200, so the refusal must come from checking the body. The
  // first is consistent in itself and fails only because its id isn't the selected space.
  const std::vector<Case> refused = {
      {"another space",
       R"({"event_space_id":"33333333-3333-4333-8333-333333333333","url":"https://listen.example.org/listen/33333333-3333-4333-8333-333333333333","access_mode":"public"})"},
      {"plain http while the server is plain http but not loopback",
       fmt::format(R"({{"event_space_id":"{0}","url":"http://listen.example.org/listen/{0}","access_mode":"public"}})",
                   kSpace)},
      {"unknown member",
       fmt::format(
           R"({{"event_space_id":"{0}","url":"https://listen.example.org/listen/{0}","access_mode":"public","x":1}})",
           kSpace)},
      {"not a record", "[]"},
  };
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    state.snapshot.selected_event_space_id = core::Uuid::parse(kSpace).value();
    serve_link(good);
    command::ParticipantLink fetch;
    auto first = co_await testkit::handle(state, fetch);
    EXPECT_TRUE(first);
    EXPECT_TRUE(state.snapshot.participant_link);
    // EXPECT_TRUE doesn't stop the test, and gtest's ASSERT macros use a plain return, which a
    // coroutine may not contain. This exit keeps the checks below from dereferencing an empty
    // link.
    if (!state.snapshot.participant_link) co_return;
    EXPECT_EQ(state.snapshot.participant_link->url, fmt::format("https://listen.example.org/listen/{}", kSpace));
    EXPECT_EQ(state.snapshot.participant_link->access_mode, protocol::AccessMode::Code);

    for (const auto& c : refused) {
      serve_link(c.body);
      auto result = co_await testkit::handle(state, fetch);
      EXPECT_EQ(failure_of(result), ErrorKind::Server) << c.name;
      EXPECT_EQ(state.snapshot.participant_link->url, fmt::format("https://listen.example.org/listen/{}", kSpace))
          << c.name;
    }
  });
}

TEST_F(ParticipantLinkCommand, LoopbackHttpLinkPassesOnlyBecauseTheSessionIsPlainHttp) {
  // The stand-in server is reached over plain http on loopback, so a loopback http link
  // is acceptable here.
  serve_link(fmt::format(R"({{"event_space_id":"{0}","url":"http://127.0.0.1:8080/listen/{0}","access_mode":"public"}})",
                         kSpace));
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    state.snapshot.selected_event_space_id = core::Uuid::parse(kSpace).value();
    command::ParticipantLink fetch;
    auto result = co_await testkit::handle(state, fetch);
    EXPECT_TRUE(result);
  });
}

TEST_F(ParticipantLinkCommand, WithoutSelectionNothingIsSentAndStatusesMapToKinds) {
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    command::ParticipantLink fetch;
    auto none = co_await testkit::handle(state, fetch);
    EXPECT_EQ(failure_of(none), ErrorKind::NotFound);
    EXPECT_TRUE(sent().empty());

    state.snapshot.selected_event_space_id = core::Uuid::parse(kSpace).value();
    for (const auto& [status, kind] : std::vector<std::pair<unsigned, ErrorKind>>{
             {404, ErrorKind::NotFound}, {409, ErrorKind::Conflict}, {429, ErrorKind::RateLimited}, {500, ErrorKind::Server}}) {
      serve("GET", fmt::format("event-spaces/{}/participant-link", kSpace), status, "{}");
      auto result = co_await testkit::handle(state, fetch);
      EXPECT_EQ(failure_of(result), kind) << status;
    }
    EXPECT_FALSE(state.snapshot.participant_link);
  });
}

class LogoutCommand : public testkit::SignedInRuntimeTest {};

TEST_F(LogoutCommand, ConfirmedOrRefusedSignOutResetsTheVisibleState) {
  // A 401 or 403 means the server already refuses the session, so the local sign-out goes through
  // just as after a 204.
  for (unsigned status : {204U, 401U, 403U}) {
    // The server's request log spans all three rounds, so each one measures its own increase: the
    // second starts at 1 and must end at 2.
    const auto before = count("/api/v1/auth/logout");
    serve("POST", "auth/logout", status, "");
    run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
      auto result = co_await testkit::handle(state, command::Logout{});
      EXPECT_TRUE(result) << status;
      EXPECT_FALSE(state.snapshot.account) << status;
      EXPECT_TRUE(state.snapshot.server_key.empty());
      EXPECT_FALSE(state.api_client);
      EXPECT_TRUE(state.client_cache.empty());
    });
    EXPECT_EQ(count("/api/v1/auth/logout"), before + 1) << status;
  }
}

TEST_F(LogoutCommand, OfflineSignOutKeepsTheViewAndASecondOneSendsNothing) {
  serve("POST", "auth/logout", 503, "");
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    auto first = co_await testkit::handle(state, command::Logout{});
    EXPECT_EQ(failure_of(first), ErrorKind::OfflineLogout);
    EXPECT_TRUE(state.snapshot.account);  // still shown as signed in
    EXPECT_TRUE(state.api_client);
    // The repeated command succeeds locally. The total of 1 after the run shows that it didn't ask
    // the server again.
    auto second = co_await testkit::handle(state, command::Logout{});
    EXPECT_TRUE(second);
    EXPECT_FALSE(state.snapshot.account);
  });
  EXPECT_EQ(count("/api/v1/auth/logout"), 1U);
}

TEST_F(LogoutCommand, SignedOutEndsUnauthorizedAndRunningAudioRefusesFirst) {
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    auto client = state.api_client;
    state.api_client.reset();
    auto signed_out = co_await testkit::handle(state, command::Logout{});
    EXPECT_EQ(failure_of(signed_out), ErrorKind::Unauthorized);

    state.api_client = client;
    // An empty save slot leaves the loading flag, set next, as the cause of the refusal.
    state.archive_save_task = nullptr;
    state.snapshot.statistics.loading = true;  // a statistics export counts as a background job
    auto busy = co_await testkit::handle(state, command::Logout{});
    EXPECT_EQ(failure_of(busy), ErrorKind::ExportActive);
    EXPECT_TRUE(state.snapshot.account);
  });
  EXPECT_EQ(count("/api/v1/auth/logout"), 0U);
}


class ShutdownCommand : public testkit::SignedInRuntimeTest {
 protected:
  static constexpr std::string_view kBroadcast = "55555555-5555-4555-8555-555555555555";

  // extra is spliced into the event's JSON as raw text, so a non-empty value has to begin with its
  // own comma. The result goes through protocol::read_event, and kSpace becomes the selected
  // space.
  void put_broadcast(RuntimeState& state, std::string status, std::string extra = "") {
    testkit::EventRecord record{testkit::uuid(kBroadcast), std::move(status)};
    record.extra = std::move(extra);
    state.snapshot.broadcast = protocol::read_event(testkit::event_json(record)).value();
    state.snapshot.selected_event_space_id = testkit::uuid(kSpace);
  }
  // The full path as the server logs it, for route and count; serve takes the path without the
  // /api/v1/ prefix.
  std::string end_path() const { return fmt::format("/api/v1/event-spaces/{}/broadcasts/{}/end", kSpace, kBroadcast); }
};

// A save that never looks at its cancel flag: its task waits until it is aborted.
class StubbornSave final : public ArchiveSaveTask {
 public:
  StubbornSave(const asio::any_io_executor& executor, std::shared_ptr<bool> cancelled)
      : cancelled_(std::move(cancelled)) {
    task_ = VoidTask::spawn(executor, wait_forever(executor));
  }
  Status status() const override { return {{}, true, std::nullopt}; }
  // Only records the request. The task goes on, which is what forces the shutdown to give up after
  // its bound.
  void cancel() override { *cancelled_ = true; }
  VoidTask take_task() override { return std::move(task_); }

 private:
  // Static, with the executor taken by value, so the coroutine frame holds nothing of the
  // StubbornSave object and may outlive it. One hour lies far beyond the 50 ms bound set below.
  static asio::awaitable<std::monostate> wait_forever(asio::any_io_executor executor) {
    asio::steady_timer timer(executor, std::chrono::hours(1));
    co_await timer.async_wait(asio::use_awaitable);
    co_return std::monostate{};
  }
  std::shared_ptr<bool> cancelled_;
  VoidTask task_;
};

TEST_F(ShutdownCommand, EndsALiveBroadcastFirstThenQuits) {
  server.route("POST", end_path(), [](const RecordedRequest&) {
    testkit::EventRecord ended{testkit::uuid(kBroadcast), "finalizing"};
    ended.extra = R"(,"end_requested_at":"2024-03-05T09:00:00Z")";
    return ScriptedResponse::json(200, testkit::event_json(ended));
  });
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    put_broadcast(state, "live");
    auto result = co_await testkit::handle(state, command::Shutdown{});
    EXPECT_TRUE(result);
    EXPECT_TRUE(state.snapshot.quit);
    EXPECT_EQ(state.snapshot.broadcast->status, protocol::EventStatus::Finalizing);
  });
  EXPECT_EQ(count(end_path()), 1U);
}

TEST_F(ShutdownCommand, LeavesBroadcastsAloneThatNeedNoEnd) {
  struct Case {
    const char* status;
    const char* extra;
  };
  // Only a live broadcast without end_requested_at needs an end request. The first case is live
  // but already asked to end; the other three aren't live.
  const Case cases[] = {{"live", R"(,"end_requested_at":"2024-03-05T09:00:00Z")"},
                        {"prepared", ""},
                        {"finalizing", ""},
                        {"archived", ""}};
  for (const auto& c : cases) {
    run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
      put_broadcast(state, c.status, c.extra);
      auto result = co_await testkit::handle(state, command::Shutdown{});
      EXPECT_TRUE(result) << c.status;
      EXPECT_TRUE(state.snapshot.quit) << c.status;
    });
  }
  EXPECT_EQ(count(end_path()), 0U);
}

TEST_F(ShutdownCommand, UnreachableServerKeepsTheWindowOpen) {
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    put_broadcast(state, "live");
    server.stop();
    auto result = co_await testkit::handle(state, command::Shutdown{});
    EXPECT_EQ(failure_of(result), ErrorKind::Network);
    EXPECT_FALSE(state.snapshot.quit);
  });
}

TEST_F(ShutdownCommand, ServerRefusingTheEndKeepsEverythingRunning) {
  // Here the server answers but refuses, so the kind is Server and not the Network of an
  // unreachable one.
  serve("POST", fmt::format("event-spaces/{}/broadcasts/{}/end", kSpace, kBroadcast), 503, "{}");
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    put_broadcast(state, "live");
    auto executor = co_await asio::this_coro::executor;
    // A running save shows whether the shutdown touches it before the broadcast's end is settled.
    // It must not, because a refused end means the program stays open.
    state.archive_save_task = std::make_unique<StubbornSave>(executor, std::make_shared<bool>(false));
    auto result = co_await testkit::handle(state, command::Shutdown{});
    EXPECT_EQ(failure_of(result), ErrorKind::Server);
    EXPECT_FALSE(state.snapshot.quit);
    EXPECT_TRUE(state.archive_save_task);  // the save goes on
    // The save would otherwise wait on its one-hour timer, so the test takes the task out and
    // aborts it.
    if (state.archive_save_task) state.archive_save_task->take_task().abort();
  });
}

TEST_F(ShutdownCommand, SaveThatIgnoresItsCancelIsLeftBehindAfterTheBound) {
  // The flag is shared because the shutdown empties the save slot, and the test still has to read
  // it after the run.
  auto cancelled = std::make_shared<bool>(false);
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    state.archive_save_task = std::make_unique<StubbornSave>(executor, cancelled);
    // Shortens the wait for a cancelled save to 50 ms. No broadcast is set, so no end request
    // comes before it.
    state.archive_save_shutdown_wait = std::chrono::milliseconds(50);
    auto result = co_await testkit::handle(state, command::Shutdown{});
    EXPECT_TRUE(result);
    EXPECT_TRUE(state.snapshot.quit);
    EXPECT_FALSE(state.archive_save_task);
  });
  EXPECT_TRUE(*cancelled);
}

}  // namespace
}  // namespace quarn::app
