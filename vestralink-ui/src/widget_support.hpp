#pragma once

// Small pieces shared by the form helpers and the kit: text measuring and cutting,
// item allocation with interaction, keyboard focus and the focus ring.

#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <string_view>

#include "quarn/ui/response.hpp"

namespace quarn::ui::detail {

// Text extent in `font` at its baked size; wrap_width <= 0 lays out on one line.
ImVec2 text_size(ImFont* font, std::string_view text, float wrap_width = 0.0F);

// The text cut to at most max_width with "…" at the end (whole characters only);
// the text itself when it fits. The ellipsis alone when nothing else fits.
std::string ellipsize(ImFont* font, std::string_view text, float max_width);

// Draws text with the style's alpha (so a disabled layout fades it).
void draw_text(ImDrawList* draw, ImFont* font, ImVec2 pos, ImU32 colour, std::string_view text,
               float wrap_width = 0.0F);

// The colour with the style's alpha applied (the faded look of disabled layouts).
ImU32 styled(ImU32 colour);

bool keyboard_focused(ImGuiID id);

// Moves the keyboard focus to an item of the current window and shows it, so that
// Space or Enter act on it right away; overrides the window's own first-item focus.
void request_keyboard_focus(ImGuiID id);

struct Interaction {
  ImRect rect;
  ImGuiID id = 0;
  bool visible = false;
  bool hovered = false;
  bool held = false;
  bool pressed = false;
  bool focused = false;
};

// Allocates `size` at the cursor with click-and-focus sensing (a button's behaviour).
Interaction interact(ImGuiID id, ImVec2 size, ImGuiButtonFlags flags = 0);
// ImGui's button behaviour for an item already added with this id. In ImGui 1.86 nothing
// else marks a held item as still there, so a press held over a few frames would be
// dropped (and a dragged handle lost once it moves from under the pointer).
bool button_behavior(const ImRect& rect, ImGuiID id, bool* hovered, bool* held, ImGuiButtonFlags flags = 0);
// Allocates `size` at the cursor that only senses hovering (no id of its own in
// navigation, no clicks).
Interaction hover_only(ImVec2 size);

Response to_response(const Interaction& item, bool enabled = true);

// 1 px line in `colour` inside the edge and a 3 px ring of `colour` at 40 % outside it.
void paint_focus_ring(ImDrawList* draw, const ImRect& rect, float radius, ImU32 colour,
                      ImDrawFlags corners = ImDrawFlags_RoundCornersAll);
// Only the outer 3 px ring at 40 %.
void paint_outer_ring(ImDrawList* draw, const ImRect& rect, float radius, ImU32 colour,
                      ImDrawFlags corners = ImDrawFlags_RoundCornersAll);

// Narrows the layout to a column: items start at `left` (absolute x) on every new line
// and the available width ends at left + width. Groups the column, so that afterwards
// the column is the last item (its rectangle is ImGui's item rectangle).
class ColumnScope {
 public:
  ColumnScope(float left, float width);
  ~ColumnScope();
  ColumnScope(const ColumnScope&) = delete;
  ColumnScope& operator=(const ColumnScope&) = delete;

 private:
  ImGuiWindow* window_;
  float content_max_x_;
  float work_max_x_;
};

// Pushes an id made from the text's bytes (no "##" or "###" rules apply to it).
void push_text_id(std::string_view text);
ImGuiID text_id(std::string_view text);

// Background under content whose size is known only afterwards: content goes to the
// front channel; finish() switches to the back channel for the background and merges.
class BackgroundLayer {
 public:
  BackgroundLayer();
  ~BackgroundLayer();
  ImDrawList* finish();  // the draw list, now drawing behind the content
  BackgroundLayer(const BackgroundLayer&) = delete;
  BackgroundLayer& operator=(const BackgroundLayer&) = delete;

 private:
  ImDrawList* draw_;
  ImDrawListSplitter splitter_;
  bool finished_ = false;
};

// Moves the layout down by `height` (on top of the spacing the previous item left).
void vertical_space(float height);

// A label in `font` and `colour`, wrapping at the available width when `wrap`.
Response text_label(ImFont* font, ImU32 colour, std::string_view text, bool wrap = true);

// A hairline: 1 point high across the available width.
void hairline(ImU32 colour);

// Counts UTF-8 code points (a malformed byte counts as one).
std::size_t utf8_length(std::string_view text);

// Keeps a text edit to at most `limit` characters: an InputText edit callback that
// removes what went over the limit right before the cursor (what was just typed or
// pasted). user_data points to the limit (std::size_t).
int limit_characters(ImGuiInputTextCallbackData* data);

}  // namespace quarn::ui::detail
