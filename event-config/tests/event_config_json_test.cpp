/*
 * Pins the JSON form of an event configuration and of its nested sources, channels and routes.
 * Full and minimal configurations go through the text writer and the value writer and are read
 * back, and the results are compared with exact expected strings. Tables of small inputs then fix
 * which objects and arrays the reader accepts and how each refusal is worded. The two written
 * forms differ in member order and in how float32 gains are printed, so each has its own expected
 * text.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "quarn/core/json/json.hpp"
#include "quarn/event_config/event_config.hpp"

namespace json = quarn::core::json;
using namespace quarn::event_config;
using quarn::core::Uuid;

namespace {

Uuid id(int n) { return Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012}", n)).value(); }

// Folds success and failure into one string, so a table row can hold either result. The parsed
// value is dropped, and tests that need its contents call the reader directly.
template <class T>
std::string outcome(std::string_view text) {
  auto r = json::read<T>(text);
  return r ? "ok" : r.error().message;
}

// "ok" exactly; a refusal by its start (the position and parser reasons follow).
bool matches(const std::string& got, const std::string& expected) {
  return expected == "ok" ? got == "ok" : got.starts_with(expected);
}

// One configuration that uses every member and every variant.
EventConfig full_config() {
  // Ids tie the entries together: 1 and 2 are audio sources, 10, 20 and 30 video sources, 11 to 13
  // channels, and 40 a glossary. The expected texts below repeat these numbers, so a change here
  // must be made in both of them as well.
  EventConfig c;
  // The gain 0.1f has no exact binary value. The text form prints the shortest float32 spelling,
  // 0.1, while the value form shows the widened number 0.10000000149011612.
  c.sources.push_back({id(1), "Kanzel", "de", InputKind::Device, {0, 1}, {1.0f, 0.1f}, OutputFormat::Mono});
  c.sources.push_back({id(2), "Eingang 2", "en", InputKind::Network, {}, {}, OutputFormat::Stereo});
  // The three video sources cover an absent timing, written as null, and the two tagged timing
  // kinds. They also cover zero, one and two listener channels.
  c.video_sources.push_back({id(10), "Video 1", {id(11)}, id(2), std::nullopt});
  c.video_sources.push_back({id(20), "Video 2", {}, std::nullopt, VideoTiming{TimingOffset{-40}}});
  c.video_sources.push_back({id(30), "Video 3", {id(11), id(12)}, id(1), VideoTiming{SenderReports{}}});

  // The absent inputs are not all written alike: the missing fetch input appears as null, while
  // the missing icecast input leaves no member at all. The next template shows the same omission
  // for a missing rtmp input.
  IngestTemplate rtmp{id(2),
                      {ImportProfile::RtmpListen, 2, 0, ImportContainer::Flv, StreamEncryption::None, 20, {}, {}},
                      std::nullopt,
                      RtmpInput{{}, RtmpMode{AudioVideo{id(10)}}},
                      std::nullopt};
  IngestTemplate srt{id(20),
                     {ImportProfile::SrtListenVp8, 1, 96, ImportContainer::MpegTs, StreamEncryption::Aes256, 200, 1,
                      256},
                     FetchInput{"srt://origin.example:9000", "cam"},
                     std::nullopt,
                     std::nullopt};
  // All three optional inputs are set here, which fixes their relative order in the text form:
  // fetch, rtmp, icecast.
  IngestTemplate icecast{id(1),
                         {ImportProfile::IcecastListen, 1, 0, ImportContainer::Icecast, StreamEncryption::None, 20,
                          {}, {}},
                         FetchInput{"srt://o:1", std::nullopt},
                         RtmpInput{{}, RtmpMode{AudioOnly{}}},
                         IcecastInput{"/live", IcecastFormat::OggVorbis}};
  c.ingest_templates = {rtmp, srt, icecast};

  c.channels.push_back({id(11), "Deutsch", "de", ChannelRoute{DirectRoute{id(1)}}});
  // This route carries both a glossary and a pipeline. The next one has neither and shows that an
  // absent glossary is written as null while an absent pipeline is left out.
  c.channels.push_back({id(12), "English", "en",
                        ChannelRoute{TranslationRoute{id(1), "alloy", id(40), PipelineSelection{"stt-a", "mt-b", "tts-c"}}}});
  c.channels.push_back({id(13), "Français", "fr", ChannelRoute{TranslationRoute{id(1), "v", {}, {}}}});
  c.original_source_id = id(1);
  // Differs from the default of 3, so a value lost on the way would show up in the comparison.
  c.translation_preroll_seconds = 5;
  // The two neighbouring flags hold opposite values, so swapping them in a reader or writer would
  // fail the test.
  c.listener_archive = true;
  c.listener_downloads = false;
  // The translations are given as fr, then en, but both expected texts list en first: the output
  // follows key order, not the order of insertion.
  c.notice_templates.push_back({"Pause", {"Gleich geht es weiter", {{"fr", "À bientôt"}, {"en", "Back soon"}}}});
  c.listener_contact = ContactDetails{LocalizedText{"Hilfe", {}}, "+49 30 1234", std::nullopt, "https://example.org"};
  return c;
}

// The argument is turned into text as written, so U(01) keeps its leading zero and joins ten zeros
// to form the 12-digit last group. Exactly two digits must be passed, or the UUID has the wrong
// length. The result is a string literal, which lets it sit between the raw pieces and be joined
// with them.
#define U(n) "00000000-0000-4000-8000-0000000000" #n

// The text form: declaration order, shortest float32 spellings.
const std::string kFullText =
    R"({"sources":[)"
    R"({"id":")" U(01) R"(","label":"Kanzel","language":"de","input_channels":[0,1],"gains":[1.0,0.1],"output_format":"mono"},)"
    R"({"id":")" U(02) R"(","label":"Eingang 2","language":"en","input_kind":"network","input_channels":[],"gains":[],"output_format":"stereo"}],)"
    R"("video_sources":[)"
    R"({"id":")" U(10) R"(","label":"Video 1","listener_channels":[")" U(11) R"("],"original_audio_source_id":")" U(02) R"(","timing":null},)"
    R"({"id":")" U(20) R"(","label":"Video 2","listener_channels":[],"original_audio_source_id":null,"timing":{"kind":"offset","offset_ms":-40}},)"
    R"({"id":")" U(30) R"(","label":"Video 3","listener_channels":[")" U(11) R"(",")" U(12) R"("],"original_audio_source_id":")" U(01) R"(","timing":{"kind":"sender_reports"}}],)"
    R"("ingest_templates":[)"
    R"({"source_id":")" U(02) R"(","settings":{"profile":"rtmp_listen","channels":2,"payload_type":0,"container":"flv","encryption":"none","latency_ms":20,"program":null,"audio_pid":null},"fetch":null,"rtmp":{"version":1,"mode":{"kind":"audio_video","video_source_id":")" U(10) R"("}}},)"
    R"({"source_id":")" U(20) R"(","settings":{"profile":"srt_listen_vp8","channels":1,"payload_type":96,"container":"mpeg_ts","encryption":"aes256","latency_ms":200,"program":1,"audio_pid":256},"fetch":{"url":"srt://origin.example:9000","stream_id":"cam"}},)"
    R"({"source_id":")" U(01) R"(","settings":{"profile":"icecast_listen","channels":1,"payload_type":0,"container":"icecast","encryption":"none","latency_ms":20,"program":null,"audio_pid":null},"fetch":{"url":"srt://o:1","stream_id":null},"rtmp":{"version":1,"mode":{"kind":"audio_only"}},"icecast":{"mountpoint":"/live","format":"ogg_vorbis"}}],)"
    R"("channels":[)"
    R"({"id":")" U(11) R"(","label":"Deutsch","language":"de","route":{"kind":"direct","source_id":")" U(01) R"("}},)"
    R"({"id":")" U(12) R"(","label":"English","language":"en","route":{"kind":"translation","source_id":")" U(01) R"(","voice":"alloy","glossary_id":")" U(40) R"(","pipeline":{"stt":"stt-a","translation":"mt-b","tts":"tts-c"}}},)"
    R"({"id":")" U(13) R"(","label":"Français","language":"fr","route":{"kind":"translation","source_id":")" U(01) R"(","voice":"v","glossary_id":null}}],)"
    R"("original_source_id":")" U(01) R"(","translation_preroll_seconds":5,"listener_archive":true,"listener_downloads":false,)"
    R"("notice_templates":[{"label":"Pause","text":{"primary":"Gleich geht es weiter","translations":{"en":"Back soon","fr":"À bientôt"}}}],)"
    R"("listener_contact":{"text":{"primary":"Hilfe","translations":{}},"phone":"+49 30 1234","email":null,"website":"https://example.org"}})";

// The value form printed: members in byte order at every level, float32 widened.
const std::string kFullValue =
    R"({"channels":[)"
    R"({"id":")" U(11) R"(","label":"Deutsch","language":"de","route":{"kind":"direct","source_id":")" U(01) R"("}},)"
    R"({"id":")" U(12) R"(","label":"English","language":"en","route":{"glossary_id":")" U(40) R"(","kind":"translation","pipeline":{"stt":"stt-a","translation":"mt-b","tts":"tts-c"},"source_id":")" U(01) R"(","voice":"alloy"}},)"
    R"({"id":")" U(13) R"(","label":"Français","language":"fr","route":{"glossary_id":null,"kind":"translation","source_id":")" U(01) R"(","voice":"v"}}],)"
    R"("ingest_templates":[)"
    R"({"fetch":null,"rtmp":{"mode":{"kind":"audio_video","video_source_id":")" U(10) R"("},"version":1},"settings":{"audio_pid":null,"channels":2,"container":"flv","encryption":"none","latency_ms":20,"payload_type":0,"profile":"rtmp_listen","program":null},"source_id":")" U(02) R"("},)"
    R"({"fetch":{"stream_id":"cam","url":"srt://origin.example:9000"},"settings":{"audio_pid":256,"channels":1,"container":"mpeg_ts","encryption":"aes256","latency_ms":200,"payload_type":96,"profile":"srt_listen_vp8","program":1},"source_id":")" U(20) R"("},)"
    R"({"fetch":{"stream_id":null,"url":"srt://o:1"},"icecast":{"format":"ogg_vorbis","mountpoint":"/live"},"rtmp":{"mode":{"kind":"audio_only"},"version":1},"settings":{"audio_pid":null,"channels":1,"container":"icecast","encryption":"none","latency_ms":20,"payload_type":0,"profile":"icecast_listen","program":null},"source_id":")" U(01) R"("}],)"
    R"("listener_archive":true,)"
    R"("listener_contact":{"email":null,"phone":"+49 30 1234","text":{"primary":"Hilfe","translations":{}},"website":"https://example.org"},)"
    R"("listener_downloads":false,)"
    R"("notice_templates":[{"label":"Pause","text":{"primary":"Gleich geht es weiter","translations":{"en":"Back soon","fr":"À bientôt"}}}],)"
    R"("original_source_id":")" U(01) R"(",)"
    R"("sources":[)"
    R"({"gains":[1.0,0.10000000149011612],"id":")" U(01) R"(","input_channels":[0,1],"label":"Kanzel","language":"de","output_format":"mono"},)"
    R"({"gains":[],"id":")" U(02) R"(","input_channels":[],"input_kind":"network","label":"Eingang 2","language":"en","output_format":"stereo"}],)"
    R"("translation_preroll_seconds":5,)"
    R"("video_sources":[)"
    R"({"id":")" U(10) R"(","label":"Video 1","listener_channels":[")" U(11) R"("],"original_audio_source_id":")" U(02) R"(","timing":null},)"
    R"({"id":")" U(20) R"(","label":"Video 2","listener_channels":[],"original_audio_source_id":null,"timing":{"kind":"offset","offset_ms":-40}},)"
    R"({"id":")" U(30) R"(","label":"Video 3","listener_channels":[")" U(11) R"(",")" U(12) R"("],"original_audio_source_id":")" U(01) R"(","timing":{"kind":"sender_reports"}}]})";

#undef U

// Holds just the four members that have no default; leaving out listener_downloads, for example,
// is refused in the strict reading table.
const std::string kMinimal = R"({"sources":[],"channels":[],"listener_archive":false,"listener_downloads":false})";

}  // namespace

TEST(EventConfigJson, FullConfigurationTextFormRoundTrip) {
  const EventConfig config = full_config();
  std::string text;
  write_event_config(text, config);
  EXPECT_EQ(text, kFullText);

  // Reads the expected constant rather than the text just written, so the reader is checked
  // against fixed input even when the writer is wrong.
  auto back = read_event_config(kFullText);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, config);

  // The writer appends to what the buffer already holds.
  std::string buffer = "body=";
  // A caller that reuses a buffer must clear it first, as the later tests do.
  write_event_config(buffer, config);
  EXPECT_EQ(buffer, "body=" + kFullText);
}

TEST(EventConfigJson, FullConfigurationValueFormRoundTrip) {
  const EventConfig config = full_config();
  const json::Value value = event_config_to_value(config);
  // Members come out sorted here, so "channels" leads although "sources" is declared first. Nested
  // objects are sorted too, which puts "glossary_id" before "kind" in a route.
  EXPECT_EQ(json::to_text(value), kFullValue);

  // The widened gain reads back to the same float32.
  auto back = json::read_value<EventConfig>(value);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, config);
  // Feeding the sorted text to the text reader shows that member order does not matter on input,
  // and that the long spelling of the widened gain rounds back to 0.1f.
  auto from_printed = read_event_config(kFullValue);
  ASSERT_TRUE(from_printed) << from_printed.error().to_string();
  EXPECT_EQ(*from_printed, config);
}

TEST(EventConfigJson, MinimalConfigurationTakesDefaults) {
  auto c = read_event_config(kMinimal);
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_TRUE(c->video_sources.empty());
  EXPECT_TRUE(c->ingest_templates.empty());
  EXPECT_FALSE(c->original_source_id);
  EXPECT_EQ(c->translation_preroll_seconds, 3);
  EXPECT_TRUE(c->notice_templates.empty());
  EXPECT_FALSE(c->listener_contact);

  std::string text;
  write_event_config(text, *c);
  // Defaults are made visible on writing, so the text is longer than the input: the preroll of 3,
  // the null members and the empty notice list are spelled out. Empty video_sources and
  // ingest_templates are the exception and are left out in both forms.
  EXPECT_EQ(text,
            R"({"sources":[],"channels":[],"original_source_id":null,"translation_preroll_seconds":3,)"
            R"("listener_archive":false,"listener_downloads":false,"notice_templates":[],"listener_contact":null})");
  EXPECT_EQ(json::to_text(event_config_to_value(*c)),
            R"({"channels":[],"listener_archive":false,"listener_contact":null,"listener_downloads":false,)"
            R"("notice_templates":[],"original_source_id":null,"sources":[],"translation_preroll_seconds":3})");
}

TEST(EventConfigJson, StrictReading) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // Each row departs from the minimal configuration in a small way. The preroll must fit in 0 to
  // 255, so 256 and -1 are refused while 200 passes. Null is accepted for the optional contact and
  // original source, but not for a member that has a default instead.
  const std::vector<Case> cases = {
      {R"({"sources":[],"channels":[],"listener_archive":false})", "missing field `listener_downloads`"},
      {R"({"sources":[],"channels":[],"listener_archive":false,"listener_downloads":false,"extra":1})",
       "unknown field `extra`, expected one of `sources`, `video_sources`, `ingest_templates`, `channels`, "
       "`original_source_id`, `translation_preroll_seconds`, `listener_archive`, `listener_downloads`, "
       "`notice_templates`, `listener_contact`"},
      {R"({"sources":[],"sources":[],"channels":[],"listener_archive":false,"listener_downloads":false})",
       "duplicate field `sources`"},
      {R"({"sources":[],"channels":[],"translation_preroll_seconds":256,"listener_archive":false,"listener_downloads":false})",
       "invalid value: integer `256`, expected u8"},
      {R"({"sources":[],"channels":[],"translation_preroll_seconds":-1,"listener_archive":false,"listener_downloads":false})",
       "invalid value: integer `-1`, expected u8"},
      {R"({"sources":[],"channels":[],"translation_preroll_seconds":200,"listener_archive":false,"listener_downloads":false})",
       "ok"},
      // A defaulted list given null is refused, not taken as absent.
      {R"({"sources":[],"video_sources":null,"channels":[],"listener_archive":false,"listener_downloads":false})",
       "invalid type: null, expected a sequence"},
      {R"({"sources":[],"channels":[],"translation_preroll_seconds":null,"listener_archive":false,"listener_downloads":false})",
       "invalid type: null, expected u8"},
      {R"({"sources":[],"channels":[],"listener_archive":false,"listener_downloads":false,"listener_contact":null,"original_source_id":null})",
       "ok"},
      {R"({"sources":[],"channels":[],"listener_archive":"false","listener_downloads":false})",
       "invalid type: string \"false\", expected a boolean"},
      {R"({"sources":[{"id":"x","label":"a","language":"de"}],"channels":[],"listener_archive":false,"listener_downloads":false})",
       "UUID parsing failed: "},
  };
  for (const auto& c : cases) {
    std::string got = outcome<EventConfig>(c.text);
    // The input and the actual message are printed on failure because the rows have no names, and
    // the loop goes on to the remaining rows.
    EXPECT_TRUE(matches(got, c.expected)) << c.text << "\n  got: " << got;
  }
}

TEST(EventConfigJson, ArrayFormsWithEveryAllowedLength) {
  const std::string u = R"("00000000-0000-4000-8000-000000000001")";
  struct Case {
    std::string text;
    std::string expected;  // "ok" or the start of the refusal
  };
  // An array lists the members by position in declared order, here with null for the original
  // source and 3 for the preroll. Only the last two, notice templates and contact, may be missing,
  // so eight to ten elements pass. Seven are too few, yet the message names the full count of 10.
  // An eleventh element is reported as trailing characters instead of as a wrong length.
  const std::vector<Case> config_cases = {
      {"[[],[],[],[],null,3,false,true]", "ok"},
      {"[[],[],[],[],null,3,false,true,[]]", "ok"},
      {"[[],[],[],[],null,3,false,true,[],null]", "ok"},
      {"[[],[],[],[],null,3,false,true,[],{}]", "ok"},
      {"[[],[],[],[],null,3,false]", "invalid length 7, expected struct EventConfig with 10 elements"},
      {"[[],[],[],[]]", "invalid length 4, expected struct EventConfig with 10 elements"},
      {"[[],[],[],[],null,3,false,true,[],null,1]", "trailing characters"},
  };
  for (const auto& c : config_cases) {
    std::string got = outcome<EventConfig>(c.text);
    EXPECT_TRUE(matches(got, c.expected)) << c.text << "\n  got: " << got;
  }
  // The shortest accepted form uses 4 instead of the default 3 and true for the last flag, which
  // proves that these positions were read and that only the missing tail took defaults.
  auto eight = read_event_config("[[],[],[],[],null,4,false,true]");
  ASSERT_TRUE(eight);
  EXPECT_EQ(eight->translation_preroll_seconds, 4);
  EXPECT_TRUE(eight->notice_templates.empty());
  EXPECT_FALSE(eight->listener_contact);
  EXPECT_TRUE(eight->listener_downloads);

  // Id, label and language are required by position. The four members after them may be cut off
  // one at a time from the end, so three to seven elements are accepted.
  const std::vector<Case> source_cases = {
      {"[" + u + R"(,"a","de"])", "ok"},
      {"[" + u + R"(,"a","de","network"])", "ok"},
      {"[" + u + R"(,"a","de","network",[0]])", "ok"},
      {"[" + u + R"(,"a","de","network",[0],[0.5]])", "ok"},
      {"[" + u + R"(,"a","de","network",[0],[0.5],"stereo"])", "ok"},
      {"[" + u + R"(,"a"])", "invalid length 2, expected struct InputSource with 7 elements"},
      {"[" + u + R"(,"a","de","network",[0],[0.5],"stereo",1])", "trailing characters"},
  };
  for (const auto& c : source_cases) {
    std::string got = outcome<InputSource>(c.text);
    EXPECT_TRUE(matches(got, c.expected)) << c.text << "\n  got: " << got;
  }

  const std::string direct = R"(["direct",)" + u + "]";
  // The first element selects the variant and is not counted in the length, so an array with the
  // tag alone has length 0. A translation needs source, voice and glossary after the tag, even if
  // the glossary is null; only the pipeline may be left off. An empty array has no tag and
  // therefore fails with the missing kind.
  const std::vector<Case> route_cases = {
      {direct, "ok"},
      {R"(["direct"])", "invalid length 0, expected struct variant ChannelRoute::Direct with 1 element"},
      {R"(["direct",)" + u + ",1]", "trailing characters"},
      {R"(["translation",)" + u + R"(,"v",null])", "ok"},
      {R"(["translation",)" + u + R"(,"v",null,["a","b","c"]])", "ok"},
      {R"(["translation",)" + u + R"(,"v",null,null])", "ok"},
      {R"(["translation",)" + u + R"(,"v"])",
       "invalid length 2, expected struct variant ChannelRoute::Translation with 4 elements"},
      {"[]", "missing field `kind`"},
  };
  for (const auto& c : route_cases) {
    std::string got = outcome<ChannelRoute>(c.text);
    EXPECT_TRUE(matches(got, c.expected)) << c.text << "\n  got: " << got;
  }
  // Array form also works one level down: the three pipeline strings fill stt, translation and tts
  // in that order.
  auto route = read_channel_route(R"(["translation",)" + u + R"(,"v",null,["a","b","c"]])");
  ASSERT_TRUE(route);
  const auto& translation = std::get<TranslationRoute>(*route);
  EXPECT_EQ(translation.pipeline, (PipelineSelection{"a", "b", "c"}));
  EXPECT_FALSE(translation.glossary_id);

  // A channel has no optional tail, so all four elements are needed. The route inside may itself
  // be an array.
  EXPECT_EQ(outcome<ListenerChannel>("[" + u + R"(,"a","de",)" + direct + "]"), "ok");
  EXPECT_TRUE(matches(outcome<ListenerChannel>("[" + u + R"(,"a","de"])"),
                      "invalid length 3, expected struct ListenerChannel with 4 elements"));
}

TEST(EventConfigJson, InputSourceForms) {
  InputSource device{Uuid{}, "a", "de", InputKind::Device, {0, 1}, {1.0f, 0.5f}, OutputFormat::Mono};
  std::string text;
  write_input_source(text, device);
  // The device kind is the default and is not written, whereas the mono output format is written
  // even though it may be omitted on input.
  EXPECT_EQ(text, R"({"id":"00000000-0000-0000-0000-000000000000","label":"a","language":"de",)"
                  R"("input_channels":[0,1],"gains":[1.0,0.5],"output_format":"mono"})");
  EXPECT_EQ(json::to_text(input_source_to_value(device)),
            R"({"gains":[1.0,0.5],"id":"00000000-0000-0000-0000-000000000000","input_channels":[0,1],)"
            R"("label":"a","language":"de","output_format":"mono"})");
  EXPECT_EQ(read_input_source(text).value(), device);

  InputSource network = device;
  network.input_kind = InputKind::Network;
  // The writer appends, so without this the device text would still stand in front of the network
  // text.
  text.clear();
  write_input_source(text, network);
  // The searched piece includes both neighbours, which pins the place of input_kind as well as its
  // presence.
  EXPECT_NE(text.find(R"("language":"de","input_kind":"network","input_channels")"), std::string::npos) << text;
  EXPECT_TRUE(input_source_to_value(network).find("input_kind"));
  EXPECT_FALSE(input_source_to_value(device).find("input_kind"));

  // The one-member object form of the enumeration names.
  auto object_form = read_input_source(
      R"({"id":"00000000-0000-0000-0000-000000000000","label":"a","language":"de","input_kind":{"device":null},"output_format":{"stereo":null}})");
  ASSERT_TRUE(object_form) << object_form.error().to_string();
  EXPECT_EQ(object_form->input_kind, InputKind::Device);
  EXPECT_EQ(object_form->output_format, OutputFormat::Stereo);

  // Ends with a comma inside an open object, so each use below must add one more member and the
  // closing brace.
  const std::string head = R"({"id":"00000000-0000-0000-0000-000000000000","label":"a","language":"de",)";
  // Channel numbers are 16 bits wide, so 65535 is the largest that fits and 65536 is the first
  // refused. These messages are compared whole, not by their start.
  EXPECT_EQ(outcome<InputSource>(head + R"("input_channels":[65536]})"),
            "invalid value: integer `65536`, expected u16");
  EXPECT_EQ(outcome<InputSource>(head + R"("input_kind":null})"), "expected value");
  EXPECT_EQ(outcome<InputSource>(head + R"("input_kind":"Device"})"),
            "unknown variant `Device`, expected `device` or `network`");
  // An integer is accepted as a gain. The source has one gain and no input channels, so the reader
  // does not require the two lists to match in length.
  EXPECT_EQ(outcome<InputSource>(head + R"("gains":[1]})"), "ok");

  // A gain that is not finite is written as null in both forms.
  InputSource odd = device;
  // JSON has no spelling for infinity. Only writing is checked here, not whether the null can be
  // read back as a gain.
  odd.gains = {std::numeric_limits<float>::infinity()};
  text.clear();
  write_input_source(text, odd);
  EXPECT_NE(text.find(R"("gains":[null])"), std::string::npos) << text;
  EXPECT_NE(json::to_text(input_source_to_value(odd)).find(R"("gains":[null])"), std::string::npos);
}

TEST(EventConfigJson, ChannelRouteForms) {
  const std::string u = "00000000-0000-4000-8000-000000000001";
  // With neither glossary nor pipeline set, the text must hold a null glossary and no pipeline
  // member.
  TranslationRoute bare{Uuid::parse(u).value(), "alloy", {}, {}};
  std::string text;
  write_channel_route(text, ChannelRoute{bare});
  EXPECT_EQ(text, R"({"kind":"translation","source_id":")" + u + R"(","voice":"alloy","glossary_id":null})");
  // The text form puts the tag first, but the value form sorts it among the other members, after
  // glossary_id.
  EXPECT_EQ(json::to_text(channel_route_to_value(ChannelRoute{bare})),
            R"({"glossary_id":null,"kind":"translation","source_id":")" + u + R"(","voice":"alloy"})");
  EXPECT_EQ(read_channel_route(text).value(), ChannelRoute{bare});

  struct Case {
    std::string text;
    std::string expected;
  };
  // The tag may follow other members, as the first row shows. It decides which members are known:
  // voice is refused for a direct route but required for a translation. A bare string is no route,
  // although arrays are accepted elsewhere. A null pipeline counts as absent, while an empty
  // object is read as a pipeline and lacks stt. Unlike in the array form, glossary_id may be left
  // out of an object.
  const std::vector<Case> cases = {
      {R"({"source_id":")" + u + R"(","kind":"direct"})", "ok"},
      {R"({"kind":"direct","source_id":")" + u + R"(","voice":"x"})",
       "unknown field `voice`, expected `source_id`"},
      {R"({"kind":"translation","source_id":")" + u + R"(","voice":"x","fax":1})",
       "unknown field `fax`, expected one of `source_id`, `voice`, `glossary_id`, `pipeline`"},
      {R"({"kind":"Direct","source_id":")" + u + R"("})", "unknown variant `Direct`, expected `direct` or `translation`"},
      {R"({"source_id":")" + u + R"("})", "missing field `kind`"},
      {R"({"kind":"direct","kind":"direct","source_id":")" + u + R"("})", "duplicate field `kind`"},
      {R"({"kind":1})", "invalid type: integer `1`, expected variant identifier"},
      {R"("direct")", "invalid type: string \"direct\", expected internally tagged enum ChannelRoute"},
      {R"({"kind":"translation","source_id":")" + u + R"(","voice":"x","pipeline":null})", "ok"},
      {R"({"kind":"translation","source_id":")" + u + R"(","voice":"x","pipeline":{}})", "missing field `stt`"},
      {R"({"kind":"translation","source_id":")" + u + R"(","voice":"x","pipeline":{"stt":"a","translation":"b","tts":"c","voice":"d"}})",
       "unknown field `voice`, expected one of `stt`, `translation`, `tts`"},
      {R"({"kind":"translation","source_id":")" + u + R"("})", "missing field `voice`"},
  };
  for (const auto& c : cases) {
    std::string got = outcome<ChannelRoute>(c.text);
    EXPECT_TRUE(matches(got, c.expected)) << c.text << "\n  got: " << got;
  }
}
