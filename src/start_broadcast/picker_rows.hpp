#pragma once

// The rows and field texts of the start screens' pickers. Device names come from the
// sound system, so every row text is painted as text: never an ImGui id, never a
// format; the rows are told apart by their place.

#include <cstddef>
#include <functional>
#include <string_view>

#include "quarn/ui/response.hpp"

namespace quarn::app::picker {

// One selectable row of a picker pop-up; true when it was clicked while enabled.
bool text_row(std::size_t index, std::string_view text, bool selected, bool enabled = true);

// A select field whose shown text is painted over the field (the field itself gets
// none): the kit's select with the given id, accessible name and size.
ui::Response field_with_text(std::string_view id, std::string_view name, std::string_view shown, float width,
                             float height, float font_size, const std::function<void()>& rows);

// The kit's help text, also in the accessibility records (the kit does not record its
// plain texts), so a reader and the tests find what the screen told the operator.
void said_help(std::string_view text);

}  // namespace quarn::app::picker
