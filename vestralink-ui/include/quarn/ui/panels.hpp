#pragma once

// The framed panels of the main window and the resizable split between two of them.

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
  Rect gap;
  Rect second;
  float first_size = 0.0F;
  float space = 0.0F;
};

// None when any coordinate or parameter is not finite, the rectangle is inverted, or
// the gap or minimum is negative.
std::optional<SplitLayout> split_panels(const Rect& rect, SplitAxis axis, SplitMode mode, float value, float gap,
                                        float min_size);
inline std::optional<SplitLayout> split_panels(const Rect& rect, SplitAxis axis, const PanelSplit& split, float gap,
                                               float min_size) {
  return split_panels(rect, axis, split.mode, split.value, gap, min_size);
}

// The size a drag by `delta` stores into `split` (unchanged for a zero or non-finite
// delta, a non-finite value, or no space).
PanelSplit dragged_split(const SplitLayout& layout, const PanelSplit& split, float delta, float min_size);

struct SplitterColours {
  ImU32 hovered;
  ImU32 dragged;
  ImU32 focused;
};

struct SplitterResponse {
  float drag = 0.0F;  // along the axis, in points
  bool hovered = false;
  bool active = false;
};

// The handle over the gap: drag with the pointer, or the arrow keys by `keyboard_step`
// while focused.
SplitterResponse splitter_handle(std::string_view id, const Rect& gap, SplitAxis axis, float grab_margin,
                                 float keyboard_step, const SplitterColours& colours);

// Draws the handle in the layout's gap and stores a dragged size back into the split
// (visible from the next frame on).
void drag_panel_split(std::string_view id_text, const SplitLayout& layout, PanelSplit& split, float min_size,
                      SplitAxis axis = SplitAxis::Horizontal);

// The panel frame with its header band, title and subtitle. Opens a child region over
// the content area (push_panel_content); call end_panel_content after drawing into it.
void panel_header(const Rect& rect, std::string_view id, std::string_view title, std::string_view subtitle);
void end_panel_content();

// A 22 x 22 icon button in the header band of a panel; true when activated.
bool section_header_action(const Rect& header, float x_offset, std::string_view glyph, std::string_view hover_text,
                           bool enabled);

}  // namespace quarn::ui
