#pragma once

// The fact sheet of the channel shown in the monitor panel (listeners, delay, last text,
// kind) and the header's state pill.

#include <imgui.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "quarn/app/app/channel_figures.hpp"
#include "quarn/app/runtime/runtime_snapshot.hpp"
#include "quarn/core/time.hpp"
#include "quarn/event_config/event_config.hpp"

namespace quarn::app {

// The figures the monitor panel hands to the fact sheet.
struct ChannelDetailValues {
  bool live = false;
  std::string listeners;     // "–", "{} von {}" or the count
  std::string delay;         // the typical delay, or "—"
  std::string delay_detail;  // "Satzende {} · zuletzt {}", either part only when present
  std::optional<std::uint64_t> delay_value;
  std::optional<std::uint64_t> last_text_age;  // whole seconds since the newest confirmed text
  std::uint64_t sections = 0;                  // confirmed text items
  bool translation = false;
  friend bool operator==(const ChannelDetailValues&, const ChannelDetailValues&) = default;
};

ChannelDetailValues channel_detail_values(const RuntimeSnapshot& snapshot, const PeakListeners& peaks,
                                          const event_config::ListenerChannel& channel, const DelayEntry& delay,
                                          const core::Timestamp& now);

struct ChannelDetailRow {
  std::string title;
  std::string value;
  std::string detail;
  std::optional<ImU32> dot;
  ImU32 value_colour = 0;
  friend bool operator==(const ChannelDetailRow&, const ChannelDetailRow&) = default;
};

// The four rows, in order: listeners, delay, last text, kind.
std::array<ChannelDetailRow, 4> channel_detail_row_texts(const ChannelDetailValues& values);

void channel_detail_rows(const ChannelDetailValues& values);

// "Live" in green while the broadcast runs, else "Bereit".
void channel_state_pill(bool live);

}  // namespace quarn::app
