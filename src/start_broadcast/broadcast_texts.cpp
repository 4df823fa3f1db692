/*
 * Turns bit rates, speed verdicts and times into the German texts the operator reads. The
 * functions work on their arguments and keep no state between calls. line_verdict compares a
 * measured rate with the required one, and connection_verdict_text puts that result into a
 * sentence.
 */
#include "quarn/app/start_broadcast/broadcast_texts.hpp"

#include <fmt/format.h>

namespace quarn::app {

namespace {
constexpr std::uint64_t kMegabit = 1'000'000;
}  // namespace

// With lower_bound set the figure becomes a minimum: 1500000 gives "≥ 1.50 Mbit/s" instead of
// "1.50 Mbit/s".
std::string format_bitrate(std::uint64_t bits_per_second, bool lower_bound) {
  const double rate = static_cast<double>(bits_per_second);
  std::string text = bits_per_second < kMegabit ? fmt::format("{:.0f} kbit/s", rate / 1000.0)
                                                : fmt::format("{:.2f} Mbit/s", rate / 1'000'000.0);
  if (lower_bound) return fmt::format("≥ {}", text);
  return text;
}

std::string planned_upload_text(std::uint64_t bits_per_second) {
  if (bits_per_second == 0) return "Noch keine lokalen Audioeingänge zugeordnet.";
  const double rate = static_cast<double>(bits_per_second);
  // The kilobit figure in its shortest decimal form: 128 kbit/s, not 128.0.
  const std::string figure = bits_per_second < kMegabit ? fmt::format("{} kbit/s", rate / 1000.0)
                                                        : fmt::format("{:.2f} Mbit/s", rate / 1'000'000.0);
  return fmt::format("MP3-Upload: {} · zuzüglich Transportreserve", figure);
}

LineVerdict line_verdict(std::uint64_t measured, std::uint64_t required) {
  if (required == 0) return LineVerdict::NothingNeeded;
  // Must come before the subtraction below, which is unsigned and would wrap if measured were
  // smaller. With 128000 required, 100000 is TooLow, 200000 is Tight because only 72000 is left
  // over, and 256000 is Reserve.
  if (measured < required) return LineVerdict::TooLow;
  // Twice the need, compared without overflow.
  if (measured - required < required) return LineVerdict::Tight;
  return LineVerdict::Reserve;
}

std::string_view connection_verdict_text(LineVerdict verdict) {
  switch (verdict) {
    case LineVerdict::NothingNeeded: return "Messung abgeschlossen.";
    case LineVerdict::TooLow: return "Die gemessene Senderate liegt unter der vorgesehenen MP3-Datenrate.";
    case LineVerdict::Tight: return "Die gemessene Senderate ist knapp.";
    // Falls out to the final return, so the function also yields a text after the switch.
    case LineVerdict::Reserve: break;
  }
  return "Die gemessene Senderate bietet Reserve.";
}

std::string measured_at_text(const core::Timestamp& measured_at, const core::TimeZone& zone) {
  // The zone name is fixed text, so the zone passed in has to be the Berlin one.
  return fmt::format("Gemessen am {} · Europe/Berlin", core::format_local(measured_at, zone, "%d.%m.%Y um %H:%M:%S"));
}

std::string running_time_text(const std::optional<core::Timestamp>& started_at, const core::Timestamp& now) {
  std::int64_t seconds = 0;
  // Without a start, or with a clock at or before it, the time stays 00:00:00 and never turns
  // negative.
  if (started_at && now.seconds > started_at->seconds) {
    seconds = now.seconds - started_at->seconds;
    // A start within the same second, but later in it, has not yet completed a second.
    if (now.nanos < started_at->nanos) seconds -= 1;
  }
  // Hours do not wrap at a day: 90000 seconds show as 25:00:00.
  return fmt::format("{:02}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

}  // namespace quarn::app
