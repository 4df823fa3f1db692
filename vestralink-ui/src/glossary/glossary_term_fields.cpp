/*
 * Draws the input fields for one glossary term: the source word and a scrollable list of target
 * rows, each with a language tag and a translation. Edits go straight into the caller's string and
 * vector, and the returned flag tells whether anything changed in this frame. Removing and adding
 * rows waits until the list has been drawn.
 */
#include "quarn/ui/glossary/glossary_term_fields.hpp"

#include <imgui.h>

#include <algorithm>
#include <limits>
#include <optional>

#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/glossary/bounded_scroll.hpp"
#include "quarn/ui/labels.hpp"
#include "quarn/ui/mirelo/tokens.hpp"

namespace quarn::ui {

namespace {

using mirelo::pt;
constexpr float kFullWidth = std::numeric_limits<float>::infinity();
constexpr float kLanguageWidth = 100.0F;

void field_label(std::string_view text) {
  muted_label(text);
  record_last_item(WidgetRole::Label, text);
}

}  // namespace

bool glossary_term_fields(std::string& source, std::vector<GlossaryTermRow>& rows) {
  bool changed = false;
  field_label("Originalbegriff");
  changed |= text_input(source, "Originalbegriff", kFullWidth, kTermFieldChars).changed;

  const float available = ImGui::GetContentRegionAvail().y;
  // In points, 350 available leave 170 for the list; 200 would leave 20 and is raised to 80.
  const float max_height = std::clamp(available - pt(180.0F), pt(80.0F), pt(220.0F));
  std::optional<std::size_t> removed;
  if (begin_bounded_scroll("glossary-targets", max_height)) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      ImGui::PushID(static_cast<int>(i));
      field_label("Zielsprache");
      changed |= text_input(rows[i].language, "Sprachkennung, z. B. ru", kLanguageWidth, kLanguageFieldChars).changed;
      field_label("Übersetzung");
      changed |= text_input(rows[i].translation, "Übersetzung", kFullWidth, kTermFieldChars).changed;
      // Only the index is noted here, since erasing inside the loop would shift the rows still
      // being drawn.
      if (action_button("Übersetzung entfernen", ButtonTone::Secondary, layout_enabled()).clicked) removed = i;
      separator_line();
      ImGui::PopID();
    }
  }
  ImGui::EndChild();
  if (removed) {
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(*removed));
    changed = true;
  }
  // Counted after the removal, so a freed row can be used at once.
  const bool room = rows.size() < kMaxTermRows;
  if (action_button("+ Zielsprache", room ? ButtonTone::Secondary : ButtonTone::Dark, room && layout_enabled()).clicked) {
    rows.emplace_back();
    changed = true;
  }
  return changed;
}

}  // namespace quarn::ui
