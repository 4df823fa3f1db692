/*
 * Pins the JSON forms of the live monitoring data: listener figures, latency figures, the grant
 * for listening in and the usage report. Text builders produce a valid message with places for
 * extra members, and the tests read it either through the named reader or through refusal(), which
 * reduces the outcome to a string. Listener figures and grants skip unknown keys, whereas latency
 * figures refuse them at both levels. The usage report is only written, so its test compares the
 * finished text.
 */
#include "quarn/protocol/monitor.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quarn;
using namespace quarn::protocol;

namespace {

constexpr const char* kBroadcast = "11111111-2222-4333-8444-555555555555";
constexpr const char* kChannel = "66666666-7777-4888-9999-aaaaaaaaaaaa";
constexpr const char* kUsage = "bbbbbbbb-cccc-4ddd-8eee-ffffffffffff";

// Dereferences the parse result unchecked, so it is meant only for the well-formed constants
// above.
core::Uuid uuid(const char* text) { return *core::Uuid::parse(text); }

// Gives "read" when the text is accepted, and the error message otherwise.
template <class T>
std::string refusal(std::string_view text) {
  auto r = json::read<T>(text);
  return r ? "read" : r.error().message;
}

// The count is spliced in without quotes, so a test can pass any number form, such as -1 or 10.0.
// It replaces the total only, and the channel row keeps its 10. Extra must start with a comma.
std::string listeners_text(const std::string& extra = "", const std::string& count = "10") {
  return std::string(R"({"broadcast_id":")") + kBroadcast + R"(","listeners":)" + count +
         R"(,"devices":7,"channels":[{"channel_id":")" + kChannel + R"(","listeners":10}])" + extra + "}";
}

// Covers both ways of having no figure: from_start_last_ms is null and from_end_last_ms is left
// out. Extra is added inside the row.
std::string latency_row(const std::string& extra = "") {
  return std::string(R"({"channel_id":")") + kChannel +
         R"(","language":"en","samples":12,"from_start_median_ms":1800,"from_start_last_ms":null,)"
         R"("from_end_median_ms":900)" +
         extra + "}";
}

// Extra lands beside channels, not in a row. A test that needs a changed row has to build the
// outer text itself.
std::string latency_text(const std::string& extra = "") {
  return std::string(R"({"broadcast_id":")") + kBroadcast + R"(","window_seconds":60,"channels":[)" + latency_row() +
         "]" + extra + "}";
}

// Leaves out publisher, which is required, so a tail must supply it for the grant to read.
std::string grant_text(const std::string& tail) {
  return std::string(R"({"url":"wss://room.example/","token":"eyJ.secret","channel_id":")") + kChannel +
         R"(","track_name":"channel/)" + kChannel + "\"" + tail + "}";
}

TEST(LiveListeners, ReadsFiguresAndIgnoresUnknownKeys) {
  const LiveListeners expected{uuid(kBroadcast), 10, 7, {{uuid(kChannel), 10}}};
  for (const std::string& text : {listeners_text(), listeners_text(R"(,"peak":{"x":[1,2,3]})")}) {
    auto figures = read_live_listeners(text);
    ASSERT_TRUE(figures) << figures.error().to_string();
    EXPECT_EQ(*figures, expected);
  }
  auto array = read_live_listeners(std::string(R"([")") + kBroadcast + R"(",0,0,[]])");
  ASSERT_TRUE(array) << array.error().to_string();
  EXPECT_TRUE(array->channels.empty());
}

TEST(LiveListeners, CountsMustFitThirtyTwoBits) {
  // 4294967295 is the largest u32 and still reads, while one more is refused as out of range and
  // not cut down to fit.
  EXPECT_EQ(refusal<LiveListeners>(listeners_text("", "4294967295")), "read");
  EXPECT_EQ(refusal<LiveListeners>(listeners_text("", "4294967296")),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(refusal<LiveListeners>(listeners_text("", "-1")), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(refusal<LiveListeners>(listeners_text("", "10.0")), "invalid type: floating point `10.0`, expected u32");
  EXPECT_EQ(
      refusal<LiveListeners>(std::string(R"({"broadcast_id":")") + kBroadcast + R"(","listeners":1,"devices":1})"),
      "missing field `channels`");
  EXPECT_EQ(refusal<ChannelListeners>(R"({"listeners":1})"), "missing field `channel_id`");
}

TEST(LiveLatency, ReadsRowsWithOptionalFigures) {
  auto latency = read_live_latency(latency_text());
  ASSERT_TRUE(latency) << latency.error().to_string();
  EXPECT_EQ(latency->broadcast_id, uuid(kBroadcast));
  EXPECT_EQ(latency->window_seconds, 60u);
  ASSERT_EQ(latency->channels.size(), 1u);
  // The two empty figures are the null one and the absent one, in the order start median, start
  // last, end median, end last.
  const ChannelLatency expected{uuid(kChannel), "en", 12, 1800, std::nullopt, 900, std::nullopt};
  EXPECT_EQ(latency->channels[0], expected);

  auto row = read_channel_latency(std::string(R"([")") + kChannel + R"(","de",0,null,null,null,5])");
  ASSERT_TRUE(row) << row.error().to_string();
  EXPECT_EQ(row->from_end_last_ms, 5u);
}

TEST(LiveLatency, StrictAtBothLevels) {
  struct Case {
    std::string text;
    const char* message;
  };
  // The first case puts the unknown key in the outer object and the second in a channel row, so
  // each level is checked by itself.
  const std::vector<Case> cases = {
      {latency_text(R"(,"extra":1)"),
       "unknown field `extra`, expected one of `broadcast_id`, `window_seconds`, `channels`"},
      {std::string(R"({"broadcast_id":")") + kBroadcast + R"(","window_seconds":60,"channels":[)" +
           latency_row(R"(,"p99_ms":1)") + "]}",
       "unknown field `p99_ms`, expected one of `channel_id`, `language`, `samples`, `from_start_median_ms`, "
       "`from_start_last_ms`, `from_end_median_ms`, `from_end_last_ms`"},
      {std::string(R"({"channel_id":")") + kChannel + R"(","language":"en","samples":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {std::string(R"({"channel_id":")") + kChannel + R"(","samples":1})", "missing field `language`"},
      // An optional figure cannot be left off the end of the array form.
      {std::string(R"([")") + kChannel + R"(","de",0,null,null,null])",
       "invalid length 6, expected struct ChannelLatency with 7 elements"},
  };
  for (const auto& c : cases) {
    // The target type is chosen by how the text begins: broadcast_id as the first key means the
    // whole message, anything else a single row. A case for the whole message must therefore keep
    // that key first.
    auto r = c.text.starts_with(R"({"broadcast_id")") ? refusal<LiveLatency>(c.text) : refusal<ChannelLatency>(c.text);
    EXPECT_EQ(r, c.message) << c.text;
  }
}

TEST(MonitorGrant, UsageIdIsOptionalOthersRequired) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<core::Uuid> usage_id;
  };
  // An absent id and a null one both come out as no value. The third case also places usage_id
  // before publisher, as key order is free.
  const std::vector<Case> cases = {
      {"absent", grant_text(R"(,"publisher":"vestralink-worker-1")"), std::nullopt},
      {"null", grant_text(R"(,"publisher":"vestralink-worker-1","usage_id":null)"), std::nullopt},
      {"present with unknown keys",
       grant_text(std::string(R"(,"usage_id":")") + kUsage + R"(","publisher":"vestralink-worker-1","ttl":[1])"),
       uuid(kUsage)},
  };
  for (const auto& c : cases) {
    auto grant = read_monitor_grant(c.text);
    ASSERT_TRUE(grant) << c.name << ": " << grant.error().to_string();
    EXPECT_EQ(grant->usage_id, c.usage_id) << c.name;
    EXPECT_EQ(grant->token.expose(), "eyJ.secret");
    EXPECT_EQ(grant->track_name, std::string("channel/") + kChannel);
  }
  // The room token is a credential and never formats in the clear.
  EXPECT_EQ(fmt::format("{}", read_monitor_grant(cases[0].text)->token), "[entfernt]");

  EXPECT_EQ(refusal<MonitorGrant>(grant_text("")), "missing field `publisher`");
  // rfind with position 0 can match only at the start, so this is a prefix test. The part of the
  // message after the prefix stays open.
  EXPECT_EQ(refusal<MonitorGrant>(grant_text(R"(,"publisher":"p","usage_id":"not-a-uuid")"))
                .rfind("UUID parsing failed: ", 0),
            0u);
  // The base text already has a token, so the tail repeats the key and the reader refuses it
  // instead of letting one of the two win.
  EXPECT_EQ(refusal<MonitorGrant>(grant_text(R"(,"publisher":"p","token":"again")")), "duplicate field `token`");
  EXPECT_EQ(refusal<MonitorGrant>(grant_text(R"(,"publisher":"p")") + " x"), "trailing characters");
}

TEST(MonitorUsageReport, WrittenAsValueInByteOrder) {
  const MonitorUsageReport report{true, uuid(kBroadcast), uuid(kChannel), uuid(kUsage)};
  // Through a JSON value the keys come out in byte order: active, broadcast_id, channel_id,
  // usage_id. The text has no spaces, so it is compared whole.
  EXPECT_EQ(json::to_text(monitor_usage_report_to_value(report)), std::string(R"({"active":true,"broadcast_id":")") +
                                                                      kBroadcast + R"(","channel_id":")" + kChannel +
                                                                      R"(","usage_id":")" + kUsage + R"("})");
}

}  // namespace
