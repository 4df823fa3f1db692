// Taking the selected event off the air.

#include "quarn/app/runtime/command_arms.hpp"
#include "quarn/app/runtime/event_selection.hpp"
#include "quarn/app/runtime/signal_check.hpp"
#include "quarn/sender_client/event_spaces_api.hpp"

namespace quarn::app {

namespace asio = boost::asio;
using core::ErrorKind;

asio::awaitable<StepResult> run_arm(RuntimeState& state, command::Stop&) {
  if (!state.snapshot.broadcast) co_return std::unexpected(ErrorKind::NotFound);
  const core::Uuid broadcast_id = state.snapshot.broadcast->id;
  if (!state.snapshot.selected_event_space_id) co_return std::unexpected(ErrorKind::NotFound);
  const core::Uuid space_id = *state.snapshot.selected_event_space_id;

  // Local audio stops before the server is asked, so nothing is sent to a broadcast the
  // server is ending.
  co_await stop_all_activity(state);
  auto client = clone_event_context(state);
  if (!client) co_return std::unexpected(client.error());
  auto ended = co_await sender_client::end_broadcast(*client, space_id, broadcast_id);
  if (!ended) co_return std::unexpected(ended.error());
  state.snapshot.broadcast = std::move(*ended);

  // The next start is a new broadcast and gets new identities.
  state.prepare_request_ids.erase(space_id);
  state.ingest_start_keys.erase(broadcast_id);
  co_await resume_saved_inputs(state);
  co_return StepResult{};
}

}  // namespace quarn::app
