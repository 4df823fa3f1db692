#pragma once

// The statistics of the design preview: a load is answered with a fixed sample report
// for the requested period, an export with a notice, a close by clearing. The sample is
// written as JSON and read with the ordinary readers, so it passes every rule a
// server's answer must pass.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quarn/app/runtime/runtime_command.hpp"
#include "quarn/app/runtime/runtime_snapshot.hpp"
#include "quarn/app/statistics/statistics_workspace.hpp"
#include "quarn/core/time.hpp"
#include "quarn/protocol/statistics.hpp"

namespace quarn::app {

inline constexpr std::string_view kPreviewExportNotice = "Gestaltungsvorschau · Es wurde keine CSV-Datei gespeichert.";

void preview_statistics_report(RuntimeSnapshot& preview, const command::Statistics& command);
void add_preview_ai_section(RuntimeSnapshot& preview);
// The chart demo: the last seven days with the sample day rows.
void demo_statistics_workspace(StatisticsWorkspace& workspace, RuntimeSnapshot& preview, const core::Timestamp& now);
// One day row per present count n at position i: day start + i, n sessions and devices,
// 600 × n seconds.
std::vector<protocol::Day> collect_day_points(const core::Date& start, std::span<const std::optional<std::uint64_t>> counts);

}  // namespace quarn::app
