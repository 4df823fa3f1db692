/*
 * Builds the native menu's content from the app's state and carries out the entries the user
 * chooses. apply_native_menu is the way in: it derives a model, hands it to the platform menu and
 * passes each action it gets back to handle_menu_action. That function derives the model again and
 * drops an action the present state no longer permits. The same rules thus decide what the menu
 * offers and what a click may do.
 */
#include "quarn/app/app/native_menu_model.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "quarn/app/app/action_guards.hpp"
#include "quarn/app/app/command_dispatch.hpp"
#include "quarn/app/app/control_room_app.hpp"
#include "quarn/app/diagnostics/diagnostic_log.hpp"
#include "quarn/app/runtime/connection_test_task.hpp"
#include "quarn/protocol/event_state.hpp"

namespace quarn::app {

namespace menu = ui::native_menu;
using menu::AppMenuActionKind;

namespace {

// A present id gets a leading "=" and a missing one is written as the marker alone, so the key
// shows the difference between the two.
std::string marked_id(const std::optional<core::Uuid>& id) {
  return id ? fmt::format("={}", *id) : std::string(kAbsentIdMarker);
}

// Any dialog or confirmation of the window takes the menu's workspace entries away.
bool dialog_open(const ControlRoomApp& app) {
  // Members that hold a dialog's state count as open as soon as they have a value. A new dialog
  // belongs in this list unless modal_open already covers it; otherwise the menu's entries stay
  // usable behind it.
  return app.modal_open || app.connection_test || app.log_upload || app.start_confirmation || app.start_broadcast ||
         app.live_translation || app.audience_notice || app.encoder_access || app.duplicate || app.pending_removal ||
         app.participant_access_open || app.stop_confirm_open || app.close_confirm_open ||
         app.event_discard_confirm_open || app.updater.dialog_open;
}

// The installation that follows the start, while it loads, verifies or starts the installer.
bool automatic_update_busy(const UpdaterState& updater) {
  // Both conditions are needed: a download or a ready update blocks the menu only while the
  // automatic installation is running.
  return updater.auto_install == AutoInstall::Running &&
         (std::holds_alternative<UpdateDownloading>(updater.phase) || std::holds_alternative<UpdateReady>(updater.phase));
}

// Video sources and network inputs change the event's signal paths: not while audio
// runs or the broadcast is on air (one whose end was asked for no longer counts).
bool signal_paths_editable(const ControlRoomApp& app, const RuntimeSnapshot& snapshot) {
  // Without a selected event there are no signal paths to edit, so the general editing rule is not
  // even asked.
  if (!snapshot.selected_event_space_id) return false;
  return editing_free(app, snapshot);
}

// The flags tell whether each entry suits the event and the runtime's state. Whether the menu may
// navigate at all is decided separately in menu_navigation_enabled, which is why some entries are
// simply true here.
std::vector<menu::AppMenuGroup> menu_groups(const ControlRoomApp& app, const RuntimeSnapshot& snapshot) {
  const bool selected = snapshot.selected_event_space_id.has_value();
  const bool signal_paths = signal_paths_editable(app, snapshot);
  // Needs a start plan, an idle runtime and no test already running, besides the test's own
  // conditions.
  const bool connection_test = start_plan(snapshot) && !snapshot.busy && !snapshot.connection_test.running &&
                               can_run_connection_test(snapshot);
  std::vector<menu::AppMenuGroup> groups;
  groups.push_back({std::string(menu::kEventMenuTitle),
                    {menu::app_menu_item(AppMenuActionKind::edit_event, selected),
                     menu::app_menu_item(AppMenuActionKind::video_sources, signal_paths),
                     menu::app_menu_item(AppMenuActionKind::network_inputs, signal_paths),
                     menu::app_menu_item(AppMenuActionKind::connection_test, connection_test),
                     menu::app_menu_item(AppMenuActionKind::encoder_access, selected),
                     menu::app_menu_item(AppMenuActionKind::listener_notice, selected_event_is_open(snapshot))}});
  groups.push_back({std::string(menu::kManagementMenuTitle), {menu::app_menu_item(AppMenuActionKind::team, true)}});
  groups.push_back({std::string(menu::kAdminMenuTitle), {menu::app_menu_item(AppMenuActionKind::upload_log, true)}});
  groups.push_back({std::string(menu::kEvaluationMenuTitle),
                    {menu::app_menu_item(AppMenuActionKind::statistics, true),
                     menu::app_menu_item(AppMenuActionKind::recordings, selected)}});
  return groups;
}

// The menu knows profiles only by their id as text, so the id is looked up again here. One that no
// longer exists is ignored.
void switch_profile(ControlRoomApp& app, const std::string& profile_id) {
  const auto& profiles = app.login.profiles.profiles;
  const auto found = std::ranges::find_if(
      profiles, [&](const ServerProfile& profile) { return profile.id.to_string() == profile_id; });
  if (found == profiles.end()) return;
  // The login code takes the profile's index and may have nothing to send. In that case the
  // settings stay as they are.
  std::optional<RuntimeCommand> restore =
      select_server_profile(app.login, static_cast<std::size_t>(found - profiles.begin()));
  if (!restore) return;
  app.settings_open = false;
  send_command(app, std::move(*restore));
}

// The login secrets go first, on both paths. The preview has no server to sign out from, so it is
// reset to the default snapshot and no command is sent.
void sign_out(ControlRoomApp& app) {
  clear_login_secrets(app.login);
  app.settings_open = false;
  if (app.preview) {
    *app.preview = snapshot_default();
    return;
  }
  send_command(app, command::Logout{});
}

}  // namespace

// Keeps the profiles' order and marks those whose address is still empty.
std::vector<menu::ServerProfileMenuItem> server_profile_menu_items(const std::vector<ServerProfile>& profiles,
                                                                   const core::Uuid& active_id) {
  std::vector<menu::ServerProfileMenuItem> items;
  items.reserve(profiles.size());
  for (const ServerProfile& profile : profiles) {
    items.push_back(menu::ServerProfileMenuItem{.id_text = profile.id.to_string(),
                                                .name = profile.name,
                                                .has_address = !profile.server_url.empty(),
                                                .is_active = profile.id == active_id});
  }
  return items;
}

// The key changes when the server, account, active profile, selected event or broadcast changes.
// Names and enabled states are not part of it, so they can change while the key stays equal.
std::string menu_change_key(std::string_view server_key, const std::optional<core::Uuid>& account_id,
                            const core::Uuid& active_profile_id, const std::optional<core::Uuid>& selected_event_id,
                            const std::optional<core::Uuid>& broadcast_id) {
  // The server key may hold ":" itself; the four fields after it never do, so two keys
  // are equal only for equal parts.
  return fmt::format("{}:{}:{}:{}:{}", server_key, marked_id(account_id), active_profile_id,
                     marked_id(selected_event_id), marked_id(broadcast_id));
}

bool menu_navigation_enabled(const ControlRoomApp& app, const RuntimeSnapshot& snapshot) {
  if (dialog_open(app) || automatic_update_busy(app.updater)) return false;
  // An open event editor blocks the menu only in sections that count as modal.
  if (app.event_editor && editor_section_is_modal(app.event_editor->section)) return false;
  return !snapshot.busy && !app.shutdown_sent && !navigation_blocked(app);
}

// One snapshot serves the whole model, so the key, the groups and the enabled flags describe the
// same moment.
menu::AppMenuModel native_menu_model(const ControlRoomApp& app) {
  const RuntimeSnapshot snapshot = current_snapshot(app);
  menu::AppMenuModel model;
  const std::optional<core::Uuid> account_id =
      snapshot.account ? std::optional<core::Uuid>(snapshot.account->id) : std::nullopt;
  const std::optional<core::Uuid> broadcast_id =
      snapshot.broadcast ? std::optional<core::Uuid>(snapshot.broadcast->id) : std::nullopt;
  model.change_key = menu_change_key(snapshot.server_key, account_id, app.login.profiles.active_id,
                                     snapshot.selected_event_space_id, broadcast_id);
  model.server_profiles = server_profile_menu_items(app.login.profiles.profiles, app.login.profiles.active_id);
  model.groups = menu_groups(app, snapshot);
  if (snapshot.account) model.account_label = snapshot.account->display_name;
  model.navigation_enabled = menu_navigation_enabled(app, snapshot);
  // Signing out is stricter than navigating: it also waits until no audio is in use.
  model.sign_out_enabled = model.navigation_enabled && !audio_in_use(snapshot);
  return model;
}

void handle_menu_action(ControlRoomApp& app, const menu::AppMenuAction& action) {
  // The state may have changed since the click: the entry must still be allowed now.
  if (!menu::menu_action_state(native_menu_model(app), action)) return;
  // There is no default branch, so a compiler that warns about unhandled enumerators points here
  // when an action kind is added.
  switch (action.kind()) {
    case AppMenuActionKind::account_settings: open_account_workspace(app); return;
    case AppMenuActionKind::settings:
      close_workspaces(app);
      app.settings_open = true;
      return;
    case AppMenuActionKind::switch_profile: switch_profile(app, action.profile_id()); return;
    case AppMenuActionKind::sign_out: sign_out(app); return;
    // Only raises the request; nothing is shut down from within the menu handling.
    case AppMenuActionKind::quit: app.quit_requested = true; return;
    case AppMenuActionKind::about: set_notice(app, app_description()); return;
    case AppMenuActionKind::edit_event: open_event_administration(app); return;
    case AppMenuActionKind::video_sources:
    case AppMenuActionKind::network_inputs: {
      // Both entries open the same editor for the selected event and differ only in the page it
      // starts on.
      const std::uint8_t page =
          action.kind() == AppMenuActionKind::video_sources ? kEditorPageVideoSources : kEditorPageNetworkInputs;
      open_event_editor(app, current_snapshot(app).selected_event_space_id, page, false);
      return;
    }
    case AppMenuActionKind::connection_test: open_connection_test(app); return;
    case AppMenuActionKind::encoder_access: open_encoder_access(app); return;
    case AppMenuActionKind::listener_notice: open_audience_notice(app); return;
    case AppMenuActionKind::statistics: open_statistics_workspace(app); return;
    case AppMenuActionKind::recordings: open_archive_workspace(app); return;
    case AppMenuActionKind::upload_log: open_log_upload(app); return;
    case AppMenuActionKind::team: open_team_workspace(app); return;
    case AppMenuActionKind::glossaries: open_glossary_desk(app); return;
  }
}

// Does nothing when no native menu exists. Each call sends the current model and collects the
// choices made in the menu; if that fails, a warning is logged and no action is carried out.
void apply_native_menu(ControlRoomApp& app) {
  if (!app.native_menu) return;
  auto chosen = menu::sync_native_menu(*app.native_menu, native_menu_model(app));
  if (!chosen) {
    log_record(LogLevel::Warn, kTargetApp, "{}", menu::kMenuSyncWarning);
    return;
  }
  // Actions run one after another, and each is checked against the state the previous one left. If
  // the first opens a dialog that blocks the menu, a second one that needs navigation is dropped.
  for (const menu::AppMenuAction& action : *chosen) handle_menu_action(app, action);
}

}  // namespace quarn::app
