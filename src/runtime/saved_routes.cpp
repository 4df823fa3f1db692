/*
 * Keeps the translation routes in the snapshot, the output router and the running receivers in
 * step with the saved audio settings. When the event config in use is replaced, the monitor and
 * routes whose channel is gone are dropped first, then saved routes of the current scope are
 * merged in. Merging sets only targets and status; receivers are started separately, and only
 * while a broadcast is on air. A receiver that cannot start leaves its route in the snapshot, with
 * the error recorded there.
 */
#include "quarn/app/runtime/saved_routes.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "quarn/audio_output/output_error.hpp"
#include "quarn/audio_output/output_router.hpp"
#include "quarn/event_config/config_lookups.hpp"

namespace quarn::app {

namespace {

using core::ErrorKind;
using protocol::EventStatus;

// An enabled route gets only the pending text here, because no receiver exists yet;
// restart_route_receivers later picks it up by its enabled flag.
RouteState route_from_saved(const SavedRoute& saved) {
  RouteState route;
  route.target = saved.target;
  route.gain_db = saved.gain;
  route.enabled = saved.enabled;
  if (saved.enabled) route.status_text = std::string(kRoutePendingText);
  return route;
}

std::filesystem::path audio_file(const RuntimeState& state) { return state.settings_folder / kAudioSettingsFileName; }

// Steps 2 to 4 of a restart; the caller records a failure in the route's status.
std::expected<void, ErrorKind> start_route_receiver(RuntimeState& state, const core::Uuid& channel_id,
                                                    RouteState& route) {
  const auto& broadcast = state.snapshot.broadcast;
  if (!broadcast || !broadcast_on_air(*broadcast)) return std::unexpected(ErrorKind::AudioUnavailable);
  if (!route.target) return std::unexpected(ErrorKind::AudioRouting);
  const auto& devices = state.snapshot.output_devices;
  // Only backend and device_id decide the match. A route saved for device "a" on one backend is
  // refused if "a" is now offered only by another backend, even though the id is the same.
  const bool device_offered = std::any_of(devices.begin(), devices.end(), [&](const audio_output::OutputDevice& device) {
    return std::any_of(device.targets.begin(), device.targets.end(), [&](const Target& offered) {
      return offered.backend == route.target->backend && offered.device_id == route.target->device_id;
    });
  });
  if (!device_offered) return std::unexpected(ErrorKind::AudioProfileChanged);
  auto client = clone_event_context(state);
  if (!client) return std::unexpected(client.error());
  // Without the receiver subsystem no output is opened, so no pair is held for nothing.
  if (!state.services.start_monitor_receiver) return std::unexpected(ErrorKind::RuntimeUnavailable);

  auto output = audio_output::open_route_output(*state.output_router, channel_id, route.gain_db);
  if (!output) return std::unexpected(audio_output::to_error_kind(output.error()));
  // The router keeps the shared flags alive in its route list, so this stays valid.
  audio_output::RouteShared* attachment = &output->shared();
  // Taken before output is moved into the receiver below; afterwards output can no longer be asked
  // for it.
  std::shared_ptr<audio_output::RouteShared> gain_cell = output->shared_cell();
  ReceiverHandle receiver =
      state.services.start_monitor_receiver(state.executor, std::move(*client), broadcast->id, channel_id,
                                            std::move(*output));
  if (!receiver) {
    // Frees the output pair again.
    attachment->active.store(false, std::memory_order_release);
    return std::unexpected(ErrorKind::RuntimeUnavailable);
  }
  receiver->attach_gain_cell(std::move(gain_cell));
  // One status is used for both fields, so the text and the followed status agree. The text is
  // copied first because the next step moves the status away.
  MonitorReceiverStatus status = receiver->status_snapshot();
  route.status_text = status.status;
  route.follow_receiver(std::move(status));
  route.error.reset();
  // Stored only after every step has succeeded, so an entry in route_receivers always comes from a
  // completed start.
  state.route_receivers.insert_or_assign(channel_id, std::move(receiver));
  return {};
}

}  // namespace

// The key needs a signed-in account and a selected event space, so settings are kept apart per
// server, user and space.
std::expected<std::string, ErrorKind> current_audio_scope_key(const RuntimeState& state) {
  if (!state.snapshot.account) return std::unexpected(ErrorKind::Unauthorized);
  if (!state.snapshot.selected_event_space_id) return std::unexpected(ErrorKind::NotFound);
  return scope_key(state.snapshot.server_key, state.snapshot.account->id, *state.snapshot.selected_event_space_id);
}

std::expected<void, ErrorKind> store_audio_routes(const RuntimeState& state,
                                                  std::optional<std::vector<Selection>> inputs,
                                                  std::optional<RouteUpdate> route) {
  AudioScopeOwner owner;
  owner.server_url = state.snapshot.server_key;
  if (state.snapshot.account) owner.user_id = state.snapshot.account->id;
  owner.event_space_id = state.snapshot.selected_event_space_id;
  // The file-level update loads first, then checks owner and the scope limit, and writes
  // nothing on any failure.
  return store_audio_routes(audio_file(state), owner, std::move(inputs), std::move(route));
}

// Routes already in the snapshot win over saved ones, and a scope with nothing saved counts as
// success. Saved routes whose channel is missing from the config or is not a translation are
// skipped, not reported. If the router refuses a target, the merge stops there and the routes
// merged before it stay.
std::expected<void, ErrorKind> merge_saved_routes(RuntimeState& state, const Preferences& preferences) {
  auto key = current_audio_scope_key(state);
  if (!key) return std::unexpected(key.error());
  auto scope = preferences.scopes.find(*key);
  if (scope == preferences.scopes.end()) return {};

  for (const auto& [channel_id, saved] : scope->second.routes) {
    if (state.snapshot.routes.contains(channel_id)) continue;
    if (!state.snapshot.config_in_use) continue;
    const auto* channel = event_config::find_channel(*state.snapshot.config_in_use, channel_id);
    if (!channel || !std::holds_alternative<event_config::TranslationRoute>(channel->route)) continue;
    // The router is asked first, so a refused target never shows up as a route in the snapshot.
    if (auto set = audio_output::set_route_target(*state.output_router, channel_id, saved.target); !set) {
      return std::unexpected(audio_output::to_error_kind(set.error()));
    }
    state.snapshot.routes.insert_or_assign(channel_id, route_from_saved(saved));
  }
  return {};
}

void drop_routes_outside(RuntimeState& state, const event_config::EventConfig& config) {
  // Ids are collected first because erasing from the map inside the loop over it would invalidate
  // the loop's iterator.
  std::vector<core::Uuid> dropped;
  for (const auto& [channel_id, route] : state.snapshot.routes) {
    if (!event_config::find_channel(config, channel_id)) dropped.push_back(channel_id);
  }
  for (const core::Uuid& channel_id : dropped) {
    state.route_receivers.erase(channel_id);
    state.snapshot.routes.erase(channel_id);
    // Clearing a target cannot be refused.
    (void)audio_output::set_route_target(*state.output_router, channel_id, std::nullopt);
  }
}

// Switches the state to the config that applies to this event space and brings the routes in line
// with it. It is not undone on failure: if the settings file cannot be loaded, the old routes are
// already dropped and the new config is already in use.
std::expected<void, ErrorKind> apply_saved_audio_routes(RuntimeState& state, const core::Uuid& event_space_id) {
  const auto* spaces = state.snapshot.event_spaces.get();
  if (!spaces) return std::unexpected(ErrorKind::NotFound);
  auto space = std::find_if(spaces->begin(), spaces->end(),
                            [&](const protocol::EventSpace& candidate) { return candidate.id == event_space_id; });
  if (space == spaces->end()) return std::unexpected(ErrorKind::NotFound);

  const auto& broadcast = state.snapshot.broadcast;
  // An open broadcast brings its own config, which takes precedence over the one stored in the
  // space. It is copied because it is moved into the snapshot further down.
  event_config::EventConfig config = broadcast && broadcast_open(*broadcast) ? broadcast->config : space->config;

  if (state.monitor_receiver && !event_config::find_channel(config, state.monitor_receiver->channel_id)) {
    state.monitor_receiver.reset();
    state.snapshot.monitor_status.reset();
    // The router keeps the monitor's target under a default-constructed Uuid, not under the id of
    // the channel being monitored.
    if (auto cleared = audio_output::set_route_target(*state.output_router, core::Uuid{}, std::nullopt); !cleared) {
      return std::unexpected(audio_output::to_error_kind(cleared.error()));
    }
  }

  // Must run before config is moved from below, and before the merge, which skips channels that
  // still have a route.
  drop_routes_outside(state, config);

  std::erase_if(state.snapshot.monitor_texts,
                [&](const auto& entry) { return event_config::find_channel(config, entry.first) == nullptr; });
  // merge_saved_routes looks channels up in config_in_use, so the new config has to be in place
  // before it is called.
  state.snapshot.config_in_use = std::move(config);

  auto preferences = load_audio_settings(audio_file(state));
  if (!preferences) return std::unexpected(preferences.error());
  return merge_saved_routes(state, *preferences);
}

std::expected<void, ErrorKind> restart_route_receiver(RuntimeState& state, const core::Uuid& channel_id) {
  // Releasing the handle switches the old receiver's output off; it is not awaited.
  state.route_receivers.erase(channel_id);
  auto route = state.snapshot.routes.find(channel_id);
  if (route == state.snapshot.routes.end()) return std::unexpected(ErrorKind::NotFound);
  auto started = start_route_receiver(state, channel_id, route->second);
  // The route keeps its target and its enabled flag and has no receiver now, so a later
  // restart_route_receivers tries it again.
  if (!started) {
    RouteState& failed = route->second;
    failed.status_text = std::string(kRouteFailedText);
    failed.follow_receiver(std::nullopt);
    failed.error = started.error();
  }
  return started;
}

// Starts what is missing and leaves existing receivers alone. With A enabled without a receiver, B
// enabled with one and C disabled, only A is started. An entry whose receiver has finished still
// counts as present, so it is not replaced here.
void restart_route_receivers(RuntimeState& state) {
  const auto& broadcast = state.snapshot.broadcast;
  if (!broadcast || !broadcast_on_air(*broadcast)) return;
  std::vector<core::Uuid> waiting;
  for (const auto& [channel_id, route] : state.snapshot.routes) {
    if (route.enabled && !state.route_receivers.contains(channel_id)) waiting.push_back(channel_id);
  }
  for (const core::Uuid& channel_id : waiting) {
    // Each failure is recorded in the route's own status; the others still start.
    (void)restart_route_receiver(state, channel_id);
  }
}

}  // namespace quarn::app
