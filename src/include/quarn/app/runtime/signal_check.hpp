#pragma once

// The signal check: the stream group in preview mode over the saved inputs of the
// selected event space.

#include <boost/asio/awaitable.hpp>

#include "quarn/app/runtime/runtime_state.hpp"

namespace quarn::app {

// After a selection change, a stop or the end of an automatic connection test: starts
// the automatic connection test for the saved inputs, or their signal check. Failures
// show in the group status; this never fails.
boost::asio::awaitable<void> resume_saved_inputs(RuntimeState& state);

}  // namespace quarn::app
