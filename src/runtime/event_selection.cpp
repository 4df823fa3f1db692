/*
 * Moves the runtime to another event space and takes down what belonged to the previous one.
 * select_event_space fetches the new space first, then runs stop_all_activity and
 * reset_event_bound_state in that order, and only then fills the snapshot with the broadcast, the
 * configuration in use, the saved inputs and the saved routes. The steps share RuntimeState across
 * suspensions, so the id and the client are copied into locals beforehand. load_archive_event
 * takes no RuntimeState: it checks account, space and broadcast against each other and returns the
 * broadcast if its archive is available.
 */
#include "quarn/app/runtime/event_selection.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quarn/app/profiles/audio_settings_file.hpp"
#include "quarn/protocol/archive_checks.hpp"
#include "quarn/app/runtime/background_sync.hpp"
#include "quarn/app/runtime/connection_test_task.hpp"
#include "quarn/app/runtime/saved_routes.hpp"
#include "quarn/app/streaming/stream_group.hpp"
#include "quarn/sender_client/event_spaces_api.hpp"

namespace quarn::app {

namespace {

using core::ErrorKind;
using Result = std::expected<void, ErrorKind>;

// The saved inputs of the scope, without those whose source the configuration no
// longer has.
std::vector<protocol::Selection> saved_selections(const Preferences& preferences, const std::string& key,
                                                  const std::optional<event_config::EventConfig>& config) {
  std::vector<protocol::Selection> kept;
  auto scope = preferences.scopes.find(key);
  // Without a saved scope or a configuration the result is empty, which is not an error.
  if (scope == preferences.scopes.end() || !config) return kept;
  for (auto& selection : scope_inputs(scope->second)) {
    // With saved inputs for sources A and B and a configuration that lists only B, just B's input
    // is kept; the saved order is preserved.
    const bool known = std::any_of(config->sources.begin(), config->sources.end(),
                                   [&](const auto& source) { return source.id == selection.source_id; });
    if (known) kept.push_back(std::move(selection));
  }
  return kept;
}

}  // namespace

// The router forgets every route target and has no output open afterwards
// (`shutdown_outputs` closes them all).
void empty_output_router(audio_output::OutputRouter& router) {
  audio_output::shutdown_outputs(router);
  router.route_targets.clear();
}

// Stops no task itself, so stop_all_activity has to run first. The selected space id, the
// broadcast and the configuration in use are left as they are; select_event_space sets them next.
void reset_event_bound_state(RuntimeState& state) {
  empty_output_router(*state.output_router);
  RuntimeSnapshot& snapshot = state.snapshot;
  snapshot.routes.clear();
  snapshot.monitor_texts.clear();
  snapshot.latency.reset();
  snapshot.listeners.reset();
  snapshot.participant_link.reset();
  snapshot.encoder_access.reset();
  snapshot.encoder_result = ResultMarker{};
  snapshot.selections.clear();
}


// The task is taken out of the player before the abort, and the join makes the caller wait until
// it has really ended. A player without a valid task returns right after stop().
boost::asio::awaitable<void> await_player_task(ArchivePlayer& player) {
  player.stop();
  VoidTask task = player.take_task();
  if (!task.valid()) co_return;
  task.abort();
  auto ended = co_await task.join();
  (void)ended;  // the outcome, an abnormal end included, does not matter any more
}

boost::asio::awaitable<void> stop_archive_player(RuntimeState& state) {
  // Ownership moves to this coroutine before it suspends, so the state holds no player while the
  // task is winding down.
  std::unique_ptr<ArchivePlayer> player = std::move(state.archive_player);
  state.archive_player.reset();
  if (!player) co_return;
  co_await await_player_task(*player);
  // Read after the join, so the view keeps the player's final status and not one from the middle
  // of stopping.
  if (state.snapshot.archive_view) {
    state.snapshot.archive_view->player = player->status();
  }
}

boost::asio::awaitable<void> stop_all_activity(RuntimeState& state) {
  co_await cancel_connection_test(state);

  co_await stop_archive_player(state);
  abort_background_sync(state);

  // Releasing a receiver's handle switches its output off and detaches its task;
  // nobody waits for it.
  state.monitor_receiver.reset();
  state.route_receivers.clear();

  audio_output::shutdown_outputs(*state.output_router);

  // The stop is requested first and then awaited; the state shown to the operator is cleared only
  // after that wait.
  request_group_stop(state.stream_group);
  auto stopped = co_await stop_stream_group(state.stream_group);
  (void)stopped;  // a group still stopping after the limit ends on its own

  state.snapshot.monitor_status.reset();
  // The routes themselves stay in the snapshot; only what they report about a running receiver
  // goes. Dropping the entries is left to reset_event_bound_state.
  for (auto& [channel_id, route] : state.snapshot.routes) {
    route.status_text.clear();
    route.follow_receiver(std::nullopt);
    route.error.reset();
  }
}

void replace_listed_space(RuntimeSnapshot& snapshot, const protocol::EventSpace& space) {
  if (!snapshot.event_spaces) return;
  const auto& listed = *snapshot.event_spaces;
  auto it = std::find_if(listed.begin(), listed.end(), [&](const auto& entry) { return entry.id == space.id; });
  if (it == listed.end()) return;
  // The list is copied, changed and swapped in, so a holder of the old pointer goes on reading an
  // unchanged list. The iterator belongs to the old list and is used only as an index, before the
  // swap.
  auto changed = std::make_shared<std::vector<protocol::EventSpace>>(listed);
  (*changed)[static_cast<std::size_t>(it - listed.begin())] = space;
  snapshot.event_spaces = std::move(changed);
}

boost::asio::awaitable<std::expected<void, ErrorKind>> select_event_space(RuntimeState& state,
                                                                          const core::Uuid& event_space_id) {
  // The caller's id may live in the state this operation rewrites.
  const core::Uuid id = event_space_id;

  if (auto idle = check_runtime_idle(state); !idle) co_return idle;
  if (!state.api_client) co_return std::unexpected(ErrorKind::Unauthorized);
  // A copy, so the requests below do not depend on the state's client staying in place while this
  // coroutine is suspended.
  const sender_client::ApiClient client = *state.api_client;

  // Fetched before anything is stopped: if this fails, the previous selection keeps running
  // untouched.
  auto loaded = co_await sender_client::get_event_space(client, id);
  if (!loaded) co_return std::unexpected(loaded.error());
  const protocol::EventSpace space = std::move(*loaded);
  replace_listed_space(state.snapshot, space);

  co_await stop_all_activity(state);
  reset_event_bound_state(state);
  // From here on the new space is selected even if a later step fails; there is no return to the
  // previous one.
  state.snapshot.selected_event_space_id = id;

  std::optional<protocol::Event> broadcast;
  if (space.current_broadcast_id) {
    const core::Uuid broadcast_id = *space.current_broadcast_id;
    auto fetched = co_await sender_client::get_broadcast(client, id, broadcast_id);
    if (!fetched) {
      // The previous space's broadcast and configuration must not stand under the new
      // space's id: a start or a route would act on the wrong event.
      state.snapshot.broadcast.reset();
      state.snapshot.config_in_use.reset();
      co_return std::unexpected(fetched.error());
    }
    broadcast = std::move(*fetched);
  }
  // Stays empty when the space names no current broadcast.
  state.snapshot.broadcast = broadcast;
  // An open broadcast runs on its own configuration; any other leaves the space's in use.
  if (broadcast && broadcast_open(*broadcast)) {
    state.snapshot.config_in_use = broadcast->config;
  } else {
    state.snapshot.config_in_use = space.config;
  }

  // A failure from here on leaves the space selected with its broadcast and configuration, but
  // with the inputs empty, as the reset left them.
  auto preferences = load_audio_settings(state.settings_folder / kAudioSettingsFileName);
  if (!preferences) co_return std::unexpected(preferences.error());
  const auto key = current_audio_scope_key(state);
  if (!key) co_return std::unexpected(key.error());
  // Needs config_in_use from just above, because saved inputs are matched against its sources.
  state.snapshot.selections = saved_selections(*preferences, *key, state.snapshot.config_in_use);

  if (auto merged = merge_saved_routes(state, *preferences); !merged) co_return merged;
  restart_route_receivers(state);
  co_return Result{};
}

boost::asio::awaitable<std::expected<protocol::Event, ErrorKind>> load_archive_event(
    const sender_client::ApiClient& client, const SessionScope& scope, const core::Uuid& event_space_id,
    const core::Uuid& broadcast_id) {
  // The signed-in account must still be the one the scope was made for; its organisation is then
  // the measure for both answers below.
  const sender_client::AccountView view = co_await client.current_account();
  if (!view.account || view.account->user.id != scope.account_id) {
    co_return std::unexpected(ErrorKind::AccountChanged);
  }
  const core::Uuid organization_id = view.account->user.organization_id;

  // Local copies of the ids keep the comparison after each await independent of the caller's
  // references.
  const core::Uuid space_id = event_space_id;
  auto space = co_await sender_client::get_event_space(client, space_id);
  if (!space) co_return std::unexpected(space.error());
  if (space->id != space_id || space->organization_id != organization_id) {
    co_return std::unexpected(ErrorKind::AccountChanged);
  }

  const core::Uuid event_id = broadcast_id;
  auto broadcast = co_await sender_client::get_broadcast(client, space_id, event_id);
  if (!broadcast) co_return std::unexpected(broadcast.error());
  // The broadcast must be the one asked for and belong to the account's organisation. Only then is
  // its archive looked at, and an unavailable one gives Conflict.
  if (broadcast->id != event_id || broadcast->organization_id != organization_id) {
    co_return std::unexpected(ErrorKind::AccountChanged);
  }
  if (!protocol::archive_is_available(*broadcast)) co_return std::unexpected(ErrorKind::Conflict);
  co_return std::move(*broadcast);
}

}  // namespace quarn::app
