/*
 * Turns icons and the spinner into lines, dots and circles on an ImGui draw list, and keeps the
 * pending request for another frame. The shapes are computed by functions that draw nothing, and
 * the paint functions put them on the list. `take_redraw_request` hands over the pending request
 * and clears it. That request is a plain global without locking, so these calls belong on one
 * thread.
 */
#include "quarn/ui/mirelo/painters.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "quarn/ui/mirelo/tokens.hpp"
#include "widget_support.hpp"

namespace quarn::ui::mirelo {
namespace {

// Seconds until the next wanted frame; negative means that none is wanted.
double g_redraw_within = -1.0;

}  // namespace

// Offsets are on a 16-unit grid around the centre, with y growing downwards: at size 32 `g` is 2,
// and p(-5, 0.5) lies 10 left of and 1 below the centre.
IconGeometry icon_geometry(KitIcon icon, ImVec2 c, float size) {
  IconGeometry out;
  const float g = size / 16.0F;
  // Below a scale of 0.85 the stroke stops shrinking: at size 8 it is 1.275, not 0.75.
  out.stroke = std::max(g, 0.85F) * 1.5F;
  auto p = [&](float dx, float dy) { return ImVec2(c.x + dx * g, c.y + dy * g); };
  auto line = [&](ImVec2 a, ImVec2 b) { out.segments.push_back({a, b}); };
  auto polyline = [&](std::initializer_list<ImVec2> points) {
    const ImVec2* prev = nullptr;
    for (const ImVec2& point : points) {
      if (prev != nullptr) line(*prev, point);
      prev = &point;
    }
  };
  switch (icon) {
    case KitIcon::check:
      polyline({p(-5, 0.5F), p(-1.5F, 4), p(5, -3.5F)});
      break;
    case KitIcon::chevron_down:
      polyline({p(-4, -2), p(0, 2), p(4, -2)});
      break;
    case KitIcon::close:
      line(p(-4, -4), p(4, 4));
      line(p(4, -4), p(-4, 4));
      break;
    case KitIcon::plus:
      line(p(0, -5), p(0, 5));
      line(p(-5, 0), p(5, 0));
      break;
    case KitIcon::more:
      for (float dx : {-5.0F, 0.0F, 5.0F}) out.dots.push_back({p(dx, 0), 1.25F * g});
      break;
    case KitIcon::info_circle:
      out.outlines.push_back({c, 6.5F * g});
      line(p(0, -0.5F), p(0, 3));
      out.dots.push_back({p(0, -2.75F), 0.9F * g});
      break;
    case KitIcon::alert_circle:
      out.outlines.push_back({c, 6.5F * g});
      line(p(0, -3.25F), p(0, 0.75F));
      out.dots.push_back({p(0, 3), 0.9F * g});
      break;
    case KitIcon::check_circle:
      out.outlines.push_back({c, 6.5F * g});
      polyline({p(-2.75F, 0.25F), p(-0.75F, 2.25F), p(2.75F, -2)});
      break;
    case KitIcon::none:
      break;
  }
  return out;
}

void paint_icon(ImDrawList* draw, ImVec2 centre, KitIcon icon, float size, ImU32 colour) {
  const IconGeometry geometry = icon_geometry(icon, centre, size);
  const ImU32 col = detail::styled(colour);
  for (const auto& s : geometry.segments) draw->AddLine(s.from, s.to, col, geometry.stroke);
  for (const auto& d : geometry.dots) draw->AddCircleFilled(d.centre, d.radius, col, 12);
  for (const auto& o : geometry.outlines) draw->AddCircle(o.centre, o.radius, col, 32, geometry.stroke);
}

// The 25 points make 24 chords over three quarters of a turn, leaving a gap. The start goes round
// once a second, so at 2.25 s the arc begins a quarter turn on.
std::vector<ImVec2> spinner_points(ImVec2 centre, float size, double time) {
  constexpr double kTurn = 2.0 * std::numbers::pi;
  const double radius = size * 6.5 / 16.0;
  const double start = std::fmod(time, 1.0) * kTurn;
  std::vector<ImVec2> points;
  points.reserve(25);
  for (int i = 0; i <= 24; ++i) {
    const double angle = start + (i / 24.0) * 0.75 * kTurn;
    points.emplace_back(static_cast<float>(centre.x + radius * std::cos(angle)),
                        static_cast<float>(centre.y + radius * std::sin(angle)));
  }
  return points;
}

void paint_spinner(ImDrawList* draw, ImVec2 centre, float size, ImU32 colour) {
  // Asked for before the early return, so the request for about 30 frames a second stands even
  // while the colour is transparent.
  request_redraw_within(0.033);
  if (alpha_of(colour) == 0) return;  // a transparent spinner draws nothing
  const std::vector<ImVec2> points = spinner_points(centre, size, ImGui::GetTime());
  draw->AddPolyline(points.data(), static_cast<int>(points.size()), detail::styled(colour), ImDrawFlags_None,
                    pt(1.5F));
}

// The shortest wait wins: 0.050 and 0.033 give 0.033 in either order.
void request_redraw_within(double seconds) {
  if (g_redraw_within < 0.0 || seconds < g_redraw_within) g_redraw_within = seconds;
}

double take_redraw_request() {
  const double wait = g_redraw_within;
  g_redraw_within = -1.0;
  return wait;
}

}  // namespace quarn::ui::mirelo
