/*
 * Converts a diagnostic log upload into a JSON value and reads the summary of one from JSON text.
 */
#include "quarn/protocol/diagnostic_log.hpp"

#include "quarn/core/json/json.hpp"

namespace quarn::protocol {

json::Value diagnostic_log_upload_to_value(const DiagnosticLogUpload& upload) { return json::to_value(upload); }

std::expected<DiagnosticLogSummary, json::ReadError> read_diagnostic_log_summary(std::string_view text) {
  return json::read<DiagnosticLogSummary>(text);
}

}  // namespace quarn::protocol
