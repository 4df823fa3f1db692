#pragma once

// The capture block of the selected source in the sources list: the input panel (local
// device, format and channels, "Signal prüfen", level hints, sending the local inputs
// of a running broadcast), the gain picker and one status line about local capture.

#include <string_view>

#include "quarn/app/app/control_room_app.hpp"
#include "quarn/app/runtime/runtime_snapshot.hpp"

namespace quarn::app {

// The status line under the block for the source's saved selection and the group.
std::string_view capture_status_text(bool has_saved_selection, std::string_view group_status);

// The broadcast is prepared, live or interrupted with no end requested: the sources'
// output formats stay as they are until it is over.
bool output_format_locked(const RuntimeSnapshot& snapshot);

// Draws the block for `app.selected_source`; nothing without a loaded configuration.
void capture_state_panel(ControlRoomApp& app, const RuntimeSnapshot& snapshot);

}  // namespace quarn::app
