#pragma once

// The operator's saved output routes and the receivers that play them.

#include <expected>

#include "quarn/app/audio_settings_file.hpp"
#include "quarn/app/runtime/runtime_state.hpp"
#include "quarn/core/error_kind.hpp"

namespace quarn::app {

// Adds the saved routes of the current scope to the route map.
std::expected<void, core::ErrorKind> merge_saved_routes(RuntimeState& state, const Preferences& preferences);

// Starts the receivers of all enabled routes that have none, while the broadcast is on
// air. Failures show in the routes' own status.
void restart_route_receivers(RuntimeState& state);

}  // namespace quarn::app
