// Notices to the listeners of the open broadcast: find out whether the server offers
// them, publish or replace one, withdraw it. Every change is made against a fresh copy
// of the broadcast, and the server's answer must differ from that copy in the notice
// alone before it becomes the runtime's broadcast.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "broadcast_actions.hpp"
#include "quarn/app/runtime/command_arms.hpp"
#include "quarn/event_config/notice_checks.hpp"
#include "quarn/protocol/event_state.hpp"
#include "quarn/sender_client/capability_gates.hpp"
#include "quarn/sender_client/endpoint_catalogue.hpp"
#include "quarn/sender_client/event_spaces_api.hpp"

namespace quarn::app {

namespace asio = boost::asio;
using core::ErrorKind;
using core::Timestamp;
using protocol::Event;

namespace {

// The last second of year 9999: no moment after it can be written or read back.
constexpr std::int64_t kLastRepresentableSecond = 253'402'300'799;

// When a notice published at `published_at` for the given minutes ends (none: it
// stands until withdrawn); the nanoseconds carry over. An end beyond the last
// representable moment gives `representable` false, and no answer can match it.
std::optional<Timestamp> add_time_delta(std::optional<std::uint16_t> duration_minutes, const Timestamp& published_at,
                                        bool& representable) {
  // The end is counted in whole seconds: 90 minutes add 5400, so a notice published at 10:00:00.25
  // ends at 11:30:00.25.
  representable = true;
  if (!duration_minutes) return std::nullopt;
  const std::int64_t delta = std::int64_t{*duration_minutes} * 60;
  // The delta is taken from the limit instead of being added to the server's seconds, so a huge
  // published_at cannot overflow the sum. The delta itself is at most 65535 * 60 = 3932100.
  if (published_at.seconds > kLastRepresentableSecond - delta) {
    representable = false;
    return std::nullopt;
  }
  return Timestamp{published_at.seconds + delta, published_at.nanos};
}

// The server changed nothing of the broadcast but (possibly) its notice.
bool check_event_unchanged(const Event& before, const Event& after, const Timestamp& now) {
  // The notice is left out on purpose; the callers judge it by their own rules. The revision must
  // be equal too, so an edit of the broadcast that raised it between the fetch and the change
  // makes this false, and the callers then report Server and store nothing.
  return before.id == after.id && before.organization_id == after.organization_id &&
         protocol::event_is_open(after, now) && before.revision == after.revision &&
         same_config(before.config, after.config) && before.title == after.title &&
         before.scheduled_at == after.scheduled_at && before.ai_mode == after.ai_mode &&
         before.ai_mode_generation == after.ai_mode_generation;
}

// Sends the change for publishing (with a body) and withdrawing (without one) and parses the
// broadcast that comes back. A request that cannot be built gives Invalid, and errors of sending
// or parsing pass through. The event is returned unchecked, so a caller must compare it with its
// fetched copy before storing it.
asio::awaitable<std::expected<Event, ErrorKind>> send_notice_change(const sender_client::ApiClient& client,
                                                                    const sender_client::Endpoint& endpoint,
                                                                    const core::Uuid& event_id,
                                                                    const std::optional<core::json::Value>& body) {
  auto request = sender_client::endpoint_request(endpoint, {event_id});
  if (!request) co_return std::unexpected(ErrorKind::Invalid);
  request->body = body;
  auto answer = co_await client.send_authorized(*request);
  if (!answer) co_return std::unexpected(answer.error());
  auto event = co_await sender_client::read_json_response<Event>(*answer);
  co_return event;
}

// Puts a new dialog into the snapshot before asking the server, so the dialog is there while the
// answer is awaited. If the capability check fails for a reason other than an outdated server, the
// dialog stays without the three flags being set here, and the fetched broadcast is not stored.
asio::awaitable<StepResult> open_notice_dialog(RuntimeState& state, const command::Audience& command,
                                               const sender_client::ApiClient& client, Event& fetched) {
  AudienceDialog dialog;
  dialog.scope = command.scope;
  dialog.event_space_id = command.event_space_id;
  dialog.broadcast_id = command.broadcast_id;
  state.snapshot.audience = dialog;

  auto capability = co_await sender_client::require_event_information_capability(client, false);
  bool supported = true;
  if (!capability) {
    // An outdated server is an answer here, not a failure: the dialog opens with supported set to
    // false and the command succeeds. Publishing and withdrawing return the same error as a
    // failure.
    if (capability.error() != ErrorKind::ServerUpdateRequired) co_return std::unexpected(capability.error());
    supported = false;
  }
  state.snapshot.audience->supported = supported;
  state.snapshot.audience->checked = true;
  state.snapshot.audience->loaded = true;
  store_broadcast(state, std::move(fetched), true);
  co_return StepResult{};
}

// Runs from cheap local checks to the request: the notice the dialog saw, then the length and
// text, then the capability. After the request the answer must show exactly the notice that was
// asked for, and only then is it stored.
asio::awaitable<StepResult> publish_notice(RuntimeState& state, const audience_action::Publish& publish,
                                           const sender_client::ApiClient& client, Event& fetched) {
  std::optional<core::Uuid> expected_id;
  if (publish.seen) expected_id = publish.seen->id;
  const std::optional<core::Uuid> current_id =
      fetched.listener_notice ? std::optional<core::Uuid>(fetched.listener_notice->id) : std::nullopt;
  // Two empty ids are equal, so a first notice passes when the server has none. If the dialog saw
  // notice A and the server now holds B, or none, publishing would act on something the user has
  // not seen, so it ends in Conflict.
  if (expected_id != current_id) co_return std::unexpected(ErrorKind::Conflict);

  std::optional<std::uint16_t> duration;
  if (publish.duration_minutes) {
    // Checked before the cast, which would otherwise wrap: 65536 minutes would turn into 0.
    if (*publish.duration_minutes > std::numeric_limits<std::uint16_t>::max()) {
      co_return std::unexpected(ErrorKind::Invalid);
    }
    duration = static_cast<std::uint16_t>(*publish.duration_minutes);
  }
  // A value returned by the validation means that the text or duration is refused.
  if (event_config::validate_audience_notice(publish.text, duration)) co_return std::unexpected(ErrorKind::Invalid);
  protocol::NoticeRequest body{publish.text, duration};

  auto capability = co_await sender_client::require_event_information_capability(client, false);
  if (!capability) co_return std::unexpected(capability.error());

  const std::optional<core::json::Value> body_value = protocol::notice_request_to_value(body);
  auto returned = co_await send_notice_change(client, sender_client::endpoints::kSetNotice, fetched.id, body_value);
  if (!returned) co_return std::unexpected(returned.error());

  // The clock is read again after the awaits, because the broadcast may have closed since the
  // check in run_audience.
  const Timestamp now = client.clock().system_now();
  if (!check_event_unchanged(fetched, *returned, now)) co_return std::unexpected(ErrorKind::Server);
  const auto& notice = returned->listener_notice;
  // Publishing must create a new notice, so an absent one, a nil id or the id of the notice being
  // replaced shows that the change did not happen as asked.
  if (!notice || notice->id.is_nil() || (expected_id && notice->id == *expected_id)) {
    co_return std::unexpected(ErrorKind::Server);
  }
  if (notice->text != publish.text || notice->withdrawn_at) co_return std::unexpected(ErrorKind::Server);
  const std::optional<core::Uuid> publisher =
      state.snapshot.account ? std::optional<core::Uuid>(state.snapshot.account->id) : std::nullopt;
  // The account is read from the snapshot after the awaits, so the publisher is compared with
  // whoever is signed in at this point.
  if (notice->published_by != publisher) co_return std::unexpected(ErrorKind::Server);
  bool representable = true;
  // The end is worked out from the server's own publishing time, so a local clock that runs
  // differently does not matter. The match is exact, nanoseconds included, and without a duration
  // the answer must carry no end.
  const auto expected_expiry = add_time_delta(duration, notice->published_at, representable);
  if (!representable || notice->expires_at != expected_expiry) co_return std::unexpected(ErrorKind::Server);

  store_broadcast(state, std::move(*returned), true);
  co_return StepResult{};
}

// Withdraws only the notice the dialog showed, and only while it is still active. The answer must
// be that same notice with a withdrawal time added.
asio::awaitable<StepResult> withdraw_notice(RuntimeState& state, const audience_action::Withdraw& withdraw,
                                            const sender_client::ApiClient& client, Event& fetched) {
  const Timestamp now = client.clock().system_now();
  // This refers into the fetched copy and is read again after the request, so the copy must not be
  // moved or changed before the last comparison.
  const auto& shown = fetched.listener_notice;
  if (!withdraw.seen || !shown || shown->id != withdraw.seen->id || !protocol::notice_is_active(*shown, now)) {
    co_return std::unexpected(ErrorKind::Conflict);
  }

  auto capability = co_await sender_client::require_event_information_capability(client, false);
  if (!capability) co_return std::unexpected(capability.error());

  const std::optional<core::json::Value> no_body;
  auto returned = co_await send_notice_change(client, sender_client::endpoints::kWithdrawNotice, fetched.id, no_body);
  if (!returned) co_return std::unexpected(returned.error());

  // A second reading, since time has passed while the server was asked; the first one served only
  // the check that the notice was active.
  const Timestamp checked_at = client.clock().system_now();
  if (!check_event_unchanged(fetched, *returned, checked_at)) co_return std::unexpected(ErrorKind::Server);
  const auto& notice = returned->listener_notice;
  // Withdrawing may add withdrawn_at but must leave the id, the text and both times as they were.
  // A different id would mean that another notice took its place.
  if (!notice || notice->id != shown->id || notice->text != shown->text ||
      notice->published_at != shown->published_at || notice->expires_at != shown->expires_at || !notice->withdrawn_at) {
    co_return std::unexpected(ErrorKind::Server);
  }

  store_broadcast(state, std::move(*returned), true);
  co_return StepResult{};
}

// Steps shared by the three actions: the command must fit the current session and broadcast, then
// a fresh copy is fetched and must belong to the account's organisation and be open. The client
// and the copy live in this coroutine, and the actions borrow them by reference, so they must be
// awaited here and not detached.
asio::awaitable<StepResult> run_audience(RuntimeState& state, command::Audience& command) {
  auto target = check_broadcast_target(state, command.scope, command.event_space_id, command.broadcast_id);
  if (!target) co_return target;
  auto client = clone_event_context(state);
  if (!client) co_return std::unexpected(client.error());

  auto fetched = co_await sender_client::get_broadcast(*client, command.event_space_id, command.broadcast_id);
  if (!fetched) co_return std::unexpected(fetched.error());
  // Checked after the fetch, because the account may have gone while it was awaited; the next line
  // dereferences it.
  if (!state.snapshot.account) co_return std::unexpected(ErrorKind::Unauthorized);
  if (fetched->organization_id != state.snapshot.account->organization_id) {
    co_return std::unexpected(ErrorKind::AccountChanged);
  }
  const Timestamp now = client->clock().system_now();
  if (!protocol::event_is_open(*fetched, now)) co_return std::unexpected(ErrorKind::BroadcastStopped);

  if (std::holds_alternative<audience_action::Load>(command.action)) {
    auto opened = co_await open_notice_dialog(state, command, *client, *fetched);
    co_return opened;
  }
  if (auto* publish = std::get_if<audience_action::Publish>(&command.action)) {
    auto published = co_await publish_notice(state, *publish, *client, *fetched);
    co_return published;
  }
  // Load and Publish have returned by now. Any further alternative of the action needs its own
  // branch above, or std::get throws here.
  auto& withdraw = std::get<audience_action::Withdraw>(command.action);
  auto withdrawn = co_await withdraw_notice(state, withdraw, *client, *fetched);
  co_return withdrawn;
}

}  // namespace

// Runs the command, then records its outcome under the request id and brings the dialog up to
// date.
asio::awaitable<StepResult> run_arm(RuntimeState& state, command::Audience& command) {
  auto result = co_await run_audience(state, command);
  // The dialog waits for its own action id, whatever the outcome.
  state.snapshot.audience_result =
      result ? ResultMarker::succeeded(command.request_id) : ResultMarker::failed(command.request_id);
  // The notice is copied from the broadcast just stored, so after a withdrawal the dialog holds
  // the notice with its withdrawal time. On failure the dialog keeps what it had, and the ids are
  // compared so that it never gets the notice of another broadcast.
  if (result && state.snapshot.audience && state.snapshot.broadcast &&
      state.snapshot.audience->broadcast_id == state.snapshot.broadcast->id) {
    state.snapshot.audience->current_notice = state.snapshot.broadcast->listener_notice;
  }
  co_return result;
}

}  // namespace quarn::app
