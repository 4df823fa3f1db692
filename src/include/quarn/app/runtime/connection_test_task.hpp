#pragma once

// The connection test as a runtime task: started by the `connection` command, watched
// by the loop, cancelled when its plan no longer holds.

#include <boost/asio/awaitable.hpp>

#include "quarn/app/runtime/runtime_state.hpp"

namespace quarn::app {

// Cancels the running test, if any, and waits until it has ended.
boost::asio::awaitable<void> cancel_connection_test(RuntimeState& state);

// The loop's maintenance after every step: plan check, elapsed seconds, collection of a
// finished test (and the network-input synchronisation it asked for).
boost::asio::awaitable<void> maintain_connection_test(RuntimeState& state);

}  // namespace quarn::app
