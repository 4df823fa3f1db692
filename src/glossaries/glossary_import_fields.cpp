/*
 * Draws the import form and keeps its check result in step with the inputs. Each frame the fields
 * edit the caller's import state in place; an edit drops the stored preview and error, and a press
 * of the check button stores one of the two. What is stored is then drawn, so the check runs on a
 * press and not on every frame.
 */
#include "glossary_import_fields.hpp"

#include <imgui.h>

#include <fmt/format.h>

#include "glossary_widgets.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/glossary/glossary_editor.hpp"
#include "quarn/ui/glossary/bounded_scroll.hpp"
#include "quarn/ui/mirelo/tokens.hpp"

namespace quarn::app {

namespace {

namespace gw = glossary_widgets;
using ui::mirelo::pt;

constexpr std::size_t kMappingChars = 500;
constexpr int kTextRows = 5;
constexpr float kRowsMaxHeight = 160.0F;
constexpr float kFullWidth = std::numeric_limits<float>::infinity();

}  // namespace

// A known policy wins even when its limit is 0; the default is used only when there is no policy.
std::uint64_t glossary_import_limit(const std::optional<protocol::GlossaryPolicy>& policy) {
  return policy ? policy->context_characters : ui::kDefaultGlossaryLimit;
}

void glossary_import_row_ui(const protocol::ImportRow& row) {
  gw::note(fmt::format("Zeile {} · {}", row.line, protocol::import_row_state_text(row.state)));
  // Entry and problem are tested separately, so a row can show both on its one line, or neither.
  if (row.entry) {
    ImGui::SameLine();
    gw::text(row.entry->source, ui::mirelo::text_size::kBody, ui::mirelo::palette::kText);
  }
  if (row.problem) {
    ImGui::SameLine();
    gw::note(protocol::import_row_problem_text(*row.problem));
  }
}

void glossary_import_row_list(const protocol::ImportPreview& preview) {
  for (const protocol::ImportRow& row : preview.rows) glossary_import_row_ui(row);
}

void glossary_import_fields(bool enabled, GlossaryImportState& import, const GlossaryDraft* draft,
                            const std::optional<protocol::GlossaryPolicy>& policy) {
  if (!enabled) ImGui::BeginDisabled();
  gw::note(
      "Tabulatoren oder >> trennen die Spalten. Zuordnung in Spaltenreihenfolge: Quelle, ru, en. „-“ "
      "lässt eine Spalte aus.");
  bool changed = ui::text_area(import.text, "Importtext", kTextRows, protocol::kMaxImportBytes).changed;
  // The |= form matters: with || a field would not be drawn in the frame where an earlier one
  // changed.
  changed |= ui::text_input(import.mapping, "Spaltenzuordnung", kFullWidth, kMappingChars).changed;
  changed |= ui::checkbox_field(import.has_header, "Erste Zeile ist eine Überschrift").changed;
  changed |= ui::checkbox_field(import.replace, "Alle vorhandenen Begriffe ersetzen").changed;
  // The stored result belongs to the old input. Clearing it before the button is handled lets a
  // press in the same frame store a fresh one.
  if (changed) {
    import.preview.reset();
    import.error.reset();
  }
  // Without a draft a press does nothing and the earlier result stays.
  if (gw::button("Import prüfen", enabled) && enabled && draft != nullptr) {
    auto preview = protocol::preview_glossary_import(draft->entries, glossary_import_request(import),
                                                     glossary_import_limit(policy));
    if (preview) {
      import.preview = std::move(*preview);
      import.error.reset();
    } else {
      import.preview.reset();
      import.error = event_config::fmt_glossary_error(preview.error());
    }
  }
  if (import.error) gw::warning(*import.error);
  if (import.preview) {
    const protocol::ImportPreview& preview = *import.preview;
    gw::note(ui::glossary_import_counts_line(preview));
    if (ui::begin_bounded_scroll("glossary-import-rows", pt(kRowsMaxHeight))) glossary_import_row_list(preview);
    // Stands outside the if because ImGui needs a child ended even when its begin returned false.
    ImGui::EndChild();
    for (const auto& item : preview.usage) gw::note(glossary_usage_line(item));
    if (preview.rejected > 0) gw::note("Bitte abgelehnte Zeilen korrigieren und erneut prüfen.");
  }
  if (!enabled) ImGui::EndDisabled();
}

}  // namespace quarn::app
