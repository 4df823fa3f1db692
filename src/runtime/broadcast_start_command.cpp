// Putting the selected event on air: start, start_with_inputs and
// start_after_connection, all through `start_transmission`.

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "quarn/app/runtime/broadcast_start.hpp"

#include "broadcast_actions.hpp"
#include "quarn/app/runtime/command_arms.hpp"
#include "quarn/app/runtime/event_selection.hpp"
#include "quarn/app/runtime/saved_routes.hpp"
#include "quarn/app/runtime/signal_check.hpp"
#include "quarn/core/json/value.hpp"
#include "quarn/sender_client/endpoint_catalogue.hpp"
#include "quarn/sender_client/event_spaces_api.hpp"
#include "quarn/sender_client/monitor_api.hpp"
#include "quarn/protocol/ingest.hpp"
#include "start_checks.hpp"

namespace quarn::app {

namespace asio = boost::asio;
using core::ErrorKind;
using protocol::Event;
using protocol::EventStatus;
using protocol::Selection;

namespace {

// The running group is a signal check of exactly these selections that is still coming
// up or capturing without a fault; waiting for it beats restarting it.
bool check_worth_waiting_for(const StreamGroup& group, const std::vector<Selection>& selections) {
  // Vector equality also compares order, so the same inputs listed in another order count as a
  // different check and lead to a restart.
  if (!stream_group_running(group) || group.selections != selections) return false;
  const StreamGroupState status = stream_group_status(group);
  if (status.error || (status.status != "capturing" && status.status != "starting")) return false;
  // A member without a capture passes, which leaves room for a group that is still starting. Once
  // it has one, a single dropped frame or a stream error is enough to give the group up.
  return std::all_of(status.members.begin(), status.members.end(), [](const StreamMember& member) {
    return !member.capture || (member.capture->dropped_frames == 0 && !member.capture->stream_error);
  });
}

// Returns success once check_signal_checked accepts these selections for this space. A check that
// has already passed returns at once, a matching one in progress is waited for, and anything else
// is restarted first. The group is then polled until it passes, fails or runs out of time.
asio::awaitable<StepResult> await_signal_check(RuntimeState& state, const core::Uuid& space_id,
                                               const std::vector<Selection>& selections) {
  if (check_signal_checked(state.stream_group, space_id, selections)) co_return StepResult{};
  if (!check_worth_waiting_for(state.stream_group, selections)) {
    auto restarted = co_await restart_stream_group(state, selections);
    if (!restarted) co_return restarted;
  }
  // The deadline is taken after a restart, so time spent restarting does not use up
  // signal_check_wait. The steady clock keeps changes of the system time from shortening or
  // stretching the wait.
  const auto deadline = std::chrono::steady_clock::now() + state.signal_check_wait;
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (;;) {
    // Success is tested before failure and deadline, so a check that passes during the last pause
    // still counts even if the deadline went by meanwhile.
    if (check_signal_checked(state.stream_group, space_id, selections)) co_return StepResult{};
    const StreamGroupState status = stream_group_status(state.stream_group);
    std::optional<ErrorKind> failure;
    // The group's own error is the more precise answer and takes precedence. A "failed" status
    // without an error, and a timeout, both become AudioInputNotReady.
    if (status.error) {
      failure = *status.error;
    } else if (status.status == "failed" || std::chrono::steady_clock::now() >= deadline) {
      failure = ErrorKind::AudioInputNotReady;
    }
    if (failure) {
      // The failed group is stopped before the error is returned, so it does not keep capturing.
      // If the stop itself fails, that error is returned in place of the original one.
      auto stopped = co_await stop_stream_group(state.stream_group);
      if (!stopped) co_return stopped;
      co_return std::unexpected(*failure);
    }
    // Waiting on the timer gives the executor back to other work between looks. With a
    // signal_check_wait of one second this would make at most about 50 looks.
    pause.expires_after(std::chrono::milliseconds(20));
    co_await pause.async_wait(asio::use_awaitable);
  }
}

// Yields the space revision that the prepare request must name. Without a context it is read from
// the server and the space's status is left alone; with one, a space that is not active is
// activated first, which gives it the revision in the server's answer.
asio::awaitable<std::expected<std::int64_t, ErrorKind>> prepare_revision(RuntimeState& state,
                                                                         const sender_client::ApiClient& client,
                                                                         const core::Uuid& space_id,
                                                                         const std::optional<StartContext>& context) {
  if (!context) {
    auto fetched = co_await sender_client::get_event_space(client, space_id);
    if (!fetched) co_return std::unexpected(fetched.error());
    co_return fetched->revision;
  }
  // start_transmission has just compared this revision and status with the server, so an active
  // space needs no further request.
  if (context->status == protocol::SpaceStatus::Active) co_return context->revision;
  auto activated = co_await sender_client::set_event_space_state(client, space_id, context->revision, true);
  if (!activated) co_return std::unexpected(activated.error());
  // The answer must be about the requested space and show it active; otherwise the revision it
  // carries is of no use for the prepare request.
  if (activated->id != space_id || activated->status != protocol::SpaceStatus::Active) {
    co_return std::unexpected(ErrorKind::Conflict);
  }
  if (!of_own_organisation(state, activated->organization_id)) co_return std::unexpected(ErrorKind::Server);
  // start_broadcast_context builds its context from the listed spaces. Without this update the
  // list would keep the status and revision from before the activation, and a later
  // StartWithInputs built on it would end in Conflict.
  replace_listed_space(state.snapshot, *activated);
  co_return activated->revision;
}

// Asks the server to prepare a broadcast in the space and reads the event from its answer. Errors
// from sending or reading go back unchanged; Invalid means that the request could not be built and
// nothing was sent.
asio::awaitable<std::expected<Event, ErrorKind>> send_prepare(const sender_client::ApiClient& client,
                                                              const core::Uuid& space_id, const std::int64_t& revision,
                                                              const core::Uuid& request_id) {
  auto request = sender_client::endpoint_request(sender_client::endpoints::kPrepareBroadcast, {space_id});
  if (!request) co_return std::unexpected(ErrorKind::Invalid);
  core::json::Object body;
  body.emplace("expected_space_revision", core::json::Value(revision));
  body.emplace("request_id", core::json::Value(request_id.to_string()));
  request->body = core::json::Value(std::move(body));
  auto answer = co_await client.send_authorized(*request);
  if (!answer) co_return std::unexpected(answer.error());
  auto event = co_await sender_client::read_json_response<Event>(*answer);
  co_return event;
}

asio::awaitable<std::expected<protocol::IngestStartReport, ErrorKind>> send_ingest_start(
    const sender_client::ApiClient& client, const Event& prepared, const core::Uuid& key) {
  auto request = sender_client::endpoint_request(sender_client::endpoints::kIngestStart, {prepared.id});
  if (!request) co_return std::unexpected(ErrorKind::Invalid);
  core::json::Object body;
  // This is the revision of the event, not of the space, so it has to come from the prepare answer
  // of the same start.
  body.emplace("expected_event_revision", core::json::Value(prepared.revision));
  body.emplace("idempotency_key", core::json::Value(key.to_string()));
  request->body = core::json::Value(std::move(body));
  auto answer = co_await client.send_authorized(*request);
  if (!answer) co_return std::unexpected(answer.error());
  auto report = co_await sender_client::read_json_response<protocol::IngestStartReport>(*answer);
  co_return report;
}

// Besides the three closing states, an event whose end has been requested is refused whatever its
// status: a Prepared event with end_requested_at set cannot capture.
bool can_capture(const Event& event) {
  return event.status != EventStatus::Finalizing && event.status != EventStatus::Archived &&
         event.status != EventStatus::Expired && !event.end_requested_at;
}

// A report that names nil or repeated inputs is not an answer to this start.
bool report_well_formed(const RuntimeState& state, const protocol::IngestStartReport& report) {
  if (report.event.id.is_nil() || !of_own_organisation(state, report.event.organization_id)) return false;
  std::set<core::Uuid> sources;
  for (const auto& input : report.inputs) {
    // The insert reports false for an id already in the set, so a report listing inputs A, B, A is
    // rejected at its third entry. An empty list passes here and is caught by report_confirms.
    if (input.source_id.is_nil() || !sources.insert(input.source_id).second) return false;
  }
  return true;
}

bool report_confirms(const protocol::IngestStartReport& report, const Event& prepared,
                     const std::vector<Selection>& selections) {
  const Event& event = report.event;
  if (event.id != prepared.id || !broadcast_open(event)) return false;
  // Each selection needs an entry of its own source that is ready; further inputs in the report
  // are ignored. With A and B selected, a report of A ready and B not ready does not confirm the
  // start. start_transmission refuses empty selections earlier, so this test is not passed for
  // lack of inputs.
  return std::all_of(selections.begin(), selections.end(), [&](const Selection& selection) {
    return std::any_of(report.inputs.begin(), report.inputs.end(), [&](const protocol::IngestStartedInput& input) {
      return input.source_id == selection.source_id && input.ready;
    });
  });
}

}  // namespace

// Local checks come first, then the signal check, the prepare request, encoder access, the ingest
// start and finally the switch from checking to sending. Each step returns its error at once, so
// the order decides what has already changed when a start fails.
asio::awaitable<StepResult> start_transmission(RuntimeState& state, std::vector<Selection> selections,
                                               std::optional<StartContext> context) {
  auto cloned = clone_event_context(state);
  if (!cloned) co_return std::unexpected(cloned.error());
  const sender_client::ApiClient client = std::move(*cloned);
  if (!state.snapshot.selected_event_space_id) co_return std::unexpected(ErrorKind::NotFound);
  const core::Uuid space_id = *state.snapshot.selected_event_space_id;
  // A running signal check may stay, since it is reused or restarted below. Any other running
  // group blocks the start instead of being replaced.
  if (stream_group_running(state.stream_group) &&
      group_is_not_signal_check(stream_group_status(state.stream_group))) {
    co_return std::unexpected(ErrorKind::AudioAlreadyActive);
  }
  if (selections.empty()) co_return std::unexpected(ErrorKind::AudioInputNotReady);
  if (!state.snapshot.config_in_use) co_return std::unexpected(ErrorKind::NotFound);
  if (auto available =
          check_selections_available(*state.snapshot.config_in_use, selections, state.snapshot.input_devices);
      !available) {
    co_return available;
  }
  // The command handler compared the context with the local snapshot only; this compares it with
  // the server. If the operator saw revision 7 and the server now has 8, the start ends in
  // Conflict before capture is touched.
  if (context) {
    auto fetched = co_await sender_client::get_event_space(client, space_id);
    if (!fetched) co_return std::unexpected(fetched.error());
    if (fetched->revision != context->revision || fetched->status != context->status) {
      co_return std::unexpected(ErrorKind::Conflict);
    }
  }

  auto checked = co_await await_signal_check(state, space_id, selections);
  if (!checked) co_return checked;

  auto revision = co_await prepare_revision(state, client, space_id, context);
  if (!revision) co_return std::unexpected(revision.error());
  // The id is kept in the state per space, and the Stop command erases it after the broadcast has
  // ended, so that the next start gets a new one.
  const core::Uuid request_id = identity_for(state.prepare_request_ids, space_id);
  if (space_id.is_nil() || *revision <= 0) co_return std::unexpected(ErrorKind::Invalid);
  const std::int64_t space_revision = *revision;
  auto prepared = co_await send_prepare(client, space_id, space_revision, request_id);
  if (!prepared) co_return std::unexpected(prepared.error());
  if (prepared->id.is_nil() || !of_own_organisation(state, prepared->organization_id)) {
    co_return std::unexpected(ErrorKind::Server);
  }
  // Stored before the remaining checks, so the prepared event stays in the snapshot if a later
  // step fails. Stop needs it there to find the broadcast to end.
  state.snapshot.broadcast = *prepared;
  if (!can_capture(*prepared)) co_return std::unexpected(ErrorKind::EventCannotCapture);
  if (auto plan = check_stream_plan(prepared->config, selections); !plan) co_return plan;

  auto access = co_await sender_client::get_encoder_access(client, space_id);
  if (!access) co_return std::unexpected(access.error());
  if (!access->password) co_return std::unexpected(ErrorKind::EncoderNotConfigured);
  // The only copy of the password from here on; SecretString wipes it on every way out.
  const core::SecretString password = std::move(*access->password);
  access->password.reset();

  std::vector<UploadTarget> targets;
  for (const Selection& selection : selections) {
    // Each selection needs an MP3 encoder source with its own id. The targets are built before the
    // ingest start is sent, so a missing source ends the start before that request.
    auto source = std::find_if(access->sources.begin(), access->sources.end(), [&](const protocol::EncoderSource& s) {
      return s.source_id == selection.source_id && s.format == event_config::IcecastFormat::Mp3;
    });
    if (source == access->sources.end()) co_return std::unexpected(ErrorKind::EncoderNotConfigured);
    targets.push_back(UploadTarget{client, *source, password, space_id, prepared->id});
  }

  const core::Uuid key = identity_for(state.ingest_start_keys, prepared->id);
  if (prepared->id.is_nil() || prepared->revision <= 0 || key.is_nil()) co_return std::unexpected(ErrorKind::Invalid);
  auto report = co_await send_ingest_start(client, *prepared, key);
  if (!report) co_return std::unexpected(report.error());
  if (!report_well_formed(state, *report)) co_return std::unexpected(ErrorKind::Server);
  if (!report_confirms(*report, *prepared, selections)) co_return std::unexpected(ErrorKind::AudioUnavailable);
  // The plan was checked against the prepared configuration, but the streams start with the one in
  // the report, so that one is checked as well.
  if (auto plan = check_stream_plan(report->event.config, selections); !plan) co_return plan;
  // Several server requests have been awaited since the signal check passed, and the group may
  // have changed in that time.
  if (auto again = check_signal_checked(state.stream_group, space_id, selections); !again) co_return again;

  // Fetched while the check group still runs, so a failure here leaves that group untouched.
  auto environment = stream_environment_of(state);
  if (!environment) co_return std::unexpected(environment.error());
  // The check group and the sending group share state.stream_group, so the check must have stopped
  // before the sending group starts.
  auto stopped = co_await stop_stream_group(state.stream_group);
  if (!stopped) co_return stopped;
  auto started = start_stream_group(state.stream_group, *environment, space_id, selections, report->event.config,
                                    std::move(targets));
  if (!started) co_return std::unexpected(started.error());
  state.snapshot.stream_status = *started;
  // This moves the event out of the report, so it must follow start_stream_group, which reads the
  // event's configuration.
  store_broadcast(state, std::move(report->event), false);
  restart_route_receivers(state);
  co_return StepResult{};
}

namespace {

// The saved inputs go on air, with the confirmation a low measured rate needs.
asio::awaitable<StepResult> start_saved_inputs(RuntimeState& state,
                                               const std::optional<LowRateConfirmation>& confirmation) {
  if (auto confirmed = check_start_confirmation(state.snapshot, state.snapshot.selections, confirmation);
      !confirmed) {
    co_return confirmed;
  }
  // A copy, because start_transmission changes the snapshot while it runs and the saved selections
  // must stay in place.
  std::vector<Selection> selections = state.snapshot.selections;
  // Without a context the start skips the comparison with the server, and prepare_revision does
  // not activate the space.
  const std::optional<StartContext> no_context;
  auto result = co_await start_transmission(state, std::move(selections), no_context);
  co_return result;
}

}  // namespace

asio::awaitable<StepResult> run_arm(RuntimeState& state, command::Start&) {
  const std::optional<LowRateConfirmation> none;
  auto result = co_await start_saved_inputs(state, none);
  co_return result;
}

asio::awaitable<StepResult> run_arm(RuntimeState& state, command::StartWithInputs& command) {
  if (auto jobs = check_no_background_jobs(state); !jobs) co_return jobs;
  // The confirmation is checked against the selections in the command, not the saved ones, and
  // before they are moved out below.
  if (auto confirmed = check_start_confirmation(state.snapshot, command.selections, command.confirmation);
      !confirmed) {
    co_return confirmed;
  }
  std::vector<Selection> selections = std::move(command.selections);
  const std::optional<StartContext> context = command.context;
  auto result = co_await start_transmission(state, std::move(selections), context);
  co_return result;
}

asio::awaitable<StepResult> run_arm(RuntimeState& state, command::StartAfterConnection& command) {
  const std::optional<LowRateConfirmation> confirmation = command.confirmation;
  auto result = co_await start_saved_inputs(state, confirmation);
  co_return result;
}

}  // namespace quarn::app
