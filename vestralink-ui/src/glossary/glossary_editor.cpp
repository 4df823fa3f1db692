/*
 * Edits a glossary as a local draft: the body changes name, language and search text in place,
 * while terms go through a term dialog or an import dialog. Once the editor is built, its entries
 * change in three places: an accepted term draft, an applied import preview and a confirmed
 * removal. All state sits in GlossaryEditor, whose optional members say which dialog is open.
 * show_glossary_editor draws at most one modal per call, and an open question goes before the
 * dialog that asked it. File picking is left to the caller: flags request or cancel it, and
 * apply_import_file takes the result.
 */
#include "quarn/ui/glossary/glossary_editor.hpp"

#include <imgui.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/confirm_dialog.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/glossary/bounded_scroll.hpp"
#include "quarn/ui/labels.hpp"
#include "quarn/ui/mirelo/fonts.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "quarn/ui/modal.hpp"
#include "quarn/ui/popup_header.hpp"
#include "quarn/ui/said_text.hpp"

namespace quarn::ui {

namespace {

namespace palette = mirelo::palette;
using mirelo::pt;
using protocol::Entry;
using protocol::GlossaryError;

constexpr float kFullWidth = std::numeric_limits<float>::infinity();
constexpr float kLanguageWidth = 120.0F;
constexpr float kEntriesMaxHeight = 210.0F;
// Passed as the minimum height of both scroll areas, so that one whose content measures near zero,
// as in its first frames, still gets usable room.
constexpr float kMinScrolled = 64.0F;
constexpr float kTermDialogWidth = 560.0F;
constexpr float kImportDialogWidth = 600.0F;
constexpr float kNarrowWidth = 360.0F;
constexpr int kImportTextRows = 4;

// Changes A to Z and nothing else. Bytes of multi-byte UTF-8 characters lie outside that range, so
// they pass through whole, and no locale plays a part.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

// Lower-cases beyond ASCII for the search. The root locale keeps the result the same whatever
// language the user's system has. The result may differ in length from the input, so positions in
// it must not be applied to the original text.
std::string unicode_lower(std::string_view text) {
  icu::UnicodeString wide =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  wide.toLower(icu::Locale::getRoot());
  std::string out;
  wide.toUTF8String(out);
  return out;
}

std::string error_text(const GlossaryError& error) { return event_config::fmt_glossary_error(error); }

// The recording has to follow the drawing directly, because it takes the item drawn last.
void field_label(std::string_view text) {
  muted_label(text);
  record_last_item(WidgetRole::Label, text);
}

// The width a kit button takes for `label` (points): its text and the side margins.
float button_width(std::string_view label) {
  ImFont* font = mirelo::kit_font(mirelo::text_size::kBody);
  // No maximum and no wrap width are given, so the label is measured as a single line. The end
  // pointer bounds it, which means the label needs no terminating null.
  return font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0F, label.data(), label.data() + label.size()).x +
         pt(32.0F);
}

// The next button of a row: beside the last one while it fits, else below it.
void same_line_if_fits(float width) {
  // The cursor has to move beside the last item first, since the free width is measured from the
  // cursor. If the button does not fit there, NewLine takes the move back and the button starts
  // the next row.
  ImGui::SameLine();
  if (ImGui::GetContentRegionAvail().x < width) ImGui::NewLine();
}

void open_term_draft(GlossaryEditor& editor, std::optional<std::size_t> index, const Entry& entry) {
  editor.term_draft = new_term_draft(index, entry);
}

// --- main body --------------------------------------------------------------------------

void entry_rows(GlossaryEditor& editor) {
  // Draws the entries that match the search. Positions are those in the unfiltered list, so an
  // opened term keeps its right index however many rows the search hides.
  if (begin_bounded_scroll("glossary-entries", pt(kEntriesMaxHeight), pt(kMinScrolled))) {
    std::optional<std::size_t> opened;
    for (std::size_t i = 0; i < editor.entries.size(); ++i) {
      const Entry& entry = editor.entries[i];
      if (!glossary_entry_matches(entry, editor.search)) continue;
      // The rows share one button label, so the entry's position is what keeps their ImGui IDs
      // apart.
      ImGui::PushID(static_cast<int>(i));
      said_label(entry.source, mirelo::text_size::kBody, palette::kText);
      for (const auto& [language, text] : entry.targets) {
        said_label(fmt::format("{} · {}", language, text), mirelo::text_size::kBody, palette::kMuted);
      }
      if (action_button("Bearbeiten …", ButtonTone::Dark, layout_enabled()).clicked) opened = i;
      separator_line();
      ImGui::PopID();
    }
    // The click is handled after the loop, when all rows are drawn and their IDs popped. The draft
    // gets a copy of the entry, not a reference to it.
    if (opened) open_term_draft(editor, opened, editor.entries[*opened]);
  }
  // ImGui wants EndChild after BeginChild even when that returned false, so this stands outside
  // the condition.
  ImGui::EndChild();
}

// Computes the usage anew on each call from the current draft entries. A failure replaces the
// usage lines with one error line.
void usage_lines(const GlossaryEditor& editor, std::uint64_t context_limit) {
  const auto usage = protocol::glossary_context_usage(editor.entries, context_limit);
  if (!usage) {
    said_help(error_text(usage.error()));
    return;
  }
  for (const protocol::ContextUsage& item : *usage) said_help(glossary_usage_line(item));
}

// --- term dialog ---------------------------------------------------------------------------

struct TermAnswer {
  // What was clicked in one frame. The dialog only reports it and term_step acts on it afterwards,
  // so the draft is not destroyed while its fields are still being drawn.
  bool apply = false;
  bool remove = false;
  bool cancel = false;
  bool should_close = false;
};

// The fields write straight into the draft, so typing is kept between frames, while the glossary
// entries stay untouched here. If the modal does not run its body, the click flags remain false.
TermAnswer term_dialog(TermDraft& draft, bool editable) {
  TermAnswer answer;
  const ModalResponse modal = modal_dialog("shared-glossary-term", kTermDialogWidth, [&](float) {
    const DialogBodyScope body = dialog_body_frame(kTermDialogWidth);
    popup_header("Begriff bearbeiten");
    if (!editable) ImGui::BeginDisabled();
    (void)glossary_term_fields(draft.source, draft.translations);
    if (!editable) ImGui::EndDisabled();
    if (draft.message) said_help(*draft.message);
    // A draft without an index is a new term that is not in the list yet, so there is nothing to
    // remove.
    if (draft.index) answer.remove = action_button("Begriff entfernen …", ButtonTone::Frameless, editable).clicked;
    said_help("Die Änderung wird zunächst nur in den Entwurf übernommen.");
    const FooterResult footer = dialog_footer(FooterSpec{
        .secondary_label = "Abbrechen",
        .primary_label = "In Entwurf übernehmen",
        .primary_enabled = editable,
        .secondary_enabled = editable,
    });
    answer.apply = footer.primary_clicked;
    answer.cancel = footer.secondary_clicked;
  });
  answer.should_close = modal.should_close;
  return answer;
}

// Turns the dialog's answer into a state change. Applying goes before removing, and removing
// before closing, should more than one be reported in a frame.
void term_step(GlossaryEditor& editor, std::uint64_t context_limit, bool editable) {
  const TermAnswer answer = term_dialog(*editor.term_draft, editable);
  // The dialog is still drawn when editing is locked, but its answers are dropped, including the
  // wish to close.
  if (!editable) return;
  TermDraft& draft = *editor.term_draft;
  if (answer.apply) {
    (void)apply_term_draft(editor, context_limit);
  } else if (answer.remove && draft.index) {
    // The entry as it was on opening travels with the index, so that removal_step can tell whether
    // that position still holds the same term. The draft stays set, which brings the dialog back
    // if the user keeps the term.
    const Entry opened = draft.opened_entry.value_or(Entry{});
    editor.pending_removal = PendingTermRemoval{*draft.index, opened};
  } else if (answer.cancel || answer.should_close) {
    // Compares with the values on opening rather than noting keystrokes: a source changed from
    // "Haus" to "Hausa" and back to "Haus" closes without a question.
    if (draft.source == draft.opening_source && draft.translations == draft.opening_translations) {
      editor.term_draft.reset();
    } else {
      editor.discard_confirmation_open = true;
    }
  }
}

// --- import dialog -----------------------------------------------------------------------------

struct ImportAnswer {
  bool apply = false;
  bool cancel = false;
  bool should_close = false;
};

// Checks the import against the current entries without changing them. Afterwards either the
// preview or the message is set, not both, so an old result cannot stand beside a new one.
void run_import_check(ImportState& import, const std::vector<Entry>& entries, std::uint64_t context_limit) {
  auto preview = protocol::preview_glossary_import(entries, editor_import_request(import), context_limit);
  if (preview) {
    import.preview = std::move(*preview);
    import.message.reset();
  } else {
    import.preview.reset();
    import.message = error_text(preview.error());
  }
}

void preview_lines(const protocol::ImportPreview& preview) {
  said_help(glossary_import_counts_line(preview));
  // Caps the rows drawn; the counts line above still covers the whole preview. With fewer rows
  // than the cap, all are shown and the closing sentence is left out.
  const std::size_t shown = std::min(preview.rows.size(), kShownPreviewRows);
  for (std::size_t i = 0; i < shown; ++i) {
    const protocol::ImportRow& row = preview.rows[i];
    ImGui::PushID(static_cast<int>(i));
    said_label(fmt::format("Zeile {} · {}", row.line, protocol::import_row_state_text(row.state)),
               mirelo::text_size::kCaption, palette::kMuted);
    // A row that yielded no entry shows just its line number and state.
    if (row.entry) {
      ImGui::SameLine();
      said_label(row.entry->source, mirelo::text_size::kCaption, palette::kText);
    }
    ImGui::PopID();
  }
  if (preview.rows.size() > kShownPreviewRows) {
    // The number in this sentence is fixed text and does not follow kShownPreviewRows, so the two
    // have to be changed together.
    said_help("Die Vorschau zeigt die ersten 20 Zeilen. Alle Zeilen wurden geprüft.");
  }
}

void import_fields(GlossaryEditor& editor, ImportState& import, std::uint64_t context_limit, bool editable) {
  // Taken once, before the buttons. A file pick started further down therefore locks the fields
  // from the next frame on, and BeginDisabled and EndDisabled below see the same value and stay
  // paired.
  const bool idle = editable && !import.waiting_for_file;
  if (action_button("Datei auswählen …", ButtonTone::Frameless, idle).clicked && idle) {
    // A file will replace the text, so existing text leads to a question first. With an empty
    // field there is nothing to lose and the pick is requested at once.
    if (!import.text.empty()) {
      import.replace_file_confirmation_open = true;
    } else {
      import.waiting_for_file = true;
      editor.file_pick_requested = true;
    }
  }
  if (import.waiting_for_file) {
    said_help("Dateiauswahl / Datei wird lokal gelesen …");
    // Enabled even when the editor is locked, so that waiting for a file can be ended in any case.
    if (action_button("Dateiauswahl abbrechen", ButtonTone::Frameless, true).clicked) {
      import.waiting_for_file = false;
      // Tells the caller to drop the pick. Should its result still arrive, apply_import_file
      // ignores it, because waiting_for_file is already false.
      editor.file_pick_cancelled = true;
    }
  }
  if (import.file_name) said_help(fmt::format("Datei: {}", *import.file_name));
  said_help(
      "UTF-8-Textdatei (.tsv oder .txt), höchstens 2 MiB und 1000 Zeilen. Du kannst auch Text einfügen.");
  said_help(
      "Tabulatoren oder >> trennen Spalten. Zuordnung: Quelle, ru, en. „-“ lässt eine Spalte aus. Die "
      "Prüfung bleibt lokal.");

  // Fields and the check are disabled; what they found stays readable.
  const bool fields_enabled = idle;
  if (!fields_enabled) ImGui::BeginDisabled();
  bool changed = text_area(import.text, "Importtext", kImportTextRows, protocol::kMaxImportBytes).changed;
  field_label("Spaltenzuordnung");
  // The compound assignment evaluates its right side whatever `changed` holds. A short-circuiting
  // `||` would leave out the remaining fields in the frame in which an earlier one changed.
  changed |= text_input(import.column_mapping, "Quelle, ru, en", kFullWidth, kImportMappingChars).changed;
  changed |= checkbox_field(import.first_row_is_header, "Erste Zeile ist eine Überschrift").changed;
  changed |= checkbox_field(import.replace_existing, "Vorhandene Begriffe ersetzen").changed;
  // A preview belongs to exactly the inputs it was made from. Dropping it on any change keeps an
  // outdated result from being applied and forces a new check.
  if (changed) {
    import.preview.reset();
    import.message.reset();
  }
  const bool check = action_button("Import prüfen", ButtonTone::Dark, fields_enabled).clicked;
  if (!fields_enabled) ImGui::EndDisabled();
  // Runs after the fields have been handled, so the check sees edits made in this same frame.
  if (check && fields_enabled) run_import_check(import, editor.entries, context_limit);

  if (import.message) said_help(*import.message);
  if (import.preview) preview_lines(*import.preview);
}

ImportAnswer import_dialog(GlossaryEditor& editor, std::uint64_t context_limit, bool editable) {
  ImportState& import = *editor.import;
  ImportAnswer answer;
  const ModalResponse modal = modal_dialog("shared-glossary-import", kImportDialogWidth, [&](float) {
    const DialogBodyScope body = dialog_body_frame(kImportDialogWidth);
    popup_header("Glossar importieren");
    const ImVec2 available = ImGui::GetContentRegionAvail();
    // Height kept free below the scroll area for the footer, larger in a narrow dialog. For
    // example, at 560 points wide and 500 high, 90 are kept and the fields may take 410. With 120
    // points of height, the remaining 30 are raised to 60, and begin_bounded_scroll then lifts
    // that to its minimum of 64.
    const float reserve = available.x < pt(kNarrowWidth) ? pt(160.0F) : pt(90.0F);
    if (begin_bounded_scroll("glossary-import-fields", std::max(available.y - reserve, pt(60.0F)),
                             pt(kMinScrolled))) {
      import_fields(editor, import, context_limit, editable);
    }
    ImGui::EndChild();
    // Evaluated after the fields, so an edit that has just dropped the preview also disables the
    // primary button in the same frame.
    const bool applicable = import_applicable(import, editable);
    const FooterResult footer = dialog_footer(FooterSpec{
        .secondary_label = "Abbrechen",
        .primary_label = "In Entwurf übernehmen",
        .primary_enabled = applicable,
        .secondary_enabled = editable && !import.waiting_for_file,
    });
    answer.apply = footer.primary_clicked && applicable;
    answer.cancel = footer.secondary_clicked;
  });
  answer.should_close = modal.should_close;
  return answer;
}

// Acts on the dialog's answer once the modal has been drawn, since that may destroy the import
// state the dialog works on.
void import_step(GlossaryEditor& editor, std::uint64_t context_limit, bool editable) {
  const ImportAnswer answer = import_dialog(editor, context_limit, editable);
  ImportState& import = *editor.import;
  if (answer.apply) {
    // The preview is present here: `apply` requires import_applicable, which tests for it. The
    // entries are copied out before the reset ends the life of `import`, hence the immediate
    // return.
    editor.entries = import.preview->entries;
    editor.import.reset();
    return;
  }
  // Closing is ignored while a file is awaited. It is also ignored when the replace question was
  // raised in this frame, so that a second question is not opened on top of it.
  if (!editable || import.waiting_for_file || import.replace_file_confirmation_open) return;
  if (answer.cancel || answer.should_close) {
    if (import_untouched(import)) {
      editor.import.reset();
    } else {
      editor.discard_confirmation_open = true;
    }
  }
}

// --- confirmations ---------------------------------------------------------------------------------

void replace_file_step(GlossaryEditor& editor, bool editable) {
  // Confirming only starts the file pick. Text and preview stay until apply_import_file receives a
  // file, which is why an abandoned pick loses nothing.
  ImportState& import = *editor.import;
  const ConfirmResult answer = confirm_dialog(ConfirmSpec{
      .id = "shared-glossary-replace-file",
      .title = "Importeingaben ersetzen?",
      .body = "Eine ausgewählte Datei ersetzt die Texteingabe. Bei abgebrochener Dateiauswahl bleiben die bisherigen "
              "Eingaben und die Vorschau erhalten.",
      .cancel_label = "Behalten",
      .confirm_label = "Datei auswählen",
      .confirm_enabled = editable && !import.waiting_for_file,
  });
  if (answer.cancelled) {
    import.replace_file_confirmation_open = false;
  } else if (answer.confirmed) {
    import.replace_file_confirmation_open = false;
    import.waiting_for_file = true;
    editor.file_pick_requested = true;
  }
}

// The term and import dialogs share this question. Cancelling clears just the flag, so the dialog
// returns with its inputs; confirming resets both states, which does nothing for one that is not
// set.
void discard_step(GlossaryEditor& editor, bool editable) {
  const ConfirmResult answer = confirm_dialog(ConfirmSpec{
      .id = "shared-glossary-discard",
      .title = "Eingaben verwerfen?",
      .body = "Diese Eingaben wurden noch nicht in den Glossarentwurf übernommen.",
      .cancel_label = "Weiter bearbeiten",
      .confirm_label = "Verwerfen",
      .confirm_enabled = editable,
  });
  if (answer.cancelled) {
    editor.discard_confirmation_open = false;
  } else if (answer.confirmed) {
    editor.term_draft.reset();
    editor.import.reset();
    editor.discard_confirmation_open = false;
  }
}

// Removes by position, but only after comparing the entry there with the one the dialog opened.
void removal_step(GlossaryEditor& editor, bool editable) {
  const PendingTermRemoval removal = *editor.pending_removal;
  const std::string body = fmt::format(
      "„{}“ wird aus dem Entwurf entfernt. Die gespeicherte Version bleibt bis zur nächsten Speicherung "
      "erhalten.",
      removal.entry.source);
  const ConfirmResult answer = confirm_dialog(ConfirmSpec{
      .id = "shared-glossary-remove",
      .title = "Begriff entfernen?",
      .body = body,
      .cancel_label = "Behalten",
      .confirm_label = "Entfernen",
      .confirm_enabled = editable,
  });
  if (answer.cancelled) {
    editor.pending_removal.reset();
  } else if (answer.confirmed) {
    // Only the entry the dialog opened goes: one that changed meanwhile stays.
    if (removal.index < editor.entries.size() && editor.entries[removal.index] == removal.entry) {
      editor.entries.erase(editor.entries.begin() + static_cast<std::ptrdiff_t>(removal.index));
      // The draft has to go along with the entry, because its index would now point at the
      // following term or past the end.
      editor.term_draft.reset();
    }
    // Also reached when the entry no longer matched. Nothing is removed then, and the term dialog
    // comes back with its draft.
    editor.pending_removal.reset();
  }
}

}  // namespace

GlossaryEditor new_glossary_editor(std::string name, std::string source_language, std::vector<Entry> entries) {
  GlossaryEditor editor;
  // The opening copy has to be made before the moves below, which leave the parameters without
  // their contents.
  editor.opening_copy = GlossaryOpeningCopy{name, source_language, entries};
  editor.name = std::move(name);
  editor.source_language = std::move(source_language);
  editor.entries = std::move(entries);
  return editor;
}

// Copies the entry into editable rows and keeps a second copy of them, against which term_step
// detects changes. Without an index the draft stands for a new term, and opened_entry stays empty.
TermDraft new_term_draft(std::optional<std::size_t> index, const Entry& entry) {
  TermDraft draft;
  draft.index = index;
  draft.source = entry.source;
  for (const auto& [language, text] : entry.targets) draft.translations.push_back(GlossaryTermRow{language, text});
  draft.opening_source = draft.source;
  draft.opening_translations = draft.translations;
  if (index) draft.opened_entry = entry;
  return draft;
}

// Returns a changed copy of the list and leaves the given one alone, so a failure costs nothing.
// Only the typed term is normalized here; apply_term_draft has the resulting list validated as a
// whole.
std::expected<std::vector<Entry>, GlossaryError> place_glossary_term(const std::vector<Entry>& entries,
                                                                     std::optional<std::size_t> index,
                                                                     const std::optional<Entry>& opened,
                                                                     std::string_view source,
                                                                     std::span<const GlossaryTermRow> rows) {
  Entry typed{std::string(source), {}};
  for (const GlossaryTermRow& row : rows) {
    // Tags are compared lower-cased: rows "EN" and "en" both give the key "en", the second
    // insertion fails, and the term is refused instead of silently losing one translation.
    if (!typed.targets.emplace(ascii_lowered(row.language), row.translation).second) {
      return std::unexpected(GlossaryError::DuplicateLanguage{});
    }
  }
  auto single = protocol::normalize_glossary_entries({typed});
  if (!single) return std::unexpected(single.error());
  std::vector<Entry> placed = entries;
  if (!index) {
    placed.push_back(std::move(single->front()));
    return placed;
  }
  // The term went or changed since the dialog opened: nothing is overwritten.
  if (*index >= placed.size() || (opened && placed[*index] != *opened)) {
    return std::unexpected(GlossaryError::DuplicateSource{});
  }
  placed[*index] = std::move(single->front());
  return placed;
}

// Needs an open term draft. On failure the reason is stored in the draft, the dialog stays open
// and the entries are unchanged; on success the draft is closed, so references into it must not be
// used after the call.
bool apply_term_draft(GlossaryEditor& editor, std::uint64_t context_limit) {
  TermDraft& draft = *editor.term_draft;
  auto placed = place_glossary_term(editor.entries, draft.index, draft.opened_entry, draft.source, draft.translations);
  if (!placed) {
    draft.message = error_text(placed.error());
    return false;
  }
  auto validated = protocol::validate_glossary(*placed, context_limit);
  if (!validated) {
    draft.message = error_text(validated.error());
    return false;
  }
  // Takes the list that validation returned, not the one passed in.
  editor.entries = std::move(*validated);
  editor.term_draft.reset();
  return true;
}

// Finds the search text anywhere in the source or a translation, regardless of case: "HAUS"
// matches "Baumhaus". Language tags are not searched, and an empty search matches all entries. The
// search text is not trimmed, so blanks in it count.
bool glossary_entry_matches(const Entry& entry, std::string_view search) {
  if (search.empty()) return true;
  const std::string needle = unicode_lower(search);
  if (unicode_lower(entry.source).find(needle) != std::string::npos) return true;
  return std::any_of(entry.targets.begin(), entry.targets.end(), [&](const auto& target) {
    return unicode_lower(target.second).find(needle) != std::string::npos;
  });
}

std::string glossary_usage_line(const protocol::ContextUsage& usage) {
  // Usage without a target language is labelled as recognition.
  return fmt::format("{}: {} / {} Kontextzeichen", usage.target_language ? *usage.target_language : "Erkennung",
                     usage.characters, usage.limit);
}

std::string glossary_import_counts_line(const protocol::ImportPreview& preview) {
  return fmt::format("{} neu · {} geändert · {} entfernt · {} abgelehnt", preview.counts.new_,
                     preview.counts.changed, preview.counts.removed, preview.rejected);
}

// Builds the request from the current inputs and copies the text, so the import state stays
// editable. A column parsed as a target becomes the source if its lower-cased tag is "quelle", so
// "QUELLE" works too.
protocol::GlossaryImportRequest editor_import_request(const ImportState& import) {
  std::vector<protocol::ImportColumn> columns = protocol::parse_import_columns(import.column_mapping);
  for (protocol::ImportColumn& column : columns) {
    auto* target = std::get_if<protocol::ImportColumn::Target>(&column);
    if (target == nullptr) continue;
    // Here the source column may be written in any case, and tags are taken lower-cased.
    target->language = ascii_lowered(target->language);
    // This assignment replaces the alternative that `target` points into, so the pointer must not
    // be used after it.
    if (target->language == "quelle") column = protocol::ImportColumn::Source{};
  }
  return protocol::GlossaryImportRequest{
      import.text, std::move(columns), import.first_row_is_header,
      import.replace_existing ? protocol::ImportMode::Replace : protocol::ImportMode::Merge};
}

// Tells whether closing would lose input. It looks at the present values alone: text that was
// typed and deleted again counts as untouched, and a file name, preview or message plays no part.
bool import_untouched(const ImportState& import) {
  return import.text.empty() && import.column_mapping == protocol::kDefaultImportMapping &&
         !import.first_row_is_header && !import.replace_existing;
}

// Decides both whether the button is enabled and whether a click counts. A single rejected row
// blocks the import, even if the others are fine.
bool import_applicable(const ImportState& import, bool editable) {
  // `ready` holds the fit to the context limit, and also refuses a table that brought
  // no term at all (which, with "Vorhandene Begriffe ersetzen", would empty the draft).
  return editable && !import.waiting_for_file && import.preview && import.preview->ready &&
         import.preview->rejected == 0;
}

// Draws the part outside the dialogs. It only opens drafts; show_glossary_editor has to be called
// as well for them to appear.
void glossary_editor_body(GlossaryEditor& editor, bool source_language_editable, std::uint64_t context_limit) {
  field_label("Name");
  (void)text_input(editor.name, "Glossarname", kFullWidth, kGlossaryNameChars);
  field_label("Quellsprache");
  if (!source_language_editable) ImGui::BeginDisabled();
  (void)text_input(editor.source_language, "Sprachkennung, z. B. de", kLanguageWidth, kLanguageFieldChars);
  if (!source_language_editable) ImGui::EndDisabled();
  said_help(
      "Die Quellsprache ist nach der Anlage fest. Begriffe werden erst mit „Glossar speichern“ "
      "übertragen.");

  // A full list blocks new terms, while editing and importing remain possible.
  const bool room = editor.entries.size() < protocol::kMaxGlossaryEntries;
  if (action_button("+ Begriff", ButtonTone::Dark, room && layout_enabled()).clicked && room) {
    open_term_draft(editor, std::nullopt, Entry{});
  }
  constexpr std::string_view kImportLabel = "Text importieren …";
  same_line_if_fits(button_width(kImportLabel));
  // Starts from a fresh state, so nothing from an earlier import carries over.
  if (action_button(kImportLabel, ButtonTone::Dark, layout_enabled()).clicked) editor.import = ImportState{};

  field_label("Begriffe suchen");
  (void)text_input(editor.search, "Original oder Übersetzung", kFullWidth, kGlossarySearchChars);
  entry_rows(editor);
  said_help(fmt::format("{} / {} Begriffe", editor.entries.size(), protocol::kMaxGlossaryEntries));
  usage_lines(editor, context_limit);
}

void show_glossary_editor(GlossaryEditor& editor, std::uint64_t context_limit, bool editable) {
  // A question takes the place of the dialog that asked it (a kit modal does not open
  // over another); the dialog comes back with its inputs when it is answered.
  const bool replace_file = editor.import && editor.import->replace_file_confirmation_open;
  // Read before any step runs, so a question raised by a dialog in this call is first drawn in the
  // next one.
  const bool asking = replace_file || editor.discard_confirmation_open || editor.pending_removal.has_value();
  if (!asking) {
    // An open import hides a term draft, which stays stored meanwhile.
    if (editor.import) {
      import_step(editor, context_limit, editable);
    } else if (editor.term_draft) {
      term_step(editor, context_limit, editable);
    }
    return;
  }
  if (replace_file) {
    replace_file_step(editor, editable);
  } else if (editor.discard_confirmation_open) {
    discard_step(editor, editable);
  } else {
    removal_step(editor, editable);
  }
}

// Takes the result of a requested file pick. A file replaces the text and drops the old preview; a
// failure sets the message and leaves text, file name and preview as they were. A pick holding
// neither just ends the wait.
void apply_import_file(GlossaryEditor& editor, GlossaryFilePick pick) {
  // Drops a result that comes after the wait was cancelled or the import closed, so it cannot
  // overwrite newer input.
  if (!editor.import || !editor.import->waiting_for_file) return;
  ImportState& import = *editor.import;
  import.waiting_for_file = false;
  if (auto* failure = std::get_if<GlossaryFileFailure>(&pick)) {
    import.message = std::move(failure->message);
  } else if (auto* file = std::get_if<GlossaryFile>(&pick)) {
    // A name that reaches the screen never carries controls that reorder it.
    import.file_name = protocol::glossary_file_name(file->name);
    import.text = std::move(file->text);
    import.preview.reset();
    import.message.reset();
  }
}

}  // namespace quarn::ui
