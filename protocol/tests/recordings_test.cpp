/*
 * Pins the JSON forms of recording tracks, their listings and health counters, audio segments and
 * media availability flags. Readers get literal texts, often a readable one with a member added or
 * swapped, and many refusals are held to their exact message. Writers are checked for member order
 * and for absent optionals, which input tracks leave out and output tracks write as null. Round
 * trips through a JSON value join both directions, so a member lost on the way shows as an
 * inequality. Segments are only read here.
 */
#include "quarn/protocol/recordings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn/core/json/json.hpp"

using namespace quarn::protocol;
using quarn::core::Timestamp;
using quarn::core::Uuid;
namespace json = quarn::core::json;

namespace {

// The parse result is dereferenced unchecked, here and in `at`, so both take only well-formed
// literals.
Uuid uuid(const char* text) { return *Uuid::parse(text); }
Timestamp at(const char* text) { return *Timestamp::parse_rfc3339(text); }

// The text with the first `from` replaced by `to`.
std::string with(std::string text, const std::string& from, const std::string& to) {
  // `from` has to occur in the text; if it does not, find returns npos and replace throws
  // std::out_of_range rather than passing the text on unchanged.
  text.replace(text.find(from), from.size(), to);
  return text;
}

// Keeps the order in which the object yields its members, so comparing the result checks the order
// as well as the set of names.
std::vector<std::string> keys_of(const json::Value& v) {
  std::vector<std::string> keys;
  for (const auto& [k, _] : v.as_object()) keys.push_back(k);
  return keys;
}

// The four counters differ from each other, so two of them exchanged by a reader would be noticed.
constexpr const char* kHealth =
    R"({"ingest_accepted_frames":10,"stored_segments":2,"dropped_frames":0,"failed_segments":1})";

// Leaves out `closed_at`, `first_sample` and `last_sample`, the optional members. The text must
// end right at its closing brace, because MemberTypesAndWidths cuts off the last character to
// append more members.
constexpr const char* kOutputTrack = R"({"id":"6f1c2a4e-0b7d-4c39-9a51-3e8f0d2b7c61",
    "channel_id":"2d9e4b1a-5c3f-4e8a-b7d2-1f0a6c9e3b45","event_started_at":"2025-03-09T17:00:00Z",
    "channels":2,"accepted_frames":480000,"stored_segments":5,"dropped_frames":0,"failed_segments":0,
    "recorded_samples":480000})";

// Sets each optional member, and gives the numbers distinct values so that a mix-up between
// members shows. The sample figures fit together: 144000 - 48000 is the 96000 recorded, and the
// accepted end lies beyond the last sample. The two timestamps carry half a second and a single
// nanosecond to test precision.
InputRecording full_input_track() {
  InputRecording t;
  t.id = uuid("a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d");
  t.source_id = uuid("11111111-2222-4333-8444-555555555555");
  t.stream_session_id = uuid("99999999-8888-4777-8666-555555555555");
  t.stream_created_at = at("2025-03-09T17:00:00.5Z");
  t.import_run_id = uuid("abcdefab-cdef-4abc-8def-abcdefabcdef");
  t.import_generation = 3;
  t.import_created_at = at("2025-03-09T17:00:00.000000001Z");
  t.channels = 1;
  t.segment_count = 4;
  t.recorded_samples = 96000;
  t.first_sample = 48000;
  t.last_sample = 144000;
  t.accepted_end_sample = 150000;
  return t;
}

TEST(InputRecordings, ListingReadsAndRefusesAsAWhole) {
  auto empty = read_input_recordings(std::string(R"({"tracks":[],"health":)") + kHealth + "}");
  ASSERT_TRUE(empty) << empty.error().to_string();
  EXPECT_TRUE(empty->tracks.empty());
  // The braces list accepted, stored, dropped and failed, the order of kHealth. The outer
  // parentheses are needed because the preprocessor would otherwise split the macro argument at
  // the commas inside the braces.
  EXPECT_EQ(empty->health, (RecordingHealth{10, 2, 0, 1}));

  // Health is required even when there are no tracks; it is not filled in with zeros.
  auto no_health = read_input_recordings(R"({"tracks":[]})");
  ASSERT_FALSE(no_health);
  EXPECT_EQ(no_health.error().message, "missing field `health`");

  // A track that does not read fails the whole listing.
  auto bad_track = read_input_recordings(std::string(R"({"tracks":[{"id":"x"}],"health":)") + kHealth + "}");
  ASSERT_FALSE(bad_track);
}

// The session id is given as null and the import members are missing altogether; both ways must
// read as an empty optional.
TEST(InputRecording, OptionalMembersReadAsNoneAndAreLeftOutOfTheValue) {
  auto track = read_input_recording(R"({"id":"a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d",
      "source_id":"11111111-2222-4333-8444-555555555555","stream_session_id":null,
      "channels":1,"segment_count":0,"recorded_samples":0,"first_sample":0,"last_sample":0,
      "accepted_end_sample":0})");
  ASSERT_TRUE(track) << track.error().to_string();
  EXPECT_FALSE(track->stream_session_id);
  EXPECT_FALSE(track->import_run_id);
  EXPECT_FALSE(track->import_created_at);

  const json::Value v = input_recording_to_value(*track);
  // The text has nine members, but the null session id is dropped on writing, which leaves the
  // eight required ones.
  EXPECT_EQ(v.as_object().size(), 8u);
  // A null pointer from find means the key is absent, which differs from a key that holds a JSON
  // null.
  EXPECT_EQ(v.find("stream_session_id"), nullptr);
  EXPECT_EQ(v.find("import_run_id"), nullptr);
  auto back = json::read_value<InputRecording>(v);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *track);
}

TEST(InputRecording, FullValueListsItsMembersInByteOrder) {
  const json::Value v = input_recording_to_value(full_input_track());
  // The eight required members plus five optional ones, sorted by name. An added member has to be
  // placed here by its name, not by its position in the struct.
  EXPECT_EQ(keys_of(v),
            (std::vector<std::string>{"accepted_end_sample", "channels", "first_sample", "id", "import_created_at",
                                      "import_generation", "import_run_id", "last_sample", "recorded_samples",
                                      "segment_count", "source_id", "stream_created_at", "stream_session_id"}));
  // Half a second is written with three digits as `.500Z`, while the single nanosecond needs nine.
  EXPECT_EQ(
      json::to_text(v),
      R"({"accepted_end_sample":150000,"channels":1,"first_sample":48000,)"
      R"("id":"a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d","import_created_at":"2025-03-09T17:00:00.000000001Z",)"
      R"("import_generation":3,"import_run_id":"abcdefab-cdef-4abc-8def-abcdefabcdef","last_sample":144000,)"
      R"("recorded_samples":96000,"segment_count":4,"source_id":"11111111-2222-4333-8444-555555555555",)"
      R"("stream_created_at":"2025-03-09T17:00:00.500Z","stream_session_id":"99999999-8888-4777-8666-555555555555"})");
}

TEST(OutputRecording, AbsentOptionalMembersAreWrittenAsNull) {
  auto track = read_output_recording(kOutputTrack);
  ASSERT_TRUE(track) << track.error().to_string();
  EXPECT_FALSE(track->closed_at);
  EXPECT_FALSE(track->first_sample);
  EXPECT_FALSE(track->last_sample);

  const json::Value v = output_recording_to_value(*track);
  // The nine members of kOutputTrack plus the three optional ones it leaves out, which is where
  // this form departs from that of an input track.
  EXPECT_EQ(keys_of(v),
            (std::vector<std::string>{"accepted_frames", "channel_id", "channels", "closed_at", "dropped_frames",
                                      "event_started_at", "failed_segments", "first_sample", "id", "last_sample",
                                      "recorded_samples", "stored_segments"}));
  for (const char* key : {"closed_at", "first_sample", "last_sample"}) {
    // The check for presence comes first and ends the test on failure, since the next line
    // dereferences the pointer.
    ASSERT_NE(v.find(key), nullptr) << key;
    EXPECT_TRUE(v.find(key)->is_null()) << key;
  }
  auto back = json::read_value<OutputRecording>(v);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *track);
}

TEST(OutputRecording, ListingIsABareArrayThatFailsAsAWhole) {
  // The same track stands twice on purpose: the listing does not refuse a repeated id.
  auto two = read_output_recordings(std::string("[") + kOutputTrack + "," + kOutputTrack + "]");
  ASSERT_TRUE(two) << two.error().to_string();
  EXPECT_EQ(two->size(), 2u);
  EXPECT_TRUE(read_output_recordings("[]"));

  // The first track is good, yet the listing gives no partial result. The message is the one from
  // the second element, whose numeric id is refused before its missing members are reported.
  auto one_bad = read_output_recordings(std::string("[") + kOutputTrack + R"(,{"id":1}])");
  ASSERT_FALSE(one_bad);
  EXPECT_EQ(one_bad.error().message, "invalid type: integer `1`, expected a formatted UUID string");
  EXPECT_FALSE(read_output_recordings(kOutputTrack));  // an object is no listing

  const json::Value list = output_recordings_to_value(*two);
  ASSERT_TRUE(list.is_array());
  EXPECT_EQ(list.as_array().size(), 2u);
  // An element of the listing has the same form as a track written by itself, nulls for absent
  // members included.
  EXPECT_EQ(list.as_array()[0], output_recording_to_value((*two)[0]));
}

TEST(Recordings, MemberTypesAndWidths) {
  struct Case {
    const char* name;
    std::string text;
    // Selects the reader, as the two track types share this table but have separate read
    // functions.
    bool input;           // read as InputRecording, else OutputRecording
    const char* refusal;  // nullptr: reads
  };
  // Ends in a comma and lacks `channels`, so each case has to supply that member and the closing
  // brace.
  const std::string input_head = R"({"id":"a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d",
      "source_id":"11111111-2222-4333-8444-555555555555","segment_count":1,"recorded_samples":1,
      "first_sample":0,"last_sample":1,"accepted_end_sample":1,)";
  // Drops the closing brace of kOutputTrack and adds a comma, so a case appends its members and
  // closes the object itself.
  const std::string output_head = std::string(kOutputTrack).substr(0, std::string(kOutputTrack).size() - 1) + ",";
  // Numbers are held to the width of their type, not to sense: channel counts of -1 and -2 read,
  // while 32768, one above the i16 maximum, does not. 9223372036854775808 is 2^63, one above the
  // i64 maximum. A fraction is refused even when it is whole, as in 1.0. Null is accepted for the
  // optional output members but refused for the required `channels`.
  const std::vector<Case> cases = {
      {"input channels beyond 16 bits", input_head + R"("channels":32768})", true,
       "invalid value: integer `32768`, expected i16"},
      {"output channels beyond 16 bits", with(kOutputTrack, R"("channels":2)", R"("channels":32768)"), false,
       "invalid value: integer `32768`, expected i16"},
      {"negative input channels read", input_head + R"("channels":-1})", true, nullptr},
      {"negative output channels read", with(kOutputTrack, R"("channels":2)", R"("channels":-2)"), false, nullptr},
      {"fraction in an integer", input_head + R"("channels":1.0})", true,
       "invalid type: floating point `1.0`, expected i16"},
      {"extra array member inside an output track", output_head + R"("extra":[1,{"a":[null]},"x"]})", false, nullptr},
      {"output bounds null read as none", output_head + R"("closed_at":null,"first_sample":null,"last_sample":null})",
       false, nullptr},
      {"output closed_at as text is checked", output_head + R"("closed_at":"gestern"})", false, ""},
      {"required member null", input_head + R"("channels":null})", true, "invalid type: null, expected i16"},
      {"import generation beyond 64 bits", input_head + R"("channels":1,"import_generation":9223372036854775808})",
       true, "invalid value: integer `9223372036854775808`, expected i64"},
  };
  for (const auto& c : cases) {
    // Reduced to a bool because the two readers return different types, which one conditional
    // expression could not yield.
    const bool ok = c.input ? read_input_recording(c.text).has_value() : read_output_recording(c.text).has_value();
    if (!c.refusal) {
      EXPECT_TRUE(ok) << c.name;
      continue;
    }
    ASSERT_FALSE(ok) << c.name;
    // When the refusal text is empty, the case only asks that reading fails and leaves the message
    // open.
    if (*c.refusal) {
      // The text is read a second time for its message, as only the bool was kept above.
      const std::string message =
          c.input ? read_input_recording(c.text).error().message : read_output_recording(c.text).error().message;
      EXPECT_EQ(message, c.refusal) << c.name;
    }
  }
}

TEST(Recordings, TimestampsKeepTheirPrecisionThroughTheValue) {
  struct Case {
    const char* read;
    const char* written;
  };
  // Fractions are written with three, six or nine digits, as many as the value needs, and left out
  // when zero. An offset is converted to UTC: 18:00 at +01:00 is written as 17:00Z.
  const std::vector<Case> cases = {
      {"2025-03-09T17:00:00.5Z", "2025-03-09T17:00:00.500Z"},
      {"2025-03-09T18:00:00+01:00", "2025-03-09T17:00:00Z"},
      {"2025-03-09T17:00:00.000001Z", "2025-03-09T17:00:00.000001Z"},
      {"2025-03-09T17:00:00.123456789Z", "2025-03-09T17:00:00.123456789Z"},
  };
  for (const auto& c : cases) {
    OutputRecording t = *read_output_recording(kOutputTrack);
    t.event_started_at = at(c.read);
    // The same instant goes into the optional member, so both the required and the optional path
    // of writing are covered.
    t.closed_at = at(c.read);
    const json::Value v = output_recording_to_value(t);
    EXPECT_EQ(v.find("event_started_at")->as_string(), c.written) << c.read;
    EXPECT_EQ(v.find("closed_at")->as_string(), c.written) << c.read;
    auto back = json::read_value<OutputRecording>(v);
    ASSERT_TRUE(back);
    // For the case with an offset this also requires that timestamps compare by instant, since the
    // text read back says 17:00Z and no longer 18:00+01:00.
    EXPECT_EQ(*back, t) << c.read;
  }
  // Repeats the round trip for an input track, whose import time would be lost if anything coarser
  // than a nanosecond were kept.
  InputRecording full = full_input_track();
  auto back = json::read_value<InputRecording>(input_recording_to_value(full));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, full);
}

TEST(Recordings, HealthAndListingValues) {
  // Four distinct values, with the dropped count non-zero, so the sorted text below shows whether
  // each counter stands under its own name.
  const RecordingHealth health{10, 2, 3, 1};
  const json::Value hv = recording_health_to_value(health);
  EXPECT_EQ(json::to_text(hv),
            R"({"dropped_frames":3,"failed_segments":1,"ingest_accepted_frames":10,"stored_segments":2})");
  EXPECT_EQ(*json::read_value<RecordingHealth>(hv), health);
  // `failed_segments` is missing; a counter has no default.
  EXPECT_FALSE(read_recording_health(R"({"ingest_accepted_frames":1,"stored_segments":1,"dropped_frames":1})"));

  // One full track and the health counters, written and read back as a unit; the track inside must
  // equal the one written alone.
  InputRecordings listing{{full_input_track()}, health};
  const json::Value lv = input_recordings_to_value(listing);
  EXPECT_EQ(keys_of(lv), (std::vector<std::string>{"health", "tracks"}));
  EXPECT_EQ(lv.find("tracks")->as_array()[0], input_recording_to_value(listing.tracks[0]));
  EXPECT_EQ(*json::read_value<InputRecordings>(lv), listing);
}

// `kind` is free text, unlike the kind of a presentation job, so an unknown word is kept as it
// stands. The unknown member `unused` is skipped.
TEST(AudioSegments, OutputSegmentsReadAnyKind) {
  auto seg = read_output_audio_segment(R"({"start_sample":0,"end_sample":48000,"configuration_revision":4,
      "channel_label":"Deutsch","channel_language":"de","kind":"irgendwas","mode_generation":2,"unused":{}})");
  ASSERT_TRUE(seg) << seg.error().to_string();
  EXPECT_EQ(seg->kind, "irgendwas");
  EXPECT_FALSE(seg->text_run_id);

  // The two element forms may be mixed in one list. The array form goes by position, in the order
  // in which the object below names its members, so its eighth value is the text run id; in the
  // object that id is null and reads as none.
  auto list = read_output_audio_segments(R"([[0,1,2,"l","de","translation",0,"0a0b0c0d-0e0f-4a1b-8c2d-3e4f5a6b7c8d"],
      {"start_sample":1,"end_sample":2,"configuration_revision":2,"channel_label":"l","channel_language":"de",
       "kind":"original","mode_generation":0,"text_run_id":null}])");
  ASSERT_TRUE(list) << list.error().to_string();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].text_run_id, uuid("0a0b0c0d-0e0f-4a1b-8c2d-3e4f5a6b7c8d"));
  EXPECT_FALSE((*list)[1].text_run_id);

  // A segment without `text_run_id` still reads, but `mode_generation` is required.
  auto no_mode = read_output_audio_segment(R"({"start_sample":0,"end_sample":1,"configuration_revision":0,
      "channel_label":"l","channel_language":"de","kind":"k"})");
  ASSERT_FALSE(no_mode);
  EXPECT_EQ(no_mode.error().message, "missing field `mode_generation`");
}

TEST(AudioSegments, InputSegments) {
  struct Case {
    const char* text;
    const char* refusal;  // nullptr: reads
  };
  // A start of -48000 reads, so positions may lie before zero. The array form takes exactly five
  // values: four give a length error, and a sixth is refused as trailing. `Source_label` counts as
  // an unknown member and is skipped, so the refusal names the missing `source_label`.
  const std::vector<Case> cases = {
      {R"({"start_sample":-48000,"end_sample":0,"configuration_revision":1,"source_label":"Saal",
          "source_language":"de","speaker":"x"})",
       nullptr},
      {R"([0,48000,1,"Saal","de"])", nullptr},
      {R"({"start_sample":0,"end_sample":1,"configuration_revision":1,"Source_label":"Saal","source_language":"de"})",
       "missing field `source_label`"},
      {R"({"start_sample":48000.0,"end_sample":1,"configuration_revision":1,"source_label":"S","source_language":"de"})",
       "invalid type: floating point `48000.0`, expected i64"},
      {R"([0,48000,1,"Saal"])", "invalid length 4, expected struct InputAudioSegment with 5 elements"},
      {R"([0,48000,1,"Saal","de","x"])", "trailing characters"},
  };
  for (const auto& c : cases) {
    auto seg = read_input_audio_segment(c.text);
    if (!c.refusal) {
      EXPECT_TRUE(seg) << c.text << ": " << seg.error().to_string();
      continue;
    }
    ASSERT_FALSE(seg) << c.text;
    EXPECT_EQ(seg.error().message, c.refusal) << c.text;
  }
  // The second element has four values instead of five, which fails the list although the first
  // one is complete.
  auto list = read_input_audio_segments(R"([[0,1,1,"a","de"],[1,2,1,"a"]])");
  ASSERT_FALSE(list);
}

TEST(MediaAvailability, ReadsWithLaterFlagsDefaulted) {
  struct Case {
    const char* text;
    const char* refusal;  // nullptr: reads as `expected`
    // Compared only when the text reads; refused cases leave it at its defaults.
    MediaAvailability expected;
  };
  // The last two flags may be missing and then read as false, so arrays of four, five or six
  // values are accepted while three are too few. Missing is not the same as null, which is refused
  // for a flag. The version is a u8: 255 reads, 256 and -1 do not. When several required members
  // are missing, the message names the first in struct order: without `version` and
  // `confirmed_text` it is `version`. A repeated member is refused even if both values agree.
  const std::vector<Case> cases = {
      {R"({"version":1,"source_segments":true,"output_segments":false,"confirmed_text":true})",
       nullptr,
       {1, true, false, true, false, false}},
      {R"([1,true,false,true])", nullptr, {1, true, false, true, false, false}},
      {R"([1,true,false,true,true])", nullptr, {1, true, false, true, true, false}},
      {R"([2,false,true,false,true,true])", nullptr, {2, false, true, false, true, true}},
      {R"({"version":255,"source_segments":true,"output_segments":true,"confirmed_text":true,"playback_jobs":true,
          "recording_captions":true,"notes":{"a":[1]}})",
       nullptr,
       {255, true, true, true, true, true}},
      {R"({"version":1,"source_segments":true,"output_segments":false,"confirmed_text":true,"playback_jobs":null})",
       "invalid type: null, expected a boolean",
       {}},
      {R"({"version":256,"source_segments":true,"output_segments":false,"confirmed_text":true})",
       "invalid value: integer `256`, expected u8",
       {}},
      {R"({"version":-1,"source_segments":true,"output_segments":false,"confirmed_text":true})",
       "invalid value: integer `-1`, expected u8",
       {}},
      {R"({"version":1.0,"source_segments":true,"output_segments":false,"confirmed_text":true})",
       "invalid type: floating point `1.0`, expected u8",
       {}},
      {R"([1,true,false])", "invalid length 3, expected struct MediaAvailability with 6 elements", {}},
      {R"({"source_segments":true,"output_segments":false})", "missing field `version`", {}},
      {R"({"version":1,"output_segments":false})", "missing field `source_segments`", {}},
      {R"({"version":1,"version":1,"source_segments":true,"output_segments":false,"confirmed_text":true})",
       "duplicate field `version`",
       {}},
  };
  for (const auto& c : cases) {
    auto m = read_media_availability(c.text);
    if (!c.refusal) {
      ASSERT_TRUE(m) << c.text << ": " << m.error().to_string();
      EXPECT_EQ(*m, c.expected) << c.text;
      continue;
    }
    ASSERT_FALSE(m) << c.text;
    EXPECT_EQ(m.error().message, c.refusal) << c.text;
  }
}

TEST(MediaAvailability, ValueHoldsAllSixMembers) {
  // False flags and a zero version are written out too, so a written value holds both later flags
  // even though a reader may do without them.
  EXPECT_EQ(json::to_text(media_availability_to_value(MediaAvailability{})),
            R"({"confirmed_text":false,"output_segments":false,"playback_jobs":false,"recording_captions":false,)"
            R"("source_segments":false,"version":0})");
  // The two later flags differ here, so the round trip would show them exchanged or reset to their
  // default.
  const MediaAvailability m{1, true, false, true, true, false};
  EXPECT_EQ(*json::read_value<MediaAvailability>(media_availability_to_value(m)), m);
}

}  // namespace
