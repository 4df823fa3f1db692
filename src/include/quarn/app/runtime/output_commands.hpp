#pragma once

// The operator's local listening: the monitor (one listener channel on the first pair of
// the default output) and the routes (translated channels on chosen output pairs, kept
// in "audio.json" and played while the broadcast is on air).

#include <optional>

#include "quarn/app/runtime/runtime_snapshot.hpp"
#include "quarn/protocol/audio_settings.hpp"

namespace quarn::app {

// Whether a request would move a route to another output: exactly one of the saved and
// the requested target absent, or both present and unequal. False without a saved
// route.
bool target_differs(const RouteState* saved, const std::optional<protocol::Target>& requested);

}  // namespace quarn::app
