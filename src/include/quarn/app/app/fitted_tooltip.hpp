#pragma once

// The body of a tooltip that is exactly as wide as its text: no wrapping, so each line
// of the text stays one line.

#include <string_view>

namespace quarn::app {

// Inside an open tooltip: the text as one label in an area of the text's size (rounded
// to 1/32 pixel), kept within the screen.
void fitted_tooltip_body(std::string_view text);

// The tooltip over the last item while it is hovered (also when it is disabled).
void item_tooltip(std::string_view text);

}  // namespace quarn::app
