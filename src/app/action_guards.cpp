/*
 * Decides whether the window may leave its current page, select an event or open a workspace or
 * dialog, and carries out those openings. Most openings follow one order: check for unsaved or
 * running work, build the new state from the shown snapshot, close what it replaces, store it and
 * send its first command. A step that fails before the closing leaves the current page as it was.
 * The readings of the snapshot are shared, so the guards agree on what counts as busy. A design
 * preview, if set, stands in for the live snapshot.
 */
#include "quarn/app/app/action_guards.hpp"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "quarn/app/app/command_dispatch.hpp"
#include "quarn/app/app/control_room_app.hpp"
#include "quarn/app/app/native_menu_model.hpp"
#include "quarn/app/app/preview_pages.hpp"
#include "quarn/app/audience/audience_notice_draft.hpp"
#include "quarn/app/live_channels/live_channel_draft.hpp"
#include "quarn/app/encoder/encoder_access_dialog.hpp"
#include "quarn/app/runtime/command_handler.hpp"
#include "quarn/app/runtime/connection_test_task.hpp"
#include "quarn/app/start_broadcast/start_broadcast_panel.hpp"
#include "quarn/app/statistics/statistics_period.hpp"
#include "quarn/app/team/team_workspace.hpp"
#include "quarn/core/utf8.hpp"
#include "quarn/protocol/event_state.hpp"
#include "quarn/sender_client/export_api.hpp"

namespace quarn::app {

namespace {

using ui::native_menu::AppMenuActionKind;

// The snapshot the window shows, read in place: the guards only look, and nothing here
// keeps it past the call.
const RuntimeSnapshot& shown_snapshot(const ControlRoomApp& app) {
  // A preview takes precedence over the runtime's snapshot, even if both are there.
  return app.preview ? *app.preview : app.runtime.handle.snapshot;
}

// Null covers three cases: no id, no list loaded, or an id that is not listed. The pointer leads
// into the snapshot's list and is good only as long as that list.
const protocol::EventSpace* listed_space(const RuntimeSnapshot& snapshot, const std::optional<Uuid>& id) {
  if (!id || !snapshot.event_spaces) return nullptr;
  const auto& spaces = *snapshot.event_spaces;
  const auto found = std::ranges::find(spaces, *id, &protocol::EventSpace::id);
  return found == spaces.end() ? nullptr : &*found;
}

// Live, the window does nothing to the event while the runtime works, audio runs or the
// broadcast is on air; the design preview has none of these to protect.
bool live_and_occupied(const ControlRoomApp& app, const RuntimeSnapshot& snapshot) {
  return !app.preview && (snapshot.busy || audio_in_use(snapshot) || broadcast_live(snapshot));
}

// The guard in front of most open actions: true when it refused (notice shown).
bool refused_by_guard(ControlRoomApp& app) {
  if (!navigation_blocked(app)) return false;
  notify_navigation_blocked(app);
  return true;
}

// Makes the same check as refused_by_guard but shows one fixed notice instead of the reason found.
bool refused_unsaved(ControlRoomApp& app) {
  if (!navigation_blocked(app)) return false;
  set_notice(app, kSaveOrDiscardFirst);
  return true;
}

}  // namespace

// ---- Pages of the event editor -----------------------------------------------------------

std::uint8_t editor_section_of_page(std::uint8_t page) {
  if (page > kEditorPageNetworkInputs) page = kEditorPageNetworkInputs;
  if (page == 3) return 0;
  if (page == 5) return 4;
  return page;
}

bool editor_section_is_modal(std::uint8_t section) { return section == 0 || section == 2 || section == 4; }

// ---- Readings of the snapshot ----------------------------------------------------------

bool capture_busy(const RuntimeSnapshot& snapshot) {
  const std::string& status = snapshot.stream_status.status;
  return status == "capturing" || status == "starting" || status == "stopping";
}

bool archive_playback(const RuntimeSnapshot& snapshot) {
  if (!snapshot.archive_view || !snapshot.archive_view->player) return false;
  // The runtime keeps the last reading after the player went; only the first four
  // phases mean a player still holds the output.
  return archive_player_active(snapshot.archive_view->player->phase);
}

bool archive_save_running(const RuntimeSnapshot& snapshot) {
  return snapshot.archive_save && archive_save_phase_running(snapshot.archive_save->phase);
}

bool monitor_active(const RuntimeSnapshot& snapshot) { return snapshot.monitor_status && snapshot.monitor_status->active; }

bool output_playing(const RuntimeSnapshot& snapshot) {
  // A running route output holds its device even before audio arrives.
  return std::ranges::any_of(snapshot.routes,
                             [](const auto& entry) { return entry.second.playing || entry.second.active; });
}

bool broadcast_live(const RuntimeSnapshot& snapshot) {
  return snapshot.broadcast && protocol::broadcast_on_air(*snapshot.broadcast);
}

bool audio_in_use(const RuntimeSnapshot& snapshot) {
  return capture_busy(snapshot) || archive_playback(snapshot) || monitor_active(snapshot) || output_playing(snapshot);
}

// Asks for more than free audio: a statistics export or a running archive save also rules the test
// out. The broadcast is judged by its status alone, and having none is fine.
bool can_run_connection_test(const RuntimeSnapshot& snapshot) {
  if (snapshot.statistics.exporting || capture_busy(snapshot) || monitor_active(snapshot) || output_playing(snapshot) ||
      archive_playback(snapshot) || archive_save_running(snapshot)) {
    return false;
  }
  return !snapshot.broadcast || !protocol::broadcast_running(snapshot.broadcast->status);
}

bool selected_event_is_open(const RuntimeSnapshot& snapshot) {
  return snapshot.account && snapshot.selected_event_space_id && snapshot.broadcast &&
         protocol::event_is_open(*snapshot.broadcast);
}

bool editing_free(const ControlRoomApp& app, const RuntimeSnapshot& snapshot) {
  return !live_and_occupied(app, snapshot);
}

// ---- Unsaved input and blocked navigation -----------------------------------------------

bool has_unsaved_edits(const ControlRoomApp& app) {
  if (const auto& d = app.encoder_access;
      d && (d->draft_changed() || d->save_confirmation || d->start_confirmation || d->discard_confirmation ||
            !d->idle())) {
    return true;
  }
  if (const auto& d = app.duplicate;
      d && (d->draft_name != d->initial_name || d->pending != DuplicatePending::None || d->pending_request ||
            d->confirm_duplicate || d->confirm_close || d->write_unconfirmed || d->result)) {
    return true;
  }
  if (app.audience_notice && audience_notice_dirty(*app.audience_notice)) return true;
  if (app.live_translation && live_channel_draft_dirty(*app.live_translation)) return true;
  if (app.event_editor &&
      (administration::event_editor_dirty(*app.event_editor) || app.event_editor->pending_request)) {
    return true;
  }
  if (app.glossary_desk && (glossary_desk_has_changes(*app.glossary_desk) || app.glossary_desk->pending)) return true;
  if (const auto& t = app.team;
      t && (t->pending || (t->create_form && t->create_form->has_text()) || t->action_target || t->issued_code)) {
    return true;
  }
  if (const auto& a = app.account;
      a && (a->request_pending || (a->password_form && password_form_has_text(*a->password_form)))) {
    return true;
  }
  // Text in the setup form matters only in setup mode; a pending setup counts either way.
  return app.login.pending_setup || (app.login.setup_mode && password_form_has_text(app.login.setup_form));
}

// True while leaving the page would interrupt or lose something. An open connection test dialog
// blocks only once its request has started.
bool navigation_blocked(const ControlRoomApp& app) {
  const RuntimeSnapshot& snapshot = shown_snapshot(app);
  if (snapshot.connection_test.running || (app.connection_test && app.connection_test->started_request)) return true;
  if (snapshot.statistics.exporting) return true;
  if (has_unsaved_edits(app)) return true;
  // Playback and saving block only while the archive workspace is open; without it they do not
  // hold up navigation here.
  return app.archive &&
         (app.archive->request_pending || archive_playback(snapshot) || archive_save_running(snapshot));
}

// Meant for a moment when navigation is blocked, as it does not check that itself. Playback comes
// first, then saving; a connection test, an export and unsaved input share the last text. With
// both playback and unsaved edits, the user is told to stop playback.
std::string_view navigation_blocked_reason(const ControlRoomApp& app) {
  const RuntimeSnapshot& snapshot = shown_snapshot(app);
  if (archive_playback(snapshot)) return kStopArchivePlaybackFirst;
  if (archive_save_running(snapshot)) return kFinishSavingFirst;
  return kFinishEditingFirst;
}

void notify_navigation_blocked(ControlRoomApp& app) { set_notice(app, navigation_blocked_reason(app)); }

// The first reason that applies wins: closing, then audio, then pending work. An empty result
// means an update may go ahead.
std::optional<std::string_view> update_blocking_reason(const ControlRoomApp& app, const RuntimeSnapshot& snapshot) {
  if (app.shutdown_sent) return kUpdateGuardClosing;
  if (broadcast_live(snapshot) || audio_in_use(snapshot)) return kUpdateGuardAudio;
  // The archive save is asked for separately because navigation_blocked counts it only while the
  // archive workspace is open.
  if (navigation_blocked(app) || app.start_broadcast || archive_save_running(snapshot)) return kUpdateGuardPending;
  return std::nullopt;
}

// The title is cut before the suffix is added, so the suffix survives for long titles. The limit
// is in bytes, and a character outside ASCII takes up several of them.
std::string duplicate_draft_name(std::string_view title) {
  std::string name(core::utf8::truncate_bytes(title, kDuplicateTitleBytes));
  name += kDuplicateNameSuffix;
  return name;
}

// ---- Event selection ---------------------------------------------------------------------

void select_event(ControlRoomApp& app, const RuntimeSnapshot& snapshot, const Uuid& event_id, bool open_editor) {
  if (refused_unsaved(app)) return;
  const std::optional<SessionScope> scope = session_scope_of(snapshot);
  if (app.pending_selection) {
    // A second click while the first waits may only add the wish for the editor.
    PendingSelection& pending = *app.pending_selection;
    // Only a click on the same event in the same session can add the wish, and once set it stays:
    // a later plain click does not take it back. A click on another event is ignored.
    if (pending.event_space_id == event_id && scope && pending.scope == *scope) pending.open_editor |= open_editor;
    return;
  }
  if (snapshot.selected_event_space_id == event_id) {
    if (open_editor && !live_and_occupied(app, snapshot)) open_event_editor(app, event_id, kEditorPageGeneral, false);
    return;
  }
  if (snapshot.busy || audio_in_use(snapshot) || !scope) return;
  // The pending record and the command carry the same id, which ties an answer to this request.
  const Uuid request_id = Uuid::new_v4();
  app.pending_selection = PendingSelection{*scope, event_id, request_id, open_editor};
  send_command(app, command::Select{event_id, request_id});
}

// ---- Open actions ------------------------------------------------------------------------

void close_workspaces(ControlRoomApp& app) {
  app.event_editor.reset();
  app.event_discard_confirm_open = false;  // it belonged to the editor that goes
  app.team.reset();
  app.account.reset();
  app.archive.reset();
  app.statistics.reset();
  app.glossary_desk.reset();
  app.settings_open = false;
}

// The session scope is checked before anything is closed, so without a session the current page
// stays.
void open_account_workspace(ControlRoomApp& app) {
  if (refused_by_guard(app)) return;
  const std::optional<SessionScope> scope = session_scope_of(shown_snapshot(app));
  if (!scope) return;
  close_workspaces(app);
  app.account = AccountWorkspace{*scope, std::nullopt, false};
}

void open_archive_workspace(ControlRoomApp& app) {
  if (refused_by_guard(app)) return;
  std::optional<ArchiveWorkspace> context = archive_context_for_selection(shown_snapshot(app));
  if (!context) {
    set_notice(app, kSelectEventFirst);
    return;
  }
  close_workspaces(app);
  // The command is built from the workspace already stored in app, so anything the call records
  // there stays with the open page.
  ArchiveWorkspace& archive = app.archive.emplace(std::move(*context));
  send_command(app, archive_command_with_new_request(archive, archive_action::ListBroadcasts{}));
}

// Replaces the audience notice and live translation dialogs but leaves the workspaces open. A busy
// runtime or a snapshot that yields no dialog ends the attempt silently.
void open_encoder_access(ControlRoomApp& app) {
  if (refused_by_guard(app)) return;
  const RuntimeSnapshot& snapshot = shown_snapshot(app);
  std::optional<EncoderAccessDialog> dialog = new_encoder_access_dialog(snapshot);
  if (snapshot.busy || !dialog) return;
  app.audience_notice.reset();
  app.live_translation.reset();
  app.encoder_access = std::move(dialog);
  send_command(app, encoder_access_request(*app.encoder_access, encoder_action::Load{}));
}

// Closes live translation and the event editor; the other workspaces stay behind the notice.
void open_audience_notice(ControlRoomApp& app) {
  if (refused_by_guard(app)) return;
  std::optional<AudienceNoticeDraft> draft = new_audience_notice_draft(shown_snapshot(app));
  if (!draft) {
    set_notice(app, kSelectOpenBroadcastFirst);
    return;
  }
  // Built before the draft is moved into app, since it must not be read after that.
  command::Audience load = begin_audience_action(*draft, audience_action::Load{});
  app.live_translation.reset();
  app.event_editor.reset();
  app.event_discard_confirm_open = false;
  app.audience_notice = std::move(draft);
  send_command(app, std::move(load));
}

void open_live_translation(ControlRoomApp& app) {
  if (refused_by_guard(app)) return;
  const RuntimeSnapshot& snapshot = shown_snapshot(app);
  // Needs a broadcast on air with an input to translate from and a language still free
  // for it; every opening runs the server's support check.
  std::optional<LiveChannelDraft> draft = new_live_channel_draft(snapshot);
  if (!draft) {
    set_notice(app, kSelectRunningBroadcastFirst);
    return;
  }
  command::LiveTranslation check = begin_live_channel_action(*draft, std::nullopt);
  // Reading the broadcast relies on the draft having been created, which takes a broadcast. The
  // expected revision ties the check to the state shown here.
  check.expected_revision = snapshot.broadcast->revision;
  app.live_translation = std::move(draft);
  send_command(app, std::move(check));
}

// Only prepares the dialog with its start plan and sends nothing. Until a request is started from
// it, the dialog does not block navigation.
void open_connection_test(ControlRoomApp& app) {
  if (refused_by_guard(app)) return;
  const RuntimeSnapshot& snapshot = shown_snapshot(app);
  std::optional<StartPlan> plan = start_plan(snapshot);
  if (!plan || snapshot.busy || snapshot.connection_test.running || !can_run_connection_test(snapshot)) return;
  app.connection_test = ConnectionTestDialog{std::move(*plan), std::nullopt, false};
}

void open_glossary_desk(ControlRoomApp& app) {
  if (refused_unsaved(app)) return;
  const std::optional<SessionScope> scope = session_scope_of(shown_snapshot(app));
  if (!scope) return;
  close_workspaces(app);
  app.glossary_desk = new_glossary_desk(*scope);
  send_command(app, begin_glossary_action(*app.glossary_desk, glossary_action::Load{}));
}

// Asks the menu model whether the upload entry is enabled, so the action and the menu follow the
// same condition.
void open_log_upload(ControlRoomApp& app) {
  if (!ui::native_menu::menu_action_state(native_menu_model(app), AppMenuActionKind::upload_log)) return;
  app.log_upload = LogUploadDialog{};
}

void open_statistics_workspace(ControlRoomApp& app) {
  if (refused_by_guard(app)) return;
  const RuntimeSnapshot& snapshot = shown_snapshot(app);
  const std::optional<SessionScope> scope = session_scope_of(snapshot);
  if (!scope) return;
  std::optional<StatisticsWorkspace> workspace = new_statistics_workspace(snapshot, core::Timestamp::now());
  if (!workspace) return;
  // Both the workspace and its load command must exist before the current pages are closed; if
  // either is missing, nothing changes.
  auto load = statistics_load_command(*workspace);
  if (!load) return;
  close_workspaces(app);
  app.statistics = std::move(*workspace);
  send_command(app, std::move(*load));
}

// Opens a dialog with a suggested name for a copy of the selected event. Live, it is refused while
// the event is occupied, and that refusal shows no notice beyond the one from the navigation
// guard.
void open_duplicate_event(ControlRoomApp& app) {
  if (refused_by_guard(app)) return;
  const RuntimeSnapshot& snapshot = shown_snapshot(app);
  if (live_and_occupied(app, snapshot)) return;
  const std::optional<SessionScope> scope = session_scope_of(snapshot);
  const protocol::EventSpace* space = listed_space(snapshot, snapshot.selected_event_space_id);
  if (!scope || !space) return;
  DuplicateDialog dialog;
  dialog.scope = *scope;
  // The listed event is copied, so the dialog keeps its own source even if the snapshot's list is
  // replaced later.
  dialog.source = *space;
  dialog.draft_name = duplicate_draft_name(space->title);
  dialog.initial_name = dialog.draft_name;
  close_workspaces(app);
  app.live_translation.reset();
  app.audience_notice.reset();
  app.duplicate = std::move(dialog);
}

// The selection is checked before the unsaved input, so without an event the user hears about that
// first. The editor is built while the old pages still exist and replaces them only when ready.
void open_event_administration(ControlRoomApp& app) {
  const RuntimeSnapshot& snapshot = shown_snapshot(app);
  if (!snapshot.selected_event_space_id) {
    set_notice(app, kSelectEventFirst);
    return;
  }
  if (refused_unsaved(app)) return;
  const std::optional<SessionScope> scope = session_scope_of(snapshot);
  if (!scope) return;
  EventEditor editor = administration::new_event_editor(snapshot, *scope, app.local_zone);
  close_workspaces(app);
  app.event_editor = std::move(editor);
}

// Opens the editor on a given page, optionally adding an item or preselecting one. The editor and
// the glossary decision are both worked out from the snapshot before the old workspaces are
// closed.
void open_event_editor(ControlRoomApp& app, std::optional<Uuid> event_id, std::uint8_t page, bool add_item,
                       std::optional<Uuid> preselected) {
  if (refused_unsaved(app)) return;
  const RuntimeSnapshot& snapshot = shown_snapshot(app);
  const std::optional<SessionScope> scope = session_scope_of(snapshot);
  if (!scope) return;
  EventEditor editor =
      administration::new_event_editor_at(snapshot, *scope, event_id, page, add_item, preselected, app.local_zone);
  // An empty glossary list triggers a load just as a missing one does, so glossaries created in
  // the meantime can appear.
  const bool load_glossaries =
      page == kEditorPageChannels && (!snapshot.glossary_desk.glossaries || snapshot.glossary_desk.glossaries->empty());
  close_workspaces(app);
  app.audience_notice.reset();
  app.event_editor = std::move(editor);
  // The channels page offers the glossaries for its translation routes.
  if (load_glossaries) send_command(app, command::Glossary{*scope, glossary_action::Load{}, Uuid::new_v4()});
}

void open_team_workspace(ControlRoomApp& app) {
  if (refused_by_guard(app)) return;
  const std::optional<SessionScope> scope = session_scope_of(shown_snapshot(app));
  if (!scope) return;
  close_workspaces(app);
  TeamWorkspace& team = app.team.emplace(TeamWorkspace{.scope = *scope});
  send_command(app, team_create_request(team, team_action::Load{}));
}

// In a preview, the snapshot is first reshaped to show the requested situation, such as no devices
// or an inactive event; live, both flags have no effect. If the snapshot yields no panel, nothing
// opens.
void open_start_broadcast(ControlRoomApp& app, bool no_devices, bool inactive_event) {
  if (app.preview) {
    preview_inputs(app);
    RuntimeSnapshot& preview = *app.preview;
    preview.broadcast.reset();
    preview.selections.clear();
    if (no_devices) preview.input_devices.clear();
    if (inactive_event && preview.event_spaces && !preview.event_spaces->empty()) {
      // The list is copied, changed and swapped in, so other holders of the shared list do not see
      // its first event turn inactive.
      auto spaces = std::make_shared<std::vector<protocol::EventSpace>>(*preview.event_spaces);
      spaces->front().status = protocol::SpaceStatus::Inactive;
      preview.event_spaces = std::move(spaces);
    }
  }
  // Read after the preview changes, so the panel reflects them.
  std::optional<StartBroadcastPanel> panel = start_broadcast_panel_state(shown_snapshot(app));
  if (!panel) return;
  app.start_broadcast = std::move(panel);
  // The dialog offers the devices as they are now.
  if (!app.preview) send_command(app, command::RefreshDevices{});
}

}  // namespace quarn::app
