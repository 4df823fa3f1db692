#include <string>

#include <gtest/gtest.h>

#include "signed_in_runtime.hpp"

namespace quarn::app {
namespace {

namespace asio = boost::asio;
using core::ErrorKind;
using test_support::RecordedRequest;
using test_support::ScriptedResponse;

constexpr std::string_view kSpace = "22222222-2222-4222-8222-222222222222";

std::optional<ErrorKind> failure_of(const StepResult& result) {
  if (result) return std::nullopt;
  return result.error();
}

class ParticipantLinkCommand : public testkit::SignedInRuntimeTest {
 protected:
  void serve_link(std::string body) { serve("GET", fmt::format("event-spaces/{}/participant-link", kSpace), 200, body); }
};

TEST_F(ParticipantLinkCommand, StoresACheckedLinkAndKeepsTheOldOneOnRefusal) {
  const std::string good = fmt::format(
      R"({{"event_space_id":"{0}","url":"https://listen.example.org/listen/{0}","access_mode":"code"}})", kSpace);
  struct Case {
    const char* name;
    std::string body;
  };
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
  for (unsigned status : {204U, 401U, 403U}) {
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
    state.archive_save_task = nullptr;
    state.snapshot.statistics.running = true;  // a statistics export counts as a background job
    auto busy = co_await testkit::handle(state, command::Logout{});
    EXPECT_EQ(failure_of(busy), ErrorKind::ExportActive);
    EXPECT_TRUE(state.snapshot.account);
  });
  EXPECT_EQ(count("/api/v1/auth/logout"), 0U);
}

}  // namespace
}  // namespace quarn::app
