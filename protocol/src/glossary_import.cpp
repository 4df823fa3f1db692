/*
 * Turns pasted or loaded text into a glossary import and shows its effect before anything is
 * saved. File bytes are first decoded and checked, the table's separator and width are found, and
 * a column mapping says what each cell means. The preview then parses the lines, groups them by
 * source term, merges them with the draft and reports a state for each line together with the
 * resulting entries. The same splitting helpers serve the table check and the preview, so both see
 * the same lines and cells.
 */
#include "quarn/protocol/glossary_import.hpp"

#include <map>
#include <set>
#include <utility>

#include "quarn/core/unicode.hpp"
#include "quarn/core/utf8.hpp"
#include "quarn/event_config/text_rules.hpp"

namespace quarn::protocol {
namespace {

using E = GlossaryError;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kArrowSeparator = ">>";
constexpr char32_t kReplacement = 0xFFFD;
// One cell more than allowed is enough to know that a line has too many.
constexpr std::size_t kCountedCells = kMaxImportColumns + 1;

// Lines end at a line feed, which takes one carriage return before it along; a final
// line feed starts no further line. The empty text is one empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      if (start < text.size() || lines.empty()) lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
    if (start == text.size()) break;
  }
  return lines;
}

std::string_view separator_of(bool tab_separated) { return tab_separated ? std::string_view("\t") : kArrowSeparator; }

// At most `max_cells` cells; the last one holds the rest of the line only when the
// line has more, which callers that count cells treat as "too many".
std::vector<std::string_view> split_cells(std::string_view line, std::string_view separator, std::size_t max_cells) {
  std::vector<std::string_view> cells;
  std::size_t start = 0;
  // Stops one cell short, leaving room for the rest: "a>>b>>c" with a maximum of 2 gives "a" and
  // "b>>c". A line without a separator, even an empty one, gives one cell.
  while (cells.size() + 1 < max_cells) {
    const std::size_t at = line.find(separator, start);
    if (at == std::string_view::npos) break;
    cells.push_back(line.substr(start, at - start));
    start = at + separator.size();
  }
  cells.push_back(line.substr(start));
  return cells;
}

bool only_white_space(std::string_view text) { return core::unicode::trim_white_space(text).empty(); }

// Bytes that cannot be decoded count as a control character too.
bool has_control_character(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto c = core::utf8::decode(text, pos);
    if (!c || event_config::is_control_character(*c)) return true;
  }
  return false;
}

// Embeddings and overrides (U+202A–U+202E) and isolates (U+2066–U+2069).
constexpr bool is_bidi_control(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

// After parse_row exactly one of entry and problem is set.
struct ParsedRow {
  std::size_t line = 0;
  std::optional<Entry> entry;
  std::optional<ImportRowProblem> problem;
};

struct TargetColumn {
  std::size_t index;
  std::string tag;
};

// The source term and translations of one line, or the problem of its last failing cell.
ParsedRow parse_row(std::size_t line_number, std::string_view line, std::string_view separator,
                    const std::vector<ImportColumn>& columns, const std::vector<std::optional<std::string>>& tags) {
  const std::vector<std::string_view> cells = split_cells(line, separator, kCountedCells);
  ParsedRow row{line_number, std::nullopt, std::nullopt};
  Entry entry;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    // A line may be shorter than the mapping; its missing cells read as empty. That is a problem
    // for the source column but not for a translation.
    const std::string_view cell = i < cells.size() ? cells[i] : std::string_view{};
    if (std::holds_alternative<ImportColumn::Ignore>(columns[i])) continue;
    if (std::holds_alternative<ImportColumn::Source>(columns[i])) {
      auto term = normalize_term(cell);
      if (term) {
        entry.source = std::move(*term);
      } else {
        row.problem = only_white_space(cell) ? ImportRowProblem::SourceMissing : ImportRowProblem::InvalidTerm;
      }
      continue;
    }
    // An empty translation is left out, so the import does not clear one that the draft holds.
    // White space with a control character in it is not skipped but goes through normalize_term.
    if (cell.empty() || (only_white_space(cell) && !has_control_character(cell))) continue;
    auto term = normalize_term(cell);
    if (!term) {
      row.problem = ImportRowProblem::InvalidTerm;
      continue;
    }
    // Relies on the caller having filled the tag of each target column; the preview does so before
    // it parses a line.
    entry.targets[*tags[i]] = std::move(*term);
  }
  if (!row.problem) row.entry = std::move(entry);
  return row;
}

// The lines that share one term key. The entry starts as the first line's and gains the languages
// that later lines add.
struct Group {
  Entry entry;
  std::vector<std::size_t> rows;  // indexes into the preview's rows, in line order
  bool conflicting = false;
};

}  // namespace

std::string_view glossary_file_error_text(GlossaryFileError error) {
  switch (error) {
    case GlossaryFileError::Unreadable: return "Die Datei konnte nicht geöffnet oder vollständig gelesen werden.";
    case GlossaryFileError::NotRegularFile: return "Bitte eine reguläre Textdatei auswählen.";
    case GlossaryFileError::TooLarge: return "Die Datei ist größer als 2 MiB.";
    case GlossaryFileError::NotUtf8: return "Die Datei muss als UTF-8 gespeichert sein.";
    case GlossaryFileError::NulByte: return "Die Datei enthält ungültige Textdaten.";
    case GlossaryFileError::InvalidTable:
      // The limits in these messages are fixed text, not built from kMaxImportBytes and
      // kMaxImportLines, so a change to those constants needs a change here too.
      return "Bitte die Textdatei prüfen: höchstens 1000 Zeilen und gültige Tabellenspalten.";
    case GlossaryFileError::NotCompleted: return "Die Dateiauswahl wurde nicht abgeschlossen.";
  }
  return "Die Dateiauswahl wurde nicht abgeschlossen.";
}

std::expected<ImportTable, GlossaryError> parse_glossary_table(std::string_view text) {
  if (text.size() > kMaxImportBytes) return std::unexpected(E::PasteSize{kMaxImportBytes});
  const std::vector<std::string_view> lines = split_lines(text);
  if (lines.size() > kMaxImportLines) return std::unexpected(E::LineCount{kMaxImportLines});
  ImportTable table;
  // A single tab anywhere makes the whole text tab-separated; ">>" is then ordinary cell text in
  // each line.
  table.tab_separated = text.find('\t') != std::string_view::npos;
  const std::string_view separator = separator_of(table.tab_separated);
  for (const std::string_view line : lines) {
    const std::size_t cells = split_cells(line, separator, kCountedCells).size();
    if (cells > kMaxImportColumns) return std::unexpected(E::ColumnCount{kMaxImportColumns});
    // The table is as wide as its widest line: "a>>b" followed by "c>>d>>e" gives 3 columns.
    table.columns = std::max(table.columns, cells);
  }
  return table;
}

std::expected<std::string, GlossaryFileError> decode_glossary_text(std::string_view bytes) {
  if (bytes.size() > kMaxImportBytes) return std::unexpected(GlossaryFileError::TooLarge);
  if (!core::utf8::is_valid(bytes)) return std::unexpected(GlossaryFileError::NotUtf8);
  if (bytes.starts_with(kByteOrderMark)) bytes.remove_prefix(kByteOrderMark.size());
  // Needs its own check because a NUL byte is valid UTF-8.
  if (bytes.find('\0') != std::string_view::npos) return std::unexpected(GlossaryFileError::NulByte);
  // A trial parse whose table is discarded; callers get the text and parse it again.
  if (!parse_glossary_table(bytes)) return std::unexpected(GlossaryFileError::InvalidTable);
  return std::string(bytes);
}

// Cuts the path at the last slash or backslash, whichever system it came from, and builds a name
// fit for display, not for opening the file.
std::string glossary_file_name(std::string_view file_name) {
  const std::size_t slash = file_name.find_last_of("/\\");
  if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
  std::string shown;
  std::size_t kept = 0;
  std::size_t pos = 0;
  while (pos < file_name.size() && kept < kMaxShownFileNameScalars) {
    const std::size_t before = pos;
    auto c = core::utf8::decode(file_name, pos);
    if (!c) {
      // decode() may leave the position on the broken byte; step over exactly one.
      if (pos == before) ++pos;
      c = kReplacement;
    }
    // Dropped characters do not count towards the length limit, which applies to what is shown.
    if (event_config::is_control_character(*c) || is_bidi_control(*c)) continue;
    core::utf8::append(shown, *c);
    ++kept;
  }
  if (only_white_space(shown)) return std::string(kUnnamedTextFile);
  return shown;
}

// Maps "Quelle, de, -" to source, target "de" and ignore. Other pieces become a target language
// unchecked, even an empty one; the preview normalises them and checks the number of columns.
std::vector<ImportColumn> parse_import_columns(std::string_view mapping) {
  std::vector<ImportColumn> columns;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = mapping.find(',', start);
    const std::string_view piece =
        core::unicode::trim_white_space(mapping.substr(start, comma == std::string_view::npos ? mapping.npos
                                                                                               : comma - start));
    if (piece == "Quelle" || piece == "quelle") {
      columns.emplace_back(ImportColumn::Source{});
    } else if (piece == "-") {
      columns.emplace_back(ImportColumn::Ignore{});
    } else {
      columns.emplace_back(ImportColumn::Target{std::string(piece)});
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return columns;
}

std::string_view import_row_state_text(ImportRowState state) {
  switch (state) {
    case ImportRowState::New: return "Neu";
    case ImportRowState::Changed: return "Geändert";
    case ImportRowState::Unchanged: return "Unverändert";
    case ImportRowState::Duplicate: return "Doppelt";
    case ImportRowState::Rejected: return "Abgelehnt";
  }
  // Reached only for a value outside the enumerators.
  return "Abgelehnt";
}

std::string_view import_row_problem_text(ImportRowProblem problem) {
  switch (problem) {
    case ImportRowProblem::SourceMissing: return "Quellbegriff fehlt";
    case ImportRowProblem::InvalidTerm: return "Begriff ungültig";
    case ImportRowProblem::ColumnUnmapped: return "Spalte nicht zugeordnet";
    case ImportRowProblem::ConflictingTranslations: return "Widersprüchliche Übersetzungen";
  }
  return "Begriff ungültig";
}

std::expected<ImportPreview, GlossaryError> preview_glossary_import(const std::vector<Entry>& draft_entries,
                                                                    const GlossaryImportRequest& request,
                                                                    std::uint64_t limit) {
  // The draft is normalised first, so that its terms and the imported ones are compared in the
  // same form.
  auto existing = normalize_glossary_entries(draft_entries);
  if (!existing) return std::unexpected(existing.error());
  auto table = parse_glossary_table(request.text);
  if (!table) return std::unexpected(table.error());

  const auto& columns = request.columns;
  // The mapping must cover the widest line exactly, and a header line counts towards that width as
  // well.
  if (columns.empty() || columns.size() != table->columns) return std::unexpected(E::ColumnMapping{});
  std::size_t sources = 0;
  for (const auto& column : columns) sources += std::holds_alternative<ImportColumn::Source>(column) ? 1 : 0;
  if (sources != 1) return std::unexpected(E::ColumnMapping{});
  // Runs parallel to columns; source and ignored columns keep an empty slot, so index i fits both.
  std::vector<std::optional<std::string>> tags(columns.size());
  std::set<std::string> seen_tags;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const auto* target = std::get_if<ImportColumn::Target>(&columns[i]);
    if (target == nullptr) continue;
    auto tag = normalize_language_tag(target->language);
    if (!tag) return std::unexpected(tag.error());
    // Compares normalised tags, so two spellings of one language are caught. Otherwise the later
    // column would overwrite the earlier one's translation in parse_row.
    if (!seen_tags.insert(*tag).second) return std::unexpected(E::DuplicateColumnLanguage{});
    tags[i] = std::move(*tag);
  }

  ImportPreview preview;
  const std::string_view separator = separator_of(table->tab_separated);
  const std::vector<std::string_view> lines = split_lines(request.text);
  std::map<std::string, Group> groups;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Blank lines and the header get no preview row, but line numbers still count them, so they
    // match the text the user sees.
    if ((i == 0 && request.has_header) || only_white_space(lines[i])) continue;
    ParsedRow parsed = parse_row(i + 1, lines[i], separator, columns, tags);
    const std::size_t index = preview.rows.size();
    // Rows start as Rejected, and only the merge below gives them another state. The entry is
    // copied here because the group may take it by move further down.
    preview.rows.push_back(ImportRow{parsed.line, parsed.entry, ImportRowState::Rejected, parsed.problem});
    if (parsed.problem) continue;
    std::string key = term_key(parsed.entry->source);
    auto [it, created] = groups.try_emplace(std::move(key));
    Group& group = it->second;
    // Keeps an index, since a pointer into rows would become invalid when the vector grows.
    group.rows.push_back(index);
    if (created) {
      group.entry = std::move(*parsed.entry);
      continue;
    }
    for (auto& [tag, text] : parsed.entry->targets) {
      // A language the group lacks is added, and an equal text changes nothing. If one line gives
      // "house" and another "home" for the same term and language, the group is in conflict.
      auto [held, added] = group.entry.targets.try_emplace(tag, text);
      if (!added && held->second != text) group.conflicting = true;
    }
  }

  std::map<std::string, Entry> result;
  for (const auto& entry : *existing) result.emplace(term_key(entry.source), entry);
  // A snapshot of the draft, so each term is compared with its state before the import while
  // result changes.
  const std::map<std::string, Entry> before = result;
  std::set<std::string> imported;
  for (auto& [key, group] : groups) {
    if (group.conflicting) {
      for (const std::size_t row : group.rows) preview.rows[row].problem = ImportRowProblem::ConflictingTranslations;
      // Leaves the term out of both result and imported, so the draft's entry stays as it was in a
      // merge.
      continue;
    }
    const auto held = before.find(key);
    // A known term keeps the draft's spelling of the source and its translations in languages the
    // import does not give. This holds in Replace mode too.
    Entry merged = held == before.end() ? group.entry : held->second;
    if (held != before.end()) {
      for (auto& [tag, text] : group.entry.targets) merged.targets[tag] = text;
    }
    const ImportRowState state = held == before.end()   ? ImportRowState::New
                                 : held->second == merged ? ImportRowState::Unchanged
                                                          : ImportRowState::Changed;
    for (std::size_t n = 0; n < group.rows.size(); ++n) {
      // The first line of a group shows what happens to the term: three equal lines for a new term
      // read New, Duplicate, Duplicate.
      preview.rows[group.rows[n]].state = n == 0 ? state : ImportRowState::Duplicate;
    }
    result[key] = std::move(merged);
    imported.insert(key);
  }
  // Replace removes the draft's terms that no accepted line named.
  if (request.mode == ImportMode::Replace) std::erase_if(result, [&](const auto& item) {
    return !imported.contains(item.first);
  });

  std::vector<Entry> merged_entries;
  merged_entries.reserve(result.size());
  for (auto& [key, entry] : result) merged_entries.push_back(std::move(entry));
  auto usage = glossary_context_usage(merged_entries, limit);
  if (!usage) return std::unexpected(usage.error());
  // Built from normalised terms, so this only brings them into the rules' key order.
  auto ordered = normalize_glossary_entries(merged_entries);
  if (!ordered) return std::unexpected(ordered.error());
  preview.entries = std::move(*ordered);
  preview.usage = std::move(*usage);

  for (const auto& row : preview.rows) preview.rejected += row.state == ImportRowState::Rejected ? 1 : 0;
  preview.counts = glossary_change_counts(*existing, preview.entries);
  bool fits = true;
  for (const auto& item : preview.usage) fits = fits && item.characters <= item.limit;
  // Replace demands that no row was rejected, because a term on a rejected line would otherwise
  // vanish from the glossary; a merge may go ahead without such lines. Both need at least one
  // accepted term and usage within each limit. A preview that is not ready is still returned, so
  // the caller can show why.
  preview.ready =
      (request.mode == ImportMode::Merge || preview.rejected == 0) && !imported.empty() && fits;
  return preview;
}

}  // namespace quarn::protocol
