// The signal check of the saved inputs and the commands that edit them: preview,
// stop_preview, refresh_devices, gain and forget_input.

#include "quarn/app/runtime/signal_check.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "quarn/app/runtime/command_arms.hpp"
#include "quarn/app/runtime/connection_test_task.hpp"
#include "quarn/app/runtime/runtime_loop.hpp"
#include "quarn/app/runtime/saved_routes.hpp"
#include "quarn/sender_client/monitor_api.hpp"
#include "start_checks.hpp"

namespace quarn::app {

namespace asio = boost::asio;
using core::ErrorKind;
using protocol::Selection;

namespace {

// A monitor or route receiver still plays; the stream group is not counted.
bool receiver_running(const RuntimeState& state) {
  if (state.monitor_receiver && state.monitor_receiver->receiver && !state.monitor_receiver->receiver->finished()) {
    return true;
  }
  return std::any_of(state.route_receivers.begin(), state.route_receivers.end(),
                     [](const auto& entry) { return entry.second && !entry.second->finished(); });
}

bool has_source(const std::vector<Selection>& selections, const core::Uuid& source_id) {
  return std::any_of(selections.begin(), selections.end(),
                     [&](const Selection& s) { return s.source_id == source_id; });
}

}  // namespace

bool group_is_not_signal_check(const StreamGroupState& status) {
  return status.summary && status.summary->state != "preview";
}

std::expected<StreamEnvironment, ErrorKind> stream_environment_of(RuntimeState& state) {
  if (state.stream_environment) return *state.stream_environment;
  if (!state.audio_system || !state.executor || !state.blocking) {
    return std::unexpected(ErrorKind::AudioDevicesUnavailable);
  }
  auto made = make_stream_environment(state.executor, state.blocking, state.audio_system);
  if (!made) return std::unexpected(made.error());
  state.stream_environment = *made;
  return made;
}

asio::awaitable<std::expected<void, ErrorKind>> restart_stream_group(RuntimeState& state,
                                                                     const std::vector<Selection>& selections) {
  using Result = std::expected<void, ErrorKind>;
  if (!state.snapshot.selected_event_space_id || !state.snapshot.config_in_use) {
    co_return std::unexpected(ErrorKind::NotFound);
  }
  const core::Uuid space_id = *state.snapshot.selected_event_space_id;
  const event_config::EventConfig config = *state.snapshot.config_in_use;
  if (auto available = check_selections_available(config, selections, state.snapshot.input_devices); !available) {
    co_return available;
  }
  const bool running = stream_group_running(state.stream_group);
  if (running) {
    const StreamGroupState status = stream_group_status(state.stream_group);
    if (!status.summary || status.summary->state != "preview") co_return std::unexpected(ErrorKind::AudioAlreadyActive);
  }
  auto client = clone_event_context(state);
  if (!client) co_return std::unexpected(client.error());
  auto access = co_await sender_client::get_encoder_access(*client, space_id);
  if (!access) co_return std::unexpected(access.error());
  for (const Selection& selection : selections) {
    const bool mp3 = std::any_of(access->sources.begin(), access->sources.end(), [&](const protocol::EncoderSource& s) {
      return s.source_id == selection.source_id && s.format == event_config::IcecastFormat::Mp3;
    });
    if (!mp3) co_return std::unexpected(ErrorKind::EncoderFormat);
  }
  access->password.reset();  // the signal check sends nothing

  // Whatever would refuse the new check is asked before the running one is stopped, so a
  // refused check leaves the operator's levels on screen.
  if (auto jobs = check_no_background_jobs(state); !jobs) co_return jobs;
  if (receiver_running(state)) co_return std::unexpected(ErrorKind::ProfileSwitchBlocked);
  auto environment = stream_environment_of(state);
  if (!environment) co_return std::unexpected(environment.error());

  if (running) {
    auto stopped = co_await stop_stream_group(state.stream_group);
    if (!stopped) co_return stopped;
  }
  if (auto idle = check_runtime_idle(state); !idle) co_return idle;

  if (auto stored = store_audio_routes(state, selections, std::nullopt); !stored) co_return stored;
  auto started = start_stream_group(state.stream_group, *environment, space_id, selections, config, std::nullopt);
  if (!started) {
    // The file already names the new inputs; put back the ones the state keeps.
    auto restored = store_audio_routes(state, state.snapshot.selections, std::nullopt);
    (void)restored;
    co_return std::unexpected(started.error());
  }
  state.snapshot.stream_status = *started;
  state.snapshot.selections = selections;
  co_return Result{};
}

namespace {

// The plan whose automatic connection test is still to run for the saved inputs: none
// when there is no plan, a test runs, or the last finished test measured this plan.
std::optional<StartPlan> plan_awaiting_test(const RuntimeState& state, const std::vector<Selection>& selections) {
  std::optional<StartPlan> plan = start_plan(state.snapshot, selections);
  if (!plan || state.connection_test_task) return std::nullopt;
  const ConnectionTestStatus& status = state.snapshot.connection_test;
  const bool measured = status.plan == *plan && !status.running && (status.result || status.error);
  if (measured) return std::nullopt;
  return plan;
}

// While the server finalises the ended broadcast it refuses the connection test, and
// the refusal would read as a failure of the line: the test waits for the archive,
// the signal check does not.
bool server_finalising(const RuntimeState& state) {
  return state.snapshot.broadcast && state.snapshot.broadcast->status == protocol::EventStatus::Finalizing;
}

}  // namespace

asio::awaitable<void> resume_saved_inputs(RuntimeState& state) {
  const std::vector<Selection> selections = state.snapshot.selections;
  if (selections.empty() || stream_group_running(state.stream_group)) co_return;

  const std::optional<StartPlan> plan = plan_awaiting_test(state, selections);
  if (plan && !server_finalising(state)) {
    command::Connection payload{*plan, core::Uuid::new_v4(), false};
    ConnectionTestTaskOptions options;
    options.run = state.auto_test_runner;
    // The test looks at the visible group status; make it the current one.
    state.snapshot.stream_status = stream_group_status(state.stream_group);
    auto started = co_await start_connection_test(state, payload, options);
    if (started) {
      state.auto_test_pending = true;
      co_return;
    }
  }
  auto restarted = co_await restart_stream_group(state, selections);
  (void)restarted;  // the group status shows what went wrong
}

asio::awaitable<void> resume_after_finalising(RuntimeState& state) {
  const std::vector<Selection> selections = state.snapshot.selections;
  if (selections.empty() || server_finalising(state) || !plan_awaiting_test(state, selections)) co_return;
  if (stream_group_running(state.stream_group)) {
    // A broadcast started meanwhile is left alone; the signal check makes way for the
    // test and comes back when the test is reaped.
    if (group_is_not_signal_check(stream_group_status(state.stream_group))) co_return;
    auto stopped = co_await stop_stream_group(state.stream_group);
    if (!stopped) co_return;
  }
  co_await resume_saved_inputs(state);
}

asio::awaitable<StepResult> run_arm(RuntimeState& state, command::Preview& command) {
  std::vector<Selection> selections = state.snapshot.selections;
  auto same = std::find_if(selections.begin(), selections.end(),
                           [&](const Selection& s) { return s.source_id == command.selection.source_id; });
  if (same != selections.end()) {
    *same = std::move(command.selection);
  } else {
    selections.push_back(std::move(command.selection));
  }
  auto result = co_await restart_stream_group(state, selections);
  co_return result;
}

asio::awaitable<StepResult> run_arm(RuntimeState& state, command::StopPreview&) {
  if (group_is_not_signal_check(stream_group_status(state.stream_group))) {
    co_return std::unexpected(ErrorKind::BroadcastActive);
  }
  auto stopped = co_await stop_stream_group(state.stream_group);
  co_return stopped;
}

asio::awaitable<StepResult> run_arm(RuntimeState& state, command::RefreshDevices&) {
  // No stale entry stays selectable while the hosts are asked anew.
  state.snapshot.input_devices.clear();
  auto refreshed = co_await refresh_device_lists(state);
  co_return refreshed;
}

asio::awaitable<StepResult> run_arm(RuntimeState& state, command::Gain& command) {
  if (!state.snapshot.selected_event_space_id) co_return std::unexpected(ErrorKind::NotFound);
  auto changed = check_live_gain_change(state.stream_group, *state.snapshot.selected_event_space_id,
                                        command.source_id, command.gain_db);
  if (!changed) co_return std::unexpected(changed.error());
  std::vector<Selection> selections = state.snapshot.selections;
  auto entry = std::find_if(selections.begin(), selections.end(),
                            [&](const Selection& s) { return s.source_id == command.source_id; });
  if (entry == selections.end()) co_return std::unexpected(ErrorKind::AudioInputNotReady);
  *entry = *changed;
  if (auto stored = store_audio_routes(state, selections, std::nullopt); !stored) co_return stored;
  apply_live_gain_change(state.stream_group, *changed);
  state.snapshot.selections = std::move(selections);
  co_return StepResult{};
}

asio::awaitable<StepResult> run_arm(RuntimeState& state, command::ForgetInput& command) {
  if (!has_source(state.snapshot.selections, command.source_id)) co_return std::unexpected(ErrorKind::NotFound);
  if (stream_group_running(state.stream_group)) {
    const StreamGroupState status = stream_group_status(state.stream_group);
    if (!status.summary || status.summary->state != "preview") co_return std::unexpected(ErrorKind::BroadcastActive);
  }
  auto stopped = co_await stop_stream_group(state.stream_group);
  if (!stopped) co_return stopped;
  if (auto idle = check_runtime_idle(state); !idle) co_return idle;
  std::vector<Selection> selections = state.snapshot.selections;
  std::erase_if(selections, [&](const Selection& s) { return s.source_id == command.source_id; });
  if (auto stored = store_audio_routes(state, selections, std::nullopt); !stored) co_return stored;
  state.snapshot.selections = std::move(selections);
  co_return StepResult{};
}

}  // namespace quarn::app
