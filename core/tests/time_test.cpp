/*
 * Pins down the text and number forms of Timestamp and Date. Timestamp tests parse RFC 3339 text
 * with some leniency, normalise it to UTC and compare the written form, the seconds and
 * nanoseconds, the system clock conversion and the ordering. Date tests do the same for plain
 * calendar days, with signed years and day counts from 1970-01-01. Most tests are tables, with
 * accepted and refused texts kept apart; a change to the parsers usually means moving or adding a
 * row in both.
 */
#include "quarn/core/time.hpp"

#include <string>

#include <gtest/gtest.h>

namespace quarn::core {
namespace {

// Each row is parsed, written and, where the grammar allows it, parsed again.
TEST(Timestamp, AcceptedFormsAndWrittenForm) {
  struct Case {
    std::string_view text;
    std::string_view written;
  };
  // The offset is subtracted to reach UTC: 03:30 at -05:30 becomes 03:30 plus 5:30, which is
  // 09:00. The literals with U+2212 are split in two because a hex escape takes every hex digit
  // that follows, so "\x92" would otherwise swallow the "05".
  const Case cases[] = {
      // One instant in every accepted spelling.
      {"2024-03-05T10:00:00+01:00", "2024-03-05T09:00:00Z"},
      {"2024-03-05t09:00:00z", "2024-03-05T09:00:00Z"},
      {"2024-03-05 09:00:00Z", "2024-03-05T09:00:00Z"},
      {"2024-03-05T09:00:00UTC", "2024-03-05T09:00:00Z"},
      {"2024-03-05T09:00:00utc", "2024-03-05T09:00:00Z"},
      {"2024-03-05T09:00:00uTc", "2024-03-05T09:00:00Z"},
      {"2024-03-05T09:00:00+00:00", "2024-03-05T09:00:00Z"},
      {"2024-03-05T09:00:00-00:00", "2024-03-05T09:00:00Z"},
      {"2024-03-05T10:00:00+0100", "2024-03-05T09:00:00Z"},
      {"2024-03-05T03:30:00-05:30", "2024-03-05T09:00:00Z"},
      {"2024-03-05T03:30:00\xE2\x88\x92" "05:30", "2024-03-05T09:00:00Z"},
      {"2024-03-05T03:30:00\xE2\x88\x92" "0530", "2024-03-05T09:00:00Z"},
      {"  2024-03-05T09:00:00Z  ", "2024-03-05T09:00:00Z"},
      {"\t2024-03-05 \t 09:00:00 Z\r\n", "2024-03-05T09:00:00Z"},
      {"2024 - 03 - 05 T 09 : 00 : 00 +01:00", "2024-03-05T08:00:00Z"},
      {"2024-3-5T9:0:0Z", "2024-03-05T09:00:00Z"},
      // Fractions: 3, 6 or 9 digits as the value needs; extra digits are cut, not rounded.
      {"2024-03-05T09:00:00.5Z", "2024-03-05T09:00:00.500Z"},
      {"2024-03-05T09:00:00.000001Z", "2024-03-05T09:00:00.000001Z"},
      {"2024-03-05T09:00:00.000000001Z", "2024-03-05T09:00:00.000000001Z"},
      {"2024-03-05T09:00:00.000Z", "2024-03-05T09:00:00Z"},
      {"2024-03-05T09:00:00.12Z", "2024-03-05T09:00:00.120Z"},
      {"2024-03-05T09:00:00.1234Z", "2024-03-05T09:00:00.123400Z"},
      {"2024-03-05T09:00:00.1234567Z", "2024-03-05T09:00:00.123456700Z"},
      {"2024-03-05T09:00:00.9999999999999Z", "2024-03-05T09:00:00.999999999Z"},
      {"2024-03-05T09:00:00.123456789123+01:00", "2024-03-05T08:00:00.123456789Z"},
      // Offsets that cross a day, a month, a year.
      {"2024-03-01T00:30:00+01:00", "2024-02-29T23:30:00Z"},
      {"2023-12-31T23:30:00-01:00", "2024-01-01T00:30:00Z"},
      {"2024-02-29T12:00:00Z", "2024-02-29T12:00:00Z"},
      {"2000-02-29T12:00:00Z", "2000-02-29T12:00:00Z"},
      // The ends of the four-digit years; an offset may carry the instant beyond them.
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
      {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z"},
      {"0000-01-01T00:30:00+01:00", "-0001-12-31T23:30:00Z"},
      {"9999-12-31T23:30:00-01:00", "+10000-01-01T00:30:00Z"},
      // Before 1970.
      {"1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59.500Z"},
      {"1900-01-01T00:00:00Z", "1900-01-01T00:00:00Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto ts = Timestamp::parse_rfc3339(c.text);
    ASSERT_TRUE(ts.has_value()) << ts.error();
    EXPECT_EQ(ts->to_rfc3339(), c.written);
    // The written form reads back as the same instant.
    const auto again = Timestamp::parse_rfc3339(ts->to_rfc3339());
    // Years outside 0000 to 9999 are written with a sign, which the timestamp parser refuses, so
    // those rows skip the comparison. An offset can produce them: 0000-01-01T00:30 at +01:00 falls
    // in year -0001.
    if (c.written.front() != '-' && c.written.front() != '+') {
      ASSERT_TRUE(again.has_value()) << again.error();
      EXPECT_EQ(*again, *ts);
    }
  }
}

// Seconds are rounded down and nanos count forward from there. Half a second before the epoch is
// therefore seconds -1 and nanos 500,000,000, not 0 and a negative fraction.
TEST(Timestamp, SecondsAndNanosSinceTheEpoch) {
  struct Case {
    std::string_view text;
    std::int64_t seconds;
    std::uint32_t nanos;
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0, 0},
      {"1970-01-01T01:00:00+01:00", 0, 0},
      {"1969-12-31T23:59:59.5Z", -1, 500'000'000},
      {"1969-12-31T23:59:59.999999999Z", -1, 999'999'999},
      {"2024-03-05T09:00:00Z", 1'709'629'200, 0},
      {"0000-01-01T00:00:00Z", -62'167'219'200, 0},
      {"9999-12-31T23:59:59Z", 253'402'300'799, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto ts = Timestamp::parse_rfc3339(c.text);
    ASSERT_TRUE(ts.has_value()) << ts.error();
    EXPECT_EQ(ts->seconds, c.seconds);
    EXPECT_EQ(ts->nanos, c.nanos);
  }
}

TEST(Timestamp, RefusedTexts) {
  // Several rows are near misses of accepted forms. The time may be written 9:0:0, but an offset
  // needs two digits for both hour and minute, so "+1:00" and "+01:0" fail. Whitespace may replace
  // the T, yet some separator must stand between day and hour.
  const std::string_view cases[] = {
      "",
      "   ",
      "2024-03-05T09:00:00",  // no offset
      "2024-03-05T09:00:00  ",
      "2024-03-05",
      "2024-03-05T09:00Z",
      "24-03-05T09:00:00Z",
      "+2024-03-05T09:00:00Z",
      "20240-03-05T09:00:00Z",
      "2024-13-05T09:00:00Z",
      "2024-00-05T09:00:00Z",
      "2024-03-00T09:00:00Z",
      "2023-02-29T09:00:00Z",
      "1900-02-29T09:00:00Z",
      "2024-04-31T09:00:00Z",
      "2024-03-05T24:00:00Z",
      "2024-03-05T09:60:00Z",
      "2024-03-05T09:00:60Z",  // no leap seconds
      "2024-03-05T09:00:00+24:00",
      "2024-03-05T09:00:00+01:60",
      "2024-03-05T09:00:00+1:00",
      "2024-03-05T09:00:00+01",
      "2024-03-05T09:00:00+01:0",
      "2024-03-05T09:00:00+01:000",
      "2024-03-05T09:00:00GMT",
      "2024-03-05T09:00:00UT",
      "2024-03-05X09:00:00Z",
      "2024-03-0509:00:00Z",
      "2024-03-05T09:00:00.Z",
      "2024-03-05T09:00:00,5Z",
      "2024-03-05T09:00:00Zjunk",
      "2024-03-05T09:00:00ZZ",
      "2024-03-05T09:00:00Z x",
      "2024-03-05T09:00:00\xE2\x88" "01:00",  // a broken U+2212
      "2024-03-05T009:00:00Z",
  };
  for (std::string_view text : cases) {
    SCOPED_TRACE(text);
    const auto ts = Timestamp::parse_rfc3339(text);
    // The streamed text is evaluated only when the assertion fails, that is, when a timestamp
    // exists, so the dereference is valid.
    ASSERT_FALSE(ts.has_value()) << ts->to_rfc3339();
    // A refusal must also carry a message.
    EXPECT_FALSE(ts.error().empty());
  }
}

TEST(Timestamp, MillisFormAlwaysHasThreeDigits) {
  EXPECT_EQ((Timestamp{1'709'629'200, 0}).to_rfc3339_millis(), "2024-03-05T09:00:00.000Z");
  EXPECT_EQ((Timestamp{1'709'629'200, 5'000'000}).to_rfc3339_millis(), "2024-03-05T09:00:00.005Z");
  // Digits beyond the third are cut. Rounding 999,999,999 nanoseconds would carry into the next
  // second.
  EXPECT_EQ((Timestamp{1'709'629'200, 999'999'999}).to_rfc3339_millis(), "2024-03-05T09:00:00.999Z");
  EXPECT_EQ((Timestamp{-1, 500'000'000}).to_rfc3339_millis(), "1969-12-31T23:59:59.500Z");
}

TEST(Timestamp, TotalNanosAndSystemClock) {
  const Timestamp before{-1, 250'000'000};
  // -1 second plus 250,000,000 ns is -750,000,000 ns.
  EXPECT_EQ(before.total_nanos(), static_cast<__int128>(-750'000'000));
  // Splitting a negative total needs floor division. Truncation would give 0 seconds with a
  // remainder of -750,000,000, while rounding down gives -1 and 250,000,000.
  EXPECT_EQ(Timestamp::from_total_nanos(-750'000'000), before);
  // An exact negative second must not be rounded down once more to -2.
  EXPECT_EQ(Timestamp::from_total_nanos(-1'000'000'000), (Timestamp{-1, 0}));
  EXPECT_EQ(Timestamp::from_total_nanos(1'500'000'000), (Timestamp{1, 500'000'000}));

  // The ends of the four-digit years show why the total is 128 bits wide: about 253 billion
  // seconds times 10^9 is roughly 2.5e20, beyond the 9.2e18 that a signed 64-bit integer can hold.
  const Timestamp year_zero{-62'167'219'200, 1};
  EXPECT_EQ(Timestamp::from_total_nanos(year_zero.total_nanos()), year_zero);
  const Timestamp year_9999{253'402'300'799, 999'999'999};
  EXPECT_EQ(Timestamp::from_total_nanos(year_9999.total_nanos()), year_9999);

  // Compiles only where the system clock ticks in nanoseconds or finer, since a coarser time_point
  // does not accept nanoseconds implicitly. One tick before the epoch again tests rounding down.
  const auto tp = std::chrono::system_clock::time_point(std::chrono::nanoseconds(-1));
  EXPECT_EQ(Timestamp::from_system(tp), (Timestamp{-1, 999'999'999}));
  EXPECT_EQ(Timestamp::from_system(tp).to_system(), tp);
  const Timestamp t{1'709'629'200, 123'456'789};
  EXPECT_EQ(Timestamp::from_system(t.to_system()), t);

  const Timestamp now = Timestamp::now();
  // Expects the machine's clock to be set later than mid-November 2023.
  EXPECT_GT(now.seconds, 1'700'000'000);
  EXPECT_LT(now.nanos, 1'000'000'000u);
}

TEST(Timestamp, OrderFollowsTheInstant) {
  // Seconds are compared first: the larger nanos on the left must not outweigh the earlier second.
  EXPECT_LT((Timestamp{-1, 999'999'999}), (Timestamp{0, 0}));
  EXPECT_LT((Timestamp{5, 1}), (Timestamp{5, 2}));
  // As text this one looks later, but 10:00 at +01:00 is 09:00 UTC, half an hour before the other.
  const auto a = Timestamp::parse_rfc3339("2024-03-05T10:00:00+01:00");
  const auto b = Timestamp::parse_rfc3339("2024-03-05T09:30:00Z");
  ASSERT_TRUE(a && b);
  EXPECT_LT(*a, *b);
}

TEST(Date, AcceptedFormsAndWrittenForm) {
  struct Case {
    std::string_view text;
    Date date;
    std::string_view written;
  };
  // An unsigned year has four digits; a sign allows fewer or more. In "-1-12-31" the first minus
  // is the sign and the others are separators. Writing pads the year to four digits and adds a
  // plus only above 9999, so "+2024-03-05" comes back without one.
  const Case cases[] = {
      {"2024-03-05", {2024, 3, 5}, "2024-03-05"},
      {"2024-3-5", {2024, 3, 5}, "2024-03-05"},
      {" 2024 - 3 - 5 \n", {2024, 3, 5}, "2024-03-05"},
      {"+2024-03-05", {2024, 3, 5}, "2024-03-05"},
      {"2024-02-29", {2024, 2, 29}, "2024-02-29"},
      {"0000-02-29", {0, 2, 29}, "0000-02-29"},
      {"9999-12-31", {9999, 12, 31}, "9999-12-31"},
      {"+10000-01-01", {10000, 1, 1}, "+10000-01-01"},
      {"-0001-12-31", {-1, 12, 31}, "-0001-12-31"},
      {"-1-12-31", {-1, 12, 31}, "-0001-12-31"},
      {"-12345-06-07", {-12345, 6, 7}, "-12345-06-07"},
      {"+2147483647-12-31", {2147483647, 12, 31}, "+2147483647-12-31"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto date = Date::parse(c.text);
    ASSERT_TRUE(date.has_value()) << date.error();
    EXPECT_EQ(*date, c.date);
    EXPECT_EQ(date->to_string(), c.written);
    // Unlike timestamps, every written date in the table must parse again, signed years included.
    const auto again = Date::parse(date->to_string());
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(*again, c.date);
  }
}

TEST(Date, RefusedTexts) {
  // A sign lifts the digit limit but not the range: -2147483649 is one below the smallest 32-bit
  // integer. Month and day take at most two digits even when the extra one is a leading zero. Text
  // after the day is refused, so a full timestamp is not a date.
  const std::string_view cases[] = {
      "",
      "  ",
      "10000-01-01",  // more than four digits need a sign
      "2023-02-29",
      "1900-02-29",
      "2024-13-01",
      "2024-00-01",
      "2024-03-32",
      "2024-04-31",
      "2024-03-00",
      "2024-03",
      "2024/03/05",
      "2024-03-05x",
      "2024-03-05T00:00:00Z",
      "2024-003-05",
      "2024-03-005",
      "+-2024-03-05",
      "+-03-05",
      "+99999999999-01-01",
      "-2147483649-01-01",
  };
  for (std::string_view text : cases) {
    SCOPED_TRACE(text);
    const auto date = Date::parse(text);
    ASSERT_FALSE(date.has_value()) << date->to_string();
    EXPECT_FALSE(date.error().empty());
  }
}

TEST(Date, DaysSinceEpochRoundTrip) {
  EXPECT_EQ((Date{1970, 1, 1}).days_since_epoch(), 0);
  EXPECT_EQ((Date{1969, 12, 31}).days_since_epoch(), -1);
  // 30 years of 365 days are 10,950, plus 7 leap days from 1972 to 1996, plus 60 days for January
  // and February 2000, makes 11,017.
  EXPECT_EQ((Date{2000, 3, 1}).days_since_epoch(), 11017);
  EXPECT_EQ((Date{0, 1, 1}).days_since_epoch(), -719528);
  EXPECT_EQ((Date{9999, 12, 31}).days_since_epoch(), 2932896);
  // One day before 0000-01-01 is in year -1, because year 0 exists in this count.
  EXPECT_EQ(Date::from_days_since_epoch(-719529), (Date{-1, 12, 31}));
  // Every day across year 0 to 9999 maps back to itself and the calendar advances by one.
  Date previous = Date::from_days_since_epoch(-719529);
  // Covers 3,652,425 days, which is 10,000 years of 365.2425 days on average. The checks are
  // ASSERTs, so a broken conversion stops at its first day and does not report millions of
  // failures.
  for (std::int64_t d = -719528; d <= 2932896; ++d) {
    const Date date = Date::from_days_since_epoch(d);
    ASSERT_TRUE(date.is_valid()) << d;
    ASSERT_EQ(date.days_since_epoch(), d);
    // Strict order between neighbours catches two day counts that map to one date, as well as a
    // step backwards.
    ASSERT_LT(previous, date);
    previous = date;
  }
}

// Dates can be built from any numbers, so is_valid has to judge month, day and leap year itself.
TEST(Date, Validity) {
  EXPECT_TRUE((Date{2024, 2, 29}).is_valid());
  EXPECT_FALSE((Date{2023, 2, 29}).is_valid());
  EXPECT_FALSE((Date{2024, 0, 1}).is_valid());
  EXPECT_FALSE((Date{2024, 13, 1}).is_valid());
  EXPECT_FALSE((Date{2024, 6, 31}).is_valid());
  EXPECT_FALSE((Date{2024, 6, 0}).is_valid());
  // The leap rule runs on below zero: -4 is divisible by 4 and not by 100.
  EXPECT_TRUE((Date{-4, 2, 29}).is_valid());
}

}  // namespace
}  // namespace quarn::core
