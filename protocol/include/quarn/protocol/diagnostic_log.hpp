#pragma once

// The diagnostic log upload: the request body that carries the application's log to
// the server, and the server's summary of the stored log. The body is built (note
// trimmed and checked, log text limited and redacted) before it reaches the writer.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quarn/core/json/core_types.hpp"
#include "quarn/core/json/error.hpp"
#include "quarn/core/json/record.hpp"
#include "quarn/core/json/value.hpp"
#include "quarn/core/time.hpp"
#include "quarn/core/uuid.hpp"

namespace quarn::protocol {

namespace json = core::json;

// The body of a log upload; only written, never read back by the application.
struct DiagnosticLogUpload {
  std::string app;
  std::string app_version;
  std::string os;
  std::optional<std::string> note;  // written as null when there is none, never left out
  std::string content;              // the log text
  friend bool operator==(const DiagnosticLogUpload&, const DiagnosticLogUpload&) = default;
};
constexpr auto json_schema(json::Tag<DiagnosticLogUpload>) {
  return json::record<DiagnosticLogUpload>(
      "DiagnosticLogUpload", json::Unknown::Refuse, json::req("app", &DiagnosticLogUpload::app),
      json::req("app_version", &DiagnosticLogUpload::app_version), json::req("os", &DiagnosticLogUpload::os),
      json::opt("note", &DiagnosticLogUpload::note), json::req("content", &DiagnosticLogUpload::content));
}

// The server's summary of a stored log; the counts are the server's own.
struct DiagnosticLogSummary {
  core::Uuid id;
  core::Timestamp created_at;
  std::optional<core::Uuid> user_id;
  std::optional<std::string> username;
  std::optional<std::string> display_name;
  std::string app;
  std::string app_version;
  std::string os;
  std::optional<std::string> note;
  std::int64_t size_bytes = 0;
  std::string sha256;
  std::int64_t lines = 0;
  std::int64_t errors = 0;
  std::int64_t warnings = 0;
  friend bool operator==(const DiagnosticLogSummary&, const DiagnosticLogSummary&) = default;
};
constexpr auto json_schema(json::Tag<DiagnosticLogSummary>) {
  return json::record<DiagnosticLogSummary>(
      "DiagnosticLogSummary", json::Unknown::Ignore, json::req("id", &DiagnosticLogSummary::id),
      json::req("created_at", &DiagnosticLogSummary::created_at), json::opt("user_id", &DiagnosticLogSummary::user_id),
      json::opt("username", &DiagnosticLogSummary::username),
      json::opt("display_name", &DiagnosticLogSummary::display_name), json::req("app", &DiagnosticLogSummary::app),
      json::req("app_version", &DiagnosticLogSummary::app_version), json::req("os", &DiagnosticLogSummary::os),
      json::opt("note", &DiagnosticLogSummary::note), json::req("size_bytes", &DiagnosticLogSummary::size_bytes),
      json::req("sha256", &DiagnosticLogSummary::sha256), json::req("lines", &DiagnosticLogSummary::lines),
      json::req("errors", &DiagnosticLogSummary::errors), json::req("warnings", &DiagnosticLogSummary::warnings));
}

// The request body as a value: five members, printed as "app", "app_version",
// "content", "note", "os".
json::Value diagnostic_log_upload_to_value(const DiagnosticLogUpload& upload);

// One JSON document (object or array form of 14 values, then only white space).
std::expected<DiagnosticLogSummary, json::ReadError> read_diagnostic_log_summary(std::string_view text);

}  // namespace quarn::protocol
