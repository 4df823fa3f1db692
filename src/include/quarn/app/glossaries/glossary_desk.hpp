#pragma once

// The glossary desk: the workspace in which an operator opens one of the
// organisation's glossaries as a local draft, edits its terms, fills it from an import
// text, looks at and restores stored versions, saves it, and changes the context limit.
// Everything typed stays in the draft until "Glossar speichern" sends it. The desk
// sends one `glossary` command at a time and learns its outcome from the snapshot,
// matched by the command's action id.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/app/glossaries/glossary_files.hpp"
#include "quarn/app/runtime/runtime_command.hpp"
#include "quarn/core/uuid.hpp"
#include "quarn/protocol/glossary.hpp"
#include "quarn/protocol/glossary_import.hpp"
#include "quarn/ui/glossary/glossary_editor.hpp"
#include "quarn/ui/glossary/glossary_limit_editor.hpp"
#include "quarn/ui/glossary/glossary_term_fields.hpp"

namespace quarn::app {

struct RuntimeSnapshot;
struct GlossaryState;

inline constexpr std::string_view kNewGlossaryName = "Neues Glossar";
inline constexpr std::string_view kNewGlossaryLanguage = "de";
inline constexpr std::size_t kMaxGlossaryNameBytes = 200;
inline constexpr std::string_view kGlossaryActionNotConfirmed = "Die Aktion wurde nicht bestätigt.";
inline constexpr std::string_view kGlossaryLimitNotConfirmed =
    "Die Änderung wurde nicht bestätigt. Prüfe die gespeicherte Grenze vor einem neuen Versuch.";
inline constexpr std::string_view kGlossaryNameOrLanguageInvalid = "Bitte Namen und Quellsprache prüfen.";
inline constexpr std::string_view kGlossaryFileNotCompleted = "Die Dateiauswahl wurde nicht abgeschlossen.";
// Said when a restore succeeded but the draft could not simply be reloaded because it
// holds unsaved input.
inline constexpr std::string_view kGlossaryDraftStale =
    "Eine neue Version wurde gespeichert. Der Entwurf zeigt noch den vorherigen Stand; „Änderungen "
    "verwerfen“ lädt den aktuellen.";

struct GlossaryDraft {
  std::string name;
  std::string source_language;
  std::vector<protocol::Entry> entries;
  std::string saved_snapshot;  // empty for a glossary that does not exist yet
  std::int64_t version = 0;
  std::optional<Uuid> id;
};

using TargetRow = ui::GlossaryTermRow;

struct TermEditor {
  std::optional<std::size_t> index;  // the existing entry's place in the draft; none: a new term
  std::string source;
  std::vector<TargetRow> rows;
  std::string saved_snapshot;
  std::optional<std::string> error;
  // The entry as it was when the pop-up opened: it is only replaced while it is still
  // the same, so an edit never overwrites a term that changed meanwhile.
  std::optional<protocol::Entry> opened_entry;
};

struct GlossaryImportState {
  std::optional<GlossaryFileReceiver> file_dialog;  // present while the file dialog runs
  std::string text;
  std::string mapping{protocol::kDefaultImportMapping};
  std::optional<protocol::ImportPreview> preview;
  std::optional<std::string> error;
  std::optional<std::string> file_name;
  bool has_header = false;
  bool replace = false;
  bool confirm_replace = false;
};

struct GlossaryLimitSlot {
  ui::GlossaryLimitEditor editor;
  std::optional<std::string> message;
};

struct GlossaryDesk {
  SessionScope scope;
  std::string search;
  std::optional<GlossaryDraft> draft;
  std::optional<TermEditor> term_editor;
  std::optional<GlossaryImportState> import;
  std::optional<GlossaryLimitSlot> limit_editor;
  std::optional<std::string> status;
  bool pending = false;
  Uuid pending_action_id;
  bool history_open = false;
  bool discard_open = false;
  bool limit_action = false;
  bool limit_reload = false;
};

GlossaryDesk new_glossary_desk(SessionScope scope);

// Draws a fresh action id (OS random, version 4), marks the desk pending and returns
// the command to send.
command::Glossary begin_glossary_action(GlossaryDesk& desk, GlossaryAction action);

// Takes the outcome of the pending command when the snapshot carries it.
void poll_glossary_result(GlossaryDesk& desk, const RuntimeSnapshot& snapshot);

bool glossary_desk_has_changes(const GlossaryDesk& desk);
bool glossary_desk_scope_matches(const GlossaryDesk& desk, const RuntimeSnapshot& snapshot);

GlossaryDraft glossary_draft_from_glossary(const protocol::Glossary& glossary);
GlossaryDraft new_glossary_draft();
bool glossary_draft_changed(const GlossaryDraft& draft);
TermEditor term_editor_from_entry(std::optional<std::size_t> index, const protocol::Entry& entry);
std::string glossary_draft_snapshot(const GlossaryDraft& draft);
std::string term_draft_snapshot(const TermEditor& editor);
GlossaryImportState new_glossary_import();

// The save bar's own check before the rules: a trimmed non-empty name of at most 200
// bytes without control characters, and a source language tag.
bool glossary_name_and_language_ok(std::string_view name, std::string_view source_language);

// "Glossar speichern": the save action, or the status text that stops it.
std::expected<GlossaryAction, std::string> glossary_save_action(const GlossaryDraft& draft, std::uint64_t limit);

// The term list's search and the context-use lines are the glossary editor's.
using ui::glossary_entry_matches;
using ui::glossary_usage_line;

// "In Entwurf übernehmen" of the term pop-up. On success the draft's entries become the
// normalised list and true is returned; otherwise the pop-up's error is set and the
// draft is unchanged.
bool apply_term_editor(TermEditor& editor, GlossaryDraft& draft);

// The import pop-up has input that closing would lose.
bool glossary_import_has_input(const GlossaryImportState& import);

// The request of the import fields' check.
protocol::GlossaryImportRequest glossary_import_request(const GlossaryImportState& import);

// What the file dialog sent, or that its thread ended without a message.
void apply_glossary_file_poll(GlossaryImportState& import, GlossaryFilePoll poll);

// The sample of the design preview.
GlossaryState glossary_desk_demo();

}  // namespace quarn::app
