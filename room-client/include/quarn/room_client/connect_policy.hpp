#pragma once

// The attempt loops of the room client: the room connect (1 + join retries attempts, no
// wait between them) and the automatic reconnection (10 attempts by resume or full
// restart with a backoff between them). Both stop at once when the service refuses the
// client's authentication, so the refused token is never sent again.

#include <chrono>
#include <expected>
#include <functional>

#include <boost/asio/awaitable.hpp>

#include "quarn/room_client/room_error.hpp"
#include "quarn/room_client/room_log.hpp"

namespace quarn::room_client {

namespace asio = boost::asio;

inline constexpr int kReconnectAttempts = 10;

// One connect attempt: a new session through the session connect, up to its peer
// connection.
using ConnectAttempt = std::function<asio::awaitable<std::expected<void, RoomError>>(int attempt)>;

// Runs up to 1 + `join_retries` attempts. A refused authentication ends the loop at once
// with that refusal (earlier failures dropped); other failures log the retry warning
// while attempts remain, and the last one is returned after the last attempt.
asio::awaitable<std::expected<void, RoomError>> connect_with_retries(int join_retries, const ConnectAttempt& attempt,
                                                                     const RoomLog& log);

enum class ReconnectKind : std::uint8_t { Resume, FullRestart };

// What the reconnection needs of the engine it runs for.
struct ReconnectSteps {
  std::function<bool()> engine_closed;
  std::function<asio::awaitable<std::expected<void, RoomError>>()> resume;
  std::function<asio::awaitable<std::expected<void, RoomError>>()> restart;
  // Clears the reconnect-allowed mark (under the engine state's write lock).
  std::function<void()> forbid_reconnect;
  // Closes the room with the reason and returns once the close has finished.
  std::function<asio::awaitable<void>(DisconnectReason)> close;
  // Waits before attempt `next` (2..10); returns early when the engine closes.
  std::function<asio::awaitable<void>(int next)> backoff;
};

// The reconnection: attempts `first_attempt`..10, starting with a resume unless `first`
// says a full restart is required. A failed resume makes the following attempts full
// restarts. A leave request asked by the service during the reconnection ends it as well.
// A reconnection that goes on with the attempts of an earlier one (`first_attempt` > 1,
// its outcome did not hold) waits the backoff of its first attempt before it; with no
// attempt left it fails at once.
asio::awaitable<std::expected<void, RoomError>> reconnect(ReconnectKind first, const ReconnectSteps& steps,
                                                          const RoomLog& log, int first_attempt = 1);

// The backoff before attempt `next`: grows with the attempt, capped.
std::chrono::milliseconds reconnect_backoff(int next);
// The same from `first` (before attempt 2), doubling up to `cap`.
std::chrono::milliseconds reconnect_backoff(int next, std::chrono::milliseconds first, std::chrono::milliseconds cap);

}  // namespace quarn::room_client
