/*
 * Decides whether an operator command may run now and hands it to the run_arm overload for its
 * type. handle_command passes its command to handle_command_with_arms, which checks the start
 * context, connection tests and playback in that order, and aborts background sync on the way. The
 * arm then comes from a table indexed by the command's position in the variant. The arm runner is
 * a parameter, so a caller can put other arms behind the same checks.
 */
#include "quarn/app/runtime/command_handler.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <variant>

#include "quarn/app/runtime/background_sync.hpp"
#include "quarn/app/runtime/command_arms.hpp"
#include "quarn/app/runtime/connection_test_task.hpp"
#include "quarn/protocol/event_state.hpp"

namespace quarn::app {

namespace asio = boost::asio;
using core::ErrorKind;
using protocol::EventStatus;

std::optional<SessionScope> session_scope_of(const RuntimeSnapshot& snapshot) {
  if (!snapshot.account) return std::nullopt;
  return SessionScope{snapshot.server_key, snapshot.account->id};
}

// Builds the context that a StartWithInputs command must match, or nothing when no start is
// possible. A Prepared broadcast whose end has not been requested still yields a context, with its
// id, so an unfinished start can be repeated.
std::optional<StartContext> start_broadcast_context(const RuntimeSnapshot& snapshot) {
  if (!snapshot.event_spaces || !snapshot.selected_event_space_id) return std::nullopt;
  const auto& spaces = *snapshot.event_spaces;
  const auto space = std::find_if(spaces.begin(), spaces.end(), [&](const protocol::EventSpace& candidate) {
    return candidate.id == *snapshot.selected_event_space_id;
  });
  if (space == spaces.end()) return std::nullopt;
  if (!snapshot.config_in_use) return std::nullopt;
  if (snapshot.broadcast) {
    const auto status = snapshot.broadcast->status;
    if (protocol::broadcast_running(status)) return std::nullopt;
    if (status == EventStatus::Prepared && snapshot.broadcast->end_requested_at) return std::nullopt;
  }
  if (snapshot.server_key.empty() || !snapshot.account) return std::nullopt;

  StartContext context;
  context.scope = SessionScope{snapshot.server_key, snapshot.account->id};
  context.event_space_id = space->id;
  context.revision = space->revision;
  context.status = space->status;
  if (snapshot.broadcast) context.broadcast_id = snapshot.broadcast->id;
  return context;
}

asio::awaitable<void> await_connection_test(RuntimeState& state) {
  co_await cancel_connection_test(state);
  state.auto_test_pending = false;
}

namespace {

// A test the operator started lets only these through: the device list, closing the
// window, and the request to cancel that test.
bool passes_connection_test(const RuntimeCommand& command) {
  if (std::holds_alternative<command::RefreshDevices>(command)) return true;
  if (std::holds_alternative<command::Shutdown>(command)) return true;
  // Only the cancelling form passes; a request for another test is refused while one runs.
  if (const auto* connection = std::get_if<command::Connection>(&command)) return connection->cancel;
  return false;
}

// The commands that would start capture, a broadcast, a monitor or a route, which must
// not compete with a recording that is played back.
bool blocked_by_playback(const RuntimeCommand& command) {
  if (std::holds_alternative<command::Preview>(command) || std::holds_alternative<command::Start>(command) ||
      std::holds_alternative<command::StartWithInputs>(command) ||
      std::holds_alternative<command::StartAfterConnection>(command)) {
    return true;
  }
  // Switching a monitor or route off stays possible during playback; only switching it on is
  // blocked.
  if (const auto* monitor = std::get_if<command::Monitor>(&command)) return monitor->on;
  if (const auto* route = std::get_if<command::Route>(&command)) return route->enabled;
  return false;
}

template <class Command>
asio::awaitable<StepResult> dispatch_arm(RuntimeState& state, RuntimeCommand& command) {
  auto& payload = std::get<Command>(command);
  auto result = co_await run_arm(state, payload);
  co_return result;
}

using ArmEntry = asio::awaitable<StepResult> (*)(RuntimeState&, RuntimeCommand&);

// Entries follow the order of the variant's alternatives, which is what makes command.index() a
// valid key. A new alternative without a run_arm overload fails to compile.
template <std::size_t... I>
constexpr std::array<ArmEntry, sizeof...(I)> make_arm_table(std::index_sequence<I...>) {
  return {&dispatch_arm<std::variant_alternative_t<I, RuntimeCommandVariant>>...};
}

constexpr auto kArms = make_arm_table(std::make_index_sequence<kRuntimeCommandCount>{});

}  // namespace

namespace {

asio::awaitable<StepResult> run_own_arm(RuntimeState& state, RuntimeCommand& command) {
  const auto arm = kArms[command.index()];
  auto result = co_await arm(state, command);
  co_return result;
}

}  // namespace

asio::awaitable<StepResult> handle_command(RuntimeState& state, RuntimeCommand command) {
  static const ArmRunner own_arms = run_own_arm;
  auto result = co_await handle_command_with_arms(state, std::move(command), own_arms);
  co_return result;
}

// The command is held by value in this coroutine, so the references the arms take into it stay
// valid while they are suspended.
asio::awaitable<StepResult> handle_command_with_arms(RuntimeState& state, RuntimeCommand command,
                                                     const ArmRunner& arms) {
  if (const auto* start = std::get_if<command::StartWithInputs>(&command)) {
    const auto current = start_broadcast_context(state.snapshot);
    // A command made at space revision 4 is refused once the snapshot holds revision 5, so the
    // operator never starts from an outdated view.
    if (!current || *current != start->context) co_return std::unexpected(ErrorKind::Conflict);
  }

  const bool starts = std::holds_alternative<command::Start>(command) ||
                      std::holds_alternative<command::StartWithInputs>(command);
  // Must come before the next check, which would otherwise refuse the start because of the
  // automatic test's own task.
  if (state.auto_test_pending && starts) {
    co_await await_connection_test(state);
  }

  if (state.connection_test_task && !passes_connection_test(command)) {
    co_return std::unexpected(ErrorKind::ConnectionTesting);
  }

  // Placed after the refusals above, so a command turned away there leaves background sync
  // running.
  abort_background_sync(state);

  if (state.archive_player && archive_player_active(state.archive_player->status().phase) &&
      blocked_by_playback(command)) {
    co_return std::unexpected(ErrorKind::ProfileSwitchBlocked);
  }

  auto result = co_await arms(state, command);
  co_return result;
}

}  // namespace quarn::app
