#pragma once

// The signed-out screen's state. The window owns it; the login card draws it and the
// frame update reacts to password outcomes on it.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/app/login/password_form.hpp"
#include "quarn/app/runtime/runtime_command.hpp"
#include "quarn/core/secret_string.hpp"
#include "quarn/core/uuid.hpp"
#include "quarn/protocol/server_profiles.hpp"

namespace quarn::app {

inline constexpr std::string_view kSetupNotConfirmedMessage =
    "Die Einrichtung wurde nicht bestätigt. Bitte Code und Passwort erneut eingeben.";

struct PendingSetup {
  core::Uuid request_id;
  std::string server_key;
};

struct LoginScreen {
  // The profiles with the id of the active one, the profile the picker shows and the
  // editable name and address of each profile (same order).
  protocol::ServerProfiles profiles;
  std::size_t active_index = 0;
  std::vector<std::string> profile_names;
  std::vector<std::string> profile_addresses;
  std::string username;
  core::SecretString password;
  bool password_revealed = false;
  bool remember = true;
  bool editing_profile = false;
  // Profile edits stay in memory (the design preview).
  bool no_persist = false;
  // Where "Fertig" saves the profiles; none: nowhere.
  std::optional<std::filesystem::path> profiles_path;
  PasswordForm setup_form;
  std::optional<std::string> error_message;
  std::optional<std::string> info_message;
  bool info_ok = true;
  bool setup_mode = false;
  std::optional<PendingSetup> pending_setup;
  std::optional<core::Uuid> handled_outcome;
};

// Reads the server profiles file; an unreadable one gives the built-in set and the
// profile message in `error_message` (the file is kept).
LoginScreen new_login_screen(const std::filesystem::path& profiles_path);
// A screen over the given profiles, as a fresh start would show them.
LoginScreen login_screen_with(protocol::ServerProfiles profiles);
// Refills the picker lists and the active index from `profiles` (index 0 when the
// active id is in no entry).
void refresh_profile_picker(LoginScreen& login);

// The profiles file could not be read: it is kept for the operator to repair, so
// nothing signs in, sets up or saves over it.
inline bool profiles_locked(const LoginScreen& login) { return login.profiles.profile_load_failed; }

// Overwrites the sign-in password, turns its reveal toggle off and clears the set-up form.
void clear_login_secrets(LoginScreen& login);

// Makes the profile at `index` the active one and yields the `restore` for it; nothing
// for an index outside the list.
std::optional<RuntimeCommand> select_server_profile(LoginScreen& login, std::size_t index);

}  // namespace quarn::app
