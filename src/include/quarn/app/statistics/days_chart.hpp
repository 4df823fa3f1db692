#pragma once

// The overview's day chart: one bar per local calendar day of the report's period for
// the chosen metric; a day without exactly one usable figure is drawn as missing, never
// as zero.

#include <optional>
#include <string>
#include <vector>

#include "quarn/app/statistics/statistics_workspace.hpp"
#include "quarn/core/time.hpp"
#include "quarn/protocol/statistics.hpp"

namespace quarn::app {

inline constexpr std::size_t kDaysChartMaxPoints = 367;

struct DayPoint {
  bool has_value = false;
  double value = 0.0;
  std::string label;       // "Mo · 05.01.2026"
  std::string value_text;  // as shown, "Nicht erfasst" when missing
  core::Date date;
};

// The points of the report's period (Europe/Berlin) for the metric.
std::vector<DayPoint> statistics_day_points(const protocol::Report& report, std::uint8_t metric);

// Draws the metric tabs, the note, the bars and the selected day's line.
void statistics_days_chart(DaysChartState& state, const protocol::Report& report);

}  // namespace quarn::app
