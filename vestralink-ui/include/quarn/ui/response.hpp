#pragma once

#include <imgui.h>

namespace quarn::ui {

// What a widget did in this frame, as the toolkit reports it.
struct Response {
  ImGuiID id = 0;
  ImVec2 min{}, max{};
  bool clicked = false;     // pointer click or keyboard activation, on an enabled widget
  bool changed = false;     // the widget changed the caller's value
  bool hovered = false;
  bool held = false;        // the primary pointer button is held down on it
  bool focused = false;     // has the keyboard focus (a text field: is being edited)
  bool lost_focus = false;  // stopped being edited in this frame
  bool visible = false;     // was painted (not clipped away)

  ImVec2 size() const { return ImVec2(max.x - min.x, max.y - min.y); }
};

}  // namespace quarn::ui
