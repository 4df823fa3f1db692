/*
 * Pins down how text recordings, confirmed texts, caption cues and monitor texts are read from
 * JSON, and how text recordings are written back. Each type has one valid sample text, and the
 * cases edit it by replacing a piece, so that they differ from it in one place. The readers are
 * strict about missing, repeated and wrongly typed members but skip unknown keys. They check the
 * form and not the meaning: negative samples and unknown kinds are read without complaint.
 */
#include "quarn/protocol/captions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn/core/json/json.hpp"

using namespace quarn::protocol;
using quarn::core::Timestamp;
using quarn::core::Uuid;
namespace json = quarn::core::json;

namespace {

// Dereferences the result unchecked, as does the helper for times below, so both are only fit for
// literals that are known to parse.
Uuid uuid(const char* text) { return *Uuid::parse(text); }
Timestamp at(const char* text) { return *Timestamp::parse_rfc3339(text); }

// Replaces the first occurrence only. If the piece is not found, find returns npos and replace
// throws std::out_of_range, so a case whose pattern no longer matches the sample fails loudly
// instead of testing the unchanged text.
std::string with(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

// Leaves out closed_at and the three timeline members, which are optional. The fraction .25 is
// there to show how times are written back.
constexpr const char* kTextRecording = R"({"id":"0195a3b2-7c4d-7e8f-9a0b-1c2d3e4f5a6b",
    "source_id":"11111111-2222-4333-8444-555555555555","channel_id":"2d9e4b1a-5c3f-4e8a-b7d2-1f0a6c9e3b45",
    "source_language":"de","target_language":"en-GB","stream_created_at":"2025-03-09T17:00:00Z",
    "created_at":"2025-03-09T17:00:01.25Z","original_chunks":12,"translation_chunks":11})";

constexpr const char* kChunk = R"({"ordinal":7,"kind":"original","text":"Guten Abend.",
    "source_id":"11111111-2222-4333-8444-555555555555","channel_id":"2d9e4b1a-5c3f-4e8a-b7d2-1f0a6c9e3b45",
    "language":"de","stream_created_at":"2025-03-09T17:00:00Z"})";

constexpr const char* kCue = R"({"start_sample":0,"end_sample":96000,"text":"Hallo","language":"de",
    "kind":"original","complete":true})";

// Has no original, the one member that may be absent. Cases put it in before "kind".
constexpr const char* kMonitorText = R"({"id":"t-1","text":"Good evening.","language":"en","kind":"translation",
    "confirmed_at":"2025-03-09T17:05:00Z"})";

TEST(TextRecordings, PagesRead) {
  auto last = read_text_recordings(R"({"tracks":[],"has_more":false})");
  ASSERT_TRUE(last) << last.error().to_string();
  EXPECT_TRUE(last->tracks.empty());
  EXPECT_FALSE(last->has_more);

  // The flag has no default: without it a reader could not tell a last page from a damaged one.
  auto no_more = read_text_recordings(R"({"tracks":[]})");
  ASSERT_FALSE(no_more);
  EXPECT_EQ(no_more.error().message, "missing field `has_more`");

  auto page = read_text_recordings(std::string(R"({"has_more":true,"cursor":"x","tracks":[)") + kTextRecording + "]}");
  ASSERT_TRUE(page) << page.error().to_string();
  ASSERT_EQ(page->tracks.size(), 1u);
  EXPECT_EQ(page->tracks[0].target_language, "en-GB");

  // One unreadable track refuses the whole page, so a caller never gets a page with tracks
  // silently left out.
  EXPECT_FALSE(read_text_recordings(std::string(R"({"has_more":true,"tracks":[)") + kTextRecording + R"(,{}]})"));
}

TEST(TextRecording, OptionalMembersAndIgnoredKeys) {
  // Serves as the reference that the variants below are compared with.
  auto absent = read_text_recording(kTextRecording);
  ASSERT_TRUE(absent) << absent.error().to_string();
  EXPECT_FALSE(absent->closed_at);
  EXPECT_FALSE(absent->timeline_segments);
  EXPECT_FALSE(absent->timeline_rows);
  EXPECT_FALSE(absent->timeline_revisions);

  auto null_closed =
      read_text_recording(with(kTextRecording, R"("original_chunks")", R"("closed_at":null,"original_chunks")"));
  // An explicit null has to give the same value as a missing key, because the writer puts null for
  // a recording that is still open.
  ASSERT_TRUE(null_closed);
  EXPECT_EQ(*null_closed, *absent);

  // "language" is no key of a text recording: skipped, like any other.
  auto extra =
      read_text_recording(with(kTextRecording, R"("original_chunks")", R"("language":"de","Id":5,"original_chunks")"));
  // Keys are matched with their letter case: "Id" is not taken for "id", or its number would be
  // refused as the wrong type.
  ASSERT_TRUE(extra) << extra.error().to_string();
  EXPECT_EQ(*extra, *absent);

  auto counted = read_text_recording(
      with(kTextRecording, R"("original_chunks")",
           R"("timeline_segments":3,"timeline_rows":null,"timeline_revisions":-1,"original_chunks")"));
  ASSERT_TRUE(counted);
  // A null count reads as not set, and -1 is kept as it stands, since the reader does not judge
  // ranges.
  EXPECT_EQ(counted->timeline_segments, 3);
  EXPECT_FALSE(counted->timeline_rows);
  EXPECT_EQ(counted->timeline_revisions, -1);

  auto no_target = read_text_recording(with(kTextRecording, R"("target_language":"en-GB",)", ""));
  ASSERT_FALSE(no_target);
  EXPECT_EQ(no_target.error().message, "missing field `target_language`");
  // A count has to be an integer; 12.5 is refused and not cut down to 12.
  EXPECT_FALSE(read_text_recording(with(kTextRecording, R"("original_chunks":12)", R"("original_chunks":12.5)")));
}

TEST(TextRecording, ValueWritesOpenAsNullAndLeavesTimelineOut) {
  const TextRecording open = *read_text_recording(kTextRecording);
  // The value form sorts its keys, so closed_at comes second here. Fractions are written in groups
  // of three digits, .25 as .250, and left out for whole seconds.
  const json::Value v = text_recording_to_value(open);
  EXPECT_EQ(json::to_text(v),
            R"({"channel_id":"2d9e4b1a-5c3f-4e8a-b7d2-1f0a6c9e3b45","closed_at":null,)"
            R"("created_at":"2025-03-09T17:00:01.250Z","id":"0195a3b2-7c4d-7e8f-9a0b-1c2d3e4f5a6b",)"
            R"("original_chunks":12,"source_id":"11111111-2222-4333-8444-555555555555","source_language":"de",)"
            R"("stream_created_at":"2025-03-09T17:00:00Z","target_language":"en-GB","translation_chunks":11})");
  EXPECT_EQ(*json::read_value<TextRecording>(v), open);

  TextRecording closed = open;
  // A single microsecond shows that no digits get lost when the time is written and read again.
  closed.closed_at = at("2025-03-09T19:00:00.000001Z");
  closed.timeline_segments = 4;
  closed.timeline_rows = 5;
  closed.timeline_revisions = 6;
  const json::Value cv = text_recording_to_value(closed);
  std::vector<std::string> keys;
  for (const auto& [k, _] : cv.as_object()) keys.push_back(k);
  // Once they are set, the three timeline counts do appear, in their sorted place among the
  // others.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"channel_id", "closed_at", "created_at", "id", "original_chunks", "source_id",
                                      "source_language", "stream_created_at", "target_language", "timeline_revisions",
                                      "timeline_rows", "timeline_segments", "translation_chunks"}));
  EXPECT_EQ(cv.find("closed_at")->as_string(), "2025-03-09T19:00:00.000001Z");
  EXPECT_EQ(*json::read_value<TextRecording>(cv), closed);

  // The text form carries the same members in declared order.
  EXPECT_EQ(json::write_text(open).find(R"("closed_at":null)") != std::string::npos, true);
  // Searches for the shared start of the three names, so one check covers them all.
  EXPECT_EQ(json::write_text(open).find("timeline"), std::string::npos);

  // The list form has to give the same values as writing each recording alone, in the same order.
  const json::Value list = text_recordings_to_value({open, closed});
  ASSERT_EQ(list.as_array().size(), 2u);
  EXPECT_EQ(list.as_array()[0], v);
  EXPECT_EQ(list.as_array()[1], cv);
}

TEST(ConfirmedText, ReadsAnyKindAndOptionalUtterance) {
  auto plain = read_confirmed_text(kChunk);
  ASSERT_TRUE(plain) << plain.error().to_string();
  EXPECT_EQ(plain->ordinal, 7);
  EXPECT_FALSE(plain->utterance_id);
  EXPECT_FALSE(plain->source_start_sample);
  EXPECT_FALSE(plain->source_end_sample);

  // The reader takes any string as the kind. Refusing an unknown one is left to
  // validate_text_chunks, which knows the track the chunk belongs to.
  auto other_kind = read_confirmed_text(with(kChunk, R"("original")", R"("summary")"));
  ASSERT_TRUE(other_kind);
  EXPECT_EQ(other_kind->kind, "summary");

  // An unknown key is skipped together with its whole value, however deeply objects and arrays are
  // nested in it.
  auto extra = read_confirmed_text(with(kChunk, R"("ordinal":7,)", R"("ordinal":7,"meta":{"a":{"b":[1,2]}},)"));
  ASSERT_TRUE(extra) << extra.error().to_string();
  EXPECT_EQ(*extra, *plain);

  // The second chunk sets the utterance and gives one sample position as a negative number and the
  // other as null, so it covers a value kept as it is and a value left unset.
  auto full = read_confirmed_texts(std::string("[") + kChunk + "," +
                                   with(kChunk, R"("ordinal":7,)",
                                        R"("ordinal":8,"utterance_id":"0a0b0c0d-0e0f-4a1b-8c2d-3e4f5a6b7c8d",)"
                                        R"("source_start_sample":-5,"source_end_sample":null,)") +
                                   "]");
  ASSERT_TRUE(full) << full.error().to_string();
  ASSERT_EQ(full->size(), 2u);
  EXPECT_EQ((*full)[1].utterance_id, uuid("0a0b0c0d-0e0f-4a1b-8c2d-3e4f5a6b7c8d"));
  EXPECT_EQ((*full)[1].source_start_sample, -5);
  EXPECT_FALSE((*full)[1].source_end_sample);

  struct Case {
    std::string text;
    const char* message;
  };
  // A repeated member is refused even if both values are valid, so neither the 7 nor the 8 wins.
  // The last chunk lacks several members, and the message names kind as the first of them.
  const std::vector<Case> refused = {
      {with(kChunk, R"("text":"Guten Abend.",)", ""), "missing field `text`"},
      {with(kChunk, R"("kind":"original")", R"("kind":null)"), "invalid type: null, expected a string"},
      {with(kChunk, R"("ordinal":7)", R"("ordinal":7,"ordinal":8)"), "duplicate field `ordinal`"},
      {std::string("[") + kChunk + R"(,{"ordinal":1}])", "missing field `kind`"},
  };
  for (const auto& c : refused) {
    // Most cases are a single object and get their brackets here; the one that is already a list
    // is passed on unchanged.
    auto chunks = read_confirmed_texts(c.text.front() == '[' ? c.text : "[" + c.text + "]");
    ASSERT_FALSE(chunks) << c.text;
    EXPECT_EQ(chunks.error().message, c.message) << c.text;
  }
}

// A cue may come as an object or as an array whose values are matched by position: start, end,
// text, language, kind, complete. The array has no names to tell what is missing, so all six must
// be there.
TEST(CaptionCue, ObjectAndArrayForms) {
  struct Case {
    std::string text;
    const char* refusal;  // nullptr: reads as the cue of kCue
  };
  // The type is judged by how a number is written: 48000.0 is refused for a sample position
  // although its value is whole.
  const std::vector<Case> cases = {
      {with(kCue, R"("complete":true)", R"("complete":true,"speaker":"A")"), nullptr},
      {R"([0,96000,"Hallo","de","original",true])", nullptr},
      {R"([0,96000,"Hallo","de","original"])", "invalid length 5, expected struct CaptionCue with 6 elements"},
      {with(kCue, R"(,"complete":true)", ""), "missing field `complete`"},
      {with(kCue, R"("complete":true)", R"("complete":null)"), "invalid type: null, expected a boolean"},
      {with(kCue, R"("start_sample":0)", R"("start_sample":48000.0)"),
       "invalid type: floating point `48000.0`, expected i64"},
      {R"("Hallo")", "invalid type: string \"Hallo\", expected struct CaptionCue"},
  };
  const CaptionCue expected{0, 96000, "Hallo", "de", "original", true};
  for (const auto& c : cases) {
    auto cue = read_caption_cue(c.text);
    // Has to come before the message is used below, since a null pointer stands for a case that
    // must be read.
    if (!c.refusal) {
      ASSERT_TRUE(cue) << c.text << ": " << cue.error().to_string();
      EXPECT_EQ(*cue, expected) << c.text;
      continue;
    }
    ASSERT_FALSE(cue) << c.text;
    EXPECT_EQ(cue.error().message, c.refusal) << c.text;
  }
  // A cue may start before sample zero as far as the reader is concerned.
  auto negative = read_caption_cue(with(kCue, R"("start_sample":0)", R"("start_sample":-48000)"));
  ASSERT_TRUE(negative);
  EXPECT_EQ(negative->start_sample, -48000);
}

TEST(CaptionFrame, CuesAreRequiredAndReadAsAWhole) {
  // An empty list is a valid frame in which nothing is shown. That differs from a missing list,
  // which is refused below.
  auto empty = read_caption_frame(R"({"at_sample":48000,"until_sample":96000,"cues":[]})");
  ASSERT_TRUE(empty) << empty.error().to_string();
  EXPECT_TRUE(empty->cues.empty());

  // Both forms of a cue may stand side by side in one list, as the form is settled for each cue.
  auto two = read_caption_frame(std::string(R"({"at_sample":0,"until_sample":48000,"source":"x","cues":[)") + kCue +
                                R"(,[1,2,"Hello","en","translation",false]]})");
  ASSERT_TRUE(two) << two.error().to_string();
  ASSERT_EQ(two->cues.size(), 2u);
  EXPECT_EQ(two->cues[1], (CaptionCue{1, 2, "Hello", "en", "translation", false}));

  auto no_cues = read_caption_frame(R"({"at_sample":0,"until_sample":48000})");
  ASSERT_FALSE(no_cues);
  EXPECT_EQ(no_cues.error().message, "missing field `cues`");

  // The first cue is fine, yet the frame is refused as a whole and reports the error of the
  // second.
  auto bad_cue = read_caption_frame(std::string(R"({"at_sample":0,"until_sample":48000,"cues":[)") + kCue +
                                    R"(,{"start_sample":0}]})");
  ASSERT_FALSE(bad_cue);
  EXPECT_EQ(bad_cue.error().message, "missing field `end_sample`");
}

TEST(MonitorText, OriginalIsOptionalButNeverTwice) {
  struct Case {
    std::string text;
    const char* refusal;  // nullptr: reads
    bool has_original = false;
  };
  // A null original counts as given, so a second one is a duplicate even if the first carried
  // nothing. In the array form the sixth place must be filled, with null if there is no original;
  // five values are too few. The original itself may be an array as well.
  const std::vector<Case> cases = {
      {kMonitorText, nullptr},
      {with(kMonitorText, R"("kind")", R"("original":null,"kind")"), nullptr},
      {with(kMonitorText, R"("kind")", R"("original":{"text":"Guten Abend.","language":"de","x":1},"kind")"), nullptr,
       true},
      {R"(["t-1","Good evening.","en","translation","2025-03-09T17:05:00Z",["Guten Abend.","de"]])", nullptr, true},
      {R"(["t-1","Good evening.","en","translation","2025-03-09T17:05:00Z",null])", nullptr},
      {R"(["t-1","Good evening.","en","translation","2025-03-09T17:05:00Z"])",
       "invalid length 5, expected struct MonitorText with 6 elements"},
      {with(kMonitorText, R"("kind")", R"("original":null,"original":null,"kind")"), "duplicate field `original`"},
      {with(kMonitorText, R"("kind")", R"("original":null,"original":{"text":"a","language":"de"},"kind")"),
       "duplicate field `original`"},
      {with(kMonitorText, R"("t-1")", "17"), "invalid type: integer `17`, expected a string"},
      {with(kMonitorText, R"("2025-03-09T17:05:00Z")", R"("09.03.2025 17:05")"), ""},
      {with(kMonitorText, R"("kind")", R"("original":{"text":"a"},"kind")"), "missing field `language`"},
  };
  for (const auto& c : cases) {
    auto item = read_monitor_text(c.text);
    if (!c.refusal) {
      ASSERT_TRUE(item) << c.text << ": " << item.error().to_string();
      EXPECT_EQ(item->original.has_value(), c.has_original) << c.text;
      EXPECT_EQ(item->confirmed_at, at("2025-03-09T17:05:00Z"));
      continue;
    }
    ASSERT_FALSE(item) << c.text;
    // The refusal has been asserted by now. The wording is compared only if the case names one.
    if (*c.refusal) {
      EXPECT_EQ(item.error().message, c.refusal) << c.text;
    }
  }
  // In the object form the order of the keys does not matter: language comes first here, while the
  // struct starts with the text.
  auto original = read_monitor_original(R"({"language":"de","text":"Guten Abend."})");
  ASSERT_TRUE(original);
  EXPECT_EQ(*original, (MonitorOriginal{"Guten Abend.", "de"}));
}

TEST(MonitorTexts, PagesRead) {
  // Ends in a comma on purpose, so that each case adds its remaining members and the closing
  // brace.
  const std::string head = R"({"broadcast_id":"6f1c2a4e-0b7d-4c39-9a51-3e8f0d2b7c61",
      "channel_id":"2d9e4b1a-5c3f-4e8a-b7d2-1f0a6c9e3b45",)";
  // A channel without monitor texts still sends its list, only empty.
  auto empty = read_monitor_texts(head + R"("available":false,"items":[],"next":1})");
  ASSERT_TRUE(empty) << empty.error().to_string();
  EXPECT_FALSE(empty->available);
  EXPECT_TRUE(empty->items.empty());

  auto one = read_monitor_texts(head + R"("available":true,"items":[)" + kMonitorText + "]}");
  ASSERT_TRUE(one) << one.error().to_string();
  ASSERT_EQ(one->items.size(), 1u);
  EXPECT_EQ(one->items[0].kind, "translation");

  // Saying that nothing is available does not excuse a missing list.
  auto no_items = read_monitor_texts(head + R"("available":false})");
  ASSERT_FALSE(no_items);
  EXPECT_EQ(no_items.error().message, "missing field `items`");
}

}  // namespace
