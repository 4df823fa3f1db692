#pragma once

// The face of the archive player: the play/pause toggle, "Stoppen", the position and a
// seek slider; and the captions of the playing position, right-to-left lines included.
// Both are drawn from what the caller passes each frame and report what the user did.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/ui/response.hpp"

namespace quarn::ui {

struct PlaybackBarState {
  double position = 0.0;  // seconds from the start of the track
  double duration = 0.0;
  bool enabled = false;   // the two buttons and the slider may be used
  bool seekable = false;  // the track has a non-empty range
};

struct PlaybackBarResponse {
  std::optional<double> seek;  // seconds; reported once, when a drag ends or on a click or key
  bool toggle_clicked = false;
  bool stop_clicked = false;
  Response toggle;
  Response stop;
  Response slider;
};

// Whole seconds, clamped at 0 (not-a-number is 0): "m:ss" below an hour, else "h:mm:ss".
std::string playback_time_text(double seconds);

// While the slider is dragged the dragged position is kept in the toolkit's per-widget
// memory (under the bar's id scope and "playback-seek") and shown instead of
// `position`; it is dropped when the drag ends.
PlaybackBarResponse playback_bar(const PlaybackBarState& state, std::string_view toggle_label);

struct CaptionLine {
  std::string text;
  std::string language;
  bool complete = true;
};

struct CaptionView {
  std::vector<CaptionLine> lines;
  std::string message;  // shown when there are no lines
};

// "Untertitel", the incomplete-output note when a line is not complete, and the lines in
// a scroll area of at most `max_height` points; or the message when there are none.
void caption_view(const CaptionView& view, float max_height);

}  // namespace quarn::ui
