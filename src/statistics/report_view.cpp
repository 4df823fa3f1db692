/*
 * Turns a protocol::Report into table rows of finished text and draws them as the tabs of the
 * statistics view. statistics_report_body is the entry point: it draws the tab strip and hands the
 * report to the function of the chosen tab. The tab functions pair fixed column headers with a row
 * builder and pass both to stats_table, so the cell order in a builder has to match its headers.
 * The row builders and formatters touch no UI state, while the chosen tab, the chart state and the
 * segment list live in the StatisticsWorkspace.
 */
#include "quarn/app/statistics/report_view.hpp"

#include <imgui.h>

#include <array>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "quarn/app/statistics/days_chart.hpp"
#include "quarn/app/statistics/segments.hpp"
#include "quarn/app/statistics/statistics_period.hpp"
#include "quarn/core/time_zone.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/labels.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "quarn/ui/tab_strip.hpp"

namespace quarn::app {

namespace {

namespace palette = ui::mirelo::palette;
using ui::mirelo::pt;

std::string count(std::uint64_t value) { return fmt::format("{}", value); }

// A label's index is the value stored in workspace.tab, so this order has to match the cases of
// the switch in statistics_report_body.
constexpr std::array<std::string_view, 5> kTabLabels = {"Übersicht", "Kanäle", "Geräte",
                                                        "Rückmeldungen", "KI-Verarbeitung"};

struct FacetSection {
  std::string_view heading;
  // Compared with Facet::kind to pick the rows and also used as the table's id, so it must be
  // unique among the sections.
  std::string_view kind;
};
constexpr std::array<FacetSection, 4> kFacetSections = {{{"Sprachen", "language"},
                                                          {"Browser", "browser"},
                                                          {"Betriebssysteme", "operating_system"},
                                                          {"Gerätearten", "device_type"}}};

// The span does not own the strings; the array has to outlive its use. The callers pass static
// arrays, which also avoids rebuilding the strings on each draw.
template <std::size_t N>
std::span<const std::string> headers(const std::array<std::string, N>& names) {
  return std::span<const std::string>(names.data(), names.size());
}

// The rows may be a temporary: it lives until the full call expression ends, and so through the
// drawing.
void table_section(std::string_view heading, std::string_view id, std::span<const std::string> columns,
                   const StatRows& rows) {
  statistics_section_heading(heading);
  stats_table(id, columns, rows);
}

void stats_live_section(const protocol::Report& report) {
  static const std::array<std::string, 5> kColumns = {"Veranstaltung", "Kanal", "Sprache", "Aktiv", "Geräte"};
  table_section("Aktuelle Sprachkanäle", "stats-live", headers(kColumns), stats_live_rows(report.live.channels));
}

// Chart and table are both fed from the same report, so a day appears in both or in neither place
// only as far as the report lists it.
void stats_days_section(StatisticsWorkspace& workspace, const protocol::Report& report) {
  static const std::array<std::string, 4> kColumns = {"Tag", "Sitzungen", "Geräte", "Hörzeit"};
  statistics_section_heading("Tagesverlauf");
  statistics_days_chart(workspace.days_chart, report);
  stats_table("stats-days", headers(kColumns), stats_day_rows(report.daily));
}

void stats_feedback_comments_section(const protocol::Feedback& feedback) {
  statistics_section_heading("Kommentare");
  // The list length and the total are printed separately because the report carries them as
  // separate values, and the list may hold just a part.
  ui::help_text(fmt::format("{} von {} Kommentaren angezeigt", feedback.comments.size(), feedback.comment_count));
  for (const protocol::Comment& comment : feedback.comments) {
    ui::separator_line();
    ui::label_owned(fmt::format("{} · {} · {}", format_berlin(comment.created_at, "%d.%m.%Y %H:%M"),
                                comment.space_title, comment.channel_label),
                    ui::mirelo::text_size::kCaption, palette::kMuted);
    ui::label_str(comment.comment, ui::mirelo::text_size::kBody, palette::kText);
  }
}

}  // namespace

// Rounds to whole seconds first and picks the format afterwards, so 3599.5 becomes 3600 and reads
// "1 h 00 min" rather than "60 min 00 s". 1219.35 gives "20 min 19 s" and 151200 gives "42 h 00
// min". From one hour on the seconds are cut off, not rounded: 3659 is still "1 h 00 min".
std::string format_listening_time(double seconds) {
  // The finite test is needed for NaN, which would pass the comparison with zero.
  if (!std::isfinite(seconds) || seconds < 0.0) return std::string(kStatisticsNotRecorded);
  const double rounded = std::round(seconds);  // halves away from zero
  // As a double this literal is 2^64, the first value that no longer fits; converting it or
  // anything larger to uint64_t would be undefined.
  if (rounded >= 18446744073709551615.0) return std::string(kStatisticsNotRecorded);
  const auto s = static_cast<std::uint64_t>(rounded);
  if (s < 3600) return fmt::format("{} min {:02} s", s / 60, s % 60);
  return fmt::format("{} h {:02} min", s / 3600, (s / 60) % 60);
}

// A missing, negative or non-finite value gives the "not recorded" text, while 0 is a real
// measurement and gives "0.00 s". 2300 ms becomes "2.30 s".
std::string format_ms_as_seconds(std::optional<double> milliseconds) {
  if (!milliseconds) return std::string(kStatisticsNotRecorded);
  const double seconds = *milliseconds / 1000.0;
  if (!std::isfinite(seconds) || seconds < 0.0) return std::string(kStatisticsNotRecorded);
  return fmt::format("{:.2f} s", seconds);
}

std::string format_statistics_day(const core::Date& day) {
  return fmt::format("{:02}.{:02}.{:04}", day.day, day.month, day.year);
}

std::string format_berlin(const core::Timestamp& instant, std::string_view pattern) {
  return core::format_local(instant, statistics_zone(), pattern);
}

// An unknown code is returned unchanged, so new codes still show up. In that case the view points
// into the argument's text, which must stay alive as long as the result is used.
std::string_view reason_label(std::string_view reason) {
  if (reason == "text") return "Text fehlt / fehlerhaft";
  if (reason == "quiet") return "Ton zu leise / schwer verständlich";
  if (reason == "delay") return "Übersetzung zu spät";
  if (reason == "other") return "Etwas anderes";
  if (reason == "no_audio") return "Kein Ton / Wiedergabe nicht möglich";
  if (reason == "dropouts") return "Tonaussetzer";
  if (reason == "translation") return "Übersetzung fehlerhaft / schwer verständlich";
  return reason;
}

// Cells follow the columns of stats_live_section: event, channel, language, active, devices.
StatRows stats_live_rows(std::span<const protocol::LiveChannel> channels) {
  StatRows rows;
  rows.reserve(channels.size());
  for (const auto& c : channels) rows.push_back({c.space_title, c.label, c.language, count(c.listeners), count(c.devices)});
  return rows;
}

// One row per day in the report's order. Days missing from the report get no row, so the table can
// skip dates.
StatRows stats_day_rows(std::span<const protocol::Day> days) {
  StatRows rows;
  rows.reserve(days.size());
  for (const auto& d : days) {
    rows.push_back({format_statistics_day(d.day), count(d.sessions), count(d.devices), format_listening_time(d.seconds)});
  }
  return rows;
}

// Eight cells for kChannelColumns; the last two are the total and the average listening time,
// which look alike and are easily swapped.
StatRows stats_channel_rows(std::span<const protocol::Channel> channels) {
  StatRows rows;
  rows.reserve(channels.size());
  for (const auto& c : channels) {
    rows.push_back({c.space_title, c.title, c.label, c.language, count(c.metric.sessions), count(c.metric.devices),
                    format_listening_time(c.metric.seconds), format_listening_time(c.metric.average_seconds)});
  }
  return rows;
}

// Like the channel rows but without channel, language and average, matching the five
// kBroadcastColumns.
StatRows stats_broadcast_rows(std::span<const protocol::Broadcast> broadcasts) {
  StatRows rows;
  rows.reserve(broadcasts.size());
  for (const auto& b : broadcasts) {
    rows.push_back({b.space_title, b.title, count(b.metric.sessions), count(b.metric.devices),
                    format_listening_time(b.metric.seconds)});
  }
  return rows;
}

StatRows stats_feedback_channel_rows(std::span<const protocol::FeedbackChannel> channels) {
  StatRows rows;
  rows.reserve(channels.size());
  for (const auto& c : channels) {
    rows.push_back({c.space_title, c.title, c.channel_label, c.language, count(c.responses), count(c.positive),
                    count(c.negative)});
  }
  return rows;
}

StatRows stats_reason_rows(std::span<const protocol::Reason> reasons) {
  StatRows rows;
  rows.reserve(reasons.size());
  // Copied into a std::string at once, since reason_label may return a view of r.reason.
  for (const auto& r : reasons) rows.push_back({std::string(reason_label(r.reason)), count(r.count)});
  return rows;
}

// Filters the flat facet list down to one kind and keeps its order. A kind that does not occur
// gives no rows, and the table then shows its empty text.
StatRows collect_stat_cells(std::span<const protocol::Facet> facets, std::string_view kind) {
  StatRows rows;
  for (const auto& f : facets) {
    if (f.kind != kind) continue;
    rows.push_back({f.label, count(f.metric.sessions), count(f.metric.devices), format_listening_time(f.metric.seconds),
                    format_listening_time(f.metric.average_seconds)});
  }
  return rows;
}

void stats_table(std::string_view id, std::span<const std::string> headers, const StatRows& rows) {
  ui::data_table(ui::DataTable{.id = id, .headers = headers, .rows = rows, .empty_text = kStatisticsEmptyTable});
}

void statistics_section_heading(std::string_view heading) {
  ImGui::Dummy(ImVec2(0.0F, pt(8.0F)));
  ui::label_str(heading, ui::mirelo::text_size::kCaption, palette::kMuted);
  ImGui::Dummy(ImVec2(0.0F, pt(6.0F)));
}

// With the preview's sample report the tiles read 38, 124, "42 h 00 min" and 48.
void statistics_overview_tab(StatisticsWorkspace& workspace, const protocol::Report& report) {
  // The texts are named locals so that they stay alive until metric_grid has returned.
  const std::string listeners = count(report.live.listeners);
  const std::string sessions = count(report.summary.metric.sessions);
  const std::string time = format_listening_time(report.summary.metric.seconds);
  const std::string peak = count(report.summary.peak_listeners);
  const std::array<ui::MetricTile, 4> tiles = {{
      {"Jetzt aktiv", listeners, "Gemeldete Wiedergabesitzungen"},
      {"Hörsitzungen", sessions, "Im gewählten Zeitraum"},
      {"Hörzeit", time, "Summe aller Sitzungen"},
      {"Gleichzeitig", peak, "Höchster erfasster Wert"},
  }};
  ui::metric_grid(tiles);
  // The first device number covers the chosen period, the second only the playback running now.
  ui::help_text(fmt::format("{} Geräte im Zeitraum · {} Geräte jetzt aktiv · Ø {} pro Hörsitzung",
                            report.summary.metric.devices, report.live.devices,
                            format_listening_time(report.summary.metric.average_seconds)));
  stats_live_section(report);
  stats_days_section(workspace, report);
}

void statistics_channels_tab(const protocol::Report& report) {
  static const std::array<std::string, 8> kChannelColumns = {
      "Veranstaltung", "Übertragung", "Kanal",      "Sprache",
      "Sitzungen",     "Geräte",     "Hörzeit", "Ø Hörzeit"};
  static const std::array<std::string, 5> kBroadcastColumns = {"Veranstaltung", "Übertragung", "Sitzungen",
                                                               "Geräte", "Hörzeit"};
  table_section("Sprachkanäle", "stats-channels", headers(kChannelColumns), stats_channel_rows(report.channels));
  table_section("Übertragungen", "stats-broadcasts", headers(kBroadcastColumns),
                stats_broadcast_rows(report.broadcasts));
}

void statistics_devices_tab(const protocol::Report& report) {
  static const std::array<std::string, 5> kColumns = {"Gruppe", "Sitzungen", "Geräte", "Hörzeit",
                                                      "Ø Hörzeit"};
  for (const FacetSection& section : kFacetSections) {
    table_section(section.heading, section.kind, headers(kColumns), collect_stat_cells(report.facets, section.kind));
  }
}

void statistics_feedback_tab(const protocol::Report& report) {
  // Absent feedback differs from empty feedback: only the former gets this notice, while the
  // latter goes on to tables with their empty text.
  if (!report.feedback) {
    ui::help_text("Rückmeldungen werden von diesem Server nicht geliefert.");
    return;
  }
  const protocol::Feedback& feedback = *report.feedback;
  ui::help_text(fmt::format("{} Rückmeldungen · {} positiv · {} negativ", feedback.summary.responses,
                            feedback.summary.positive, feedback.summary.negative));
  static const std::array<std::string, 2> kReasonColumns = {"Grund", "Anzahl"};
  static const std::array<std::string, 7> kChannelColumns = {"Veranstaltung", "Übertragung", "Kanal", "Sprache",
                                                             "Antworten",     "Positiv",          "Negativ"};
  table_section("Gründe", "stats-reasons", headers(kReasonColumns), stats_reason_rows(feedback.reasons));
  table_section("Kanäle", "stats-feedback-channels", headers(kChannelColumns),
                stats_feedback_channel_rows(feedback.channels));
  stats_feedback_comments_section(feedback);
}

// Takes the shared_ptr rather than a reference because the segment list remembers which report it
// was built from. A null report draws nothing, not even the tabs.
void statistics_report_body(StatisticsWorkspace& workspace, const std::shared_ptr<const protocol::Report>& report) {
  if (!report) return;
  ui::help_text(fmt::format("Stand: {} · Hörsitzungen sind keine Anzahl eindeutiger Personen.",
                            format_berlin(report->as_of, "%d.%m.%Y · %H:%M:%S")));
  std::array<ui::TabChoice, kTabLabels.size()> choices{};
  for (std::size_t i = 0; i < kTabLabels.size(); ++i) {
    choices[i] = ui::TabChoice{static_cast<std::uint8_t>(i), kTabLabels[i]};
  }
  // Runs before the switch, so a change of workspace.tab made here takes effect in the same frame.
  ui::tab_strip("statistics-tabs", choices, workspace.tab);
  switch (workspace.tab) {
    case 0: statistics_overview_tab(workspace, *report); break;
    case 1: statistics_channels_tab(*report); break;
    case 2: statistics_devices_tab(*report); break;
    case 3: statistics_feedback_tab(*report); break;
    // Catches 4, the AI tab, and any value beyond it, so a stale tab number still draws something.
    default:
      statistics_ai_tab(*report);
      segment_list_view(workspace.segment_view, report);
      break;
  }
}

}  // namespace quarn::app
