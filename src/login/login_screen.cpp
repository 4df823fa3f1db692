/*
 * Creates the state behind the sign-in card and keeps its picker in step with the profile list.
 * refresh_profile_picker copies names and addresses in list order, so one index serves the list
 * and both drafts. new_login_screen opens the list from its file, keeps the path for later saves
 * and shows a notice from loading as the error message.
 */
#include "quarn/app/login/login_screen.hpp"

#include <algorithm>
#include <utility>

#include "quarn/app/profiles/server_profiles.hpp"

namespace quarn::app {

void refresh_profile_picker(LoginScreen& login) {
  login.profile_names.clear();
  login.profile_addresses.clear();
  // Stays at the first entry if no id matches the active one. Edits not yet taken over are lost in
  // the rebuild.
  login.active_index = 0;
  const auto& entries = login.profiles.profiles;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    login.profile_names.push_back(entries[i].name);
    login.profile_addresses.push_back(entries[i].server_url);
    if (entries[i].id == login.profiles.active_id) login.active_index = i;
  }
}

LoginScreen login_screen_with(protocol::ServerProfiles profiles) {
  LoginScreen login;
  login.profiles = std::move(profiles);
  refresh_profile_picker(login);
  return login;
}

LoginScreen new_login_screen(const std::filesystem::path& profiles_path) {
  ProfileState state = open_server_profiles(profiles_path);
  LoginScreen login = login_screen_with(std::move(state.profiles));
  login.error_message = std::move(state.notice);
  login.profiles_path = profiles_path;
  return login;
}

void clear_login_secrets(LoginScreen& login) {
  login.password.clear();
  login.password_revealed = false;
  clear_password_form(login.setup_form);
}

// An index past the end changes nothing and gives no command.
std::optional<RuntimeCommand> select_server_profile(LoginScreen& login, std::size_t index) {
  if (index >= login.profiles.profiles.size()) return std::nullopt;
  clear_login_secrets(login);
  login.profiles.active_id = login.profiles.profiles[index].id;
  login.active_index = index;
  return RuntimeCommand{command::Restore{login.profiles}};
}

}  // namespace quarn::app
