#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quarn::core {

// An instant in UTC to the nanosecond, held as seconds since 1970-01-01T00:00:00Z
// (negative before) and the nanoseconds within that second (0 to 999999999), so
// every four-digit year is representable.
struct Timestamp {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;

  friend constexpr auto operator<=>(const Timestamp&, const Timestamp&) = default;

  static Timestamp now();
  static Timestamp from_system(std::chrono::system_clock::time_point tp);
  std::chrono::system_clock::time_point to_system() const;
  // Nanoseconds since the epoch as a wide integer (no overflow for years 0..9999).
  __int128 total_nanos() const;
  static Timestamp from_total_nanos(__int128 nanos);

  // RFC 3339 date and time with an offset. Accepted beyond the strict form: "t" or
  // white space between date and time, any number of fraction digits (kept to the
  // nanosecond), "Z", "z" or "UTC" in any case, "+hh:mm", "+hhmm", "-" or U+2212 as
  // minus, white space around the parts and at the end. Converted to UTC. The error
  // is the reason text.
  static std::expected<Timestamp, std::string> parse_rfc3339(std::string_view text);

  // "YYYY-MM-DDThh:mm:ss[.fff|.ffffff|.fffffffff]Z": a fraction only when the
  // nanoseconds are not zero, 3 digits for whole milliseconds, 6 for whole
  // microseconds, else 9.
  std::string to_rfc3339() const;
  // Always exactly three fraction digits ("2024-03-05T09:00:00.000Z"), as log lines carry.
  std::string to_rfc3339_millis() const;
};

// A calendar date.
struct Date {
  std::int32_t year = 1970;
  std::uint8_t month = 1;
  std::uint8_t day = 1;

  friend constexpr auto operator<=>(const Date&, const Date&) = default;

  // year-month-day; month and day of one or two digits; a year of more than four
  // digits carries a sign; white space around the parts and at the end. The error is
  // the reason text.
  static std::expected<Date, std::string> parse(std::string_view text);
  // Four-digit year, two-digit month and day; years outside 0..9999 get a sign.
  std::string to_string() const;

  bool is_valid() const;
  // Days since 1970-01-01 (proleptic Gregorian calendar).
  std::int64_t days_since_epoch() const;
  static Date from_days_since_epoch(std::int64_t days);
};

}  // namespace quarn::core
