#pragma once

// The connection test: before a broadcast, measure whether the path to the server's API
// host can carry the planned audio. One web socket at "ingest/connection-test" under
// "api/v1/" carries five ping/pong round trips, a paced upload of zero-filled blocks
// that the server reports on, a download of zero-filled blocks that the client counts
// and times, and a closing "done". Only the API path is measured; the test data are
// zero bytes and are neither recorded nor sent anywhere else.

#include <chrono>
#include <cstddef>
#include <expected>
#include <cstdint>
#include <span>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "quarn/core/time.hpp"
#include "quarn/core/url.hpp"
#include "quarn/sender_client/api_client.hpp"

namespace quarn::sender_client {

inline constexpr std::string_view kConnectionTestCapability = "connection_test_version";
inline constexpr std::string_view kConnectionTestPath = "ingest/connection-test";
inline constexpr std::string_view kConnectionTestSubprotocol = "vestralink-connection-test-v1";
// Handshake, exchange and closing together.
inline constexpr std::chrono::milliseconds kConnectionTestExchangeLimit = std::chrono::seconds(14);
// The limit the runtime's test task puts around the whole test, capability check and
// token included.
inline constexpr std::chrono::milliseconds kConnectionTestOverallLimit = std::chrono::seconds(40);
inline constexpr std::chrono::milliseconds kConnectionTestCloseGrace{250};
inline constexpr std::chrono::milliseconds kConnectionTestPingPause{50};
// Largest incoming message and largest incoming frame payload.
inline constexpr std::size_t kConnectionTestMessageLimit = 16384;
// What the opening handshake may read from the server: the answer head and, for a
// refusal, its body. More fails the test (Network).
inline constexpr std::size_t kConnectionTestHandshakeReadLimit = 256 * 1024;
inline constexpr std::size_t kConnectionTestBlockBytes = 16384;
inline constexpr std::size_t kConnectionTestServerTextLimit = 512;
inline constexpr std::size_t kConnectionTestDownloadTextLimit = 128;
inline constexpr std::uint64_t kConnectionTestMinBps = 256000;
inline constexpr std::uint64_t kConnectionTestMaxBps = 32000000;
inline constexpr std::uint64_t kConnectionTestPhaseMs = 2000;
inline constexpr int kConnectionTestPings = 5;

struct TransferMeasurement {
  std::uint64_t bytes = 0;            // payload bytes of the phase
  std::uint64_t elapsed_ms = 0;       // whole milliseconds, at least 1
  std::uint64_t bits_per_second = 0;  // bytes × 8000 / elapsed_ms
  bool complete = false;              // bytes reached the phase's limit (max_bps / 4)
  friend bool operator==(const TransferMeasurement&, const TransferMeasurement&) = default;
};

struct ConnectionTestResult {
  double rtt_mean_ms = 0;  // mean of the five round trips
  double jitter_ms = 0;    // mean absolute difference of consecutive round trips
  std::uint64_t max_bps = 0;  // the server's rate ceiling from "ready"
  TransferMeasurement upload;    // as the server reported it
  TransferMeasurement download;  // as counted and timed here
  core::Timestamp measured_at;   // wall clock after "done" was sent
  friend bool operator==(const ConnectionTestResult&, const ConnectionTestResult&) = default;
};

// Timing of the exchange; tests shorten the limit so a stalling peer ends quickly.
struct ConnectionTestSettings {
  std::chrono::milliseconds exchange_limit = kConnectionTestExchangeLimit;
  std::chrono::milliseconds close_grace = kConnectionTestCloseGrace;
  std::chrono::milliseconds ping_pause = kConnectionTestPingPause;
};

// The socket address of the test: the API address of the test path with "https"
// turned into "wss" and any other scheme into "ws". InvalidServer when the scheme
// cannot be replaced.
std::expected<core::Url, ErrorKind> connection_test_address(const core::Url& api_address);

// The sum of the absolute differences of consecutive round-trip times (zero for fewer
// than two).
double rtt_step_sum(std::span<const double> rtts_ms);

// The whole test against the client's signed-in server: capability gate, fresh token,
// web socket, exchange, closing. The session lock is held only for the capabilities
// request and the token, never while the socket is open. Cancelling the coroutine
// drops the socket without a closing frame.
asio::awaitable<ApiResult<ConnectionTestResult>> run_connection_test(const ApiClient& client);
asio::awaitable<ApiResult<ConnectionTestResult>> run_connection_test(const ApiClient& client,
                                                                     const ConnectionTestSettings& settings);

}  // namespace quarn::sender_client
