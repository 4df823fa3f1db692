/*
 * Draws labels, help text and list rows and records them for accessibility under the text they
 * show.
 */
#include "quarn/ui/said_text.hpp"

#include <string>

#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/labels.hpp"
#include "quarn/ui/mirelo/tokens.hpp"

namespace quarn::ui {

void said_label(std::string_view text, float size, ImU32 colour) {
  label_str(text, size, colour);
  record_last_item(WidgetRole::Label, text);
}

void said_help(std::string_view text) {
  help_text(text);
  record_widget(WidgetInfo{.role = WidgetRole::Label, .name = std::string(text)});
}

// The index scopes the id, so rows with equal text stay apart. The text is painted over a
// Selectable with a hidden label, so a "##" inside it is shown and not parsed.
bool text_row(std::size_t index, std::string_view text, bool selected, bool enabled, bool closes) {
  ImGui::PushID(static_cast<int>(index));
  if (!enabled) ImGui::BeginDisabled();
  const bool clicked =
      ImGui::Selectable("##row", selected, closes ? ImGuiSelectableFlags_None : ImGuiSelectableFlags_DontClosePopups);
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // Cuts a text that is wider than the row at the row's edge instead of letting it run on.
  draw->PushClipRect(min, max, true);
  const float y = min.y + (max.y - min.y - ImGui::GetFontSize()) * 0.5F;
  draw->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(min.x, y),
                enabled ? mirelo::palette::kText : mirelo::palette::kFaint, text.data(), text.data() + text.size());
  draw->PopClipRect();
  record_last_item(WidgetRole::Selectable, text, selected);
  if (!enabled) ImGui::EndDisabled();
  ImGui::PopID();
  return clicked && enabled;
}

}  // namespace quarn::ui
