/*
 * Holds the editing state of a glossary screen and ties it to actions that are carried out
 * elsewhere. Starting an action marks the desk as waiting and returns a command with a new id;
 * polling compares that id with the result in the snapshot and then either takes over the loaded
 * glossary or shows an error. Unsaved edits are found by comparing a JSON text of the current
 * draft with the one stored when it was filled. Terms and the whole draft pass through validation
 * before they reach the draft or a save action.
 */
#include "quarn/app/glossaries/glossary_desk.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "quarn/app/app/window_states.hpp"
#include "quarn/app/runtime/runtime_snapshot.hpp"
#include "quarn/core/json/writer.hpp"
#include "quarn/core/unicode.hpp"
#include "quarn/core/utf8.hpp"
#include "quarn/event_config/text_rules.hpp"
#include "quarn/protocol/glossary_rules.hpp"

namespace quarn::app {

namespace {

using protocol::Entry;
using protocol::GlossaryError;

bool is_limit_action(const GlossaryAction& action) {
  return std::holds_alternative<glossary_action::SetContextLimit>(action);
}

// A plain pointer into the snapshot, null when no glossary is open; use it only while the snapshot
// is alive.
const protocol::Glossary* loaded_of(const RuntimeSnapshot& snapshot) { return snapshot.glossary_desk.open.get(); }

// A successful reload opens a fresh editor from the current policy, or closes it if there is no
// policy. A successful change of the limit closes the editor. A failure keeps it with its input
// and attaches a message.
void take_limit_outcome(GlossaryDesk& desk, const RuntimeSnapshot& snapshot, bool succeeded) {
  desk.limit_action = false;
  if (succeeded && desk.limit_reload) {
    const auto& policy = snapshot.glossary_desk.policy;
    if (policy) {
      desk.limit_editor = GlossaryLimitSlot{ui::new_glossary_limit_editor(policy->context_characters), std::nullopt};
    } else {
      desk.limit_editor.reset();
    }
  } else if (succeeded) {
    desk.limit_editor.reset();
  } else if (desk.limit_editor) {
    desk.limit_editor->message =
        snapshot.error_text ? *snapshot.error_text : std::string(kGlossaryLimitNotConfirmed);
  }
  // Reset last, because the first branch above still reads it.
  desk.limit_reload = false;
}

// While the versions pop-up is open the draft is not replaced, so that looking at a
// stored version leaves it alone. A restore, though, makes a new current version: the
// draft (clean, since "Versionen" needs that) is filled from it, or, should it hold
// input after all, kept and said to be stale.
void follow_new_version(GlossaryDesk& desk, const RuntimeSnapshot& snapshot) {
  const protocol::Glossary* loaded = loaded_of(snapshot);
  // Only a different version of the same glossary goes further. A draft that was never saved has
  // no id, so it matches no loaded glossary and is left alone.
  if (!desk.draft || loaded == nullptr || desk.draft->id != loaded->summary.id ||
      desk.draft->version == loaded->summary.version) {
    return;
  }
  if (glossary_draft_changed(*desk.draft)) {
    desk.status = std::string(kGlossaryDraftStale);
  } else {
    desk.draft = glossary_draft_from_glossary(*loaded);
  }
}

void write_entries(core::json::TextWriter& w, const std::vector<Entry>& entries) {
  w.begin_array();
  for (const Entry& entry : entries) w.raw(core::json::write_text(entry));
  w.end_array();
}

std::string error_text(const GlossaryError& error) { return event_config::fmt_glossary_error(error); }

}  // namespace

GlossaryDesk new_glossary_desk(SessionScope scope) {
  GlossaryDesk desk;
  desk.scope = std::move(scope);
  return desk;
}

// The new id replaces the one stored before, so a late result of an earlier action is ignored. The
// flags are worked out from the action before it is moved into the command.
command::Glossary begin_glossary_action(GlossaryDesk& desk, GlossaryAction action) {
  desk.pending = true;
  desk.pending_action_id = Uuid::new_v4();
  const bool refresh = std::holds_alternative<glossary_action::Load>(action);
  // With the limit editor open, a Load counts as a limit action too, so its result renews that
  // editor and leaves the draft alone. Without the editor, only SetContextLimit takes that route.
  if (desk.limit_editor) {
    desk.limit_reload = refresh;
    desk.limit_action = refresh || is_limit_action(action);
  } else {
    desk.limit_reload = false;
    desk.limit_action = is_limit_action(action);
  }
  desk.status.reset();
  return command::Glossary{desk.scope, std::move(action), desk.pending_action_id};
}

// Can be called again and again: it does nothing until the result with the stored id arrives, and
// clearing `pending` makes each result take effect once.
void poll_glossary_result(GlossaryDesk& desk, const RuntimeSnapshot& snapshot) {
  const ResultMarker& outcome = snapshot.glossary_result;
  if (!desk.pending || outcome.outcome == ResultMarker::kNoOutcome || outcome.request_id != desk.pending_action_id) {
    return;
  }
  desk.pending = false;
  const bool succeeded = outcome.outcome == ResultMarker::kSucceeded;
  // Limit outcomes end here, so they change neither the draft nor the status line.
  if (desk.limit_action) {
    take_limit_outcome(desk, snapshot, succeeded);
    return;
  }
  // A failure leaves the draft as typed and only sets the status.
  if (!succeeded) {
    desk.status = snapshot.error_text ? *snapshot.error_text : std::string(kGlossaryActionNotConfirmed);
  } else if (!desk.history_open) {
    const protocol::Glossary* loaded = loaded_of(snapshot);
    // Success replaces the draft with the open glossary, edits included, or drops the draft when
    // none is open.
    desk.draft = loaded ? std::optional(glossary_draft_from_glossary(*loaded)) : std::nullopt;
  } else {
    follow_new_version(desk, snapshot);
  }
}

bool glossary_draft_changed(const GlossaryDraft& draft) { return glossary_draft_snapshot(draft) != draft.saved_snapshot; }

// An open term editor or import counts as a change even if nothing was typed in it. The limit
// editor counts only when its value differs or it shows a message.
bool glossary_desk_has_changes(const GlossaryDesk& desk) {
  if (desk.draft && glossary_draft_changed(*desk.draft)) return true;
  if (desk.term_editor || desk.import) return true;
  return desk.limit_editor && (ui::glossary_limit_dirty(desk.limit_editor->editor) || desk.limit_editor->message);
}

bool glossary_desk_scope_matches(const GlossaryDesk& desk, const RuntimeSnapshot& snapshot) {
  return session_scope_matches(desk.scope, snapshot);
}

GlossaryDraft glossary_draft_from_glossary(const protocol::Glossary& glossary) {
  GlossaryDraft draft{glossary.summary.name, glossary.summary.source_language, glossary.entries, {},
                      glossary.summary.version, glossary.summary.id};
  // Computed after the other fields are filled, since it is made from them. It is not part of its
  // own text, so the comparison later starts out equal.
  draft.saved_snapshot = glossary_draft_snapshot(draft);
  return draft;
}

// The saved snapshot stays empty and a serialised draft never is, so a new draft counts as changed
// from the start.
GlossaryDraft new_glossary_draft() {
  return GlossaryDraft{std::string(kNewGlossaryName), std::string(kNewGlossaryLanguage), {}, {}, 0, std::nullopt};
}

TermEditor term_editor_from_entry(std::optional<std::size_t> index, const Entry& entry) {
  TermEditor editor;
  editor.index = index;
  editor.source = entry.source;
  for (const auto& [language, translation] : entry.targets) editor.rows.push_back(TargetRow{language, translation});
  // Without an index the term is new, and there is no opened entry to remember.
  if (index) editor.opened_entry = entry;
  editor.saved_snapshot = term_draft_snapshot(editor);
  return editor;
}

// Covers name, language and entries only; a different version or id alone does not make a draft
// count as changed. JSON quoting keeps the fields apart, so "ab" and "c" never give the same text
// as "a" and "bc".
std::string glossary_draft_snapshot(const GlossaryDraft& draft) {
  core::json::TextWriter w;
  w.begin_array();
  w.string(draft.name);
  w.string(draft.source_language);
  write_entries(w, draft.entries);
  w.end_array();
  return w.take();
}

// Rows are written in order and untrimmed, so swapping two of them or adding a blank changes the
// text.
std::string term_draft_snapshot(const TermEditor& editor) {
  core::json::TextWriter w;
  w.begin_array();
  w.string(editor.source);
  w.begin_array();
  for (const TargetRow& row : editor.rows) {
    w.begin_array();
    w.string(row.language);
    w.string(row.translation);
    w.end_array();
  }
  w.end_array();
  w.end_array();
  return w.take();
}

GlossaryImportState new_glossary_import() { return GlossaryImportState{}; }

// Trimming serves only the test for emptiness; the size limit counts the bytes of the name as
// typed, surrounding blanks included.
bool glossary_name_and_language_ok(std::string_view name, std::string_view source_language) {
  if (core::unicode::trim_white_space(name).empty() || name.size() > kMaxGlossaryNameBytes) return false;
  std::size_t pos = 0;
  while (pos < name.size()) {
    // decode moves `pos` past the character it reads, which is what ends the loop. Malformed UTF-8
    // yields no character and makes the name invalid.
    const auto c = core::utf8::decode(name, pos);
    if (!c || event_config::is_control_character(*c)) return false;
  }
  return event_config::is_language_tag(source_language);
}

// The first failed check is returned as display text. The entries that come back from validation
// go into the action, while the draft itself is not altered.
std::expected<GlossaryAction, std::string> glossary_save_action(const GlossaryDraft& draft, std::uint64_t limit) {
  if (!glossary_name_and_language_ok(draft.name, draft.source_language)) {
    return std::unexpected(std::string(kGlossaryNameOrLanguageInvalid));
  }
  auto entries = protocol::validate_glossary(draft.entries, limit);
  if (!entries) return std::unexpected(error_text(entries.error()));
  return glossary_action::Save{draft.name, draft.source_language, std::move(*entries), draft.version, draft.id};
}

// The draft is assigned only after placing and normalising have both succeeded. On failure it
// keeps its entries, and the reason is stored in the editor.
bool apply_term_editor(TermEditor& editor, GlossaryDraft& draft) {
  auto placed = ui::place_glossary_term(draft.entries, editor.index, editor.opened_entry, editor.source, editor.rows);
  if (!placed) {
    editor.error = error_text(placed.error());
    return false;
  }
  auto normalised = protocol::normalize_glossary_entries(*placed);
  if (!normalised) {
    editor.error = error_text(normalised.error());
    return false;
  }
  draft.entries = std::move(*normalised);
  return true;
}

bool glossary_import_has_input(const GlossaryImportState& import) {
  return !import.text.empty() || import.mapping != protocol::kDefaultImportMapping || import.has_header ||
         import.replace;
}

protocol::GlossaryImportRequest glossary_import_request(const GlossaryImportState& import) {
  return protocol::GlossaryImportRequest{import.text, protocol::parse_import_columns(import.mapping),
                                         import.has_header,
                                         import.replace ? protocol::ImportMode::Replace : protocol::ImportMode::Merge};
}

// Nothing leaves the state alone, dialog included. Every other poll ends the dialog, whether it
// brought a file, an error or no result at all.
void apply_glossary_file_poll(GlossaryImportState& import, GlossaryFilePoll poll) {
  if (std::holds_alternative<glossary_file_poll::Nothing>(poll)) return;
  import.file_dialog.reset();
  if (std::holds_alternative<glossary_file_poll::Lost>(poll)) {
    import.error = std::string(kGlossaryFileNotCompleted);
    return;
  }
  auto& result = std::get<GlossaryFileResult>(poll);
  // A failure keeps the text entered so far. A picked file replaces it and drops the preview and
  // error that belonged to the old text. Any other result changes nothing more.
  if (const auto* failed = std::get_if<glossary_file_result::Failed>(&result)) {
    import.error = failed->text;
  } else if (auto* picked = std::get_if<glossary_file_result::Picked>(&result)) {
    import.file_name = std::move(picked->name);
    import.text = std::move(picked->text);
    import.preview.reset();
    import.error.reset();
  }
}

GlossaryState glossary_desk_demo() {
  const auto uuid = [](std::uint8_t last) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[15] = last;
    return Uuid(bytes);
  };
  constexpr std::uint64_t kLimit = 6000;
  protocol::Glossary glossary;
  glossary.entries = {
      {"Abendmahl", {{"en", "Communion"}, {"ru", "Причастие"}}},
      {"Gemeinde", {{"en", "Congregation"}, {"ru", "Община"}}},
      {"Jerusalem", {}},
  };
  // Worked out before the summary that stores it; if it fails, the summary gets an empty list.
  auto usage = protocol::glossary_context_usage(glossary.entries, kLimit);
  glossary.summary = protocol::GlossarySummary{uuid(0x2a), "Gemeindebegriffe", "de", 2, glossary.entries.size(),
                                               usage ? std::move(*usage) : std::vector<protocol::ContextUsage>{},
                                               kLimit};
  const core::Timestamp now = core::Timestamp::from_system(std::chrono::system_clock::now());
  // Counts down, so the list holds version 2 before version 1.
  for (std::int64_t version = 2; version >= 1; --version) {
    glossary.versions.push_back(protocol::VersionInfo{version, now, uuid(1), protocol::ChangeCounts{3, 0, 0}});
  }
  GlossaryState state;
  state.policy = protocol::GlossaryPolicy{kLimit};
  state.glossaries = std::make_shared<const std::vector<protocol::GlossarySummary>>(
      std::vector<protocol::GlossarySummary>{glossary.summary});
  // Has to come after the list above, which copies the summary; the move here empties the local
  // glossary.
  state.open = std::make_shared<const protocol::Glossary>(std::move(glossary));
  return state;
}

}  // namespace quarn::app
