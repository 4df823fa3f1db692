#pragma once

// The body of a loaded statistics report: the "Stand" line, the five tabs and what each
// shows, and the table and number formats every statistics view shares. It only reads
// the report; the workspace keeps the open tab and the views' own states.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/app/statistics/statistics_workspace.hpp"
#include "quarn/core/time.hpp"
#include "quarn/protocol/statistics.hpp"

namespace quarn::app {

using StatRow = std::vector<std::string>;
using StatRows = std::vector<StatRow>;

inline constexpr std::string_view kStatisticsNotRecorded = "Nicht erfasst";
inline constexpr std::string_view kStatisticsEmptyTable = "Keine erfassten Daten im ausgewählten Zeitraum.";

// Whole seconds (halves away from zero): "{} min {:02} s" below an hour, else
// "{} h {:02} min"; negative or not finite: "Nicht erfasst" (-0 counts as 0).
std::string format_listening_time(double seconds);
// Milliseconds as "{:.2} s"; none, negative or not finite: "Nicht erfasst".
std::string format_ms_as_seconds(std::optional<double> milliseconds);
// "%d.%m.%Y", the date as the report gives it.
std::string format_statistics_day(const core::Date& day);
// The instant in Europe/Berlin with this strftime-style pattern.
std::string format_berlin(const core::Timestamp& instant, std::string_view pattern);
// The German label of a feedback reason code; an unknown code as sent.
std::string_view reason_label(std::string_view reason);

StatRows stats_live_rows(std::span<const protocol::LiveChannel> channels);
StatRows stats_day_rows(std::span<const protocol::Day> days);
StatRows stats_channel_rows(std::span<const protocol::Channel> channels);
StatRows stats_broadcast_rows(std::span<const protocol::Broadcast> broadcasts);
StatRows stats_feedback_channel_rows(std::span<const protocol::FeedbackChannel> channels);
StatRows stats_reason_rows(std::span<const protocol::Reason> reasons);
// The facets of one dimension, in report order.
StatRows collect_stat_cells(std::span<const protocol::Facet> facets, std::string_view kind);

// A statistics table (the kit's data table with the statistics' empty text).
void stats_table(std::string_view id, std::span<const std::string> headers, const StatRows& rows);
// 8 of space, the heading (12, muted), 6 of space.
void statistics_section_heading(std::string_view heading);

void statistics_overview_tab(StatisticsWorkspace& workspace, const protocol::Report& report);
void statistics_channels_tab(const protocol::Report& report);
void statistics_devices_tab(const protocol::Report& report);
void statistics_feedback_tab(const protocol::Report& report);

// The "Stand" line, the tab strip "statistics-tabs" and the open tab's body.
void statistics_report_body(StatisticsWorkspace& workspace, const std::shared_ptr<const protocol::Report>& report);

}  // namespace quarn::app
