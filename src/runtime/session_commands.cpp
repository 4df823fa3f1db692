// Opening, ending and closing the operator's work: sign-out (and, with the runtime
// core's connect sequence, sign-in, restore and shut-down).

#include <utility>

#include "quarn/app/runtime/command_arms.hpp"
#include "quarn/app/runtime/event_selection.hpp"

namespace quarn::app {

namespace asio = boost::asio;
using core::ErrorKind;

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
  if (state.archive_save_task) {
    state.archive_save_task->cancel();
    state.archive_save_task.reset();
  }
  state.snapshot = snapshot_default();
  co_return StepResult{};
}

}  // namespace quarn::app
