/*
 * Drives the statistics command through loading, exporting, replacing and closing, with a scripted
 * server behind the client. run_statistics_command starts a task in state.statistics_task and sets
 * a loading or exporting flag in the snapshot; settle waits for that task, and
 * collect_statistics_task moves its outcome into the snapshot, which the tests then read. Reports
 * echo the query by default, and a case alters a field to see whether the answer is refused.
 * Requests are counted on the server, so a test can tell a refusal before sending from one after
 * it.
 */
#include <atomic>
#include <chrono>
#include <filesystem>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "quarn/app/runtime/connect_session.hpp"
#include "quarn/app/runtime/runtime_loop.hpp"
#include "quarn/app/runtime/statistics_command.hpp"
#include "signed_in_runtime.hpp"
#include "step_result.hpp"

namespace quarn::app {
namespace {

using testkit::failure_of;

namespace asio = boost::asio;
using core::ErrorKind;
using test_support::RecordedRequest;
using test_support::ScriptedResponse;

constexpr std::string_view kStatisticsPath = "/api/v1/admin/statistics";
// Europe/Berlin is one hour ahead of UTC in winter, so these two instants are midnight to midnight
// of one local day, the day that the report rows carry.
constexpr std::string_view kFrom = "2025-02-28T23:00:00Z";
constexpr std::string_view kTo = "2025-03-01T23:00:00Z";
constexpr std::string_view kKnownSpace = "22222222-2222-4222-8222-222222222222";
constexpr std::string_view kBroadcast = "33333333-3333-4333-8333-333333333333";
constexpr std::string_view kChannel = "44444444-4444-4444-8444-444444444444";

core::Timestamp instant(std::string_view text) { return core::Timestamp::parse_rfc3339(text).value(); }
core::Uuid id_of(std::string_view text) { return core::Uuid::parse(text).value(); }

// The baseline query: one local day with no language or id filter. The defaults of ReportFields
// echo it, so changing from, to or timezone on one side alone makes report and query differ.
protocol::StatisticsQuery day_query() {
  protocol::StatisticsQuery query;
  query.from = instant(kFrom);
  query.to = instant(kTo);
  query.timezone = "Europe/Berlin";
  return query;
}

// Times and seconds are kept as text so that a case can place an exact literal in the JSON, such
// as -0.0, -1e-300 or a time with nanoseconds. The default average fits the fixed three sessions:
// 3600 / 3 = 1200.
struct ReportFields {
  std::string from{kFrom};
  std::string to{kTo};
  std::string timezone = "Europe/Berlin";
  std::string seconds = "3600.0";
  std::string average_seconds = "1200.0";
  std::size_t days = 1;
  unsigned peak_listeners = 7;
};

std::string report_json(const ReportFields& f) {
  std::string daily;
  // Rows repeat the same day; only their number matters to the cases. The comma goes before every
  // row but the first, so 0 days gives an empty array and 2 days one comma.
  for (std::size_t i = 0; i < f.days; ++i) {
    if (i > 0) daily += ',';
    daily += R"({"day":"2025-03-01","sessions":3,"devices":2,"seconds":3600.0})";
  }
  return fmt::format(
      R"({{"as_of":"2025-03-02T08:00:00Z","from":"{}","to":"{}","timezone":"{}",)"
      R"("summary":{{"sessions":3,"devices":2,"seconds":{},"average_seconds":{},"peak_listeners":{}}},)"
      R"("live":{{"listeners":0,"devices":0,"channels":[]}},"daily":[{}],"facets":[],"channels":[],"broadcasts":[]}})",
      f.from, f.to, f.timezone, f.seconds, f.average_seconds, f.peak_listeners, daily);
}

// Dereferences the account, so it needs a signed-in state.
SessionScope scope_of(const RuntimeState& state) { return SessionScope{state.snapshot.server_key, state.snapshot.account->id}; }

// The last field chooses between load (false) and export (true). Each call draws a new request id,
// and a query of nullopt asks to close the statistics.
command::Statistics load_command(const RuntimeState& state, std::optional<protocol::StatisticsQuery> query) {
  return command::Statistics{scope_of(state), std::move(query), core::Uuid::new_v4(), false};
}

command::Statistics export_command(const RuntimeState& state, std::optional<protocol::StatisticsQuery> query) {
  return command::Statistics{scope_of(state), std::move(query), core::Uuid::new_v4(), true};
}

// Waits (bounded) for the statistics task to end and applies its outcome as the loop does.
asio::awaitable<void> settle(RuntimeState& state) {
  if (state.statistics_task) {
    // A second handle to the same task, so the wait doesn't depend on the slot while this
    // coroutine is suspended.
    TaskHandle<StatisticsOutput> task = state.statistics_task->task;
    const bool ended = co_await task.wait_for(std::chrono::seconds(20));
    EXPECT_TRUE(ended);
  }
  collect_statistics_task(state);
}

// The outcome of one load against the current routes.
asio::awaitable<StatisticsState> load_once(RuntimeState& state, const protocol::StatisticsQuery& query) {
  auto started = run_statistics_command(state, load_command(state, query));
  EXPECT_TRUE(started);
  co_await settle(state);
  // Returned as a copy, so a later command can't change what the caller compares. The report
  // inside is shared by pointer.
  co_return state.snapshot.statistics;
}

class StatisticsCommand : public testkit::SignedInRuntimeTest {
 protected:
  void serve_report(unsigned status, std::string body) {
    // The lambda captures status and body by value because it answers requests after serve_report
    // has returned.
    server.route("GET", std::string(kStatisticsPath), [status, body](const RecordedRequest&) {
      return ScriptedResponse::json(status, body);
    });
  }
  std::vector<RecordedRequest> statistics_requests() const {
    std::vector<RecordedRequest> out;
    for (const auto& r : server.requests()) {
      // path() leaves the query string out, which target keeps, so loads with different filters
      // are all counted.
      if (r.path() == kStatisticsPath) out.push_back(r);
    }
    return out;
  }
};

// ---- the query checks of the command ------------------------------------------------

TEST_F(StatisticsCommand, QueryChecksRefuseWithInvalidAndLeaveTheStateAlone) {
  const auto base = day_query();
  // Applies one change to a copy of the valid base, so each refusal can be traced to that change.
  auto with = [&](std::function<void(protocol::StatisticsQuery&)> change) {
    auto query = base;
    change(query);
    return query;
  };
  // 31 622 400 s is 366 days of 86 400 s. The range is checked to the nanosecond: a span of 31 622
  // 400 000 000 000 ns passes and one more is refused.
  const __int128 kSpan = static_cast<__int128>(31'622'400) * 1'000'000'000;
  struct Case {
    std::string name;
    protocol::StatisticsQuery query;
    bool accepted;
  };
  // Length limits count bytes and not meaning: 64 times the letter z passes although it names no
  // time zone. The nil ids must give Invalid, unlike an unknown event space, which gives NotFound
  // further down.
  const std::vector<Case> cases = {
      {"one day", base, true},
      {"from equals to", with([](auto& q) { q.to = q.from; }), false},
      {"from after to", with([&](auto& q) { std::swap(q.from, q.to); }), false},
      {"366 days exactly",
       with([&](auto& q) { q.to = core::Timestamp::from_total_nanos(q.from.total_nanos() + kSpan); }), true},
      {"366 days and 1 ns",
       with([&](auto& q) { q.to = core::Timestamp::from_total_nanos(q.from.total_nanos() + kSpan + 1); }), false},
      {"empty zone", with([](auto& q) { q.timezone.clear(); }), false},
      {"zone of 64 bytes", with([](auto& q) { q.timezone = std::string(64, 'z'); }), true},
      {"zone of 65 bytes", with([](auto& q) { q.timezone = std::string(65, 'z'); }), false},
      {"empty language", with([](auto& q) { q.language = ""; }), false},
      {"language of 64 bytes", with([](auto& q) { q.language = std::string(64, 'l'); }), true},
      {"language of 65 bytes", with([](auto& q) { q.language = std::string(65, 'l'); }), false},
      {"nil event space", with([](auto& q) { q.event_space_id = core::Uuid{}; }), false},
      {"nil broadcast", with([](auto& q) { q.broadcast_id = core::Uuid{}; }), false},
      {"nil channel", with([](auto& q) { q.channel_id = core::Uuid{}; }), false},
  };
  serve_report(404, "{}");
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // Drops the task and state of the round before. Without it the task of an accepted case
      // would still fill the slot when the next case expects it empty.
      clear_statistics_state(state);
      auto result = run_statistics_command(state, load_command(state, c.query));
      if (c.accepted) {
        EXPECT_TRUE(result);
        EXPECT_TRUE(state.statistics_task);
        EXPECT_TRUE(state.snapshot.statistics.loading);
        EXPECT_EQ(state.snapshot.statistics.query, c.query);
      } else {
        EXPECT_EQ(failure_of(result), ErrorKind::Invalid);
        EXPECT_FALSE(state.statistics_task);
        EXPECT_FALSE(state.snapshot.statistics.loading);
        EXPECT_FALSE(state.snapshot.statistics.query);
      }
    }
    clear_statistics_state(state);
    // The task checks again on its own and sends nothing for a refused query.
    auto query = with([](auto& q) { q.to = q.from; });
    sender_client::ApiClient client = *state.api_client;
    const std::size_t sent_before = statistics_requests().size();
    StatisticsOutput output = co_await load_statistics_report(client, query);
    const ErrorKind* kind = std::get_if<ErrorKind>(&output);
    EXPECT_TRUE(kind && *kind == ErrorKind::Invalid);
    EXPECT_EQ(statistics_requests().size(), sent_before);
  });
}

// ---- the request ----------------------------------------------------------------------

TEST_F(StatisticsCommand, QueryStringIsFormEncodedInByteOrderOfTheNames) {
  struct Case {
    std::string name;
    protocol::StatisticsQuery query;
    std::string target;
  };
  // Byte order puts timezone before to, because i sorts before o, and broadcast_id first of all.
  auto all = day_query();
  all.event_space_id = id_of(kKnownSpace);
  all.broadcast_id = id_of(kBroadcast);
  all.channel_id = id_of(kChannel);
  all.language = "de";
  auto odd_language = day_query();
  // Form encoding turns the space into + and leaves * - . _ as they are, while the two UTF-8 bytes
  // of ä become %C3%A4 and / & = become %2F %26 %3D. Left raw, the & would end the value and start
  // another parameter.
  odd_language.language = "de CH*-._\xC3\xA4/&=";
  const std::vector<Case> cases = {
      {"no filters", day_query(),
       "/api/v1/admin/statistics?from=2025-02-28T23%3A00%3A00Z&timezone=Europe%2FBerlin&to=2025-03-01T23%3A00%3A00Z"},
      {"every filter", all,
       fmt::format("/api/v1/admin/statistics?broadcast_id={}&channel_id={}&event_space_id={}"
                   "&from=2025-02-28T23%3A00%3A00Z&language=de&timezone=Europe%2FBerlin&to=2025-03-01T23%3A00%3A00Z",
                   kBroadcast, kChannel, kKnownSpace)},
      {"language with reserved bytes", odd_language,
       "/api/v1/admin/statistics?from=2025-02-28T23%3A00%3A00Z&language=de+CH*-._%C3%A4%2F%26%3D"
       "&timezone=Europe%2FBerlin&to=2025-03-01T23%3A00%3A00Z"},
  };
  serve_report(200, report_json({}));
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    // The filter has to name a space the snapshot knows; otherwise the command answers NotFound
    // and sends nothing, as the refusal cases below show.
    protocol::EventSpace space;
    space.id = id_of(kKnownSpace);
    state.snapshot.event_spaces = std::make_shared<const std::vector<protocol::EventSpace>>(1, space);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::size_t before = statistics_requests().size();
      StatisticsState after = co_await load_once(state, c.query);
      EXPECT_TRUE(after.report);
      auto requests = statistics_requests();
      EXPECT_EQ(requests.size(), before + 1);
      // A failed EXPECT doesn't end the loop, so this keeps back() from being called on an empty
      // list or from returning the previous case's request.
      if (requests.size() != before + 1) continue;
      EXPECT_EQ(requests.back().method, "GET");
      EXPECT_EQ(requests.back().target, c.target);
      EXPECT_EQ(requests.back().header("authorization"), std::optional<std::string_view>("Bearer a1"));
    }
  });
}

// ---- the answer -----------------------------------------------------------------------

TEST_F(StatisticsCommand, AnswersEndTheLoadWithAReportOrAKind) {
  auto body = [](std::function<void(ReportFields&)> change) {
    ReportFields fields;
    change(fields);
    return report_json(fields);
  };
  struct Case {
    std::string name;
    unsigned status;
    std::string body;
    std::optional<ErrorKind> error;  // none: the report is loaded
  };
  // A readable 200 that doesn't fit the query gives Invalid, while a body that can't be parsed
  // gives Server. A 366-day range starting at midday touches 367 dates, which fits the limit
  // between 367 and 368 rows. -0.0 passes because it isn't below zero; -1e-300 is, however small.
  const std::vector<Case> cases = {
      {"matching report", 200, report_json({}), std::nullopt},
      {"367 days", 200, body([](auto& f) { f.days = 367; }), std::nullopt},
      {"negative zero seconds", 200, body([](auto& f) { f.seconds = "-0.0"; }), std::nullopt},
      {"negative zero average", 200, body([](auto& f) { f.average_seconds = "-0.0"; }), std::nullopt},
      {"368 days", 200, body([](auto& f) { f.days = 368; }), ErrorKind::Invalid},
      {"other zone echoed", 200, body([](auto& f) { f.timezone = "UTC"; }), ErrorKind::Invalid},
      {"other from echoed", 200, body([](auto& f) { f.from = "2025-02-28T23:00:00.000000001Z"; }), ErrorKind::Invalid},
      {"other to echoed", 200, body([](auto& f) { f.to = "2025-03-02T23:00:00Z"; }), ErrorKind::Invalid},
      {"negative seconds", 200, body([](auto& f) { f.seconds = "-0.5"; }), ErrorKind::Invalid},
      {"negative average", 200, body([](auto& f) { f.average_seconds = "-1e-300"; }), ErrorKind::Invalid},
      {"unreadable body", 200, R"({"as_of":)", ErrorKind::Server},
      {"400", 400, "{}", ErrorKind::Invalid},
      {"401", 401, "{}", ErrorKind::Unauthorized},
      {"403", 403, "{}", ErrorKind::Unauthorized},
      {"404", 404, "{}", ErrorKind::NotFound},
      {"409", 409, "{}", ErrorKind::Conflict},
      {"422", 422, "{}", ErrorKind::Invalid},
      {"429", 429, "{}", ErrorKind::RateLimited},
      {"503", 503, "{}", ErrorKind::Server},
  };
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      serve_report(c.status, c.body);
      StatisticsState after = co_await load_once(state, day_query());
      EXPECT_FALSE(state.statistics_task);
      EXPECT_FALSE(after.loading);
      EXPECT_FALSE(after.exporting);
      EXPECT_FALSE(after.export_path);
      EXPECT_EQ(after.error, c.error);
      EXPECT_EQ(after.report != nullptr, !c.error);
      EXPECT_EQ(after.query, day_query());
      EXPECT_EQ(after.scope, scope_of(state));
      if (after.report) {
        EXPECT_EQ(after.report->summary.peak_listeners, 7u);
      }
    }
  });
}

TEST_F(StatisticsCommand, SummaryTimesMustBeFiniteAndNotBelowZero) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double seconds;
    double average;
    bool matches;
  };
  // JSON has no literal for NaN or the infinities, so these values go straight to
  // statistics_report_matches. NaN compares false with everything, so a test for below zero alone
  // would let it pass, and +inf isn't below zero either.
  const std::vector<Case> cases = {{0.0, 0.0, true},   {-0.0, -0.0, true}, {nan, 1.0, false},
                                   {1.0, nan, false},  {inf, 1.0, false},  {1.0, -inf, false},
                                   {-1e-9, 1.0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} / {}", c.seconds, c.average));
    protocol::Report report;
    report.from = instant(kFrom);
    report.to = instant(kTo);
    report.timezone = "Europe/Berlin";
    report.summary.metric.seconds = c.seconds;
    report.summary.metric.average_seconds = c.average;
    EXPECT_EQ(statistics_report_matches(report, day_query()), c.matches);
  }
}

TEST_F(StatisticsCommand, BodyAnnouncedOneByteOverTheLimitIsServer) {
  // The announced length alone decides; the small body behind it is never read.
  server.route("GET", std::string(kStatisticsPath), [](const RecordedRequest&) {
    ScriptedResponse response = ScriptedResponse::json(200, report_json({}));
    // The body itself is the matching report that loads in the answer test, so the Server kind can
    // come only from this one byte over the limit.
    response.declared_length = kStatisticsBodyLimit + 1;
    return response;
  });
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    StatisticsState over = co_await load_once(state, day_query());
    EXPECT_FALSE(over.report);
    EXPECT_EQ(over.error, ErrorKind::Server);
  });
}

// A session that changed while the answer was on its way: the report is not the current
// session's.
TEST_F(StatisticsCommand, TokenChangedDuringTheRequestIsUnauthorized) {
  using Bell = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  // Rung by the server's handler once the request is in. A concurrent channel may be used from
  // several threads, which is needed because the handler blocks while the coroutine goes on.
  std::shared_ptr<Bell> arrived;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  server.route("GET", std::string(kStatisticsPath), [&arrived, released](const RecordedRequest&) {
    arrived->try_send(boost::system::error_code{});
    released.wait();
    return ScriptedResponse::json(200, report_json({}));
  });
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    // Must exist before the load starts, since the handler dereferences it. Capacity 1 holds the
    // ring when it comes before async_receive; without a buffer try_send would drop it.
    arrived = std::make_shared<Bell>(executor, 1);
    auto started = run_statistics_command(state, load_command(state, day_query()));
    EXPECT_TRUE(started);
    co_await arrived->async_receive(asio::use_awaitable);
    {
      // The token is replaced under the session lock while the answer is held back. The inner
      // block destroys the lock before the answer is released, so the load can't be kept waiting
      // by it.
      sender_client::SessionLock lock = co_await state.api_client->lock_session();
      if (lock.slot()) lock.slot()->access_token = core::SecretString("a2");
    }
    // Without this the handler would stay blocked and settle would run into its 20-second bound.
    release.set_value();
    co_await settle(state);
    EXPECT_FALSE(state.snapshot.statistics.report);
    EXPECT_EQ(state.snapshot.statistics.error, ErrorKind::Unauthorized);
    arrived.reset();  // a channel must not outlive its io_context
  });
}

// ---- replacing and closing --------------------------------------------------------------

// The first load's request never gets an answer; only an abort ends it.
class StalledFirstLoad : public StatisticsCommand {
 protected:
  StalledFirstLoad() {
    server.route("GET", std::string(kStatisticsPath), [](const RecordedRequest& request) {
      // One route serves both kinds of load and tells them apart by the query string. The 99 peak
      // listeners, in place of the default 7, mark a report as the answer to an unstalled load.
      if (request.target.find("language=stall") != std::string::npos) {
        ScriptedResponse stalled;
        stalled.stall_before_head = true;
        return stalled;
      }
      ReportFields fields;
      fields.peak_listeners = 99;
      return ScriptedResponse::json(200, report_json(fields));
    });
  }
  static protocol::StatisticsQuery stalled_query() {
    auto query = day_query();
    query.language = "stall";
    return query;
  }
};

TEST_F(StalledFirstLoad, SecondLoadAbortsTheFirstAndOnlyItsResultCounts) {
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    auto first = run_statistics_command(state, load_command(state, stalled_query()));
    EXPECT_TRUE(first);
    if (!state.statistics_task) co_return;
    // This handle outlives the slot's own, which the second load replaces, so the first task can
    // still be watched to its end.
    TaskHandle<StatisticsOutput> first_task = state.statistics_task->task;

    const command::Statistics second = load_command(state, day_query());
    auto started = run_statistics_command(state, second);
    EXPECT_TRUE(started);
    EXPECT_EQ(state.snapshot.statistics.request_id, second.request_id);
    co_await settle(state);
    EXPECT_TRUE(state.snapshot.statistics.report);
    if (state.snapshot.statistics.report) {
      EXPECT_EQ(state.snapshot.statistics.report->summary.peak_listeners, 99u);
    }
    EXPECT_EQ(state.snapshot.statistics.query, day_query());

    // The abort need not have taken effect yet, so the end is awaited. An empty take_result means
    // that the task was aborted and gave no output.
    const bool ended = co_await first_task.wait_for(std::chrono::seconds(30));
    EXPECT_TRUE(ended);
    EXPECT_FALSE(first_task.take_result());
  });
}

TEST_F(StalledFirstLoad, CloseAbortsTheLoadAndClearsTheState) {
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    auto started = run_statistics_command(state, load_command(state, stalled_query()));
    EXPECT_TRUE(started);
    if (!state.statistics_task) co_return;
    TaskHandle<StatisticsOutput> task = state.statistics_task->task;

    auto closed = co_await testkit::handle(state, load_command(state, std::nullopt));
    EXPECT_TRUE(closed);
    EXPECT_FALSE(state.statistics_task);
    const StatisticsState& s = state.snapshot.statistics;
    EXPECT_FALSE(s.scope || s.query || s.request_id || s.report || s.export_path || s.error);
    EXPECT_FALSE(s.loading || s.exporting);

    const bool ended = co_await task.wait_for(std::chrono::seconds(30));
    EXPECT_TRUE(ended);
    EXPECT_FALSE(task.take_result());
    // Collecting after the aborted task has ended must find nothing to apply; otherwise a late
    // outcome would bring the closed view back.
    collect_statistics_task(state);
    EXPECT_FALSE(state.snapshot.statistics.request_id);
  });
}

// ---- export ---------------------------------------------------------------------------

asio::awaitable<StatisticsOutput> export_outcome(StatisticsOutput output) { co_return output; }

struct ExportCall {
  SessionScope scope;
  std::shared_ptr<const protocol::Report> report;
  protocol::StatisticsQuery query;
};

TEST_F(StatisticsCommand, ExportStartsTheExportTaskWithTheLoadedReportAndKeepsIt) {
  serve_report(200, report_json({}));
  struct Case {
    std::string name;
    StatisticsOutput output;
    std::optional<std::string> export_path;
    std::optional<ErrorKind> error;
  };
  // The three outputs cover a saved file, a dismissed dialog and an error. Their order counts: the
  // second export starts while the path of the first is still in the state, so the check for an
  // empty export_path shows that the start clears it.
  const std::vector<Case> cases = {
      {"saved", std::filesystem::path("/tmp/statistik.csv"), "/tmp/statistik.csv", std::nullopt},
      {"dialog dismissed", std::monostate{}, std::nullopt, std::nullopt},
      {"failed", ErrorKind::ExportFileUnavailable, std::nullopt, ErrorKind::ExportFileUnavailable},
  };
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    std::vector<ExportCall> calls;
    // The factory reads through this pointer, so each round must set it before its command starts
    // an export.
    const StatisticsOutput* next = nullptr;
    state.services.start_statistics_export = [&](asio::any_io_executor, asio::any_io_executor, SessionScope scope,
                                                 std::shared_ptr<const protocol::Report> report,
                                                 protocol::StatisticsQuery query, sender_client::ApiClient) {
      calls.push_back(ExportCall{scope, report, query});
      auto body = export_outcome(*next);
      return TaskHandle<StatisticsOutput>::spawn(state.executor, std::move(body));
    };
    StatisticsState loaded = co_await load_once(state, day_query());
    EXPECT_TRUE(loaded.report);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      next = &c.output;
      // An export has to name the same query as the loaded report; another one is refused as a
      // Conflict.
      const command::Statistics command = export_command(state, day_query());
      auto started = co_await testkit::handle(state, command);
      EXPECT_TRUE(started);
      const StatisticsState& s = state.snapshot.statistics;
      EXPECT_TRUE(s.exporting);
      EXPECT_FALSE(s.loading);
      EXPECT_FALSE(s.export_path);
      EXPECT_FALSE(s.error);
      EXPECT_EQ(s.request_id, command.request_id);
      EXPECT_EQ(s.report, loaded.report);
      EXPECT_EQ(check_no_background_jobs(state), std::unexpected(ErrorKind::ExportActive));
      co_await settle(state);
      EXPECT_FALSE(s.exporting);
      EXPECT_EQ(s.export_path, c.export_path);
      EXPECT_EQ(s.error, c.error);
      EXPECT_EQ(s.report, loaded.report);
    }
    EXPECT_EQ(calls.size(), cases.size());
    for (const ExportCall& call : calls) {
      EXPECT_EQ(call.scope, scope_of(state));
      EXPECT_EQ(call.report, loaded.report);  // shared, not copied
      EXPECT_EQ(call.query, day_query());
    }
    // A later load clears what the export left.
    StatisticsState reloaded = co_await load_once(state, day_query());
    EXPECT_FALSE(reloaded.export_path);
    // The failed case ran last, so an ExportFileUnavailable was in the state before this load.
    EXPECT_FALSE(reloaded.error);
    // Compares addresses. loaded still owns the old report, so the new one can't have been given
    // the same address.
    EXPECT_NE(reloaded.report, loaded.report);
  });
}

// Refused commands change nothing: neither the state nor the task slot.
TEST_F(StatisticsCommand, RefusedCommandsLeaveStateAndTaskAsTheyWere) {
  serve_report(200, report_json({}));
  // arrange changes the state after a successful load, and command is then built from the changed
  // state. That order lets a case spoil either the state or the command.
  struct Case {
    std::string name;
    std::function<void(RuntimeState&)> arrange;
    std::function<command::Statistics(const RuntimeState&)> command;
    ErrorKind expected;
  };
  // The flags are set by hand with no task behind them, so the refusal rests on the snapshot and
  // the slot can be checked to stay empty.
  auto exporting = [](RuntimeState& s) { s.snapshot.statistics.exporting = true; };
  auto loading = [](RuntimeState& s) { s.snapshot.statistics.loading = true; };
  auto no_factory = [](RuntimeState& s) { s.services.start_statistics_export = nullptr; };
  auto no_report = [](RuntimeState& s) { s.snapshot.statistics.report.reset(); };
  auto nothing = [](RuntimeState&) {};
  auto load_day = [](const RuntimeState& s) { return load_command(s, day_query()); };
  auto export_day = [](const RuntimeState& s) { return export_command(s, day_query()); };
  // Two scopes are checked. If the loaded state's scope differs from the session, an export gives
  // Conflict; if the command's own scope differs, the answer is AccountChanged, even for a close,
  // as the case with another server shows. The load of an unknown space is refused without a
  // request.
  const std::vector<Case> cases = {
      {"export while a load runs", loading, export_day, ErrorKind::Conflict},
      {"export while an export runs", exporting, export_day, ErrorKind::Conflict},
      {"export of changed filters", nothing,
       [](const RuntimeState& s) {
         auto query = day_query();
         query.language = "en";
         return export_command(s, query);
       },
       ErrorKind::Conflict},
      {"export for a state of another session",
       [](RuntimeState& s) { s.snapshot.statistics.scope->account_id = core::Uuid::new_v4(); }, export_day,
       ErrorKind::Conflict},
      {"export without report", no_report, export_day, ErrorKind::NotFound},
      {"export without export subsystem", no_factory, export_day, ErrorKind::RuntimeUnavailable},
      {"load while an export runs", exporting, load_day, ErrorKind::ExportActive},
      {"load of an unknown event space", nothing,
       [](const RuntimeState& s) {
         auto query = day_query();
         query.event_space_id = id_of(kKnownSpace);
         return load_command(s, query);
       },
       ErrorKind::NotFound},
      {"command of another account", nothing,
       [](const RuntimeState& s) {
         auto command = load_command(s, day_query());
         command.scope.account_id = core::Uuid::new_v4();
         return command;
       },
       ErrorKind::AccountChanged},
      {"command of another server", nothing,
       [](const RuntimeState& s) {
         auto command = load_command(s, std::nullopt);
         command.scope.server_key = "https://other.example/";
         return command;
       },
       ErrorKind::AccountChanged},
      {"no client", [](RuntimeState& s) { s.api_client.reset(); }, load_day, ErrorKind::Unauthorized},
  };
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    const sender_client::ApiClient client = *state.api_client;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      state.api_client = client;
      // Installed again each round, since one case removes it. It must not be called: every case
      // is refused before an export could start.
      state.services.start_statistics_export = [](asio::any_io_executor, asio::any_io_executor, SessionScope,
                                                  std::shared_ptr<const protocol::Report>, protocol::StatisticsQuery,
                                                  sender_client::ApiClient) {
        ADD_FAILURE() << "export started";
        return TaskHandle<StatisticsOutput>{};
      };
      StatisticsState loaded = co_await load_once(state, day_query());
      EXPECT_TRUE(loaded.report);
      c.arrange(state);
      // Copied after arrange, so the comparison covers what the command did and not the
      // preparation.
      const StatisticsState before = state.snapshot.statistics;
      const std::size_t requests = statistics_requests().size();

      auto result = run_statistics_command(state, c.command(state));
      EXPECT_EQ(failure_of(result), c.expected);
      const StatisticsState& after = state.snapshot.statistics;
      EXPECT_EQ(after.scope, before.scope);
      EXPECT_EQ(after.query, before.query);
      EXPECT_EQ(after.request_id, before.request_id);
      EXPECT_EQ(after.report, before.report);
      EXPECT_EQ(after.loading, before.loading);
      EXPECT_EQ(after.exporting, before.exporting);
      EXPECT_EQ(after.error, before.error);
      EXPECT_FALSE(state.statistics_task);
      EXPECT_EQ(statistics_requests().size(), requests);
      // Clears flags a case set by hand. A leftover exporting would make the next round's load end
      // in ExportActive.
      state.snapshot.statistics = StatisticsState{};
    }
  });
}

TEST_F(StatisticsCommand, ConnectionTestRefusesTheCommand) {
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    // A default-constructed task is enough, since the refusal depends on the slot being filled.
    // The command is otherwise valid, so ConnectionTesting can't come from its query.
    state.connection_test_task.emplace();
    auto result = co_await testkit::handle(state, load_command(state, day_query()));
    EXPECT_EQ(failure_of(result), ErrorKind::ConnectionTesting);
    EXPECT_FALSE(state.snapshot.statistics.loading);
    state.connection_test_task.reset();
  });
}

}  // namespace
}  // namespace quarn::app
