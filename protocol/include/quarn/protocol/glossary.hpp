#pragma once

// The glossary records exchanged with the server. Everything read from the server is
// strict: a key the record does not know refuses the whole answer. Everything sent is
// built as a JSON value, so its keys print in byte order; no key is left out and none
// is written as null.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quarn/core/json/json.hpp"
#include "quarn/core/time.hpp"
#include "quarn/core/uuid.hpp"

namespace quarn::protocol {

namespace json = core::json;

// ---- Read from the server --------------------------------------------------------

// The context size of one target language; none is the recognition context.
struct ContextUsage {
  std::optional<std::string> target_language;
  std::uint64_t characters = 0;
  std::uint64_t limit = 0;
  friend bool operator==(const ContextUsage&, const ContextUsage&) = default;
};
constexpr auto json_schema(json::Tag<ContextUsage>) {
  return json::record<ContextUsage>(
      "ContextUsage", json::Unknown::Refuse, json::opt("target_language", &ContextUsage::target_language),
      json::req("characters", &ContextUsage::characters), json::req("limit", &ContextUsage::limit));
}

struct GlossarySummary {
  core::Uuid id;
  std::string name;
  std::string source_language;
  std::int64_t version = 0;  // sent back as "expected_version" by a save
  std::uint64_t entry_count = 0;
  std::vector<ContextUsage> usage;
  std::uint64_t context_limit = 0;
  friend bool operator==(const GlossarySummary&, const GlossarySummary&) = default;
};
constexpr auto json_schema(json::Tag<GlossarySummary>) {
  return json::record<GlossarySummary>(
      "GlossarySummary", json::Unknown::Refuse, json::req("id", &GlossarySummary::id),
      json::req("name", &GlossarySummary::name), json::req("source_language", &GlossarySummary::source_language),
      json::req("version", &GlossarySummary::version), json::req("entry_count", &GlossarySummary::entry_count),
      json::req("usage", &GlossarySummary::usage), json::req("context_limit", &GlossarySummary::context_limit));
}

// One term: the source term and its preferred translation per target language tag,
// kept (and written) in ascending byte order of the tags. Read from the server and
// written into request bodies alike.
struct Entry {
  std::string source;
  std::map<std::string, std::string> targets;
  friend bool operator==(const Entry&, const Entry&) = default;
};
constexpr auto json_schema(json::Tag<Entry>) {
  return json::record<Entry>("Entry", json::Unknown::Refuse, json::req("source", &Entry::source),
                             json::def("targets", &Entry::targets));
}

// How many terms a stored version added, changed and removed. (`new_` because the
// key "new" is a keyword here.)
struct ChangeCounts {
  std::uint64_t new_ = 0;
  std::uint64_t changed = 0;
  std::uint64_t removed = 0;
  friend bool operator==(const ChangeCounts&, const ChangeCounts&) = default;
};
constexpr auto json_schema(json::Tag<ChangeCounts>) {
  return json::record<ChangeCounts>("ChangeCounts", json::Unknown::Refuse, json::req("new", &ChangeCounts::new_),
                                    json::req("changed", &ChangeCounts::changed),
                                    json::req("removed", &ChangeCounts::removed));
}

// One stored version of a glossary. Every save, a restore included, makes a new one.
struct VersionInfo {
  std::int64_t version = 0;
  core::Timestamp created_at;
  core::Uuid created_by;
  ChangeCounts counts;
  friend bool operator==(const VersionInfo&, const VersionInfo&) = default;
};
constexpr auto json_schema(json::Tag<VersionInfo>) {
  return json::record<VersionInfo>("VersionInfo", json::Unknown::Refuse, json::req("version", &VersionInfo::version),
                                   json::req("created_at", &VersionInfo::created_at),
                                   json::req("created_by", &VersionInfo::created_by),
                                   json::req("counts", &VersionInfo::counts));
}

struct Glossary {
  GlossarySummary summary;
  std::vector<Entry> entries;
  std::vector<VersionInfo> versions;
  friend bool operator==(const Glossary&, const Glossary&) = default;
};
constexpr auto json_schema(json::Tag<Glossary>) {
  return json::record<Glossary>("Glossary", json::Unknown::Refuse, json::req("summary", &Glossary::summary),
                                json::req("entries", &Glossary::entries), json::req("versions", &Glossary::versions));
}

// The organisation-wide limit on a glossary context, in characters. Read as the
// server holds it (any uint64; the range that may be set is checked where it is
// edited) and sent with the same single key to change it.
struct GlossaryPolicy {
  std::uint64_t context_characters = 0;
  friend bool operator==(const GlossaryPolicy&, const GlossaryPolicy&) = default;
};
constexpr auto json_schema(json::Tag<GlossaryPolicy>) {
  return json::record<GlossaryPolicy>("GlossaryPolicy", json::Unknown::Refuse,
                                      json::req("context_characters", &GlossaryPolicy::context_characters));
}

// ---- Written to the server -------------------------------------------------------

enum class ImportMode : std::uint8_t { Merge, Replace };
constexpr auto json_schema(json::Tag<ImportMode>) {
  return json::enumeration<ImportMode>("ImportMode", "merge", "replace");
}

struct ImportColumnSource {
  friend bool operator==(const ImportColumnSource&, const ImportColumnSource&) = default;
};
struct ImportColumnTarget {
  std::string language;  // the tag as typed
  friend bool operator==(const ImportColumnTarget&, const ImportColumnTarget&) = default;
};
constexpr auto json_schema(json::Tag<ImportColumnTarget>) {
  return json::record<ImportColumnTarget>("Target", json::Unknown::Refuse,
                                          json::req("language", &ImportColumnTarget::language));
}
struct ImportColumnIgnore {
  friend bool operator==(const ImportColumnIgnore&, const ImportColumnIgnore&) = default;
};

// The role of one column of an import text.
struct ImportColumn : std::variant<ImportColumnSource, ImportColumnTarget, ImportColumnIgnore> {
  using variant::variant;
  using Source = ImportColumnSource;
  using Target = ImportColumnTarget;
  using Ignore = ImportColumnIgnore;
};
constexpr auto json_schema(json::Tag<ImportColumn>) {
  return json::tagged<ImportColumn>("ImportColumn", "kind", json::unit<ImportColumnSource>("source", "Source"),
                                    json::alt<ImportColumnTarget>("target", "Target"),
                                    json::unit<ImportColumnIgnore>("ignore", "Ignore"));
}

struct GlossaryImportRequest {
  std::string text;
  std::vector<ImportColumn> columns;  // one per column of the text, left to right
  bool has_header = false;
  ImportMode mode = ImportMode::Merge;
  friend bool operator==(const GlossaryImportRequest&, const GlossaryImportRequest&) = default;
};
constexpr auto json_schema(json::Tag<GlossaryImportRequest>) {
  return json::record<GlossaryImportRequest>(
      "GlossaryImportRequest", json::Unknown::Refuse, json::req("text", &GlossaryImportRequest::text),
      json::req("columns", &GlossaryImportRequest::columns),
      json::req("has_header", &GlossaryImportRequest::has_header), json::req("mode", &GlossaryImportRequest::mode));
}

struct GlossaryChangeEntries {
  std::vector<Entry> entries;
  friend bool operator==(const GlossaryChangeEntries&, const GlossaryChangeEntries&) = default;
};
constexpr auto json_schema(json::Tag<GlossaryChangeEntries>) {
  return json::record<GlossaryChangeEntries>("Entries", json::Unknown::Refuse,
                                             json::req("entries", &GlossaryChangeEntries::entries));
}
struct GlossaryChangeImport {
  GlossaryImportRequest request;
  friend bool operator==(const GlossaryChangeImport&, const GlossaryChangeImport&) = default;
};
constexpr auto json_schema(json::Tag<GlossaryChangeImport>) {
  return json::record<GlossaryChangeImport>("Import", json::Unknown::Refuse,
                                            json::req("request", &GlossaryChangeImport::request));
}
struct GlossaryChangeRestore {
  std::int64_t version = 0;
  friend bool operator==(const GlossaryChangeRestore&, const GlossaryChangeRestore&) = default;
};
constexpr auto json_schema(json::Tag<GlossaryChangeRestore>) {
  return json::record<GlossaryChangeRestore>("Restore", json::Unknown::Refuse,
                                             json::req("version", &GlossaryChangeRestore::version));
}

// What a save changes: a new list of terms, an import, or the restore of a stored
// version.
struct GlossaryChange : std::variant<GlossaryChangeEntries, GlossaryChangeImport, GlossaryChangeRestore> {
  using variant::variant;
  using Entries = GlossaryChangeEntries;
  using Import = GlossaryChangeImport;
  using Restore = GlossaryChangeRestore;
};
constexpr auto json_schema(json::Tag<GlossaryChange>) {
  return json::tagged<GlossaryChange>("GlossaryChange", "kind", json::alt<GlossaryChangeEntries>("entries", "Entries"),
                                      json::alt<GlossaryChangeImport>("import", "Import"),
                                      json::alt<GlossaryChangeRestore>("restore", "Restore"));
}

struct NewGlossaryRequest {
  std::string name;
  std::string source_language;
  std::vector<Entry> entries;
  friend bool operator==(const NewGlossaryRequest&, const NewGlossaryRequest&) = default;
};
constexpr auto json_schema(json::Tag<NewGlossaryRequest>) {
  return json::record<NewGlossaryRequest>("NewGlossaryRequest", json::Unknown::Refuse,
                                          json::req("name", &NewGlossaryRequest::name),
                                          json::req("source_language", &NewGlossaryRequest::source_language),
                                          json::req("entries", &NewGlossaryRequest::entries));
}

struct SaveGlossaryRequest {
  std::int64_t expected_version = 0;  // the version the save is based on
  std::string name;
  GlossaryChange change;
  friend bool operator==(const SaveGlossaryRequest&, const SaveGlossaryRequest&) = default;
};
constexpr auto json_schema(json::Tag<SaveGlossaryRequest>) {
  return json::record<SaveGlossaryRequest>("SaveGlossaryRequest", json::Unknown::Refuse,
                                           json::req("expected_version", &SaveGlossaryRequest::expected_version),
                                           json::req("name", &SaveGlossaryRequest::name),
                                           json::req("change", &SaveGlossaryRequest::change));
}

// ---- Measured, never sent --------------------------------------------------------

// The context a glossary gives the AI pipeline: the source terms alone for speech
// recognition, and for a target language the term pairs as well. Its size is
// measured on its compact text ("terms" first, then "translation_terms").
struct TermPair {
  std::string source;
  std::string target;
  friend bool operator==(const TermPair&, const TermPair&) = default;
};
constexpr auto json_schema(json::Tag<TermPair>) {
  return json::record<TermPair>("TermPair", json::Unknown::Refuse, json::req("source", &TermPair::source),
                                json::req("target", &TermPair::target));
}

struct GlossaryContext {
  std::vector<std::string> terms;
  std::vector<TermPair> translation_terms;
  friend bool operator==(const GlossaryContext&, const GlossaryContext&) = default;
};
constexpr auto json_schema(json::Tag<GlossaryContext>) {
  return json::record<GlossaryContext>("GlossaryContext", json::Unknown::Refuse,
                                       json::req("terms", &GlossaryContext::terms),
                                       json::req("translation_terms", &GlossaryContext::translation_terms));
}

// ---- Readers: one document each, then only white space --------------------------

std::expected<Glossary, json::ReadError> read_glossary(std::string_view text);
std::expected<GlossarySummary, json::ReadError> read_glossary_summary(std::string_view text);
// The glossary list answer.
std::expected<std::vector<GlossarySummary>, json::ReadError> read_glossary_summaries(std::string_view text);
std::expected<ContextUsage, json::ReadError> read_context_usage(std::string_view text);
std::expected<Entry, json::ReadError> read_entry(std::string_view text);
std::expected<ChangeCounts, json::ReadError> read_change_counts(std::string_view text);
std::expected<VersionInfo, json::ReadError> read_version_info(std::string_view text);
std::expected<GlossaryPolicy, json::ReadError> read_glossary_policy(std::string_view text);

// ---- Writers ---------------------------------------------------------------------

json::Value new_glossary_request_to_value(const NewGlossaryRequest& request);
json::Value save_glossary_request_to_value(const SaveGlossaryRequest& request);
json::Value glossary_change_to_value(const GlossaryChange& change);
json::Value glossary_import_request_to_value(const GlossaryImportRequest& request);
json::Value import_column_to_value(const ImportColumn& column);
json::Value glossary_policy_to_value(const GlossaryPolicy& policy);
json::Value entry_to_value(const Entry& entry);
// Appends the compact text of an entry ("source" first, then "targets"): the glossary
// desk compares these texts to notice unsaved changes.
void write_entry(std::string& out, const Entry& entry);
// The compact text on which a context's size is measured.
std::string glossary_context_text(const GlossaryContext& context);

}  // namespace quarn::protocol
