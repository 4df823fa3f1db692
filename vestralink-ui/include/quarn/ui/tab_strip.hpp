#pragma once

// The row of tab buttons that switches the pages of a workspace. The caller owns the
// selected value; the strip shows the choices and changes the value on a click.

#include <cstdint>
#include <span>
#include <string_view>

namespace quarn::ui {

struct TabChoice {
  std::uint8_t value = 0;  // chosen by the caller
  std::string_view label;  // borrowed
};

// A child area named by `id_salt` holding one row of buttons (14 points, at least 36
// points high), in the given order. A click sets `selected` at once, so the clicked
// tab is underlined in the same frame (2 points, #ededed, across its button). A value
// that matches no choice underlines nothing.
void tab_strip(std::string_view id_salt, std::span<const TabChoice> choices, std::uint8_t& selected);

}  // namespace quarn::ui
