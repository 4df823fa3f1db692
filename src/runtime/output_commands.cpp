// The monitor and route commands. Both only decide which receiver plays where; the
// audio itself comes from the room service through the receivers, and the outputs are
// the router's.

#include "quarn/app/runtime/output_commands.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "quarn/app/runtime/command_arms.hpp"
#include "quarn/app/runtime/saved_routes.hpp"
#include "quarn/audio_output/output_devices.hpp"
#include "quarn/audio_output/output_error.hpp"
#include "quarn/audio_output/output_router.hpp"
#include "quarn/event_config/config_lookups.hpp"

namespace quarn::app {

namespace asio = boost::asio;
using core::ErrorKind;

namespace {

// The monitor's route in the output router.
const core::Uuid kMonitorRouteId{};

bool gain_in_range(std::int16_t gain_db) {
  return gain_db >= audio_output::kMinRouteGainDb && gain_db <= audio_output::kMaxRouteGainDb;
}

const event_config::ListenerChannel* find_channel(const std::optional<event_config::EventConfig>& config,
                                                  const core::Uuid& id) {
  return config ? event_config::find_channel(*config, id) : nullptr;
}

bool receiver_runs(const ReceiverHandle& receiver) { return receiver && !receiver->finished(); }

// An output handle that is dropped without a writer: its pair is free again from the
// next attach on.
void release_output(audio_output::RouteHandle& output) {
  output.shared().active.store(false, std::memory_order_release);
}

// Drops the monitor receiver and the visible traces of it.
void stop_monitor_receiver(RuntimeState& state) {
  // Releasing the handle switches the receiver's output off; its task is not awaited.
  state.monitor_receiver.reset();
  state.snapshot.monitor_status.reset();
  state.snapshot.monitor_channel_id = core::Uuid{};
}

std::expected<void, ErrorKind> clear_monitor_target(RuntimeState& state) {
  auto cleared = audio_output::set_route_target(*state.output_router, kMonitorRouteId, std::nullopt);
  if (!cleared) return std::unexpected(audio_output::to_error_kind(cleared.error()));
  state.snapshot.monitor_target.reset();
  return {};
}

// Steps 5 to 9 of a new monitor, after the old one was stopped.
std::expected<void, ErrorKind> start_monitor(RuntimeState& state, const core::Uuid& channel_id,
                                             std::int16_t gain_db) {
  const auto& system = state.output_router->system;
  if (!system) return std::unexpected(ErrorKind::AudioDevice);
  // The router's helper takes devices; the snapshot keeps their targets in list order.
  auto target = audio_output::default_output_target(*system, state.snapshot.output_devices);
  if (!target) return std::unexpected(audio_output::to_error_kind(target.error()));
  if (auto set = audio_output::set_route_target(*state.output_router, kMonitorRouteId, *target); !set) {
    return std::unexpected(audio_output::to_error_kind(set.error()));
  }
  // Without the receiver subsystem no output is opened, so no pair is held for nothing.
  if (!state.services.start_monitor_receiver) return std::unexpected(ErrorKind::RuntimeUnavailable);

  auto output = audio_output::open_route_output(*state.output_router, kMonitorRouteId, gain_db);
  if (!output) return std::unexpected(audio_output::to_error_kind(output.error()));
  auto client = clone_event_context(state);
  if (!client) {
    release_output(*output);
    return std::unexpected(client.error());
  }
  std::shared_ptr<audio_output::RouteShared> gain_cell = output->shared_cell();
  audio_output::RouteShared* attachment = gain_cell.get();
  ReceiverHandle receiver = state.services.start_monitor_receiver(state.executor, std::move(*client),
                                                                  state.snapshot.broadcast->id, channel_id,
                                                                  std::move(*output));
  if (!receiver) {
    attachment->active.store(false, std::memory_order_release);
    return std::unexpected(ErrorKind::RuntimeUnavailable);
  }
  receiver->attach_gain_cell(std::move(gain_cell));
  state.snapshot.monitor_status = receiver->status_snapshot();
  state.snapshot.monitor_channel_id = channel_id;
  state.snapshot.monitor_target = *target;
  state.monitor_receiver = MonitorReceiverSlot{channel_id, std::move(receiver)};
  return {};
}

}  // namespace

bool target_differs(const RouteState* saved, const std::optional<protocol::Target>& requested) {
  if (!saved) return false;
  if (saved->target.has_value() != requested.has_value()) return true;
  return saved->target && *saved->target != *requested;
}

asio::awaitable<StepResult> run_arm(RuntimeState& state, command::Monitor& command) {
  const core::Uuid channel_id = command.channel_id;
  const std::int16_t gain_db = command.volume_db;

  if (!command.on) {
    stop_monitor_receiver(state);
    co_return clear_monitor_target(state);
  }

  // The same channel again only changes how loud it is.
  if (state.monitor_receiver && state.monitor_receiver->channel_id == channel_id &&
      receiver_runs(state.monitor_receiver->receiver)) {
    if (!gain_in_range(gain_db)) co_return std::unexpected(ErrorKind::AudioGain);
    if (state.monitor_receiver->receiver->set_gain_db(gain_db)) co_return StepResult{};
    // A receiver without a gain cell cannot follow; it is started anew below.
  }

  const auto& broadcast = state.snapshot.broadcast;
  if (!broadcast || !broadcast_open(*broadcast)) co_return std::unexpected(ErrorKind::AudioUnavailable);
  if (!find_channel(state.snapshot.config_in_use, channel_id)) co_return std::unexpected(ErrorKind::NotFound);

  stop_monitor_receiver(state);
  auto started = start_monitor(state, channel_id, gain_db);
  if (!started) {
    // No monitor plays, so its target must not keep the pair from the routes.
    (void)clear_monitor_target(state);
  }
  co_return started;
}

asio::awaitable<StepResult> run_arm(RuntimeState& state, command::Route& command) {
  const core::Uuid channel_id = command.channel_id;
  const std::optional<protocol::Target> target = std::move(command.target);
  const std::int16_t gain_db = command.gain_db;
  const bool enabled = command.enabled;

  // Checked before anything is stored: a file with such a gain would no longer load.
  if (!gain_in_range(gain_db)) co_return std::unexpected(ErrorKind::AudioGain);

  const auto* channel = find_channel(state.snapshot.config_in_use, channel_id);
  if (!channel || !std::holds_alternative<event_config::TranslationRoute>(channel->route)) {
    co_return std::unexpected(ErrorKind::AudioRouting);
  }
  if (enabled && target) {
    const auto& devices = state.snapshot.output_devices;
    const bool offered = std::any_of(devices.begin(), devices.end(), [&](const audio_output::OutputDevice& device) {
      return std::find(device.targets.begin(), device.targets.end(), *target) != device.targets.end();
    });
    if (!offered) {
      co_return std::unexpected(ErrorKind::AudioProfileChanged);
    }
  }

  auto receiver = state.route_receivers.find(channel_id);
  const bool running = receiver != state.route_receivers.end() && receiver_runs(receiver->second);
  auto saved = state.snapshot.routes.find(channel_id);
  const RouteState* saved_route = saved == state.snapshot.routes.end() ? nullptr : &saved->second;
  // A playing route is not moved to another output; it is switched off first.
  if (running && enabled && target_differs(saved_route, target)) {
    co_return std::unexpected(ErrorKind::AudioAlreadyActive);
  }

  std::optional<protocol::Target> previous_target;
  if (auto known = state.output_router->route_targets.find(channel_id);
      known != state.output_router->route_targets.end()) {
    previous_target = known->second;
  }
  if (auto set = audio_output::set_route_target(*state.output_router, channel_id, target); !set) {
    co_return std::unexpected(audio_output::to_error_kind(set.error()));
  }
  auto stored = store_audio_routes(state, std::nullopt, RouteUpdate{channel_id, SavedRoute{target, gain_db, enabled}});
  if (!stored) {
    // The runtime follows the file: without the write the router keeps its old target,
    // which it held a moment ago, so putting it back cannot collide.
    (void)audio_output::set_route_target(*state.output_router, channel_id, previous_target);
    co_return std::unexpected(stored.error());
  }

  RouteState route;
  route.target = target;
  route.gain_db = gain_db;
  route.enabled = enabled;
  if (running && enabled && saved_route) {
    // The receiver plays on; what it last reported stays until the next refresh.
    route.follow_receiver(saved_route->receiver);
  }
  RouteState& entry = state.snapshot.routes.insert_or_assign(channel_id, std::move(route)).first->second;

  if (!enabled) {
    // Releasing the handle switches the receiver's output off; its task is not awaited.
    state.route_receivers.erase(channel_id);
    co_return StepResult{};
  }
  if (running && receiver->second->set_gain_db(gain_db)) co_return StepResult{};

  const auto& broadcast = state.snapshot.broadcast;
  if (!broadcast || !broadcast_on_air(*broadcast)) {
    entry.status_text = std::string(kRoutePendingText);
    co_return StepResult{};
  }
  // A route that could not be opened is a failure of this command, not only of the
  // route's status (which shows it as well).
  co_return restart_route_receiver(state, channel_id);
}

}  // namespace quarn::app
