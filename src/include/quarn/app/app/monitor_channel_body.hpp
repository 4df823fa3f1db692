#pragma once

// The "Hörmonitor" panel's body for the selected listener channel: header, listening
// controls, figures, the live texts the poller filed, and for a translation channel its
// output and AI pipeline sections.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quarn/core/time.hpp"
#include "quarn/protocol/captions.hpp"

namespace quarn::app {

struct ControlRoomApp;
struct RuntimeSnapshot;

// One display line of the live text: one text, or consecutive texts joined.
struct LiveTextLine {
  std::string text;
  std::optional<std::pair<std::string, std::string>> original;  // language tag, text
  core::Timestamp confirmed_at;                                   // of the line's first text
  friend bool operator==(const LiveTextLine&, const LiveTextLine&) = default;
};

// Texts confirmed at most 4000 ms after the previous one join its line, unless either
// carries an original; texts that are only white space add nothing.
std::vector<LiveTextLine> live_text_lines(const std::vector<protocol::MonitorText>& items);

// At most four lines, the newest first.
inline constexpr std::size_t kShownLiveTextLines = 4;

void monitor_channel_body(ControlRoomApp& app, const RuntimeSnapshot& snapshot);

}  // namespace quarn::app
