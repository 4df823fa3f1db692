#pragma once

// The background work of the runtime loop: every 2 s at most one job refreshes the
// broadcast of the selected event space or polls its monitor figures and texts. Jobs
// work on copies and never see the state; the loop applies their results.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <vector>

#include "quarn/app/runtime/runtime_state.hpp"
#include "quarn/core/uuid.hpp"
#include "quarn/sender_client/api_client.hpp"

namespace quarn::app {

using SteadyTime = std::chrono::steady_clock::time_point;

// At most this many channels' texts are fetched by one poll.
inline constexpr std::size_t kMaxTextChannelsPerPoll = 3;
// A new set of text channels is chosen at most this often.
inline constexpr std::chrono::milliseconds kTextsPollInterval{1900};
// How long text polling pauses after the server said the texts come too often.
inline constexpr std::chrono::seconds kTextsRateLimitPause{10};

// Starts at most one job and returns at once; `now` is the monotonic clock's reading.
void schedule_background_sync(RuntimeState& state, SteadyTime now);

// Takes a finished job out of its slot and applies its result (routes job first, then
// monitor job); an unfinished job is left alone. Applying may stop all activity when
// the broadcast ended or is lost.
boost::asio::awaitable<void> collect_background_jobs(RuntimeState& state, SteadyTime now);

// Cancels both jobs; their results are never applied.
void abort_background_sync(RuntimeState& state);

// The next channels whose texts to poll, in configuration order from the round-robin
// cursor; advances the cursor and the poll deadline. Empty while the loaded broadcast
// is not open, before the deadline, or without channels.
std::vector<core::Uuid> choose_text_channels(RuntimeState& state, SteadyTime now);

// The two jobs. They see only what they are given.
boost::asio::awaitable<MonitorPollResult> run_monitor_poll(sender_client::ApiClient client, core::Uuid space_id,
                                                           core::Uuid broadcast_id,
                                                           std::vector<core::Uuid> channel_ids);
boost::asio::awaitable<RoutesRefreshResult> run_routes_refresh(sender_client::ApiClient client, core::Uuid space_id);

// How the loop applies a job's result (results of another event space are dropped).
boost::asio::awaitable<void> apply_monitor_poll_result(RuntimeState& state, MonitorPollResult& result, SteadyTime now);
void apply_routes_refresh_result(RuntimeState& state, RoutesRefreshResult& result);

}  // namespace quarn::app
