#pragma once

// The framed panels of the main window and the resizable split between two of them.
//
// Units: rectangles are ImGui screen coordinates (pixels). The sizes a PanelSplit
// stores, the gaps, minimums, margins and steps are points, so that a stored split
// means the same at every zoom; the functions taking a PanelSplit convert with pt().
// The plain split_panels and dragged_split are unit-free: everything in one unit.

#include <cstdint>
#include <optional>
#include <string_view>

#include <imgui.h>

namespace quarn::ui {

// How a split remembers its position. The mode never changes once chosen.
enum class SplitMode : std::uint8_t {
  Fraction = 0,   // value: the first panel's share of the space
  FromStart = 1,  // value: the first panel's size from the start edge
  FromEnd = 2,    // value: the second panel's size from the end edge
};

struct PanelSplit {
  SplitMode mode = SplitMode::Fraction;
  float value = 0.5F;
  friend bool operator==(const PanelSplit&, const PanelSplit&) = default;
};

// The left browser beside the central area, and the routing panel beside the monitor.
inline constexpr PanelSplit kLeftSplitDefault{SplitMode::FromStart, 236.0F};
inline constexpr PanelSplit kRightSplitDefault{SplitMode::FromEnd, 350.0F};

struct Rect {
  float x0 = 0.0F;
  float y0 = 0.0F;
  float x1 = 0.0F;
  float y1 = 0.0F;
  float width() const { return x1 - x0; }
  float height() const { return y1 - y0; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

enum class SplitAxis : std::uint8_t { Horizontal = 0, Vertical = 1 };

struct SplitLayout {
  Rect first;
  Rect gap;  // between the panels, where the handle sits
  Rect second;
  float first_size = 0.0F;  // the first panel's extent along the axis
  float space = 0.0F;       // the extent along the axis less the gap
};

// None when any coordinate or parameter is not finite, the rectangle is inverted, or
// the gap or minimum is negative. Unit-free.
std::optional<SplitLayout> split_panels(const Rect& rect, SplitAxis axis, SplitMode mode, float value, float gap,
                                        float min_size);
// The window's form: `rect` in pixels; gap, minimum and the split's sizes in points.
std::optional<SplitLayout> split_panels(const Rect& rect, SplitAxis axis, const PanelSplit& split, float gap,
                                        float min_size);

// The split after a drag by `delta` along the axis. Unit-free: layout, delta, minimum
// and the split's sizes in one unit. Unchanged for a zero or non-finite delta, a
// non-finite value, no space, or an invalid minimum.
PanelSplit dragged_split(const SplitLayout& layout, const PanelSplit& split, float delta, float min_size);

struct SplitterColours {
  ImU32 hovered;
  ImU32 dragged;
  ImU32 focused;
};

struct SplitterResponse {
  float drag = 0.0F;  // along the axis in this frame, in points
  bool hovered = false;
  bool dragged = false;  // held by the pointer
  bool focused = false;  // has the visible keyboard focus
  ImGuiID id = 0;
};

// The handle over `gap` (pixels): the gap widened by `grab_margin` points on both
// sides along the axis senses the pointer and takes the keyboard focus; the arrow keys
// along the axis move it by `keyboard_step` points. Its identity comes from `id`
// within the current id scope; `id` is also its accessible name. Reported as a slider
// without a value. Inside a disabled layout it draws nothing and never drags.
SplitterResponse splitter_handle(std::string_view id, const Rect& gap, SplitAxis axis, float grab_margin,
                                 float keyboard_step, const SplitterColours& colours);

// Draws the handle in the layout's gap (the layout as split_panels gave it for
// `split`, pixels) and stores a dragged size back into the split; the panels of this
// frame were laid out already, so the drag shows from the next frame on. `min_size`
// in points.
void drag_panel_split(std::string_view id_text, const SplitLayout& layout, PanelSplit& split, float min_size,
                      SplitAxis axis = SplitAxis::Horizontal);

// The panel frame with its header band, title and subtitle in `rect` (pixels). Opens
// a child region, identified by `id` within the current id scope, over the panel
// less its border; the layout starts at the content area (x0 + 12, y0 + 48) and ends
// at (x1 − 12, y1 − 12), and drawing is clipped to the panel less 1 on every side, so
// header actions may be drawn into it too. The child does not scroll; content that
// scrolls gets a scroll area of its own. Returns the content rectangle. Every call
// must be paired with end_panel_content, also when nothing is drawn into the panel.
Rect panel_header(const Rect& rect, std::string_view id, std::string_view title, std::string_view subtitle);
void end_panel_content();

// A 22 × 22 frameless icon button at (x1 − 32 − x_offset, y0 + 7) of the panel
// rectangle `header` (pixels; x_offset in points), the glyph 16 points #a1a1a6 and the
// hover text as its tooltip and accessible name; its identity comes from the hover
// text. True when activated by the pointer or the keyboard while enabled. It takes no
// room in the layout.
bool section_header_action(const Rect& header, float x_offset, std::string_view glyph, std::string_view hover_text,
                           bool enabled);

}  // namespace quarn::ui
