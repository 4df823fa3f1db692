/*
 * Compares a dialog's command with the runtime's snapshot and writes a received broadcast into it.
 * Callers check the target before their request and the answer before storing it, because storing
 * does no checks of its own.
 */
#include "broadcast_actions.hpp"

#include <utility>

#include "quarn/app/runtime/background_sync.hpp"

namespace quarn::app {

bool scope_matches(const RuntimeState& state, const SessionScope& scope) {
  auto current = session_scope_of(state.snapshot);
  if (!current) return scope == SessionScope{};
  return *current == scope;
}

bool of_own_organisation(const RuntimeState& state, const core::Uuid& organisation) {
  return state.snapshot.account && state.snapshot.account->organization_id == organisation;
}

core::Uuid identity_for(UuidMap<core::Uuid>& identities, const core::Uuid& key) {
  auto found = identities.find(key);
  if (found != identities.end()) return found->second;
  // The new identity is kept in the caller's map, so it lasts as long as that entry does; once the
  // entry is removed, the same key gets a different one.
  const core::Uuid made = core::Uuid::new_v4();
  identities.emplace(key, made);
  return made;
}

StepResult check_broadcast_target(const RuntimeState& state, const SessionScope& scope, const core::Uuid& space_id,
                                  const core::Uuid& event_id) {
  const auto changed = std::unexpected(core::ErrorKind::AccountChanged);
  if (!scope_matches(state, scope)) return changed;
  const auto& snapshot = state.snapshot;
  // A missing space or broadcast counts as a change too, just like a different one.
  if (!snapshot.selected_event_space_id || *snapshot.selected_event_space_id != space_id) return changed;
  if (!snapshot.broadcast || snapshot.broadcast->id != event_id) return changed;
  return {};
}

bool same_config(const event_config::EventConfig& a, const event_config::EventConfig& b) {
  return event_config::event_config_to_value(a) == event_config::event_config_to_value(b);
}

void store_broadcast(RuntimeState& state, protocol::Event event, bool abort_sync) {
  if (abort_sync) abort_background_sync(state);
  // The configuration is copied before the move below empties the event.
  state.snapshot.config_in_use = event.config;
  state.snapshot.broadcast = std::move(event);
}

}  // namespace quarn::app
