#include <string>

#include <gtest/gtest.h>

#include "step_result.hpp"
#include "runtime_session_fixture.hpp"
#include "signed_in_runtime.hpp"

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
  std::string end_path() const { return fmt::format("/api/v1/event-spaces/{}/broadcasts/{}/end", kSpace, kBroadcast); }

  static void put_live_broadcast(RuntimeState& state) {
    state.snapshot.broadcast =
        protocol::read_event(testkit::event_json({testkit::uuid(kBroadcast), "live"})).value();
    state.snapshot.selected_event_space_id = testkit::uuid(kSpace);
    state.prepare_request_ids[testkit::uuid(kSpace)] = core::Uuid::new_v4();
    state.ingest_start_keys[testkit::uuid(kBroadcast)] = core::Uuid::new_v4();
  }

  // A stream group task that runs until it is asked to stop.
  static asio::awaitable<std::monostate> capture_until_stopped(StopFlag stop) {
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
    state.stream_group.task = VoidTask::spawn(executor, capture_until_stopped(state.stream_group.stop_flag));
    state.snapshot.selected_event_space_id = testkit::uuid(kSpace);
    auto result = co_await testkit::handle(state, command::Stop{});
    EXPECT_EQ(failure_of(result), ErrorKind::NotFound);
    EXPECT_TRUE(stream_group_running(state.stream_group));
    co_await stop_stream_group(state.stream_group);
  });
}

TEST_F(StopCommand, EndsTheBroadcastAndForgetsTheStartIdentities) {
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
    EXPECT_TRUE(state.prepare_request_ids.empty());
    EXPECT_TRUE(state.ingest_start_keys.empty());
  });
  EXPECT_EQ(count(end_path()), 1U);
}

TEST_F(StopCommand, UnreachableServerStopsLocalAudioAndKeepsTheIdentities) {
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    put_live_broadcast(state);
    auto executor = co_await asio::this_coro::executor;
    state.stream_group.task = VoidTask::spawn(executor, capture_until_stopped(state.stream_group.stop_flag));
    server.stop();
    auto result = co_await testkit::handle(state, command::Stop{});
    EXPECT_EQ(failure_of(result), ErrorKind::Network);
    EXPECT_FALSE(stream_group_running(state.stream_group));
    EXPECT_EQ(state.snapshot.broadcast->status, protocol::EventStatus::Live);
    EXPECT_EQ(state.prepare_request_ids.size(), 1U);
    EXPECT_EQ(state.ingest_start_keys.size(), 1U);
  });
}

}  // namespace
}  // namespace quarn::app
