/*
 * Turns a report into one bar per local calendar day and lets the user pick a metric and a day.
 * statistics_day_points walks through the days of the period, so a day without data still gets a
 * place, marked as not recorded rather than zero. statistics_days_chart draws those points and
 * keeps the chosen day in the state as a date, since bar positions may shift with another report.
 */
#include "quarn/app/statistics/days_chart.hpp"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "quarn/app/statistics/report_view.hpp"
#include "quarn/app/statistics/statistics_period.hpp"
#include "quarn/core/time_zone.hpp"
#include "quarn/ui/bar_chart.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/labels.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "quarn/ui/tab_strip.hpp"

namespace quarn::app {

namespace {

namespace palette = ui::mirelo::palette;

constexpr std::array<std::string_view, 7> kWeekdays = {"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"};

std::string day_label(const core::Date& date) {
  const std::int64_t days = date.days_since_epoch();
  // The weekday list starts on Monday, so day 0 gives index 3, "Do". The second modulo is for days
  // before 1970: day -4 gives -1, then 6, "So".
  const std::int64_t weekday = ((days + 3) % 7 + 7) % 7;  // 1970-01-01 was a Thursday
  return fmt::format("{} · {}", kWeekdays[static_cast<std::size_t>(weekday)], format_statistics_day(date));
}

}  // namespace

std::vector<DayPoint> statistics_day_points(const protocol::Report& report, std::uint8_t metric) {
  const core::TimeZone zone = statistics_zone();
  const std::int64_t first = core::local_date(report.from, zone).days_since_epoch();
  const std::int64_t end = core::local_date(report.to, zone).days_since_epoch();
  std::vector<DayPoint> points;
  // The end day is left out: a period from 1 May to 4 May, local dates, gives the 1st, 2nd and
  // 3rd. Longer periods stop at kDaysChartMaxPoints, counted from the start.
  for (std::int64_t day = first; day < end && points.size() < kDaysChartMaxPoints; ++day) {
    DayPoint point;
    point.date = core::Date::from_days_since_epoch(day);
    point.label = day_label(point.date);
    const protocol::Day* row = nullptr;
    std::size_t rows = 0;
    for (const protocol::Day& d : report.daily) {
      if (d.day == point.date) {
        row = &d;
        ++rows;
      }
    }
    // Two rows for one day contradict each other, so that day is treated like a missing one.
    if (rows == 1) {
      switch (metric) {
        case 0:
          point.has_value = true;
          point.value = static_cast<double>(row->sessions);
          point.value_text = fmt::format("{}", row->sessions);
          break;
        case 1:
          if (std::isfinite(row->seconds) && row->seconds >= 0.0) {
            point.has_value = true;
            // The bar is scaled in hours while the text is made from the seconds: 5400 seconds
            // give a height of 1.5.
            point.value = row->seconds / 3600.0;
            point.value_text = format_listening_time(row->seconds);
          }
          break;
        // Metric 2, the devices, is handled here together with unknown numbers.
        default:
          point.has_value = true;
          point.value = static_cast<double>(row->devices);
          point.value_text = fmt::format("{}", row->devices);
          break;
      }
    }
    if (!point.has_value) point.value_text = std::string(kStatisticsNotRecorded);
    points.push_back(std::move(point));
  }
  return points;
}

void statistics_days_chart(DaysChartState& state, const protocol::Report& report) {
  static const std::array<ui::TabChoice, 3> kMetrics = {
      {{0, "Hörsitzungen"}, {1, "Hörzeit"}, {2, "Geräte"}}};
  ui::tab_strip("statistics-trend-metric", kMetrics, state.metric);
  ui::help_text(
      "Tageswerte in Europe/Berlin · Fehlende Tage sind keine Nullwerte. Einen Balken für den Tageswert "
      "auswählen.");
  const std::vector<DayPoint> points = statistics_day_points(report, state.metric);
  std::optional<std::size_t> selected;
  if (state.selected_day) {
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (points[i].date == *state.selected_day) selected = i;
    }
    // A day outside the new period is forgotten, so it does not come back selected when a later
    // report contains it.
    if (!selected) state.selected_day.reset();
  }
  std::vector<ui::BarRow> rows;
  rows.reserve(points.size());
  for (const DayPoint& p : points) {
    rows.push_back(ui::BarRow{p.has_value ? std::optional<double>(p.value) : std::nullopt, p.label, p.value_text});
  }
  const std::optional<std::size_t> clicked = ui::bar_chart(
      ui::BarChart{.selected = selected, .id = "statistics-days-chart", .rows = rows, .empty_text = "Keine Tageswerte im Zeitraum."});
  if (clicked) {
    selected = clicked;
    // Rows and points have the same order and length, so the index of the clicked bar is valid for
    // both.
    state.selected_day = points[*clicked].date;
  }
  if (state.selected_day && selected) {
    ui::label_owned(fmt::format("{} · {}", points[*selected].label, points[*selected].value_text),
                    ui::mirelo::text_size::kBody, palette::kText);
  }
}

}  // namespace quarn::app
