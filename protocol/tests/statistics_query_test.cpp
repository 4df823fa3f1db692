/*
 * Checks how a statistics query is turned into a JSON value and into the query string of its
 * request. Both leave out filters that are not set and list the rest in byte order of their names.
 * The tests start from week() and set further members.
 */
#include "quarn/protocol/statistics_query.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn/core/json/json.hpp"

using namespace quarn;
using namespace quarn::protocol;

namespace {

// The text must be a valid instant: the result of the parse is dereferenced unchecked.
core::Timestamp at(const char* text) { return *core::Timestamp::parse_rfc3339(text); }
core::Uuid uuid(const char* text) { return *core::Uuid::parse(text); }

// 2025-01-06 to 2025-01-12 in Europe/Berlin.
StatisticsQuery week() { return {at("2025-01-05T23:00:00Z"), at("2025-01-12T23:00:00Z"), "Europe/Berlin"}; }

std::vector<std::string> keys(const json::Value& v) {
  std::vector<std::string> out;
  for (const auto& [k, _] : v.as_object()) out.push_back(k);
  return out;
}

TEST(StatisticsQuery, ValueHoldsOnlyTheFiltersThatAreSet) {
  const json::Value plain = statistics_query_to_value(week());
  EXPECT_EQ(json::to_text(plain),
            R"({"from":"2025-01-05T23:00:00Z","timezone":"Europe/Berlin","to":"2025-01-12T23:00:00Z"})");

  StatisticsQuery channel = week();
  channel.channel_id = uuid("66666666-7777-4888-9999-AAAAAAAAAAAA");
  const json::Value one = statistics_query_to_value(channel);
  EXPECT_EQ(keys(one), (std::vector<std::string>{"channel_id", "from", "timezone", "to"}));
  // The id was given in upper case and is written in lower case.
  EXPECT_EQ(one.find("channel_id")->as_string(), "66666666-7777-4888-9999-aaaaaaaaaaaa");

  StatisticsQuery all = channel;
  all.event_space_id = uuid("11111111-2222-4333-8444-555555555555");
  all.broadcast_id = uuid("bbbbbbbb-cccc-4ddd-8eee-ffffffffffff");
  all.language = "de";
  EXPECT_EQ(
      keys(statistics_query_to_value(all)),
      (std::vector<std::string>{"broadcast_id", "channel_id", "event_space_id", "from", "language", "timezone", "to"}));
}

TEST(StatisticsQuery, QueryStringOfTheRequest) {
  EXPECT_EQ(statistics_query_string(week()),
            "from=2025-01-05T23%3A00%3A00Z&timezone=Europe%2FBerlin&to=2025-01-12T23%3A00%3A00Z");
  // The path is relative, without a leading slash, and holds the same query string after the
  // question mark.
  EXPECT_EQ(statistics_request_path(week()),
            "admin/statistics?from=2025-01-05T23%3A00%3A00Z&timezone=Europe%2FBerlin&to=2025-01-12T23%3A00%3A00Z");

  StatisticsQuery all = week();
  all.from = at("2025-02-28T23:00:00.250Z");
  all.event_space_id = uuid("11111111-2222-4333-8444-555555555555");
  all.broadcast_id = uuid("bbbbbbbb-cccc-4ddd-8eee-ffffffffffff");
  all.channel_id = uuid("66666666-7777-4888-9999-aaaaaaaaaaaa");
  // Covers the cases of form encoding: a space becomes +, while * - . _ stay as they are; ~ & =
  // and + are escaped, and ü becomes its two UTF-8 bytes, %C3%BC.
  all.language = "pt BR*-._~&=+ü";
  EXPECT_EQ(statistics_query_string(all),
            "broadcast_id=bbbbbbbb-cccc-4ddd-8eee-ffffffffffff&channel_id=66666666-7777-4888-9999-aaaaaaaaaaaa"
            "&event_space_id=11111111-2222-4333-8444-555555555555&from=2025-02-28T23%3A00%3A00.250Z"
            "&language=pt+BR*-._%7E%26%3D%2B%C3%BC&timezone=Europe%2FBerlin&to=2025-01-12T23%3A00%3A00Z");
}

TEST(StatisticsQuery, EqualToTheNanosecond) {
  StatisticsQuery a = week();
  StatisticsQuery b = week();
  EXPECT_EQ(a, b);
  b.to.nanos = 1;
  EXPECT_NE(a, b);
  // Resets the instant, so that the language is the sole difference in the next check.
  b = week();
  b.language = "";
  EXPECT_NE(a, b);  // an empty filter is still a filter
}

}  // namespace
