/*
 * Splits a rectangle into two panels with a draggable gap, and draws a panel's frame, header and
 * clipped content area. split_panels turns a stored PanelSplit into pixel rectangles,
 * splitter_handle reads the mouse and arrow keys over the gap, and dragged_split writes the
 * movement back in the split's own mode for the next layout. Stored sizes, drags and minimums are
 * in points while rectangles are in pixels, so values crossing over are scaled by pt or
 * mirelo::scale. panel_header opens a child window and a clip rectangle that end_panel_content
 * closes.
 */
#include "quarn/ui/panels.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/mirelo/fonts.hpp"
#include "quarn/ui/mirelo/surfaces.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "widget_support.hpp"

namespace quarn::ui {
namespace {

using mirelo::pt;
namespace palette = mirelo::palette;

// The handle of drag_panel_split: 1.5 points of grab room on either side of the gap.
constexpr float kGrabMargin = 1.5F;
constexpr float kKeyboardStep = 8.0F;
constexpr SplitterColours kSplitterColours{palette::kHairline, palette::kMuted, palette::kText};

// Panel frame and header band (points).
constexpr float kPanelRadius = 4.0F;
constexpr float kBandRadius = 3.0F;
// Measured from the panel's top edge, as are the text centre and the content top: the band ends at
// 35 and the content starts at 48, which leaves 13 between them.
constexpr float kBandBottom = 35.0F;
constexpr float kHeaderCentre = 18.0F;
constexpr float kTextInset = 12.0F;
constexpr float kContentTop = 48.0F;
constexpr float kContentInset = 12.0F;

// Header icon button (points).
constexpr float kActionSize = 22.0F;
// From the header's right edge to the button's left edge: 32 less the button's 22 leaves 10 free
// on its right.
constexpr float kActionRight = 32.0F;
constexpr float kActionTop = 7.0F;
constexpr float kActionGlyph = 16.0F;

bool finite(float v) { return std::isfinite(v); }

// Width and height are tested as well, because the difference of two finite floats can overflow to
// infinity. Rectangles of zero size pass.
bool valid_rect(const Rect& r) {
  return finite(r.x0) && finite(r.y0) && finite(r.x1) && finite(r.y1) && finite(r.width()) && finite(r.height()) &&
         r.x1 >= r.x0 && r.y1 >= r.y0;
}

ImVec2 min_of(const Rect& r) { return ImVec2(r.x0, r.y0); }
ImVec2 max_of(const Rect& r) { return ImVec2(r.x1, r.y1); }

// Text left- or right-aligned at x and vertically centred on cy.
void header_text(ImDrawList* draw, float size, ImU32 colour, std::string_view text, float x, float cy, bool right) {
  if (text.empty()) return;
  ImFont* font = mirelo::kit_font(size);
  const ImVec2 extent = detail::text_size(font, text);
  detail::draw_text(draw, font, ImVec2(right ? x - extent.x : x, cy - extent.y * 0.5F), colour, text);
}

}  // namespace

// All lengths must be in one unit. With a width of 410, a gap of 10 and a Fraction of 0.25, space
// is 400 and the first panel gets 100; a min_size of 150 would raise it to 150.
std::optional<SplitLayout> split_panels(const Rect& rect, SplitAxis axis, SplitMode mode, float value, float gap,
                                        float min_size) {
  if (!valid_rect(rect) || !finite(gap) || gap < 0.0F || !finite(value) || !finite(min_size) || min_size < 0.0F) {
    return std::nullopt;
  }
  const bool across = axis == SplitAxis::Horizontal;
  const float extent = across ? rect.width() : rect.height();
  // A gap larger than the rectangle shrinks to fit, which leaves space at 0 and both panels empty.
  const float gap_used = std::min(gap, extent);
  const float space = extent - gap_used;
  float target = 0.0F;
  switch (mode) {
    case SplitMode::Fraction: target = value * space; break;
    case SplitMode::FromStart: target = value; break;
    case SplitMode::FromEnd: target = space - value; break;
    default: return std::nullopt;
  }
  // Capping the minimum at half the space keeps the lower bound of the clamp from passing the
  // upper one, which std::clamp does not allow. With space 100 and min_size 80 both bounds become
  // 50.
  const float min_used = std::min(min_size, space / 2.0F);
  const float first = std::clamp(target, min_used, space - min_used);

  SplitLayout layout;
  layout.first_size = first;
  layout.space = space;
  const float start = across ? rect.x0 : rect.y0;
  const float end = across ? rect.x1 : rect.y1;
  // Rounding in the additions could step past the far edge; the two min calls keep the gap and the
  // second panel within rect.
  const float a = std::min(start + first, end);
  const float b = std::min(a + gap_used, end);
  if (across) {
    layout.first = {rect.x0, rect.y0, a, rect.y1};
    layout.gap = {a, rect.y0, b, rect.y1};
    layout.second = {b, rect.y0, rect.x1, rect.y1};
  } else {
    layout.first = {rect.x0, rect.y0, rect.x1, a};
    layout.gap = {rect.x0, a, rect.x1, b};
    layout.second = {rect.x0, b, rect.x1, rect.y1};
  }
  return layout;
}

std::optional<SplitLayout> split_panels(const Rect& rect, SplitAxis axis, const PanelSplit& split, float gap,
                                        float min_size) {
  // A fraction has no unit; the other modes hold points and are scaled to pixels here.
  const float value = split.mode == SplitMode::Fraction ? split.value : pt(split.value);
  return split_panels(rect, axis, split.mode, value, pt(gap), pt(min_size));
}

// Moves from the size as laid out, not from split.value, so a value that the clamp held back does
// not have to be dragged through first. With space 400, first_size 100 and delta 20 the new size
// is 120, stored as 0.3, 120 or 280 for Fraction, FromStart or FromEnd. The layout, delta and
// min_size must share one unit.
PanelSplit dragged_split(const SplitLayout& layout, const PanelSplit& split, float delta, float min_size) {
  // Without movement the split is returned as it was, so a panel merely squeezed by a small window
  // gets its stored size back when the window grows. Requiring a positive space also keeps the
  // division below from dividing by zero.
  if (delta == 0.0F || !finite(delta) || !finite(split.value) || !finite(layout.space) || layout.space <= 0.0F ||
      !finite(layout.first_size) || !finite(min_size) || min_size < 0.0F) {
    return split;
  }
  const float space = layout.space;
  const float min_used = std::min(min_size, space / 2.0F);
  const float size = std::clamp(layout.first_size + delta, min_used, space - min_used);
  PanelSplit out = split;
  switch (split.mode) {
    case SplitMode::Fraction: out.value = size / space; break;
    case SplitMode::FromStart: out.value = size; break;
    case SplitMode::FromEnd: out.value = space - size; break;
    default: break;
  }
  return out;
}

SplitterResponse splitter_handle(std::string_view id, const Rect& gap, SplitAxis axis, float grab_margin,
                                 float keyboard_step, const SplitterColours& colours) {
  SplitterResponse response;
  if (!valid_rect(gap)) return response;
  const bool across = axis == SplitAxis::Horizontal;
  const float margin = pt(std::max(grab_margin, 0.0F));
  ImRect strip(min_of(gap), max_of(gap));
  if (across) {
    strip.Min.x -= margin;
    strip.Max.x += margin;
  } else {
    strip.Min.y -= margin;
    strip.Max.y += margin;
  }
  response.id = detail::text_id(id);
  // Drawn over the gap between panels that are laid out on their own: the handle takes
  // no room in the layout.
  const bool visible = ImGui::ItemAdd(strip, response.id);
  record_last_item(WidgetRole::Slider, id);
  if (!visible || !layout_enabled()) return response;

  // A dragged handle moves away from under the pointer every frame.
  bool hovered = false;
  bool held = false;
  detail::button_behavior(strip, response.id, &hovered, &held);
  response.hovered = hovered;
  response.dragged = held;
  response.focused = detail::keyboard_focused(response.id);

  const ImGuiIO& io = ImGui::GetIO();
  if (held) {
    // The mouse moves in pixels and the drag is reported in points, like keyboard_step: 12 pixels
    // at scale 2 give 6.
    response.drag = (across ? io.MouseDelta.x : io.MouseDelta.y) / mirelo::scale();
  } else if (response.focused) {
    const ImGuiKey less = across ? ImGuiKey_LeftArrow : ImGuiKey_UpArrow;
    const ImGuiKey more = across ? ImGuiKey_RightArrow : ImGuiKey_DownArrow;
    const bool step_less = ImGui::IsKeyPressedMap(less);
    const bool step_more = ImGui::IsKeyPressedMap(more);
    if (step_less || step_more) {
      // Both arrows in the same frame cancel out to 0.
      response.drag = (step_more ? keyboard_step : 0.0F) - (step_less ? keyboard_step : 0.0F);
      // The arrows along the axis belong to the handle now: keyboard navigation would
      // otherwise move the focus away with the same key press.
      ImGui::NavMoveRequestCancel();
    }
  }

  if (hovered || held) ImGui::SetMouseCursor(across ? ImGuiMouseCursor_ResizeEW : ImGuiMouseCursor_ResizeNS);
  // Dragging outranks focus, and focus outranks hover. Only the gap itself is painted, not the
  // wider strip that takes the pointer.
  const ImU32 fill = held ? colours.dragged : response.focused ? colours.focused : hovered ? colours.hovered : 0;
  if (fill != 0) ImGui::GetWindowDrawList()->AddRectFilled(min_of(gap), max_of(gap), detail::styled(fill));
  return response;
}

// Changes split for the next layout; the rectangles in layout were computed from the old value and
// stay as they are for this frame.
void drag_panel_split(std::string_view id_text, const SplitLayout& layout, PanelSplit& split, float min_size,
                      SplitAxis axis) {
  const SplitterResponse handle = splitter_handle(id_text, layout.gap, axis, kGrabMargin, kKeyboardStep, kSplitterColours);
  // The drag comes in points; the layout is in pixels.
  SplitLayout in_points = layout;
  in_points.first_size = layout.first_size / mirelo::scale();
  in_points.space = layout.space / mirelo::scale();
  split = dragged_split(in_points, split, handle.drag, min_size);
}

// Returns the content area in screen pixels. The child window and the clip rectangle are left open
// on every path, even for an invalid rect, so each call needs one end_panel_content.
Rect panel_header(const Rect& rect, std::string_view id, std::string_view title, std::string_view subtitle) {
  Rect panel = rect;
  if (!valid_rect(panel)) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Collapses to a point at the cursor: the frame and header are skipped, but the child still
    // opens so that the closing call stays balanced.
    panel = {at.x, at.y, at.x, at.y};
  }
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float inner = pt(1.0F);
  // The max calls keep the clip from turning inside out when the panel is narrower or lower than
  // its two borders.
  const Rect clip{panel.x0 + inner, panel.y0 + inner, std::max(panel.x1 - inner, panel.x0 + inner),
                  std::max(panel.y1 - inner, panel.y0 + inner)};
  if (panel.width() > 0.0F && panel.height() > 0.0F) {
    draw->AddRectFilled(min_of(panel), max_of(panel), detail::styled(palette::kPanel), pt(kPanelRadius));
    draw->AddRect(min_of(panel), max_of(panel), detail::styled(palette::kHairline), pt(kPanelRadius), 0, pt(1.0F));
    const ImVec2 band_max(panel.x1 - inner, std::min(panel.y0 + pt(kBandBottom), panel.y1 - inner));
    if (band_max.x > clip.x0 && band_max.y > clip.y0) {
      draw->AddRectFilled(min_of(clip), band_max, detail::styled(palette::kRaised), pt(kBandRadius));
    }
    draw->PushClipRect(min_of(clip), max_of(clip), true);
    const float cy = panel.y0 + pt(kHeaderCentre);
    header_text(draw, mirelo::text_size::kCaption, palette::kText, title, panel.x0 + pt(kTextInset), cy, false);
    header_text(draw, mirelo::text_size::kSmall, palette::kMuted, subtitle, panel.x1 - pt(kTextInset), cy, true);
    draw->PopClipRect();
  }

  // The child covers the panel less its border, so that its clip is that rectangle and
  // header actions drawn into it stay visible; its padding and first cursor place the
  // layout on the content area.
  const float side = pt(kContentInset) - inner;
  ImRect clip_rect(min_of(clip), max_of(clip));
  // Must run before BeginChild, while the current window is still the parent. The clip pushed
  // later does not intersect with the one in force, so the parent's limits have to be applied
  // here.
  clip_rect.ClipWithFull(ImGui::GetCurrentWindow()->ClipRect);
  ImGui::SetCursorScreenPos(min_of(clip));
  // The child starts 1 point inside the panel, so 11 points of padding reach the 12 point content
  // inset.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(side, side));
  // BeginChild reads a size of 0 as "use the remaining room", so a collapsed panel asks for 1
  // pixel instead.
  ImGui::BeginChild(detail::text_id(id), ImVec2(std::max(clip.width(), 1.0F), std::max(clip.height(), 1.0F)), false,
                    ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                        ImGuiWindowFlags_NavFlattened | ImGuiWindowFlags_AlwaysUseWindowPadding);
  // The child took its padding when it began; popping now keeps windows opened inside it from
  // inheriting the value.
  ImGui::PopStyleVar();
  // ImGui would clip the child half its padding inside its edge; the panel clips at
  // its border.
  ImGui::PushClipRect(clip_rect.Min, clip_rect.Max, false);
  const Rect content{panel.x0 + pt(kContentInset), panel.y0 + pt(kContentTop),
                     std::max(panel.x1 - pt(kContentInset), panel.x0 + pt(kContentInset)),
                     std::max(panel.y1 - pt(kContentInset), panel.y0 + pt(kContentTop))};
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // The padding alone would start the layout 12 points down, not 48. Start and maximum move along
  // with the cursor, since the content size is measured between them.
  window->DC.CursorPos = window->DC.CursorStartPos = window->DC.CursorMaxPos = min_of(content);
  window->DC.CursorPosPrevLine = min_of(content);
  window->DC.IdealMaxPos = min_of(content);
  // Widgets that ask for the available width, such as full-width buttons, stop at these limits.
  window->ContentRegionRect.Max = window->WorkRect.Max = max_of(content);
  return content;
}

// Undoes panel_header in reverse order: the clip rectangle was pushed inside the child, so it has
// to go before the child ends.
void end_panel_content() {
  ImGui::PopClipRect();
  ImGui::EndChild();
}

// x_offset is in points and shifts the button left, so that several fit in one header. At 0 the
// left edge is 32 from the header's right edge; at 26 it is 58, which leaves 4 between the two
// buttons.
bool section_header_action(const Rect& header, float x_offset, std::string_view glyph, std::string_view hover_text,
                           bool enabled) {
  if (!finite(header.x1) || !finite(header.y0) || !finite(x_offset)) return false;
  const ImVec2 min(header.x1 - pt(kActionRight + x_offset), header.y0 + pt(kActionTop));
  const ImRect rect(min, ImVec2(min.x + pt(kActionSize), min.y + pt(kActionSize)));
  // The hover text serves as the id, so actions drawn in the same ID scope need different texts
  // even if they share a glyph.
  detail::push_text_id(hover_text);
  ImGui::BeginDisabled(!enabled);
  const ImGuiID id = detail::text_id("action");
  detail::Interaction item;
  item.id = id;
  item.rect = rect;
  // ItemAdd without ItemSize registers the button but takes no room, so the layout cursor of the
  // content stays where it was.
  item.visible = ImGui::ItemAdd(rect, id);
  if (item.visible) {
    item.pressed = detail::button_behavior(rect, id, &item.hovered, &item.held);
    item.focused = detail::keyboard_focused(id);
  }
  record_last_item(WidgetRole::Button, hover_text);
  if (item.visible) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    ImFont* font = mirelo::kit_font(kActionGlyph);
    const ImVec2 extent = detail::text_size(font, glyph);
    const ImU32 colour = enabled && item.hovered ? palette::kText : palette::kMuted;
    detail::draw_text(draw, font, ImVec2(rect.GetCenter().x - extent.x * 0.5F, rect.GetCenter().y - extent.y * 0.5F),
                      colour, glyph);
    if (item.focused) detail::paint_focus_ring(draw, rect, pt(4.0F), palette::kSuccess);
  }
  ImGui::EndDisabled();
  ImGui::PopID();
  const Response response = detail::to_response(item, enabled);
  mirelo::tooltip(response, hover_text);
  return response.clicked;
}

}  // namespace quarn::ui
