/*
 * Tests the functions that build and edit an EventConfig: the defaults for events and ingest
 * templates, adding and removing video sources, choosing a source's ingest profile, and the two
 * ways of comparing configurations. Fixed ids keep the edit tests readable, while the comparison
 * tests use random ids and a helper that renames them consistently. An edit that is refused must
 * leave the configuration as it was, so those tests compare the whole value before and after. Many
 * expectations rely on list positions, so the order in which the helpers add entries matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "quarn/core/json/json.hpp"
#include "quarn/event_config/config_edits.hpp"
#include "quarn/event_config/validation.hpp"

namespace json = quarn::core::json;
using namespace quarn::event_config;
using quarn::core::Uuid;

namespace {

// Pads n to the twelve digits of the last group, so id(10) ends in 000000000010. The same n gives
// the same id wherever it is used.
Uuid id(int n) { return Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012}", n)).value(); }

// Channels and gains stay empty, because validation refuses them on a network source.
InputSource network_source(const Uuid& source_id, OutputFormat format) {
  return {source_id, "Netz", "de", InputKind::Network, {}, {}, format};
}

// Builds an RTMP template that belongs to source_id but also delivers the picture for video_id.
// The video source then counts as taken without having a template of its own.
IngestTemplate rtmp_coupling(const Uuid& source_id, const Uuid& video_id) {
  IngestTemplate t = default_ingest_template(source_id, 1, ImportProfile::RtmpListen);
  t.rtmp->mode = RtmpMode{AudioVideo{video_id}};
  return t;
}

// Sources: 1 device, 2 mono network, 3 stereo network. Video sources 10 and 11; an
// RTMP template of source 2 couples video 11.
EventConfig media_config() {
  EventConfig c;
  c.sources.push_back({id(1), "Pult", "de", InputKind::Device, {0}, {1.0f}, OutputFormat::Mono});
  c.sources.push_back(network_source(id(2), OutputFormat::Mono));
  c.sources.push_back(network_source(id(3), OutputFormat::Stereo));
  c.video_sources.push_back({id(10), "Video 1", {}, std::nullopt, std::nullopt});
  // Video 11 names source 2 as its original audio source, the same source whose template couples
  // it below.
  c.video_sources.push_back({id(11), "Video 2", {}, id(2), std::nullopt});
  c.ingest_templates.push_back(rtmp_coupling(id(2), id(11)));
  return c;
}

// Every id of sources, channels and video sources replaced by a fresh one, and every
// reference to them with it.
EventConfig with_fresh_ids(const EventConfig& c) {
  // Maps each old id to its replacement before anything is rewritten, so references can be
  // followed whatever order the lists are in.
  std::map<Uuid, Uuid> fresh;
  for (const auto& s : c.sources) fresh[s.id] = Uuid::new_v4();
  for (const auto& ch : c.channels) fresh[ch.id] = Uuid::new_v4();
  for (const auto& v : c.video_sources) fresh[v.id] = Uuid::new_v4();
  // at throws for an id that is not in the map. A reference to something undefined therefore stops
  // the test, and so does swapping the same field twice, because a fresh id is not a key.
  auto swap = [&](Uuid& u) { u = fresh.at(u); };
  // Whatever is not swapped below stays as it was, including glossary ids and the text of an
  // Icecast mount point, which may still spell the old source id.
  EventConfig out = c;
  for (auto& s : out.sources) swap(s.id);
  for (auto& ch : out.channels) {
    swap(ch.id);
    // The cast gives visit the plain variant; both kinds of route have a source_id, so one lambda
    // serves them.
    std::visit([&](auto& r) { swap(r.source_id); }, static_cast<std::variant<DirectRoute, TranslationRoute>&>(ch.route));
  }
  for (auto& v : out.video_sources) {
    swap(v.id);
    if (v.original_audio_source_id) swap(*v.original_audio_source_id);
    for (auto& l : v.listener_channels) swap(l);
  }
  for (auto& t : out.ingest_templates) {
    swap(t.source_id);
    if (t.rtmp) {
      // Only the audio-and-video mode refers to a video source; the audio-only mode has no id to
      // rename.
      if (auto* av = std::get_if<AudioVideo>(&t.rtmp->mode)) swap(av->video_source_id);
    }
  }
  if (out.original_source_id) swap(*out.original_source_id);
  return out;
}

// A valid configuration with a translated channel, a video source and templates.
EventConfig rich_config() {
  EventConfig c = default_event_config();
  // Copied rather than referenced, since the push_back on the next line may move the sources.
  const Uuid source = c.sources[0].id;
  // This becomes sources[1], which no channel or template refers to. The rows of the comparison
  // tests depend on that when they remove it or change its id.
  c.sources.push_back({Uuid::new_v4(), "Pult", "en", InputKind::Device, {0, 1}, {1.0f, 0.5f}, OutputFormat::Stereo});
  // One-letter model names are enough here, as an identifier needs just a lower-case letter or
  // digit at its start.
  c.channels.push_back({Uuid::new_v4(), "English", "en",
                        ChannelRoute{TranslationRoute{source, "alloy", Uuid::new_v4(), PipelineSelection{"a", "b", "c"}}}});
  auto video = add_video_source(c);
  c.video_sources[0].listener_channels = {c.channels[0].id, c.channels[1].id};
  c.video_sources[0].original_audio_source_id = source;
  c.video_sources[0].timing = VideoTiming{TimingOffset{-250}};
  EXPECT_TRUE(set_source_ingest_profile(c, *video, ImportProfile::SrtListenVp8));
  // Differs from the default of 3, so the value is known to have been set here and not inherited.
  c.translation_preroll_seconds = 4;
  c.notice_templates.push_back({"Pause", {"Gleich geht es weiter", {}}});
  return c;
}

}  // namespace

// A new event must be usable at once: one network source, one direct channel that plays it, and an
// Icecast template to feed it, which together pass validation without further edits.
TEST(DefaultEventConfig, NewEventShape) {
  const EventConfig c = default_event_config();
  ASSERT_EQ(c.sources.size(), 1u);
  const InputSource& s = c.sources[0];
  EXPECT_FALSE(s.id.is_nil());
  EXPECT_EQ(s.label, "Eingang 1");
  EXPECT_EQ(s.language, "de");
  EXPECT_EQ(s.input_kind, InputKind::Network);
  EXPECT_TRUE(s.input_channels.empty() && s.gains.empty());
  EXPECT_EQ(s.output_format, OutputFormat::Mono);
  ASSERT_EQ(c.channels.size(), 1u);
  // The escaped bytes are the UTF-8 form of the middle dot between the two words.
  EXPECT_EQ(c.channels[0].label, "Deutsch \xC2\xB7 Original");
  EXPECT_EQ(c.channels[0].language, "de");
  EXPECT_EQ(c.channels[0].route, ChannelRoute{DirectRoute{s.id}});
  EXPECT_NE(c.channels[0].id, s.id);
  ASSERT_EQ(c.ingest_templates.size(), 1u);
  EXPECT_EQ(c.ingest_templates[0], default_ingest_template(s.id, 1, ImportProfile::IcecastListen));
  EXPECT_EQ(c.original_source_id, s.id);
  EXPECT_EQ(c.translation_preroll_seconds, 3);
  EXPECT_FALSE(c.listener_archive || c.listener_downloads);
  EXPECT_TRUE(c.video_sources.empty() && c.notice_templates.empty());
  EXPECT_FALSE(c.listener_contact);
  EXPECT_EQ(validate_event_config(c), std::nullopt);
  EXPECT_NE(default_event_config().sources[0].id, s.id);  // fresh ids every time
}

// Each row gives the settings a profile starts with and which one of the optional parts it
// carries. Two channels are requested throughout, so the VP8 rows show that those profiles settle
// on one regardless.
TEST(DefaultIngestTemplate, EveryProfile) {
  struct Row {
    ImportProfile profile;
    ImportContainer container;
    std::uint8_t payload_type;
    std::uint32_t latency_ms;
    std::uint16_t channels;  // asked for 2
    bool fetch, rtmp, icecast;
  };
  const std::vector<Row> rows = {
      {ImportProfile::RtpRawOpus, ImportContainer::RtpOpus, 96, 200, 2, false, false, false},
      {ImportProfile::RtpOpus, ImportContainer::RtpOpus, 96, 200, 2, false, false, false},
      {ImportProfile::RtpMpa, ImportContainer::RtpMpa, 14, 200, 2, false, false, false},
      {ImportProfile::SrtListenAudio, ImportContainer::Auto, 96, 200, 2, false, false, false},
      {ImportProfile::SrtFetchAudio, ImportContainer::Auto, 96, 200, 2, true, false, false},
      {ImportProfile::RtpRawVp8, ImportContainer::RtpVp8, 96, 200, 1, false, false, false},
      {ImportProfile::SrtListenVp8, ImportContainer::RtpVp8, 96, 200, 1, false, false, false},
      {ImportProfile::RtmpListen, ImportContainer::Flv, 0, 20, 2, false, true, false},
      {ImportProfile::RtmpsListen, ImportContainer::Flv, 0, 20, 2, false, true, false},
      {ImportProfile::IcecastListen, ImportContainer::Icecast, 0, 20, 2, false, false, true},
  };
  // Written in capitals to show that the mount point below uses the lower-case form of the id.
  const Uuid source = Uuid::parse("0A1B2C3D-0000-4000-8000-00000000ABCD").value();
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(spelling(row.profile)));
    IngestTemplate t = default_ingest_template(source, 2, row.profile);
    EXPECT_EQ(t.source_id, source);
    EXPECT_EQ(t.settings.profile, row.profile);
    EXPECT_EQ(t.settings.container, row.container);
    EXPECT_EQ(t.settings.payload_type, row.payload_type);
    EXPECT_EQ(t.settings.latency_ms, row.latency_ms);
    EXPECT_EQ(t.settings.channels, row.channels);
    EXPECT_EQ(t.settings.encryption, StreamEncryption::None);
    EXPECT_FALSE(t.settings.program || t.settings.audio_pid);
    EXPECT_EQ(t.fetch.has_value(), row.fetch);
    EXPECT_EQ(t.rtmp.has_value(), row.rtmp);
    EXPECT_EQ(t.icecast.has_value(), row.icecast);
    if (t.fetch) {
      // The origin starts empty because it has no sensible default; the end of this test shows
      // that validation refuses it in that state.
      EXPECT_EQ(*t.fetch, (FetchInput{"", std::nullopt}));
    }
    if (t.rtmp) {
      EXPECT_EQ(t.rtmp->mode, RtmpMode{AudioOnly{}});
    }
    if (t.icecast) {
      EXPECT_EQ(*t.icecast, (IcecastInput{"/source-0a1b2c3d-0000-4000-8000-00000000abcd", IcecastFormat::Mp3}));
    }
  }
  // A fresh fetch template needs its origin before it validates.
  EventConfig c;
  c.sources.push_back(network_source(id(2), OutputFormat::Mono));
  c.ingest_templates.push_back(default_ingest_template(id(2), 1, ImportProfile::SrtFetchAudio));
  // The source itself is acceptable and the configuration holds nothing else, so the untouched
  // fetch template is the sole cause of the error.
  EXPECT_EQ(validate_event_config(c), std::optional<std::string_view>("Invalid fetch origin"));
}

TEST(VideoSourceEdits, AddAndRemove) {
  EventConfig c;
  auto first = add_video_source(c);
  auto second = add_video_source(c);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(c.video_sources[0].label, "Video 1");
  EXPECT_EQ(c.video_sources[1].label, "Video 2");
  EXPECT_EQ(c.video_sources[1].id, *second);
  EXPECT_TRUE(c.video_sources[1].listener_channels.empty());
  EXPECT_FALSE(c.video_sources[1].original_audio_source_id || c.video_sources[1].timing);
  const EventConfig before = c;
  // Two video sources are the limit, so the third call returns nothing and must not leave a
  // half-added entry.
  EXPECT_EQ(add_video_source(c), std::nullopt);
  EXPECT_EQ(c, before);

  // Removing leaves everything that names the video source alone.
  c.ingest_templates.push_back(default_ingest_template(*first, 1, ImportProfile::RtpRawVp8));
  // The template pushed above names the first video source and is still there afterwards, now
  // without its source. A caller who wants it gone has to call remove_ingest_templates as well.
  remove_video_source(c.video_sources, *first);
  ASSERT_EQ(c.video_sources.size(), 1u);
  EXPECT_EQ(c.video_sources[0].id, *second);
  EXPECT_EQ(c.ingest_templates.size(), 1u);
  auto again = add_video_source(c);
  ASSERT_TRUE(again);
  // One source remained, so the new one is number 2, and the label now repeats that of the
  // survivor. Labels are not unique; ids are what tell the two apart.
  EXPECT_EQ(c.video_sources.back().label, "Video 2");  // numbered by the count after adding

  std::vector<IngestTemplate> templates = {default_ingest_template(id(1), 1, ImportProfile::RtpOpus),
                                           default_ingest_template(id(2), 1, ImportProfile::RtpOpus),
                                           default_ingest_template(id(1), 1, ImportProfile::RtpMpa)};
  // Both templates of source 1 go, the first and the last, not just the first match.
  remove_ingest_templates(templates, id(1));
  ASSERT_EQ(templates.size(), 1u);
  EXPECT_EQ(templates[0].source_id, id(2));
}

// Covers a source that takes no template, an unknown id, a profile of the wrong medium, and a
// video source that already gets its picture through another source's RTMP template. Removing is
// refused for the device source and the coupled video source too, instead of counting as nothing
// to do.
TEST(SetSourceIngestProfile, RefusalsChangeNothing) {
  struct Row {
    const char* what;
    Uuid source;
    std::optional<ImportProfile> profile;
  };
  const std::vector<Row> rows = {
      {"device source", id(1), ImportProfile::IcecastListen},
      {"device source, remove", id(1), std::nullopt},
      {"unknown id", id(99), ImportProfile::IcecastListen},
      {"audio profile for a video source", id(10), ImportProfile::RtpOpus},
      {"VP8 for a network audio source", id(2), ImportProfile::RtpRawVp8},
      {"RTMP-coupled video source", id(11), ImportProfile::SrtListenVp8},
      {"RTMP-coupled video source, remove", id(11), std::nullopt},
  };
  for (const Row& row : rows) {
    EventConfig c = media_config();
    const EventConfig before = c;
    EXPECT_FALSE(set_source_ingest_profile(c, row.source, row.profile)) << row.what;
    // The return value alone would not reveal an edit made before the refusal, hence the
    // comparison of the whole configuration.
    EXPECT_EQ(c, before) << row.what;
  }
}

// These steps build on one another: every call starts from the list the previous one left, so
// moving a step changes the indices used later.
TEST(SetSourceIngestProfile, ChooseKeepReplaceAndDrop) {
  EventConfig c = media_config();
  // A stereo source gets two channels and its own mount point.
  ASSERT_TRUE(set_source_ingest_profile(c, id(3), ImportProfile::IcecastListen));
  // The coupling template from media_config holds index 0, so the new one lands at index 1.
  ASSERT_EQ(c.ingest_templates.size(), 2u);
  EXPECT_EQ(c.ingest_templates[1], default_ingest_template(id(3), 2, ImportProfile::IcecastListen));
  EXPECT_EQ(c.ingest_templates[1].icecast->mountpoint, "/source-" + id(3).to_string());

  // The same profile again keeps the template with its edits.
  c.ingest_templates[1].icecast->format = IcecastFormat::AacLc;
  const EventConfig edited = c;
  EXPECT_TRUE(set_source_ingest_profile(c, id(3), ImportProfile::IcecastListen));
  EXPECT_EQ(c, edited);

  // Another profile replaces it with the default, at the end of the list.
  c.ingest_templates.push_back(default_ingest_template(id(10), 1, ImportProfile::RtpRawVp8));
  ASSERT_TRUE(set_source_ingest_profile(c, id(3), ImportProfile::RtmpListen));
  ASSERT_EQ(c.ingest_templates.size(), 3u);
  // The template of source 3 was removed from index 1, which moved that of video 10 up from index
  // 2.
  EXPECT_EQ(c.ingest_templates[1].source_id, id(10));
  EXPECT_EQ(c.ingest_templates[2], default_ingest_template(id(3), 2, ImportProfile::RtmpListen));

  // A video source takes one channel.
  ASSERT_TRUE(set_source_ingest_profile(c, id(10), ImportProfile::SrtListenVp8));
  EXPECT_EQ(c.ingest_templates.back(), default_ingest_template(id(10), 1, ImportProfile::SrtListenVp8));

  // Dropping: the template goes; dropping what is not there has nothing to do.
  ASSERT_TRUE(set_source_ingest_profile(c, id(3), std::nullopt));
  EXPECT_EQ(c.ingest_templates.size(), 2u);
  const EventConfig dropped = c;
  // Returns true although there is no template left, unlike the refusals above: the requested
  // state is already reached.
  EXPECT_TRUE(set_source_ingest_profile(c, id(3), std::nullopt));
  EXPECT_EQ(c, dropped);

  // The mono source whose RTMP template couples a video source may change its own.
  ASSERT_TRUE(set_source_ingest_profile(c, id(2), ImportProfile::RtpOpus));
  // The replaced template was the one that coupled video 11, so its coupling goes with it.
  EXPECT_EQ(c.ingest_templates.back(), default_ingest_template(id(2), 1, ImportProfile::RtpOpus));
}

TEST(SetSourceIngestProfile, TemplateLimit) {
  EventConfig c;
  // One source more than the 34 templates allowed, with ids 100 to 134, so that the last call
  // below has a valid source and can fail only on the limit.
  for (int i = 0; i < 35; ++i) c.sources.push_back(network_source(id(100 + i), OutputFormat::Mono));
  for (int i = 0; i < 34; ++i) ASSERT_TRUE(set_source_ingest_profile(c, id(100 + i), ImportProfile::RtpOpus)) << i;
  const EventConfig full = c;
  EXPECT_FALSE(set_source_ingest_profile(c, id(134), ImportProfile::RtpOpus));
  EXPECT_EQ(c, full);
  // Replacing one of the 34 is still possible.
  EXPECT_TRUE(set_source_ingest_profile(c, id(100), ImportProfile::RtpMpa));
  EXPECT_EQ(c.ingest_templates.size(), 34u);
}

// A video source qualifies if its original audio source is the one asked about, it has no timing,
// no template of its own, and no coupling from another source's template. Each unsuitable entry
// breaks exactly one of these conditions.
TEST(RtmpVideoSourceChoices, OnlyFreeVideoSourcesOfThisSource) {
  const Uuid src = id(1);
  std::vector<VideoSource> videos = {
      {id(10), "free", {}, src, std::nullopt},
      {id(11), "timed", {}, src, VideoTiming{SenderReports{}}},
      {id(12), "own template", {}, src, std::nullopt},
      {id(13), "other source", {}, id(2), std::nullopt},
      {id(14), "no original", {}, std::nullopt, std::nullopt},
      {id(15), "coupled elsewhere", {}, src, std::nullopt},
      {id(16), "coupled here", {}, src, std::nullopt},
  };
  std::vector<IngestTemplate> templates = {
      default_ingest_template(id(12), 1, ImportProfile::RtpRawVp8),
      rtmp_coupling(id(2), id(15)),
      rtmp_coupling(src, id(16)),
  };
  // Video 16 stays in the list because its coupling belongs to the source being asked about, while
  // 15 is taken by source 2. The result keeps the order of the video sources.
  EXPECT_EQ(rtmp_video_source_choices(videos, src, templates), (std::vector<Uuid>{id(10), id(16)}));
  EXPECT_TRUE(rtmp_video_source_choices(videos, id(99), templates).empty());
}

// Unlike same_config_except_ids, this comparison accepts shared ids and treats the order of
// sources and channels as part of the value. An empty contact also differs from none.
TEST(EventConfigsEqual, ComparesValueForms) {
  const EventConfig base = rich_config();
  struct Row {
    const char* what;
    std::function<void(EventConfig&)> change;
    bool equal;
  };
  const std::vector<Row> rows = {
      {"unchanged", [](EventConfig&) {}, true},
      {"gain", [](EventConfig& c) { c.sources[1].gains[1] = 0.25f; }, false},
      {"source order", [](EventConfig& c) { std::swap(c.sources[0], c.sources[1]); }, false},
      {"channel order", [](EventConfig& c) { std::swap(c.channels[0], c.channels[1]); }, false},
      {"label", [](EventConfig& c) { c.channels[1].label = "Englisch"; }, false},
      {"pre-roll", [](EventConfig& c) { c.translation_preroll_seconds = 5; }, false},
      {"contact added", [](EventConfig& c) { c.listener_contact = ContactDetails{}; }, false},
      {"translation added", [](EventConfig& c) { c.notice_templates[0].text.translations["en"] = "x"; }, false},
  };
  for (const Row& row : rows) {
    EventConfig other = base;
    row.change(other);
    EXPECT_EQ(event_configs_equal(base, other), row.equal) << row.what;
    // Compared both ways round, so an entry present on one side only is noticed whichever argument
    // has it.
    EXPECT_EQ(event_configs_equal(other, base), row.equal) << row.what;
  }
  // Numbers compare by value: 0.0 and -0.0 are the same gain.
  EventConfig zero = base;
  EventConfig negative_zero = base;
  zero.sources[1].gains[1] = 0.0f;
  negative_zero.sources[1].gains[1] = -0.0f;
  EXPECT_TRUE(event_configs_equal(zero, negative_zero));
}

TEST(SameConfigExceptIds, Table) {
  const EventConfig base = rich_config();
  // Both forms must validate first, because the comparison refuses an invalid side. Otherwise the
  // rows expecting false could pass for the wrong reason.
  ASSERT_EQ(validate_event_config(base), std::nullopt);
  ASSERT_EQ(validate_event_config(with_fresh_ids(base)), std::nullopt);
  struct Row {
    const char* what;
    std::function<EventConfig(const EventConfig&)> make_other;
    bool same;
  };
  // Except for the first row, the other side starts with fresh ids, so it would count as the same
  // without the one change named in the row.
  const std::vector<Row> rows = {
      {"exact copy shares its ids", [](const EventConfig& c) { return c; }, false},
      {"fresh ids", [](const EventConfig& c) { return with_fresh_ids(c); }, true},
      {"fresh ids, other label",
       [](const EventConfig& c) {
         EventConfig o = with_fresh_ids(c);
         o.sources[1].label = "Anders";
         return o;
       },
       false},
      {"fresh ids, other glossary",
       [](const EventConfig& c) {
         EventConfig o = with_fresh_ids(c);
         // A glossary id is ordinary content here, not an identity that may differ, so a new one
         // makes the configurations different.
         std::get<TranslationRoute>(o.channels[1].route).glossary_id = Uuid::new_v4();
         return o;
       },
       false},
      {"fresh ids, channels swapped",
       [](const EventConfig& c) {
         EventConfig o = with_fresh_ids(c);
         std::swap(o.channels[0], o.channels[1]);
         return o;
       },
       false},
      {"fresh ids, one source fewer",
       [](const EventConfig& c) {
         EventConfig o = with_fresh_ids(c);
         // The dropped source has no references, so what remains holds together and the difference
         // lies in the number of sources.
         o.sources.pop_back();
         return o;
       },
       false},
      {"fresh ids, but one shared",
       [](const EventConfig& c) {
         EventConfig o = with_fresh_ids(c);
         // Nothing else refers to sources[1], so changing its id leaves no dangling reference. A
         // single id in common is enough for the answer to be false.
         o.sources[1].id = c.sources[1].id;
         return o;
       },
       false},
      {"fresh ids, a nil channel id (valid, but no fresh identity)",
       [](const EventConfig& c) {
         EventConfig o = with_fresh_ids(c);
         // The listener channels are rewritten first, while channels[0] still holds the id to
         // search for; after the next line it could no longer be found.
         for (auto& v : o.video_sources) std::ranges::replace(v.listener_channels, o.channels[0].id, Uuid{});
         o.channels[0].id = Uuid{};
         return o;
       },
       false},
      {"fresh ids, a channel id equal to a source id",
       [](const EventConfig& c) {
         EventConfig o = with_fresh_ids(c);
         for (auto& v : o.video_sources) {
           std::ranges::replace(v.listener_channels, o.channels[0].id, o.sources[1].id);
         }
         // Validation collects source ids and channel ids in separate sets, so the duplicate
         // checks do not notice this shared value.
         o.channels[0].id = o.sources[1].id;
         return o;
       },
       false},
      {"other does not validate",
       [](const EventConfig& c) {
         EventConfig o = with_fresh_ids(c);
         // One second above the limit of 10.
         o.translation_preroll_seconds = 11;
         return o;
       },
       false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(same_config_except_ids(base, row.make_other(base)), row.same) << row.what;
  }

  // This side failing validation is refused too.
  EventConfig invalid = base;
  invalid.translation_preroll_seconds = 11;
  // The copy carries the same 11 seconds, so matching content does not help when validation fails.
  EXPECT_FALSE(same_config_except_ids(invalid, with_fresh_ids(invalid)));

  // Without any source, channel or video source, equal configurations are the same.
  EventConfig empty_a;
  // With no ids at all there is none to share, so the rule that refuses an exact copy does not
  // apply.
  EventConfig empty_b;
  EXPECT_TRUE(same_config_except_ids(empty_a, empty_b));
  // Settings outside the lists count as well: one differing flag is enough.
  empty_b.listener_archive = true;
  EXPECT_FALSE(same_config_except_ids(empty_a, empty_b));
}
