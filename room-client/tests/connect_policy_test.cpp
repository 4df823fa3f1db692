#include "quarn/room_client/connect_policy.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace quarn::room_client {
namespace {

template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context context;
  auto future = asio::co_spawn(context, std::move(task), asio::use_future);
  context.run();
  return future.get();
}

RoomError validation_answer(std::uint16_t status) {
  return RoomError::signal_failure({.kind = status < 500 ? SignalFailureKind::ClientError : SignalFailureKind::ServerError,
                                    .status = status,
                                    .reason_phrase = std::string(reason_phrase_of(status)),
                                    .body = "token refused"});
}

RoomError handshake(std::uint16_t status) {
  return RoomError::signal_failure({.kind = SignalFailureKind::Handshake, .status = status});
}

struct Record {
  core::LogLevel level;
  std::string target;
  std::string text;
};

struct Recorder {
  std::vector<Record> records;
  RoomLog log() {
    return [this](core::LogLevel level, std::string_view target, const std::string& text) {
      records.push_back({level, std::string(target), text});
    };
  }
  int count(std::string_view needle) const {
    int n = 0;
    for (const auto& r : records) n += r.text.find(needle) != std::string::npos ? 1 : 0;
    return n;
  }
  std::string dump() const {
    std::string out;
    for (const auto& r : records) out += std::string(core::log_level_name(r.level)) + " " + r.text + "\n";
    return out;
  }
};

TEST(RefusedAuthentication, OnlyClientErrorsWith401Or403) {
  struct Case {
    RoomError error;
    bool refused;
  };
  const std::vector<Case> cases = {
      {validation_answer(401), true},
      {validation_answer(403), true},
      {validation_answer(400), false},
      {validation_answer(404), false},
      {validation_answer(429), false},
      {validation_answer(500), false},
      {handshake(401), false},
      {handshake(403), false},
      {RoomError::signal_failure({.kind = SignalFailureKind::Timeout}), false},
      {RoomError::connection("authentication failed during reconnect"), false},
      {RoomError::internal(std::string(kInvalidStereoOffer)), false},
      {RoomError::media("401"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_refused_authentication(c.error), c.refused) << display_text(c.error);
}

// Each attempt takes the next scripted outcome; an empty optional is success.
struct ScriptedAttempts {
  std::deque<std::optional<RoomError>> outcomes;
  int made = 0;
  ConnectAttempt attempt() {
    return [this](int) -> asio::awaitable<std::expected<void, RoomError>> {
      ++made;
      auto next = outcomes.front();
      outcomes.pop_front();
      if (next) co_return std::unexpected(*next);
      co_return std::expected<void, RoomError>{};
    };
  }
};

TEST(ConnectWithRetries, RefusalEndsTheLoopAtOnce) {
  struct Case {
    const char* name;
    std::deque<std::optional<RoomError>> outcomes;
    int attempts_made;
    int retry_warnings;
    std::uint16_t returned_status;
  };
  const std::vector<Case> cases = {
      {"first attempt refused", {validation_answer(401)}, 1, 0, 401},
      {"third attempt refused after two others",
       {RoomError::signal_failure({.kind = SignalFailureKind::Timeout}), validation_answer(500), validation_answer(403)},
       3, 2, 403},
      {"last attempt refused",
       {validation_answer(400), validation_answer(404), validation_answer(429), validation_answer(401)}, 4, 3, 401},
  };
  for (const auto& c : cases) {
    ScriptedAttempts script{c.outcomes};
    Recorder recorder;
    const auto result = run(connect_with_retries(3, script.attempt(), recorder.log()));
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_TRUE(is_refused_authentication(result.error())) << c.name;
    EXPECT_EQ(result.error().signal.status, c.returned_status) << c.name;
    EXPECT_EQ(result.error().signal.body, "token refused") << c.name;
    EXPECT_EQ(script.made, c.attempts_made) << c.name;
    EXPECT_EQ(recorder.count("retrying..."), c.retry_warnings) << c.name << "\n" << recorder.dump();
    EXPECT_EQ(recorder.count("authentication rejected during connect ("), 1) << c.name << "\n" << recorder.dump();
    EXPECT_EQ(recorder.count("); not retrying"), 1) << c.name;
    for (const auto& r : recorder.records) {
      EXPECT_EQ(r.level, core::LogLevel::Warn);
      EXPECT_EQ(r.target, kEngineLogTarget);
    }
  }
}

TEST(ConnectWithRetries, OrdinaryFailuresUseEveryAttemptAndReturnTheLast) {
  ScriptedAttempts script{{handshake(401), validation_answer(404), validation_answer(503), validation_answer(429)}};
  Recorder recorder;
  const auto result = run(connect_with_retries(3, script.attempt(), recorder.log()));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(script.made, 4);
  EXPECT_EQ(result.error().signal.status, 429);
  EXPECT_EQ(recorder.count("failed to connect: "), 3) << recorder.dump();
  EXPECT_EQ(recorder.count("retrying... (3/3)"), 1) << recorder.dump();
  EXPECT_EQ(recorder.count("authentication rejected"), 0);

  ScriptedAttempts recovers{{validation_answer(500), std::nullopt}};
  EXPECT_TRUE(run(connect_with_retries(3, recovers.attempt(), {})).has_value());
  EXPECT_EQ(recovers.made, 2);
}

// A fake engine: each resume and restart takes the next scripted outcome.
struct FakeEngine {
  std::deque<std::optional<RoomError>> outcomes;
  std::vector<std::string> calls;
  bool closed = false;
  bool reconnect_allowed = true;
  std::vector<DisconnectReason> disconnects;

  asio::awaitable<std::expected<void, RoomError>> next(const char* kind) {
    calls.emplace_back(kind);
    auto outcome = outcomes.front();
    outcomes.pop_front();
    if (outcome) co_return std::unexpected(*outcome);
    co_return std::expected<void, RoomError>{};
  }

  ReconnectSteps steps() {
    return {
        .engine_closed = [this] { return closed; },
        .resume = [this] { return next("resume"); },
        .restart = [this] { return next("restart"); },
        .forbid_reconnect = [this] { reconnect_allowed = false; },
        .close = [this](DisconnectReason reason) -> asio::awaitable<void> {
          calls.emplace_back("close");
          if (!closed) disconnects.push_back(reason);
          closed = true;
          co_return;
        },
        .backoff = [this](int next) -> asio::awaitable<void> {
          calls.push_back("wait " + std::to_string(next));
          co_return;
        },
    };
  }
};

TEST(Reconnect, RefusedTokenAfterAResumeEndsWithJoinFailure) {
  // Upgrades refused (handshake 401 on the resume), then the restart's validation says 401.
  FakeEngine engine{{handshake(401), validation_answer(401)}};
  Recorder recorder;
  const auto result = run(reconnect(ReconnectKind::Resume, engine.steps(), recorder.log()));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, RoomErrorKind::Connection);
  EXPECT_EQ(result.error().text, "authentication failed during reconnect");
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"resume", "wait 2", "restart", "close"}));
  EXPECT_EQ(engine.disconnects, std::vector<DisconnectReason>{DisconnectReason::JoinFailure});
  EXPECT_FALSE(engine.reconnect_allowed);
  EXPECT_EQ(recorder.count("authentication rejected during restart ("), 1) << recorder.dump();
  EXPECT_EQ(recorder.count("authentication rejected during resume"), 0) << recorder.dump();
}

TEST(Reconnect, RefusalOnTheResumeItselfEndsAtOnce) {
  FakeEngine engine{{validation_answer(403)}};
  Recorder recorder;
  const auto result = run(reconnect(ReconnectKind::Resume, engine.steps(), recorder.log()));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"resume", "close"}));
  EXPECT_EQ(recorder.count("authentication rejected during resume ("), 1) << recorder.dump();
  EXPECT_EQ(engine.disconnects, std::vector<DisconnectReason>{DisconnectReason::JoinFailure});
}

TEST(Reconnect, OrdinaryFailuresTurnIntoRestartsWithBackoff) {
  // A stereo failure of the resume's offer is ordinary: a restart follows after the wait.
  FakeEngine engine{{RoomError::internal(std::string(kInvalidStereoOffer)), validation_answer(500), std::nullopt}};
  const auto result = run(reconnect(ReconnectKind::Resume, engine.steps(), {}));
  EXPECT_TRUE(result.has_value());
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"resume", "wait 2", "restart", "wait 3", "restart"}));
  EXPECT_TRUE(engine.disconnects.empty());
  EXPECT_TRUE(engine.reconnect_allowed);
}

TEST(Reconnect, GivesUpAfterTenAttemptsAndStopsWhenClosed) {
  FakeEngine engine;
  for (int i = 0; i < kReconnectAttempts; ++i) engine.outcomes.push_back(handshake(502));
  const auto exhausted = run(reconnect(ReconnectKind::FullRestart, engine.steps(), {}));
  ASSERT_FALSE(exhausted.has_value());
  EXPECT_EQ(std::count(engine.calls.begin(), engine.calls.end(), "restart"), kReconnectAttempts);
  EXPECT_EQ(std::count(engine.calls.begin(), engine.calls.end(), "resume"), 0);
  EXPECT_TRUE(engine.outcomes.empty());

  FakeEngine closed;
  closed.closed = true;
  EXPECT_FALSE(run(reconnect(ReconnectKind::Resume, closed.steps(), {})).has_value());
  EXPECT_TRUE(closed.calls.empty());
}

// A reconnection that goes on with the attempts of one whose outcome did not hold waits
// first, restarts from where that one stopped, and with none left fails at once.
TEST(Reconnect, GoesOnWithTheAttemptsOfAnEarlierReconnection) {
  FakeEngine engine{{handshake(502), std::nullopt}};
  EXPECT_TRUE(run(reconnect(ReconnectKind::FullRestart, engine.steps(), {}, 4)).has_value());
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"wait 4", "restart", "wait 5", "restart"}));

  FakeEngine last{{handshake(502)}};
  EXPECT_FALSE(run(reconnect(ReconnectKind::FullRestart, last.steps(), {}, kReconnectAttempts)).has_value());
  EXPECT_EQ(last.calls, (std::vector<std::string>{"wait 10", "restart"}));

  FakeEngine spent;
  const auto exhausted = run(reconnect(ReconnectKind::FullRestart, spent.steps(), {}, kReconnectAttempts + 1));
  ASSERT_FALSE(exhausted.has_value());
  EXPECT_EQ(exhausted.error().text, "reconnect attempts exhausted");
  EXPECT_TRUE(spent.calls.empty());
}

TEST(Reconnect, BackoffDoublesUpToItsCap) {
  using std::chrono::milliseconds;
  EXPECT_EQ(reconnect_backoff(2), milliseconds(300));
  EXPECT_EQ(reconnect_backoff(4), milliseconds(1200));
  EXPECT_EQ(reconnect_backoff(10), milliseconds(7000));
  EXPECT_EQ(reconnect_backoff(2, milliseconds(50), milliseconds(200)), milliseconds(50));
  EXPECT_EQ(reconnect_backoff(3, milliseconds(50), milliseconds(200)), milliseconds(100));
  EXPECT_EQ(reconnect_backoff(10, milliseconds(50), milliseconds(200)), milliseconds(200));
}

TEST(Reconnect, LeaveRequestEndsWithTheServicesReason) {
  FakeEngine engine{{RoomError::signal_failure({.kind = SignalFailureKind::LeaveRequest,
                                                .leave_reason = DisconnectReason::RoomDeleted})}};
  const auto result = run(reconnect(ReconnectKind::Resume, engine.steps(), {}));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(engine.disconnects, std::vector<DisconnectReason>{DisconnectReason::RoomDeleted});
}

TEST(DisplayText, RedactsTokensTheServiceEchoes) {
  // LiveKit's refusal body names the token it refused.
  RoomError error = validation_answer(401);
  error.signal.body = "invalid token: eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJtb25pdG9yIn0.c2lnbmF0dXJl, error: expired";
  const std::string text = display_text(error);
  EXPECT_EQ(text.find("eyJ"), std::string::npos) << text;
  EXPECT_NE(text.find("[entfernt]"), std::string::npos) << text;
  EXPECT_NE(text.find("HTTP 401 Unauthorized"), std::string::npos) << text;

  const RoomError transport = RoomError::signal_failure(
      {.kind = SignalFailureKind::Transport, .detail = "GET /rtc/validate?access_token=abc.def.ghi failed"});
  const std::string transport_text = display_text(transport);
  EXPECT_EQ(transport_text.find("abc.def.ghi"), std::string::npos) << transport_text;
  EXPECT_NE(transport_text.find("[entfernt]"), std::string::npos) << transport_text;
}

// The client knows its token: every form of it goes, whatever pattern it has.
TEST(WithoutSecret, RemovesTheTokenPlainAndPercentEncoded) {
  struct Case {
    std::string text;
    std::string secret;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"room-token-SECRET-0123456789 is unknown", "room-token-SECRET-0123456789", "[entfernt] is unknown"},
      {"a+b/c=d and a%2Bb%2Fc%3Dd and a%2bb%2fc%3dd", "a+b/c=d", "[entfernt] and [entfernt] and [entfernt]"},
      {"twice: xyzw xyzwxyzw", "xyzw", "twice: [entfernt] [entfernt][entfernt]"},
      {"nothing to remove", "", "nothing to remove"},
  };
  for (const auto& c : cases) EXPECT_EQ(without_secret(c.text, c.secret), c.expected) << c.text;

  RoomError error = validation_answer(401);
  error.signal.body = "opaque-123 refused";
  error.signal.detail = "for opaque-123";
  const std::string shown = display_text(without_secret(error, "opaque-123"));
  EXPECT_FALSE(shown.contains("opaque-123")) << shown;
  EXPECT_TRUE(shown.contains("HTTP 401 Unauthorized: [entfernt] refused")) << shown;
}

}  // namespace
}  // namespace quarn::room_client
