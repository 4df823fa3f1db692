#pragma once

// The kit's text inputs, labelled form field, select and dropdown menu rows. They share
// one outline painter so every field has the same normal, focus and error look.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quarn/ui/mirelo/button.hpp"
#include "quarn/ui/mirelo/painters.hpp"
#include "quarn/ui/response.hpp"

struct ImRect;

namespace quarn::ui::mirelo {

// A forced look: `focus` shows the focus outline without keyboard focus, `error` shows
// the error outline whatever the focus.
enum class FieldState : std::uint8_t { normal = 0, focus = 1, error = 2 };

struct InputSpec {
  std::string* text = nullptr;  // edited in place, owned by the caller
  std::string_view id;          // id salt and accessible name
  std::string_view placeholder;
  int rows = 1;                 // below 2: one line; otherwise a text area of that many rows
  FieldState state = FieldState::normal;
};

struct DropdownItem {
  std::string_view text;
  KitIcon icon = KitIcon::none;
  bool destructive = false;
};

void paint_field_outline(ImDrawList* draw, const ImRect& rect, bool keyboard_focus, FieldState state);

// Content height in points of an input with `rows` (18 for one line; rows × 18, at
// least 48, for a text area) and its frame's vertical margin (7 or 8).
float input_content_height(int rows);
float input_vertical_margin(int rows);

Response input(const InputSpec& spec);

// label at 14 medium (red with an error), the control, then the error or the description.
void form_field(std::string_view label, std::optional<std::string_view> error,
                std::optional<std::string_view> description, const std::function<void()>& control);

// The accessible name of a select: "{id}: {current option}" (the option empty when the
// index is out of range).
std::string select_name(std::string_view id, std::span<const std::string_view> options, std::size_t selected);

// The trigger and its list; "changed" in the frame in which a row was picked.
Response select(std::string_view id, std::span<const std::string_view> options, std::size_t& selected,
                FieldState state = FieldState::normal);
// The rows of the list, usable on their own; true when a row was picked.
bool select_options(std::span<const std::string_view> options, std::size_t& selected, float width);
// The rows of an open menu; the index of the row clicked in this frame.
std::optional<std::size_t> dropdown_menu(std::span<const DropdownItem> items, float width);
// A kit button that toggles a menu pop-up below it; the index picked in this frame.
std::optional<std::size_t> dropdown_button(const KitButton& trigger, std::span<const DropdownItem> items, float width);

// The frame of the kit's pop-up lists (fill #1f1f21, 1 px #ededed at 10 %, radius 10,
// margin 4) drawn in place around `content`.
void popup_frame(float width, const std::function<void()>& content);

}  // namespace quarn::ui::mirelo
