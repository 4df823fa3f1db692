/*
 * Fixes the JSON form of the statistics report and its parts: which texts are read, how others are
 * refused, and the exact bytes written. Constant texts for single rows are joined by report_text
 * into a full report, so one row text serves both its own test and the report's. Facets, channels,
 * broadcasts and the summary mix four shared listening figures into their own members and follow
 * reading rules of their own; the other records can also be read from an array. Writers are
 * checked in two orders: declared order as text, sorted keys as a value.
 */
#include "quarn/protocol/statistics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/core/json/json.hpp"
#include "record_fixtures.hpp"

using namespace quarn;
using namespace quarn::protocol;
using fixtures::as_array;
using fixtures::without_last;

namespace {

constexpr std::string_view kEvent = "11111111-2222-4333-8444-555555555555";
constexpr std::string_view kChannel = "66666666-7777-4888-9999-aaaaaaaaaaaa";
constexpr std::string_view kComment = "bbbbbbbb-cccc-4ddd-8eee-ffffffffffff";

// Dereferences the parse result without a check, so it is meant for well-formed ids alone.
core::Uuid uuid(std::string_view text) { return *core::Uuid::parse(text); }

std::string str(std::string_view s) { return std::string(s); }

// "read", or the refusal's message without its position.
template <class T>
std::string refusal(std::string_view text) {
  auto r = json::read<T>(text);
  return r ? "read" : r.error().message;
}

// The refusal with its position.
template <class T>
std::string refusal_at(std::string_view text) {
  // Differs from refusal in using to_string, which adds line and column; needed where a test is
  // about the place of the failure.
  auto r = json::read<T>(text);
  return r ? "read" : r.error().to_string();
}

// nested(3) gives [[[]]]. The number must not be negative, as it would turn into a huge unsigned
// length.
std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// ---- A full report, in the compact text form the writer gives ------------------------

const std::string kMetricText = R"("sessions":3,"devices":2,"seconds":360.0,"average_seconds":120.5)";
// Globals of one file are initialised from top to bottom, so a text has to stand below the texts
// it is built from: kLiveText needs this one, and kFeedbackText needs the four before it.
const std::string kLiveChannelText = R"({"event_id":")" + str(kEvent) + R"(","channel_id":")" + str(kChannel) +
                                     R"(","label":"Englisch","language":"en","space_title":"Saal 1",)"
                                     R"("listeners":3,"devices":2})";
// The figures stand before peak_listeners, while in the other three rows the own members come
// first. The order matters because the text is compared with the writer's output.
const std::string kSummaryText =
    R"({"sessions":42,"devices":30,"seconds":151200.0,"average_seconds":3600.0,"peak_listeners":17})";
const std::string kLiveText = R"({"listeners":3,"devices":2,"channels":[)" + kLiveChannelText + "]}";
const std::string kDayText = R"({"day":"2025-01-06","sessions":6,"devices":5,"seconds":21600.0})";
// kMetricText has no braces, so it can be placed among a row's members; the row supplies the comma
// and the closing brace.
const std::string kFacetText = R"({"kind":"language","key":"en","label":"Englisch",)" + kMetricText + "}";
const std::string kChannelText = R"({"event_id":")" + str(kEvent) + R"(","channel_id":")" + str(kChannel) +
                                 R"(","label":"Englisch","language":"en","title":"Gottesdienst",)"
                                 R"("space_title":"Saal 1",)" +
                                 kMetricText + "}";
const std::string kBroadcastText =
    R"({"event_id":")" + str(kEvent) + R"(","title":"Gottesdienst","space_title":"Saal 1",)" + kMetricText + "}";
const std::string kFeedbackSummaryText = R"({"responses":5,"positive":4,"negative":1})";
const std::string kReasonText = R"({"reason":"no_audio","count":1})";
const std::string kFeedbackChannelText = R"({"event_id":")" + str(kEvent) + R"(","channel_id":")" + str(kChannel) +
                                         R"(","channel_label":"Englisch","language":"en","title":"Gottesdienst",)"
                                         R"("space_title":"Saal 1","responses":5,"positive":4,"negative":1})";
// Carries the awkward cases for a round trip: a fraction of a second ending in zero, escaped
// quotes and a letter outside ASCII.
const std::string kCommentText = R"({"id":")" + str(kComment) + R"(","event_id":")" + str(kEvent) +
                                 R"(","channel_id":")" + str(kChannel) +
                                 R"(","channel_label":"Englisch","language":"en","space_title":"Saal 1",)"
                                 R"("created_at":"2025-01-07T10:15:00.250Z","comment":"Sehr \"gut\" verständlich"})";
// comment_count is 12 though one comment is listed: it is a number of its own and not the length
// of the list.
const std::string kFeedbackText = R"({"summary":)" + kFeedbackSummaryText + R"(,"reasons":[)" + kReasonText +
                                  R"(],"channels":[)" + kFeedbackChannelText + R"(],"comments":[)" + kCommentText +
                                  R"(],"comment_count":12})";
const std::string kAiText =
    R"({"usage":[],"latency":[],"incomplete":true,"unsupported_runs":0,"time_basis":"worker_input_arrival",)"
    R"("output_basis":"native_media_handoff","listener_audibility_measured":false,"scope":"whole_broadcast",)"
    R"("invoice_cost":null,"segments":[{"a":[1,null],"b":"x"},7]})";

// Either optional section can be swapped for another JSON text, for instance null. The members
// must stay in declared order, because the result is compared with the writer's output.
std::string report_text(const std::string& feedback = kFeedbackText, const std::string& ai = kAiText) {
  return R"({"as_of":"2025-01-13T08:00:00Z","from":"2025-01-05T23:00:00Z","to":"2025-01-12T23:00:00Z",)"
         R"("timezone":"Europe/Berlin","summary":)" +
         kSummaryText + R"(,"live":)" + kLiveText + R"(,"daily":[)" + kDayText + R"(],"facets":[)" + kFacetText +
         R"(],"channels":[)" + kChannelText + R"(],"broadcasts":[)" + kBroadcastText + R"(],"feedback":)" + feedback +
         R"(,"ai":)" + ai + "}";
}

// Records a refusal and hands back an empty Report, so the calling test keeps running on default
// values instead of dereferencing an error.
Report read_ok(std::string_view text) {
  auto r = read_report_text(text);
  EXPECT_TRUE(r) << r.error().to_string();
  return r ? *r : Report{};
}

// ---- Rows that carry the listening figures -----------------------------------------

// The four rows, each as its own members and a way to read one.
struct FlatRow {
  const char* name;
  std::string own;  // the row's own members, without braces
  std::string (*read)(std::string_view);
};

const std::vector<FlatRow>& flat_rows() {
  // Built on the first call and shared by the tests after that. The rows hold no figures, so each
  // test adds those it needs.
  static const std::vector<FlatRow> rows = {
      {"Facet", R"("kind":"language","key":"en","label":"Englisch")", refusal<Facet>},
      {"Channel",
       R"("event_id":")" + str(kEvent) + R"(","channel_id":")" + str(kChannel) +
           R"(","label":"Englisch","language":"en","title":"Gottesdienst","space_title":"Saal 1")",
       refusal<Channel>},
      {"Broadcast", R"("event_id":")" + str(kEvent) + R"(","title":"Gottesdienst","space_title":"Saal 1")",
       refusal<Broadcast>},
      {"Summary", R"("peak_listeners":17)", refusal<Summary>},
  };
  return rows;
}

TEST(StatisticsFlattenedRows, FiguresAnywhereAmongTheRowsOwnMembers) {
  for (const auto& row : flat_rows()) {
    SCOPED_TRACE(row.name);
    const std::string metric_first = "{" + kMetricText + "," + row.own + "}";
    const std::string metric_last = "{" + row.own + "," + kMetricText + "}";
    // Figures on both sides of the own members and out of declared order; seconds is a whole
    // number here, which a floating-point member accepts.
    const std::string split =
        "{" + std::string(R"("seconds":360,"devices":2,)") + row.own + R"(,"average_seconds":120.5,"sessions":3})";
    // Members no record declares are dropped, however often they occur.
    const std::string repeated = "{" + row.own + R"(,"note":1,)" + kMetricText + R"(,"note":[2]})";
    for (const auto& text : {metric_first, metric_last, split, repeated}) EXPECT_EQ(row.read(text), "read") << text;
  }
  // The loop shows acceptance alone; here the record itself is compared, with figures and own
  // members interleaved and an undeclared member at the end.
  auto a = json::read<Facet>(R"({"sessions":3,"kind":"language","devices":2,"key":"en","seconds":360,)"
                             R"("label":"Englisch","average_seconds":120.5,"note":{"x":[1]}})");
  ASSERT_TRUE(a) << a.error().to_string();
  EXPECT_EQ(*a, (Facet{"language", "en", "Englisch", Metric{3, 2, 360.0, 120.5}}));
}

TEST(StatisticsFlattenedRows, FigureRulesHoldInEveryRow) {
  struct Case {
    std::string figures;
    std::string outcome;
  };
  // How a number is written decides whether it is a u64: 2.0 and 2e0 are both floats and refused.
  // 18446744073709551615 is 2^64 - 1 and fits; one more does not, is taken as a float and shows up
  // rounded in the message. When several figures are missing, the first in declared order is
  // named: without sessions and average_seconds it is sessions. Names are case-sensitive, so
  // "Sessions" counts as undeclared and leaves sessions missing.
  const std::vector<Case> cases = {
      {R"("sessions":-1,"devices":2,"seconds":1,"average_seconds":1)", "invalid value: integer `-1`, expected u64"},
      {R"("sessions":2.0,"devices":2,"seconds":1,"average_seconds":1)",
       "invalid type: floating point `2.0`, expected u64"},
      {R"("sessions":2,"devices":2e0,"seconds":1,"average_seconds":1)",
       "invalid type: floating point `2.0`, expected u64"},
      {R"("sessions":"2","devices":2,"seconds":1,"average_seconds":1)", "invalid type: string \"2\", expected u64"},
      {R"("sessions":null,"devices":2,"seconds":1,"average_seconds":1)", "invalid type: null, expected u64"},
      {R"("sessions":18446744073709551616,"devices":2,"seconds":1,"average_seconds":1)",
       "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {R"("sessions":18446744073709551615,"devices":0,"seconds":0,"average_seconds":0)", "read"},
      {R"("sessions":1,"devices":2,"seconds":"90","average_seconds":1)", "invalid type: string \"90\", expected f64"},
      {R"("sessions":1,"devices":2,"seconds":[],"average_seconds":1)", "invalid type: sequence, expected f64"},
      {R"("sessions":1,"devices":2,"seconds":1)", "missing field `average_seconds`"},
      {R"("devices":2,"seconds":1)", "missing field `sessions`"},
      {R"("sessions":1,"seconds":1,"average_seconds":1)", "missing field `devices`"},
      // A figure given twice fails before its value is looked at, also when equal.
      {R"("sessions":1,"devices":2,"seconds":1,"average_seconds":1,"sessions":1)", "duplicate field `sessions`"},
      {R"("sessions":1,"devices":2,"seconds":1,"average_seconds":1,"seconds":"x")", "duplicate field `seconds`"},
      {R"("Sessions":1,"devices":2,"seconds":1,"average_seconds":1)", "missing field `sessions`"},
  };
  // Each of the 15 cases runs against each of the four rows, so a row whose reader treats the
  // figures differently shows up by name in the trace.
  for (const auto& row : flat_rows()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(row.name) + " " + c.figures);
      EXPECT_EQ(row.read("{" + row.own + "," + c.figures + "}"), c.outcome);
    }
  }
}

TEST(StatisticsFlattenedRows, OnlyTheObjectFormReads) {
  for (const auto& row : flat_rows()) {
    SCOPED_TRACE(row.name);
    const std::string object = "{" + row.own + "," + kMetricText + "}";
    // These rows have no array form: a sequence is refused as a wrong type, while the records
    // without figures accept one.
    EXPECT_EQ(row.read(as_array(object)), "invalid type: sequence, expected struct " + std::string(row.name));
    EXPECT_EQ(row.read("null"), "invalid type: null, expected struct " + std::string(row.name));
  }
}

TEST(StatisticsFlattenedRows, SetAsideMembersCountTowardTheNestingLimit) {
  // A member the row does not declare is kept for the figures, so its depth counts;
  // the same member in a record without figures is skipped uncounted.
  const std::string deep = R"(,"note":)" + nested(200);
  for (const auto& row : flat_rows()) {
    SCOPED_TRACE(row.name);
    // The deep member comes last, after a complete row, so its depth is the sole reason for the
    // refusal.
    EXPECT_EQ(row.read("{" + row.own + "," + kMetricText + deep + "}"), "recursion limit exceeded");
  }
  EXPECT_EQ(refusal<Reason>(R"({"reason":"x","count":1)" + deep + "}"), "read");
}

TEST(StatisticsFlattenedRows, OwnMembersAreCheckedBeforeTheFiguresAtTheObjectsEnd) {
  // Lacks kind and seconds at once, to show which of the two is named: the row's own member is.
  const std::string no_kind_no_seconds = R"({"key":"en","label":"E","sessions":3,"devices":2,"average_seconds":1})";
  // The column is one less than the length of the text: the closing brace is the last character,
  // and the position stands just before it.
  EXPECT_EQ(refusal_at<Facet>(no_kind_no_seconds),
            "missing field `kind` at line 1 column " + std::to_string(no_kind_no_seconds.size() - 1));
  const std::string no_seconds =
      R"({"kind":"language","key":"en","label":"E","sessions":3,"devices":2,"average_seconds":1})";
  EXPECT_EQ(refusal_at<Facet>(no_seconds),
            "missing field `seconds` at line 1 column " + std::to_string(no_seconds.size() - 1));
  // A bad figure is found only after the whole object, and reported at its end.
  const std::string bad = R"({"sessions":-1,"kind":"language","key":"en","label":"E","devices":2,)"
                          R"("seconds":1,"average_seconds":1})";
  EXPECT_EQ(refusal_at<Facet>(bad),
            "invalid value: integer `-1`, expected u64 at line 1 column " + std::to_string(bad.size() - 1));
  // Own members fail at once, where they stand.
  EXPECT_EQ(refusal_at<Facet>(R"({"kind":5,"sessions":-1})"),
            "invalid type: integer `5`, expected a string at line 1 column 9");
  // Column 18 is the closing quote of the second key: the first member with its brace and comma
  // takes 12 characters, the quoted key six more. The repeated name is refused before its value is
  // read.
  EXPECT_EQ(refusal_at<Facet>(R"({"kind":"a","kind":"a"})"), "duplicate field `kind` at line 1 column 18");
  // The summary names its own member first, though its figures stand first.
  EXPECT_EQ(refusal<Summary>(R"({"devices":1})"), "missing field `peak_listeners`");
  // With the own member there, the figures are checked in declared order: devices is present, and
  // sessions is the first one missing.
  EXPECT_EQ(refusal<Summary>(R"({"peak_listeners":1,"devices":1})"), "missing field `sessions`");
  // A repeated figure wins over a missing one: devices, seconds and average_seconds are absent
  // too, but the duplicate is what gets reported.
  EXPECT_EQ(refusal<Summary>(R"({"sessions":1,"sessions":1,"peak_listeners":1})"), "duplicate field `sessions`");
}

// ---- Records without figures ----------------------------------------------------------

struct ArrayCase {
  // Also goes into the expected message, so it has to match the record's type name exactly.
  const char* name;
  std::string object;
  // The number of members the record declares, and so the length of its array form; optional
  // members count as well, which gives 12 for Report.
  std::size_t elements;
  std::string (*read)(std::string_view);
};

TEST(StatisticsRecords, ArrayFormWithExactlyTheMembers) {
  const std::vector<ArrayCase> cases = {
      {"LiveChannel", kLiveChannelText, 7, refusal<LiveChannel>},
      {"Live", kLiveText, 3, refusal<Live>},
      {"Day", kDayText, 4, refusal<Day>},
      {"FeedbackSummary", kFeedbackSummaryText, 3, refusal<FeedbackSummary>},
      {"Reason", kReasonText, 2, refusal<Reason>},
      {"FeedbackChannel", kFeedbackChannelText, 9, refusal<FeedbackChannel>},
      {"Comment", kCommentText, 8, refusal<Comment>},
      {"Feedback", kFeedbackText, 5, refusal<Feedback>},
      {"Report", report_text(), 12, refusal<Report>},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string array = as_array(c.object);
    EXPECT_EQ(c.read(array), "read");
    // For Day this gives "struct Day with 4 elements"; without its last element the array is
    // refused with length 3.
    const std::string expecting =
        fmt::format("struct {} with {} element{}", c.name, c.elements, c.elements == 1 ? "" : "s");
    EXPECT_EQ(c.read(without_last(array)), fmt::format("invalid length {}, expected {}", c.elements - 1, expecting));
    // Swaps the closing bracket for one more element. The surplus is reported as trailing
    // characters and not as a wrong length.
    EXPECT_EQ(c.read(array.substr(0, array.size() - 1) + ",0]"), "trailing characters");
  }
  // Elements carry no names, so the position decides the member: the first is reason, the second
  // count.
  auto reason = json::read<Reason>(R"(["no_audio",4])");
  ASSERT_TRUE(reason);
  EXPECT_EQ(*reason, (Reason{"no_audio", 4}));
  EXPECT_EQ(refusal<Reason>(R"(["no_audio"])"), "invalid length 1, expected struct Reason with 2 elements");
  // The array form of a report needs the elements of "feedback" and "ai" too.
  EXPECT_EQ(*json::read<Report>(as_array(report_text())), read_ok(report_text()));
  // In an array, null has to hold the place of an empty section, whereas the object form can leave
  // the member out.
  EXPECT_TRUE(json::read<Report>(as_array(report_text("null", "null"))));
}

TEST(StatisticsRecords, EdgeCasesOfTheRows) {
  struct Case {
    const char* what;
    std::string text;
    std::string (*read)(std::string_view);
    std::string outcome;
  };
  const std::string comment_extra = kCommentText.substr(0, kCommentText.size() - 1) + R"(,"rating":{"x":[1,2]}})";
  // The number rules are those of the figures: null and 3.0 are refused for u64, while a whole
  // 3600 serves as a float. A reason code is free text, so an unknown one does not make a report
  // unreadable.
  const std::vector<Case> cases = {
      {"live channel listeners null",
       R"({"event_id":")" + str(kEvent) + R"(","channel_id":")" + str(kChannel) +
           R"(","label":"E","language":"en","space_title":"S","listeners":null,"devices":2})",
       refusal<LiveChannel>, "invalid type: null, expected u64"},
      {"live channel without devices",
       R"({"event_id":")" + str(kEvent) + R"(","channel_id":")" + str(kChannel) +
           R"(","label":"E","language":"en","space_title":"S","listeners":1})",
       refusal<LiveChannel>, "missing field `devices`"},
      {"comment with a member it does not declare", comment_extra, refusal<Comment>, "read"},
      {"comment member twice", kCommentText.substr(0, kCommentText.size() - 1) + R"(,"comment":"x"})", refusal<Comment>,
       "duplicate field `comment`"},
      {"reason with an unknown code", R"({"reason":"zu_laut","count":2})", refusal<Reason>, "read"},
      {"day seconds as integer", R"({"day":"2025-01-06","sessions":1,"devices":1,"seconds":3600})", refusal<Day>,
       "read"},
      {"day sessions 3.0", R"({"day":"2025-01-06","sessions":3.0,"devices":1,"seconds":1})", refusal<Day>,
       "invalid type: floating point `3.0`, expected u64"},
      {"day devices -1", R"({"day":"2025-01-06","sessions":3,"devices":-1,"seconds":1})", refusal<Day>,
       "invalid value: integer `-1`, expected u64"},
      {"feedback summary null", R"({"summary":null,"reasons":[],"channels":[],"comments":[],"comment_count":0})",
       refusal<Feedback>, "invalid type: null, expected struct FeedbackSummary"},
      {"feedback without comments",
       R"({"summary":{"responses":0,"positive":0,"negative":0},"reasons":[],)"
       R"("channels":[],"comment_count":0})",
       refusal<Feedback>, "missing field `comments`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.read(c.text), c.outcome);
  }
  auto day = json::read<Day>(R"({"day":"2025-01-06","sessions":1,"devices":1,"seconds":3600})");
  ASSERT_TRUE(day);
  EXPECT_EQ(day->seconds, 3600.0);
  auto reason = json::read<Reason>(R"({"reason":"zu_laut","count":2})");
  EXPECT_EQ(reason->reason, "zu_laut");
  // An empty list with a count of 12 is read as it stands; the reader does not hold the two
  // against each other.
  auto feedback = json::read<Feedback>(R"({"summary":{"responses":0,"positive":0,"negative":0},"reasons":[],)"
                                       R"("channels":[],"comments":[],"comment_count":12})");
  ASSERT_TRUE(feedback);
  EXPECT_TRUE(feedback->comments.empty());
  EXPECT_EQ(feedback->comment_count, 12u);
}

TEST(StatisticsRecords, IdsInstantsAndDates) {
  // Digits alone, so case plays no part here in spite of the name; letters are covered by the
  // upper-case id below.
  const std::string upper = "11111111-2222-4333-8444-555555555555";
  // The same id with hyphens, as 32 plain digits, in braces and as a URN; each form must give an
  // equal Uuid.
  for (const std::string& form :
       {std::string("11111111-2222-4333-8444-555555555555"), std::string("11111111222243338444555555555555"),
        std::string("{11111111-2222-4333-8444-555555555555}"),
        std::string("urn:uuid:11111111-2222-4333-8444-555555555555")}) {
    auto b =
        json::read<Broadcast>(R"({"event_id":")" + form + R"(","title":"T","space_title":"S",)" + kMetricText + "}");
    ASSERT_TRUE(b) << form << ": " << b.error().to_string();
    EXPECT_EQ(b->event_id, uuid(upper));
  }
  auto mixed = json::read<Broadcast>(R"({"event_id":"BBBBBBBB-CCCC-4DDD-8EEE-FFFFFFFFFFFF","title":"T",)"
                                     R"("space_title":"S",)" +
                                     kMetricText + "}");
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->event_id, uuid(kComment));
  // The writer gives the lower-case hyphenated form, whatever was read.
  EXPECT_EQ(broadcast_to_value(*mixed).find("event_id")->as_string(), kComment);

  // 30 February has the right shape but is no calendar day. The check asks just for a refusal and
  // leaves the wording open.
  EXPECT_NE(refusal<Day>(R"({"day":"2025-02-30","sessions":1,"devices":1,"seconds":1})"), "read");
  EXPECT_NE(refusal<Broadcast>(R"({"event_id":"1111","title":"T","space_title":"S",)" + kMetricText + "}"), "read");
  // The text is cut just after the opening quote of the instant and gets a new ending. 11:15 at
  // +01:00 is 10:15 in UTC, and the result is written with Z, so the offset from the input is no
  // longer visible.
  auto comment = json::read<Comment>(kCommentText.substr(0, kCommentText.find("2025-01-07")) +
                                     R"(2025-01-07T11:15:00+01:00","comment":"x"})");
  ASSERT_TRUE(comment) << comment.error().to_string();
  EXPECT_EQ(comment->created_at.to_rfc3339(), "2025-01-07T10:15:00Z");
}

// ---- The report ------------------------------------------------------------------------

TEST(StatisticsReport, GoldenTextRoundTrip) {
  const std::string text = report_text();
  const Report r = read_ok(text);
  EXPECT_EQ(r.timezone, "Europe/Berlin");
  EXPECT_EQ(r.from.to_rfc3339(), "2025-01-05T23:00:00Z");
  EXPECT_EQ(r.summary, (Summary{Metric{42, 30, 151200.0, 3600.0}, 17}));
  ASSERT_EQ(r.live.channels.size(), 1u);
  EXPECT_EQ(r.live.channels[0].channel_id, uuid(kChannel));
  // at(0) throws on an empty list, which fails the test; [] would be undefined behaviour there.
  EXPECT_EQ(r.daily.at(0).day, (core::Date{2025, 1, 6}));
  EXPECT_EQ(r.facets.at(0).metric, (Metric{3, 2, 360.0, 120.5}));
  EXPECT_EQ(r.channels.at(0).title, "Gottesdienst");
  EXPECT_EQ(r.broadcasts.at(0).space_title, "Saal 1");
  ASSERT_TRUE(r.feedback);
  EXPECT_EQ(r.feedback->comments.at(0).comment, "Sehr \"gut\" verständlich");
  EXPECT_EQ(r.feedback->comment_count, 12u);
  ASSERT_TRUE(r.ai);
  EXPECT_FALSE(r.ai->invoice_cost);
  EXPECT_EQ(r.ai->segments.size(), 2u);
  // The text form: compact, members in declared order, figures among the rows' own.
  EXPECT_EQ(json::write_text(r), text);
  EXPECT_EQ(read_ok(json::write_text(r, json::Layout::Indented)), r);
}

TEST(StatisticsReport, GoldenValueRoundTrip) {
  const Report r = read_ok(report_text());
  const json::Value v = report_to_value(r);
  // The value form keeps keys in byte order at every level.
  const std::string expected =
      R"({"ai":{"incomplete":true,"invoice_cost":null,"latency":[],"listener_audibility_measured":false,)"
      R"("output_basis":"native_media_handoff","scope":"whole_broadcast","segments":[{"a":[1,null],"b":"x"},7],)"
      R"("time_basis":"worker_input_arrival","unsupported_runs":0,"usage":[]},"as_of":"2025-01-13T08:00:00Z",)"
      R"("broadcasts":[{"average_seconds":120.5,"devices":2,"event_id":")" +
      str(kEvent) +
      R"(","seconds":360.0,"sessions":3,"space_title":"Saal 1","title":"Gottesdienst"}],)"
      R"("channels":[{"average_seconds":120.5,"channel_id":")" +
      str(kChannel) + R"(","devices":2,"event_id":")" + str(kEvent) +
      R"(","label":"Englisch","language":"en","seconds":360.0,"sessions":3,"space_title":"Saal 1",)"
      R"("title":"Gottesdienst"}],"daily":[{"day":"2025-01-06","devices":5,"seconds":21600.0,"sessions":6}],)"
      R"("facets":[{"average_seconds":120.5,"devices":2,"key":"en","kind":"language","label":"Englisch",)"
      R"("seconds":360.0,"sessions":3}],"feedback":{"channels":[{"channel_id":")" +
      str(kChannel) + R"(","channel_label":"Englisch","event_id":")" + str(kEvent) +
      R"(","language":"en","negative":1,"positive":4,"responses":5,"space_title":"Saal 1",)"
      R"("title":"Gottesdienst"}],"comment_count":12,"comments":[{"channel_id":")" +
      str(kChannel) +
      R"(","channel_label":"Englisch","comment":"Sehr \"gut\" verständlich",)"
      R"("created_at":"2025-01-07T10:15:00.250Z","event_id":")" +
      str(kEvent) + R"(","id":")" + str(kComment) +
      R"(","language":"en","space_title":"Saal 1"}],"reasons":[{"count":1,"reason":"no_audio"}],)"
      R"("summary":{"negative":1,"positive":4,"responses":5}},"from":"2025-01-05T23:00:00Z",)"
      R"("live":{"channels":[{"channel_id":")" +
      str(kChannel) + R"(","devices":2,"event_id":")" + str(kEvent) +
      R"(","label":"Englisch","language":"en","listeners":3,"space_title":"Saal 1"}],"devices":2,)"
      R"("listeners":3},"summary":{"average_seconds":3600.0,"devices":30,"peak_listeners":17,)"
      R"("seconds":151200.0,"sessions":42},"timezone":"Europe/Berlin","to":"2025-01-12T23:00:00Z"})";
  // Byte equality also fixes the number formats: seconds stays 360.0 and sessions stays 3.
  EXPECT_EQ(json::to_text(v), expected);
  // The same keys are recognised when the report is read from a value in memory.
  auto back = read_report(v);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, r);
  // The generic conversion must agree with the function named for the report.
  EXPECT_EQ(json::to_value(r), v);
}

TEST(StatisticsReport, OptionalSectionsAndRequiredMembers) {
  std::string without = report_text();
  // feedback and ai are the last two members, so cutting from feedback onwards and closing the
  // object removes both.
  without = without.substr(0, without.find(R"(,"feedback")")) + "}";
  for (const auto& text : {without, report_text("null", "null")}) {
    const Report r = read_ok(text);
    EXPECT_FALSE(r.feedback);
    EXPECT_FALSE(r.ai);
    const json::Value v = report_to_value(r);
    // find gives a null pointer for a missing key, which is not the same as a key whose value is
    // null. The writer gives the latter for both sections, whether they were absent or null in the
    // input.
    ASSERT_NE(v.find("feedback"), nullptr);
    EXPECT_TRUE(v.find("feedback")->is_null());
    ASSERT_NE(v.find("ai"), nullptr);
    EXPECT_TRUE(v.find("ai")->is_null());
  }
  // The ten required members, with empty lists; feedback and ai are left out.
  const std::string empty_lists = R"({"as_of":"2025-01-13T08:00:00Z","from":"2025-01-05T23:00:00Z",)"
                                  R"("to":"2025-01-12T23:00:00Z","timezone":"Europe/Berlin","summary":)" +
                                  kSummaryText +
                                  R"(,"live":{"listeners":0,"devices":0,"channels":[]},"daily":[],"facets":[],)"
                                  R"("channels":[],"broadcasts":[]})";
  const Report empty = read_ok(empty_lists);
  EXPECT_TRUE(empty.daily.empty() && empty.facets.empty() && empty.channels.empty() && empty.broadcasts.empty() &&
              empty.live.channels.empty());

  // Works for a list member that is followed by another member: it deletes from the name up to the
  // next bracket and comma, and the 2 takes in that pair. The rest remains valid JSON.
  auto erase = [](std::string text, const std::string& member) {
    auto at = text.find(member);
    auto end = text.find("],", at);
    return text.erase(at, end + 2 - at);
  };
  EXPECT_EQ(refusal<Report>(erase(empty_lists, R"("daily":[)")), "missing field `daily`");
  std::string no_as_of = erase(empty_lists, R"("daily":[)");
  // Keeps the opening brace at index 0 and deletes up to the key "from", which removes as_of. Now
  // as_of and daily are both missing, and the earlier one in declared order is named.
  no_as_of.erase(1, no_as_of.find(R"("from")") - 1);
  EXPECT_EQ(refusal<Report>(no_as_of), "missing field `as_of`");

  // An extra member, however deep, is skipped; one bad comment fails the report.
  const std::string deep = empty_lists.substr(0, empty_lists.size() - 1) + R"(,"extra":{"a":)" + nested(300) + "}}";
  // 300 levels would exceed the nesting limit if they were counted. Equality shows that the
  // skipped member leaves no trace in the report.
  EXPECT_EQ(read_ok(deep), empty);
  std::string bad_comment = report_text();
  // 24 is the length of the instant being replaced, so the quotes around it stay.
  bad_comment.replace(bad_comment.find("2025-01-07T10:15:00.250Z"), 24, "yesterday");
  EXPECT_NE(refusal<Report>(bad_comment), "read");
  std::string bad_facet = report_text();
  // 15 is the length of the replaced key and number. The first match lies in the facet row: the
  // summary has 151200.0 and the day 21600.0, and in average_seconds no quote stands right before
  // "seconds".
  bad_facet.replace(bad_facet.find(R"("seconds":360.0)"), 15, R"("seconds":null)");
  EXPECT_EQ(refusal<Report>(bad_facet), "invalid type: null, expected f64");
  // An empty array is taken as the array form with nothing in it, hence a length message and not a
  // wrong type.
  EXPECT_EQ(refusal<Report>("[]"), "invalid length 0, expected struct Report with 12 elements");
}

// ---- Writers ---------------------------------------------------------------------------

TEST(StatisticsWriters, ExactObjects) {
  const Metric m{3, 2, 360.0, 120.5};
  struct Case {
    const char* what;
    json::Value value;
    std::string text;
  };
  // The initialisers are positional: FeedbackSummary{1, 2, 3} means responses 1, positive 2,
  // negative 3. NaN and infinity are written as null, since JSON has no form for them. The reader
  // refuses null for these figures, so a row with such a value can be written but not read back.
  const std::vector<Case> cases = {
      {"day", day_to_value(Day{{2025, 1, 6}, 6, 5, 3600.0}),
       R"({"day":"2025-01-06","devices":5,"seconds":3600.0,"sessions":6})"},
      {"summary", summary_to_value(Summary{m, 17}),
       R"({"average_seconds":120.5,"devices":2,"peak_listeners":17,"seconds":360.0,"sessions":3})"},
      {"facet", facet_to_value(Facet{"device_type", "mobile", "Mobil", m}),
       R"({"average_seconds":120.5,"devices":2,"key":"mobile","kind":"device_type","label":"Mobil",)"
       R"("seconds":360.0,"sessions":3})"},
      {"reason", reason_to_value(Reason{"other", 0}), R"({"count":0,"reason":"other"})"},
      {"feedback summary", feedback_summary_to_value(FeedbackSummary{1, 2, 3}),
       R"({"negative":3,"positive":2,"responses":1})"},
      {"live", live_to_value(Live{1, 2, {}}), R"({"channels":[],"devices":2,"listeners":1})"},
      {"live channel", live_channel_to_value(LiveChannel{uuid(kEvent), uuid(kChannel), "L", "de", "S", 4, 5}),
       R"({"channel_id":")" + str(kChannel) + R"(","devices":5,"event_id":")" + str(kEvent) +
           R"(","label":"L","language":"de","listeners":4,"space_title":"S"})"},
      {"feedback channel",
       feedback_channel_to_value(FeedbackChannel{uuid(kEvent), uuid(kChannel), "L", "de", "T", "S", 3, 2, 1}),
       R"({"channel_id":")" + str(kChannel) + R"(","channel_label":"L","event_id":")" + str(kEvent) +
           R"(","language":"de","negative":1,"positive":2,"responses":3,"space_title":"S","title":"T"})"},
      {"feedback", feedback_to_value(Feedback{FeedbackSummary{0, 0, 0}, {}, {}, {}, 9}),
       R"({"channels":[],"comment_count":9,"comments":[],"reasons":[],)"
       R"("summary":{"negative":0,"positive":0,"responses":0}})"},
      {"non-finite seconds",
       summary_to_value(Summary{Metric{0, 0, std::nan(""), -std::numeric_limits<double>::infinity()}, 0}),
       R"({"average_seconds":null,"devices":0,"peak_listeners":0,"seconds":null,"sessions":0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(json::to_text(c.value), c.text);
  }
  // A uint64 stays an integer, a float64 a float even when whole.
  const json::Value day = day_to_value(Day{{2025, 1, 6}, 6, 5, 3600.0});
  // The kind decides the printed form, 6 against 3600.0, and the reader refuses a float for
  // sessions.
  EXPECT_EQ(day.find("sessions")->kind(), json::Value::Kind::Unsigned);
  EXPECT_EQ(day.find("seconds")->kind(), json::Value::Kind::Float);
}

TEST(StatisticsWriters, FiguresStandAtTheRowsOwnLevel) {
  const Channel c{uuid(kEvent), uuid(kChannel), "L", "de", "T", "S", Metric{1, 1, 2.0, 2.0}};
  const json::Value v = channel_to_value(c);
  // Six own members and the four figures make ten; a nested object for the figures would give
  // seven.
  EXPECT_EQ(v.as_object().size(), 10u);
  EXPECT_EQ(v.find("metric"), nullptr);
  EXPECT_EQ(v.find("sessions")->as_unsigned(), 1u);
  const json::Value b = broadcast_to_value(Broadcast{uuid(kEvent), "T", "S", Metric{1, 1, 2.0, 2.0}});
  EXPECT_EQ(b.as_object().size(), 7u);

  // metric_to_value adds to an object that already exists instead of returning one, and the kind
  // put in beforehand stays. That lets the figures stand beside a row's own members.
  json::Object holder{{"kind", json::Value("language")}};
  metric_to_value(Metric{7, 6, 5.5, 4.0}, holder);
  EXPECT_EQ(json::to_text(json::Value(holder)),
            R"({"average_seconds":4.0,"devices":6,"kind":"language","seconds":5.5,"sessions":7})");

  // The text form puts the summary's figures before its own member.
  EXPECT_EQ(json::write_text(Summary{Metric{1, 2, 3.0, 4.0}, 5}),
            R"({"sessions":1,"devices":2,"seconds":3.0,"average_seconds":4.0,"peak_listeners":5})");
}

TEST(StatisticsWriters, CommentInstants) {
  struct Case {
    std::uint32_t nanos;
    const char* written;
  };
  // The fraction is written in groups of three digits, as few as the value allows: none for 0,
  // three for 250'000'000, six for 1'000 and nine for 7. The trailing zero of .250 therefore
  // stays.
  const std::vector<Case> cases = {
      {0, "2025-01-07T10:15:00Z"},
      {250'000'000, "2025-01-07T10:15:00.250Z"},
      {1'000, "2025-01-07T10:15:00.000001Z"},
      {7, "2025-01-07T10:15:00.000000007Z"},
  };
  Comment c = *json::read<Comment>(kCommentText);
  for (const auto& k : cases) {
    c.created_at.nanos = k.nanos;
    // The whole second comes from a text without a fraction, so nanos alone decides what follows
    // the seconds.
    c.created_at.seconds = core::Timestamp::parse_rfc3339("2025-01-07T10:15:00Z")->seconds;
    const json::Value v = comment_to_value(c);
    EXPECT_EQ(v.find("created_at")->as_string(), k.written);
    EXPECT_EQ(v.find("id")->as_string(), kComment);
  }
}

}  // namespace
