#pragma once

#include "quarn/app/runtime/runtime_snapshot.hpp"

namespace quarn::app {

struct ControlRoomApp;

// The central panel of the signed-in window: a gallery page, a workspace, the settings
// page or the control room.
void main_layout(ControlRoomApp& app, const RuntimeSnapshot& snapshot);

}  // namespace quarn::app
