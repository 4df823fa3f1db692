/*
 * Runs at most one connection test at a time and publishes its progress and outcome in the
 * snapshot's connection_test status. Starting checks the plan and the runtime's state, spawns the
 * measurement and keeps its handle in connection_test_task. After that maintain_connection_test
 * has to be called repeatedly: it updates the elapsed time, collects the finished output and ends
 * a test whose plan has changed or that a broadcast has overtaken. Plan and test_id decide whether
 * an output or a cancel request still belongs to the status shown.
 */
#include "quarn/app/runtime/connection_test_task.hpp"

#include "quarn/app/runtime/signal_check.hpp"
#include "quarn/protocol/event_state.hpp"

#include <algorithm>
#include <memory>
#include <set>
#include <utility>

#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quarn::app {

namespace asio = boost::asio;
using core::ErrorKind;
using sender_client::AccountView;
using sender_client::ApiClient;

namespace {

std::chrono::steady_clock::time_point now_of(const ConnectionTestTaskOptions& options) {
  return options.now ? options.now() : std::chrono::steady_clock::now();
}

bool stream_status_busy(const StreamGroupState& status) {
  return status.status == "starting" || status.status == "capturing" || status.status == "stopping";
}

// The test itself, as a spawned task: it owns its copy of the client and of the
// account it started under, and hands back exactly one output.
asio::awaitable<ConnectionTestOutput> connection_test_body(ApiClient client, AccountView at_start,
                                                           ConnectionTestTaskOptions options) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer limit(co_await asio::this_coro::executor, options.limit);
  auto measure = options.run ? options.run(client) : sender_client::run_connection_test(client);
  auto expire = limit.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  // Whichever finishes first cancels the other, and the variant's index tells them apart: 0 for
  // the measurement, 1 for the timer.
  auto first = co_await (std::move(measure) || std::move(expire));
  if (first.index() == 1) co_return std::unexpected(ErrorKind::Network);  // the overall limit passed
  auto measured = std::get<0>(std::move(first));
  if (!measured) co_return std::unexpected(measured.error());

  // A result counts only for the session it was measured under.
  const AccountView now = co_await client.current_account();
  // Signed out before and after counts as the same session, as does the same user id on the same
  // server; signing in, signing out or switching user meanwhile does not.
  const bool same_account = now.server == at_start.server &&
                            ((!now.account && !at_start.account) ||
                             (now.account && at_start.account && now.account->user.id == at_start.account->user.id));
  if (!same_account) co_return std::unexpected(ErrorKind::AccountChanged);
  co_return std::move(*measured);
}

bool collect_finished_test(RuntimeState& state, const ConnectionTestTask& finished,
                           std::optional<ConnectionTestOutput> output);
asio::awaitable<void> sync_after_test(RuntimeState& state);

// Replaces the status by a refused attempt for the payload.
void record_refusal(ConnectionTestStatus& status, const command::Connection& payload, ErrorKind kind) {
  status = ConnectionTestStatus{};
  status.plan = payload.plan;
  status.test_id = payload.test_id;
  status.error = kind;
}

}  // namespace

std::optional<StartPlan> start_plan(const RuntimeSnapshot& snapshot) { return start_plan(snapshot, snapshot.selections); }

// Yields nothing without an account, a selected space or a loaded list that contains it. The
// space's revision goes into the plan beside its id, so a plan names one saved state of the space.
std::optional<StartPlan> start_plan(const RuntimeSnapshot& snapshot, const std::vector<protocol::Selection>& selections) {
  if (!snapshot.account || !snapshot.selected_event_space_id || !snapshot.event_spaces) return std::nullopt;
  const auto& spaces = *snapshot.event_spaces;
  auto space = std::find_if(spaces.begin(), spaces.end(),
                            [&](const protocol::EventSpace& s) { return s.id == *snapshot.selected_event_space_id; });
  // A space that was never saved cannot be started.
  if (space == spaces.end() || space->revision <= 0) return std::nullopt;
  return StartPlan{SessionScope{snapshot.server_key, snapshot.account->id}, space->id, selections, space->revision};
}

std::uint64_t required_send_rate(const StartPlan& plan) {
  // One MP3 stream per source that the plan feeds; two selections of a source are one.
  std::set<core::Uuid> inputs;
  // The set drops repeats: selections of sources A, A and B give two inputs and so 2 *
  // kRequiredBitsPerInput, while no selections give 0.
  for (const protocol::Selection& selection : plan.selections) inputs.insert(selection.source_id);
  return static_cast<std::uint64_t>(inputs.size()) * kRequiredBitsPerInput;
}

bool broadcast_on_air(const RuntimeSnapshot& snapshot) {
  return snapshot.broadcast && protocol::broadcast_running(snapshot.broadcast->status);
}

// Any single activity below is enough to say no. start_connection_test asks about a running test
// and a broadcast beforehand, so that those two get their own error kinds and the rest share
// ProfileSwitchBlocked.
bool can_run_connection_test(const RuntimeState& state) {
  const RuntimeSnapshot& snapshot = state.snapshot;
  if (stream_status_busy(snapshot.stream_status)) return false;
  for (const auto& [id, route] : snapshot.routes) {
    if (route.playing || route.active) return false;
  }
  // The monitor plays on an output pair too.
  if (state.monitor_receiver && state.monitor_receiver->receiver && !state.monitor_receiver->receiver->finished()) {
    return false;
  }
  if (state.archive_player && archive_player_active(state.archive_player->status().phase)) return false;
  if (state.archive_save_task && state.archive_save_task->status().running) return false;
  if (state.connection_test_task) return false;
  return !broadcast_on_air(snapshot);
}

std::optional<LowRateConfirmation> low_rate_start_plan(const RuntimeSnapshot& snapshot, const StartPlan& plan) {
  const ConnectionTestStatus& status = snapshot.connection_test;
  if (!status.plan || *status.plan != plan || !status.result || !status.test_id) return std::nullopt;
  const std::uint64_t required = required_send_rate(plan);
  // The bound itself is enough: for two inputs, a measured 2 * kRequiredBitsPerInput asks for no
  // confirmation, one bit per second less does. A plan without inputs needs nothing and is not
  // held up.
  if (required == 0 || status.result->upload.bits_per_second >= required) return std::nullopt;
  return LowRateConfirmation{plan, *status.test_id};
}

// Notes a refusal in the status and hands the same kind back, so a caller can record and return in
// one step. Nothing is written while a test runs, as that would overwrite its status, or when the
// payload's plan is no longer current.
ErrorKind apply_start_confirmation(RuntimeState& state, const command::Connection& payload, ErrorKind kind) {
  if (!state.connection_test_task) {
    const std::optional<StartPlan> current = start_plan(state);
    if (current && *current == payload.plan) record_refusal(state.snapshot.connection_test, payload, kind);
  }
  return kind;
}

// Stops the task, waits for its end and marks the status as cancelled, even when no task was
// running. Plan, test_id and error stay as they were, so callers that want something else set it
// afterwards.
asio::awaitable<void> cancel_connection_test(RuntimeState& state) {
  // The task leaves the state before the first suspension, so code that runs during the join finds
  // no test. The reset is needed because a moved-from optional still holds a value.
  std::optional<ConnectionTestTask> task = std::move(state.connection_test_task);
  state.connection_test_task.reset();
  if (task) {
    task->handle.abort();
    auto discarded = co_await task->handle.join();
    (void)discarded;
  }
  state.input_sync_after_test = false;
  ConnectionTestStatus& status = state.snapshot.connection_test;
  status.running = false;
  status.cancelled = true;
  status.result.reset();
}

asio::awaitable<std::expected<void, ErrorKind>> start_connection_test(RuntimeState& state,
                                                                      const command::Connection& payload,
                                                                      const ConnectionTestTaskOptions& options) {
  ConnectionTestStatus& status = state.snapshot.connection_test;
  if (payload.cancel) {
    // A cancel for another plan or test id is ignored and still succeeds, so a late request cannot
    // stop a newer test.
    if (status.plan == payload.plan && status.test_id == payload.test_id) co_await cancel_connection_test(state);
    co_return std::expected<void, ErrorKind>{};
  }

  auto refuse = [&](ErrorKind kind) { return std::unexpected(apply_start_confirmation(state, payload, kind)); };
  // This failure and the next bypass refuse because apply_start_confirmation would write nothing
  // for them: here a test is running, there the plan is not the current one.
  if (state.connection_test_task) co_return std::unexpected(ErrorKind::ConnectionTesting);
  const std::optional<StartPlan> current = start_plan(state);
  if (!current || *current != payload.plan) co_return std::unexpected(ErrorKind::AccountChanged);
  if (broadcast_on_air(state.snapshot)) co_return refuse(ErrorKind::BroadcastActive);
  if (!can_run_connection_test(state)) co_return refuse(ErrorKind::ProfileSwitchBlocked);
  if (auto idle = check_runtime_idle(state); !idle) co_return refuse(idle.error());
  auto context = clone_event_context(state);
  if (!context) co_return refuse(context.error());

  ApiClient client = std::move(*context);
  const AccountView account = co_await client.current_account();
  // The session may have changed while this waited for the session lock; the checks
  // above still hold because only this coroutine touches the state.
  if (account.server != payload.plan.scope.server_key || !account.account ||
      account.account->user.id != payload.plan.scope.account_id) {
    co_return refuse(ErrorKind::AccountChanged);
  }

  status = ConnectionTestStatus{};
  status.plan = payload.plan;
  status.test_id = payload.test_id;
  status.running = true;

  const auto started_at = now_of(options);
  // The body takes client, account and options by value, since it outlives this coroutine's frame.
  auto body = connection_test_body(client, account, options);
  auto handle = TaskHandle<ConnectionTestOutput>::spawn(state.executor, std::move(body));
  state.connection_test_task = ConnectionTestTask{payload.plan, started_at, std::move(handle), payload.test_id};
  co_return std::expected<void, ErrorKind>{};
}

asio::awaitable<void> maintain_connection_test(RuntimeState& state) {
  co_await maintain_connection_test(state, std::chrono::steady_clock::now());
}

// The order matters: a test with an outdated plan is dropped first, then one overtaken by a
// broadcast, and what survives both is timed and collected. A result for an old plan is thus not
// published even if its task has already finished.
asio::awaitable<void> maintain_connection_test(RuntimeState& state, std::chrono::steady_clock::time_point now) {
  ConnectionTestStatus& status = state.snapshot.connection_test;
  if (status.plan) {
    const std::optional<StartPlan> current = start_plan(state);
    if (!current || *current != *status.plan) {
      co_await cancel_connection_test(state);
      state.snapshot.connection_test = ConnectionTestStatus{};
    }
  }
  if (!state.connection_test_task) co_return;

  if (broadcast_on_air(state.snapshot)) {
    co_await cancel_connection_test(state);
    state.snapshot.connection_test.error = ErrorKind::BroadcastActive;
    co_return;
  }

  ConnectionTestTask& running = *state.connection_test_task;
  // A caller's now may lie before started_at, which can come from options.now; the time is then
  // shown as 0. Fractions are cut, so 1999 ms gives 1.
  const auto elapsed = now >= running.started_at ? now - running.started_at : std::chrono::steady_clock::duration{};
  status.elapsed_secs = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
  if (!running.handle.finished()) co_return;

  // The reference points into the optional, so the task is moved out before the reset destroys it.
  ConnectionTestTask finished = std::move(running);
  state.connection_test_task.reset();
  std::optional<ConnectionTestOutput> output = finished.handle.take_result();
  // The signal check waited for its own test; with the result in place it starts now.
  const bool automatic = std::exchange(state.auto_test_pending, false);
  const bool awaited = collect_finished_test(state, finished, std::move(output));
  if (automatic) co_await resume_saved_inputs(state);
  if (awaited) co_await sync_after_test(state);
}

namespace {

// Returns true when the output was written to the status, even as an error, and false when the
// status has meanwhile moved to another plan or id.
bool collect_finished_test(RuntimeState& state, const ConnectionTestTask& finished,
                           std::optional<ConnectionTestOutput> output) {
  ConnectionTestStatus& status = state.snapshot.connection_test;
  if (status.test_id != finished.test_id || status.plan != finished.plan) return false;  // nobody waits for it
  status.running = false;
  if (!output) {
    status.error = ErrorKind::Network;  // ended abnormally or aborted
  } else if (!*output) {
    status.error = output->error();
  } else {
    status.result = std::make_shared<const sender_client::ConnectionTestResult>(std::move(**output));
  }
  return true;
}

asio::awaitable<void> sync_after_test(RuntimeState& state) {
  if (state.input_sync_after_test) {
    // Cleared before the await, so a request made during the sync is kept.
    state.input_sync_after_test = false;
    if (state.services.sync_network_inputs) {
      SyncNetworkInputs sync = state.services.sync_network_inputs;
      co_await sync(state);
    }
  }
}

}  // namespace

}  // namespace quarn::app
