/*
 * Checks the parts of a diagnostic upload and assembles the message from them. Labels are trimmed
 * and validated, the note is trimmed and measured, and the content must fit a byte limit; the
 * first failed check decides the error. Redaction of content and note comes last, once nothing can
 * be refused any more.
 */
#include "quarn/protocol/diagnostics/diagnostic_upload.hpp"

#include <utility>

#include "quarn/core/utf8.hpp"
#include "quarn/protocol/diagnostics/redact_secrets.hpp"

namespace quarn::protocol {

namespace {

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Characters as Unicode scalar values; invalid UTF-8 counts byte by byte, which only
// matters for texts that are refused anyway.
std::size_t char_count(std::string_view text) {
  if (core::utf8::is_valid(text)) return core::utf8::count_scalars(text);
  return text.size();
}

}  // namespace

std::expected<std::string, std::string_view> check_upload_label(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty() || !core::utf8::is_valid(trimmed) ||
      core::utf8::count_scalars(trimmed) > kMaxUploadLabelChars) {
    return std::unexpected(kInvalidLabel);
  }
  // Validity and length are settled above, so this pass looks for control characters, which refuse
  // the label instead of being dropped.
  std::size_t pos = 0;
  while (pos < trimmed.size()) {
    const auto c = core::utf8::decode(trimmed, pos);
    if (!c || is_control(*c)) return std::unexpected(kInvalidLabel);
  }
  return std::string(trimmed);
}

std::expected<DiagnosticLogUpload, std::string_view> build_diagnostic_upload(DiagnosticUploadInput input) {
  std::optional<std::string> note;
  if (input.note) {
    const std::string_view trimmed = trim_white_space(*input.note);
    if (char_count(trimmed) > kMaxUploadNoteChars) return std::unexpected(kNoteTooLong);
    // A note of nothing but white space is treated as absent, not as an error.
    if (!trimmed.empty()) note = std::string(trimmed);
  }
  // Content is limited in bytes, while note and labels are limited in characters.
  if (input.content.empty() || input.content.size() > kMaxUploadContentBytes) {
    return std::unexpected(kInvalidContentSize);
  }
  auto app = check_upload_label(input.app);
  if (!app) return std::unexpected(app.error());
  auto app_version = check_upload_label(input.app_version);
  if (!app_version) return std::unexpected(app_version.error());
  auto os = check_upload_label(input.os);
  if (!os) return std::unexpected(os.error());

  DiagnosticLogUpload upload;
  upload.app = std::move(*app);
  upload.app_version = std::move(*app_version);
  upload.os = std::move(*os);
  upload.content = redact_secrets(input.content);
  if (note) upload.note = redact_secrets(*note);
  return upload;
}

}  // namespace quarn::protocol
