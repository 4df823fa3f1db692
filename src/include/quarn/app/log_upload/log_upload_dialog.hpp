#pragma once

// The body of the modal "diagnostic-log-upload": the operator's description of what went
// wrong, then the server's summary once the log is stored. The dialog host owns the
// state, sends the request the body returns and maps the upload's outcome back into it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "quarn/app/app/window_states.hpp"
#include "quarn/app/runtime/runtime_command.hpp"
#include "quarn/app/runtime/runtime_snapshot.hpp"
#include "quarn/core/error_kind.hpp"

namespace quarn::app {

inline constexpr std::string_view kLogUploadDialogId = "diagnostic-log-upload";
inline constexpr float kLogUploadDialogWidth = 560.0F;
// Characters (Unicode scalar values), not bytes.
inline constexpr std::size_t kLogNoteLimit = 2000;
inline constexpr std::string_view kLogNoteName = "Beschreibung des Problems";
inline constexpr std::string_view kLogSendLabel = "Senden";
inline constexpr std::string_view kLogCancelLabel = "Abbrechen";
inline constexpr std::string_view kLogCloseLabel = "Schließen";
inline constexpr std::string_view kLogSendingText = "Wird gesendet …";

struct LogUploadBodyResult {
  // What the host sends this frame; the body has already marked the dialog as waiting
  // for it.
  std::optional<command::DiagnosticUpload> request;
  bool close = false;
};

// Draws the body into the modal the host has begun. "Senden" draws a fresh request id,
// marks the dialog as waiting, clears the last message and returns the request with
// the description trimmed of white space (none when nothing is left).
LogUploadBodyResult log_upload_body(LogUploadDialog& dialog, const RuntimeSnapshot& snapshot);

// The label and the four-row text area of the description (at most 2000 characters);
// faded and without input while not editable.
void log_note_field(bool editable, std::string& note);

// The summary line after a successful upload: entries, errors, warnings.
std::string log_upload_summary_text(const protocol::DiagnosticLogSummary& summary);

// What the dialog says when the upload failed with `kind`.
std::string_view log_upload_failure_message(core::ErrorKind kind);

}  // namespace quarn::app
