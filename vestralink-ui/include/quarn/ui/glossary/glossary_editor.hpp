#pragma once

// The draft of one glossary: its name, its source language and its terms, with a term
// dialog, a text import checked locally against the glossary rules, and confirmations
// before typed input is lost or a term is removed. Everything stays in the draft the
// owner holds; sending it is the owner's business, and so is the file dialog: the
// editor only raises a flag that a file is wanted and takes the result back through
// apply_import_file.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quarn/protocol/glossary.hpp"
#include "quarn/protocol/glossary_import.hpp"
#include "quarn/protocol/glossary_rules.hpp"
#include "quarn/ui/glossary/glossary_term_fields.hpp"

namespace quarn::ui {

inline constexpr std::size_t kGlossaryNameChars = 200;
inline constexpr std::size_t kGlossarySearchChars = 200;
inline constexpr std::size_t kImportMappingChars = 500;
inline constexpr std::size_t kShownPreviewRows = 20;

struct TermDraft {
  std::optional<std::size_t> index;  // the existing entry's place; none: a new term
  std::string source;
  std::vector<GlossaryTermRow> translations;
  std::string opening_source;
  std::vector<GlossaryTermRow> opening_translations;
  // The entry as it was when the dialog opened: it is only replaced while it is still
  // the same, so an edit never overwrites a term that changed meanwhile.
  std::optional<protocol::Entry> opened_entry;
  std::optional<std::string> message;
};

struct ImportState {
  std::string text;
  std::string column_mapping{protocol::kDefaultImportMapping};
  std::optional<std::string> file_name;
  std::optional<protocol::ImportPreview> preview;
  std::optional<std::string> message;
  bool waiting_for_file = false;
  bool replace_file_confirmation_open = false;
  bool first_row_is_header = false;
  bool replace_existing = false;
};

struct PendingTermRemoval {
  std::size_t index = 0;
  protocol::Entry entry;  // source and translations as the dialog opened them
};

struct GlossaryOpeningCopy {
  std::string name;
  std::string source_language;
  std::vector<protocol::Entry> entries;
};

struct GlossaryEditor {
  std::optional<TermDraft> term_draft;
  std::string name;
  std::string source_language;
  std::vector<protocol::Entry> entries;
  GlossaryOpeningCopy opening_copy;
  std::string search;
  std::optional<ImportState> import;
  std::optional<PendingTermRemoval> pending_removal;
  bool discard_confirmation_open = false;
  bool file_pick_requested = false;  // the owner runs its file dialog and resets this
  bool file_pick_cancelled = false;  // the owner abandons its file dialog and resets this
};

// A file as it may be shown and imported: its display name and its text.
struct GlossaryFile {
  std::string name;
  std::string text;
  friend bool operator==(const GlossaryFile&, const GlossaryFile&) = default;
};
struct GlossaryFileFailure {
  std::string message;
};
// What a file pick brought: nothing (cancelled), a failure message, or a file.
using GlossaryFilePick = std::variant<std::monostate, GlossaryFileFailure, GlossaryFile>;

GlossaryEditor new_glossary_editor(std::string name, std::string source_language,
                                   std::vector<protocol::Entry> entries);

// A term dialog's draft: empty for a new term, or the entry's rows in tag order.
TermDraft new_term_draft(std::optional<std::size_t> index, const protocol::Entry& entry);

// --- rules without drawing ------------------------------------------------------------

// The typed term put into a copy of `entries`: the rows become the translations (tags
// with ASCII letters lower-cased; two rows of one tag are a duplicate language), the
// entry is normalised on its own, and then appended (no index) or put in place of the
// entry at `index`, which must still be `opened` when given (else a duplicate source).
// The list is not checked as a whole.
std::expected<std::vector<protocol::Entry>, protocol::GlossaryError> place_glossary_term(
    const std::vector<protocol::Entry>& entries, std::optional<std::size_t> index,
    const std::optional<protocol::Entry>& opened, std::string_view source, std::span<const GlossaryTermRow> rows);

// "In Entwurf übernehmen" of the term dialog: on success the entries become the
// validated list and the draft is dropped; otherwise the draft keeps the error's text.
bool apply_term_draft(GlossaryEditor& editor, std::uint64_t context_limit);

// The term search: Unicode lower case of both sides, untrimmed; the source or a
// translation contains the search text; tags are not searched; empty matches all.
bool glossary_entry_matches(const protocol::Entry& entry, std::string_view search);

// "{}: {} / {} Kontextzeichen", the recognition context named "Erkennung".
std::string glossary_usage_line(const protocol::ContextUsage& usage);

// "{} neu · {} geändert · {} entfernt · {} abgelehnt".
std::string glossary_import_counts_line(const protocol::ImportPreview& preview);

// The request of "Import prüfen": the text, the mapping split at its commas ("quelle"
// in any ASCII case is the source, "-" skips, anything else a target tag, ASCII
// lower-cased), the header checkbox, replace when "Vorhandene Begriffe ersetzen" is
// checked.
protocol::GlossaryImportRequest editor_import_request(const ImportState& import);

// Empty text, the mapping "Quelle, ru" exactly, both checkboxes off.
bool import_untouched(const ImportState& import);

// "In Entwurf übernehmen" of the import dialog may be pressed.
bool import_applicable(const ImportState& import, bool editable);

// --- drawing --------------------------------------------------------------------------

// The main body in the current window: name, source language, the toolbar, the search,
// the matching terms and the context use against `context_limit`.
void glossary_editor_body(GlossaryEditor& editor, bool source_language_editable, std::uint64_t context_limit);

// The term dialog, the import dialog and the confirmations that apply in this frame,
// their results applied to the editor. With `editable` false every field and button is
// disabled, closing requests are ignored and the confirmations can only be cancelled.
// One modal shows at a time: a confirmation takes the place of the dialog that asked
// it, and the import dialog that of the term dialog while both exist.
void show_glossary_editor(GlossaryEditor& editor, std::uint64_t context_limit, bool editable);

// Delivers a file pick; dropped unless the import is waiting for one.
void apply_import_file(GlossaryEditor& editor, GlossaryFilePick pick);

}  // namespace quarn::ui
