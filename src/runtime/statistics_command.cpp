// The statistics command and the report load it starts.

#include "quarn/app/runtime/statistics_command.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "quarn/app/runtime/command_arms.hpp"
#include "quarn/app/runtime/connect_session.hpp"
#include "quarn/app/runtime/runtime_state.hpp"
#include "quarn/core/secret_string.hpp"
#include "quarn/sender_client/endpoint_catalogue.hpp"
#include "quarn/sender_client/export_api.hpp"

namespace quarn::app {

namespace asio = boost::asio;
using core::ErrorKind;

namespace {

// While the list of spaces has not been loaded, no space counts as known, so a query filtered by
// space ends in NotFound.
bool space_is_known(const RuntimeSnapshot& snapshot, const core::Uuid& space_id) {
  if (!snapshot.event_spaces) return false;
  return std::ranges::any_of(*snapshot.event_spaces,
                             [&](const protocol::EventSpace& space) { return space.id == space_id; });
}

// Finite and not below zero; -0.0 compares equal to zero and passes.
bool non_negative_seconds(double seconds) { return std::isfinite(seconds) && !(seconds < 0); }

// Replacing the slot's task aborts the one it held.
void drop_statistics_task(RuntimeState& state) {
  // The abort has to come before the reset, because afterwards there is no handle left to stop the
  // task with. An empty slot is fine.
  if (state.statistics_task) state.statistics_task->task.abort();
  state.statistics_task.reset();
}

// Exports the report already held in the state. The caller must have checked that api_client is
// set, since it is dereferenced here.
std::expected<void, ErrorKind> start_export(RuntimeState& state, const command::Statistics& command,
                                            const protocol::StatisticsQuery& query) {
  StatisticsState& statistics = state.snapshot.statistics;
  // The export must name the scope and query the held report was loaded for: with a report for
  // January on display, a request for February is a Conflict. A load or export still under way
  // refuses it too.
  if (statistics.scope != command.scope || statistics.query != query || statistics.loading || statistics.exporting) {
    return std::unexpected(ErrorKind::Conflict);
  }
  if (!statistics.report) return std::unexpected(ErrorKind::NotFound);
  // Without an export subsystem nothing may change: the report stays idle as it was.
  if (!state.services.start_statistics_export) return std::unexpected(ErrorKind::RuntimeUnavailable);

  // All refusals lie above this point, so a refused export leaves the state untouched. The outcome
  // of an earlier export is cleared, while the report itself stays.
  statistics.request_id = command.request_id;
  statistics.exporting = true;
  statistics.error.reset();
  statistics.export_path.reset();
  TaskHandle<StatisticsOutput> task =
      state.services.start_statistics_export(state.executor, state.blocking, command.scope,
                                             statistics.report, query, *state.api_client);
  drop_statistics_task(state);
  state.statistics_task = StatisticsTask{command.scope, command.request_id, std::move(task)};
  return {};
}

// Starts a new load, replacing one that is still running; a running export is not replaced but
// refuses the load.
std::expected<void, ErrorKind> start_load(RuntimeState& state, const command::Statistics& command,
                                          const protocol::StatisticsQuery& query) {
  StatisticsState& statistics = state.snapshot.statistics;
  if (statistics.exporting) return std::unexpected(ErrorKind::ExportActive);
  if (query.event_space_id && !space_is_known(state.snapshot, *query.event_space_id)) {
    return std::unexpected(ErrorKind::NotFound);
  }
  // The old task is aborted before the state is rebuilt from its defaults, so nothing of the
  // previous query remains beside the new one.
  drop_statistics_task(state);
  statistics = StatisticsState{};
  statistics.scope = command.scope;
  statistics.query = query;
  statistics.request_id = command.request_id;
  statistics.loading = true;

  // The coroutine runs on after this function has returned and the command may be gone, so it gets
  // its own client and query. Its parameters are taken by value for the same reason; references
  // would dangle.
  sender_client::ApiClient client = *state.api_client;
  protocol::StatisticsQuery task_query = query;
  auto body = load_statistics_report(client, task_query);
  state.statistics_task = StatisticsTask{command.scope, command.request_id,
                                         TaskHandle<StatisticsOutput>::spawn(state.executor, std::move(body))};
  return {};
}

// The account and token the request was sent with.
struct SentWith {
  core::Uuid account_id;
  core::SecretString token;
};

}  // namespace

// Range and time zone must come back exactly as asked, so a well-formed report for another period
// is still refused.
bool statistics_report_matches(const protocol::Report& report, const protocol::StatisticsQuery& query) {
  if (report.from != query.from || report.to != query.to || report.timezone != query.timezone) return false;
  if (report.daily.size() > kStatisticsMaxDays) return false;
  const protocol::Metric& summary = report.summary.metric;
  return non_negative_seconds(summary.seconds) && non_negative_seconds(summary.average_seconds);
}

// The scope is compared before anything else, so a command issued under another account can
// neither clear nor replace the current statistics. A command without a query is the request to
// clear them.
std::expected<void, ErrorKind> run_statistics_command(RuntimeState& state, const command::Statistics& command) {
  const std::optional<SessionScope> scope = session_scope_of(state.snapshot);
  if (!scope || *scope != command.scope) return std::unexpected(ErrorKind::AccountChanged);
  if (!state.api_client) return std::unexpected(ErrorKind::Unauthorized);

  if (!command.query) {
    clear_statistics_state(state);
    return {};
  }
  const protocol::StatisticsQuery& query = *command.query;
  if (auto checked = sender_client::check_statistics_query(query); !checked) {
    return std::unexpected(checked.error());
  }
  if (command.export_csv) return start_export(state, command, query);
  return start_load(state, command, query);
}

// Each early exit yields an error kind as the output, and only the last statement yields a report.
// Nothing here touches RuntimeState, which is why it can run as a separate task.
asio::awaitable<StatisticsOutput> load_statistics_report(sender_client::ApiClient client,
                                                         protocol::StatisticsQuery query) {
  // This function can be called without run_statistics_command, so it checks the query itself.
  if (auto checked = sender_client::check_statistics_query(query); !checked) co_return checked.error();
  const std::string query_string = protocol::statistics_query_string(query);
  if (query_string.empty()) co_return ErrorKind::Invalid;
  auto path = sender_client::fill_path(sender_client::endpoints::kStatistics.path, {query_string});
  if (!path) co_return ErrorKind::Invalid;

  // The session lock is held only while the token is read, never across the request.
  std::optional<SentWith> sent_with;
  {
    sender_client::SessionLock lock = co_await client.lock_session();
    auto token = co_await client.get_fresh_access_token(lock);
    if (!token) co_return token.error();
    // The slot is read after the token call and under the same lock, so the account id and the
    // token stored below describe one session. An empty slot must leave here, before it is
    // dereferenced.
    if (!lock.slot()) co_return ErrorKind::Unauthorized;
    sent_with.emplace(SentWith{lock.slot()->user.id, std::move(*token)});
  }

  auto request = client.build_request(sender_client::HttpMethod::Get, *path, &sent_with->token, nullptr,
                                      sender_client::endpoints::kStatistics.timeout);
  if (!request) co_return ErrorKind::Network;
  auto answer = co_await client.execute_request(std::move(*request));
  if (!answer) co_return ErrorKind::Network;
  // The status is judged before the body is read, so an error answer costs no download and its
  // text is never parsed.
  if (auto kind = sender_client::error_for_status(answer->status())) co_return *kind;
  sender_client::ApiResponse response{std::move(*answer)};
  auto body = co_await sender_client::read_body_limited(response, kStatisticsBodyLimit);
  if (!body) co_return body.error();

  // An answer that arrives after a sign-out, a new sign-in or a token refresh belongs to
  // a session that is no longer the one it was asked for.
  {
    sender_client::SessionLock lock = co_await client.lock_session();
    const sender_client::SessionSlot& slot = lock.slot();
    if (!slot || slot->user.id != sent_with->account_id || !(slot->access_token == sent_with->token)) {
      co_return ErrorKind::Unauthorized;
    }
  }

  // Parsing waits until the session check has passed. Text that cannot be read is a Server error,
  // while a readable report that does not fit the query is Invalid.
  auto report = protocol::read_report_text(*body);
  if (!report) co_return ErrorKind::Server;
  if (!statistics_report_matches(*report, query)) co_return ErrorKind::Invalid;
  co_return std::make_shared<const protocol::Report>(std::move(*report));
}

// Completes without suspending: success means that the load or export was started or the state
// cleared, not that a report has arrived.
asio::awaitable<StepResult> run_arm(RuntimeState& state, command::Statistics& command) {
  co_return run_statistics_command(state, command);
}

}  // namespace quarn::app
