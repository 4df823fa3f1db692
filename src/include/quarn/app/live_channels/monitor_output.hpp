#pragma once

// The monitor panel's two output blocks for the selected channel: listening on this
// computer's default output (start/stop, volume, level), and passing a translation
// channel's audio to a pair of a hardware output (target, switch, gain, live status).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quarn/app/runtime/runtime_snapshot.hpp"
#include "quarn/event_config/event_config.hpp"
#include "quarn/protocol/audio_settings.hpp"

namespace quarn::app {

struct ControlRoomApp;

// A gain slider that is being dragged: the value it shows until it is let go.
struct HeldRouteGain {
  Uuid channel_id;
  std::int16_t gain_db = 0;
};

// The window's state of the output sections: the channels whose output this window
// changed (their "Audioausgang" section opens by default), and a held gain slider.
struct MonitorOutputState {
  std::vector<Uuid> changed_channels;
  std::optional<HeldRouteGain> held_gain;
  bool has_entry(const Uuid& channel_id) const;
};

// The route block's editable copy of a channel's route state.
struct RouteCopy {
  std::optional<protocol::Target> target;
  bool enabled = false;
  std::int16_t gain_db = 0;
};

// The channel's route state in the snapshot, or null.
const RouteState* route_state_of(const RuntimeSnapshot& snapshot, const Uuid& channel_id);

// The copy made fresh from the route state; without a route: no target, off, 0 dB.
RouteCopy route_copy(const RouteState* route);

// The copy differs from the route state: a target added, removed or changed in any
// field, or another switch or gain (without a route, any switch on or gain but 0).
bool route_copy_differs(const RouteCopy& copy, const RouteState* route);

// The hover text of the listen button.
std::string monitor_button_hover_text(const MonitorReceiverStatus* status, bool live, bool requested);

// "An diesem Ausgang empfangen: {:.1} s Audioframes" with the frames at the target's rate.
std::string route_frames_text(const RouteState& route);
// "Empfangspegel: {:.0} dBFS", or "Empfangspegel: kein aktuelles Signal".
std::string route_level_text(const RouteState& route);

void monitor_output_block(ControlRoomApp& app, const RuntimeSnapshot& snapshot,
                          const event_config::ListenerChannel& channel);
void output_routing_block(ControlRoomApp& app, const RuntimeSnapshot& snapshot,
                          const event_config::ListenerChannel& channel);

}  // namespace quarn::app
