#pragma once

// The event list of the left browser column (the content of "events-scroll") and the
// selected event's header at the top of the window. Both draw from the frame's
// snapshot and keep nothing of their own; the only memory is ImGui's open state of the
// group "Inaktive Veranstaltungen". They act only through the window's operations:
// `select_event` for a click (with the editor wish for a double click) and the row
// menu `event_context_menu`.

#include <optional>
#include <string>
#include <string_view>

#include "quarn/app/runtime/runtime_snapshot.hpp"
#include "quarn/core/time.hpp"
#include "quarn/core/time_zone.hpp"

namespace quarn::app {

struct ControlRoomApp;

inline constexpr std::string_view kNoActiveEvents = "Keine aktiven Veranstaltungen.";
inline constexpr std::string_view kInactiveEventsGroup = "Inaktive Veranstaltungen";
inline constexpr std::string_view kPermanentEvent = "Dauerhafte Veranstaltung";
inline constexpr std::string_view kNoEventSelected = "Veranstaltung wählen";
inline constexpr std::string_view kEditEventButton = "Veranstaltung bearbeiten";
inline constexpr std::string_view kEventRowMenuButton = "···";
// Rows show at most this many characters of a title; the accessible name has it whole.
inline constexpr std::size_t kEventTitleChars = 21;
inline constexpr float kEventRowHeight = 42.0F;

// The second line of a row: the next appointment in `zone` as "%d.%m. · %H:%M", or
// "Dauerhafte Veranstaltung" without one.
std::string event_schedule_text(const std::optional<core::Timestamp>& next_scheduled_at, const core::TimeZone& zone);

// The header's title: the selected space's title found by id in the list, else
// "Veranstaltung wählen".
std::string selected_event_title(const RuntimeSnapshot& snapshot);

// The list, drawn into the current window (the scroll area "events-scroll").
void event_list(ControlRoomApp& app, const RuntimeSnapshot& snapshot);

// The body of the group "Inaktive Veranstaltungen": one selectable title per inactive
// space (click selects, double click selects and asks for the editor), and under the
// selected one the button "Veranstaltung bearbeiten".
void inactive_event_list(ControlRoomApp& app, const RuntimeSnapshot& snapshot);

// The application mark and the selected event's title, in one row.
void selected_event_header(const RuntimeSnapshot& snapshot);

}  // namespace quarn::app
