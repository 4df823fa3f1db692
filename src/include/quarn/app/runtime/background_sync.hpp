#pragma once

// The background work of the runtime loop: every 2 s at most one job refreshes the
// broadcast of the selected event space or polls its monitor figures and texts. Jobs
// work on copies and never see the state; the loop applies their results.

#include <boost/asio/awaitable.hpp>

#include "quarn/app/runtime/runtime_state.hpp"

namespace quarn::app {

// Starts at most one job and returns at once.
void schedule_background_sync(RuntimeState& state);

// Takes a finished job out of its slot and applies its result (routes job first, then
// monitor job); an unfinished job is left alone.
boost::asio::awaitable<void> collect_background_jobs(RuntimeState& state);

// Cancels both jobs; their results are never applied.
void abort_background_sync(RuntimeState& state);

}  // namespace quarn::app
