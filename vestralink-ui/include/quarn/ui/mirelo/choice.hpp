#pragma once

// The kit's choosing controls: checkbox, radio button and switch (a glyph with a label
// on one clickable row), the toggle group and tabs (track or underline look).

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/response.hpp"

namespace quarn::ui::mirelo {

struct ChoiceRow {
  Response response;
  ImVec2 glyph_min{}, glyph_max{};
};

// The shared row of checkbox, radio and switch. When `toggles` is given, a click flips
// it before the row is recorded (so the record holds the new state).
ChoiceRow choice_row(float glyph_width, float glyph_height, std::string_view label, WidgetRole role, bool checked,
                     bool* toggles = nullptr);
// The row's size in pixels for a glyph of that size (points).
ImVec2 choice_row_size(float glyph_width, float glyph_height, std::string_view label);

Response checkbox(bool& value, std::string_view label);
Response radio(bool selected, std::string_view label);
// The switch row; `switch` itself is a C++ keyword, hence the underscore.
Response switch_(bool& value, std::string_view label);

// The switch's glide: t runs linearly from 0 (off) to 1 (on) within 0.12 s of a change.
inline constexpr float kSwitchGlideSeconds = 0.12F;
float advance_glide(float t, bool on, float delta_seconds);
ImU32 switch_track_colour(float t);
// The knob centre's distance (points) from the glyph's left edge.
float switch_knob_offset(float t);
// The glide of the switch `id` drawn in the current window (for tests and previews).
float switch_glide(ImGuiID id);

struct Segment {
  std::string label;  // cut with "…" when the segments had to share the width
  float width = 0.0F;
};

// Pure rule: each label width + 20; when the sum exceeds `available`, available / n each.
std::vector<float> segment_widths(std::span<const float> label_widths, float available);
std::vector<Segment> segment_layout(std::span<const std::string_view> labels, float available);

Response toggle_group(std::span<const std::string_view> labels, std::size_t& selected);
Response tabs(std::span<const std::string_view> labels, std::size_t& selected, bool underline);
ImVec2 toggle_group_size(std::span<const std::string_view> labels, float available);

}  // namespace quarn::ui::mirelo
