// Commands around the selected event space that hand most of their work to the runtime
// core: selection, participant link and the connection test.

#include <string>
#include <utility>

#include "quarn/app/runtime/command_arms.hpp"
#include "quarn/app/runtime/connection_test_task.hpp"
#include "quarn/app/runtime/event_selection.hpp"
#include "quarn/app/runtime/signal_check.hpp"
#include "quarn/sender_client/endpoint_catalogue.hpp"
#include "quarn/sender_client/event_spaces_api.hpp"

namespace quarn::app {

namespace asio = boost::asio;
using core::ErrorKind;

asio::awaitable<StepResult> run_arm(RuntimeState& state, command::Select& command) {
  const core::Uuid space_id = command.event_space_id;
  auto selected = co_await select_event_space(state, space_id);
  // The window learns the outcome before the saved inputs are resumed.
  state.snapshot.pending_select =
      PendingSelect{command.request_id, space_id, selected ? ResultMarker::kSucceeded : ResultMarker::kFailed};
  if (!selected) co_return std::unexpected(selected.error());
  co_await resume_saved_inputs(state);
  co_return StepResult{};
}

asio::awaitable<StepResult> run_arm(RuntimeState& state, command::ParticipantLink&) {
  if (!state.snapshot.selected_event_space_id) co_return std::unexpected(ErrorKind::NotFound);
  const core::Uuid space_id = *state.snapshot.selected_event_space_id;
  auto client = clone_event_context(state);
  if (!client) co_return std::unexpected(client.error());

  const auto request = sender_client::endpoint_request(sender_client::endpoints::kParticipantLink, {space_id});
  if (!request) co_return std::unexpected(ErrorKind::Invalid);
  auto answer = co_await client->send_authorized(*request);
  if (!answer) co_return std::unexpected(answer.error());
  auto link = co_await sender_client::read_json_response<protocol::SpaceParticipantLink>(*answer);
  if (!link) co_return std::unexpected(link.error());

  // Plain http is acceptable only when the session itself talks plain http.
  const bool server_uses_http = client->base_url().scheme() == "http";
  if (!sender_client::check_participant_link(*link, space_id, server_uses_http)) {
    co_return std::unexpected(ErrorKind::Server);
  }
  state.snapshot.participant_link = ParticipantLinkView{link->url, link->access_mode};
  co_return StepResult{};
}

asio::awaitable<StepResult> run_arm(RuntimeState& state, command::Connection& command) {
  auto result = co_await start_connection_test(state, command);
  co_return result;
}

}  // namespace quarn::app
