#pragma once

// A vertical scroll area that is as high as its content was in the previous frame, but
// never higher than `max_height` (pixels): short lists take little room, long ones
// scroll. The height comes from ImGui's own window of the area, so nothing is stored.

#include <string_view>

namespace quarn::ui {

// Always pair with ImGui::EndChild(), as with ImGui::BeginChild.
bool begin_bounded_scroll(std::string_view id, float max_height, float min_height = 1.0F);

}  // namespace quarn::ui
