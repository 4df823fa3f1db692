// The two password operations: the first password of an account, set with the one-time
// setup code from the sign-in screen, and the change of the signed-in account's
// password. The server ends every session of an account whose password changes, so a
// change that went through leaves the runtime signed out with its stored login gone.

#include <algorithm>
#include <utility>

#include "quarn/app/profiles/server_profiles.hpp"
#include "quarn/app/runtime/command_arms.hpp"
#include "quarn/app/runtime/connection_test_task.hpp"
#include "quarn/app/runtime/event_selection.hpp"
#include "quarn/app/runtime/team_state.hpp"
#include "quarn/core/unicode.hpp"
#include "quarn/sender_client/server_address.hpp"

namespace quarn::app {

namespace asio = boost::asio;
using core::ErrorKind;

namespace {

// The screens check the repetition themselves; here only the length rule applies.
bool new_password_fits(const core::SecretString& password) { return new_password_acceptable(password, password); }

void release_archive_save(RuntimeState& state) {
  if (!state.archive_save_task) return;
  state.archive_save_task->cancel();  // the save task ends by itself once it sees the flag
  state.archive_save_task.reset();
}

// Nobody is signed in any longer: the visible state starts afresh for the same server.
void reset_visible_state(RuntimeState& state, const std::string& server_key) {
  state.snapshot = snapshot_default();
  state.snapshot.server_key = server_key;
}

asio::awaitable<StepResult> set_up_password(RuntimeState& state, const command::Password& command,
                                            const password_action::Setup& setup) {
  if (state.snapshot.account || command.account_id) co_return std::unexpected(ErrorKind::AccountChanged);

  // A set whose active id names no profile cannot come from the sign-in screen.
  const auto& profiles = setup.profiles.profiles;
  const bool has_active = std::any_of(profiles.begin(), profiles.end(),
                                      [&](const ServerProfile& p) { return p.id == setup.profiles.active_id; });
  if (!has_active) co_return std::unexpected(ErrorKind::Invalid);
  auto address = sender_client::normalize_server_url(active_profile(setup.profiles).server_url, true);
  if (!address) co_return std::unexpected(address.error());
  if (address->href() != command.server_key) co_return std::unexpected(ErrorKind::Invalid);
  if (core::unicode::trim_white_space(setup.setup_code.expose()).empty()) {
    co_return std::unexpected(ErrorKind::Invalid);
  }
  if (!new_password_fits(setup.new_password)) co_return std::unexpected(ErrorKind::Invalid);

  auto client = sender_client::ApiClient::create(state.executor, state.blocking, *address, state.credential_store);
  if (!client) co_return std::unexpected(client.error());
  auto saved = save_server_profiles(setup.profiles, state.settings_folder / kServerProfilesFileName);
  if (!saved) co_return std::unexpected(ErrorKind::PreferencesUnavailable);

  // The new client knows no session, so the request carries no authorization.
  auto answer = co_await client->setup_password(setup.setup_code, setup.new_password);
  if (!answer) co_return std::unexpected(answer.error());

  co_await stop_all_activity(state);
  state.client_cache.erase(command.server_key);
  release_archive_save(state);
  state.api_client = std::move(*client);
  reset_visible_state(state, command.server_key);
  co_return StepResult{};
}

asio::awaitable<StepResult> change_password(RuntimeState& state, const command::Password& command,
                                            const password_action::Change& change) {
  const auto& account = state.snapshot.account;
  if (command.server_key != state.snapshot.server_key || !account || !command.account_id ||
      *command.account_id != account->id) {
    co_return std::unexpected(ErrorKind::AccountChanged);
  }
  if (broadcast_on_air(state.snapshot)) co_return std::unexpected(ErrorKind::BroadcastActive);
  if (change.current_password.empty() || !new_password_fits(change.new_password)) {
    co_return std::unexpected(ErrorKind::Invalid);
  }
  auto client = clone_event_context(state);
  if (!client) co_return std::unexpected(client.error());

  // Holds the session lock from the token to the deletion of the stored login; a 2xx or
  // 401 answer drops the session.
  auto changed = co_await client->change_password(change.current_password, change.new_password);
  StepResult result;
  if (!changed) result = std::unexpected(changed.error());

  // Also a failed token refresh may have ended the session.
  auto view = co_await client->current_account();
  if (!view.account) {
    co_await stop_all_activity(state);
    release_archive_save(state);
    state.client_cache.erase(command.server_key);
    state.api_client.reset();
    reset_visible_state(state, command.server_key);
  }
  co_return result;
}

}  // namespace

asio::awaitable<StepResult> run_arm(RuntimeState& state, command::Password& command) {
  StepResult result;
  if (auto idle = check_runtime_idle(state); !idle) {
    result = std::unexpected(idle.error());
  } else if (const auto* setup = std::get_if<password_action::Setup>(&command.action)) {
    auto outcome = co_await set_up_password(state, command, *setup);
    result = outcome;
  } else {
    const auto& change = std::get<password_action::Change>(command.action);
    auto outcome = co_await change_password(state, command, change);
    result = outcome;
  }

  PasswordResult done;
  done.server_key = command.server_key;
  done.request_id = command.request_id;
  done.account_id = command.account_id;
  done.outcome = result ? ResultMarker::kSucceeded : ResultMarker::kFailed;
  done.signed_out = command.account_id.has_value() && !state.snapshot.account;
  state.snapshot.password_result = std::move(done);
  co_return result;
}

}  // namespace quarn::app
