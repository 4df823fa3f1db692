#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quarn/protocol/diagnostic_log.hpp"

namespace quarn::protocol {

inline constexpr std::size_t kMaxUploadContentBytes = 4'194'304;
inline constexpr std::size_t kMaxUploadNoteChars = 2000;
inline constexpr std::size_t kMaxUploadLabelChars = 120;

inline constexpr std::string_view kNoteTooLong = "note too long";
inline constexpr std::string_view kInvalidContentSize = "invalid content size";
inline constexpr std::string_view kInvalidLabel = "invalid label";

// What the log upload's command handler gathers (UTF-8 texts).
struct DiagnosticUploadInput {
  std::string app;
  std::string app_version;
  std::string os;
  std::string content;
  std::optional<std::string> note;
};

// Trimmed label of 1 to 120 characters without control characters, or "invalid label".
std::expected<std::string, std::string_view> check_upload_label(std::string_view text);

// The checked, trimmed and redacted upload record the API client sends, or one of the
// three error texts ("note too long", "invalid content size", "invalid label"), checked
// in that order.
std::expected<DiagnosticLogUpload, std::string_view> build_diagnostic_upload(DiagnosticUploadInput input);

}  // namespace quarn::protocol
