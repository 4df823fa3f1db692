#pragma once

// Moving the runtime from one working context to another: selecting an event space and
// stopping every running activity.

#include <expected>

#include <boost/asio/awaitable.hpp>

#include "quarn/app/runtime/runtime_state.hpp"
#include "quarn/core/error_kind.hpp"
#include "quarn/core/uuid.hpp"

namespace quarn::app {

// Makes the event space the one the runtime works on (see the implementation for the
// steps and what a failure leaves behind).
boost::asio::awaitable<std::expected<void, core::ErrorKind>> select_event_space(RuntimeState& state,
                                                                                const core::Uuid& event_space_id);

// Stops connection test, archive playback, background jobs, receivers, outputs and the
// stream group, in this order. Never fails.
boost::asio::awaitable<void> stop_all_activity(RuntimeState& state);

}  // namespace quarn::app
