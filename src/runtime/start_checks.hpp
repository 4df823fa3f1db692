#pragma once

// The checks a broadcast start makes of its inputs: the low-rate confirmation against
// the last connection test, the chosen devices against the device list, and the signal
// check of exactly these inputs.

#include <expected>
#include <optional>
#include <vector>

#include "quarn/app/runtime/runtime_command.hpp"
#include "quarn/app/runtime/runtime_snapshot.hpp"
#include "quarn/app/streaming/stream_group.hpp"
#include "quarn/core/error_kind.hpp"
#include "quarn/event_config/event_config.hpp"
#include "quarn/protocol/audio_settings.hpp"

namespace quarn::app {

// Ok when no confirmation is needed and none is given, or the given one equals the
// needed one; ConnectionInsufficient when one is needed and none is given; Conflict
// when one is given that is not needed or differs.
std::expected<void, core::ErrorKind> check_start_confirmation(const RuntimeSnapshot& snapshot,
                                                              const std::vector<protocol::Selection>& selections,
                                                              const std::optional<LowRateConfirmation>& confirmation);

// The kind of `check_stream_plan`, then AudioProfileChanged when a selection's device
// profile is not offered by any listed device (or the list is empty).
std::expected<void, core::ErrorKind> check_selections_available(const event_config::EventConfig& config,
                                                                const std::vector<protocol::Selection>& selections,
                                                                const std::vector<InputDeviceEntry>& devices);

// Every selection has a "preview" member of this space and source with the same
// profile, channels and gain that captured frames cleanly; the group captures without
// error and has exactly one member per selection.
bool preview_matches_selections(const StreamGroupState& status, const core::Uuid& space_id,
                                const std::vector<protocol::Selection>& selections);

// Ok when the group's run is a clean signal check of exactly these selections, in this
// order; AudioInputNotReady otherwise.
std::expected<void, core::ErrorKind> check_signal_checked(const StreamGroup& group, const core::Uuid& space_id,
                                                          const std::vector<protocol::Selection>& selections);

}  // namespace quarn::app
