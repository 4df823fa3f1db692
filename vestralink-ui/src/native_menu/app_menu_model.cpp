/*
 * Supplies the texts of the application menu and decides which of its actions may run. Entries are
 * built from an action kind through app_menu_item, while menu_action_state checks an action
 * against the current model. That check passes through gates in a fixed order: actions that are
 * always available, then the account, then rules for single kinds, and last the menu groups
 * themselves.
 */
#include "quarn/ui/native_menu/app_menu_model.hpp"

#include <algorithm>
#include <utility>

namespace quarn::ui::native_menu {

// Keeps the profile id with the action, so that menu_action_state can look the profile up again.
AppMenuAction AppMenuAction::switch_profile(std::string profile_id) {
  AppMenuAction action(AppMenuActionKind::switch_profile);
  action.profile_id_ = std::move(profile_id);
  return action;
}

// Switching profiles has no fixed text and yields an empty view, so its label must come from
// elsewhere. The return after the switch covers values outside the enumeration.
std::string_view menu_entry_text(AppMenuActionKind kind) {
  switch (kind) {
    case AppMenuActionKind::account_settings: return "Profileinstellungen …";
    case AppMenuActionKind::settings: return "Einstellungen …";
    case AppMenuActionKind::switch_profile: return {};
    case AppMenuActionKind::sign_out: return "Abmelden";
    case AppMenuActionKind::quit: return "Vestralink beenden";
    case AppMenuActionKind::about: return "Über Vestralink";
    case AppMenuActionKind::edit_event: return "Veranstaltung bearbeiten …";
    case AppMenuActionKind::video_sources: return "Videoquellen …";
    case AppMenuActionKind::network_inputs: return "Netzwerkeingänge …";
    case AppMenuActionKind::connection_test: return "Verbindung prüfen …";
    case AppMenuActionKind::encoder_access: return "Encoderzugang …";
    case AppMenuActionKind::listener_notice: return "Hinweis an Zuhörer …";
    case AppMenuActionKind::statistics: return "Statistik";
    case AppMenuActionKind::recordings: return "Aufnahmen & Transkripte";
    case AppMenuActionKind::upload_log: return "Protokoll an Server senden …";
    case AppMenuActionKind::team: return "Team verwalten …";
    case AppMenuActionKind::glossaries: return "Glossare …";
  }
  return {};
}

AppMenuItem app_menu_item(AppMenuActionKind kind, bool enabled) {
  return AppMenuItem{.label = std::string(menu_entry_text(kind)), .action = kind, .enabled = enabled};
}

// Answers from the model passed in, so an action from an older menu is judged by the present
// state.
bool menu_action_state(const AppMenuModel& model, const AppMenuAction& action) {
  switch (action.kind()) {
    case AppMenuActionKind::quit:
    case AppMenuActionKind::about: return true;
    default: break;
  }
  // Without an account, everything but quit and about is off.
  if (!model.account_label) return false;
  switch (action.kind()) {
    case AppMenuActionKind::account_settings:
    case AppMenuActionKind::settings:
    case AppMenuActionKind::glossaries: return model.navigation_enabled;
    case AppMenuActionKind::sign_out: return model.sign_out_enabled;
    case AppMenuActionKind::switch_profile: {
      // The active profile cannot be chosen again, and one without an address leads nowhere.
      const auto& profiles = model.server_profiles;
      const auto entry = std::ranges::find(profiles, action.profile_id(), &ServerProfileMenuItem::id_text);
      // The end check must precede the dereferences: an id no longer in the list yields false.
      // Switching also needs sign-out to be enabled.
      return model.sign_out_enabled && entry != profiles.end() && entry->has_address && !entry->is_active;
    }
    default: break;
  }
  // The remaining kinds count only if some group holds an equal, enabled item: with statistics in
  // no group, the answer is false even when navigation is enabled.
  if (!model.navigation_enabled) return false;
  return std::ranges::any_of(model.groups, [&](const AppMenuGroup& group) {
    return std::ranges::any_of(group.items,
                               [&](const AppMenuItem& item) { return item.enabled && item.action == action; });
  });
}

}  // namespace quarn::ui::native_menu
