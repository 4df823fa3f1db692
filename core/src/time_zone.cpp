#include "quarn/core/time_zone.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>

#include <date/date.h>
#include <date/tz.h>

namespace quarn::core {

namespace {

// 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z: what a four-digit year can show, and
// well inside what the database's arithmetic takes.
constexpr std::int64_t kFirstSecond = -62135596800;
constexpr std::int64_t kLastSecond = 253402300799;

// Without a database (no tzdata installed) UTC is still known: no zone record at all.
constexpr std::string_view kBareUtcName = "UTC";

const date::time_zone* zone_of(const void* zone) { return static_cast<const date::time_zone*>(zone); }

// The database throws when a name is unknown or a zone file cannot be read; a zone's
// file is read on its first use, so that use happens here, where the failure is caught,
// and never later while formatting.
const date::time_zone* usable(const date::time_zone* zone) {
  if (zone == nullptr) return nullptr;
  (void)zone->get_info(date::sys_seconds{});
  return zone;
}

const date::time_zone* locate(std::string_view name) {
  try {
    return usable(date::locate_zone(name));
  } catch (const std::exception&) {
    return nullptr;
  }
}

const date::time_zone* computer_zone() {
  if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
    std::string_view name(tz);
    if (name.front() == ':') name.remove_prefix(1);
    if (const date::time_zone* zone = locate(name)) return zone;
  }
  try {
    if (const date::time_zone* zone = usable(date::current_zone())) return zone;
  } catch (const std::exception&) {
  }
  return locate("Etc/UTC");
}

}  // namespace

TimeZone TimeZone::utc() {
  static const date::time_zone* const zone = locate("Etc/UTC");
  return TimeZone(zone);
}

TimeZone TimeZone::computer() {
  static const date::time_zone* const zone = computer_zone();
  return TimeZone(zone);
}

std::optional<TimeZone> TimeZone::named(std::string_view name) {
  const date::time_zone* zone = locate(name);
  if (zone == nullptr) return std::nullopt;
  return TimeZone(zone);
}

std::string_view TimeZone::name() const {
  if (zone_ == nullptr) return kBareUtcName;
  return zone_of(zone_)->name();
}

std::string format_local(const Timestamp& instant, const TimeZone& zone, std::string_view pattern) {
  const std::int64_t seconds = std::clamp(instant.seconds, kFirstSecond, kLastSecond);
  const date::sys_seconds at{std::chrono::seconds(seconds)};
  const std::string format(pattern);
  try {
    if (zone.zone_ == nullptr) return date::format(format, at);
    return date::format(format, date::zoned_seconds(zone_of(zone.zone_), at));
  } catch (const std::exception&) {
    // Only a broken pattern gets here, and patterns are the callers' constants.
    return std::string();
  }
}

Date local_date(const Timestamp& instant, const TimeZone& zone) {
  const std::int64_t seconds = std::clamp(instant.seconds, kFirstSecond, kLastSecond);
  const date::sys_seconds at{std::chrono::seconds(seconds)};
  std::int64_t offset = 0;
  if (zone.zone_ != nullptr) offset = zone_of(zone.zone_)->get_info(at).offset.count();
  const std::int64_t local = seconds + offset;
  std::int64_t days = local / 86400;
  if (local % 86400 < 0) --days;
  return Date::from_days_since_epoch(days);
}

std::optional<Timestamp> local_midnight(const Date& day, const TimeZone& zone) {
  if (!day.is_valid() || day.year < 1 || day.year > 9999) return std::nullopt;
  const std::int64_t local = day.days_since_epoch() * 86400;
  if (zone.zone_ == nullptr) return Timestamp{local, 0};
  const date::local_seconds at{std::chrono::seconds(local)};
  const date::local_info info = zone_of(zone.zone_)->get_info(at);
  if (info.result != date::local_info::unique) return std::nullopt;
  return Timestamp{local - info.first.offset.count(), 0};
}

}  // namespace quarn::core
