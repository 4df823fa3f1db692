#pragma once

// The broadcast controls at the end of the top bar: the start/stop button, the status
// pill, the running time and the number of language channels.

#include <string_view>

#include <imgui.h>

#include "quarn/app/app/control_room_app.hpp"
#include "quarn/app/runtime/runtime_snapshot.hpp"

namespace quarn::app {

inline constexpr std::string_view kStartBroadcastLabel = "▶  Übertragung starten";
inline constexpr std::string_view kStopBroadcastLabel = "■  Übertragung beenden";

// "Live", "Bereit", "Verarbeiten …" or "Vorschau".
std::string_view status_pill_text(bool preview, bool busy, bool running);

// Never while the runtime is busy or the shutdown was sent; always while the broadcast
// runs (so it can be stopped); otherwise only with no dialog, editor or workspace open
// and a start possible.
bool broadcast_toggle_enabled(const ControlRoomApp& app, const RuntimeSnapshot& snapshot);

// A framed text at 11 pt: radius 4, margins 7 by 3 points.
void status_pill(std::string_view text, ImU32 text_colour, ImU32 fill);

// The start/stop button: on air it asks for the end, otherwise it opens the start
// dialog (and asks the runtime for a fresh device list, live only).
void broadcast_toggle_button(bool enabled, const RuntimeSnapshot& snapshot, ControlRoomApp& app);

// The whole strip, right-aligned on the current line of the top bar.
void broadcast_status_strip(ControlRoomApp& app, const RuntimeSnapshot& snapshot);

}  // namespace quarn::app
