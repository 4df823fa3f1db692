#pragma once

// The runtime side of the statistics workspace: the `statistics` command starts a report
// load or a CSV export as the runtime's one statistics task, or leaves the view. The
// task's outcome reaches the state through `collect_statistics_task` (runtime_loop.hpp),
// which compares request ids, so an outcome nobody waits for any more is dropped.

#include <cstddef>
#include <cstdint>
#include <expected>

#include <boost/asio/awaitable.hpp>

#include "quarn/app/runtime/runtime_command.hpp"
#include "quarn/app/runtime/runtime_services.hpp"
#include "quarn/core/error_kind.hpp"
#include "quarn/protocol/statistics.hpp"
#include "quarn/protocol/statistics_query.hpp"
#include "quarn/sender_client/api_client.hpp"
#include "quarn/sender_client/endpoint_catalogue.hpp"

namespace quarn::app {

struct RuntimeState;

// The answer is read into one buffer of at most 64 MiB.
inline constexpr std::size_t kStatisticsBodyLimit = sender_client::endpoints::kStatistics.limit;
// A period of 366 days has at most 367 calendar days in any zone.
inline constexpr std::size_t kStatisticsMaxDays = 367;

// Checks the command against the session and the statistics state and starts the load
// or export task (it never waits for the server). A failing command leaves the state as
// it was.
std::expected<void, core::ErrorKind> run_statistics_command(RuntimeState& state, const command::Statistics& command);

// Loads the report of `query`: the session's token is read under the session lock, the
// request is sent without it, and the session must still be the same one (account and
// token) when the answer has been read. Yields the checked report or a failure kind.
boost::asio::awaitable<StatisticsOutput> load_statistics_report(sender_client::ApiClient client,
                                                                protocol::StatisticsQuery query);

// Whether a report answers `query`: the same period and zone, at most 367 days, and
// listening times that are finite and not below zero (negative zero counts as zero).
bool statistics_report_matches(const protocol::Report& report, const protocol::StatisticsQuery& query);

}  // namespace quarn::app
