/*
 * Draws the head row of a pop-up, with a wrapped title on the left and a close button on the
 * right. Sizes are worked out first, because the row has to be as tall as the taller of the two.
 * The title is then painted straight into the draw list, while the button is an item of its own
 * whose click is acted on last.
 */
#include "quarn/ui/popup_header.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/mirelo/fonts.hpp"
#include "quarn/ui/mirelo/surfaces.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "widget_support.hpp"

namespace quarn::ui {

using mirelo::pt;

void popup_header(std::string_view title) {
  const float available = std::max(ImGui::GetContentRegionAvail().x, 0.0F);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  // Keeps 44 points free for the 36-point button and a gap of 8. With 300 available at scale 1 the
  // title wraps at 256; at 44 or less it is not drawn.
  const float block = std::max(available - pt(44.0F), 0.0F);
  ImFont* title_font = mirelo::kit_font(mirelo::text_size::kHeading);
  const float title_height = block > 0.0F ? detail::text_size(title_font, title, block).y : 0.0F;
  const float close_size = pt(36.0F);
  const float height = std::max(title_height, close_size);

  ImDrawList* draw = ImGui::GetWindowDrawList();
  if (block > 0.0F) {
    detail::draw_text(draw, title_font, start, ImGui::GetColorU32(ImGuiCol_Text), title, block);
  }

  // The close button stands at the top right whatever the title's height.
  const ImRect close(ImVec2(start.x + std::max(available, close_size) - close_size, start.y),
                     ImVec2(start.x + std::max(available, close_size), start.y + close_size));
  ImGui::ItemSize(ImVec2(std::max(available, close_size), height));
  const ImGuiID id = detail::text_id("popup-close");
  bool hovered = false;
  bool held = false;
  bool pressed = false;
  // ItemAdd can report false for a clipped button; the flags then keep their false.
  if (ImGui::ItemAdd(close, id)) {
    pressed = detail::button_behavior(close, id, &hovered, &held);
    ImFont* glyph_font = mirelo::kit_font(23.0F);
    constexpr std::string_view kCross = "×";
    const ImVec2 size = detail::text_size(glyph_font, kCross);
    const ImU32 colour = hovered ? mirelo::palette::kText : mirelo::palette::kMuted;
    detail::draw_text(draw, glyph_font,
                      ImVec2(close.GetCenter().x - size.x * 0.5F, close.GetCenter().y - size.y * 0.5F), colour, kCross);
    if (detail::keyboard_focused(id)) detail::paint_focus_ring(draw, close, pt(6.0F), mirelo::palette::kSuccess);
  }
  record_last_item(WidgetRole::Button, kPopupCloseName);
  Response response;
  response.hovered = hovered;
  response.focused = detail::keyboard_focused(id);
  mirelo::tooltip(response, "Schließen");
  // Outside any pop-up ImGui ignores this (CloseCurrentPopup checks its own stack).
  if (pressed && layout_enabled()) ImGui::CloseCurrentPopup();
}

}  // namespace quarn::ui
