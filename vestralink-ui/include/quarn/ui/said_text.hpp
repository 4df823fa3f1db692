#pragma once

// Texts a screen tells the operator, drawn with the kit and also put into the
// accessibility records (the kit's plain labels are not recorded), so a screen reader
// and the tests find what the screen said. Outside texts (device names, server texts)
// are painted as text: never an ImGui id, never a format.

#include <imgui.h>

#include <cstddef>
#include <string_view>

namespace quarn::ui {

// `label_str` (size in points) and a label record.
void said_label(std::string_view text, float size, ImU32 colour);

// `help_text` and a label record.
void said_help(std::string_view text);

// One selectable row of a pop-up list, its text painted over the row; rows are told
// apart by `index`. True when it was clicked while enabled. `closes`: a click closes
// the pop-up (lists that stay open for several picks pass false).
bool text_row(std::size_t index, std::string_view text, bool selected, bool enabled = true, bool closes = true);

}  // namespace quarn::ui
