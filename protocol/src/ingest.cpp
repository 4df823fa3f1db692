#include "quarn/protocol/ingest.hpp"

#include "quarn/core/json/json.hpp"

namespace quarn::protocol {

std::expected<ImportEndpointSummary, json::ReadError> read_import_endpoint_summary(std::string_view text) {
  return json::read<ImportEndpointSummary>(text);
}
std::expected<std::vector<ImportEndpointSummary>, json::ReadError> read_import_endpoint_summaries(
    std::string_view text) {
  return json::read<std::vector<ImportEndpointSummary>>(text);
}
std::expected<IssuedImportAccess, json::ReadError> read_issued_import_access(std::string_view text) {
  return json::read<IssuedImportAccess>(text);
}

}  // namespace quarn::protocol
