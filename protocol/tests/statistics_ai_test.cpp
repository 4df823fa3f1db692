/*
 * Pins down how the AI section of a statistics report and its rows are read from JSON and written
 * back. Constant texts in the writer's compact form serve both as input and as expected output,
 * and the tests derive variations by cutting or replacing a piece of such a text. Most readings go
 * through refusal, which turns a result into a string, so one table can mix accepted and refused
 * input for different record types. The section keeps its segments as raw JSON values; separate
 * tests convert a single one with read_segment.
 */
#include "quarn/protocol/statistics_ai.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/core/json/json.hpp"
#include "record_fixtures.hpp"
#include "quarn/protocol/statistics.hpp"

using namespace quarn;
using namespace quarn::protocol;
using fixtures::as_array;
using fixtures::without_last;

namespace {

// The ids are in lower-case hyphenated form because written text is compared byte for byte with
// the constants built from them.
constexpr std::string_view kEvent = "11111111-2222-4333-8444-555555555555";
constexpr std::string_view kChannel = "66666666-7777-4888-9999-aaaaaaaaaaaa";
constexpr std::string_view kScope = "bbbbbbbb-cccc-4ddd-8eee-ffffffffffff";
constexpr std::string_view kSource = "01234567-89ab-4cde-8f01-23456789abcd";

// Joining a std::string and a std::string_view with + does not compile before C++26, so the ids
// are converted first.
std::string str(std::string_view s) { return std::string(s); }

// Turns either result into one string: "read" on success, otherwise the message without its
// position. Each instantiation has the same signature, so a table can store refusal<Usage> next to
// refusal<Segment> as a plain function pointer.
template <class T>
std::string refusal(std::string_view text) {
  auto r = json::read<T>(text);
  return r ? "read" : r.error().message;
}

// Replaces the first occurrence of `what`.
std::string with(std::string text, std::string_view what, std::string_view by) {
  auto at = text.find(what);
  // A pattern that is not found fails the test; otherwise the case would run on the unchanged text
  // and prove nothing. EXPECT does not leave the function, so the check before replace is needed
  // too: replace throws std::out_of_range when started at npos.
  EXPECT_NE(at, std::string::npos) << what;
  if (at != std::string::npos) text.replace(at, what.size(), by);
  return text;
}

// A full AI section in the compact text form the writer gives.
const std::string kDistributionText = R"({"count":3,"mean_ms":1500.0,"p50_ms":1400.0,"p95_ms":2100.5,"max_ms":2200.0})";
// With a count of 0 the other four members are null but keep their keys, the form the writer gives
// to empty optionals.
const std::string kEmptyDistributionText = R"({"count":0,"mean_ms":null,"p50_ms":null,"p95_ms":null,"max_ms":null})";
// These texts are built from one another at start-up. Globals of one file are initialised from top
// to bottom, so a text must stay below the pieces it contains.
const std::string kUsageText =
    R"({"event_id":")" + str(kEvent) + R"(","scope_id":")" + str(kScope) +
    R"(","title":"Gottesdienst","stage":"tts","model":"m-1","language":"en","voice":"alloy","calls":10,)"
    R"("connections":2,"retries":1,"pending_or_failed":0,"missing_usage":0,"missing_cache_usage":1,)"
    R"("input_tokens":1000,"output_tokens":2000,"cached_input_tokens":300,"source_audio_minutes":12.0,)"
    R"("provider_audio_minutes":12.5,"uncertain_audio_minutes":0.0,"generated_audio_minutes":11.25,)"
    R"("submitted_characters":4096})";
// The comma stands in front of each distribution's name, so cutting the name, its comma and the
// distribution together leaves valid JSON behind.
const std::string kLatencyText =
    R"({"event_id":")" + str(kEvent) + R"(","channel_id":")" + str(kChannel) +
    R"(","language":"en","translation_from_start":)" + kDistributionText + R"(,"translation_from_end":)" +
    kEmptyDistributionText + R"(,"audio_ready_from_start":)" + kDistributionText + R"(,"audio_ready_from_end":)" +
    kEmptyDistributionText + R"(,"native_handoff_from_start":)" + kDistributionText + R"(,"native_handoff_from_end":)" +
    kEmptyDistributionText + R"(,"missing_arrival_or_handoff":2})";
// The durations agree with the instants: 1736240102000 - 1736240100000 gives
// translation_from_start_ms 2000, and counted from 1736240101000 the result is 1000. Audio and
// handoff have no instant, so their durations are null.
const std::string kSegmentText = R"({"event_id":")" + str(kEvent) + R"(","source_id":")" + str(kSource) +
                                 R"(","channel_id":")" + str(kChannel) + R"(","utterance_id":")" + str(kScope) +
                                 R"(","language":"en","status":"completed","source_start_sample":48000,)"
                                 R"("source_end_sample":96000,"source_received_unix_ms":1736240100000,)"
                                 R"("source_end_received_unix_ms":1736240101000,)"
                                 R"("translation_ready_unix_ms":1736240102000,"audio_ready_unix_ms":null,)"
                                 R"("native_handoff_unix_ms":null,"translation_from_start_ms":2000,)"
                                 R"("translation_from_end_ms":1000,"audio_from_start_ms":null,)"
                                 R"("audio_from_end_ms":null,"native_handoff_from_start_ms":null,)"
                                 R"("native_handoff_from_end_ms":null})";
// Segments are raw values; objects among them are written with keys in byte order.
const std::string kAiText = R"({"usage":[)" + kUsageText + R"(],"latency":[)" + kLatencyText +
                            R"(],"incomplete":false,"unsupported_runs":1,"time_basis":"worker_input_arrival",)"
                            R"("output_basis":"native_media_handoff","listener_audibility_measured":true,)"
                            R"("scope":"whole_broadcast","invoice_cost":12.75,"segments":[)" +
                            R"({"a":{"b":[1,-2,3.5,"x",true,null]}},"text",42,null,[[[]]]]})";

// A failed read is recorded but does not stop the test; the caller goes on with a default value,
// so its later checks may fail as well.
Ai read_ok(std::string_view text) {
  auto r = read_ai_text(text);
  EXPECT_TRUE(r) << r.error().to_string();
  return r ? *r : Ai{};
}

// Text to record and back must give the same bytes. This relies on write_text keeping the declared
// member order, writing whole floats as 1500.0 and writing empty optionals as null.
TEST(StatisticsAi, GoldenTextRoundTrip) {
  const Ai ai = read_ok(kAiText);
  // ASSERT ends the test when the size is wrong, so the index below cannot run past the end.
  ASSERT_EQ(ai.usage.size(), 1u);
  EXPECT_EQ(ai.usage[0].voice, "alloy");
  EXPECT_EQ(ai.usage[0].source_audio_minutes, 12.0);
  ASSERT_EQ(ai.latency.size(), 1u);
  EXPECT_EQ(ai.latency[0].translation_from_start, (Distribution{3, 1500.0, 1400.0, 2100.5, 2200.0}));
  EXPECT_EQ(ai.latency[0].native_handoff_from_end, (Distribution{0, {}, {}, {}, {}}));
  EXPECT_EQ(ai.invoice_cost, 12.75);
  ASSERT_EQ(ai.segments.size(), 5u);
  EXPECT_EQ(json::to_text(ai.segments[0]), R"({"a":{"b":[1,-2,3.5,"x",true,null]}})");
  EXPECT_EQ(ai.segments[1], json::Value("text"));
  EXPECT_EQ(ai.segments[2], json::Value(42));
  EXPECT_TRUE(ai.segments[3].is_null());
  EXPECT_EQ(json::write_text(ai), kAiText);
}

// The value form sorts keys by byte, unlike the text form: a distribution has mean_ms right after
// count as text, but max_ms right after count as a value. The expected text is therefore spelled
// out anew instead of reusing kAiText.
TEST(StatisticsAi, GoldenValueRoundTrip) {
  const Ai ai = read_ok(kAiText);
  const json::Value v = ai_to_value(ai);
  const std::string distribution = R"({"count":3,"max_ms":2200.0,"mean_ms":1500.0,"p50_ms":1400.0,"p95_ms":2100.5})";
  const std::string empty = R"({"count":0,"max_ms":null,"mean_ms":null,"p50_ms":null,"p95_ms":null})";
  const std::string expected =
      R"({"incomplete":false,"invoice_cost":12.75,"latency":[{"audio_ready_from_end":)" + empty +
      R"(,"audio_ready_from_start":)" + distribution + R"(,"channel_id":")" + str(kChannel) + R"(","event_id":")" +
      str(kEvent) + R"(","language":"en","missing_arrival_or_handoff":2,"native_handoff_from_end":)" + empty +
      R"(,"native_handoff_from_start":)" + distribution + R"(,"translation_from_end":)" + empty +
      R"(,"translation_from_start":)" + distribution +
      R"(}],"listener_audibility_measured":true,"output_basis":"native_media_handoff","scope":"whole_broadcast",)"
      R"("segments":[{"a":{"b":[1,-2,3.5,"x",true,null]}},"text",42,null,[[[]]]],)"
      R"("time_basis":"worker_input_arrival","unsupported_runs":1,"usage":[{"cached_input_tokens":300,"calls":10,)"
      R"("connections":2,"event_id":")" +
      str(kEvent) +
      R"(","generated_audio_minutes":11.25,"input_tokens":1000,"language":"en","missing_cache_usage":1,)"
      R"("missing_usage":0,"model":"m-1","output_tokens":2000,"pending_or_failed":0,"provider_audio_minutes":12.5,)"
      R"("retries":1,"scope_id":")" +
      str(kScope) +
      R"(","source_audio_minutes":12.0,"stage":"tts","submitted_characters":4096,"title":"Gottesdienst",)"
      R"("uncertain_audio_minutes":0.0,"voice":"alloy"}]})";
  EXPECT_EQ(json::to_text(v), expected);
  auto back = read_ai(v);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, ai);
  // The row writers used alone must give the same values that ai_to_value nests in its lists.
  EXPECT_EQ(usage_to_value(ai.usage[0]), v.find("usage")->as_array()[0]);
  EXPECT_EQ(latency_to_value(ai.latency[0]), v.find("latency")->as_array()[0]);
}

// A record may also stand as an array of its members' values. One element too few is refused with
// the number found and the number expected, 20 and 21 for Usage, so a new member means a new count
// in this table.
TEST(StatisticsAi, ArrayForms) {
  struct Case {
    const char* name;
    std::string object;
    std::size_t elements;
    std::string (*read)(std::string_view);
  };
  const std::vector<Case> cases = {
      {"Distribution", kDistributionText, 5, refusal<Distribution>},
      {"Usage", kUsageText, 21, refusal<Usage>},
      {"Latency", kLatencyText, 10, refusal<Latency>},
      {"Ai", kAiText, 10, refusal<Ai>},
      {"Segment", kSegmentText, 19, refusal<Segment>},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string array = as_array(c.object);
    EXPECT_EQ(c.read(array), "read");
    EXPECT_EQ(c.read(without_last(array)), fmt::format("invalid length {}, expected struct {} with {} elements",
                                                       c.elements - 1, c.name, c.elements));
  }
  // A successful read alone would not reveal elements landing in the wrong members, so one record
  // is compared between both forms.
  EXPECT_EQ(*json::read<Usage>(as_array(kUsageText)), *json::read<Usage>(kUsageText));
}

TEST(StatisticsAi, EdgeCases) {
  struct Case {
    const char* what;
    std::string text;
    std::string (*read)(std::string_view);
    std::string outcome;
  };
  // The pattern takes the comma along, so the shortened text is still valid JSON.
  const std::string usage_no_voice = with(kUsageText, R"("voice":"alloy",)", "");
  // Has no invoice_cost, so it also covers that member being absent. Its basis and scope strings
  // are arbitrary, to show that they are read as free text.
  const std::string ai_empty = R"({"usage":[],"latency":[],"incomplete":false,"unsupported_runs":0,)"
                               R"("time_basis":"other_basis","output_basis":"x","listener_audibility_measured":false,)"
                               R"("scope":"y","segments":[]})";
  // Replacing the first opening brace with a brace plus one member puts an undeclared member at
  // the front, before a declared one has been read. A whole number is accepted for a
  // floating-point member, but a fraction is refused for u64.
  const std::vector<Case> cases = {
      {"usage without voice", usage_no_voice, refusal<Usage>, "read"},
      {"usage voice null", with(kUsageText, R"("alloy")", "null"), refusal<Usage>, "read"},
      {"usage without title", with(kUsageText, R"("title":"Gottesdienst",)", ""), refusal<Usage>,
       "missing field `title`"},
      {"usage calls negative", with(kUsageText, R"("calls":10)", R"("calls":-10)"), refusal<Usage>,
       "invalid value: integer `-10`, expected u64"},
      {"usage tokens with fraction", with(kUsageText, R"("input_tokens":1000)", R"("input_tokens":1000.5)"),
       refusal<Usage>, "invalid type: floating point `1000.5`, expected u64"},
      {"usage minutes as integer", with(kUsageText, "12.0", "12"), refusal<Usage>, "read"},
      {"usage with an undeclared object member", with(kUsageText, "{", R"({"extra":{"a":[1,{"b":2}]},)"),
       refusal<Usage>, "read"},
      {"distribution with only count", R"({"count":4})", refusal<Distribution>, "read"},
      {"distribution without count", R"({"mean_ms":1.0})", refusal<Distribution>, "missing field `count`"},
      {"distribution with an undeclared array member", R"({"count":4,"hist":[[1,2],[3]]})", refusal<Distribution>,
       "read"},
      {"distribution count null", R"({"count":null})", refusal<Distribution>, "invalid type: null, expected u64"},
      {"latency without a distribution",
       with(kLatencyText, R"(,"native_handoff_from_end":)" + kEmptyDistributionText, ""), refusal<Latency>,
       "missing field `native_handoff_from_end`"},
      {"ai with empty lists and unknown codes", ai_empty, refusal<Ai>, "read"},
      {"ai without segments", with(ai_empty, R"(,"segments":[])", ""), refusal<Ai>, "missing field `segments`"},
      {"ai segments not an array", with(ai_empty, R"("segments":[])", R"("segments":{})"), refusal<Ai>,
       "invalid type: map, expected a sequence"},
      {"ai segments null", with(ai_empty, R"("segments":[])", R"("segments":null)"), refusal<Ai>,
       "invalid type: null, expected a sequence"},
      {"ai with an undeclared member", with(ai_empty, "{", R"({"notes":[{"x":[]}],)"), refusal<Ai>, "read"},
      {"ai unsupported runs fraction", with(ai_empty, R"("unsupported_runs":0)", R"("unsupported_runs":0.5)"),
       refusal<Ai>, "invalid type: floating point `0.5`, expected u64"},
      {"ai incomplete as text", with(ai_empty, R"("incomplete":false)", R"("incomplete":"no")"), refusal<Ai>,
       "invalid type: string \"no\", expected a boolean"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.read(c.text), c.outcome);
  }
  // The table proves acceptance but not the resulting values, so these checks look at the records:
  // an absent and a null voice both give an empty optional, and 12 gives 12.0. The text 12.0
  // stands once in kUsageText, as source_audio_minutes.
  EXPECT_FALSE(json::read<Usage>(usage_no_voice)->voice);
  EXPECT_FALSE(json::read<Usage>(with(kUsageText, R"("alloy")", "null"))->voice);
  EXPECT_EQ(json::read<Usage>(with(kUsageText, "12.0", "12"))->source_audio_minutes, 12.0);
  EXPECT_EQ(*json::read<Distribution>(R"({"count":4})"), (Distribution{4, {}, {}, {}, {}}));
  const Ai ai = read_ok(ai_empty);
  EXPECT_FALSE(ai.invoice_cost);
  EXPECT_EQ(ai.time_basis, "other_basis");
  EXPECT_EQ(read_ok(with(ai_empty, "{", R"({"invoice_cost":null,)")).invoice_cost, std::nullopt);
  EXPECT_EQ(read_ok(with(ai_empty, "{", R"({"invoice_cost":12,)")).invoice_cost, 12.0);
}

TEST(StatisticsAi, SegmentsCountTowardTheNestingLimitOfTheReport) {
  // Left open after the bracket of segments, so a test can append elements and then close the list
  // and the section.
  const std::string base = R"({"usage":[],"latency":[],"incomplete":false,"unsupported_runs":0,"time_basis":"a",)"
                           R"("output_basis":"b","listener_audibility_measured":false,"scope":"c","segments":[)";
  // The section and its list use two levels of the 128.
  EXPECT_EQ(refusal<Ai>(base + std::string(125, '[') + std::string(125, ']') + "]}"), "read");
  // With 125 brackets, 127 levels are open at the deepest point and the text reads; one more makes
  // 128 and is refused.
  EXPECT_EQ(refusal<Ai>(base + std::string(126, '[') + std::string(126, ']') + "]}"), "recursion limit exceeded");
}

TEST(StatisticsAi, ABadRowFailsTheWholeReport) {
  // Ends right after the key of the AI section, so a section and a closing brace complete the
  // report. The feedback member is left out, which a report allows.
  const std::string head = R"({"as_of":"2025-01-13T08:00:00Z","from":"2025-01-05T23:00:00Z",)"
                           R"("to":"2025-01-12T23:00:00Z","timezone":"Europe/Berlin","summary":{"sessions":0,)"
                           R"("devices":0,"seconds":0,"average_seconds":0,"peak_listeners":0},)"
                           R"("live":{"listeners":0,"devices":0,"channels":[]},"daily":[],"facets":[],)"
                           R"("channels":[],"broadcasts":[],"ai":)";
  auto report = read_report_text(head + kAiText + "}");
  ASSERT_TRUE(report) << report.error().to_string();
  ASSERT_TRUE(report->ai);
  EXPECT_EQ(*report->ai, read_ok(kAiText));
  // The latency row's message comes through unchanged: the report is refused as a whole instead of
  // being returned without the row.
  EXPECT_EQ(refusal<Report>(head + with(kAiText, R"(,"native_handoff_from_end":)" + kEmptyDistributionText, "") + "}"),
            "missing field `native_handoff_from_end`");
  EXPECT_EQ(refusal<Report>(head + with(kAiText, R"("count":3)", R"("count":-3)") + "}"),
            "invalid value: integer `-3`, expected u64");
  // A segment that is no segment costs nothing here.
  EXPECT_EQ(refusal<Report>(head + with(kAiText, R"("text")", R"({"status":1.5})") + "}"), "read");
}

// ---- Single segments --------------------------------------------------------------------

TEST(StatisticsSegments, ReadFromARawElement) {
  const json::Value raw = *json::parse(kSegmentText);
  // Kept to show that read_segment leaves its argument as it was.
  const json::Value copy = raw;
  auto s = read_segment(raw);
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_EQ(s->status, "completed");
  EXPECT_EQ(s->source_start_sample, 48000u);
  EXPECT_EQ(s->translation_ready_unix_ms, 1736240102000u);
  EXPECT_FALSE(s->audio_ready_unix_ms);
  EXPECT_EQ(raw, copy);
  // Read from a value, a refusal has no position.
  auto bad = read_segment(json::Value("text"));
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().position);
}

TEST(StatisticsSegments, EdgeCases) {
  // Filled below with the string members alone, six of the 19: the four ids, language and status.
  json::Object minimal;
  const json::Value full = *json::parse(kSegmentText);
  for (const auto& [key, value] : full.as_object()) {
    if (!value.is_number() && !value.is_null()) minimal.emplace(key, value);  // no optional count left
  }
  struct Case {
    const char* what;
    json::Value raw;
    std::string outcome;
  };
  auto changed = [](std::string_view member, json::Value value) {
    // Parsed afresh for each call, so one case cannot leave its change in the next. Assigning
    // through [] replaces a member that exists and adds one that does not, such as debug.
    json::Value v = *json::parse(kSegmentText);
    v[member] = std::move(value);
    return v;
  };
  auto without = [](std::string_view member) {
    json::Value v = *json::parse(kSegmentText);
    v.as_object().erase(std::string(member));
    return v;
  };
  // Text, a number and null are accepted as raw elements in kAiText, but none of them converts to
  // a Segment here.
  const std::vector<Case> cases = {
      {"all optional counts absent", json::Value(minimal), "read"},
      {"unknown status", changed("status", json::Value("paused")), "read"},
      {"undeclared member", changed("debug", json::Value(json::Array{json::Value(1)})), "read"},
      {"received 1.5", changed("source_received_unix_ms", json::Value(1.5)),
       "invalid type: floating point `1.5`, expected u64"},
      {"received -3", changed("source_received_unix_ms", json::Value(-3)), "invalid value: integer `-3`, expected u64"},
      {"bad id", changed("utterance_id", json::Value("nope")), "UUID parsing failed"},
      {"no status", without("status"), "missing field `status`"},
      {"no language", without("language"), "missing field `language`"},
      {"a string", json::Value("text"), "invalid type: string \"text\", expected struct Segment"},
      {"a number", json::Value(42), "invalid type: integer `42`, expected struct Segment"},
      {"true", json::Value(true), "invalid type: boolean `true`, expected struct Segment"},
      {"null", json::Value(), "invalid type: null, expected struct Segment"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = read_segment(c.raw);
    const std::string outcome = s ? "read" : s.error().message;
    // Compares as many characters as the case gives, so a case may name just the beginning of a
    // message.
    EXPECT_EQ(outcome.substr(0, c.outcome.size()), c.outcome);
  }
  // An unknown status is kept as it was written, not mapped to a fallback.
  auto s = read_segment(changed("status", json::Value("paused")));
  EXPECT_EQ(s->status, "paused");
}

// ---- Writers ----------------------------------------------------------------------------

TEST(StatisticsAiWriters, NoneAndNonFiniteBecomeNull) {
  // JSON has no NaN or infinity, so the writer gives null for them, the same as for an empty
  // optional. Reading such a text back yields an empty optional, not the original number.
  EXPECT_EQ(json::to_text(distribution_to_value(Distribution{2, std::nullopt, 10.0, std::nan(""), INFINITY})),
            R"({"count":2,"max_ms":null,"mean_ms":null,"p50_ms":10.0,"p95_ms":null})");
  Usage usage = *json::read<Usage>(kUsageText);
  usage.voice.reset();
  const json::Value v = usage_to_value(usage);
  // The key stays when voice is empty, so the object still has 21 members. The reader accepts a
  // missing voice, but the writer does not make use of that.
  ASSERT_NE(v.find("voice"), nullptr);
  EXPECT_TRUE(v.find("voice")->is_null());
  EXPECT_EQ(v.as_object().size(), 21u);
  // A default record can be written as well: empty lists and strings stay empty, and the unset
  // invoice_cost becomes null.
  Ai ai;
  EXPECT_EQ(json::to_text(ai_to_value(ai)),
            R"({"incomplete":false,"invoice_cost":null,"latency":[],"listener_audibility_measured":false,)"
            R"("output_basis":"","scope":"","segments":[],"time_basis":"","unsupported_runs":0,"usage":[]})");
}

}  // namespace
