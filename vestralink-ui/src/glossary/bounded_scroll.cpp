#include "quarn/ui/glossary/bounded_scroll.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>

namespace quarn::ui {

bool begin_bounded_scroll(std::string_view id, float max_height, float min_height) {
  const std::string name(id);
  ImGuiWindow* parent = ImGui::GetCurrentWindow();
  const ImGuiID child_id = parent->GetID(name.c_str());
  // The name BeginChild gives the area's window.
  char title[256];
  ImFormatString(title, IM_ARRAYSIZE(title), "%s/%s_%08X", parent->Name, name.c_str(), child_id);
  float height = max_height;
  if (const ImGuiWindow* child = ImGui::FindWindowByName(title)) {
    // What the area laid out when it was last drawn (ContentSize lags a frame behind it,
    // and is still empty in the second frame of a new area).
    const float content = child->DC.CursorMaxPos.y - child->DC.CursorStartPos.y;
    height = std::min(max_height, content + child->WindowPadding.y * 2.0F);
  }
  height = std::max(height, std::max(min_height, 1.0F));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0.0F, 0.0F, 0.0F, 0.0F));
  // Begun by name, so that ImGui names the area's window as `title` above.
  const bool open = ImGui::BeginChild(name.c_str(), ImVec2(0.0F, height), false);
  ImGui::PopStyleColor();
  return open;
}

}  // namespace quarn::ui
