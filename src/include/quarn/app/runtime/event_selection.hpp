#pragma once

// Moving the runtime from one working context to another: selecting an event space and
// stopping every running activity; and the check-and-load step of the archive view.
//
// The settings folder (`settings_dir`) and the place of the server profiles
// (`server_profiles_path`) come from the application shell: settings_folder.hpp and
// server_profiles.hpp.

#include <expected>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "quarn/app/runtime/runtime_command.hpp"
#include "quarn/app/runtime/runtime_services.hpp"
#include "quarn/app/runtime/runtime_state.hpp"
#include "quarn/core/error_kind.hpp"
#include "quarn/core/uuid.hpp"
#include "quarn/protocol/event.hpp"
#include "quarn/protocol/event_space.hpp"
#include "quarn/sender_client/api_client.hpp"

namespace quarn::app {

// Replaces the listed entry of the space (copy on write: published snapshots keep
// their list); a space that is not listed leaves the list alone.
void replace_listed_space(RuntimeSnapshot& snapshot, const protocol::EventSpace& space);

// Makes the event space the one the runtime works on: reloads it, stops all activity,
// resets the event-bound state, loads its current broadcast, decides the configuration
// in use, restores the saved inputs and routes of the scope and restarts the route
// receivers. Refused while the runtime is not idle (nothing changes then); a later
// failure leaves the steps already done in place, except that a broadcast that cannot
// be loaded clears the broadcast and configuration of the previous space.
boost::asio::awaitable<std::expected<void, core::ErrorKind>> select_event_space(RuntimeState& state,
                                                                                const core::Uuid& event_space_id);

// Stops connection test, archive playback, background jobs, receivers, outputs and the
// stream group, in this order. Never fails; a stream group that does not end within its
// stop limit is left to end on its own.
boost::asio::awaitable<void> stop_all_activity(RuntimeState& state);

// Stops the player and waits until its task has ended; the task's outcome is discarded.
boost::asio::awaitable<void> await_player_task(ArchivePlayer& player);

// Takes the archive player out of the state, stops it and waits for its task; the
// archive view keeps the player's final state.
boost::asio::awaitable<void> stop_archive_player(RuntimeState& state);

// Forgets everything that belonged to the selected event space: route targets and open
// outputs, routes, monitor texts and figures, participant link, encoder access and the
// saved-input selections. The selection itself, broadcast and configuration stay.
void reset_event_bound_state(RuntimeState& state);


// One broadcast of an event space for the archive view, only for the account the view
// was opened for, both records of that account's organisation, and only while the
// broadcast's archive can be used (else Conflict). AccountChanged when the account or
// the records do not match. Reads no runtime state.
boost::asio::awaitable<std::expected<protocol::Event, core::ErrorKind>> load_archive_event(
    const sender_client::ApiClient& client, const SessionScope& scope, const core::Uuid& event_space_id,
    const core::Uuid& broadcast_id);

}  // namespace quarn::app
