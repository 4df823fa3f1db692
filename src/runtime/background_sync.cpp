/*
 * Keeps the snapshot in step with the server through two kinds of background job, each with one
 * slot in the runtime state. The scheduler starts a monitor poll while a broadcast is loaded that
 * is neither archived nor expired; otherwise, if a route is enabled, it looks for a broadcast on
 * air in the selected space. The jobs work on copies and return a result without touching the
 * state. Collecting takes finished results out of their slots and applies them, unless another
 * space has been selected since. An occupied slot holds back the next job of its kind, so
 * collecting must go on for polling to go on.
 */
#include "quarn/app/runtime/background_sync.hpp"

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "quarn/app/diagnostics/diagnostic_events.hpp"
#include "quarn/app/runtime/event_selection.hpp"
#include "quarn/app/runtime/monitor_texts_poll.hpp"
#include "quarn/app/runtime/saved_routes.hpp"
#include "quarn/app/runtime/signal_check.hpp"
#include "quarn/audio_output/output_router.hpp"
#include "quarn/sender_client/event_spaces_api.hpp"
#include "quarn/sender_client/monitor_api.hpp"
#include "quarn/event_config/config_lookups.hpp"

namespace quarn::app {

namespace {

using core::ErrorKind;
using protocol::EventStatus;
using TextsResult = sender_client::ApiResult<protocol::MonitorTexts>;

// Interrupted counts as running, so a change from Interrupted back to Live is not taken for a new
// start and does not restart the receivers.
bool running_status(const protocol::Event& broadcast) {
  return broadcast.status == EventStatus::Live || broadcast.status == EventStatus::Interrupted;
}

// There is one error text, so a later error replaces an earlier one.
void show_error(RuntimeState& state, ErrorKind kind) {
  state.snapshot.error_text = std::string(core::error_kind_message(kind));
}

// One channel's text poll as a task of its own, holding its own copy of the client.
boost::asio::awaitable<TextsResult> poll_texts_task(sender_client::ApiClient client, core::Uuid broadcast_id,
                                                    core::Uuid channel_id) {
  auto page = co_await poll_monitor_texts(client, broadcast_id, channel_id);
  co_return page;
}

// Aborts the text polls that were not collected when the job itself is cancelled.
struct TextPolls {
  std::vector<TaskHandle<TextsResult>> tasks;
  ~TextPolls() {
    for (auto& task : tasks) task.abort();
  }
};

// Figures of another broadcast are not shown; neither are failures.
template <class Figures>
std::optional<Figures> figures_for(const std::optional<std::expected<Figures, ErrorKind>>& fetched,
                                   const std::optional<protocol::Event>& loaded) {
  // The checks go from the outside in: not asked for, failed, nothing loaded, wrong id. An empty
  // result clears the figures shown before, which also happens when the broadcast is off air and
  // the poll did not ask for them.
  if (!fetched || !*fetched || !loaded || (*fetched)->broadcast_id != loaded->id) return std::nullopt;
  return **fetched;
}

// Updates only the channels polled this time; pages of the others stay until their turn comes.
void apply_text_results(RuntimeState& state, MonitorPollResult& result, SteadyTime now) {
  auto& store = state.snapshot.monitor_texts;
  for (auto& [channel_id, page] : result.texts) {
    if (page) {
      // A new page gets a new shared object instead of changing the old one, so whoever still
      // holds the old pointer keeps a consistent page.
      store.insert_or_assign(channel_id, std::make_shared<const protocol::MonitorTexts>(std::move(*page)));
    } else if (page.error() == ErrorKind::RateLimited) {
      // The old page stays; the choice of text channels pauses.
      state.texts_poll_deadline = now + kTextsRateLimitPause;
    } else if (page.error() == ErrorKind::NotFound) {
      // The page is dropped without an error message, unlike in the last branch, which drops it
      // and reports the failure.
      store.erase(channel_id);
    } else {
      store.erase(channel_id);
      show_error(state, page.error());
    }
  }
}

}  // namespace

// Takes the channels in turn, so that a long list is covered over several polls. With five
// channels, a cursor of 4 and a limit of two, it picks indexes 4 and 0 and leaves the cursor at 1.
// A call that picks channels also moves the cursor and the deadline, so call it only when a poll
// will really start.
std::vector<core::Uuid> choose_text_channels(RuntimeState& state, SteadyTime now) {
  const auto& broadcast = state.snapshot.broadcast;
  if (!broadcast || !broadcast_open(*broadcast)) return {};
  // An empty choice pauses only the texts; the poll still fetches the broadcast and its figures.
  if (state.texts_poll_deadline && now < *state.texts_poll_deadline) return {};
  const auto& channels = broadcast->config.channels;
  const std::size_t n = channels.size();
  if (n == 0) return {};
  // Never more than the number of channels, so the wrap-around below cannot pick one twice.
  const std::size_t k = std::min(kMaxTextChannelsPerPoll, n);
  // The cursor may come from a longer channel list, so it is brought into the present range first.
  const std::size_t start = state.texts_channel_cursor % n;
  std::vector<core::Uuid> chosen;
  chosen.reserve(k);
  for (std::size_t i = 0; i < k; ++i) chosen.push_back(channels[(start + i) % n].id);
  state.texts_channel_cursor = (start + k) % n;
  state.texts_poll_deadline = now + kTextsPollInterval;
  return chosen;
}

// Starts at most one job per call, and none while a monitor poll occupies its slot.
void schedule_background_sync(RuntimeState& state, SteadyTime now) {
  if (state.monitor_job.valid()) return;  // running, or finished and not yet collected
  if (!state.executor) return;
  const auto& broadcast = state.snapshot.broadcast;
  const auto& space_id = state.snapshot.selected_event_space_id;

  if (broadcast && broadcast->status != EventStatus::Archived && broadcast->status != EventStatus::Expired) {
    // This must come before the channels are chosen, or their turn and the waiting time would be
    // used up without a poll.
    if (!state.api_client || !space_id) return;
    // The job gets copies of the client and the ids, because the state may change while it runs.
    sender_client::ApiClient client = *state.api_client;
    core::Uuid space = *space_id;
    core::Uuid broadcast_id = broadcast->id;
    std::vector<core::Uuid> channels = choose_text_channels(state, now);
    state.monitor_job =
        TaskHandle<MonitorPollResult>::spawn(state.executor, run_monitor_poll(client, space, broadcast_id, channels));
    return;
  }

  const auto& routes = state.snapshot.routes;
  const bool route_enabled =
      std::any_of(routes.begin(), routes.end(), [](const auto& entry) { return entry.second.enabled; });
  // With no enabled route the space is not looked up, since the refresh serves to bring routes
  // back into use.
  if (!route_enabled || state.routes_job.valid() || !state.api_client || !space_id) return;
  sender_client::ApiClient client = *state.api_client;
  core::Uuid space = *space_id;
  state.routes_job = TaskHandle<RoutesRefreshResult>::spawn(state.executor, run_routes_refresh(client, space));
}

void abort_background_sync(RuntimeState& state) {
  // Taken out of the slots first, so that nothing collects them afterwards.
  TaskHandle<RoutesRefreshResult> routes = std::move(state.routes_job);
  state.routes_job = {};
  routes.abort();
  TaskHandle<MonitorPollResult> monitor = std::move(state.monitor_job);
  state.monitor_job = {};
  monitor.abort();
}

// Has three outcomes: an error, a broadcast on air, or the outcome left as constructed, which
// means there is nothing to take over. The last covers an inactive space, a space without a
// current broadcast and a broadcast that is not on air.
boost::asio::awaitable<RoutesRefreshResult> run_routes_refresh(sender_client::ApiClient client, core::Uuid space_id) {
  RoutesRefreshResult result;
  result.space_id = space_id;
  auto space = co_await sender_client::get_event_space(client, space_id);
  if (!space) {
    result.outcome = std::unexpected(space.error());
    co_return result;
  }
  if (space->status != protocol::SpaceStatus::Active || !space->current_broadcast_id) co_return result;
  core::Uuid broadcast_id = *space->current_broadcast_id;
  auto broadcast = co_await sender_client::get_broadcast(client, space_id, broadcast_id);
  if (!broadcast) {
    result.outcome = std::unexpected(broadcast.error());
    co_return result;
  }
  if (broadcast_on_air(*broadcast)) result.outcome = std::move(*broadcast);
  co_return result;
}

// Fetches the broadcast first, since it decides whether the rest is worth asking for. Failed
// figures and pages are kept in the result as errors, so one failure does not cost the others.
boost::asio::awaitable<MonitorPollResult> run_monitor_poll(sender_client::ApiClient client, core::Uuid space_id,
                                                           core::Uuid broadcast_id,
                                                           std::vector<core::Uuid> channel_ids) {
  MonitorPollResult result;
  result.space_id = space_id;
  auto broadcast = co_await sender_client::get_broadcast(client, space_id, broadcast_id);
  // Must be worked out before the next line moves the broadcast away.
  const bool on_air = broadcast && broadcast_on_air(*broadcast);
  result.broadcast = std::move(broadcast);
  if (!on_air) co_return result;

  auto latency = co_await sender_client::get_live_latency(client, broadcast_id);
  result.latency = std::move(latency);
  auto listeners = co_await sender_client::get_live_listeners(client, broadcast_id);
  result.listeners = std::move(listeners);

  // All channels at once; the results keep the order of the list.
  auto executor = co_await boost::asio::this_coro::executor;
  TextPolls polls;
  for (const core::Uuid& channel_id : channel_ids) {
    polls.tasks.push_back(TaskHandle<TextsResult>::spawn(executor, poll_texts_task(client, broadcast_id, channel_id)));
  }
  for (std::size_t i = 0; i < channel_ids.size(); ++i) {
    // Joining in list order keeps index i matched to its channel, whichever poll finishes first.
    auto page = co_await polls.tasks[i].join();
    // A poll that ended by an exception has no answer to show.
    TextsResult text = page ? std::move(*page) : TextsResult(std::unexpected(ErrorKind::Server));
    result.texts.emplace_back(channel_ids[i], std::move(text));
  }
  co_return result;
}

// Takes over a broadcast found on air and brings the saved routes back. If the audio settings
// cannot be loaded or merged, the broadcast stays loaded with an error shown, and the receivers
// are not restarted.
void apply_routes_refresh_result(RuntimeState& state, RoutesRefreshResult& result) {
  if (state.snapshot.selected_event_space_id != result.space_id) return;  // made for another space
  if (!result.outcome) {
    show_error(state, result.outcome.error());
    return;
  }
  if (!*result.outcome) return;
  protocol::Event& broadcast = **result.outcome;

  // The configuration is used here and copied on the next line before the broadcast is moved into
  // the snapshot; after that move the local reference must not be read.
  drop_routes_outside(state, broadcast.config);
  state.snapshot.config_in_use = broadcast.config;
  state.snapshot.broadcast = std::move(broadcast);

  auto preferences = load_audio_settings(state.settings_folder / kAudioSettingsFileName);
  if (!preferences) {
    show_error(state, preferences.error());
    return;
  }
  if (auto merged = merge_saved_routes(state, *preferences); !merged) {
    show_error(state, merged.error());
    return;
  }
  // Comes last, so that the receivers start with the merged routes and the new configuration.
  restart_route_receivers(state);
}

// Applies one poll: a failed fetch either ends the activity or only shows an error, while a
// fetched broadcast replaces the loaded one, followed by figures and texts.
boost::asio::awaitable<void> apply_monitor_poll_result(RuntimeState& state, MonitorPollResult& result, SteadyTime now) {
  if (state.snapshot.selected_event_space_id != result.space_id) co_return;  // made for another space

  if (!result.broadcast) {
    const ErrorKind kind = result.broadcast.error();
    // Other errors may pass, so they leave the broadcast, its figures and the running activity
    // alone until a later poll.
    if (kind == ErrorKind::Unauthorized || kind == ErrorKind::NotFound) {
      // The broadcast is gone for this session: nothing of it may keep running.
      co_await stop_all_activity(state);
      state.snapshot.monitor_texts.clear();
      state.snapshot.latency.reset();
      state.snapshot.listeners.reset();
    }
    log_background_sync_result(kind);
    show_error(state, kind);
    co_return;
  }

  protocol::Event& broadcast = *result.broadcast;
  // A reference to the snapshot's slot, not a copy. The three comparisons below need the old
  // record, so they must stay ahead of the assignment that replaces it.
  const auto& loaded = state.snapshot.broadcast;
  const bool finalised = loaded && loaded->id == broadcast.id && loaded->status == EventStatus::Finalizing &&
                         broadcast.status != EventStatus::Finalizing;
  // True when nothing, another broadcast or one not running was loaded. Scheduled to Live restarts
  // the receivers; Live to Live does not.
  const bool newly_running =
      running_status(broadcast) && (!loaded || loaded->id != broadcast.id || !running_status(*loaded));
  // A requested end counts at once, even while the status still says Live.
  const bool ending = broadcast.status == EventStatus::Finalizing || broadcast.status == EventStatus::Archived ||
                      broadcast.status == EventStatus::Expired || broadcast.end_requested_at.has_value();
  if (ending && loaded && broadcast_open(*loaded)) {
    // Ended here or elsewhere; once the ended record is loaded this does not repeat.
    co_await stop_all_activity(state);
  }
  state.snapshot.config_in_use = broadcast.config;
  state.snapshot.broadcast = std::move(broadcast);
  if (newly_running) restart_route_receivers(state);
  log_background_sync_result(std::nullopt);

  // Compared with the broadcast just stored, so the new record must be in place first.
  state.snapshot.latency = figures_for(result.latency, state.snapshot.broadcast);
  state.snapshot.listeners = figures_for(result.listeners, state.snapshot.broadcast);
  apply_text_results(state, result, now);
  // The automatic connection test waited for the archive (the server refuses it while
  // it finalises); it may run now.
  if (finalised) co_await resume_after_finalising(state);
}

// Routes come before the monitor, so if both have finished, the monitor's broadcast is applied
// last and stands. A job that ended without a result is dropped, and its slot is free again.
boost::asio::awaitable<void> collect_background_jobs(RuntimeState& state, SteadyTime now) {
  if (state.routes_job.finished()) {
    auto routes = state.routes_job.take_result();  // empties the slot
    if (routes) apply_routes_refresh_result(state, *routes);
  }
  if (state.monitor_job.finished()) {
    auto monitor = state.monitor_job.take_result();
    if (monitor) co_await apply_monitor_poll_result(state, *monitor, now);
  }
}

}  // namespace quarn::app
