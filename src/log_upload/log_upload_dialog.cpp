/*
 * Draws the dialog that sends the diagnostic log to the server and words its outcome.
 * log_upload_body shows the form until the dialog holds a summary, and the confirmation from then
 * on. A click on send leaves a request id in the dialog and a command in the result; the body
 * itself neither sends nor closes, it only reports both wishes to its caller.
 */
#include "quarn/app/log_upload/log_upload_dialog.hpp"

#include <imgui.h>

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "quarn/core/unicode.hpp"
#include "quarn/core/uuid.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/labels.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "quarn/ui/popup_header.hpp"

namespace quarn::app {

namespace {

namespace palette = ui::mirelo::palette;

constexpr float kFieldLabelSize = 11.0F;
constexpr int kNoteRows = 4;

constexpr std::string_view kExplanation =
    "Die Quarn sendet die neuesten Einträge ihres Fehlerprotokolls an den angemeldeten Server. "
    "Passwörter, Tokens und Schlüssel werden vorher entfernt. Audio, Texte und Teilnehmercodes sind nicht "
    "enthalten.";

LogUploadBodyResult editing_body(LogUploadDialog& dialog, const RuntimeSnapshot& snapshot) {
  // Read once at the top, so the frame in which send is clicked is still drawn as editable; the
  // form is disabled from the next frame on.
  const bool sending = dialog.waiting();
  // While the upload is on its way nothing of the dialog closes it, its header's
  // close button included.
  ImGui::BeginDisabled(sending);
  ui::popup_header("Protokoll an den Server senden");
  ImGui::EndDisabled();
  ui::help_text(kExplanation);
  log_note_field(!sending, dialog.description);
  ui::help_text("Zum Beispiel: Was ist passiert und ungefähr wann?");
  if (dialog.message) ui::help_text(*dialog.message);

  ui::FooterSpec spec;
  spec.primary_label = kLogSendLabel;
  spec.secondary_label = kLogCancelLabel;
  // Sending needs an account in the snapshot; cancelling works without one.
  spec.primary_enabled = !sending && snapshot.account.has_value();
  spec.secondary_enabled = !sending;
  if (sending) spec.status = kLogSendingText;
  const ui::FooterResult footer = ui::dialog_footer(spec);

  LogUploadBodyResult result;
  if (footer.primary_clicked) {
    const Uuid request_id = Uuid::new_v4();
    // The dialog and the command carry the same id, which ties an answer to this request.
    dialog.waiting_request = request_id;
    dialog.message.reset();
    // A note of blanks only is trimmed to nothing and leaves the description unset rather than
    // empty. The trimmed view points into the dialog's text, so it is copied into a string for the
    // command.
    const std::string_view note = core::unicode::trim_white_space(dialog.description);
    std::optional<std::string> description;
    if (!note.empty()) description.emplace(note);
    result.request = command::DiagnosticUpload{std::move(description), request_id};
  }
  result.close = footer.secondary_clicked;
  return result;
}

LogUploadBodyResult sent_body(const protocol::DiagnosticLogSummary& summary) {
  ui::popup_header("Protokoll gesendet");
  ui::help_text(log_upload_summary_text(summary));
  ui::FooterSpec spec;
  spec.primary_label = kLogCloseLabel;
  // The only button is the primary one, so its click means close; the request stays unset.
  return {.close = ui::dialog_footer(spec).primary_clicked};
}

}  // namespace

LogUploadBodyResult log_upload_body(LogUploadDialog& dialog, const RuntimeSnapshot& snapshot) {
  // Held in a named local so that it lives until the body is drawn.
  const auto body = ui::dialog_body_frame(kLogUploadDialogWidth);
  if (dialog.summary) return sent_body(*dialog.summary);
  return editing_body(dialog, snapshot);
}

void log_note_field(bool editable, std::string& note) {
  ImGui::BeginDisabled(!editable);
  ui::label_str("Beschreibung (optional)", kFieldLabelSize, palette::kMuted);
  ui::text_area(note, kLogNoteName, kNoteRows, kLogNoteLimit);
  ImGui::EndDisabled();
}

std::string log_upload_summary_text(const protocol::DiagnosticLogSummary& summary) {
  return fmt::format(
      "Der Server hat das Protokoll gespeichert: {} Einträge, davon {} Fehler und {} Warnungen. Administratoren "
      "finden es in der Webverwaltung unter Einstellungen → Protokolle.",
      summary.lines, summary.errors, summary.warnings);
}

// Three kinds get wording that fits an upload, the others the general text. Invalid names two
// causes because the kind alone does not tell them apart.
std::string_view log_upload_failure_message(core::ErrorKind kind) {
  switch (kind) {
    case core::ErrorKind::RateLimited:
      return "Es wurden in der letzten Stunde zu viele Protokolle gesendet. Bitte später erneut versuchen.";
    case core::ErrorKind::ServerUpdateRequired:
      return "Dieser Server nimmt noch keine Protokolle an. Bitte zuerst den Server aktualisieren.";
    case core::ErrorKind::Invalid:
      return "Es liegen noch keine Protokolleinträge vor oder die Beschreibung ist zu lang.";
    default: return core::error_kind_message(kind);
  }
}

}  // namespace quarn::app
