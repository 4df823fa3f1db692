#pragma once

// The signed-out screen's state. The window owns it; the login card draws it and the
// frame update reacts to password outcomes on it.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/app/runtime/runtime_command.hpp"
#include "quarn/core/secret_string.hpp"
#include "quarn/core/uuid.hpp"
#include "quarn/protocol/server_profiles.hpp"

namespace quarn::app {

inline constexpr std::string_view kSetupNotConfirmedMessage =
    "Die Einrichtung wurde nicht best\u00e4tigt. Bitte Code und Passwort erneut eingeben.";

// The set-up with a one-time code (and, in the account workspace, the change of the
// own password). Every text the operator types here is a secret.
struct PasswordForm {
  core::SecretString code;
  core::SecretString current_password;
  core::SecretString new_password;
  core::SecretString repeated_password;
  std::optional<std::string> message;
  bool reveal = false;
};

// Wipes every field and the message.
void clear_password_form(PasswordForm& form);
// Text in any of the form's fields.
bool password_form_has_text(const PasswordForm& form);

struct PendingSetup {
  core::Uuid request_id;
  std::string server_key;
};

struct LoginScreen {
  // The profiles with the id of the active one, its index and what the picker lists.
  protocol::ServerProfiles profiles;
  std::size_t active_index = 0;
  std::vector<std::string> profile_names;
  std::vector<std::string> profile_addresses;
  std::string username;
  core::SecretString password;
  bool password_revealed = false;
  bool remember = false;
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

// Overwrites the sign-in password, turns its reveal toggle off and clears the set-up form.
void clear_login_secrets(LoginScreen& login);

// Makes the profile at `index` the active one and yields the `restore` for it; nothing
// for an index outside the list.
std::optional<RuntimeCommand> select_server_profile(LoginScreen& login, std::size_t index);

}  // namespace quarn::app
