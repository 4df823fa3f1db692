#pragma once

// The strip along the bottom of the control room: local sender, send rate, input,
// listeners, the AI channels' text state, the playing outputs and the server line as
// the last connection test measured it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "quarn/app/app/control_room_app.hpp"
#include "quarn/app/runtime/runtime_snapshot.hpp"
#include "quarn/app/start_broadcast/broadcast_texts.hpp"
#include "quarn/ui/panels.hpp"
#include "quarn/ui/status_bar.hpp"

namespace quarn::app {

// What the last connection test says about the line, when it was measured for the plan
// a start would send now and finished cleanly.
struct LineFigures {
  std::uint64_t required = 0;  // bit/s
  LineVerdict verdict = LineVerdict::NothingNeeded;
  std::string text;            // "Leitung … [· knapp | · zu niedrig]"
  double rtt_ms = 0.0;
};
std::optional<LineFigures> line_figures(const RuntimeSnapshot& snapshot);

// The bar's content for one frame, from the snapshot and the send-rate estimate.
ui::StatusBar status_bar_model(const RuntimeSnapshot& snapshot, const SendRateSampler& send_rate);

// Advances the estimate (live only; the preview keeps what its page set), then draws
// the bar into `rect`.
void window_status_bar(ControlRoomApp& app, const ui::Rect& rect, const RuntimeSnapshot& snapshot);

}  // namespace quarn::app
