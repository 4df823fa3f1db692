/*
 * Converts an event's next appointment between typed local date and time, RFC 3339 text and an
 * instant. Typed fields are trimmed, split into numbers and resolved against the time zone; only a
 * reading that names exactly one instant becomes RFC 3339 text. Input that cannot be resolved is
 * kept as typed, so the parsing step can later report it instead of losing it. The zone is known
 * here only through formatted "%z" offsets.
 */
#include "quarn/app/administration/event_schedule.hpp"

#include <array>
#include <cstddef>

#include "quarn/core/unicode.hpp"

namespace quarn::app::administration {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// The zone's UTC offset at the instant, in seconds, read from its "%z" form ("+0130").
std::int64_t offset_seconds_at(std::int64_t seconds, const core::TimeZone& zone) {
  const std::string z = core::format_local(core::Timestamp{seconds, 0}, zone, "%z");
  // A text of another length counts as offset zero, so the digit positions below exist when they
  // are read.
  if (z.size() != 5) return 0;
  // For "-0330" this gives 3 hours and 30 minutes, 12600 seconds, and the sign makes it -12600.
  const std::int64_t hours = (z[1] - '0') * 10 + (z[2] - '0');
  const std::int64_t minutes = (z[3] - '0') * 10 + (z[4] - '0');
  const std::int64_t value = hours * 3600 + minutes * 60;
  return z[0] == '-' ? -value : value;
}

// Inserts the colon that RFC 3339 wants: "+0100" becomes "+01:00".
std::string offset_text(const core::Timestamp& instant, const core::TimeZone& zone) {
  std::string z = core::format_local(instant, zone, "%z");
  if (z.size() == 5) z.insert(3, ":");
  return z;
}

// One to `max_digits` ASCII digits, the whole text.
std::optional<int> small_number(std::string_view text, std::size_t min_digits, std::size_t max_digits) {
  // The length check rejects empty text when min_digits is at least one, and the callers' limit of
  // four digits keeps the value far from int overflow.
  if (text.size() < min_digits || text.size() > max_digits) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

struct LocalMinute {
  core::Date day;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
};

// "%d.%m.%Y %H:%M": day, month, hour and minute of one or two digits, a four-digit year.
std::optional<LocalMinute> parse_local_minute(std::string_view date_text, std::string_view time_text) {
  const std::size_t first_dot = date_text.find('.');
  // Without a first dot the npos is passed on, so the single check below covers both dots.
  const std::size_t second_dot = first_dot == std::string_view::npos ? first_dot : date_text.find('.', first_dot + 1);
  const std::size_t colon = time_text.find(':');
  if (second_dot == std::string_view::npos || colon == std::string_view::npos) return std::nullopt;
  const auto day = small_number(date_text.substr(0, first_dot), 1, 2);
  const auto month = small_number(date_text.substr(first_dot + 1, second_dot - first_dot - 1), 1, 2);
  // The year takes the rest of the text, so a third dot lands here and fails the digit test.
  const auto year = small_number(date_text.substr(second_dot + 1), 4, 4);
  const auto hour = small_number(time_text.substr(0, colon), 1, 2);
  const auto minute = small_number(time_text.substr(colon + 1), 1, 2);
  if (!day || !month || !year || !hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
  LocalMinute out{core::Date{*year, static_cast<std::uint8_t>(*month), static_cast<std::uint8_t>(*day)},
                  static_cast<std::uint8_t>(*hour), static_cast<std::uint8_t>(*minute)};
  // Two digits still allow a month of 13 or a 31st in a short month; the date check rejects those.
  if (!out.day.is_valid()) return std::nullopt;
  return out;
}

}  // namespace

// Tries the offsets found around the reading and keeps those that map back to it. Where clocks go
// from +2 to +1 at 01:00 UTC, 02:30 fits both 00:30 and 01:30 UTC and is Ambiguous. Where they go
// from +1 to +2 at that hour, 02:30 fits neither, and the result keeps its initial state.
LocalTimeResolution resolve_local_time(const core::Date& day, std::uint8_t hour, std::uint8_t minute,
                                       const core::TimeZone& zone) {
  LocalTimeResolution out;
  if (!day.is_valid() || hour > 23 || minute > 59) return out;
  // The wall-clock reading taken as if it were UTC; every instant that shows it lies
  // within a day of it, at one of the offsets the zone uses around that time.
  const std::int64_t wall = day.days_since_epoch() * kSecondsPerDay + hour * 3600 + minute * 60;
  const std::array<std::int64_t, 3> offsets = {offset_seconds_at(wall - kSecondsPerDay, zone),
                                               offset_seconds_at(wall, zone),
                                               offset_seconds_at(wall + kSecondsPerDay, zone)};
  std::optional<std::int64_t> found;
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    bool seen = false;
    for (std::size_t j = 0; j < i; ++j) seen = seen || offsets[j] == offsets[i];
    // An offset already tried would only repeat the same candidate.
    if (seen) continue;
    const std::int64_t candidate = wall - offsets[i];
    // The candidate counts only if the zone really uses this offset at that instant.
    if (offset_seconds_at(candidate, zone) != offsets[i]) continue;
    if (found && *found != candidate) {
      out.kind = LocalTimeKind::Ambiguous;
      return out;
    }
    found = candidate;
  }
  if (!found) return out;
  out.kind = LocalTimeKind::Unique;
  out.instant = core::Timestamp{*found, 0};
  out.offset = offset_text(*out.instant, zone);
  return out;
}

ScheduleTexts schedule_texts_of(const std::optional<core::Timestamp>& next, const core::TimeZone& zone) {
  if (!next) return {};
  std::string utc = core::format_local(*next, core::TimeZone::utc(), "%Y-%m-%dT%H:%M:%S");
  utc += "+00:00";
  return ScheduleTexts{core::format_local(*next, zone, "%d.%m.%Y"), core::format_local(*next, zone, "%H:%M"),
                       std::move(utc)};
}

// Two empty fields give empty text, meaning no appointment. A date alone gets the default time; a
// time alone fails to parse and is kept.
std::string schedule_text_from_fields(std::string_view date_text, std::string_view time_text,
                                      const core::TimeZone& zone) {
  const std::string_view date = core::unicode::trim_white_space(date_text);
  std::string_view time = core::unicode::trim_white_space(time_text);
  if (date.empty() && time.empty()) return {};
  if (time.empty()) time = kDefaultAppointmentTime;
  if (const auto local = parse_local_minute(date, time)) {
    const LocalTimeResolution resolved = resolve_local_time(local->day, local->hour, local->minute, zone);
    if (resolved.kind == LocalTimeKind::Unique) {
      return core::format_local(*resolved.instant, zone, "%Y-%m-%dT%H:%M:%S") + resolved.offset;
    }
  }
  // Built from the untrimmed arguments, so a default time filled in above does not show up as if
  // the user had typed it.
  std::string kept(date_text);
  kept += ' ';
  kept += time_text;
  return kept;
}

ParsedSchedule parse_schedule_text(std::string_view schedule_text) {
  const std::string_view text = core::unicode::trim_white_space(schedule_text);
  if (text.empty()) return {};
  auto instant = core::Timestamp::parse_rfc3339(text);
  if (!instant) return ParsedSchedule{ScheduleParse::Invalid, std::nullopt};
  return ParsedSchedule{ScheduleParse::Instant, *instant};
}

// Brings texts for the same instant to one form, so 10:00:00+01:00 and 09:00:00+00:00 on the same
// day compare equal. Text that is empty or does not parse is compared as it stands.
std::string schedule_comparison_form(std::string_view schedule_text) {
  const ParsedSchedule parsed = parse_schedule_text(schedule_text);
  if (parsed.kind == ScheduleParse::Instant) return parsed.instant->to_rfc3339();
  return std::string(schedule_text);
}

}  // namespace quarn::app::administration
