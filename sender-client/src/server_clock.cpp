/*
 * Reads the server's time from a Date header and carries it forward with the local steady clock.
 * The header text goes through a scanner that moves left to right over day, month, year, time and
 * zone, and the fields are range-checked before they become a UTC timestamp. That timestamp is
 * stored with the steady-clock reading the caller supplied, and later calls add the time elapsed
 * since that reading. Later changes to the local wall clock therefore do not shift the result.
 */
#include "quarn/sender_client/server_clock.hpp"

#include <array>
#include <cstdint>

#include "quarn/core/time.hpp"

namespace quarn::sender_client {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A scanner over the header text. RFC 2822's folding white space and comments are
// reduced to runs of spaces and tabs, which is all a Date header carries in practice.
class Scanner {
 public:
  // The scanner keeps a view, so the text must outlive it. A read that fails leaves the position
  // where it was, which lets a caller try an optional part and go on.
  explicit Scanner(std::string_view text) : text_(text) {}

  void skip_space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }
  bool at_end() const { return pos_ == text_.size(); }
  bool take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // A run of `min` to `max` digits; `count` receives how many there were.
  std::optional<std::int64_t> digits(std::size_t min, std::size_t max, std::size_t* count = nullptr) {
    std::size_t n = 0;
    std::int64_t value = 0;
    while (pos_ + n < text_.size() && n < max && is_digit(text_[pos_ + n])) {
      value = value * 10 + (text_[pos_ + n] - '0');
      ++n;
    }
    if (n < min) return std::nullopt;
    pos_ += n;
    if (count != nullptr) *count = n;
    return value;
  }
  // One of the three-letter names (any letter case), as its index.
  std::optional<int> short_name(const std::array<std::string_view, 12>& names, std::size_t count) {
    if (pos_ + 3 > text_.size()) return std::nullopt;
    for (std::size_t i = 0; i < count; ++i) {
      bool same = true;
      for (std::size_t k = 0; k < 3; ++k) same = same && ascii_lower(text_[pos_ + k]) == names[i][k];
      if (same) {
        pos_ += 3;
        return static_cast<int>(i);
      }
    }
    return std::nullopt;
  }
  std::string_view letters() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && is_alpha(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }
  bool peek_sign() const { return pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-'); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// The empty entries pad the table to the array size short_name takes; callers must pass 7 to keep
// the search off them. Monday is first to match weekday_of.
constexpr std::array<std::string_view, 12> kDays = {"mon", "tue", "wed", "thu", "fri", "sat", "sun", "", "", "", "", ""};
constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Offset of a named zone in minutes east of UTC. Other single letters and unknown names
// stand for an unknown local time, which RFC 2822 reads as -0000 (UTC).
std::optional<int> named_zone_offset(std::string_view name) {
  struct Zone {
    std::string_view name;
    int minutes;
  };
  static constexpr std::array<Zone, 10> kZones = {{{"UT", 0},
                                                   {"GMT", 0},
                                                   {"EST", -300},
                                                   {"EDT", -240},
                                                   {"CST", -360},
                                                   {"CDT", -300},
                                                   {"MST", -420},
                                                   {"MDT", -360},
                                                   {"PST", -480},
                                                   {"PDT", -420}}};
  // No letters at all means the zone is missing, which is an error, unlike an unknown name, which
  // counts as UTC.
  if (name.empty()) return std::nullopt;
  for (const Zone& zone : kZones) {
    if (equals_ignoring_case(name, zone.name)) return zone.minutes;
  }
  return 0;
}

// Monday = 0.
int weekday_of(std::int64_t days_since_epoch) {
  // 1970-01-01 was a Thursday (3).
  return static_cast<int>(((days_since_epoch % 7) + 7 + 3) % 7);
}

}  // namespace

std::optional<core::Timestamp> parse_rfc2822_date(std::string_view text) {
  Scanner s(text);
  s.skip_space();
  // The weekday is optional. Without one the scanner has not moved, so "1 Jan ..." continues
  // directly with the day number.
  std::optional<int> weekday = s.short_name(kDays, 7);
  if (weekday) {
    s.skip_space();
    if (!s.take(',')) return std::nullopt;
    s.skip_space();
  }
  const auto day = s.digits(1, 2);
  if (!day) return std::nullopt;
  s.skip_space();
  const auto month = s.short_name(kMonths, 12);
  if (!month) return std::nullopt;
  s.skip_space();
  std::size_t year_digits = 0;
  // Nine digits are accepted so that leading zeros and long years are read whole; values above
  // 9999 are refused further down.
  auto year = s.digits(2, 9, &year_digits);
  if (!year) return std::nullopt;
  // Two-digit years below 50 are this century's, other two- and three-digit years the
  // last one's (RFC 2822, section 4.3); the digit count decides, so "0049" is the year 49.
  if (year_digits == 2) {
    *year += *year < 50 ? 2000 : 1900;
  } else if (year_digits == 3) {
    *year += 1900;
  }
  s.skip_space();
  const auto hour = s.digits(2, 2);
  if (!hour) return std::nullopt;
  s.skip_space();
  if (!s.take(':')) return std::nullopt;
  s.skip_space();
  const auto minute = s.digits(2, 2);
  if (!minute) return std::nullopt;
  s.skip_space();
  // Seconds may be left out, so "10:15 GMT" is read as 10:15:00.
  std::int64_t second = 0;
  if (s.take(':')) {
    s.skip_space();
    const auto sec = s.digits(2, 2);
    if (!sec) return std::nullopt;
    second = *sec;
    s.skip_space();
  }
  int offset_minutes = 0;
  if (s.peek_sign()) {
    // Taking the minus also tests for it; if it is absent, the sign peeked at must be a plus,
    // which still has to be consumed.
    const bool negative = s.take('-');
    if (!negative) s.take('+');
    const auto hhmm = s.digits(4, 4);
    if (!hhmm) return std::nullopt;
    const int hours = static_cast<int>(*hhmm / 100);
    const int minutes = static_cast<int>(*hhmm % 100);
    if (minutes >= 60) return std::nullopt;
    // For "-0530" this gives -(5 * 60 + 30) = -330 minutes.
    offset_minutes = (negative ? -1 : 1) * (hours * 60 + minutes);
  } else {
    const auto zone = named_zone_offset(s.letters());
    if (!zone) return std::nullopt;
    offset_minutes = *zone;
  }
  s.skip_space();
  // Anything left after the zone makes the whole date invalid.
  if (!s.at_end()) return std::nullopt;

  // A leap second is read as the last second of its minute.
  if (*hour > 23 || *minute > 59 || second > 60) return std::nullopt;
  if (second == 60) second = 59;
  if (*year > 9999) return std::nullopt;
  // The year limit above keeps the narrowing cast exact, and the month index starts at 0, hence
  // the added 1. Validity is tested before the day count is taken.
  const core::Date date{static_cast<std::int32_t>(*year), static_cast<std::uint8_t>(*month + 1),
                        static_cast<std::uint8_t>(*day)};
  if (!date.is_valid()) return std::nullopt;
  const std::int64_t days = date.days_since_epoch();
  // A stated weekday must agree with the date: day 0 gives (0 + 7 + 3) % 7 = 3, so "Fri, 01 Jan
  // 1970" is refused.
  if (weekday && *weekday != weekday_of(days)) return std::nullopt;
  // This is still local time. An eastern offset is subtracted to reach UTC, so 12:00 +0200 becomes
  // 43200 - 7200 = 36000, or 10:00.
  const std::int64_t local = days * 86400 + *hour * 3600 + *minute * 60 + second;
  return core::Timestamp{local - static_cast<std::int64_t>(offset_minutes) * 60, 0};
}

// `now` should be read close to the header's arrival, since any gap between the two stays as an
// error in every later server_now result.
std::optional<ServerClock> read_server_clock(const HttpHeaders& headers, std::chrono::steady_clock::time_point now) {
  const auto value = headers.find("date");
  if (!value) return std::nullopt;
  for (const char c : *value) {
    const auto byte = static_cast<unsigned char>(c);
    // Only tabs and printable ASCII reach the parser; the cast keeps bytes above 0x7F from
    // comparing as negative.
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return std::nullopt;
  }
  const auto time = parse_rfc2822_date(*value);
  if (!time) return std::nullopt;
  return ServerClock{*time, now};
}

core::Timestamp server_now(const ServerClock& clock, std::chrono::steady_clock::time_point now) {
  auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - clock.read_at);
  // A reading older than the stored one counts as no time passed, so the result does not fall
  // before the server's stated time.
  if (elapsed.count() < 0) elapsed = std::chrono::nanoseconds::zero();
  // The sum needs 128 bits: year 9999 is about 2.5e20 nanoseconds after 1970, while a signed
  // 64-bit integer ends near 9.2e18.
  return core::Timestamp::from_total_nanos(clock.server_time.total_nanos() + static_cast<__int128>(elapsed.count()));
}

}  // namespace quarn::sender_client
