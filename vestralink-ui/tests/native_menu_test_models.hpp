/*
 * Supplies ready-made AppMenuModel values for tests, plus printers that give gtest readable text
 * for menu actions and paths. signed_in_model builds on window_groups, and signed_out_model edits
 * a copy of the signed-in one. A test takes a model by value and changes it freely, using
 * group_item to reach a single entry in place. The printers sit in the outer namespace rather than
 * in test_models, so that gtest finds them by argument-dependent lookup.
 */
#pragma once

// Menu models the native-menu tests start from: a signed-in operator with three server
// profiles (the active one, another one that can be chosen, one without an address)
// and the window's four menus with every item enabled.

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "quarn/ui/native_menu/app_menu_model.hpp"
#include "quarn/ui/native_menu/menu_backend.hpp"

namespace quarn::ui::native_menu {

// Readable failure messages.
inline void PrintTo(const AppMenuAction& action, std::ostream* out) {
  *out << "action " << static_cast<int>(action.kind());
  if (!menu_entry_text(action.kind()).empty()) *out << " \"" << menu_entry_text(action.kind()) << "\"";
  if (!action.profile_id().empty()) *out << " " << action.profile_id();
}

inline void PrintTo(const MenuEntryPath& path, std::ostream* out) {
  *out << "{" << path.menu << ", " << path.entry;
  if (path.child) *out << ", " << *path.child;
  *out << "}";
}

}  // namespace quarn::ui::native_menu

namespace quarn::ui::native_menu::test_models {

inline const std::string kActiveProfile = "0b7c9a52-3f0e-4c1a-9d2e-5a6b7c8d9e0f";
inline const std::string kOtherProfile = "1c8d0b63-4a1f-4d2b-8e3f-6b7c8d9e0f1a";
inline const std::string kEmptyProfile = "2d9e1c74-5b2a-4e3c-9f40-7c8d9e0f1a2b";

inline std::vector<AppMenuGroup> window_groups() {
  using enum AppMenuActionKind;
  auto group = [](std::string_view title, std::vector<AppMenuActionKind> kinds) {
    AppMenuGroup out{.title = std::string(title)};
    for (AppMenuActionKind kind : kinds) out.items.push_back(app_menu_item(kind, true));
    return out;
  };
  return {group(kEventMenuTitle,
                {edit_event, video_sources, network_inputs, connection_test, encoder_access, listener_notice}),
          group(kManagementMenuTitle, {team}), group(kAdminMenuTitle, {upload_log}),
          group(kEvaluationMenuTitle, {statistics, recordings})};
}

inline AppMenuModel signed_in_model() {
  AppMenuModel model;
  // Five segments joined by colons. signed_out_model replaces the account and event segments with
  // "none", so the two models never share a key.
  model.change_key = "server-1:account-7:" + kActiveProfile + ":event-3:none";
  model.server_profiles = {{.id_text = kActiveProfile, .name = "Produktion", .has_address = true, .is_active = true},
                           {.id_text = kOtherProfile, .name = "Probe", .has_address = true},
                           {.id_text = kEmptyProfile, .name = "Leer"}};
  model.groups = window_groups();
  model.account_label = "Maria Beispiel";
  model.navigation_enabled = true;
  model.sign_out_enabled = true;
  return model;
}

inline AppMenuModel signed_out_model() {
  // Starts from the full signed-in model: profiles, groups and both enabled flags stay as they
  // were, and only the change key and the account label differ.
  AppMenuModel model = signed_in_model();
  model.change_key = "server-1:none:" + kActiveProfile + ":none:none";
  model.account_label.reset();
  return model;
}

// The item of `kind` in the model's groups.
inline AppMenuItem& group_item(AppMenuModel& model, AppMenuActionKind kind) {
  // Returns a reference into the model, so edits take effect there, but it is valid only until the
  // groups or their items are reallocated.
  for (AppMenuGroup& group : model.groups) {
    for (AppMenuItem& item : group.items) {
      if (item.action == AppMenuAction(kind)) return item;
    }
  }
  static AppMenuItem missing{.label = {}, .action = kind};
  return missing;
}

}  // namespace quarn::ui::native_menu::test_models
