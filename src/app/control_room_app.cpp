/*
 * Sets up the control room's state and runs it one frame at a time. new_app starts the runtime
 * worker, then either fills a preview snapshot or asks the runtime to restore the saved profiles.
 * Each update_app call takes the newest snapshot, brings the window's own state in line with it,
 * and then draws the login screen or the workspace with its dialogs. Actions go to the runtime as
 * commands, and their results are recognised in later snapshots by request id. Closing, repainting
 * and screenshots are asked of the shell through ShellRequests.
 */
#include "quarn/app/app/control_room_app.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "quarn/app/app/action_guards.hpp"
#include "quarn/app/profiles/file_dialog.hpp"
#include "quarn/app/archive/archive_save.hpp"
#include "quarn/app/archive/player.hpp"
#include "quarn/app/profiles/app_version.hpp"
#include "quarn/app/app/command_dispatch.hpp"
#include "quarn/app/app/dialog_host.hpp"
#include "quarn/app/app/event_list.hpp"
#include "quarn/app/start_broadcast/broadcast_status_strip.hpp"
#include "quarn/app/app/main_layout.hpp"
#include "quarn/app/app/native_menu_model.hpp"
#include "quarn/app/diagnostics/diagnostic_log.hpp"
#include "quarn/app/login/login_card.hpp"
#include "quarn/app/receiver/monitor_receiver.hpp"
#include "quarn/app/runtime/network_input_sync.hpp"
#include "quarn/app/team/team_workspace.hpp"
#include "quarn/sender_client/server_address.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "quarn/app/app/preview_snapshot.hpp"
#include "quarn/app/app/fonts_and_theme.hpp"
#include "quarn/app/profiles/settings_folder.hpp"
#include "quarn/app/app/start_options.hpp"
#include "quarn/app/profiles/credential_store.hpp"
#include "quarn/app/runtime/command_handler.hpp"
#include "quarn/app/runtime/runtime_loop.hpp"
#include "quarn/app/statistics/export.hpp"
#include "quarn/app/statistics/statistics_period.hpp"
#include "quarn/audio/rtaudio_system.hpp"
#include "quarn/audio/synthetic_host.hpp"
#include "quarn/sender_client/credential_store.hpp"

namespace quarn::app {

// The sender is given up before the wait, so this worker no longer holds the command channel open
// while the runtime finishes. The wait is bounded by kRuntimeEndWait, so a runtime that hangs
// cannot hold it up for longer. A worker without a started runtime has no valid future, and
// waiting on that would be undefined behaviour.
RuntimeWorker::~RuntimeWorker() {
  handle.command_sender.reset();
  if (handle.finished.valid()) handle.finished.wait_for(kRuntimeEndWait);
}

// Wires the runtime to the real machine: settings folder, secret store, sound devices and file
// dialogs. new_app hands this function itself to runtime_main rather than a finished setup.
RuntimeSetup live_runtime_setup() {
  RuntimeSetup setup;
  setup.settings_folder = settings_dir();
  setup.credential_store = std::make_shared<SecretServiceCredentialStore>();
  setup.audio_system = audio::make_rtaudio_system();
  setup.services.handle_command = [](RuntimeState& state, RuntimeCommand command) {
    return handle_command(state, std::move(command));
  };
  setup.services.sync_network_inputs = [](RuntimeState& state) { return sync_network_inputs(state); };
  setup.services.start_monitor_receiver = receiver::monitor_receiver_starter();
  // One dialog object is shared by the archive save and the statistics export.
  const std::shared_ptr<FileDialog> files = make_zenity_file_dialog();
  setup.services.start_archive_save = archive::archive_save_starter(files, archive::ExportClock::real(), settings_dir());
  setup.services.start_archive_playback = archive::archive_player_starter();
  setup.services.start_statistics_export = statistics_export_starter(files);
  return setup;
}

RuntimeSetup preview_runtime_setup() {
  RuntimeSetup setup;
  // No folder, no stored sign-in, no sound devices: the preview never sends the
  // runtime a command, and nothing it does may reach the machine's own state.
  setup.credential_store = std::make_shared<sender_client::MemoryCredentialStore>();
  setup.audio_system = std::make_shared<audio::SyntheticAudioSystem>(
      "linux", std::vector<audio::SyntheticHostSpec>{}, std::vector<std::string>{}, std::vector<std::string>{},
      std::string{});
  return setup;
}

// The order matters at the end: the runtime must be in place before Restore can be submitted to
// it. repaint is copied for the updater and the app first and moved into the runtime last, since
// it must not be used after the move.
ControlRoomApp new_app(ImGuiContext* gui, bool demo, std::optional<std::string> screenshot_path,
                       RepaintRequest repaint, NewAppOptions options) {
  ControlRoomApp app;
  app.gui = gui;
  app.demo = demo;
  app.screenshot_path = std::move(screenshot_path);
  app.login = new_login_screen(options.profiles_path);
  app.updater = new_updater(repaint, std::move(options.updater));
  app.repaint = repaint;
  app.file_dialog = std::move(options.file_dialog);
  // A dialog supplied in the options takes precedence. In demo mode none is created, so
  // file_dialog stays empty unless the caller supplied one.
  if (!demo && !app.file_dialog) app.file_dialog = make_zenity_file_dialog();
  if (!demo) start_update_check(app.updater);
  // A start function in the options replaces the whole runtime start, including the choice between
  // live and preview setup.
  if (options.start_runtime) {
    app.runtime = RuntimeWorker(options.start_runtime(std::move(repaint)));
  } else {
    app.runtime = RuntimeWorker(
        start_runtime(std::move(repaint), runtime_main(demo ? preview_runtime_setup : live_runtime_setup)));
  }
  // Setting preview is what switches the app over: current_snapshot then returns it instead of the
  // runtime's snapshot, and send_command applies commands to it instead of queuing them.
  if (demo) {
    app.preview = demo_snapshot();
    // The preview's team page lists the sample team built around the sample account.
    app.preview->team_members = demo_team_members(*app.preview->account);
    app.preview->team_loaded = true;
  } else {
    submit_command(app.runtime.handle, command::Restore{app.login.profiles});
  }
  return app;
}

std::string app_description() { return fmt::format("Vestralink {} · Quarn für Liveübertragungen", app_version()); }

// Returns a copy, so the caller's snapshot stays the same even when a command changes the preview
// later in the frame.
RuntimeSnapshot current_snapshot(const ControlRoomApp& app) {
  return app.preview ? *app.preview : app.runtime.handle.snapshot;
}

// Replaces any notice still showing and restarts its lifetime. The time comes from app.now(), the
// same clock visible_notice measures against.
void set_notice(ControlRoomApp& app, std::string_view text) { app.notice = Notice{std::string(text), app.now()}; }

// The age is rounded down to whole seconds before the comparison, so 4.9 seconds count as 4. The
// returned view points into app.notice and is valid only until the notice is replaced or reset.
std::optional<std::string_view> visible_notice(const ControlRoomApp& app) {
  if (!app.notice) return std::nullopt;
  const auto elapsed = app.now() - app.notice->set_at;
  // A moment in the future (the clock went back) still shows the notice.
  if (elapsed < std::chrono::steady_clock::duration::zero() ||
      std::chrono::floor<std::chrono::seconds>(elapsed) < kNoticeLifetime) {
    return std::string_view(app.notice->text);
  }
  return std::nullopt;
}

namespace {

constexpr std::string_view kPasswordSetText = "Passwort gesetzt. Du kannst dich jetzt regulär anmelden.";
constexpr std::string_view kPasswordChangedText = "Passwort geändert. Bitte mit dem neuen Passwort anmelden.";
constexpr std::string_view kPasswordChangeUnconfirmedText =
    "Die Passwortänderung wurde nicht bestätigt. Die native Sitzung ist beendet; bitte erneut anmelden.";
constexpr int kKeyQ = 'Q';  // GLFW's key code, which the backend uses as the key index

// Two empty ids are equal, so having no event selected before and after is not a change.
bool optional_ids_equal(const std::optional<Uuid>& a, const std::optional<Uuid>& b) { return a == b; }

// The frame's input holds a pointer press, typed text or a pressed key.
bool frame_has_user_activity() {
  const ImGuiIO& io = ImGui::GetIO();
  for (int button = 0; button < IM_ARRAYSIZE(io.MouseClicked); ++button) {
    if (io.MouseClicked[button]) return true;
  }
  if (!io.InputQueueCharacters.empty()) return true;
  for (int key = 0; key < IM_ARRAYSIZE(io.KeysDown); ++key) {
    // A duration of exactly zero marks the frame in which the key went down; a key that is merely
    // held does not count as new activity.
    if (io.KeysDown[key] && io.KeysDownDuration[key] == 0.0F) return true;
  }
  return false;
}

// Handles two kinds of outcome: a first password being set, which carries no account id, and a
// password change that ended the session, which does. The same outcome can remain in the snapshot
// for many frames, so each one is marked as handled and not applied again.
void apply_password_outcome(ControlRoomApp& app, const RuntimeSnapshot& snapshot) {
  if (!snapshot.password_result) return;
  const PasswordResult& outcome = *snapshot.password_result;
  LoginScreen& login = app.login;
  const bool confirmed = outcome.outcome == ResultMarker::kSucceeded;
  // Request id and server key must both match the pending setup, so a late answer to an earlier
  // attempt or from another server does not touch the form.
  if (login.pending_setup && login.pending_setup->request_id == outcome.request_id &&
      outcome.server_key == login.pending_setup->server_key && !outcome.account_id) {
    login.pending_setup.reset();
    login.handled_outcome = outcome.request_id;
    if (confirmed) {
      login.setup_mode = false;
      clear_login_secrets(login);
      login.error_message.reset();
      login.info_ok = true;
      login.info_message = std::string(kPasswordSetText);
    } else {
      // On failure the setup form stays open with the runtime's error text, or a general message
      // if there is none.
      login.setup_form.message = snapshot.error_text ? *snapshot.error_text : std::string(kSetupNotConfirmedMessage);
    }
    return;
  }
  // Once handled_outcome holds this request id, later frames stop here. Otherwise the info message
  // would be written again and the login fields wiped while the user is typing.
  if (!outcome.signed_out || !outcome.account_id || login.handled_outcome == outcome.request_id) return;
  const ServerProfile& active = active_profile(login.profiles);
  // The profile's address is normalised before it is compared with the outcome's server key, so
  // different spellings of one address can still match. If the user has switched to another server
  // meanwhile, the outcome is left unapplied.
  const auto normalized = sender_client::normalize_server_url(active.server_url, true);
  if (!normalized || !outcome.server_key || normalized->href() != *outcome.server_key) return;
  login.handled_outcome = outcome.request_id;
  login.info_ok = confirmed;
  login.setup_mode = false;
  clear_login_secrets(login);
  login.info_message = std::string(confirmed ? kPasswordChangedText : kPasswordChangeUnconfirmedText);
}

// Workspaces and dialogs whose session is over close; a changed event moves the
// statistics and archive workspaces along.
void close_stale_workspaces(ControlRoomApp& app, const RuntimeSnapshot& s) {
  if (app.statistics) {
    if (!session_scope_matches(app.statistics->scope, s)) {
      app.statistics.reset();
    } else if (!optional_ids_equal(app.statistics->seen_event_space, s.selected_event_space_id)) {
      // The workspace follows the event selected in the window and loads its figures.
      app.statistics->seen_event_space = s.selected_event_space_id;
      app.statistics->event_space_id = s.selected_event_space_id;
      app.statistics->broadcast_id.reset();
      app.statistics->channel_id.reset();
      if (auto load = statistics_load_command(*app.statistics)) send_command(app, std::move(*load));
    }
  }
  if (app.archive) {
    if (archive_context_matches(*app.archive, s)) {
      // The archive stays open while its context holds; a command comes back only if the event
      // change calls for a new list.
      if (auto list = refresh_archive_on_event_change(*app.archive, s)) send_command(app, std::move(*list));
    } else {
      // Logout, another server or account, or no event selected any more.
      const bool other_session = !session_scope_matches(app.archive->scope, s);
      app.archive.reset();
      if (other_session) app.statistics.reset();
    }
  }
  if (app.account && !session_scope_matches(app.account->scope, s)) {
    app.account.reset();
    app.statistics.reset();
    app.archive.reset();
  }
  // Without an account, nothing that was opened or awaiting confirmation in the session may
  // survive. A stop dialog or pending removal left over here would otherwise reappear after the
  // next login.
  if (!s.account) {
    app.encoder_access.reset();
    app.pending_removal.reset();
    app.participant_access_open = false;
    app.stop_confirm_open = false;
    app.pending_selection.reset();
  }
  if (app.team && !session_scope_matches(app.team->scope, s)) app.team.reset();
  if (app.glossary_desk && !session_scope_matches(app.glossary_desk->scope, s)) app.glossary_desk.reset();
  if (app.event_editor && !session_scope_matches(app.event_editor->scope, s)) app.event_editor.reset();
}

bool close_key_pressed() {
  const ImGuiIO& io = ImGui::GetIO();
  // Key repeat is off, so holding Ctrl+Q asks once.
  return io.KeyCtrl && ImGui::IsKeyPressed(kKeyQ, false);
}

// Brings together the app's own quit request, the keyboard shortcut and the shell's close request.
// A live runtime is asked to shut down first, and the window closes in a later frame when the
// snapshot reports quit.
void handle_close_request(ControlRoomApp& app, const RuntimeSnapshot& s, ShellRequests& requests) {
  // The exchange clears the flag as it reads it, so one request is acted on in one frame only.
  const bool asked = std::exchange(app.quit_requested, false) | close_key_pressed() | requests.close_asked;
  if (!asked) return;
  // In these cases there is no shutdown to wait for: the demo has no session to end, the runtime
  // has already finished, or it can no longer be reached.
  if (app.demo || s.quit || app.runtime_gone) {
    requests.close = true;
    return;
  }
  // A shutdown is already under way, so repeated requests neither send a second command nor open
  // the dialog.
  if (app.shutdown_sent) return;
  // A running broadcast, audio in use or blocked navigation needs the user's confirmation first;
  // no command is sent from here in that case.
  if (broadcast_running(s) || audio_in_use(s) || navigation_blocked(app)) {
    app.close_confirm_open = true;
    return;
  }
  send_shutdown(app);
}

// Acts only when the selected event differs from the one seen last. Source, channel and monitor
// volume go back to their defaults, because an index from the old event could point past the end
// of the new one's lists.
void follow_event_selection(ControlRoomApp& app, const RuntimeSnapshot& s) {
  if (optional_ids_equal(s.selected_event_space_id, app.seen_selected_event)) return;
  if (app.event_editor) administration::follow_selected_event(*app.event_editor, s, app.local_zone);
  app.seen_selected_event = s.selected_event_space_id;
  app.selected_source = 0;
  app.selected_channel = 0;
  if (s.config_in_use) {
    const auto& channels = s.config_in_use->channels;
    for (std::size_t i = 0; i < channels.size(); ++i) {
      // The first translation channel is preselected. With a transcription at index 0 and
      // translations at 1 and 2, the result is 1; without any translation it stays 0.
      if (std::holds_alternative<event_config::TranslationRoute>(channels[i].route)) {
        app.selected_channel = i;
        break;
      }
    }
  }
  app.monitor_volume_db = 0;
}

// Finishes an event selection that was sent earlier. The request stays pending until an outcome
// with the same request and event id arrives, and is dropped if the session changes before that.
void resolve_pending_selection(ControlRoomApp& app, const RuntimeSnapshot& s) {
  if (!app.pending_selection) return;
  const PendingSelection& pending = *app.pending_selection;
  if (!session_scope_matches(pending.scope, s)) {
    app.pending_selection.reset();
    return;
  }
  const PendingSelect& outcome = s.pending_select;
  if (outcome.request_id != pending.request_id || outcome.event_space_id != pending.event_space_id ||
      outcome.outcome == ResultMarker::kNoOutcome) {
    return;
  }
  // Copied before the reset, because pending refers into the optional that the next line empties.
  const PendingSelection done = pending;
  app.pending_selection.reset();
  if (outcome.outcome != ResultMarker::kSucceeded || !done.open_editor) return;
  // The selection may have moved on since the request was answered, so the editor opens only if
  // its event is still the selected one.
  if (s.selected_event_space_id != done.event_space_id) return;
  // The editor is not opened while the runtime is busy, audio is in use or a broadcast is running.
  // The preview skips this check.
  if (!app.demo && (s.busy || audio_in_use(s) || broadcast_running(s))) return;
  open_event_editor(app, done.event_space_id, 0, false);
}

ImVec4 colour_of(ImU32 colour) { return ImGui::ColorConvertU32ToFloat4(colour); }

// Fills the viewport below the menu bar, whose height is passed as top. Without an account it
// shows the login screen, otherwise a toolbar strip with the control room beneath it.
void draw_root(ControlRoomApp& app, const RuntimeSnapshot& s, float top) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x, viewport->Pos.y + top));
  ImGui::SetNextWindowSize(ImVec2(viewport->Size.x, std::max(viewport->Size.y - top, 0.0F)));
  // NoBringToFrontOnFocus keeps this full-size window from rising above other windows when it is
  // clicked.
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                      ImGuiWindowFlags_NoScrollWithMouse;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0F);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0F);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0F, 0.0F));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, colour_of(ui::mirelo::palette::kBackground));
  if (ImGui::Begin("##main-window", nullptr, kFlags)) {
    if (!s.account) {
      login_screen(app, s);
    } else {
      // The root window has no padding, so each child pushes its own before BeginChild reads it.
      // AlwaysUseWindowPadding is needed because ImGui ignores the padding of borderless children.
      ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(ui::mirelo::pt(16.0F), ui::mirelo::pt(10.0F)));
      ImGui::PushStyleColor(ImGuiCol_ChildBg, colour_of(ui::mirelo::palette::kRaised));
      if (ImGui::BeginChild("tessaline-toolbar", ImVec2(0.0F, ui::mirelo::pt(52.0F)), false,
                            ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoScrollbar)) {
        selected_event_header(s);
        broadcast_status_strip(app, s);
      }
      // EndChild, like End below, must be called even when the matching begin returned false, so
      // it stands outside the if. The pops follow the pushes in the same way.
      ImGui::EndChild();
      ImGui::PopStyleColor();
      ImGui::PopStyleVar();
      // Takes back the item spacing ImGui adds after the toolbar, so the control room starts
      // directly at its lower edge.
      ImGui::SetCursorPosY(ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y);
      ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(ui::mirelo::pt(6.0F), ui::mirelo::pt(6.0F)));
      ImGui::PushStyleColor(ImGuiCol_ChildBg, colour_of(ui::mirelo::palette::kBackground));
      if (ImGui::BeginChild("control-room", ImVec2(0.0F, 0.0F), false,
                            ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoScrollbar |
                                ImGuiWindowFlags_NoScrollWithMouse)) {
        main_layout(app, s);
      }
      ImGui::EndChild();
      ImGui::PopStyleColor();
      ImGui::PopStyleVar();
    }
  }
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
}

}  // namespace

void send_shutdown(ControlRoomApp& app) {
  // The flag is set before sending because send_command clears it again when the runtime refuses
  // the command. In the other order a refusal would be overwritten and the window could not be
  // closed.
  app.shutdown_sent = true;
  send_command(app, command::Shutdown{});
}

// Runs one frame. State is settled before anything is drawn, so the screens do not show a
// workspace whose session has already ended. The close request is checked before the dialogs are
// drawn, so a confirmation it opens can appear in the same frame.
void update_app(ControlRoomApp& app, ShellRequests& requests) {
  take_snapshot(app.runtime.handle);
  // Must come before the first ImGui call below, since those act on the current context.
  ImGui::SetCurrentContext(app.gui);

  poll_updater(app.updater);
  if (frame_has_user_activity()) app.updater.user_active = true;
  app.modal_open = ImGui::GetTopMostPopupModal() != nullptr;

  apply_password_outcome(app, current_snapshot(app));
  apply_native_menu(app);

  // Taken again after the menu, whose actions may have changed the preview. The rest of the frame
  // works on this one copy.
  const RuntimeSnapshot s = current_snapshot(app);
  settle_login_secrets(app.login, s.account.has_value());
  close_stale_workspaces(app, s);
  // A new failure count means the last shutdown did not go through, so the flag is released and
  // the user can try to close again.
  if (s.failed_shutdowns != app.seen_shutdown_failures) {
    app.seen_shutdown_failures = s.failed_shutdowns;
    app.shutdown_sent = false;
  }
  if (s.quit) requests.close = true;
  handle_close_request(app, s, requests);
  follow_event_selection(app, s);
  resolve_pending_selection(app, s);

  // The menu bar is drawn first because its height decides where the main window begins.
  const float menu_height = app.native_menu ? ui::native_menu::draw_native_menu(*app.native_menu) : 0.0F;
  draw_root(app, s, menu_height);
  dialog_host(app, s);

  requests.repaint_after_seconds = std::chrono::duration<double>(kRepaintInterval).count();
  app.frame_count += 1;
  // Waits until kScreenshotFrame frames have run, and the flag makes sure the picture is asked for
  // once.
  if (app.screenshot_path && !app.screenshot_requested && app.frame_count >= kScreenshotFrame) {
    app.screenshot_requested = true;
    requests.screenshot = true;
  }
}

// Picks the format from the file extension, ignoring case, and returns false for an unknown one.
// The buffer must hold exactly four bytes per pixel, because the writers read that many without
// checking: a 100 by 50 image needs 20000 bytes.
bool save_image(const std::string& path, const RgbaImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4) {
    return false;
  }
  std::string extension = std::filesystem::path(path).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  const void* data = image.pixels.data();
  // The last argument is the length of a row in bytes; rows follow each other without gaps, so it
  // is the width times four.
  if (extension == ".png") return stbi_write_png(path.c_str(), image.width, image.height, 4, data, image.width * 4) != 0;
  if (extension == ".jpg" || extension == ".jpeg") {
    return stbi_write_jpg(path.c_str(), image.width, image.height, 4, data, 95) != 0;
  }
  if (extension == ".bmp") return stbi_write_bmp(path.c_str(), image.width, image.height, 4, data) != 0;
  if (extension == ".tga") return stbi_write_tga(path.c_str(), image.width, image.height, 4, data) != 0;
  return false;
}

// A saved screenshot closes the app, which lets a screenshot run end by itself. After a failure
// the window stays open with a notice, and the cleared path means that no further attempt is made.
void handle_screenshot(ControlRoomApp& app, const RgbaImage& image, ShellRequests& requests) {
  if (!app.screenshot_path) return;
  if (save_image(*app.screenshot_path, image)) {
    requests.close = true;
    return;
  }
  set_notice(app, kScreenshotFailedNotice);
  app.screenshot_path.reset();
}

}  // namespace quarn::app
