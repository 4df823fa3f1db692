#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "quarn/core/time.hpp"
#include "quarn/sender_client/http_transport.hpp"

namespace quarn::sender_client {

// The server's time as one answer's Date header stated it, anchored to the local
// monotonic clock, so that token expiry is judged by the server's clock whatever the
// local wall clock or time zone say.
struct ServerClock {
  core::Timestamp server_time;
  std::chrono::steady_clock::time_point read_at;
  friend bool operator==(const ServerClock&, const ServerClock&) = default;
};

// An RFC 2822 date-time as the HTTP Date header carries it ("Tue, 05 Mar 2024
// 10:00:00 GMT"; day name optional, numeric or named zones), converted to UTC. The
// whole text must be one date-time; the obsolete RFC 850 and asctime forms are refused.
std::optional<core::Timestamp> parse_rfc2822_date(std::string_view text);

// The clock of an answer: its first "date" header, visible ASCII only, read as an RFC
// 2822 date-time; none when any of that fails. `now` is the monotonic instant of
// reading (tests pass their own).
std::optional<ServerClock> read_server_clock(const HttpHeaders& headers,
                                             std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// The server's time now: its stated time plus the monotonic time since it was read (a
// negative span counts as zero).
core::Timestamp server_now(const ServerClock& clock,
                           std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

}  // namespace quarn::sender_client
