/*
 * Decides how often and how a room connection is tried, while the caller supplies the actual work
 * as callbacks. The first connect repeats one attempt function until it succeeds, is refused
 * authentication or runs out of tries. A reconnect starts with the kind asked for and switches to
 * full restarts after the first failure, waiting between attempts through the backoff step. Both
 * loops end early on failures that another try would not cure.
 */
#include "quarn/room_client/connect_policy.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

namespace quarn::room_client {

namespace {

void warn(const RoomLog& log, std::string text) {
  if (log) log(core::LogLevel::Warn, kEngineLogTarget, text);
}

void error(const RoomLog& log, std::string text) {
  if (log) log(core::LogLevel::Error, kEngineLogTarget, text);
}

}  // namespace

asio::awaitable<std::expected<void, RoomError>> connect_with_retries(int join_retries, const ConnectAttempt& attempt,
                                                                     const RoomLog& log) {
  // The first attempt is not a retry, and a negative count means none: join_retries 3 gives 4
  // attempts, -1 gives 1.
  const int attempts = 1 + std::max(0, join_retries);
  std::optional<RoomError> last;
  for (int n = 1; n <= attempts; ++n) {
    auto outcome = co_await attempt(n);
    if (outcome) co_return outcome;
    const RoomError failure = std::move(outcome.error());
    if (is_refused_authentication(failure)) {
      warn(log, fmt::format("authentication rejected during connect ({}); not retrying", display_text(failure)));
      co_return std::unexpected(failure);
    }
    // The last failure is returned without a log line here. With 4 attempts the warnings read 1/3,
    // 2/3 and 3/3.
    if (n < attempts) {
      warn(log, fmt::format("failed to connect: {}, retrying... ({}/{})", display_text(failure), n, attempts - 1));
    }
    last = failure;
  }
  // The loop body runs at least once, so last holds a value here.
  co_return std::unexpected(std::move(*last));
}

std::chrono::milliseconds reconnect_backoff(int next) {
  // 0.3 s, 0.6 s, 1.2 s ... capped at 7 s: quick for a short glitch, patient for an outage.
  return reconnect_backoff(next, std::chrono::milliseconds(300), std::chrono::milliseconds(7000));
}

std::chrono::milliseconds reconnect_backoff(int next, std::chrono::milliseconds first, std::chrono::milliseconds cap) {
  // Attempt 2 is the first that waits, hence the offset: next 2 gives first * 1, 3 gives first *
  // 2, and with 300 ms and 7000 ms next 7 gives 9600 ms, cut to 7000. The bound of 16 keeps the
  // shift from overflowing for large attempt numbers.
  const int step = std::clamp(next - 2, 0, 16);
  return std::min(first * (1 << step), cap);
}

asio::awaitable<std::expected<void, RoomError>> reconnect(ReconnectKind first, const ReconnectSteps& steps,
                                                          const RoomLog& log, int first_attempt) {
  bool full_restart = first == ReconnectKind::FullRestart;
  first_attempt = std::max(first_attempt, 1);
  // Starting past attempt 1 continues an earlier series, so its wait comes first. A start beyond
  // the limit skips both the wait and the loop and reports exhaustion.
  if (first_attempt > 1 && first_attempt <= kReconnectAttempts) co_await steps.backoff(first_attempt);
  for (int attempt = first_attempt; attempt <= kReconnectAttempts; ++attempt) {
    // Checked before each attempt because the engine may close during the backoff or the previous
    // step.
    if (steps.engine_closed()) {
      co_return std::unexpected(RoomError::connection("engine closed during reconnect"));
    }
    const bool restarting = full_restart;
    std::expected<void, RoomError> outcome;
    if (restarting) {
      outcome = co_await steps.restart();
    } else {
      outcome = co_await steps.resume();
    }
    if (outcome) co_return outcome;
    const RoomError failure = std::move(outcome.error());

    // The service asked to leave: no further attempt, whatever remains.
    if (failure.kind == RoomErrorKind::Signal && failure.signal.kind == SignalFailureKind::LeaveRequest) {
      co_await steps.close(failure.signal.leave_reason);
      co_return std::unexpected(failure);
    }
    if (is_refused_authentication(failure)) {
      warn(log, fmt::format("authentication rejected during {} ({}); not retrying", restarting ? "restart" : "resume",
                            display_text(failure)));
      // Forbidden before close is awaited, so the ban already stands while the closing step runs.
      steps.forbid_reconnect();
      co_await steps.close(DisconnectReason::JoinFailure);
      co_return std::unexpected(RoomError::connection(std::string(kAuthenticationFailedDuringReconnect)));
    }
    error(log, fmt::format("{} attempt {} of {} failed: {}", restarting ? "restart" : "resume", attempt,
                           kReconnectAttempts, display_text(failure)));
    // A resume is tried once at most; whatever ordinary error ended it, the following attempts
    // rebuild the connection.
    full_restart = true;
    if (attempt < kReconnectAttempts) co_await steps.backoff(attempt + 1);
  }
  co_return std::unexpected(RoomError::connection("reconnect attempts exhausted"));
}

}  // namespace quarn::room_client
