#pragma once

// The runtime's single sequential worker: takes commands one at a time, wakes every
// 250 ms to collect background results, and publishes a snapshot after every step.

#include <expected>

#include <boost/asio/awaitable.hpp>

#include "quarn/app/runtime/runtime_state.hpp"
#include "quarn/core/error_kind.hpp"

namespace quarn::app {

// Refreshes `input_devices` and `output_devices` on the blocking pool.
boost::asio::awaitable<std::expected<void, core::ErrorKind>> refresh_device_lists(RuntimeState& state);

}  // namespace quarn::app
