#pragma once

// Terms brought into a glossary from a table made elsewhere: pasted text or a UTF-8
// file. The text is cut into lines and cells, the operator's column mapping says what
// each column holds, and the preview merges the table into the draft under the
// glossary rules. Everything here is pure; the file itself is read by the caller.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/protocol/glossary.hpp"
#include "quarn/protocol/glossary_rules.hpp"

namespace quarn::protocol {

inline constexpr std::size_t kMaxImportBytes = 2'097'152;
inline constexpr std::size_t kMaxImportLines = 1000;
inline constexpr std::size_t kMaxImportColumns = 33;
inline constexpr std::size_t kMaxShownFileNameScalars = 160;
inline constexpr std::string_view kDefaultImportMapping = "Quelle, ru";
inline constexpr std::string_view kUnnamedTextFile = "Textdatei";

// Why a chosen file cannot be imported. Codes 0 to 5 come from reading the file; 6 is
// used when the file-dialog thread ended without sending anything.
enum class GlossaryFileError : std::uint8_t {
  Unreadable = 0,
  NotRegularFile = 1,
  TooLarge = 2,
  NotUtf8 = 3,
  NulByte = 4,
  InvalidTable = 5,
  NotCompleted = 6,
};
std::string_view glossary_file_error_text(GlossaryFileError error);

// The shape of an import text: the widest line's cell count (at least 1), and whether
// the tab is the separator (any tab in the text) or ">>" is.
struct ImportTable {
  std::size_t columns = 1;
  bool tab_separated = false;
  friend bool operator==(const ImportTable&, const ImportTable&) = default;
};

// PasteSize, LineCount (checked before any line is split) or ColumnCount.
std::expected<ImportTable, GlossaryError> parse_glossary_table(std::string_view text);

// The bytes of a chosen file as import text: at most 2 MiB of UTF-8, one leading byte
// order mark dropped, no NUL, and a table that parses. Codes 2 to 5.
std::expected<std::string, GlossaryFileError> decode_glossary_text(std::string_view bytes);

// A file name as it may be shown: the last path component, without control characters
// and without the bidi embedding, override and isolate controls (a name must not be
// able to reorder the text it is shown in), at most 160 characters; "Textdatei" when
// nothing visible is left.
std::string glossary_file_name(std::string_view file_name);

// The column mapping text ("Quelle, ru, en"): split at every comma (empty pieces stay),
// each piece trimmed; "Quelle"/"quelle" is the source, "-" is skipped, anything else a
// target language as typed (checked by the preview).
std::vector<ImportColumn> parse_import_columns(std::string_view mapping);

enum class ImportRowState : std::uint8_t { New = 0, Changed = 1, Unchanged = 2, Duplicate = 3, Rejected = 4 };
enum class ImportRowProblem : std::uint8_t {
  SourceMissing = 0,
  InvalidTerm = 1,
  ColumnUnmapped = 2,
  ConflictingTranslations = 3,
};
std::string_view import_row_state_text(ImportRowState state);
std::string_view import_row_problem_text(ImportRowProblem problem);

struct ImportRow {
  std::size_t line = 0;        // 1-based over all lines, blank ones and the heading included
  std::optional<Entry> entry;  // none when the line's own cells are faulty
  ImportRowState state = ImportRowState::Rejected;
  std::optional<ImportRowProblem> problem;
  friend bool operator==(const ImportRow&, const ImportRow&) = default;
};

struct ImportPreview {
  std::vector<Entry> entries;  // the draft after the import, normalised, in key order
  std::vector<ImportRow> rows;
  std::vector<ContextUsage> usage;
  ChangeCounts counts;  // from the draft's entries to `entries`
  std::size_t rejected = 0;
  bool ready = false;
  friend bool operator==(const ImportPreview&, const ImportPreview&) = default;
};

std::expected<ImportPreview, GlossaryError> preview_glossary_import(const std::vector<Entry>& draft_entries,
                                                                    const GlossaryImportRequest& request,
                                                                    std::uint64_t limit);

}  // namespace quarn::protocol
