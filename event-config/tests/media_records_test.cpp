/*
 * Exercises the JSON forms of video sources, timing, RTMP input, ingest templates and import
 * settings. Accepted and refused inputs run through expect_cases, which reduces a read to ok or
 * its error message; further assertions check parsed values and exact output. Many records can be
 * read as an object or as an array, and the two differ in what may be left out. Rules that relate
 * a template to its source play no part here: reading judges shape, names and number ranges.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn/core/json/json.hpp"
#include "quarn/event_config/ingest_template.hpp"
#include "quarn/event_config/video_source.hpp"

namespace json = quarn::core::json;
using namespace quarn::event_config;
using quarn::core::Uuid;

namespace {

// A well-formed id used wherever a record needs one.
const std::string kId = "00000000-0000-4000-8000-000000000001";
// Quoted once here so that it can be spliced into JSON text as a string value.
const std::string kQ = "\"" + kId + "\"";

template <class T>
std::string outcome(std::string_view text) {
  // Reads through the generic entry point, so the table rows cover the same types as the named
  // read functions without needing one call per type.
  auto r = json::read<T>(text);
  return r ? "ok" : r.error().message;
}

bool matches(const std::string& got, const std::string& expected) {
  // Prefix matching lets a row such as "invalid type: null" stand for a longer message; ok must
  // match in full.
  return expected == "ok" ? got == "ok" : got.starts_with(expected);
}

struct Case {
  std::string text;
  std::string expected;  // "ok" or the start of the refusal
};

template <class T>
void expect_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    std::string got = outcome<T>(c.text);
    EXPECT_TRUE(matches(got, c.expected)) << c.text << "\n  got: " << got;
  }
}

// Leaves out program and audio_pid on purpose: later checks show that they read as unset and are
// written as null.
const std::string kSettings =
    R"({"profile":"icecast_listen","channels":1,"payload_type":0,"container":"icecast","encryption":"none","latency_ms":20})";

}  // namespace

TEST(VideoSourceJson, ReadingAndWriting) {
  // original_audio_source_id is missing while timing is null; both end up unset.
  auto v = read_video_source(R"({"id":)" + kQ + R"(,"label":"Video 1","listener_channels":[],"timing":null})");
  ASSERT_TRUE(v) << v.error().to_string();
  EXPECT_FALSE(v->timing);
  EXPECT_FALSE(v->original_audio_source_id);
  std::string text;
  write_video_source(text, *v);
  // Fields that were unset come back as explicit nulls, including the one missing from the input.
  EXPECT_EQ(text, R"({"id":)" + kQ +
                      R"(,"label":"Video 1","listener_channels":[],"original_audio_source_id":null,"timing":null})");
  EXPECT_EQ(json::to_text(video_source_to_value(*v)), text);  // already in byte order

  // listener_channels must be present and a list, though it may be empty. The array form needs all
  // five entries even where the object form accepts omission, and a sixth is reported as trailing
  // characters rather than as a wrong length.
  expect_cases<VideoSource>({
      {R"({"id":)" + kQ + R"(,"label":"a","listener_channels":[],"x":1})",
       "unknown field `x`, expected one of `id`, `label`, `listener_channels`, `original_audio_source_id`, `timing`"},
      {R"({"id":)" + kQ + R"(,"label":"a"})", "missing field `listener_channels`"},
      {R"({"id":)" + kQ + R"(,"label":"a","listener_channels":null})", "invalid type: null"},
      {"[" + kQ + R"(,"a",[],null,null])", "ok"},
      {"[" + kQ + R"(,"a",[],null])", "invalid length 4, expected struct VideoSource with 5 elements"},
      {"[" + kQ + R"(,"a",[],null,null,1])", "trailing characters"},
  });
}

TEST(VideoTimingJson, TaggedForms) {
  // The kind tag may follow the other fields. sender_reports ignores an extra key in an object but
  // refuses an extra array element. Array lengths in the messages leave out the tag, so ["offset"]
  // counts as 0. The value 2147483648 is one above the largest i32, 2147483647.
  expect_cases<VideoTiming>({
      {R"({"offset_ms":5,"kind":"offset"})", "ok"},
      {R"({"kind":"sender_reports","offset_ms":5})", "ok"},
      {R"({"kind":"offset"})", "missing field `offset_ms`"},
      {R"({"kind":"offset","offset_ms":1,"x":2})", "unknown field `x`, expected `offset_ms`"},
      {R"({"kind":"offset","offset_ms":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"kind":"offset","offset_ms":1.5})", "invalid type: floating point `1.5`"},
      {"{}", "missing field `kind`"},
      {R"({"kind":1})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"kind":"late"})", "unknown variant `late`, expected `sender_reports` or `offset`"},
      {R"("offset")", "invalid type: string \"offset\", expected internally tagged enum VideoTiming"},
      {R"(["offset",250])", "ok"},
      {R"(["offset"])", "invalid length 0, expected struct variant VideoTiming::Offset with 1 element"},
      {R"(["sender_reports"])", "ok"},
      {R"(["sender_reports",1])", "invalid length 1, expected 0 elements in sequence"},
  });
  EXPECT_EQ(read_video_timing(R"(["offset",250])").value(), VideoTiming{TimingOffset{250}});
  // The ignored offset leaves no trace: the result equals plain sender reports.
  EXPECT_EQ(read_video_timing(R"({"kind":"sender_reports","offset_ms":5})").value(), VideoTiming{SenderReports{}});
  EXPECT_EQ(read_optional_video_timing("null").value(), std::nullopt);

  std::string text;
  write_video_timing(text, VideoTiming{TimingOffset{-40}});
  // Output puts the tag first, whatever order the reader accepted, and keeps negative offsets.
  EXPECT_EQ(text, R"({"kind":"offset","offset_ms":-40})");
  EXPECT_EQ(json::to_text(video_timing_to_value(VideoTiming{SenderReports{}})), R"({"kind":"sender_reports"})");
}

TEST(RtmpJson, ModeAndVersion) {
  // Stricter than VideoTiming: audio_only refuses an extra object field instead of ignoring it.
  // Variant names are case-sensitive, and a bare string is no substitute for the tagged form.
  expect_cases<RtmpMode>({
      {R"({"kind":"audio_only"})", "ok"},
      {R"({"kind":"audio_only","video_source_id":)" + kQ + "}",
       "unknown field `video_source_id`, there are no fields"},
      {R"({"kind":"audio_video"})", "missing field `video_source_id`"},
      {R"({"kind":"Audio_only"})", "unknown variant `Audio_only`, expected `audio_only` or `audio_video`"},
      {R"(["audio_video",)" + kQ + "]", "ok"},
      {R"(["audio_only",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"("audio_only")", "invalid type: string \"audio_only\", expected internally tagged enum RtmpMode"},
  });
  // Versions 0 and 2 fit u8 and are refused by value, with the message "invalid import settings";
  // 256 already fails the u8 range, so its message differs. The array form nests the mode's own
  // array form.
  expect_cases<RtmpInput>({
      {R"({"version":1,"mode":{"kind":"audio_only"}})", "ok"},
      {R"({"version":2,"mode":{"kind":"audio_only"}})", "invalid import settings"},
      {R"({"version":0,"mode":{"kind":"audio_only"}})", "invalid import settings"},
      {R"({"version":256,"mode":{"kind":"audio_only"}})", "invalid value: integer `256`, expected u8"},
      {R"({"version":"1","mode":{"kind":"audio_only"}})", "invalid type: string \"1\", expected u8"},
      {R"({"mode":{"kind":"audio_only"}})", "missing field `version`"},
      {R"([1,["audio_only"]])", "ok"},
  });
  std::string text;
  // The empty braces leave the version at its default, which the next line shows to be 1.
  write_rtmp_input(text, RtmpInput{{}, RtmpMode{AudioVideo{Uuid::parse(kId).value()}}});
  EXPECT_EQ(text, R"({"version":1,"mode":{"kind":"audio_video","video_source_id":)" + kQ + "}}");
  // A default RtmpInput is audio only. The value form sorts mode before version, the reverse of
  // the direct output.
  EXPECT_EQ(json::to_text(rtmp_input_to_value(RtmpInput{})), R"({"mode":{"kind":"audio_only"},"version":1})");
}

TEST(IngestTemplateJson, WritersLeaveOutExactlyRtmpAndIcecast) {
  auto t = read_ingest_template(R"({"source_id":)" + kQ + R"(,"settings":)" + kSettings + "}");
  ASSERT_TRUE(t) << t.error().to_string();
  EXPECT_FALSE(t->settings.program);
  EXPECT_FALSE(t->settings.audio_pid);
  std::string text;
  write_ingest_template(text, *t);
  // program, audio_pid and fetch are written as null although the input lacked them; the unset
  // rtmp and icecast keys do not appear at all.
  const std::string expected =
      R"({"source_id":)" + kQ +
      R"(,"settings":{"profile":"icecast_listen","channels":1,"payload_type":0,"container":"icecast","encryption":"none","latency_ms":20,"program":null,"audio_pid":null},"fetch":null})";
  EXPECT_EQ(text, expected);
  // Reading the written text back gives an equal template, so the keys left out lose nothing.
  EXPECT_EQ(read_ingest_template(text).value(), *t);
  const json::Value value = ingest_template_to_value(*t);
  // The first test sees that the key exists before asking whether its value is null.
  EXPECT_TRUE(value.find("fetch") && value.find("fetch")->is_null());
  EXPECT_FALSE(value.find("rtmp"));
  EXPECT_FALSE(value.find("icecast"));
}

TEST(IngestTemplateJson, StrictReadingAndArrayForms) {
  // Left without its closing brace so that each row can add fields and then close the object
  // itself.
  const std::string head = R"({"source_id":)" + kQ + R"(,"settings":)" + kSettings;
  // Array counterpart, also left open; it supplies the first two positions, source id and
  // settings.
  const std::string arr_head = "[" + kQ + "," + kSettings;
  // The first row pairs an icecast_listen profile with a null icecast part and still reads, since
  // the two are not compared here. An array needs at least three entries, so fetch must be given,
  // while rtmp and icecast may be dropped from the end. A format may be written as a name or as an
  // object whose value is null.
  expect_cases<IngestTemplate>({
      {head + R"(,"rtmp":null,"icecast":null,"fetch":null})", "ok"},
      {head + R"(,"srt":null})",
       "unknown field `srt`, expected one of `source_id`, `settings`, `fetch`, `rtmp`, `icecast`"},
      {head + R"(,"fetch":{}})", "missing field `url`"},
      {head + R"(,"fetch":{"url":"srt://a:1","stream_id":null,"x":1}})",
       "unknown field `x`, expected `url` or `stream_id`"},
      {head + R"(,"icecast":{"mountpoint":"/a","format":{"mp3":null}}})", "ok"},
      {head + R"(,"icecast":{"mountpoint":"/a","format":{"mp3":0}}})", "invalid type: integer `0`"},
      {head + R"(,"icecast":{"mountpoint":"/a","format":"MP3"}})", "unknown variant `MP3`"},
      {R"({"source_id":)" + kQ + "}", "missing field `settings`"},
      {arr_head + ",null]", "ok"},
      {arr_head + R"(,null,[1,["audio_only"]]])", "ok"},
      {arr_head + R"(,null,null,["/a","mp3"]])", "ok"},
      {arr_head + "]", "invalid length 2, expected struct IngestTemplate with 5 elements"},
      {arr_head + ",null,null,null,1]", "trailing characters"},
  });
  // FetchInput's stream id is optional, not omissible from its array form.
  expect_cases<FetchInput>({
      {R"(["srt://a:1",null])", "ok"},
      {R"(["srt://a:1"])", "invalid length 1, expected struct FetchInput with 2 elements"},
  });
}

TEST(ImportSettingsJson, KeysRangesAndArrayForm) {
  // Holds the six required fields without braces, so rows can append more fields or repeat it as
  // expected output.
  const std::string base = R"("profile":"rtp_opus","channels":2,"payload_type":96,"container":"rtp_opus","encryption":"aes128","latency_ms":200)";
  // Field and variant names are case-sensitive. rtmp_listen is a profile but no container, hence
  // its refusal there. program and audio_pid may be missing from an object, but an array must hold
  // all eight entries, with null for the unset ones.
  expect_cases<ImportSettings>({
      {"{" + base + "}", "ok"},
      {"{" + base + R"(,"program":null,"audio_pid":7})", "ok"},
      {"{" + base + R"(,"Profile":"rtp_opus"})",
       "unknown field `Profile`, expected one of `profile`, `channels`, `payload_type`, `container`, `encryption`, "
       "`latency_ms`, `program`, `audio_pid`"},
      {R"({"profile":"rtp_opus","channels":2,"payload_type":256,"container":"rtp_opus","encryption":"none","latency_ms":1})",
       "invalid value: integer `256`, expected u8"},
      {R"({"profile":"ICECAST_LISTEN","channels":2,"payload_type":1,"container":"auto","encryption":"none","latency_ms":1})",
       "unknown variant `ICECAST_LISTEN`"},
      {R"({"profile":9,"channels":2,"payload_type":1,"container":"auto","encryption":"none","latency_ms":1})",
       "expected value"},
      {R"({"profile":"rtp_opus","channels":2,"payload_type":1,"container":"rtmp_listen","encryption":"none","latency_ms":1})",
       "unknown variant `rtmp_listen`, expected one of `auto`, `mpeg_ts`"},
      {R"(["rtp_opus",2,96,"rtp_opus","none",200,null,null])", "ok"},
      {R"(["rtp_opus",2,96,"rtp_opus","none",200,null])",
       "invalid length 7, expected struct ImportSettings with 8 elements"},
  });
  auto s = read_import_settings("{" + base + R"(,"program":3,"audio_pid":null})").value();
  EXPECT_EQ(s.program, 3);
  std::string text;
  write_import_settings(text, s);
  // The writer follows the field order of base, so the input text itself serves as the expected
  // output.
  EXPECT_EQ(text, "{" + base + R"(,"program":3,"audio_pid":null})");
  // Here keys are sorted, which puts audio_pid first and program last.
  EXPECT_EQ(json::to_text(import_settings_to_value(s)),
            R"({"audio_pid":null,"channels":2,"container":"rtp_opus","encryption":"aes128","latency_ms":200,"payload_type":96,"profile":"rtp_opus","program":3})");
}

TEST(IngestEnumsJson, NamedFunctions) {
  // Enum readers take the exact lower-case name; upper case and the number 9 are refused below.
  EXPECT_EQ(read_import_profile(R"("icecast_listen")").value(), ImportProfile::IcecastListen);
  EXPECT_FALSE(read_import_profile(R"("ICECAST_LISTEN")"));
  EXPECT_FALSE(read_import_profile("9"));
  EXPECT_EQ(read_icecast_format(R"({"mp3":null})").value(), IcecastFormat::Mp3);
  // The object form of a variant accepts null as its content, not 0.
  EXPECT_FALSE(read_icecast_format(R"({"mp3":0})"));
  EXPECT_EQ(read_import_container(R"("rtp_opus")").value(), ImportContainer::RtpOpus);
  EXPECT_EQ(read_stream_encryption(R"("aes192")").value(), StreamEncryption::Aes192);
  std::string text;
  write_import_profile(text, ImportProfile::RtmpsListen);
  write_stream_encryption(text, StreamEncryption::Aes256);
  // Two writes into one string give two quoted names with nothing between them: separators are
  // left to the caller.
  EXPECT_EQ(text, R"("rtmps_listen""aes256")");
  EXPECT_EQ(import_container_to_value(ImportContainer::MpegTs), json::Value("mpeg_ts"));
  EXPECT_EQ(icecast_format_to_value(IcecastFormat::OggFlac), json::Value("ogg_flac"));
}
