#include "quarn/core/time_zone.hpp"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace quarn::core {
namespace {

Timestamp at(std::string_view rfc3339) {
  const auto parsed = Timestamp::parse_rfc3339(rfc3339);
  EXPECT_TRUE(parsed.has_value()) << rfc3339;
  return parsed.value_or(Timestamp{});
}

TEST(TimeZone, LocalTimeAcrossClockChanges) {
  const std::optional<TimeZone> berlin = TimeZone::named("Europe/Berlin");
  const std::optional<TimeZone> new_york = TimeZone::named("America/New_York");
  ASSERT_TRUE(berlin && new_york) << "tzdata is missing";
  struct Case {
    std::string_view instant;
    const TimeZone& zone;
    std::string_view written;
  };
  const TimeZone utc = TimeZone::utc();
  const Case cases[] = {
      // Summer time began in Berlin at 01:00 UTC that day.
      {"2025-03-30T00:59:59Z", *berlin, "30.03.2025 01:59:59 +0100"},
      {"2025-03-30T01:00:00Z", *berlin, "30.03.2025 03:00:00 +0200"},
      {"2025-03-30T08:30:00Z", *berlin, "30.03.2025 10:30:00 +0200"},
      // And ended at 01:00 UTC: 02:30 local comes twice, the offset tells them apart.
      {"2025-10-26T00:30:00Z", *berlin, "26.10.2025 02:30:00 +0200"},
      {"2025-10-26T01:30:00Z", *berlin, "26.10.2025 02:30:00 +0100"},
      // The local date can differ from the UTC date.
      {"2025-01-01T03:00:00Z", *new_york, "31.12.2024 22:00:00 -0500"},
      {"2025-12-31T23:30:00Z", *berlin, "01.01.2026 00:30:00 +0100"},
      {"2025-03-30T08:30:00Z", utc, "30.03.2025 08:30:00 +0000"},
      // Seconds are whole: the fraction is dropped, never rounded up into the minute.
      {"2025-03-30T08:30:59.999Z", *berlin, "30.03.2025 10:30:59 +0200"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_local(at(c.instant), c.zone, "%d.%m.%Y %H:%M:%S %z"), c.written) << c.instant;
  }
}

TEST(TimeZone, PatternTextIsCopiedAsItStands) {
  const std::optional<TimeZone> berlin = TimeZone::named("Europe/Berlin");
  ASSERT_TRUE(berlin);
  EXPECT_EQ(format_local(at("2025-03-30T08:30:00Z"), *berlin, "%d.%m. \xC2\xB7 %H:%M"), "30.03. \xC2\xB7 10:30");
  EXPECT_EQ(format_local(at("2025-03-30T08:30:00Z"), *berlin, "am %d. um %H Uhr"), "am 30. um 10 Uhr");
}

TEST(TimeZone, NamesAndLookups) {
  const std::optional<TimeZone> berlin = TimeZone::named("Europe/Berlin");
  ASSERT_TRUE(berlin);
  EXPECT_EQ(berlin->name(), "Europe/Berlin");
  EXPECT_EQ(TimeZone::named("Europe/Berlin"), berlin);  // one record per zone
  EXPECT_NE(TimeZone::utc(), *berlin);
  for (std::string_view unknown : {"", "Europe/Nowhere", "../../etc/passwd", "Europe/Berlin\n", "CET-1CEST"}) {
    EXPECT_FALSE(TimeZone::named(unknown).has_value()) << unknown;
  }
  // The computer's zone is always some zone, looked up once.
  EXPECT_FALSE(TimeZone::computer().name().empty());
  EXPECT_EQ(TimeZone::computer(), TimeZone::computer());
}

TEST(TimeZone, InstantsBeyondFourDigitYearsAreClamped) {
  const TimeZone utc = TimeZone::utc();
  const std::optional<TimeZone> berlin = TimeZone::named("Europe/Berlin");
  ASSERT_TRUE(berlin);
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(format_local(Timestamp{kMax, 0}, utc, "%Y-%m-%d %H:%M:%S"), "9999-12-31 23:59:59");
  EXPECT_EQ(format_local(Timestamp{kMin, 0}, utc, "%Y-%m-%d %H:%M:%S"), "0001-01-01 00:00:00");
  // In a zone the ends stay printable (the local date may pass the year's edge).
  EXPECT_FALSE(format_local(Timestamp{kMax, 0}, *berlin, "%d.%m.%Y").empty());
  EXPECT_FALSE(format_local(Timestamp{kMin, 0}, *berlin, "%d.%m.%Y").empty());
}

}  // namespace
}  // namespace quarn::core

namespace quarn::core {
namespace {

// The statistics days are bounded by local midnights; a midnight a clock change skips
// or repeats bounds no day.
TEST(TimeZone, LocalDatesAndMidnights) {
  const std::optional<TimeZone> berlin = TimeZone::named("Europe/Berlin");
  const std::optional<TimeZone> sao_paulo = TimeZone::named("America/Sao_Paulo");
  const std::optional<TimeZone> havana = TimeZone::named("America/Havana");
  ASSERT_TRUE(berlin && sao_paulo && havana) << "tzdata is missing";
  EXPECT_EQ(local_date(at("2025-12-31T23:30:00Z"), *berlin), (Date{2026, 1, 1}));
  EXPECT_EQ(local_date(at("2025-12-31T22:59:59Z"), *berlin), (Date{2025, 12, 31}));
  EXPECT_EQ(local_date(at("2025-01-01T03:00:00Z"), TimeZone::utc()), (Date{2025, 1, 1}));
  EXPECT_EQ(local_date(at("1969-12-31T23:00:00Z"), TimeZone::utc()), (Date{1969, 12, 31}));

  struct Case {
    Date day;
    const TimeZone& zone;
    std::optional<std::string_view> midnight;
  };
  const Case cases[] = {
      {{2025, 3, 1}, *berlin, "2025-02-28T23:00:00Z"},
      {{2025, 8, 1}, *berlin, "2025-07-31T22:00:00Z"},
      {{2025, 3, 30}, *berlin, "2025-03-29T23:00:00Z"},  // the change is at 02:00, not at midnight
      {{2018, 11, 4}, *sao_paulo, std::nullopt},         // 00:00 skipped to 01:00
      {{2023, 11, 5}, *havana, std::nullopt},            // 00:00 to 01:00 came twice
      {{2025, 2, 30}, *berlin, std::nullopt},            // no such date
  };
  for (const Case& c : cases) {
    const std::optional<Timestamp> midnight = local_midnight(c.day, c.zone);
    if (!c.midnight) {
      EXPECT_FALSE(midnight) << c.day.to_string() << " " << c.zone.name();
    } else {
      ASSERT_TRUE(midnight) << c.day.to_string();
      EXPECT_EQ(*midnight, at(*c.midnight)) << c.day.to_string();
    }
  }
}

}  // namespace
}  // namespace quarn::core
