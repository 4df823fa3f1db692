/*
 * Paints picker rows and field texts directly into the window's draw list, on top of ImGui items
 * that carry no visible text themselves. text_row and field_with_text first create the item, then
 * use its rectangle to place the text through text_in. What is shown is also recorded for
 * accessibility.
 */
#include "picker_rows.hpp"

#include <imgui.h>

#include <functional>
#include <string>

#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/mirelo/fonts.hpp"
#include "quarn/ui/mirelo/tokens.hpp"

namespace quarn::app::picker {

namespace {

void text_in(ImVec2 min, ImVec2 max, std::string_view text, ImU32 colour) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PushClipRect(min, max, true);
  const float y = min.y + (max.y - min.y - ImGui::GetFontSize()) * 0.5F;
  // Passing the end pointer lets the text be drawn without a terminating zero, as a string_view
  // may lack one.
  draw->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(min.x, y), colour, text.data(),
                text.data() + text.size());
  draw->PopClipRect();
}

}  // namespace

bool text_row(std::size_t index, std::string_view text, bool selected, bool enabled) {
  ImGui::PushID(static_cast<int>(index));
  if (!enabled) ImGui::BeginDisabled();
  // The label is the same for each row and hidden by ##, so the pushed index alone keeps the ids
  // apart, even for two devices with the same name.
  const bool clicked = ImGui::Selectable("##row", selected);
  text_in(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), text,
          enabled ? ui::mirelo::palette::kText : ui::mirelo::palette::kFaint);
  // Still refers to the Selectable, because painting into the draw list does not create an item.
  ui::record_last_item(ui::WidgetRole::Selectable, text, selected);
  if (!enabled) ImGui::EndDisabled();
  ImGui::PopID();
  return clicked && enabled;
}

ui::Response field_with_text(std::string_view id, std::string_view name, std::string_view shown, float width,
                             float height, float font_size, const std::function<void()>& rows) {
  const ui::Response field = ui::select_field(id, name, "", width, height, font_size, rows);
  ImGui::PushFont(ui::mirelo::kit_font(font_size));
  // Text painted by hand does not pick up the disabled look, so the colour is chosen here.
  const ImU32 colour = ui::layout_enabled() ? ui::mirelo::palette::kText : ui::mirelo::palette::kFaint;
  text_in(ImVec2(field.min.x + ui::mirelo::pt(10.0F), field.min.y),
          ImVec2(field.max.x - ImGui::GetFrameHeight(), field.max.y), shown, colour);
  ImGui::PopFont();
  return field;
}

void said_help(std::string_view text) {
  ui::help_text(text);
  ui::record_widget(ui::WidgetInfo{.role = ui::WidgetRole::Label, .name = std::string(text)});
}

}  // namespace quarn::app::picker
