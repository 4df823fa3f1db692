#pragma once

// What the commands that act on the loaded broadcast share (listener notices and live
// translation channels): the check that a dialog's command still belongs to the
// current session and broadcast, the comparison of configurations, and storing a
// broadcast the server sent back.

#include <optional>

#include "quarn/app/runtime/command_handler.hpp"
#include "quarn/app/runtime/runtime_state.hpp"
#include "quarn/event_config/event_config.hpp"
#include "quarn/protocol/event.hpp"

namespace quarn::app {

// A dialog's scope against the session's. A dialog opened while nobody was signed in
// carries the empty scope, which matches only a state without a session.
bool scope_matches(const RuntimeState& state, const SessionScope& scope);

// The command's scope, space and broadcast are the ones the runtime works on now;
// AccountChanged otherwise.
StepResult check_broadcast_target(const RuntimeState& state, const SessionScope& scope, const core::Uuid& space_id,
                                  const core::Uuid& event_id);

// A record the server sent back is stored only when it belongs to the signed-in
// organisation.
bool of_own_organisation(const RuntimeState& state, const core::Uuid& organisation);

// The identity kept for `key` (made on first use): a request repeated after a lost
// answer carries the same one, so the server does not act twice.
core::Uuid identity_for(UuidMap<core::Uuid>& identities, const core::Uuid& key);

// Configurations are the same when their JSON values are.
bool same_config(const event_config::EventConfig& a, const event_config::EventConfig& b);

// The broadcast and its configuration become the runtime's, together. With
// `abort_sync` the background jobs are stopped first, so no older result of theirs
// overwrites the new copy.
void store_broadcast(RuntimeState& state, protocol::Event event, bool abort_sync);

}  // namespace quarn::app
