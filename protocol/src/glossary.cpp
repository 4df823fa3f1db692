/*
 * Converts glossaries, their entries, summaries, policies and change data between JSON and the
 * protocol types. Readers return the value or the read error unchanged. The other direction comes
 * in two forms: most writers give a JSON value that the caller can still embed or serialise, while
 * entries and the glossary context can also be written straight to text. No glossary rules are
 * checked here.
 */
#include "quarn/protocol/glossary.hpp"

namespace quarn::protocol {

std::expected<Glossary, json::ReadError> read_glossary(std::string_view text) { return json::read<Glossary>(text); }

std::expected<GlossarySummary, json::ReadError> read_glossary_summary(std::string_view text) {
  return json::read<GlossarySummary>(text);
}

// An error stands for the whole list; the summaries before it are not returned.
std::expected<std::vector<GlossarySummary>, json::ReadError> read_glossary_summaries(std::string_view text) {
  return json::read<std::vector<GlossarySummary>>(text);
}

std::expected<ContextUsage, json::ReadError> read_context_usage(std::string_view text) {
  return json::read<ContextUsage>(text);
}

std::expected<Entry, json::ReadError> read_entry(std::string_view text) { return json::read<Entry>(text); }

std::expected<ChangeCounts, json::ReadError> read_change_counts(std::string_view text) {
  return json::read<ChangeCounts>(text);
}

std::expected<VersionInfo, json::ReadError> read_version_info(std::string_view text) {
  return json::read<VersionInfo>(text);
}

std::expected<GlossaryPolicy, json::ReadError> read_glossary_policy(std::string_view text) {
  return json::read<GlossaryPolicy>(text);
}

json::Value new_glossary_request_to_value(const NewGlossaryRequest& request) { return json::to_value(request); }

json::Value save_glossary_request_to_value(const SaveGlossaryRequest& request) { return json::to_value(request); }

json::Value glossary_change_to_value(const GlossaryChange& change) { return json::to_value(change); }

json::Value glossary_import_request_to_value(const GlossaryImportRequest& request) { return json::to_value(request); }

json::Value import_column_to_value(const ImportColumn& column) { return json::to_value(column); }

json::Value glossary_policy_to_value(const GlossaryPolicy& policy) { return json::to_value(policy); }

json::Value entry_to_value(const Entry& entry) { return json::to_value(entry); }

// Appends to out without a separator, so a caller writing several entries must add its own.
void write_entry(std::string& out, const Entry& entry) { out += json::write_text(entry); }

// Returns finished text, unlike the conversions above that give a JSON value.
std::string glossary_context_text(const GlossaryContext& context) { return json::write_text(context); }

}  // namespace quarn::protocol
