#pragma once

// Time zones of the system's IANA database (tzdata) and instants written as local time
// in one of them. Screens show times in a zone they fix (the computer's, Europe/Berlin
// or UTC); they take the zone as a value, so tests can hand in any zone whatever the
// machine is set to. The database library stays inside this module.

#include <optional>
#include <string>
#include <string_view>

#include "quarn/core/time.hpp"

namespace quarn::core {

// A handle of one zone; cheap to copy. The zones live as long as the process.
class TimeZone {
 public:
  // UTC; never fails.
  static TimeZone utc();
  // The computer's zone: the zone named by TZ when it names one ("Europe/Berlin" or
  // ":Europe/Berlin"), else the system's setting (/etc/localtime), else UTC. Looked up
  // once per process.
  static TimeZone computer();
  // A zone by its IANA name; none when the database does not have it or its data
  // cannot be read.
  static std::optional<TimeZone> named(std::string_view name);

  // The IANA name ("Europe/Berlin", "Etc/UTC", …).
  std::string_view name() const;

  friend bool operator==(const TimeZone&, const TimeZone&) = default;

 private:
  explicit TimeZone(const void* zone) : zone_(zone) {}
  friend std::string format_local(const Timestamp& instant, const TimeZone& zone, std::string_view pattern);
  friend Date local_date(const Timestamp& instant, const TimeZone& zone);
  friend std::optional<Timestamp> local_midnight(const Date& day, const TimeZone& zone);
  const void* zone_;  // the database's zone record
};

// The instant as local time in the zone, written with a strftime-style pattern (%d, %m,
// %Y, %H, %M, %S, %z, …; other text is copied, UTF-8 included). Seconds are whole
// (the fraction is dropped, not rounded). Instants outside the years 1..9999 are
// written as the nearest end of that range. The pattern is always the caller's own
// constant, never outside text.
std::string format_local(const Timestamp& instant, const TimeZone& zone, std::string_view pattern);

// The calendar date of the instant in the zone (the instant plus the zone's offset at
// that instant). Instants outside the years 1..9999 take the nearest end of that range.
Date local_date(const Timestamp& instant, const TimeZone& zone);

// The instant of 00:00:00 local time on `day` in the zone; none when that local time
// does not exist there (skipped by a clock change) or exists twice, or the date is not
// a valid date of the years 1..9999.
std::optional<Timestamp> local_midnight(const Date& day, const TimeZone& zone);

}  // namespace quarn::core
