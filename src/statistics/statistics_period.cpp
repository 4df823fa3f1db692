/*
 * Turns the chosen period into dates and the workspace into a checked statistics query. Presets
 * write their dates as text into the same two fields the user can edit, and the query is built by
 * parsing those fields, so the text decides and the preset index does not. Both days are inclusive
 * for the user; the query runs from the first midnight to the midnight after the last day. The
 * load command wraps such a query, the close command carries none.
 */
#include "quarn/app/statistics/statistics_period.hpp"

#include <cstdint>

#include "quarn/app/runtime/command_handler.hpp"
#include "quarn/sender_client/export_api.hpp"

namespace quarn::app {

namespace {

using core::Date;
using core::ErrorKind;

// Goes through the day count, so month and year ends need no special case: 2024-03-01 minus 1 is
// 2024-02-29.
Date add_days(const Date& day, std::int64_t days) { return Date::from_days_since_epoch(day.days_since_epoch() + days); }

// Takes no sign or blank. There is no overflow check, so callers must pass short pieces; the date
// parser passes four characters at most.
std::optional<unsigned> digits(std::string_view text) {
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

}  // namespace

core::TimeZone statistics_zone() {
  // Looked up once and then reused; UTC stands in if the named zone cannot be found.
  static const core::TimeZone zone = core::TimeZone::named(kStatisticsZoneName).value_or(core::TimeZone::utc());
  return zone;
}

Date statistics_local_date(const core::Timestamp& now) { return core::local_date(now, statistics_zone()); }

std::pair<Date, Date> statistics_preset_range(std::size_t preset, const Date& today) {
  // 1970-01-01 was a Thursday: Monday is 0.
  const std::int64_t days = today.days_since_epoch();
  // Day 0 gives 3, Thursday. The extra + 7 handles days before 1970, where % is negative: day -4
  // gives -1, then 6, a Sunday.
  const std::int64_t weekday = ((days + 3) % 7 + 7) % 7;
  const Date monday = add_days(today, -weekday);
  const Date first_of_month{today.year, today.month, 1};
  // Both ends are inclusive. For Wednesday 2024-05-15, case 1 starts on 05-13, case 2 is 05-06 to
  // 05-12 and case 4 is 04-01 to 04-30. Other indices mean today alone.
  switch (preset) {
    case 1: return {monday, today};
    case 2: return {add_days(monday, -7), add_days(monday, -1)};
    case 3: return {first_of_month, today};
    case 4: {
      const Date last_of_previous = add_days(first_of_month, -1);
      return {Date{last_of_previous.year, last_of_previous.month, 1}, last_of_previous};
    }
    default: return {today, today};
  }
}

std::optional<Date> parse_statistics_date(std::string_view text) {
  // The length is tested first, which keeps the indexing and slices below in range. "2024-5-01"
  // has nine characters and is refused.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const auto year = digits(text.substr(0, 4));
  const auto month = digits(text.substr(5, 2));
  const auto day = digits(text.substr(8, 2));
  if (!year || !month || !day) return std::nullopt;
  const Date date{static_cast<std::int32_t>(*year), static_cast<std::uint8_t>(*month), static_cast<std::uint8_t>(*day)};
  // Digits alone do not make a date: 2024-02-30 gets this far and is dropped here.
  if (!date.is_valid()) return std::nullopt;
  return date;
}

void apply_statistics_preset(StatisticsWorkspace& workspace, std::size_t preset, const Date& today) {
  workspace.preset = preset;
  if (preset == kStatisticsPresetCustom) return;
  const auto [from, to] = statistics_preset_range(preset, today);
  workspace.from_text = from.to_string();
  workspace.to_text = to.to_string();
}

std::optional<StatisticsWorkspace> new_statistics_workspace(const RuntimeSnapshot& snapshot,
                                                            const core::Timestamp& now) {
  std::optional<SessionScope> scope = session_scope_of(snapshot);
  if (!scope) return std::nullopt;
  StatisticsWorkspace workspace;
  workspace.scope = std::move(*scope);
  // Starts with the current week, Monday up to today.
  apply_statistics_preset(workspace, 1, statistics_local_date(now));
  workspace.event_space_id = snapshot.selected_event_space_id;
  workspace.seen_event_space = snapshot.selected_event_space_id;
  return workspace;
}

std::expected<protocol::StatisticsQuery, ErrorKind> statistics_query_from_workspace(
    const StatisticsWorkspace& workspace, const core::TimeZone& zone) {
  const std::optional<Date> first = parse_statistics_date(workspace.from_text);
  const std::optional<Date> last = parse_statistics_date(workspace.to_text);
  if (!first || !last) return std::unexpected(ErrorKind::Invalid);
  // Midnight is worked out for each day by itself instead of adding 24 hours, since days with a
  // clock change are shorter or longer. A last day of 2024-05-15 ends at 00:00 on 05-16.
  const Date end = add_days(*last, 1);
  // 9999-12-31 parses, but its following day falls in year 10000 and is refused.
  if (!end.is_valid() || end.year > 9999) return std::unexpected(ErrorKind::Invalid);
  const std::optional<core::Timestamp> from = core::local_midnight(*first, zone);
  const std::optional<core::Timestamp> to = core::local_midnight(end, zone);
  if (!from || !to) return std::unexpected(ErrorKind::Invalid);
  protocol::StatisticsQuery query;
  query.from = *from;
  query.to = *to;
  query.timezone = std::string(zone.name());
  query.language = workspace.language;
  query.event_space_id = workspace.event_space_id;
  query.broadcast_id = workspace.broadcast_id;
  query.channel_id = workspace.channel_id;
  // The order, the 366-day bound and the filters are the client's own rules.
  if (!sender_client::check_statistics_query(query)) return std::unexpected(ErrorKind::Invalid);
  return query;
}

std::expected<command::Statistics, ErrorKind> statistics_load_command(const StatisticsWorkspace& workspace) {
  auto query = statistics_query_from_workspace(workspace);
  if (!query) return std::unexpected(query.error());
  // Each command gets a fresh id, even for an unchanged query.
  return command::Statistics{workspace.scope, std::move(*query), core::Uuid::new_v4(), false};
}

command::Statistics statistics_close_command(const StatisticsWorkspace& workspace) {
  // Needs no readable dates, so unlike loading it has no error to return.
  return command::Statistics{workspace.scope, std::nullopt, core::Uuid::new_v4(), false};
}

}  // namespace quarn::app
