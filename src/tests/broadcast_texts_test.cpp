/*
 * These table tests pin the wording and the rounding of the German texts around a broadcast: bit
 * rates, the planned upload, the verdict on a measured line, the time of a measurement and the
 * running time. Each row feeds plain numbers or timestamps to a formatting function and compares
 * the whole string. Many rows sit right at a limit, so a changed comparison or rounding shows at
 * once.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "quarn/app/start_broadcast/broadcast_texts.hpp"

namespace quarn::app {
namespace {

TEST(BroadcastTexts, BitRates) {
  struct Case {
    std::uint64_t rate;
    bool lower_bound;
    std::string text;
  };
  // The form is picked from the unrounded rate: 999,999 is below 1,000,000, so it stays in whole
  // kilobits and rounds up to 1000. From 1,000,000 on, the rate is shown in megabits with two
  // decimals.
  const Case cases[] = {
      {0, false, "0 kbit/s"},
      {128'000, false, "128 kbit/s"},
      {999'999, false, "1000 kbit/s"},  // rounded, still the kilobit form
      {1'000'000, false, "1.00 Mbit/s"},
      {2'400'000, false, "2.40 Mbit/s"},
      {16'000'000, true, "≥ 16.00 Mbit/s"},
      {64'000, true, "≥ 64 kbit/s"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_bitrate(c.rate, c.lower_bound), c.text) << c.rate;
}

TEST(BroadcastTexts, PlannedUpload) {
  struct Case {
    std::uint64_t rate;
    std::string text;
  };
  // Seven times 128,000 is 896,000 and stays in kilobits, while eight times is 1,024,000 and
  // becomes 1.02 Mbit/s. A rate that is no whole kilobit keeps its fraction, as 1.5 shows.
  const Case cases[] = {
      {0, "Noch keine lokalen Audioeingänge zugeordnet."},
      {128'000, "MP3-Upload: 128 kbit/s · zuzüglich Transportreserve"},
      {7 * 128'000, "MP3-Upload: 896 kbit/s · zuzüglich Transportreserve"},
      {8 * 128'000, "MP3-Upload: 1.02 Mbit/s · zuzüglich Transportreserve"},
      {1'000'000, "MP3-Upload: 1.00 Mbit/s · zuzüglich Transportreserve"},
      {1'500, "MP3-Upload: 1.5 kbit/s · zuzüglich Transportreserve"},
  };
  for (const Case& c : cases) EXPECT_EQ(planned_upload_text(c.rate), c.text) << c.rate;
}

TEST(BroadcastTexts, LineVerdicts) {
  // Reserve needs twice the required rate. For kMax / 2 + 1 the doubled value is 2^64, which wraps
  // to 0 in 64 bits, so a plain product would wrongly report Reserve there.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t measured;
    std::uint64_t required;
    LineVerdict verdict;
  };
  const Case cases[] = {
      {0, 0, LineVerdict::NothingNeeded},
      {kMax, 0, LineVerdict::NothingNeeded},
      {127'999, 128'000, LineVerdict::TooLow},
      {128'000, 128'000, LineVerdict::Tight},  // a tie is not low
      {255'999, 128'000, LineVerdict::Tight},
      {256'000, 128'000, LineVerdict::Reserve},
      {300'000, 256'000, LineVerdict::Tight},  // two sources: reserve starts at 512 kbit/s
      {kMax, kMax / 2 + 1, LineVerdict::Tight},  // twice the need does not overflow
      {kMax, kMax / 2, LineVerdict::Reserve},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(line_verdict(c.measured, c.required), c.verdict) << c.measured << " for " << c.required;
  }
  EXPECT_EQ(connection_verdict_text(LineVerdict::Tight), "Die gemessene Senderate ist knapp.");
  EXPECT_EQ(connection_verdict_text(LineVerdict::Reserve), "Die gemessene Senderate bietet Reserve.");
  EXPECT_EQ(connection_verdict_text(LineVerdict::NothingNeeded), "Messung abgeschlossen.");
  EXPECT_EQ(connection_verdict_text(LineVerdict::TooLow),
            "Die gemessene Senderate liegt unter der vorgesehenen MP3-Datenrate.");
}

TEST(BroadcastTexts, MeasuredAtIsBerlinTime) {
  const auto berlin = core::TimeZone::named("Europe/Berlin");
  // The zone is dereferenced below, so the test has to stop here when the lookup finds nothing.
  ASSERT_TRUE(berlin.has_value()) << "tzdata lacks Europe/Berlin";
  // 2026-12-31T23:30:00Z is already the first of January in Berlin.
  const core::Timestamp new_year_eve{1798759800, 0};
  EXPECT_EQ(measured_at_text(new_year_eve, *berlin), "Gemessen am 01.01.2027 um 00:30:00 · Europe/Berlin");
  // Summer time: two hours ahead of UTC.
  const core::Timestamp summer{1782649800, 0};  // 2026-06-28T12:30:00Z
  EXPECT_EQ(measured_at_text(summer, *berlin), "Gemessen am 28.06.2026 um 14:30:00 · Europe/Berlin");
}

TEST(BroadcastTexts, RunningTime) {
  const core::Timestamp now{1'800'000'000, 500};
  struct Case {
    std::optional<core::Timestamp> started;
    std::string text;
  };
  // Elapsed time counts whole seconds only and never goes below zero. 3723 seconds are 3600 + 2 *
  // 60 + 3, hence 01:02:03.
  const Case cases[] = {
      {std::nullopt, "00:00:00"},
      {core::Timestamp{now.seconds - 25 * 3600, 500}, "25:00:00"},  // hours are not wrapped
      {core::Timestamp{now.seconds - 3723, 0}, "01:02:03"},
      {core::Timestamp{now.seconds + 60, 0}, "00:00:00"},  // a start in the future
      {core::Timestamp{now.seconds - 1, 900}, "00:00:00"},  // not yet one whole second
      {core::Timestamp{now.seconds - 1, 500}, "00:00:01"},
  };
  for (const Case& c : cases) EXPECT_EQ(running_time_text(c.started, now), c.text);
}

}  // namespace
}  // namespace quarn::app
