/*
 * True only while the snapshot has an account and both its server key and account id match.
 */
#include "quarn/app/app/window_states.hpp"

#include "quarn/app/runtime/runtime_snapshot.hpp"

namespace quarn::app {

bool session_scope_matches(const SessionScope& scope, const RuntimeSnapshot& snapshot) {
  return snapshot.account && snapshot.server_key == scope.server_key && snapshot.account->id == scope.account_id;
}

}  // namespace quarn::app
