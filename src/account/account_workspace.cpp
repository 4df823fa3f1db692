/*
 * Draws the profile page and the password dialog and keeps the form in step with the one change
 * request that may be under way. The page creates `password_form`, the dialog edits it and returns
 * a command for the caller to send, and `sync_password_outcome` later finds the answer in the
 * runtime snapshot and closes the form or puts a message in it. Both views are drawn anew every
 * frame and take in the outcome first, so it does not matter which is drawn first. They share
 * `request_pending`, `request_id` and the scope in the workspace.
 */
#include "quarn/app/account/account_workspace.hpp"

#include <imgui.h>

#include <string>
#include <utility>

#include <fmt/format.h>

#include "quarn/app/app/action_guards.hpp"
#include "quarn/app/app/control_room_app.hpp"
#include "quarn/app/runtime/runtime_snapshot.hpp"
#include "quarn/app/runtime/team_state.hpp"
#include "quarn/protocol/event_state.hpp"
#include "quarn/ui/confirm_dialog.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/labels.hpp"
#include "quarn/ui/mirelo/fonts.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "quarn/ui/modal.hpp"

namespace quarn::app {

namespace {

namespace palette = ui::mirelo::palette;
using ui::mirelo::pt;

constexpr float kDialogWidth = 560.0F;
constexpr float kHeadingSize = 20.0F;
constexpr float kNameSize = 16.0F;
constexpr float kBodySize = 14.0F;
constexpr float kNoteSize = 11.0F;
constexpr std::string_view kWaitingForServer = "Serverbestätigung wird abgewartet …";

void note(std::string_view text) { ui::label_str(text, kNoteSize, palette::kMuted); }

// Wraps at the right edge of the window, which is what a wrap position of 0 means to ImGui. The
// end pointer is passed because a string view need not end in a zero. The three pops mirror the
// three pushes; a missing one would carry the style into later widgets.
void strong_label(std::string_view text, float size) {
  ImGui::PushFont(ui::mirelo::kit_font(size, ui::mirelo::FontWeight::Medium));
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(palette::kText));
  ImGui::PushTextWrapPos(0.0F);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

void space(float points) { ImGui::Dummy(ImVec2(0.0F, pt(points))); }

// A change request goes out only while none is waiting and the runtime is free.
bool dialog_enabled(const AccountWorkspace& workspace, const RuntimeSnapshot& snapshot) {
  return !workspace.request_pending && !snapshot.busy;
}

// Cancel, Escape or the backdrop: typed text is not thrown away without asking.
void ask_to_close(AccountWorkspace& workspace) {
  // With text in the form this only raises the flag; the form stays and the question is drawn from
  // the next frame on. An empty form closes at once.
  if (workspace.password_form && password_form_has_text(*workspace.password_form)) {
    workspace.discard_confirmation = true;
  } else {
    workspace.password_form.reset();
  }
}

// While neither button is pressed the flag stays set and the question is drawn again in the next
// frame. Cancelling clears the flag alone, so the dialog returns with the typed text intact.
void discard_confirmation_step(AccountWorkspace& workspace) {
  if (!workspace.discard_confirmation) return;
  const ui::ConfirmResult answer = ui::confirm_dialog({.id = "account-password-discard",
                                                       .title = "Eingaben verwerfen?",
                                                       .body = "Das Passwort wurde noch nicht geändert.",
                                                       .cancel_label = "Weiter bearbeiten",
                                                       .confirm_label = "Verwerfen"});
  if (answer.confirmed) {
    workspace.password_form.reset();
    workspace.discard_confirmation = false;
  } else if (answer.cancelled) {
    workspace.discard_confirmation = false;
  }
}

}  // namespace

// Having no broadcast counts as not running, so the change is then allowed unless audio is in use.
bool password_change_allowed(const RuntimeSnapshot& snapshot) {
  if (audio_in_use(snapshot)) return false;
  return !snapshot.broadcast || !protocol::broadcast_running(snapshot.broadcast->status);
}

// Can be called several times a frame: the first definite outcome clears `request_pending`, and
// later calls return at the first check.
void sync_password_outcome(AccountWorkspace& workspace, const RuntimeSnapshot& snapshot) {
  if (!workspace.request_pending || !snapshot.password_result) return;
  const PasswordResult& outcome = *snapshot.password_result;
  // Request, server and account must all match. Otherwise the result of an earlier request, or of
  // another sign-in, could close a form it does not belong to.
  if (outcome.request_id != workspace.request_id || outcome.server_key != workspace.scope.server_key ||
      outcome.account_id != workspace.scope.account_id) {
    return;
  }
  // An answer that is not there yet is no answer.
  if (outcome.outcome == ResultMarker::kNoOutcome) return;
  // Any definite outcome ends the wait, so after a failure the user can try again. The form then
  // stays open with its text and shows the runtime's error, or the general message if there is
  // none.
  workspace.request_pending = false;
  if (outcome.outcome == ResultMarker::kSucceeded) {
    workspace.password_form.reset();
    workspace.discard_confirmation = false;
  } else if (workspace.password_form) {
    workspace.password_form->message = snapshot.error_text ? *snapshot.error_text : std::string(kChangeNotConfirmed);
  }
}

PasswordChangeClicks password_change_footer(PasswordForm& form, bool editable, bool change_enabled) {
  // The disabled scope spans the fields and the footer, so a dialog waiting for the server can be
  // neither edited nor cancelled.
  if (!editable) ImGui::BeginDisabled();
  password_change_fields(form, false);
  const ui::FooterResult footer = ui::dialog_footer(ui::FooterSpec{.secondary_label = "Abbrechen",
                                                                   .primary_label = "Passwort ändern",
                                                                   .primary_enabled = change_enabled});
  if (!editable) ImGui::EndDisabled();
  // Disabled buttons report no clicks; the flags are checked again so that a click in
  // the frame the dialog became busy is not taken.
  return PasswordChangeClicks{.change = editable && change_enabled && footer.primary_clicked,
                              .cancel = editable && footer.secondary_clicked};
}

void profile_settings_view(AccountWorkspace& workspace, const RuntimeSnapshot& snapshot, bool change_allowed) {
  sync_password_outcome(workspace, snapshot);
  ui::label_str("Profileinstellungen", kHeadingSize, palette::kText);
  // Before an account is known, the page consists of its heading.
  if (!snapshot.account) return;
  const protocol::User& user = *snapshot.account;
  space(12.0F);
  strong_label(user.display_name, kNameSize);
  ui::label_owned(fmt::format("Benutzername: {}", user.username), kBodySize, palette::kText);
  if (!user.email.empty()) ui::label_owned(fmt::format("E-Mail: {}", user.email), kBodySize, palette::kText);
  ui::label_owned(fmt::format("Server: {}", workspace.scope.server_key), kBodySize, palette::kText);
  note(snapshot.login_stored ? "Diese Anmeldung ist im Systemspeicher gespeichert."
                             : "Diese Anmeldung gilt für die aktuelle Sitzung.");
  space(24.0F);
  ui::label_str("Sicherheit", kHeadingSize, palette::kText);
  note("Nach einer Passwortänderung werden alle Sitzungen dieses Kontos beendet. Danach meldest du dich mit "
       "dem neuen Passwort an.");
  // Pressing the button creates a new, empty form in place of the present one. A form with typed
  // text therefore disables it; an untouched form has nothing to lose.
  const bool form_has_text = workspace.password_form && password_form_has_text(*workspace.password_form);
  const bool enabled = change_allowed && !workspace.request_pending && !snapshot.busy && !form_has_text;
  if (ui::action_button("Passwort ändern", ui::ButtonTone::Secondary, enabled).clicked && enabled) {
    workspace.password_form.emplace();
  }
  if (!change_allowed) {
    note("Bitte zuerst die laufende Audioverarbeitung und die geöffnete Übertragung beenden.");
  }
}

void account_page(std::optional<AccountWorkspace>& workspace, const RuntimeSnapshot& snapshot) {
  if (workspace) profile_settings_view(*workspace, snapshot, password_change_allowed(snapshot));
}

// Returns a request in the frame in which the user confirms a valid form, and nothing otherwise.
// The caller has to send it, because the workspace is already marked as waiting by then.
std::optional<command::Password> account_password_dialog(AccountWorkspace& workspace, const RuntimeSnapshot& snapshot,
                                                         bool change_allowed) {
  sync_password_outcome(workspace, snapshot);
  std::optional<command::Password> request;
  if (!workspace.password_form) {
    // Without a form there is nothing to discard. A flag left over here would make the next form
    // open with the question instead of the fields.
    workspace.discard_confirmation = false;
    return request;
  }
  const bool enabled = dialog_enabled(workspace, snapshot);
  // The question takes the dialog's place; the two are not drawn in the same frame.
  if (workspace.discard_confirmation) {
    discard_confirmation_step(workspace);
    return request;
  }
  bool close_asked = false;
  if (ui::begin_modal("account-password", ui::dialog_look(kDialogWidth))) {
    PasswordChangeClicks clicks;
    {
      // The inner block makes the body scope end before `end_modal` is called.
      const ui::DialogBodyScope body = ui::dialog_body_frame(kDialogWidth);
      strong_label("Passwort ändern", kNameSize);
      note("Das bisherige Passwort und alle Sitzungen dieses Kontos werden ungültig. Danach ist eine neue "
           "Anmeldung erforderlich.");
      clicks = password_change_footer(*workspace.password_form, enabled, change_allowed);
      if (!enabled) note(kWaitingForServer);
    }
    // A cancel is taken now, so that a discard question can take the dialog's place in
    // the next frame.
    close_asked = ui::end_modal(clicks.cancel) || clicks.cancel;
    if (clicks.change) {
      request = build_change_request(*workspace.password_form, workspace.scope);
      // If the form does not yield a request, the workspace is not marked as waiting and the
      // dialog stays usable.
      if (request) {
        workspace.request_pending = true;
        workspace.request_id = request->request_id;
      }
    }
  }
  // `enabled` was worked out before the request was built and is still true in that frame, so
  // `!request` is needed to keep the form open for the answer. While a request is waiting, Escape
  // and the backdrop have no effect here.
  if (close_asked && enabled && !request) ask_to_close(workspace);
  return request;
}

// Does nothing outside preview mode. The broadcast is removed before the workspace opens because a
// running one would block the password change in `password_change_allowed`.
void preview_account(ControlRoomApp& app) {
  if (!app.preview) return;
  app.preview->broadcast.reset();
  app.preview->stream_status = StreamGroupState{};
  open_account_workspace(app);
}

}  // namespace quarn::app
