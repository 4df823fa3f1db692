#pragma once

// Design-preview pages of the monitor panel.

namespace quarn::app {

struct ControlRoomApp;

// The running broadcast with the third channel monitored and its sample live texts.
void preview_monitor_detail(ControlRoomApp& app);

// The running broadcast with the third channel routed to a sample output that failed.
void preview_monitor_output_error(ControlRoomApp& app);

}  // namespace quarn::app
