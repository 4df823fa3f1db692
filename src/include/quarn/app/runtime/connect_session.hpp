#pragma once

// Attaching the runtime to a server: the `login` and `restore` commands. The runtime is
// made idle and empty first (profiles saved, all activity stopped, the previous
// server's client kept aside, a fresh visible state), then the sign-in or restore runs,
// the server is checked, the lists the screens need are loaded and the first active
// event space is selected.

#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "quarn/app/runtime/runtime_state.hpp"
#include "quarn/core/error_kind.hpp"
#include "quarn/core/secret_string.hpp"
#include "quarn/protocol/server_profiles.hpp"

namespace quarn::app {

// What `login` brings; `restore` has none.
struct LoginCredentials {
  std::string username;
  core::SecretString password;
  bool remember = false;
};

// Signs in with `credentials`, or restores the stored sign-in of the active profile's
// server without them. One kind on failure; the steps already done stay done (see the
// implementation). The password is wiped before the call returns, whatever the outcome.
boost::asio::awaitable<std::expected<void, core::ErrorKind>> connect_session(
    RuntimeState& state, const protocol::ServerProfiles& profiles, std::optional<LoginCredentials>& credentials);

// Aborts and drops the running statistics task (its result is never applied) and
// resets the statistics state of the snapshot.
void clear_statistics_state(RuntimeState& state);

}  // namespace quarn::app
