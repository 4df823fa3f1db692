#pragma once

// The statistics period: presets, the typed dates, the query built from them and the
// commands that carry it to the runtime. Day limits are calendar days in Europe/Berlin,
// whatever the computer's zone.

#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>

#include "quarn/app/runtime/runtime_command.hpp"
#include "quarn/app/runtime/runtime_snapshot.hpp"
#include "quarn/app/statistics/statistics_workspace.hpp"
#include "quarn/core/error_kind.hpp"
#include "quarn/core/time.hpp"
#include "quarn/core/time_zone.hpp"
#include "quarn/protocol/statistics_query.hpp"

namespace quarn::app {

inline constexpr std::string_view kStatisticsZoneName = "Europe/Berlin";

// Europe/Berlin (UTC only where the zone database is missing).
core::TimeZone statistics_zone();

// The calendar date of `now` in Europe/Berlin.
core::Date statistics_local_date(const core::Timestamp& now);

// The first and last day of a preset for today's local date; index 5 and every index
// outside 1..4 give today .. today.
std::pair<core::Date, core::Date> statistics_preset_range(std::size_t preset, const core::Date& today);

// A date exactly as "%Y-%m-%d" (four-digit year, two-digit month and day), nothing else.
std::optional<core::Date> parse_statistics_date(std::string_view text);

// Opening the workspace: this week, the selected event as its filter. None without a
// signed-in session.
std::optional<StatisticsWorkspace> new_statistics_workspace(const RuntimeSnapshot& snapshot,
                                                            const core::Timestamp& now);

// The query of the workspace's dates and filters; `Invalid` for any date or range fault.
std::expected<protocol::StatisticsQuery, core::ErrorKind> statistics_query_from_workspace(
    const StatisticsWorkspace& workspace, const core::TimeZone& zone = statistics_zone());

std::expected<command::Statistics, core::ErrorKind> statistics_load_command(const StatisticsWorkspace& workspace);
command::Statistics statistics_close_command(const StatisticsWorkspace& workspace);

// Sets the dates to the preset's range for `today` (not for "Individuell").
void apply_statistics_preset(StatisticsWorkspace& workspace, std::size_t preset, const core::Date& today);

}  // namespace quarn::app
