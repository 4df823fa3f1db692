/*
 * Shows a tooltip for the last item, sized to its unwrapped text but no larger than the main
 * viewport's work area.
 */
#include "quarn/app/app/fitted_tooltip.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "quarn/ui/accessibility.hpp"

namespace quarn::app {

namespace {

// Rounds to the nearest 1/32 pixel: 10.02 becomes 321 / 32 = 10.03125.
float to_32nd(float pixels) { return std::round(pixels * 32.0F) / 32.0F; }

}  // namespace

void fitted_tooltip_body(std::string_view text) {
  // A negative wrap position turns wrapping off for what follows.
  ImGui::PushTextWrapPos(-1.0F);
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  const ImVec2 measured = ImGui::CalcTextSize(begin, end, false, -1.0F);
  const ImVec2 screen = ImGui::GetMainViewport()->WorkSize;
  const ImVec2 size(std::min(to_32nd(measured.x), screen.x), std::min(to_32nd(measured.y), screen.y));
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), begin, end);
  // AddText only paints; this item gives the tooltip its size and record_last_item something to
  // record.
  ImGui::Dummy(size);
  ui::record_last_item(ui::WidgetRole::Label, text);
  ImGui::PopTextWrapPos();
}

void item_tooltip(std::string_view text) {
  if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
  ImGui::BeginTooltip();
  fitted_tooltip_body(text);
  ImGui::EndTooltip();
}

}  // namespace quarn::app
