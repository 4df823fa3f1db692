#pragma once

// The next appointment of an event as the editor holds it: a date text "TT.MM.JJJJ"
// and a time text "HH:MM" typed in local time, and the schedule text derived from
// them (empty, an RFC 3339 instant with the local offset, or the typed texts when they
// name no single instant). A local time that a clock change skips or repeats never
// becomes an instant: it is kept as typed so that saving refuses it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quarn/core/time.hpp"
#include "quarn/core/time_zone.hpp"

namespace quarn::app::administration {

// Stands in for an empty time when a date is given.
inline constexpr std::string_view kDefaultAppointmentTime = "10:00";

enum class LocalTimeKind : std::uint8_t { Unique, Missing, Ambiguous };

struct LocalTimeResolution {
  LocalTimeKind kind = LocalTimeKind::Missing;
  std::optional<core::Timestamp> instant;       // only for Unique
  std::string offset;                           // "+01:00" of that instant
};

// The instant(s) at which the wall clock of the zone shows this date and minute.
LocalTimeResolution resolve_local_time(const core::Date& day, std::uint8_t hour, std::uint8_t minute,
                                       const core::TimeZone& zone);

struct ScheduleTexts {
  std::string date_text;
  std::string time_text;
  std::string schedule_text;
  friend bool operator==(const ScheduleTexts&, const ScheduleTexts&) = default;
};

// The fields of a loaded event: the local date and time, and the instant in UTC
// written with "+00:00". None gives three empty texts.
ScheduleTexts schedule_texts_of(const std::optional<core::Timestamp>& next, const core::TimeZone& zone);

// The schedule text for typed date and time (both trimmed first): empty when both are
// empty; else the local time as RFC 3339 with its offset; else "date time" as typed.
std::string schedule_text_from_fields(std::string_view date_text, std::string_view time_text,
                                      const core::TimeZone& zone);

// The instant a schedule text names: none for an empty text (after trimming) and for
// text that is not an RFC 3339 date-time (the caller refuses it).
enum class ScheduleParse : std::uint8_t { Empty, Instant, Invalid };
struct ParsedSchedule {
  ScheduleParse kind = ScheduleParse::Empty;
  std::optional<core::Timestamp> instant;
};
ParsedSchedule parse_schedule_text(std::string_view schedule_text);

// The form the unsaved-changes comparison uses: an instant in UTC, so that "+00:00"
// retyped as the same moment in "+01:00" is no change; other text as it stands.
std::string schedule_comparison_form(std::string_view schedule_text);

}  // namespace quarn::app::administration
