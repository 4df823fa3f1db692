/*
 * Draws the dialogs, confirmation questions and bottom banner for one frame and turns the
 * operator's answers into commands. dialog_host runs the steps in a fixed order, and a dialog
 * counts as open while its optional or flag in ControlRoomApp is set. The snapshot is read-only
 * input: a step compares it with the dialog state to notice a finished request or a changed
 * selection, then draws, then sends. Connection test, log upload and duplication keep a request id
 * in the dialog and match it against later snapshots to find their own result.
 */
#include "quarn/app/account/account_workspace.hpp"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "quarn/app/administration/access_dialogs.hpp"
#include "quarn/app/administration/event_editor_frame.hpp"
#include "quarn/app/administration/event_editor_host.hpp"
#include "quarn/app/app/action_guards.hpp"
#include "quarn/app/app/command_dispatch.hpp"
#include "quarn/app/app/control_room_app.hpp"
#include "quarn/app/app/dialog_host.hpp"
#include "quarn/app/app/settings_page.hpp"
#include "quarn/app/audience/audience_notice_dialog.hpp"
#include "quarn/app/live_channels/live_channel_dialog.hpp"
#include "quarn/app/diagnostics/diagnostic_log.hpp"
#include "quarn/app/encoder/encoder_access_dialog.hpp"
#include "quarn/app/log_upload/log_upload_dialog.hpp"
#include "quarn/app/runtime/connection_test_task.hpp"
#include "quarn/app/start_broadcast/connection_test_body.hpp"
#include "quarn/app/start_broadcast/start_broadcast_panel.hpp"
#include "quarn/app/glossaries/glossary_desk_page.hpp"
#include "quarn/app/team/team_workspace.hpp"
#include "quarn/app/updater/update_views.hpp"
#include "quarn/core/error_kind.hpp"
#include "quarn/core/unicode.hpp"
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

constexpr std::string_view kAppLogTarget = "vestralink_quarn::app";
// Rebuilds the low-rate plan from the current selections and compares it with the one the question
// was asked about. If no plan can be formed, or the plan is no longer a low-rate one, the answer
// is false, so a confirmation can't be applied to inputs chosen after it was raised.
bool confirmation_low_rate_ok(const RuntimeSnapshot& s, const StartConfirmation& confirmation) {
  const auto plan = start_plan(s, s.selections);
  if (!plan) return false;
  const auto low = low_rate_start_plan(s, *plan);
  return low && *low == confirmation;
}

// An outcome other than close, reload or start leaves the panel open for the next frame. The start
// command lives in the local outcome, not in the panel, so it is still valid after the panel has
// been reset.
void start_broadcast_step(ControlRoomApp& app, const RuntimeSnapshot& s) {
  if (!app.start_broadcast) return;
  PanelOutcome outcome = show_start_broadcast_panel(*app.start_broadcast, s);
  if (std::holds_alternative<PanelClose>(outcome)) {
    app.start_broadcast.reset();
  } else if (std::holds_alternative<PanelReload>(outcome)) {
    // Reload keeps the panel open. With a preview snapshot set, no device refresh is sent.
    if (!app.preview) send_command(app, command::RefreshDevices{});
  } else if (auto* start = std::get_if<command::StartWithInputs>(&outcome)) {
    app.start_broadcast.reset();
    send_command(app, std::move(*start));
  }
}

void low_rate_step(ControlRoomApp& app, const RuntimeSnapshot& s) {
  if (!app.start_confirmation) return;
  // Checked on each frame before drawing: a question whose plan has gone stale disappears without
  // an answer and without a command.
  if (!confirmation_low_rate_ok(s, *app.start_confirmation)) {
    app.start_confirmation.reset();
    return;
  }
  const ui::ConfirmResult answer = connection_start_dialog();
  if (answer.confirmed) {
    // The confirmation is moved out first because the reset destroys the optional that holds it.
    StartConfirmation confirmation = std::move(*app.start_confirmation);
    app.start_confirmation.reset();
    send_command(app, command::StartAfterConnection{std::move(confirmation)});
  } else if (answer.cancelled) {
    app.start_confirmation.reset();
  }
}

// The snapshot holds one test record, which may belong to an earlier plan. An absent plan counts
// as no match.
bool test_record_is_for(const RuntimeSnapshot& s, const StartPlan& plan) {
  return s.connection_test.plan && *s.connection_test.plan == plan;
}

// Runs one connection test dialog bound to the plan it was opened for. started_request is set from
// sending the test until the snapshot reports that same id as no longer running; closing marks a
// dialog that waits for its cancelled test to end. The order is: take in the result, drop the
// dialog if the selections changed, finish a pending close, then draw.
void connection_test_step(ControlRoomApp& app, const RuntimeSnapshot& s) {
  if (!app.connection_test) return;
  ConnectionTestDialog& dialog = *app.connection_test;
  const auto current = start_plan(s, s.selections);
  const bool matches = current && *current == dialog.plan;
  // All three must agree, plan, id and not running, before the request counts as finished. Right
  // after a start the snapshot can still show the previous test as stopped; its different id keeps
  // the new request from being cleared too early.
  if (matches && test_record_is_for(s, dialog.plan) && dialog.started_request &&
      s.connection_test.test_id == dialog.started_request && !s.connection_test.running) {
    dialog.started_request.reset();
  }
  if (!matches) {
    // The reset ends the lifetime of the object that dialog refers to, so its state is moved to a
    // local first. The plan and id are still needed to cancel a test that was started for the old
    // selections.
    const ConnectionTestDialog gone = std::move(dialog);
    app.connection_test.reset();
    if (gone.started_request) send_command(app, command::Connection{gone.plan, *gone.started_request, true});
    return;
  }
  // The second half of a close during a test: the cancel went out on an earlier frame, the request
  // has now been cleared above, and the dialog can go without being drawn again.
  if (dialog.closing && !dialog.started_request) {
    app.connection_test.reset();
    return;
  }
  bool close = false;
  bool start = false;
  if (ui::begin_modal("connection-diagnostic", ui::dialog_look(kConnectionTestWidth))) {
    {
      const ui::DialogBodyScope body = ui::dialog_body_frame(kConnectionTestWidth);
      const ConnectionTestClicks clicks = connection_test_body(ConnectionTestBodyInputs{
          .snapshot = &s,
          .running = dialog.started_request.has_value(),
          .plan = &dialog.plan,
          .cancel_requested = dialog.closing,
          .result_is_current = test_record_is_for(s, dialog.plan),
          .zone = berlin_zone(),
      });
      start = clicks.start_requested && !dialog.started_request;
      close = clicks.close_requested;
    }
    // end_modal stands on the left so that it runs even when the body already asked to close;
    // swapping the operands would skip it through short-circuiting. The inner block ends the body
    // frame before this call.
    close = ui::end_modal() || close;
  }
  // Close wins over start if both arrive in one frame. Example: with a test running, the first
  // close sets closing and sends one cancel; a second close returns here without sending another;
  // the dialog vanishes once the snapshot shows the test stopped.
  if (close) {
    if (dialog.closing) return;
    if (dialog.started_request) {
      dialog.closing = true;
      send_command(app, command::Connection{dialog.plan, *dialog.started_request, true});
    } else {
      app.connection_test.reset();
    }
    return;
  }
  if (start) {
    // The id is stored in the dialog and sent with the command, which is what lets a later frame
    // recognise the result. The last command field is false for a start and true for a cancel.
    const Uuid id = Uuid::new_v4();
    dialog.started_request = id;
    send_command(app, command::Connection{dialog.plan, id, false});
  }
}

// Shows the upload dialog and takes in the result whose id matches the waiting request. A result
// with another id is ignored, so an older upload can't fill the summary of the current one.
void log_upload_step(ControlRoomApp& app, const RuntimeSnapshot& s) {
  if (!app.log_upload) return;
  LogUploadDialog& dialog = *app.log_upload;
  if (dialog.waiting() && s.diagnostic_upload && s.diagnostic_upload->request_id == *dialog.waiting_request) {
    // Clearing the waiting id makes the result apply once; later frames with the same snapshot no
    // longer enter this branch and leave summary and message alone.
    dialog.waiting_request.reset();
    if (s.diagnostic_upload->outcome) {
      dialog.summary = *s.diagnostic_upload->outcome;
    } else {
      dialog.message = std::string(log_upload_failure_message(s.diagnostic_upload->outcome.error()));
    }
  }
  bool close = false;
  std::optional<command::DiagnosticUpload> request;
  if (ui::begin_modal("diagnostic-log-upload", ui::dialog_look(560.0F))) {
    LogUploadBodyResult body = log_upload_body(dialog, s);
    request = std::move(body.request);
    close = body.close;
    close = ui::end_modal() || close;
  }
  // The waiting state is read again after the body has run. A close while a request is waiting is
  // ignored, so the dialog stays until its result arrives. The request was moved into a local, so
  // the reset can't invalidate it.
  if (close && !app.log_upload->waiting()) {
    app.log_upload.reset();
  }
  if (request) send_command(app, RuntimeCommand{std::move(*request)});
}

// Whatever keeps the operator from installing keeps the automatic installation back too.
bool update_blocked_now(const ControlRoomApp& app, const RuntimeSnapshot& s) {
  return update_blocking_reason(app, s).has_value();
}

// Handles the manual update dialog, then the automatic installation, then the launch of a finished
// download. The phase is looked at afresh in each part, because an earlier part may have changed
// it in this same frame.
void update_step(ControlRoomApp& app, const RuntimeSnapshot& s) {
  UpdaterState& updater = app.updater;
  if (updater.dialog_open) {
    const std::optional<std::string_view> reason = update_blocking_reason(app, s);
    const UpdateDialogResult result = show_update_dialog(updater, reason);
    updater.dialog_open = result.keep_open;
    // The install click is honoured only without a blocking reason, using the same reason the
    // dialog was shown with.
    if (result.install && !reason) start_update_install(updater);
  }
  if (!app.demo) {
    // A broadcast that goes live during an automatic installation takes priority, and the update
    // is discarded.
    if (updater.auto_install == AutoInstall::Running && broadcast_live(s)) {
      discard_update(updater);
    } else if (updater.auto_install == AutoInstall::Undecided && std::holds_alternative<UpdateAvailable>(updater.phase)) {
      // Besides the general blocking reasons, a pending login setup or text typed into the setup
      // password form holds the automatic installation back, since the restart would lose that
      // input.
      const bool blocked = update_blocked_now(app, s) || app.login.pending_setup.has_value() ||
                           (app.login.setup_mode && password_form_has_text(app.login.setup_form));
      // Settled ends the automatic attempt, while a busy runtime leaves it Undecided. Example: an
      // update is available, nothing blocks and s.busy is true, so nothing happens; on the next
      // frame busy is false and the installation starts. Had the user been active with an account
      // signed in, it would have become Settled instead.
      if (blocked || (updater.user_active && s.account)) {
        updater.auto_install = AutoInstall::Settled;
      } else if (!s.busy) {
        start_update_install(updater);
        // Starting doesn't guarantee a download, so the phase is checked afterwards. If it isn't
        // UpdateDownloading, the automatic attempt ends here.
        updater.auto_install =
            std::holds_alternative<UpdateDownloading>(updater.phase) ? AutoInstall::Running : AutoInstall::Settled;
      }
    }
  }
  // Evaluated after the block above so that a download begun in this frame gets its progress
  // window at once. That window belongs to automatic installations; a true return value from it
  // discards the update.
  const bool installing =
      std::holds_alternative<UpdateDownloading>(updater.phase) || std::holds_alternative<UpdateReady>(updater.phase);
  if (updater.auto_install == AutoInstall::Running && installing && show_update_progress(updater)) {
    discard_update(updater);
  }
  if (const auto* ready = std::get_if<UpdateReady>(&updater.phase)) {
    // Checked again just before the launch, for manual installations too, because a broadcast or
    // other blocking work may have begun while the download ran.
    if (update_blocked_now(app, s)) {
      fail_update(updater, UpdateFailure::Busy);
      return;
    }
    const auto launched = launch_update_installer(ready->installer);
    if (launched) {
      log_record(LogLevel::Info, kAppLogTarget, "Update-Installer gestartet; die Quarn wird beendet.");
      updater.dialog_open = false;
      // Shutdown is requested as soon as the installer has started, without going through the
      // close question. A failed launch keeps the app running and records the error in the
      // updater.
      send_shutdown(app);
    } else {
      fail_update(updater, launched.error());
    }
  }
}

void encoder_access_step(ControlRoomApp& app, const RuntimeSnapshot& s) {
  const auto now = app.now();
  // The clipboard is ticked before the early return so that it keeps running on frames without an
  // open encoder dialog.
  app.clipboard.tick(now);
  if (!app.encoder_access) return;
  EncoderDialogResult result =
      encoder_access_dialog(*app.encoder_access, s, {.clipboard = &app.clipboard, .now = now, .zone = &app.local_zone});
  if (result.close) app.encoder_access.reset();
  if (result.request) send_command(app, std::move(*result.request));
}

void later_dialog_steps(ControlRoomApp& app, const RuntimeSnapshot& s) {
  encoder_access_step(app, s);
  audience_notice_step(app, s);
  live_channel_dialog_step(app, s);
}

void account_password_step(ControlRoomApp& app, const RuntimeSnapshot& s) {
  if (!app.account) return;
  if (auto request = account_password_dialog(*app.account, s, password_change_allowed(s))) {
    send_command(app, std::move(*request));
  }
}

void glossary_dialog_step(ControlRoomApp& app, const RuntimeSnapshot& s) {
  if (!app.glossary_desk) return;
  const GlossaryFileStarter starter{app.file_dialog, app.repaint};
  if (auto request = glossary_dialogs_ui(*app.glossary_desk, s, starter)) send_command(app, std::move(*request));
}

void team_dialog_step(ControlRoomApp& app, const RuntimeSnapshot& s) {
  if (!app.team) return;
  if (auto request = team_create_dialog(*app.team, s, app.local_zone)) send_command(app, std::move(*request));
}

// Draws either the discard question or the editor with its own questions. The editor optional is
// tested again after calls that receive the whole app, since those can close the editor.
void event_editor_step(ControlRoomApp& app, const RuntimeSnapshot& s) {
  if (!app.event_editor) return;
  if (app.event_discard_confirm_open) {
    const ui::ConfirmResult answer = ui::confirm_dialog(ui::ConfirmSpec{
        .id = "event-editor",
        .title = "Änderungen verwerfen?",
        .body = "Deine Änderungen an dieser Veranstaltung sind noch nicht gespeichert. Beim Verwerfen gehen sie "
                "verloren.",
        .cancel_label = "Weiter bearbeiten",
        .confirm_label = "Verwerfen",
    });
    // On confirmation the editor optional itself is handed over, so the discard can also end the
    // editor. Cancelling clears discard_on_close as well, otherwise the intention to close would
    // outlive the question.
    if (answer.confirmed) {
      app.event_discard_confirm_open = false;
      administration::discard_confirmed(app.event_editor, s, app.local_zone);
    } else if (answer.cancelled) {
      app.event_discard_confirm_open = false;
      app.event_editor->discard_on_close = false;
    }
    // While the discard question is open, neither the editor modal nor its other questions are
    // drawn in this frame.
    return;
  }
  // A question of the editor stands in for its modal while it is open: a second modal
  // opened beside the first would close it.
  const bool question = app.event_editor->state_change != administration::StateChange::None ||
                        app.event_editor->information.pending_removal.has_value();
  if (administration::editor_is_modal(*app.event_editor) && !question) administration::event_editor_modal(app, s);
  if (!app.event_editor) return;
  // The questions of the open editor: the state change and a notice-template removal.
  if (std::optional<command::Admin> request = administration::event_state_dialog(*app.event_editor, s)) {
    administration::send_editor_request(app, std::move(*request));
  }
  // Sending the request may have ended the editor, so it is tested once more before its
  // information and config are used. The last argument is true only with no request pending and
  // the runtime idle.
  if (app.event_editor) {
    ui::confirm_remove_information_template(app.event_editor->information, app.event_editor->config,
                                            !app.event_editor->pending_request && !s.busy);
  }
}

// Takes in a finished request first, then draws exactly one of three views: the close question,
// the duplicate question or the form. Each view can leave a command behind, which is sent at the
// end. A dialog from another session scope is dropped without a command.
void duplicate_step(ControlRoomApp& app, const RuntimeSnapshot& s) {
  if (!app.duplicate) return;
  DuplicateDialog& dialog = *app.duplicate;
  if (!session_scope_matches(dialog.scope, s)) {
    app.duplicate.reset();
    return;
  }
  if (dialog.pending_request && s.duplication_result.request_id == *dialog.pending_request &&
      s.duplication_result.outcome != ResultMarker::kNoOutcome) {
    // The kind and the id are saved before the dialog fields are cleared, because both are still
    // needed: the kind tells a finished close from a finished copy, the id is compared with the
    // snapshot's pending write below.
    const DuplicatePending kind = std::exchange(dialog.pending, DuplicatePending::None);
    const Uuid request = *dialog.pending_request;
    dialog.pending_request.reset();
    if (s.duplication_result.outcome == ResultMarker::kSucceeded) {
      if (kind == DuplicatePending::Close) {
        app.duplicate.reset();
        return;
      }
      // A reported success counts as a copy only when the new event also appears in the loaded
      // list. Without that proof the write is kept as unconfirmed, which disables a repeated
      // duplication and changes the text of the close question.
      const bool listed = s.duplication && s.event_spaces &&
                          std::any_of(s.event_spaces->begin(), s.event_spaces->end(), [&](const protocol::EventSpace& e) {
                            return e.id == s.duplication->space.id;
                          });
      if (listed) {
        dialog.result = *s.duplication;
        dialog.write_unconfirmed = false;
      } else {
        dialog.write_unconfirmed = true;
        dialog.message = s.error_text ? *s.error_text
                                      : std::string("Die Aktion wurde nicht bestätigt. Bitte den "
                                                    "Veranstaltungsstand prüfen.");
      }
    } else {
      // If the snapshot still names this request as pending after the failure, the copy may exist
      // on the server. Otherwise the failure is final and the operator can try again.
      dialog.write_unconfirmed = s.duplicate_pending == request;
      dialog.message = s.error_text ? *s.error_text
                                    : std::string("Die Aktion wurde nicht bestätigt. Bitte den "
                                                  "Veranstaltungsstand prüfen.");
    }
  }
  std::optional<command::Duplicate> command;
  if (dialog.confirm_close) {
    const ui::ConfirmResult answer = ui::confirm_dialog(ui::ConfirmSpec{
        .id = "duplicate-discard",
        .title = "Duplizieren schließen?",
        .body = dialog.write_unconfirmed
                    ? "Der Schreibauftrag wurde nicht bestätigt. Eine Kopie kann bereits vorhanden sein. Prüfe "
                      "die Veranstaltungsübersicht, bevor du erneut duplizierst."
                    : "Der eingegebene Name ist noch nicht übernommen. Beim Schließen wird dieser Entwurf "
                      "verworfen.",
        .cancel_label = "Weiter ansehen",
        .confirm_label = "Schließen",
    });
    if (answer.cancelled) dialog.confirm_close = false;
    if (answer.confirmed) {
      dialog.confirm_close = false;
      // A request without a title is the close request. The dialog stays until its success comes
      // back with the same id and the branch above resets it.
      command = new_duplicate_request(dialog, std::nullopt);
    }
  } else if (dialog.confirm_duplicate) {
    // Question and command use the same trimmed name, so a draft of "  Messe " is both shown and
    // sent as "Messe".
    const std::string name(core::unicode::trim_white_space(dialog.draft_name));
    const std::string body = fmt::format(
        "„{}“ als „{}“ duplizieren? Signalwege, Sprachkanäle, Kontaktangaben und "
        "Hinweisvorlagen werden übernommen. Termin, Übertragungen, Aufnahmen und veröffentlichte "
        "Hinweise bleiben bei der bisherigen Veranstaltung.{}",
        dialog.source.title, name,
        dialog.source.access_mode == protocol::AccessMode::Code ? " Die Kopie erhält einen neuen Teilnehmercode."
                                                                 : " Die Kopie erhält einen eigenen Teilnehmerlink.");
    const ui::ConfirmResult answer = ui::confirm_dialog(ui::ConfirmSpec{
        .id = "duplicate-confirm",
        .title = "Veranstaltung duplizieren?",
        .body = body,
        .cancel_label = "Weiter bearbeiten",
        .confirm_label = "Duplizieren",
        .confirm_enabled = !dialog.pending_request && !s.busy && !dialog.write_unconfirmed,
    });
    if (answer.cancelled) dialog.confirm_duplicate = false;
    if (answer.confirmed) {
      dialog.confirm_duplicate = false;
      command = new_duplicate_request(dialog, name);
    }
  } else {
    bool close = false;
    if (ui::begin_modal("duplicate-event", ui::dialog_look(560.0F))) {
      {
        const ui::DialogBodyScope body = ui::dialog_body_frame(560.0F);
        close = administration::duplicate_event_dialog(dialog, s).close;
      }
      close = ui::end_modal() || close;
    }
    // A close during an open request is ignored. With a result, or with an untouched name and no
    // unconfirmed write, the close request goes out directly. Example: initial name "A", draft
    // "B", no result yet, so confirm_close is set and the question appears on the next frame.
    if (close && !dialog.pending_request) {
      if (dialog.result || (dialog.draft_name == dialog.initial_name && !dialog.write_unconfirmed)) {
        command = new_duplicate_request(dialog, std::nullopt);
      } else {
        dialog.confirm_close = true;
      }
    }
  }
  if (!command) return;
  // In preview mode nothing is sent. The outcome is written into the preview snapshot under the
  // command's id, in the form the result check at the top reads: a close succeeds, a duplication
  // fails with an explanatory text, so the draft is kept.
  if (!app.preview) {
    send_command(app, RuntimeCommand{std::move(*command)});
    return;
  }
  RuntimeSnapshot& preview = *app.preview;
  if (!command->title) {
    preview.error_text.reset();
    preview.duplication.reset();
    preview.duplicate_pending.reset();
    preview.duplication_result = ResultMarker::succeeded(command->request_id);
  } else {
    preview.duplication_result = ResultMarker::failed(command->request_id);
    preview.error_text = "Gestaltungsvorschau: Es wurde keine Veranstaltung angelegt. Dein Entwurf bleibt erhalten.";
  }
}

bool removal_free(const ControlRoomApp& app, const RuntimeSnapshot& s) {
  return app.demo || (!s.busy && !audio_in_use(s) && !broadcast_live(s));
}

// The scope is compared before drawing, so a removal picked in one session can't be confirmed in
// another. The button stays disabled while removal_free is false, but the question remains open
// and can be cancelled.
void removal_step(ControlRoomApp& app, const RuntimeSnapshot& s) {
  if (!app.pending_removal) return;
  if (!session_scope_matches(app.pending_removal->scope, s)) {
    app.pending_removal.reset();
    return;
  }
  const std::string body = fmt::format(
      "„{}“ wird deaktiviert und aus der Quarnliste entfernt. Der Teilnehmerzugang wird gesperrt. "
      "Vorhandene Aufnahmen bleiben gespeichert; du kannst die Veranstaltung später wieder aktivieren.",
      app.pending_removal->title);
  const ui::ConfirmResult answer = ui::confirm_dialog(ui::ConfirmSpec{
      .id = "remove-event-space",
      .title = "Veranstaltung aus Quarn entfernen?",
      .body = body,
      .cancel_label = "Abbrechen",
      .confirm_label = "Entfernen",
      .confirm_enabled = removal_free(app, s),
  });
  if (answer.confirmed) {
    const PendingRemoval removal = std::move(*app.pending_removal);
    app.pending_removal.reset();
    // The false in SetState deactivates the event. The revision is the one stored when the
    // question was raised, not one read from the current snapshot.
    send_command(app, command::Admin{removal.scope,
                                     admin_action::SetState{removal.event_id, removal.revision, false},
                                     Uuid::new_v4()});
  } else if (answer.cancelled) {
    app.pending_removal.reset();
  }
}

void participant_access_step(ControlRoomApp& app, const RuntimeSnapshot& s) {
  if (!app.participant_access_open) return;
  bool close = false;
  if (ui::begin_modal("participant-access", ui::dialog_look(560.0F))) {
    {
      const ui::DialogBodyScope body = ui::dialog_body_frame(560.0F);
      administration::participant_access_dialog(app, s);
    }
    // The dialog body may clear the open flag itself. Passing the negated flag hands that wish to
    // end_modal, which also reports closes made through the modal.
    close = ui::end_modal(!app.participant_access_open);
  }
  if (close) app.participant_access_open = false;
}

void stop_step(ControlRoomApp& app) {
  if (!app.stop_confirm_open) return;
  const ui::ConfirmResult answer = ui::confirm_dialog(ui::ConfirmSpec{
      .id = "stop-broadcast",
      .title = "Übertragung beenden?",
      .body = "Die Audioübertragung und alle lokalen KI-Ausgänge werden beendet. Der Server schließt die "
              "Aufnahme mit dem vorgesehenen Nachlauf ab.",
      .cancel_label = "Weiter übertragen",
      .confirm_label = "Beenden",
  });
  if (answer.confirmed) {
    app.stop_confirm_open = false;
    send_command(app, command::Stop{});
  } else if (answer.cancelled) {
    app.stop_confirm_open = false;
  }
}

void close_step(ControlRoomApp& app, const RuntimeSnapshot& s) {
  if (!app.close_confirm_open) return;
  const std::string body = close_confirmation_body(app, s);
  const ui::ConfirmResult answer = ui::confirm_dialog(ui::ConfirmSpec{
      .id = "quit-audio",
      .title = "Quarn schließen?",
      .body = body,
      .cancel_label = "Zurück",
      .confirm_label = "Schließen",
  });
  if (answer.confirmed) {
    app.close_confirm_open = false;
    send_shutdown(app);
  } else if (answer.cancelled) {
    app.close_confirm_open = false;
  }
}

// Shows one small window at the bottom centre. An error takes precedence, and the notice isn't
// even looked up while there is one.
void banner_or_notice(const ControlRoomApp& app, const RuntimeSnapshot& s) {
  const std::optional<std::string> error = error_banner_text(app, s);
  const std::optional<std::string_view> notice = error ? std::nullopt : visible_notice(app);
  if (!error && !notice) return;
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // The pivot (0.5, 1.0) anchors the window by its bottom centre, so it grows upwards with longer
  // text. If pt(35) is 35, a 1000 by 800 viewport at the origin puts that anchor at (500, 765).
  ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + viewport->Size.x / 2.0F, viewport->Pos.y + viewport->Size.y - pt(35.0F)),
                          ImGuiCond_Always, ImVec2(0.5F, 1.0F));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(pt(12.0F), pt(12.0F)));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, error ? pt(5.0F) : 0.0F);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, error ? 1.0F : 0.0F);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImGui::ColorConvertU32ToFloat4(palette::kPanel));
  ImGui::PushStyleColor(ImGuiCol_Border, ImGui::ColorConvertU32ToFloat4(palette::kHairline));
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                      ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoMove;
  if (notice) {
    // The window sizes itself to its content, and a wrapping label sizes itself to the
    // window: without a width of its own the notice would shrink to one letter a line.
    ImFont* font = ui::mirelo::kit_font(11.0F);
    // The end pointer is passed because a string_view need not be null-terminated. The measuring
    // size must match the label's 11.0F. A 400 pixel text gets a width of 401; one wider than
    // pt(750) is capped there and wraps.
    const float text_width =
        font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0F, notice->data(), notice->data() + notice->size()).x;
    ImGui::SetNextWindowContentSize(ImVec2(std::min(text_width + 1.0F, pt(750.0F)), 0.0F));
  }
  if (ImGui::Begin(error ? "native-error" : "native-notice", nullptr, kFlags)) {
    if (error) {
      ui::error_banner_content(*error);
    } else {
      ui::label_str(*notice, 11.0F, palette::kMuted);
    }
  }
  // ImGui requires End even when Begin returned false, so it stands outside the block. The pops
  // must match the three style variables and two colours pushed above.
  ImGui::End();
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(3);
}

}  // namespace

// Collects one passage for each thing that closing would interrupt, in a fixed order. Several can
// apply at once, and the text is empty when none does.
std::string close_confirmation_body(const ControlRoomApp& app, const RuntimeSnapshot& s) {
  std::string body;
  if (broadcast_live(s)) {
    body += "Die laufende Übertragung wird auf dem Server mit Nachlauf beendet. Erst nach bestätigtem "
            "Abschlussauftrag wird die Quarn geschlossen. ";
  }
  // The dialog's own request counts too, which covers the time between sending a test and the
  // first snapshot that shows it running.
  if (s.connection_test.running || (app.connection_test && app.connection_test->started_request)) {
    body += "Die laufende Verbindungsprüfung wird abgebrochen. ";
  }
  if (archive_save_running(s)) {
    body += "Das laufende Speichern wird abgebrochen. Unvollständige Zieldateien werden nicht veröffentlicht. ";
  }
  if (has_unsaved_edits(app)) body += "Ungespeicherte Änderungen werden verworfen. ";
  if (audio_in_use(s)) {
    body += "Die lokale Audioerfassung, der Hörmonitor, die Archivwiedergabe und die Hardwareausgänge werden "
            "gestoppt. Der Veranstaltungsrahmen und die gespeicherten Ausgangseinstellungen bleiben erhalten.";
  }
  return body;
}

// Starts from the snapshot's error and removes it when an open dialog already shows the same text.
// Both the equal message and the failed result are required, so an unrelated error still reaches
// the banner while a dialog is open.
std::optional<std::string> error_banner_text(const ControlRoomApp& app, const RuntimeSnapshot& s) {
  std::optional<std::string> text = s.error_text;
  if (text && app.encoder_access && app.encoder_access->message == text &&
      s.encoder_result.outcome == ResultMarker::kFailed) {
    text.reset();
  }
  // The channel and notice dialogs show their own failure; the banner would repeat it.
  if (text && app.live_translation && app.live_translation->message == text &&
      s.live_translation_result.outcome == ResultMarker::kFailed) {
    text.reset();
  }
  if (text && app.audience_notice && app.audience_notice->message == text &&
      s.audience_result.outcome == ResultMarker::kFailed) {
    text.reset();
  }
  // The test dialog is matched by error kind and plan: the error is hidden only if the current
  // selections still give the plan the dialog was opened for.
  if (text && app.connection_test && s.connection_test.error) {
    const auto current = start_plan(s, s.selections);
    if (current && *current == app.connection_test->plan &&
        core::error_kind_message(*s.connection_test.error) == *text) {
      text.reset();
    }
  }
  // Also reached when the text was removed above. Example: the encoder dialog shows the general
  // error itself and the stream status reports another, so the banner shows the stream error.
  if (!text && s.stream_status.error) {
    text = std::string(core::error_kind_message(*s.stream_status.error));
  }
  return text;
}

command::Duplicate new_duplicate_request(DuplicateDialog& dialog, std::optional<std::string> new_name) {
  const Uuid id = Uuid::new_v4();
  dialog.pending_request = id;
  // Must come before new_name is moved into the command, since the kind depends on whether a title
  // was given. Storing the same id in dialog and command is what lets duplicate_step find the
  // result.
  dialog.pending = new_name ? DuplicatePending::Duplicate : DuplicatePending::Close;
  dialog.message.reset();
  return command::Duplicate{dialog.scope, std::move(new_name), dialog.source.id, dialog.source.revision, id};
}

void dialog_host(ControlRoomApp& app, const RuntimeSnapshot& s) {
  start_broadcast_step(app, s);
  low_rate_step(app, s);
  connection_test_step(app, s);
  log_upload_step(app, s);
  update_step(app, s);
  later_dialog_steps(app, s);
  account_password_step(app, s);
  team_dialog_step(app, s);
  glossary_dialog_step(app, s);
  event_editor_step(app, s);
  duplicate_step(app, s);
  removal_step(app, s);
  participant_access_step(app, s);
  stop_step(app);
  close_step(app, s);
  // The banner comes last so that it sees the dialog messages as the steps of this frame left
  // them; error_banner_text compares against those.
  banner_or_notice(app, s);
}

}  // namespace quarn::app
