#pragma once

// The operator's saved output routes and the receivers that play them. Routes are keyed
// by the id of the listener channel they play; the monitor shares the output router
// under the nil id but is not part of the route map.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/app/profiles/audio_settings_file.hpp"
#include "quarn/app/runtime/runtime_state.hpp"
#include "quarn/core/error_kind.hpp"
#include "quarn/core/uuid.hpp"
#include "quarn/protocol/event.hpp"
#include "quarn/protocol/event_state.hpp"

namespace quarn::app {

// Shown by an enabled route until the broadcast goes on air and its receiver starts.
inline constexpr std::string_view kRoutePendingText = "Vorgemerkt · startet mit der Übertragung";
// Shown by a route whose receiver could not start; the error kind says why.
inline constexpr std::string_view kRouteFailedText = "Fehler";

using protocol::broadcast_on_air;
using protocol::broadcast_open;

// The scope key of the signed-in account and the selected event space; Unauthorized
// without an account, NotFound without a selection.
std::expected<std::string, core::ErrorKind> current_audio_scope_key(const RuntimeState& state);

// Writes the inputs and/or the one route into the current scope of "audio.json" in the
// state's settings folder. The state is not changed; the 256-scope limit holds.
std::expected<void, core::ErrorKind> store_audio_routes(const RuntimeState& state,
                                                        std::optional<std::vector<Selection>> inputs,
                                                        std::optional<RouteUpdate> route);

// Adds the saved routes of the current scope to the route map. Routes already in the map
// are kept as they are (the first merge wins); saved routes of channels that the
// configuration in use has not got as translation channels are ignored (and stay in the
// file). A router refusal ends the merge with its kind; routes merged before stay.
std::expected<void, core::ErrorKind> merge_saved_routes(RuntimeState& state, const Preferences& preferences);

// Drops the routes (with their receivers and router targets) of channels the
// configuration has not got.
void drop_routes_outside(RuntimeState& state, const event_config::EventConfig& config);

// Aligns monitor, routes, monitor texts and the configuration in use with the event
// space (the open broadcast's configuration when there is one), then merges the saved
// routes from a fresh load of "audio.json".
std::expected<void, core::ErrorKind> apply_saved_audio_routes(RuntimeState& state, const core::Uuid& event_space_id);

// (Re)starts the receiver of one route. A failure is also written into the route's own
// status ("Fehler" with the kind).
std::expected<void, core::ErrorKind> restart_route_receiver(RuntimeState& state, const core::Uuid& channel_id);

// Starts the receivers of all enabled routes that have none, while the broadcast is on
// air. Failures show in the routes' own status.
void restart_route_receivers(RuntimeState& state);

}  // namespace quarn::app
