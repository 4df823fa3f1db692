#pragma once

// The command handler: carries out one RuntimeCommand against the runtime state. Every
// command first passes the same guards in a fixed order (start context, automatic
// connection test, running connection test, background sync, archive playback), then
// goes to its arm. The handler has the state to itself while it runs: the loop takes no
// other command and no tick meanwhile.

#include <expected>
#include <functional>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "quarn/app/runtime/runtime_command.hpp"
#include "quarn/app/runtime/runtime_snapshot.hpp"
#include "quarn/app/runtime/runtime_state.hpp"
#include "quarn/core/error_kind.hpp"

namespace quarn::app {

using StepResult = std::expected<void, core::ErrorKind>;

// The signed-in session's scope; none while nobody is signed in.
std::optional<SessionScope> session_scope_of(const RuntimeSnapshot& snapshot);

// The context a start dialog is built from, or none when a start is not possible now:
// a signed-in session, the selected event space in the list with its configuration
// known, and no broadcast that runs (live, interrupted, finalizing, or prepared with an
// end requested).
std::optional<StartContext> start_broadcast_context(const RuntimeSnapshot& snapshot);

// Cancels a running connection test and waits for its end, then clears the mark of an
// automatic test.
boost::asio::awaitable<void> await_connection_test(RuntimeState& state);

// The guards, then the command's arm. The command is owned for the whole run; whatever
// its arm does not take over (secrets included) is released when the handler ends.
boost::asio::awaitable<StepResult> handle_command(RuntimeState& state, RuntimeCommand command);

// The same guards in front of other arms (tests check the guards on their own with it).
using ArmRunner = std::function<boost::asio::awaitable<StepResult>(RuntimeState&, RuntimeCommand&)>;
boost::asio::awaitable<StepResult> handle_command_with_arms(RuntimeState& state, RuntimeCommand command,
                                                            const ArmRunner& arms);

}  // namespace quarn::app
