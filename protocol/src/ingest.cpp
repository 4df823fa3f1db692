/*
 * Turns JSON text about import endpoints, connections and ingest runs into typed records, and
 * gives run states their German display label. The readers hand the text to json::read for their
 * type and return either the record or its ReadError; the label lookup is independent of them and
 * works on the plain state word.
 */
#include "quarn/protocol/ingest.hpp"

#include <array>
#include <utility>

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

std::expected<ImportConnection, json::ReadError> read_import_connection(std::string_view text) {
  return json::read<ImportConnection>(text);
}
std::expected<IngestRunState, json::ReadError> read_ingest_run_state(std::string_view text) {
  return json::read<IngestRunState>(text);
}
std::expected<StartedImport, json::ReadError> read_started_import(std::string_view text) {
  return json::read<StartedImport>(text);
}
std::expected<IngestStartedInput, json::ReadError> read_ingest_started_input(std::string_view text) {
  return json::read<IngestStartedInput>(text);
}
std::expected<IngestStartReport, json::ReadError> read_ingest_start_report(std::string_view text) {
  return json::read<IngestStartReport>(text);
}

// The match is exact and case-sensitive: `active` gives `Empfängt`, while `Active` falls through
// to `Unbekannt`. The returned view points at a string literal, so it stays valid after `state` is
// gone.
std::string_view ingest_run_state_label(std::string_view state) {
  // Several states share a label on purpose of display, so a label cannot be mapped back to one
  // state. The array size is part of the type and has to grow with a new row.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kLabels{{
      {"starting", "Wartet auf den Encoder"},
      {"waiting", "Wartet auf den Encoder"},
      {"waiting_keyframe", "Verbindet"},
      {"probing", "Verbindet"},
      {"connecting", "Verbindet"},
      {"reconnecting", "Verbindet"},
      {"active", "Empfängt"},
      {"stopping", "Beendet"},
      {"stopped", "Beendet"},
      {"failed", "Fehlgeschlagen"},
  }};
  for (const auto& [name, label] : kLabels) {
    if (name == state) return label;
  }
  return "Unbekannt";
}

}  // namespace quarn::protocol
