/*
 * Checks the path from a statistics report to what the view shows: single values become German
 * text, report lists become table rows, raw JSON segments become a sorted list, and daily rows
 * become chart points. The tests build small reports by hand and compare the exact strings. Values
 * that are missing, negative or not finite must read "Nicht erfasst" and never look like a
 * measured zero. The segment list also keeps state between refreshes, so the order of calls
 * matters in its test.
 */
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "quarn/app/statistics/days_chart.hpp"
#include "quarn/app/statistics/report_view.hpp"
#include "quarn/app/statistics/segments.hpp"
#include "quarn/core/json/json.hpp"

namespace quarn::app {
namespace {

namespace json = core::json;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Seconds are rounded before they are split, so 3599.5 becomes 3600 and moves up to "1 h 00 min"
// instead of showing 60 seconds. From an hour on the seconds are dropped (3661 gives "1 h 01
// min"), and hours do not roll over into days. Negative zero counts as zero, while 1e300 is finite
// but still refused.
TEST(StatisticsFormats, ListeningTime) {
  const std::pair<double, std::string_view> cases[] = {
      {0, "0 min 00 s"},       {59.5, "1 min 00 s"},     {1219.35, "20 min 19 s"}, {5, "0 min 05 s"},
      {3599.4, "59 min 59 s"}, {3599.5, "1 h 00 min"},   {3661, "1 h 01 min"},     {151200, "42 h 00 min"},
      {-0.0, "0 min 00 s"},    {-1, "Nicht erfasst"},    {kInf, "Nicht erfasst"},  {kNaN, "Nicht erfasst"},
      {1e300, "Nicht erfasst"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(format_listening_time(seconds), text) << seconds;
}

TEST(StatisticsFormats, MillisecondsAndSegments) {
  EXPECT_EQ(format_ms_as_seconds(std::nullopt), "Nicht erfasst");
  EXPECT_EQ(format_ms_as_seconds(-5.0), "Nicht erfasst");
  EXPECT_EQ(format_ms_as_seconds(kInf), "Nicht erfasst");
  EXPECT_EQ(format_ms_as_seconds(1234.0), "1.23 s");
  EXPECT_EQ(format_ms_as_seconds(2300.0), "2.30 s");
  EXPECT_EQ(format_ms_as_seconds(0.0), "0.00 s");
  EXPECT_EQ(format_ms_offset(1200), "1.200 s");
  EXPECT_EQ(format_ms_offset(std::nullopt), "Nicht erfasst");
  EXPECT_EQ(format_marked_count(450, true), "450 · unvollständig");
  EXPECT_EQ(format_marked_count(0, false), "0");
  // 2026-01-05 09:00:07.250 UTC is 10:00:07.250 in Berlin.
  EXPECT_EQ(format_unix_ms(1767603607250ULL), "05.01.2026 10:00:07.250");
  EXPECT_EQ(format_unix_ms(std::nullopt), "Nicht erfasst");
  // 2^63 is one more than a signed 64-bit integer can hold, so it must be turned away rather than
  // wrap to a negative time.
  EXPECT_EQ(format_unix_ms(1ULL << 63), "Nicht erfasst");
  EXPECT_EQ(format_statistics_day(core::Date{2026, 1, 5}), "05.01.2026");
  EXPECT_EQ(reason_label("delay"), "Übersetzung zu spät");
  // An unknown reason code is shown as it came. An unknown segment status, further down, gets a
  // fixed text instead.
  EXPECT_EQ(reason_label("noise"), "noise");

  protocol::Segment segment;
  // Positions count samples at 48000 per second: 480000 / 48000 is 10 s and 720000 / 48000 is 15
  // s.
  segment.source_start_sample = 480000;
  segment.source_end_sample = 720000;
  EXPECT_EQ(segment_position_text(segment), "10.000–15.000 s");
  // One sample before the start: a range that runs backwards has no position, just like one
  // without an end.
  segment.source_end_sample = 479999;
  EXPECT_EQ(segment_position_text(segment), "Nicht erfasst");
  segment.source_end_sample.reset();
  EXPECT_EQ(segment_position_text(segment), "Nicht erfasst");
  EXPECT_EQ(segment_status_label("failed_or_cancelled"), "Fehlgeschlagen / abgebrochen");
  EXPECT_EQ(segment_status_label("Completed"), "Unbekannter Status");
}

TEST(StatisticsRows, FacetsAndTablesKeepReportOrder) {
  std::vector<protocol::Facet> facets = {
      {"language", "de", "Deutsch", {1234567, 2, 3600, 1800}},
      {"region", "be", "Berlin", {1, 1, 1, 1}},
      {"language", "uk", "Ukrainisch", {1, 1, -1, kNaN}},
  };
  // The first argument's order is kept and facets of another dimension are skipped, so the
  // "region" entry between the two languages leaves no gap. Bad times in the second row blank just
  // their own cells, not the whole row.
  const StatRows languages = collect_stat_cells(facets, "language");
  ASSERT_EQ(languages.size(), 2U);
  EXPECT_EQ(languages[0], (StatRow{"Deutsch", "1234567", "2", "1 h 00 min", "30 min 00 s"}));
  EXPECT_EQ(languages[1], (StatRow{"Ukrainisch", "1", "1", "Nicht erfasst", "Nicht erfasst"}));
  EXPECT_TRUE(collect_stat_cells(facets, "browser").empty());

  std::vector<protocol::Day> days = {{core::Date{2026, 1, 5}, 124, 96, 151200.0}};
  EXPECT_EQ(stats_day_rows(days)[0], (StatRow{"05.01.2026", "124", "96", "42 h 00 min"}));
  std::vector<protocol::Reason> reasons = {{"delay", 2}, {"noise", 1}};
  EXPECT_EQ(stats_reason_rows(reasons), (StatRows{{"Übersetzung zu spät", "2"}, {"noise", "1"}}));
}

TEST(StatisticsRows, AiTables) {
  protocol::Usage usage;
  usage.title = "Gottesdienst";
  usage.stage = "tts";
  usage.model = "m";
  usage.language = "ru";
  usage.calls = 12;
  // Calls without usage data make the token sums too low, so the input and output cells below
  // carry the "unvollständig" mark. The number of calls itself stays unmarked.
  usage.missing_usage = 2;
  usage.input_tokens = 450;
  usage.output_tokens = 780;
  usage.source_audio_minutes = 3.0;
  // A negative duration reads "Nicht erfasst" in its own cell; the 3.00 minutes beside it remain.
  usage.provider_audio_minutes = -1.0;
  const std::vector<protocol::Usage> list = {usage};
  EXPECT_EQ(stats_ai_call_rows(list)[0],
            (StatRow{"Gottesdienst", "Sprachausgabe", "m", "ru", "—", "12", "0", "0", "0"}));
  EXPECT_EQ(stats_ai_token_rows(list)[0],
            (StatRow{"Gottesdienst", "m", "ru", "450 · unvollständig", "780 · unvollständig", "0",
                     "2", "0"}));
  EXPECT_EQ(stats_ai_audio_rows(list)[0], (StatRow{"Gottesdienst", "m", "ru", "3.00", "Nicht erfasst", "0.00", "0.00", "0"}));

  protocol::Latency latency;
  latency.language = "ru";
  latency.translation_from_start = {12, 2300.0, 2200.0, 2800.0, 3100.0};
  latency.missing_arrival_or_handoff = 2;
  const std::vector<protocol::Latency> latencies = {latency};
  const StatRows rows = stats_ai_latency_rows(latencies);
  // One latency entry spreads over six rows, one per measured span. A span that was never filled
  // in, such as the last, keeps its row and reads "Nicht erfasst".
  ASSERT_EQ(rows.size(), 6U);
  EXPECT_EQ(rows[0][2], "Übersetzung ab Beginn");
  EXPECT_EQ(rows[0][4], "2.30 s");
  EXPECT_EQ(rows[5][2], "Native Übergabe ab Ende");
  EXPECT_EQ(rows[5][4], "Nicht erfasst");
  EXPECT_EQ(rows[5][8], "2");
}

// A report with the given raw AI segments.
std::shared_ptr<const protocol::Report> report_with_segments(json::Array segments) {
  auto report = std::make_shared<protocol::Report>();
  // The ai part has to hold a value before the next line reaches through it to the segments.
  report->ai = protocol::Ai{};
  report->ai->segments = std::move(segments);
  return report;
}

// Source and channel are fixed, so entries differ just in what the caller passes. Without a start
// the key is left out of the object altogether, not set to null.
json::Value segment_value(std::string_view event, std::string_view utterance, std::optional<std::uint64_t> start,
                          std::string_view language = "ru") {
  json::Object s;
  s["event_id"] = std::string(event);
  s["source_id"] = "9b2e4f4c-3c1a-4f5e-9d8e-1a2b3c4d5e6f";
  s["channel_id"] = "a3bb189e-8bf9-4888-9912-ace4e6543002";
  s["utterance_id"] = std::string(utterance);
  s["language"] = std::string(language);
  s["status"] = "completed";
  if (start) s["source_start_sample"] = *start;
  return json::Value(std::move(s));
}

// Of nine entries four stay and five are left out: both halves of the duplicate, the nil id, the
// empty language and the plain string. The entry with kU2 and no language does not count as a
// second kU2, so the valid one survives. Event B comes first in the input to make the sorting
// visible.
TEST(StatisticsSegments, ListDropsAmbiguousAndBrokenEntriesAndSorts) {
  constexpr std::string_view kEventA = "11111111-0000-4000-8000-000000000000";
  constexpr std::string_view kEventB = "22222222-0000-4000-8000-000000000000";
  constexpr std::string_view kU1 = "00000000-0000-4000-8000-000000000001";
  constexpr std::string_view kU2 = "00000000-0000-4000-8000-000000000002";
  constexpr std::string_view kU3 = "00000000-0000-4000-8000-000000000003";
  constexpr std::string_view kU4 = "00000000-0000-4000-8000-000000000004";
  auto report = report_with_segments({
      segment_value(kEventB, kU1, 10),
      segment_value(kEventA, kU2, std::nullopt),
      segment_value(kEventA, kU3, 96000),
      segment_value(kEventA, kU4, 48000),
      segment_value(kEventA, kU1, 1),                 // the same key twice: both go
      segment_value(kEventA, kU1, 2),
      segment_value(kEventA, "00000000-0000-0000-0000-000000000000", 3),  // nil id
      segment_value(kEventA, kU2, 3, ""),             // no language
      json::Value("kein Abschnitt"),
  });
  SegmentListState state;
  // A page other than 0, so that the reset by the first refresh can be seen.
  state.page = 3;
  refresh_segment_list(state, report);
  ASSERT_EQ(state.segments.size(), 4U);
  EXPECT_EQ(state.left_out, 5U);
  EXPECT_EQ(state.page, 0U);
  EXPECT_EQ(state.segments[0].utterance_id.to_string(), kU4);  // event A at 48000
  EXPECT_EQ(state.segments[1].utterance_id.to_string(), kU3);  // event A at 96000
  EXPECT_EQ(state.segments[2].utterance_id.to_string(), kU2);  // event A, no start: last of A
  EXPECT_EQ(state.segments[3].event_id.to_string(), kEventB);

  // The same object is not read again; a new object with the same content is.
  state.selection = segment_key(state.segments[0]);
  state.page = 1;
  refresh_segment_list(state, report);
  EXPECT_TRUE(state.selection);
  // Equal content at a new address: the refresh goes by the identity of the report object, and
  // loading a new one drops the selection and returns to page 0.
  auto copy = std::make_shared<const protocol::Report>(*report);
  refresh_segment_list(state, copy);
  EXPECT_FALSE(state.selection);
  EXPECT_EQ(state.page, 0U);
  // Pages hold 50 segments and a started page counts: 101 segments need 3, and an empty list has
  // none.
  EXPECT_EQ(segment_page_count(0), 0U);
  EXPECT_EQ(segment_page_count(50), 1U);
  EXPECT_EQ(segment_page_count(101), 3U);
}

// The texts must be valid RFC 3339, since the parsed values are taken without a check.
protocol::Report period(std::string_view from, std::string_view to) {
  protocol::Report report;
  report.from = *core::Timestamp::parse_rfc3339(from);
  report.to = *core::Timestamp::parse_rfc3339(to);
  return report;
}

// The period starts at Berlin midnight on 5 January and ends at the midnight after the 11th, which
// makes seven points. Days are walked by local date, not by 24 hours: the period in March lasts 71
// hours and still gives three points. The second argument picks the measure: 0 and 2 are the two
// counts of a day, 1 is the time.
TEST(StatisticsDaysChart, OnePointPerLocalDay) {
  protocol::Report report = period("2026-01-04T23:00:00Z", "2026-01-11T23:00:00Z");
  report.daily = {{core::Date{2026, 1, 5}, 124, 96, 151200.0},
                  {core::Date{2026, 1, 7}, 1, 1, -1.0},
                  {core::Date{2026, 1, 8}, 1, 1, 60.0},
                  {core::Date{2026, 1, 8}, 2, 2, 60.0}};
  const auto sessions = statistics_day_points(report, 0);
  ASSERT_EQ(sessions.size(), 7U);
  EXPECT_EQ(sessions.front().label, "Mo · 05.01.2026");
  EXPECT_EQ(sessions.back().label, "So · 11.01.2026");
  EXPECT_TRUE(sessions[0].has_value);
  EXPECT_EQ(sessions[0].value_text, "124");
  EXPECT_FALSE(sessions[1].has_value);  // no row
  EXPECT_EQ(sessions[1].value_text, "Nicht erfasst");
  EXPECT_FALSE(sessions[3].has_value);  // two rows for one day
  // 7 January has a negative time but a good count, so it lacks a point value only for measure 1.
  EXPECT_TRUE(sessions[2].has_value);

  const auto time = statistics_day_points(report, 1);
  // The chart plots hours: 151200 / 3600 is 42.
  EXPECT_DOUBLE_EQ(time[0].value, 42.0);
  EXPECT_EQ(time[0].value_text, "42 h 00 min");
  EXPECT_FALSE(time[2].has_value);  // negative seconds
  EXPECT_EQ(statistics_day_points(report, 2)[0].value_text, "96");

  // Across the change to summer time every local date still gets one point.
  EXPECT_EQ(statistics_day_points(period("2025-03-28T23:00:00Z", "2025-03-31T22:00:00Z"), 0).size(), 3U);
  // Start and end are the same instant, so no day lies between them and the chart gets no points.
  EXPECT_TRUE(statistics_day_points(period("2026-01-04T23:00:00Z", "2026-01-04T23:00:00Z"), 0).empty());
}

}  // namespace
}  // namespace quarn::app
