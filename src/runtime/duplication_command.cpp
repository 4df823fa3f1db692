// Duplicating the selected event space under a new title. The server makes the copy
// and, for a space protected by an access code, a fresh code that the operator sees
// once to hand it on. The answer must be a faithful, fresh copy of the source before
// the copy is listed; the code is kept for the dialog until it dismisses it.

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quarn/app/runtime/command_arms.hpp"
#include "quarn/protocol/event_state.hpp"
#include "quarn/core/unicode.hpp"
#include "quarn/event_config/config_edits.hpp"
#include "quarn/event_config/text_rules.hpp"
#include "quarn/event_config/validation.hpp"
#include "quarn/sender_client/capability_gates.hpp"
#include "quarn/sender_client/endpoint_catalogue.hpp"
#include "quarn/sender_client/event_spaces_api.hpp"
#include "quarn/event_config/config_lookups.hpp"

namespace quarn::app {

namespace asio = boost::asio;
using core::ErrorKind;
using protocol::EventSpace;

namespace {

// An access code that fails the rules is still shown when the copy could not be
// verified, as long as it is plain visible text of a sensible length.
constexpr std::size_t kShownAccessCodeMaxBytes = 64;

bool access_code_showable(std::string_view code) {
  return !code.empty() && code.size() <= kShownAccessCodeMaxBytes &&
         std::all_of(code.begin(), code.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

bool listed(const RuntimeSnapshot& snapshot, const core::Uuid& id) {
  if (!snapshot.event_spaces) return false;
  return std::any_of(snapshot.event_spaces->begin(), snapshot.event_spaces->end(),
                     [&](const EventSpace& s) { return s.id == id; });
}

// The rules a copy must meet before it is listed: a new id, the own organisation, the
// title that was asked for, a fresh active space, the source's access mode with a code
// exactly when that mode asks for one, and the source's configuration with new ids.
bool answer_is_faithful_copy(const RuntimeSnapshot& snapshot, const EventSpace& source,
                             const protocol::DuplicatedEventSpace& answer, std::string_view title,
                             const core::Uuid& organization) {
  const EventSpace& copy = answer.space;
  if (copy.id.is_nil() || copy.id == source.id) return false;
  if (listed(snapshot, copy.id)) return false;
  if (copy.organization_id != organization) return false;
  if (copy.title != core::unicode::trim_white_space(title)) return false;
  if (copy.status != protocol::SpaceStatus::Active || copy.revision != 1 || copy.next_scheduled_at ||
      copy.current_broadcast_id) {
    return false;
  }
  if (copy.access_mode != source.access_mode) return false;
  if (source.access_mode == protocol::AccessMode::Code) {
    if (!answer.access_code || !protocol::access_code_fits(answer.access_code->expose())) return false;
  } else if (answer.access_code) {
    return false;
  }
  return event_config::same_config_except_ids(source.config, copy.config);
}

// The server said it made the copy, but its answer did not check out: the copy is not
// listed, yet its one-time code stays in view until the dialog dismisses it, since the
// server shows it nowhere else.
DuplicateOutcome unverified_outcome(protocol::DuplicatedEventSpace& answer, std::string_view title,
                                    const core::Uuid& action_id) {
  DuplicateOutcome outcome;
  const bool title_shows = !event_config::check_label(answer.space.title);
  outcome.title = title_shows ? answer.space.title : std::string(core::unicode::trim_white_space(title));
  if (answer.access_code && access_code_showable(answer.access_code->expose())) {
    outcome.access_code = std::move(answer.access_code);
  }
  outcome.action_id = action_id;
  outcome.space_id = answer.space.id;
  outcome.verified = false;
  return outcome;
}

asio::awaitable<StepResult> duplicate_space(RuntimeState& state, const command::Duplicate& command) {
  const auto scope = session_scope_of(state.snapshot);
  if (!scope || *scope != command.scope) co_return std::unexpected(ErrorKind::AccountChanged);

  if (!command.title) {
    state.snapshot.duplicate_outcome.reset();  // wipes the access code
    state.snapshot.duplicate_pending.reset();
    co_return StepResult{};
  }
  const std::string& title = *command.title;

  if (auto idle = check_runtime_idle(state); !idle) co_return std::unexpected(idle.error());
  if (state.snapshot.selected_event_space_id != command.event_space_id) {
    co_return std::unexpected(ErrorKind::AccountChanged);
  }
  if (state.snapshot.duplicate_outcome) co_return std::unexpected(ErrorKind::Conflict);
  if (event_config::check_label(title)) co_return std::unexpected(ErrorKind::Invalid);
  auto client = clone_event_context(state);
  if (!client) co_return std::unexpected(client.error());

  auto supported = co_await sender_client::event_spaces_supported(*client);
  if (!supported) co_return std::unexpected(supported.error());
  if (!*supported) co_return std::unexpected(ErrorKind::ServerUpdateRequired);

  auto source = co_await sender_client::get_event_space(*client, command.event_space_id);
  if (!source) co_return std::unexpected(source.error());
  if (!state.snapshot.account) co_return std::unexpected(ErrorKind::Unauthorized);
  const core::Uuid organization = state.snapshot.account->organization_id;
  if (source->id != command.event_space_id || source->organization_id != organization) {
    co_return std::unexpected(ErrorKind::AccountChanged);
  }
  if (source->revision != command.revision) co_return std::unexpected(ErrorKind::Conflict);
  if (event_config::validate_event_config(source->config)) co_return std::unexpected(ErrorKind::Invalid);
  if (event_config::has_listener_information(source->config)) {
    const bool with_preroll = false;
    auto capable = co_await sender_client::require_event_information_capability(*client, with_preroll);
    if (!capable) co_return std::unexpected(capable.error());
  }
  if (source->current_broadcast_id) {
    const core::Uuid broadcast_id = *source->current_broadcast_id;
    // A record of another broadcast already ends this with Server.
    auto broadcast = co_await sender_client::get_broadcast(*client, command.event_space_id, broadcast_id);
    if (!broadcast) co_return std::unexpected(broadcast.error());
    if (broadcast->organization_id != organization) co_return std::unexpected(ErrorKind::AccountChanged);
    if (broadcast_running(broadcast->status)) co_return std::unexpected(ErrorKind::BroadcastActive);
  }

  state.snapshot.duplicate_pending = command.request_id;
  auto request =
      sender_client::endpoint_request(sender_client::endpoints::kDuplicateEventSpace, {command.event_space_id});
  if (!request) co_return std::unexpected(ErrorKind::Invalid);
  request->body = protocol::space_duplicate_request_to_value(protocol::SpaceDuplicateRequest{title});
  auto answer = co_await client->send_authorized(*request);
  if (!answer) co_return std::unexpected(answer.error());
  auto copy = co_await sender_client::read_json_response<protocol::DuplicatedEventSpace>(*answer);
  if (!copy) co_return std::unexpected(copy.error());

  if (!answer_is_faithful_copy(state.snapshot, *source, *copy, title, organization)) {
    state.snapshot.duplicate_outcome = unverified_outcome(*copy, title, command.request_id);
    co_return std::unexpected(ErrorKind::Server);  // the rest of the answer is wiped as it goes
  }

  auto spaces = state.snapshot.event_spaces ? std::make_shared<std::vector<EventSpace>>(*state.snapshot.event_spaces)
                                            : std::make_shared<std::vector<EventSpace>>();
  spaces->push_back(copy->space);
  state.snapshot.event_spaces = std::move(spaces);
  DuplicateOutcome outcome;
  outcome.title = copy->space.title;
  outcome.access_code = std::move(copy->access_code);
  outcome.action_id = command.request_id;
  outcome.space_id = copy->space.id;
  state.snapshot.duplicate_outcome.reset();
  state.snapshot.duplicate_outcome = std::move(outcome);
  state.snapshot.duplicate_pending.reset();
  co_return StepResult{};
}

}  // namespace

asio::awaitable<StepResult> run_arm(RuntimeState& state, command::Duplicate& command) {
  auto result = co_await duplicate_space(state, command);
  state.snapshot.duplication_result =
      result ? ResultMarker::succeeded(command.request_id) : ResultMarker::failed(command.request_id);
  co_return result;
}

}  // namespace quarn::app
