// Opening, ending and closing the operator's work: sign-in, restore, sign-out and
// shut-down.

#include <optional>
#include <string>
#include <utility>

#include "quarn/protocol/event_state.hpp"
#include "quarn/app/runtime/command_arms.hpp"
#include "quarn/app/runtime/connect_session.hpp"
#include "quarn/app/runtime/event_selection.hpp"
#include "quarn/sender_client/event_spaces_api.hpp"

namespace quarn::app {

namespace asio = boost::asio;
using core::ErrorKind;

asio::awaitable<StepResult> run_arm(RuntimeState& state, command::Login& command) {
  std::optional<LoginCredentials> credentials(
      LoginCredentials{std::move(command.username), std::move(command.password), command.remember});
  auto result = co_await connect_session(state, command.profiles, credentials);
  co_return result;
}

asio::awaitable<StepResult> run_arm(RuntimeState& state, command::Restore& command) {
  std::optional<LoginCredentials> none;
  auto result = co_await connect_session(state, command.profiles, none);
  co_return result;
}

asio::awaitable<StepResult> run_arm(RuntimeState& state, command::Logout&) {
  if (auto idle = check_runtime_idle(state); !idle) co_return std::unexpected(idle.error());
  co_await stop_all_activity(state);
  auto client = clone_event_context(state);
  if (!client) co_return std::unexpected(client.error());

  // Drops the client's session whatever the server says and deletes the stored login;
  // the outcome tells whether the server confirmed the sign-out.
  auto outcome = co_await client->logout_session();
  if (!outcome) co_return std::unexpected(outcome.error());

  state.client_cache.erase(state.snapshot.server_key);
  state.api_client.reset();
  state.prepare_request_ids.clear();
  state.ingest_start_keys.clear();
  if (state.archive_save_task) {
    state.archive_save_task->cancel();
    state.archive_save_task.reset();
  }
  state.snapshot = snapshot_default();
  co_return StepResult{};
}

namespace {

}  // namespace

asio::awaitable<StepResult> run_arm(RuntimeState& state, command::Shutdown&) {
  // The broadcast is ended first: if the server cannot be told, the window stays open
  // and everything keeps running, so the operator can try again.
  if (state.snapshot.broadcast && protocol::broadcast_on_air(*state.snapshot.broadcast)) {
    if (!state.snapshot.selected_event_space_id) co_return std::unexpected(ErrorKind::NotFound);
    auto client = clone_event_context(state);
    if (!client) co_return std::unexpected(client.error());
    const core::Uuid space_id = *state.snapshot.selected_event_space_id;
    const core::Uuid broadcast_id = state.snapshot.broadcast->id;
    auto ended = co_await sender_client::end_broadcast(*client, space_id, broadcast_id);
    if (!ended) co_return std::unexpected(ended.error());
    state.snapshot.broadcast = std::move(*ended);
  }

  co_await stop_archive_player(state);

  std::unique_ptr<ArchiveSaveTask> save = std::move(state.archive_save_task);
  state.archive_save_task.reset();
  if (save) {
    save->cancel();
    VoidTask task = save->take_task();
    if (task.valid()) {
      // A save that does not react to its cancel flag is told to stop and left behind.
      const bool ended = co_await task.wait_for(state.archive_save_shutdown_wait);
      if (!ended) task.abort();
    }
    save.reset();
  }

  co_await stop_all_activity(state);
  state.snapshot.quit = true;
  co_return StepResult{};
}

}  // namespace quarn::app
