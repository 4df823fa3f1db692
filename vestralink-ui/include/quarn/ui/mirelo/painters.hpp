#pragma once

// The kit's painters over ImDrawList: the eight line icons and the spinner. Geometry
// is computed by pure functions so it can be checked without drawing.

#include <imgui.h>

#include <cstdint>
#include <vector>

namespace quarn::ui::mirelo {

enum class KitIcon : std::uint8_t {
  check = 0,
  chevron_down = 1,
  close = 2,
  plus = 3,
  more = 4,
  info_circle = 5,
  alert_circle = 6,
  check_circle = 7,
  none = 8,
};

// One icon as strokes: separate line segments, filled dots and stroked circles, all
// in one colour at one stroke width.
struct IconGeometry {
  struct Segment {
    ImVec2 from, to;
  };
  struct Circle {
    ImVec2 centre;
    float radius;
  };
  float stroke = 0.0F;
  std::vector<Segment> segments;
  std::vector<Circle> dots;     // filled
  std::vector<Circle> outlines;  // stroked
};

// size is the icon's edge in pixels; g = size / 16, stroke = max(g, 0.85) × 1.5.
// `none` gives no strokes.
IconGeometry icon_geometry(KitIcon icon, ImVec2 centre, float size);

void paint_icon(ImDrawList* draw, ImVec2 centre, KitIcon icon, float size, ImU32 colour);

// The open three-quarter arc of the spinner at `time` seconds: 25 points.
std::vector<ImVec2> spinner_points(ImVec2 centre, float size, double time);

// Paints the spinner at ImGui's current time and asks for a redraw within 33 ms.
void paint_spinner(ImDrawList* draw, ImVec2 centre, float size, ImU32 colour);

// ImGui 1.86 has no repaint request of its own: widgets that animate note the
// longest wait they allow, and the window shell reads (and resets) it once per frame.
void request_redraw_within(double seconds);
// The shortest wait asked for since the last call (none: a negative value).
double take_redraw_request();

}  // namespace quarn::ui::mirelo
