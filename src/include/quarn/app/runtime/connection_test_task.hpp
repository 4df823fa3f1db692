#pragma once

// The connection test as a runtime task: started by the `connection` command, watched
// by the loop, cancelled when its plan no longer holds. A result counts only for the
// start plan it was measured for.

#include <chrono>
#include <expected>
#include <functional>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "quarn/app/runtime/runtime_command.hpp"
#include "quarn/app/runtime/runtime_snapshot.hpp"
#include "quarn/app/runtime/runtime_state.hpp"
#include "quarn/core/error_kind.hpp"
#include "quarn/sender_client/connection_test.hpp"

namespace quarn::app {

// The limit around the whole test, capability check and token included.
inline constexpr std::chrono::milliseconds kConnectionTestTaskLimit = sender_client::kConnectionTestOverallLimit;
// The send rate one broadcast input needs (one MP3 stream of 128 kbit/s).
inline constexpr std::uint64_t kRequiredBitsPerInput = 128000;

// The measurement itself; tests replace it and shorten the limit.
using ConnectionTestRunner = std::function<boost::asio::awaitable<
    sender_client::ApiResult<sender_client::ConnectionTestResult>>(const sender_client::ApiClient&)>;

struct ConnectionTestTaskOptions {
  std::chrono::milliseconds limit = kConnectionTestTaskLimit;
  ConnectionTestRunner run;  // null: `run_connection_test`
  std::function<std::chrono::steady_clock::time_point()> now;  // null: the steady clock
};

// Carries out the `connection` command: starts a test for the payload's plan (checks
// first, refusals recorded in the status) or cancels the test the payload names.
boost::asio::awaitable<std::expected<void, core::ErrorKind>> start_connection_test(
    RuntimeState& state, const command::Connection& payload, const ConnectionTestTaskOptions& options = {});

// Cancels the running test, if any, and waits until it has ended.
boost::asio::awaitable<void> cancel_connection_test(RuntimeState& state);

// The loop's maintenance after every step: plan check, elapsed seconds, collection of a
// finished test (and the network-input synchronisation it asked for).
boost::asio::awaitable<void> maintain_connection_test(RuntimeState& state);
boost::asio::awaitable<void> maintain_connection_test(RuntimeState& state, std::chrono::steady_clock::time_point now);

// The plan a broadcast start would send now: the signed-in scope, the selected event
// space with its revision and the current input selections; none without a session or
// a selected event space in the list.
std::optional<StartPlan> start_plan(const RuntimeSnapshot& snapshot);
inline std::optional<StartPlan> start_plan(const RuntimeState& state) { return start_plan(state.snapshot); }
// The same for another list of selections (a start dialog's choice).
std::optional<StartPlan> start_plan(const RuntimeSnapshot& snapshot, const std::vector<protocol::Selection>& selections);

// What the plan's inputs need: 128 kbit/s per distinct source.
std::uint64_t required_send_rate(const StartPlan& plan);

// False while capture starts, runs or stops, an output pair plays, archive playback or
// saving is under way, another test runs, or the loaded event is on air.
bool can_run_connection_test(const RuntimeState& state);

// The loaded event is live, interrupted or finalizing.
bool broadcast_on_air(const RuntimeSnapshot& snapshot);

// The confirmation a start of `plan` needs because the last test for exactly that plan
// measured less upload than its inputs need; none when no such measurement exists or
// the rate suffices.
std::optional<LowRateConfirmation> low_rate_start_plan(const RuntimeSnapshot& snapshot, const StartPlan& plan);

// Records a refused start in the status, when no test task exists and the current plan
// is the payload's; returns `kind` in every case.
core::ErrorKind apply_start_confirmation(RuntimeState& state, const command::Connection& payload,
                                         core::ErrorKind kind);

}  // namespace quarn::app
