/*
 * Pins down how a statistics period travels from a preset or two typed dates to the query that is
 * sent. A preset and the current Berlin date give a first and last day, a workspace holds them as
 * text, and the query turns that text into two UTC instants. The load command wraps the query with
 * the scope, the filters and a new request id. Bad text or too long a period must fail at the
 * query step, so that no load command comes out of it.
 */
#include "quarn/app/statistics/statistics_period.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "quarn/app/app/preview_snapshot.hpp"

namespace quarn::app {
namespace {

using core::Date;

// A text that does not parse is reported as a failure, and the test goes on with a default date.
// ASSERT macros need a void function, so this helper uses EXPECT and a fallback value.
Date day(std::string_view text) {
  auto parsed = parse_statistics_date(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(Date{});
}

core::Timestamp at(std::string_view rfc3339) {
  auto parsed = core::Timestamp::parse_rfc3339(rfc3339);
  EXPECT_TRUE(parsed) << rfc3339;
  return parsed.value_or(core::Timestamp{});
}

StatisticsWorkspace dates(std::string from, std::string to) {
  StatisticsWorkspace workspace;
  workspace.from_text = std::move(from);
  workspace.to_text = std::move(to);
  return workspace;
}

// Weeks start on Monday. For preset 2 on Wednesday 2025-01-15, this week starts on the 13th, so
// the week before runs from the 6th to the 12th. Numbers 5 and 9 fall back to today alone, the
// same result as preset 0.
TEST(StatisticsPeriod, PresetRanges) {
  struct Case {
    std::size_t preset;
    std::string_view today, from, to;
  };
  const Case cases[] = {
      {0, "2025-01-15", "2025-01-15", "2025-01-15"},
      {1, "2025-01-15", "2025-01-13", "2025-01-15"},  // Wednesday
      {1, "2025-01-13", "2025-01-13", "2025-01-13"},  // a Monday is its own week start
      {2, "2025-01-15", "2025-01-06", "2025-01-12"},
      {2, "2025-01-13", "2025-01-06", "2025-01-12"},
      {2, "2025-01-19", "2025-01-06", "2025-01-12"},  // a Sunday still belongs to its week
      {3, "2025-01-15", "2025-01-01", "2025-01-15"},
      {4, "2024-03-15", "2024-02-01", "2024-02-29"},  // leap February
      {4, "2025-01-10", "2024-12-01", "2024-12-31"},  // December of the year before
      {5, "2025-01-15", "2025-01-15", "2025-01-15"},
      {9, "2025-01-15", "2025-01-15", "2025-01-15"},
  };
  for (const Case& c : cases) {
    const auto [from, to] = statistics_preset_range(c.preset, day(c.today));
    EXPECT_EQ(from.to_string(), c.from) << c.preset << " on " << c.today;
    EXPECT_EQ(to.to_string(), c.to) << c.preset << " on " << c.today;
  }
}

// Berlin is one hour ahead of UTC in winter and two in summer. So 23:30Z on 31 December is already
// 00:30 on 1 January, while in July the date changes at exactly 22:00Z.
TEST(StatisticsPeriod, TodayIsTheBerlinDate) {
  EXPECT_EQ(statistics_local_date(at("2025-12-31T23:30:00Z")), (Date{2026, 1, 1}));
  EXPECT_EQ(statistics_local_date(at("2025-07-31T21:59:59Z")), (Date{2025, 7, 31}));
  EXPECT_EQ(statistics_local_date(at("2025-07-31T22:00:00Z")), (Date{2025, 8, 1}));
}

// The end instant is the midnight after the last day: 2025-07-31 ends at 22:00Z, which is 00:00 on
// 1 August in Berlin. The limit is 366 times 24 hours of elapsed time, not a count of dates, so
// the extra hour of a clock change can push a period over it.
TEST(StatisticsPeriod, QueryFromTheDates) {
  struct Case {
    std::string_view from, to;
    std::optional<std::string_view> query_from, query_to;  // none: Invalid
  };
  const Case cases[] = {
      {"2025-03-01", "2025-07-31", "2025-02-28T23:00:00Z", "2025-07-31T22:00:00Z"},
      {"2025-03-30", "2025-03-30", "2025-03-29T23:00:00Z", "2025-03-30T22:00:00Z"},  // a 23-hour day
      {"2024-01-01", "2024-12-31", "2023-12-31T23:00:00Z", "2024-12-31T23:00:00Z"},  // 366 days exactly
      {"2024-01-01", "2025-01-01", std::nullopt, std::nullopt},                      // 367 days
      {"2024-10-27", "2025-10-27", std::nullopt, std::nullopt},  // 366 days and an hour
      {"2025-03-02", "2025-03-01", std::nullopt, std::nullopt},  // from after to
      {"", "2025-03-01", std::nullopt, std::nullopt},
      {"2025-02-30", "2025-03-01", std::nullopt, std::nullopt},
      {"2025-03-01x", "2025-03-01", std::nullopt, std::nullopt},
      {"2025-3-01", "2025-03-01", std::nullopt, std::nullopt},
      {" 2025-03-01", "2025-03-01", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    auto query = statistics_query_from_workspace(dates(std::string(c.from), std::string(c.to)));
    if (!c.query_from) {
      // The error may be read only when there is no value, so this check has to end the test
      // before error() is called.
      ASSERT_FALSE(query) << c.from << " .. " << c.to;
      EXPECT_EQ(query.error(), core::ErrorKind::Invalid);
      continue;
    }
    ASSERT_TRUE(query) << c.from << " .. " << c.to;
    EXPECT_EQ(query->from, at(*c.query_from)) << c.from;
    EXPECT_EQ(query->to, at(*c.query_to)) << c.to;
    EXPECT_EQ(query->timezone, "Europe/Berlin");
  }
}

TEST(StatisticsPeriod, CommandsCarryTheFiltersAndFreshIds) {
  StatisticsWorkspace workspace = dates("2025-03-01", "2025-03-07");
  workspace.scope = SessionScope{"https://vestralink.example/", core::Uuid::new_v4()};
  workspace.event_space_id = core::Uuid::new_v4();
  workspace.channel_id = core::Uuid::new_v4();
  workspace.language = "uk";
  auto first = statistics_load_command(workspace);
  auto second = statistics_load_command(workspace);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->request_id, second->request_id);
  // In the text form of a UUID, index 14 follows 8 digits, a hyphen, 4 digits and a hyphen. It
  // holds the version, so '4' means a random id.
  EXPECT_EQ(first->request_id.to_string()[14], '4');
  EXPECT_FALSE(first->export_csv);
  EXPECT_EQ(first->scope, workspace.scope);
  ASSERT_TRUE(first->query);
  EXPECT_EQ(first->query->event_space_id, workspace.event_space_id);
  EXPECT_EQ(first->query->channel_id, workspace.channel_id);
  EXPECT_FALSE(first->query->broadcast_id);
  EXPECT_EQ(first->query->language, std::optional<std::string>("uk"));

  const command::Statistics close = statistics_close_command(workspace);
  EXPECT_FALSE(close.query);
  EXPECT_EQ(close.scope, workspace.scope);

  // The end now lies before the start, 2025-03-01, and the load command must pass on the query's
  // failure.
  workspace.to_text = "2025-02-01";
  EXPECT_FALSE(statistics_load_command(workspace));
}

TEST(StatisticsPeriod, NewWorkspaceFollowsTheSelectedEvent) {
  RuntimeSnapshot snapshot = demo_snapshot();
  ASSERT_TRUE(snapshot.selected_event_space_id);
  // Noon UTC is 13:00 in Berlin on a Wednesday, so preset 1 starts at Monday the 13th.
  auto workspace = new_statistics_workspace(snapshot, at("2025-01-15T12:00:00Z"));
  ASSERT_TRUE(workspace);
  EXPECT_EQ(workspace->preset, 1U);
  EXPECT_EQ(workspace->from_text, "2025-01-13");
  EXPECT_EQ(workspace->to_text, "2025-01-15");
  EXPECT_EQ(workspace->event_space_id, snapshot.selected_event_space_id);
  EXPECT_EQ(workspace->seen_event_space, snapshot.selected_event_space_id);
  EXPECT_FALSE(workspace->broadcast_id || workspace->channel_id || workspace->language);
  EXPECT_EQ(workspace->tab, 0);

  // No selected event is a valid state: the workspace is still made, without an event filter. A
  // missing account, below, yields no workspace.
  snapshot.selected_event_space_id.reset();
  workspace = new_statistics_workspace(snapshot, at("2025-01-15T12:00:00Z"));
  ASSERT_TRUE(workspace);
  EXPECT_FALSE(workspace->event_space_id);

  snapshot.account.reset();
  EXPECT_FALSE(new_statistics_workspace(snapshot, at("2025-01-15T12:00:00Z")));
}

}  // namespace
}  // namespace quarn::app
