/*
 * Converts between instants, calendar dates and their text forms. Timestamp counts seconds from
 * 1970 plus nanos that always add forward, so times before 1970 need floor division rather than
 * truncation. Parsing runs a Cursor over the text, with the month and day part shared by both
 * types, and reports the first broken rule as a message. Formatting goes the other way, through
 * day numbers and civil_from_days.
 */
#include "quarn/core/time.hpp"

#include <limits>
#include <optional>
#include <type_traits>

#include <fmt/format.h>

namespace quarn::core {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

constexpr bool is_leap_year(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, since it indexes the table; callers check the month first.
constexpr int days_in_month(std::int64_t y, int m) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap_year(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm,
// exact for every year an int64 day count can hold).
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day falls at the year's end.
  y -= m <= 2;
  // Rounds down for negative years too: year -1 belongs to era -1, with yoe 399. Plain division
  // would give era 0 and a negative yoe.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);                 // [0, 399]
  // Days since 1 March: March 1 gives 0, April 1 gives 31 and February 29 gives 365.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;  // [0, 365]
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;            // [0, 146096]
  // 719468 is the day number of 1970-01-01 counted from 0000-03-01. For that date era is 4 and doe
  // 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Inverse of days_from_civil. For z = -1, era is 4 and doe 135079, which gives yoe 369, doy 305,
// mp 9 and day 31: 1969-12-31.
constexpr Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);                    // [0, 146096]
  // Takes out the leap days before dividing by 365. The last term matters only on the era's final
  // day, 146096, which would otherwise yield year 400 instead of 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);  // [0, 365]
  const unsigned mp = (5 * doy + 2) / 153;                       // [0, 11]
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;               // [1, 31]
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;                  // [1, 12]
  // January and February go back to the calendar year that starts after their March-based year.
  return {y + (m <= 2), m, d};
}

static_assert(days_from_civil(1970, 1, 1) == 0);
static_assert(days_from_civil(2000, 3, 1) == 11017);
static_assert(civil_from_days(-1).year == 1969 && civil_from_days(-1).day == 31);

// Rounds towards minus infinity, where C++ division truncates towards zero: floor_div(-1, 86400)
// is -1, not 0.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// Years outside 0 to 9999 carry a sign, which Date::parse requires for more than four digits. Year
// -44 gives "-0044" and 12345 gives "+12345".
std::string format_year(std::int64_t year) {
  if (year >= 0 && year <= 9999) return fmt::format("{:04}", year);
  // Negated as unsigned, because the lowest int64 has no positive counterpart.
  if (year < 0) return fmt::format("-{:04}", std::uint64_t{0} - static_cast<std::uint64_t>(year));
  return fmt::format("+{}", year);
}

// A small reader over the text; every rule below is one method so the grammar reads top-down.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ >= text_.size(); }
  // The '\0' at the end could also be a real character of the text, so consume and the digit
  // checks test at_end as well.
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  void advance(std::size_t n = 1) { pos_ += n; }
  std::string_view rest() const { return text_.substr(pos_); }

  // Space, tab, line feed, carriage return. Returns whether any was skipped.
  bool skip_white_space() {
    const std::size_t start = pos_;
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
    return pos_ != start;
  }

  bool consume(char c) {
    if (peek() != c || at_end()) return false;
    ++pos_;
    return true;
  }

  // Between min_digits and max_digits decimal digits; none if fewer than min_digits.
  // max_digits stays below 19, so the value cannot overflow.
  std::optional<std::int64_t> digits(std::size_t min_digits, std::size_t max_digits, std::size_t* count = nullptr) {
    std::size_t n = 0;
    std::int64_t value = 0;
    while (n < max_digits && !at_end() && peek() >= '0' && peek() <= '9') {
      value = value * 10 + (peek() - '0');
      ++pos_;
      ++n;
    }
    // Stored before the minimum is checked, so the caller learns the count even on failure. The
    // cursor is not moved back then.
    if (count) *count = n;
    if (n < min_digits) return std::nullopt;
    return value;
  }

  bool next_is_digit() const { return !at_end() && peek() >= '0' && peek() <= '9'; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

std::unexpected<std::string> fail(std::string_view reason) { return std::unexpected(std::string(reason)); }

// Only text is folded to lower case, so lower_prefix must already be lower case.
bool starts_with_ignoring_case(std::string_view text, std::string_view lower_prefix) {
  if (text.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_prefix[i]) return false;
  }
  return true;
}

// "-", then month and day of one or two digits, white space allowed around the parts.
// Leaves the cursor after the day.
std::expected<Date, std::string> read_month_and_day(Cursor& in, std::int64_t year) {
  in.skip_white_space();
  if (!in.consume('-')) return fail("expected \"-\" after the year");
  in.skip_white_space();
  const auto month = in.digits(1, 2);
  if (!month) return fail("expected the month as one or two digits");
  in.skip_white_space();
  if (!in.consume('-')) return fail("expected \"-\" after the month");
  in.skip_white_space();
  const auto day = in.digits(1, 2);
  if (!day) return fail("expected the day as one or two digits");
  if (*month < 1 || *month > 12) return fail("month out of range");
  // Comes after the month check, because days_in_month indexes its table by month. February 29
  // passes only in a leap year.
  if (*day < 1 || *day > days_in_month(year, static_cast<int>(*month))) return fail("day out of range for the month");
  return Date{static_cast<std::int32_t>(year), static_cast<std::uint8_t>(*month), static_cast<std::uint8_t>(*day)};
}

}  // namespace

// ---- Timestamp ----

Timestamp Timestamp::now() { return from_system(std::chrono::system_clock::now()); }

Timestamp Timestamp::from_system(std::chrono::system_clock::time_point tp) {
  const auto since = tp.time_since_epoch();
  // floor keeps rest at zero or above before 1970 as well: half a second before the epoch becomes
  // -1 seconds and 500,000,000 nanos.
  const auto whole = std::chrono::floor<std::chrono::seconds>(since);
  const auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(since - whole);
  return {static_cast<std::int64_t>(whole.count()), static_cast<std::uint32_t>(rest.count())};
}

std::chrono::system_clock::time_point Timestamp::to_system() const {
  using Duration = std::chrono::system_clock::duration;
  static_assert(std::is_same_v<Duration::period, std::nano>, "system_clock counts nanoseconds here");
  // The clock's 64-bit count spans about 1677..2262; instants outside are clamped.
  const __int128 total = total_nanos();
  constexpr auto kMax = std::numeric_limits<Duration::rep>::max();
  constexpr auto kMin = std::numeric_limits<Duration::rep>::min();
  // The comparisons run in 128 bits before the cast, so a far-off instant meets the limit instead
  // of wrapping round.
  const Duration::rep count = total > kMax ? kMax : total < kMin ? kMin : static_cast<Duration::rep>(total);
  return std::chrono::system_clock::time_point(Duration(count));
}

// Widened before multiplying, since an int64 second count times 10^9 can exceed 64 bits.
__int128 Timestamp::total_nanos() const { return static_cast<__int128>(seconds) * kNanosPerSecond + nanos; }

Timestamp Timestamp::from_total_nanos(__int128 total) {
  __int128 secs = total / kNanosPerSecond;
  __int128 rest = total % kNanosPerSecond;
  // The remainder takes the sign of total, while nanos must be 0 to 999,999,999. For -500,000,000
  // the division gives 0 and -500,000,000, corrected to -1 and 500,000,000.
  if (rest < 0) {
    rest += kNanosPerSecond;
    --secs;
  }
  return {static_cast<std::int64_t>(secs), static_cast<std::uint32_t>(rest)};
}

std::expected<Timestamp, std::string> Timestamp::parse_rfc3339(std::string_view text) {
  Cursor in(text);
  in.skip_white_space();

  const auto year = in.digits(4, 4);
  // digits stops after four, so a fifth digit has to be looked for separately; "12024" is refused.
  if (!year || in.next_is_digit()) return fail("expected the year as four digits");
  auto date = read_month_and_day(in, *year);
  if (!date) return std::unexpected(std::move(date.error()));

  // "T", "t" or white space between date and time.
  const bool spaced = in.skip_white_space();
  if (in.consume('T') || in.consume('t')) {
    in.skip_white_space();
  } else if (!spaced) {
    return fail("expected \"T\" or white space between date and time");
  }

  const auto hour = in.digits(1, 2);
  if (!hour) return fail("expected the hour as one or two digits");
  in.skip_white_space();
  if (!in.consume(':')) return fail("expected \":\" after the hour");
  in.skip_white_space();
  const auto minute = in.digits(1, 2);
  if (!minute) return fail("expected the minute as one or two digits");
  in.skip_white_space();
  if (!in.consume(':')) return fail("expected \":\" after the minute");
  in.skip_white_space();
  const auto second = in.digits(1, 2);
  if (!second) return fail("expected the second as one or two digits");

  // Any number of fraction digits; those beyond the nanosecond are dropped, not rounded,
  // so an instant never moves into the next second.
  std::uint32_t nanos = 0;
  if (in.consume('.')) {
    if (!in.next_is_digit()) return fail("expected digits after the decimal point");
    // Weight of the first fraction digit in nanoseconds. ".25" gives 200,000,000 + 50,000,000.
    // After nine digits scale is 0, so further digits are read but add nothing.
    std::uint32_t scale = 100'000'000;
    while (in.next_is_digit()) {
      nanos += static_cast<std::uint32_t>(in.peek() - '0') * scale;
      scale /= 10;
      in.advance();
    }
  }

  in.skip_white_space();
  std::int64_t offset_seconds = 0;
  constexpr std::string_view kUnicodeMinus = "\xE2\x88\x92";  // U+2212
  if (in.at_end()) return fail("missing offset: expected \"Z\", \"UTC\" or +hh:mm");
  // Nothing to do in this branch: consume has moved past the letter and the offset stays 0.
  if (in.consume('Z') || in.consume('z')) {
  } else if (starts_with_ignoring_case(in.rest(), "utc")) {
    in.advance(3);
  } else {
    int sign = 0;
    if (in.consume('+')) {
      sign = 1;
    } else if (in.consume('-')) {
      sign = -1;
    } else if (in.rest().starts_with(kUnicodeMinus)) {
      in.advance(kUnicodeMinus.size());
      sign = -1;
    } else {
      return fail("invalid offset: expected \"Z\", \"UTC\" or +hh:mm");
    }
    const auto oh = in.digits(2, 2);
    if (!oh) return fail("invalid offset: expected two-digit hours");
    // The colon is optional, so the result is ignored: "+05:30" and "+0530" both give 19800
    // seconds.
    in.consume(':');
    const auto om = in.digits(2, 2);
    if (!om) return fail("invalid offset: expected two-digit minutes");
    if (*oh > 23 || *om > 59) return fail("offset out of range");
    offset_seconds = sign * (*oh * 3600 + *om * 60);
  }
  in.skip_white_space();
  if (!in.at_end()) return fail("trailing characters");

  // Ranges are checked only once the whole text has been read, so a malformed ending is reported
  // before an hour of 25. Second 60 is refused.
  if (*hour > 23) return fail("hour out of range");
  if (*minute > 59) return fail("minute out of range");
  if (*second > 59) return fail("second out of range");

  // The text gives local time, so the offset is subtracted: 12:00 at +02:00 is 43200 - 7200 =
  // 36000, or 10:00 UTC.
  const std::int64_t local = date->days_since_epoch() * kSecondsPerDay + *hour * 3600 + *minute * 60 + *second;
  return Timestamp{local - offset_seconds, nanos};
}

std::string Timestamp::to_rfc3339() const {
  // Floor division keeps in_day between 0 and 86399. Second -1 is day -1 with in_day 86399,
  // printed as 1969-12-31T23:59:59Z.
  const std::int64_t days = floor_div(seconds, kSecondsPerDay);
  const std::int64_t in_day = seconds - days * kSecondsPerDay;
  const Civil c = civil_from_days(days);
  std::string out = fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}", format_year(c.year), c.month, c.day,
                                in_day / 3600, in_day / 60 % 60, in_day % 60);
  // Uses the shortest of three, six or nine digits that loses nothing: 250,000,000 gives ".250",
  // 250,000 gives ".000250" and 1,500 gives ".000001500".
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0) {
      out += fmt::format(".{:03}", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      out += fmt::format(".{:06}", nanos / 1'000);
    } else {
      out += fmt::format(".{:09}", nanos);
    }
  }
  out += 'Z';
  return out;
}

// Always three fraction digits, cut off rather than rounded: 999,999,999 nanos print as ".999".
std::string Timestamp::to_rfc3339_millis() const {
  const std::int64_t days = floor_div(seconds, kSecondsPerDay);
  const std::int64_t in_day = seconds - days * kSecondsPerDay;
  const Civil c = civil_from_days(days);
  return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", format_year(c.year), c.month, c.day, in_day / 3600,
                     in_day / 60 % 60, in_day % 60, nanos / 1'000'000);
}

// ---- Date ----

std::expected<Date, std::string> Date::parse(std::string_view text) {
  Cursor in(text);
  in.skip_white_space();
  // Zero means no sign was written, which limits the year to four digits; "+2024" and "2024" give
  // the same year.
  int sign = 0;
  if (in.consume('+')) {
    sign = 1;
  } else if (in.consume('-')) {
    sign = -1;
  }
  std::int64_t year = 0;
  if (sign == 0) {
    const auto digits = in.digits(1, 4);
    if (!digits) return fail("expected the year");
    if (in.next_is_digit()) return fail("a year of more than four digits needs a sign");
    year = *digits;
  } else {
    // Ten digits cover the int32 range; the check below refuses what does not fit.
    const auto digits = in.digits(1, 10);
    if (!digits) return fail("expected the year after the sign");
    if (in.next_is_digit()) return fail("year out of range");
    year = sign * *digits;
  }
  // Checked while the year is still 64 bits wide, because read_month_and_day narrows it to int32
  // without a check.
  if (year < std::numeric_limits<std::int32_t>::min() || year > std::numeric_limits<std::int32_t>::max()) {
    return fail("year out of range");
  }
  auto date = read_month_and_day(in, year);
  if (!date) return date;
  in.skip_white_space();
  if (!in.at_end()) return fail("trailing characters");
  return date;
}

std::string Date::to_string() const { return fmt::format("{}-{:02}-{:02}", format_year(year), month, day); }

// The month is tested first, so days_in_month never sees one outside its table.
bool Date::is_valid() const { return month >= 1 && month <= 12 && day >= 1 && day <= days_in_month(year, month); }

std::int64_t Date::days_since_epoch() const { return days_from_civil(year, month, day); }

// The year is narrowed to int32, so days must stay within the dates that type can hold.
Date Date::from_days_since_epoch(std::int64_t days) {
  const Civil c = civil_from_days(days);
  return {static_cast<std::int32_t>(c.year), static_cast<std::uint8_t>(c.month), static_cast<std::uint8_t>(c.day)};
}

}  // namespace quarn::core
