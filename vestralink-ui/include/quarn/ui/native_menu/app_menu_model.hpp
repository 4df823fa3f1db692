#pragma once

// What the window's menu bar shows and what its entries do, as plain data. The main
// window builds an AppMenuModel from its state every frame; the menu layer
// (native_app_menu.hpp) keeps the installed menu in step with it and reports the
// entries the operator chose as AppMenuAction values. The model owns its texts, so it
// can be compared with, and stored as, the model the menu was last built from.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::ui::native_menu {

// The closed set of menu actions, in this order.
enum class AppMenuActionKind : std::uint8_t {
  account_settings = 0,
  settings = 1,
  switch_profile = 2,  // the only one that carries data: the profile id text
  sign_out = 3,
  quit = 4,
  about = 5,
  edit_event = 6,
  video_sources = 7,
  network_inputs = 8,
  connection_test = 9,
  encoder_access = 10,
  listener_notice = 11,
  statistics = 12,
  recordings = 13,
  upload_log = 14,
  team = 15,
  glossaries = 16,
};

inline constexpr std::array<AppMenuActionKind, 17> kAppMenuActionKinds = {
    AppMenuActionKind::account_settings, AppMenuActionKind::settings,        AppMenuActionKind::switch_profile,
    AppMenuActionKind::sign_out,         AppMenuActionKind::quit,            AppMenuActionKind::about,
    AppMenuActionKind::edit_event,       AppMenuActionKind::video_sources,   AppMenuActionKind::network_inputs,
    AppMenuActionKind::connection_test,  AppMenuActionKind::encoder_access,  AppMenuActionKind::listener_notice,
    AppMenuActionKind::statistics,       AppMenuActionKind::recordings,      AppMenuActionKind::upload_log,
    AppMenuActionKind::team,             AppMenuActionKind::glossaries,
};

// One menu action. Every kind but switch_profile is the kind alone; switch_profile
// carries the profile's id as lower-case hyphenated text.
class AppMenuAction {
 public:
  // A kind without data; switch_profile made this way names no profile (an empty id
  // matches none). Implicit: a plain kind is a complete action.
  AppMenuAction(AppMenuActionKind kind) : kind_(kind) {}
  static AppMenuAction switch_profile(std::string profile_id);

  AppMenuActionKind kind() const { return kind_; }
  // The profile id of a switch_profile action; empty for every other kind.
  const std::string& profile_id() const { return profile_id_; }

  bool operator==(const AppMenuAction&) const = default;

 private:
  AppMenuActionKind kind_;
  std::string profile_id_;
};

// The entry text of an action's menu item ("Profileinstellungen …", "Statistik", …).
// switch_profile has no fixed text (its items show the profiles' names): empty.
std::string_view menu_entry_text(AppMenuActionKind kind);

// The titles of the model's four menus, left to right.
inline constexpr std::string_view kEventMenuTitle = "Veranstaltung";
inline constexpr std::string_view kManagementMenuTitle = "Verwaltung";
inline constexpr std::string_view kAdminMenuTitle = "Admin";
inline constexpr std::string_view kEvaluationMenuTitle = "Auswertung";

struct AppMenuItem {
  std::string label;
  AppMenuAction action;
  bool enabled = false;  // the item's own condition; the menu also applies menu_action_state

  bool operator==(const AppMenuItem&) const = default;
};

// An item carrying the action's fixed entry text.
AppMenuItem app_menu_item(AppMenuActionKind kind, bool enabled);

struct AppMenuGroup {
  std::string title;
  std::vector<AppMenuItem> items;

  bool operator==(const AppMenuGroup&) const = default;
};

// One server profile of the login screen, as the "Serverprofil" submenu lists it.
struct ServerProfileMenuItem {
  std::string id_text;       // the profile's UUID, hyphenated lower-case (36 characters)
  std::string name;          // the profile's name, shown as the item's text
  bool has_address = false;  // the profile's server address is not empty: it can be chosen
  bool is_active = false;    // the login screen's active profile: the checked item

  bool operator==(const ServerProfileMenuItem&) const = default;
};

struct AppMenuModel {
  // Derived from server, account, active profile, selected event and broadcast; only
  // its equality matters.
  std::string change_key;
  std::vector<ServerProfileMenuItem> server_profiles;  // in the login screen's order
  std::vector<AppMenuGroup> groups;                    // the menus right of "Vestralink"
  std::optional<std::string> account_label;            // absent while nobody is signed in
  bool navigation_enabled = false;
  bool sign_out_enabled = false;

  bool operator==(const AppMenuModel&) const = default;
};

// Whether `action` may be carried out in `model`: quit and about always; everything
// else only with an account label; account settings and settings with the navigation
// flag, and so do the glossaries of the application menu; sign-out with the sign-out flag; a profile switch with the sign-out flag and a
// profile entry of exactly that id that has an address and is not the active one; the
// actions from edit_event to team with the navigation flag and an enabled item of that
// action in the model's groups.
bool menu_action_state(const AppMenuModel& model, const AppMenuAction& action);

}  // namespace quarn::ui::native_menu
