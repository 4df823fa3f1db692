#pragma once

// The texts of rates, times and verdicts that the start dialog, the connection test,
// the status bar and the top bar share, as plain functions of their figures.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quarn/core/time.hpp"
#include "quarn/core/time_zone.hpp"

namespace quarn::app {

// "{:.0} kbit/s" below 1,000,000 bit/s, else "{:.2} Mbit/s"; "≥ {}" around it for a
// measurement that only gives a lower bound.
std::string format_bitrate(std::uint64_t bits_per_second, bool lower_bound = false);

// The planned MP3 upload line of the connection-test dialog.
std::string planned_upload_text(std::uint64_t bits_per_second);

// How a measured send rate compares with what the planned inputs need. The numbers are
// the status bar's tones (0 ok, 1 warning, 2 error, 3 neutral).
enum class LineVerdict : std::uint8_t { Reserve = 0, Tight = 1, TooLow = 2, NothingNeeded = 3 };
LineVerdict line_verdict(std::uint64_t measured, std::uint64_t required);

// The verdict sentence of the connection-test result.
std::string_view connection_verdict_text(LineVerdict verdict);

// "Gemessen am TT.MM.JJJJ um HH:MM:SS · Europe/Berlin" in the given zone (the zone
// Europe/Berlin in the window; tests hand it in).
std::string measured_at_text(const core::Timestamp& measured_at, const core::TimeZone& zone);

// "HH:MM:SS" of the whole seconds since `started_at`; hours are not wrapped, a start in
// the future and a missing start give zero.
std::string running_time_text(const std::optional<core::Timestamp>& started_at, const core::Timestamp& now);

}  // namespace quarn::app
