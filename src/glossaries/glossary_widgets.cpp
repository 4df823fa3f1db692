/*
 * Gives the glossary screens labels in fixed styles, a button and a selectable line. The label
 * helpers all end in one shared call, so a change there reaches each of them. The selectable line
 * is built from ImGui directly and makes its own accessibility record.
 */
#include "glossary_widgets.hpp"

#include <imgui_internal.h>

#include <string>

#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/labels.hpp"
#include "quarn/ui/mirelo/fonts.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "quarn/ui/said_text.hpp"

namespace quarn::app::glossary_widgets {

namespace palette = ui::mirelo::palette;
using ui::mirelo::pt;

void text(std::string_view line, float size, ImU32 colour) { ui::said_label(line, size, colour); }

void note(std::string_view line) { text(line, kNoteSize, palette::kMuted); }

void warning(std::string_view line) { text(line, ui::mirelo::text_size::kCaption, palette::kWarning); }

void heading(std::string_view line, float size) {
  const ui::mirelo::FontScope font(size, ui::mirelo::FontWeight::Medium);
  text(line, size, palette::kText);
}

bool button(std::string_view label, bool enabled) {
  return ui::action_button(label, ui::ButtonTone::Secondary, enabled).clicked;
}

// The ImGui id is the same for each line, so callers need a separate id scope per line or the
// lines clash.
bool text_selectable(std::string_view line, bool selected, bool enabled, float height) {
  const ui::mirelo::FontScope font(ui::mirelo::text_size::kBody);
  const ImVec2 text_size = ImGui::CalcTextSize(line.data(), line.data() + line.size());
  const ImVec2 padding = ImGui::GetStyle().FramePadding;
  const ImVec2 size(text_size.x + padding.x * 2.0F, height > 0.0F ? height : text_size.y + padding.y * 2.0F);
  if (!enabled) ImGui::BeginDisabled();
  const bool clicked = ImGui::Selectable("##line", selected, ImGuiSelectableFlags_None, size);
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  // Centred in the item's rectangle: text 14 high in a row of 30 starts 8 below the top. Drawn
  // before the disabled state ends, so its colour is dimmed too.
  ImGui::GetWindowDrawList()->AddText(ImVec2(min.x + padding.x, min.y + (max.y - min.y - text_size.y) * 0.5F),
                                      ImGui::GetColorU32(ImGuiCol_Text), line.data(), line.data() + line.size());
  // Must follow the selectable with no other item between; the draw-list text is not an item.
  ui::record_last_item(ui::WidgetRole::Selectable, line, selected);
  if (!enabled) ImGui::EndDisabled();
  return clicked && enabled;
}

}  // namespace quarn::app::glossary_widgets
