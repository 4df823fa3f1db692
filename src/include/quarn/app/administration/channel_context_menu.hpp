#pragma once

// The right-click menu of a live channel row: it opens the event editor on that
// channel (the channels page) or on the source the channel is fed from (the signal
// paths page). In the design preview both are always offered; live they wait until the
// event is free for the kind of edit.

#include <string_view>

#include "quarn/app/runtime/runtime_snapshot.hpp"
#include "quarn/event_config/event_config.hpp"

namespace quarn::app {
struct ControlRoomApp;
}

namespace quarn::app::administration {

inline constexpr std::string_view kMenuEditChannel = "Sprachkanal bearbeiten";
inline constexpr std::string_view kMenuEditSignalPath = "Zugeordneten Signalweg bearbeiten";

// The stream group's state text says it is connecting or sending.
bool stream_group_sending(const RuntimeSnapshot& snapshot);
// The selected event's channels may be edited: always in the design preview; else the
// runtime is idle, no broadcast runs, the stream group sends nothing and no archive
// playback holds the output. A local preview capture may go on meanwhile.
bool channel_editing_free(const ControlRoomApp& app, const RuntimeSnapshot& snapshot);

struct ChannelMenuItems {
  bool edit_channel = false;      // "Sprachkanal bearbeiten"
  bool edit_signal_path = false;  // "Zugeordneten Signalweg bearbeiten"
  friend bool operator==(const ChannelMenuItems&, const ChannelMenuItems&) = default;
};
ChannelMenuItems channel_menu_items(const ControlRoomApp& app, const RuntimeSnapshot& snapshot);

// Draws the two items into the open menu; a chosen one opens the editor for the
// selected event with the channel (or its route's source) shown alone, then closes the
// menu.
void channel_context_menu(ControlRoomApp& app, const RuntimeSnapshot& snapshot,
                          const event_config::ListenerChannel& channel);

}  // namespace quarn::app::administration
