/*
 * Tests the validation of media inputs: video sources, ingest templates, Icecast mountpoints,
 * fetch origins and RTMP video coupling. Configuration tests start from media_config, which is
 * valid, change it in one lambda and compare the resulting message, so the order of checks matters
 * when a case breaks two rules. The smaller check functions are tested directly by tables, and
 * return true when they refuse their input. settings_for and template_for supply values that are
 * valid for each profile, so a case has to state just its deviation.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check_test_support.hpp"
#include "quarn/event_config/validation.hpp"

namespace quarn::event_config {
namespace {

using testing::direct_channel;
using testing::id;
using testing::network_source;
using testing::repeat;

// These texts are compared in full. One message covers several causes, so the case name printed on
// failure tells them apart.
constexpr std::string_view kLabel = "Label must contain 1–200 characters without control characters";
constexpr std::string_view kVideo = "Invalid video source mapping";
constexpr std::string_view kMismatch = "Import template does not match its source";
constexpr std::string_view kRtmpVideo = "Invalid RTMP video source mapping";

// Gives a profile the container, payload type and latency it accepts, so that a test can then
// alter one field. One channel is the default, matching a mono source.
ImportSettings settings_for(ImportProfile profile, std::uint16_t channels = 1) {
  ImportSettings s;
  s.profile = profile;
  s.channels = channels;
  s.encryption = StreamEncryption::None;
  // There is no default branch: a new profile needs its own case, or these three fields keep
  // whatever ImportSettings starts with.
  switch (profile) {
    case ImportProfile::RtpRawOpus:
    case ImportProfile::RtpOpus:
      s.container = ImportContainer::RtpOpus;
      s.payload_type = 96;
      s.latency_ms = 200;
      break;
    case ImportProfile::RtpMpa:
      s.container = ImportContainer::RtpMpa;
      // RtpMpa is tied to this payload type: the table further down expects 96 to be refused for
      // it.
      s.payload_type = 14;
      s.latency_ms = 200;
      break;
    case ImportProfile::SrtListenAudio:
    case ImportProfile::SrtFetchAudio:
      s.container = ImportContainer::Auto;
      s.payload_type = 96;
      s.latency_ms = 200;
      break;
    case ImportProfile::RtpRawVp8:
    case ImportProfile::SrtListenVp8:
      s.container = ImportContainer::RtpVp8;
      s.payload_type = 96;
      s.latency_ms = 200;
      break;
    case ImportProfile::RtmpListen:
    case ImportProfile::RtmpsListen:
      s.container = ImportContainer::Flv;
      s.payload_type = 0;
      // Latency is fixed for this profile pair, where 200 is refused, so it cannot share the value
      // used by the RTP and SRT profiles.
      s.latency_ms = 20;
      break;
    case ImportProfile::IcecastListen:
      s.container = ImportContainer::Icecast;
      s.payload_type = 0;
      s.latency_ms = 20;
      break;
  }
  return s;
}

// Adds the optional part that a profile requires and leaves the others unset, because a part that
// is missing or does not belong to the profile makes validation report a mismatch. The channel
// count must agree with the output format of the source.
IngestTemplate template_for(std::uint8_t source, ImportProfile profile, std::uint16_t channels = 1) {
  IngestTemplate t;
  t.source_id = id(source);
  t.settings = settings_for(profile, channels);
  if (profile == ImportProfile::SrtFetchAudio) t.fetch = FetchInput{"srt://origin.example:9000", std::nullopt};
  if (profile == ImportProfile::RtmpListen || profile == ImportProfile::RtmpsListen) t.rtmp = RtmpInput{{}, AudioOnly{}};
  if (profile == ImportProfile::IcecastListen) {
    // Building the path from the source id keeps mountpoints distinct, so two Icecast templates do
    // not trip the duplicate rule.
    t.icecast = IcecastInput{"/source-" + id(source).to_string(), IcecastFormat::Mp3};
  }
  return t;
}

// Builds the template of an audio source whose RTMP stream also feeds the given video source. It
// has one channel, so a stereo source needs the count raised afterwards.
IngestTemplate rtmp_coupling(std::uint8_t source, std::uint8_t video) {
  IngestTemplate t = template_for(source, ImportProfile::RtmpListen);
  // Dereferencing is fine because template_for fills rtmp for RtmpListen.
  t.rtmp->mode = AudioVideo{id(video)};
  return t;
}

// Network sources 1 (mono) and 2 (stereo) with Icecast templates, channels 11 and 12,
// and video source 21 (original sound from source 1, on channel 11) fed over SRT.
EventConfig media_config() {
  EventConfig c;
  c.sources = {network_source(1), network_source(2, OutputFormat::Stereo)};
  c.channels = {direct_channel(11, 1), direct_channel(12, 2)};
  c.original_source_id = id(1);
  c.video_sources = {VideoSource{id(21), "Video 1", {id(11)}, id(1), std::nullopt}};
  // Cases address these by index: 0 is the mono source, 1 the stereo source, 2 the video source.
  c.ingest_templates = {template_for(1, ImportProfile::IcecastListen),
                        template_for(2, ImportProfile::IcecastListen, 2),
                        template_for(21, ImportProfile::SrtListenVp8)};
  return c;
}

// One deviation from the base configuration and the message it should cause.
struct ConfigCase {
  std::string name;
  // Edits a fresh copy, so it may clear lists or replace whole templates without touching other
  // cases.
  std::function<void(EventConfig&)> change;
  // Empty means that the changed configuration must still pass.
  std::optional<std::string_view> expected;
};

// Runs each case through full validation and, where a refusal is expected, through the media check
// alone as well.
void run_cases(const std::vector<ConfigCase>& cases) {
  for (const ConfigCase& c : cases) {
    // Rebuilt per case, so changes do not add up.
    EventConfig config = media_config();
    c.change(config);
    EXPECT_EQ(validate_event_config(config), c.expected) << c.name;
    if (c.expected) {
      // The same message from the narrower function ties the refusal to the media rules and not to
      // some other part of the configuration.
      EXPECT_EQ(validate_media_inputs(config), c.expected) << c.name;
    }
  }
}

TEST(ValidateMediaInputs, BaseConfigurationPasses) {
  // Other cases rest on this: if the base were refused, their messages would say nothing about the
  // change they make.
  EXPECT_EQ(validate_event_config(media_config()), std::nullopt);
}

TEST(ValidateMediaInputs, VideoSources) {
  // Video ids must differ from each other and from audio source ids. Changing an id also orphans
  // the template for 21, yet the video message is expected, as videos are checked before
  // templates. Offsets are accepted from -60000 to 60000 inclusive. Listener channels and original
  // sound are optional, but timing needs an original sound.
  run_cases({
      {"label", [](EventConfig& c) { c.video_sources[0].label = "\u3000"; }, kLabel},  // U+3000 ideographic space
      {"nil id", [](EventConfig& c) { c.video_sources[0].id = core::Uuid{}; }, kVideo},
      {"id of a source", [](EventConfig& c) { c.video_sources[0].id = id(1); }, kVideo},
      {"repeated id",
       [](EventConfig& c) { c.video_sources.push_back(VideoSource{id(21), "Video 2", {}, {}, {}}); }, kVideo},
      {"second video", [](EventConfig& c) { c.video_sources.push_back(VideoSource{id(22), "Video 2", {}, {}, {}}); },
       std::nullopt},
      {"unknown channel", [](EventConfig& c) { c.video_sources[0].listener_channels = {id(19)}; }, kVideo},
      {"channel twice", [](EventConfig& c) { c.video_sources[0].listener_channels = {id(11), id(11)}; }, kVideo},
      {"no channels at all",
       [](EventConfig& c) {
         // With the channel list emptied, id 11 refers to nothing and is refused just like the
         // unknown id 19.
         c.channels.clear();
         c.video_sources[0].listener_channels = {id(11)};
       },
       kVideo},
      {"33 channel entries",
       [](EventConfig& c) { c.video_sources[0].listener_channels.assign(33, id(11)); }, kVideo},
      {"timing without original sound",
       [](EventConfig& c) {
         c.video_sources[0].original_audio_source_id.reset();
         // Removing the original sound is allowed by itself; it is the timing left beside it that
         // causes the refusal.
         c.video_sources[0].timing = SenderReports{};
       },
       kVideo},
      {"no original sound no timing", [](EventConfig& c) { c.video_sources[0].original_audio_source_id.reset(); },
       std::nullopt},
      {"unknown original sound", [](EventConfig& c) { c.video_sources[0].original_audio_source_id = id(9); }, kVideo},
      {"sender reports", [](EventConfig& c) { c.video_sources[0].timing = SenderReports{}; }, std::nullopt},
      {"offset -60000", [](EventConfig& c) { c.video_sources[0].timing = TimingOffset{-60000}; }, std::nullopt},
      {"offset 60000", [](EventConfig& c) { c.video_sources[0].timing = TimingOffset{60000}; }, std::nullopt},
      {"offset 60001", [](EventConfig& c) { c.video_sources[0].timing = TimingOffset{60001}; }, kVideo},
      {"offset -60001", [](EventConfig& c) { c.video_sources[0].timing = TimingOffset{-60001}; }, kVideo},
      {"label before id",
       [](EventConfig& c) {
         // Both label and id are wrong, and the label message wins, which fixes the order of these
         // two checks.
         c.video_sources[0].label = "";
         c.video_sources[0].id = core::Uuid{};
       },
       kLabel},
      {"videos before templates",
       [](EventConfig& c) {
         // The offset lies beyond 60000 and the mountpoint is invalid too; the expected message
         // belongs to the video.
         c.video_sources[0].timing = TimingOffset{70000};
         c.ingest_templates[0].icecast->mountpoint = "/";
       },
       kVideo},
  });
}

TEST(ValidateMediaInputs, TemplatesMatchTheirSources) {
  // A template must name an existing network or video source, be the sole one for it, use a
  // fitting kind of profile and, for audio, the channel count of the source. The optional parts
  // must agree with the profile in both directions: required ones present, foreign ones absent.
  run_cases({
      {"invalid settings", [](EventConfig& c) { c.ingest_templates[0].settings.latency_ms = 10; },
       "Invalid import settings"},
      {"second template of a source",
       [](EventConfig& c) { c.ingest_templates.push_back(template_for(1, ImportProfile::RtpOpus)); }, kMismatch},
      {"device source",
       [](EventConfig& c) {
         // The source exists this time, so the refusal comes from its being a device and not from
         // an unknown id.
         c.sources.push_back(testing::device_source(3));
         c.ingest_templates.push_back(template_for(3, ImportProfile::RtpOpus));
       },
       kMismatch},
      {"unknown source", [](EventConfig& c) { c.ingest_templates.push_back(template_for(9, ImportProfile::RtpOpus)); },
       kMismatch},
      {"vp8 for audio", [](EventConfig& c) { c.ingest_templates[0] = template_for(1, ImportProfile::RtpRawVp8); },
       kMismatch},
      {"audio for video", [](EventConfig& c) { c.ingest_templates[2] = template_for(21, ImportProfile::RtpOpus); },
       kMismatch},
      {"stereo source with 1 channel",
       [](EventConfig& c) { c.ingest_templates[1] = template_for(2, ImportProfile::IcecastListen, 1); }, kMismatch},
      {"mono source with 2 channels",
       [](EventConfig& c) { c.ingest_templates[0] = template_for(1, ImportProfile::IcecastListen, 2); }, kMismatch},
      {"fetch without srt fetch",
       [](EventConfig& c) { c.ingest_templates[0].fetch = FetchInput{"srt://a:1", std::nullopt}; }, kMismatch},
      {"srt fetch without fetch",
       [](EventConfig& c) {
         c.ingest_templates[0] = template_for(1, ImportProfile::SrtFetchAudio);
         // template_for had filled in fetch; removing it leaves the profile without its required
         // part.
         c.ingest_templates[0].fetch.reset();
       },
       kMismatch},
      {"rtmp without rtmp settings",
       [](EventConfig& c) {
         c.ingest_templates[0] = template_for(1, ImportProfile::RtmpsListen);
         c.ingest_templates[0].rtmp.reset();
       },
       kMismatch},
      {"icecast without icecast settings", [](EventConfig& c) { c.ingest_templates[0].icecast.reset(); }, kMismatch},
      {"icecast settings on rtp",
       [](EventConfig& c) {
         // Index 2 is the video template with an SRT profile, so a well-formed Icecast part is
         // still out of place there.
         c.ingest_templates[2].icecast = IcecastInput{"/video", IcecastFormat::Mp3};
       },
       kMismatch},
      {"every audio profile",
       [](EventConfig& c) {
         // Sources 1 and 2 end up without templates and the result still passes: a network source
         // does not need one.
         c.ingest_templates.clear();
         const ImportProfile profiles[] = {ImportProfile::RtpRawOpus,     ImportProfile::RtpOpus,
                                           ImportProfile::RtpMpa,         ImportProfile::SrtListenAudio,
                                           ImportProfile::SrtFetchAudio,  ImportProfile::RtmpListen,
                                           ImportProfile::RtmpsListen,    ImportProfile::IcecastListen};
         // Eight profiles take ids 30 to 37, clear of the ids 1, 2, 11, 12 and 21 already in use.
         std::uint8_t n = 30;
         for (ImportProfile p : profiles) {
           c.sources.push_back(network_source(n));
           // The new sources are mono, which agrees with the single channel that template_for uses
           // by default.
           c.ingest_templates.push_back(template_for(n, p));
           ++n;
         }
         // Covers the raw VP8 profile for video, since the base configuration uses the SRT one.
         c.ingest_templates.push_back(template_for(21, ImportProfile::RtpRawVp8));
       },
       std::nullopt},
  });
}

TEST(ValidateMediaInputs, IcecastMountpointsAndFetchOrigins) {
  // Here the templates fit their sources, and the content of their Icecast or fetch part decides.
  // The duplicate case copies the path of template 0 to template 1, so each is valid by itself and
  // the pair is refused.
  run_cases({
      {"invalid mountpoint", [](EventConfig& c) { c.ingest_templates[0].icecast->mountpoint = "/a b"; },
       "Invalid Icecast mountpoint"},
      {"duplicate mountpoint",
       [](EventConfig& c) { c.ingest_templates[1].icecast->mountpoint = c.ingest_templates[0].icecast->mountpoint; },
       "Duplicate Icecast mountpoint"},
      {"invalid fetch origin",
       [](EventConfig& c) {
         c.ingest_templates[0] = template_for(1, ImportProfile::SrtFetchAudio);
         // The profile has its fetch part, so the mismatch rule is satisfied and the empty URL is
         // what gets reported.
         c.ingest_templates[0].fetch->url = "";
       },
       "Invalid fetch origin"},
      {"fetch with stream id",
       [](EventConfig& c) {
         c.ingest_templates[0] = template_for(1, ImportProfile::SrtFetchAudio);
         c.ingest_templates[0].fetch->stream_id = "#!::r=live/kanzel";
       },
       std::nullopt},
  });
}

TEST(ValidateMediaInputs, RtmpVideoCoupling) {
  // Video source 22 takes its picture from source 1's RTMP stream.
  const auto coupled = [](EventConfig& c) {
    // The video needs source 1 as its original sound and no timing; it also has no template,
    // because the RTMP stream is its input.
    c.video_sources.push_back(VideoSource{id(22), "Video 2", {}, id(1), std::nullopt});
    // Replaces the Icecast template of source 1, as a second template for the same source would be
    // refused.
    c.ingest_templates[0] = rtmp_coupling(1, 22);
  };
  // The coupling must name a video source whose original sound is the RTMP source itself, which
  // has no timing and which no other template feeds. Video 21 meets the first conditions but
  // already has an SRT template, so it gets a separate message about another input.
  run_cases({
      {"valid coupling", coupled, std::nullopt},
      {"names no video",
       [](EventConfig& c) { c.ingest_templates[0] = rtmp_coupling(1, 29); }, kRtmpVideo},
      {"names an audio source",
       [](EventConfig& c) { c.ingest_templates[0] = rtmp_coupling(1, 2); }, kRtmpVideo},
      {"video without original sound",
       [&](EventConfig& c) {
         // Starts from the valid coupling, so the line after it is the one deviation; index 1 is
         // video 22.
         coupled(c);
         c.video_sources[1].original_audio_source_id.reset();
       },
       kRtmpVideo},
      {"video with another original sound",
       [&](EventConfig& c) {
         coupled(c);
         c.video_sources[1].original_audio_source_id = id(2);
       },
       kRtmpVideo},
      {"video with timing",
       [&](EventConfig& c) {
         coupled(c);
         c.video_sources[1].timing = SenderReports{};
       },
       kRtmpVideo},
      {"coupled twice",
       [&](EventConfig& c) {
         coupled(c);
         c.video_sources[1].original_audio_source_id = id(1);
         // Source 2 now claims the same video that source 1 is already feeding.
         c.ingest_templates[1] = rtmp_coupling(2, 22);
         // Source 2 is stereo, while rtmp_coupling sets one channel; without this the template
         // itself would be a mismatch.
         c.ingest_templates[1].settings.channels = 2;
       },
       kRtmpVideo},
      {"coupled video with its own template",
       [](EventConfig& c) { c.ingest_templates[0] = rtmp_coupling(1, 21); }, "RTMP video source has another input"},
      // The final rule runs only after every template passed its own checks.
      {"template errors come before the final rule",
       [](EventConfig& c) {
         // Video 21 would break the final rule, and template 1 has a bad mountpoint; the latter is
         // reported although it stands later in the list.
         c.ingest_templates[0] = rtmp_coupling(1, 21);
         c.ingest_templates[1].icecast->mountpoint = "/admin/x";
       },
       "Invalid Icecast mountpoint"},
  });
}

TEST(CheckImportSettings, GeneralLimitsAndProfileTable) {
  struct Case {
    std::string name;
    ImportProfile profile;
    std::function<void(ImportSettings&)> change;
    // Expected return value: true stands for refusal.
    bool invalid;
  };
  // For rows that test the defaults from settings_for unchanged.
  const auto none = [](ImportSettings&) {};
  using P = ImportProfile;
  using C = ImportContainer;
  // Limits are tested on both sides: channels 1 to 2, payload type up to 127, latency 20 to 3000,
  // audio_pid 32 to 8190. Profiles then narrow them: the RTMP and Icecast rows refuse other
  // latencies, VP8 refuses two channels, and encryption is accepted on SRT rows but refused on the
  // RTP and Icecast ones.
  const std::vector<Case> cases = {
      {"opus default", P::RtpOpus, none, false},
      {"raw opus default", P::RtpRawOpus, none, false},
      {"channels 0", P::RtpOpus, [](ImportSettings& s) { s.channels = 0; }, true},
      {"channels 2", P::RtpOpus, [](ImportSettings& s) { s.channels = 2; }, false},
      {"channels 3", P::RtpOpus, [](ImportSettings& s) { s.channels = 3; }, true},
      {"payload 127", P::RtpOpus, [](ImportSettings& s) { s.payload_type = 127; }, false},
      {"payload 128", P::RtpOpus, [](ImportSettings& s) { s.payload_type = 128; }, true},
      {"latency 20", P::RtpOpus, [](ImportSettings& s) { s.latency_ms = 20; }, false},
      {"latency 19", P::RtpOpus, [](ImportSettings& s) { s.latency_ms = 19; }, true},
      {"latency 3000", P::RtpOpus, [](ImportSettings& s) { s.latency_ms = 3000; }, false},
      {"latency 3001", P::RtpOpus, [](ImportSettings& s) { s.latency_ms = 3001; }, true},
      {"opus encrypted", P::RtpOpus, [](ImportSettings& s) { s.encryption = StreamEncryption::Aes128; }, true},
      {"opus mpeg-ts", P::RtpOpus, [](ImportSettings& s) { s.container = C::MpegTs; }, true},
      {"opus with program", P::RtpOpus, [](ImportSettings& s) { s.program = 1; }, true},
      {"mpa default", P::RtpMpa, none, false},
      {"mpa payload 96", P::RtpMpa, [](ImportSettings& s) { s.payload_type = 96; }, true},
      {"mpa with pid", P::RtpMpa, [](ImportSettings& s) { s.audio_pid = 256; }, true},
      {"srt auto with pids", P::SrtListenAudio,
       [](ImportSettings& s) {
         // Both selectors are accepted while the container is Auto; the plain Opus, MPA and VP8
         // profiles refuse them.
         s.program = 1;
         s.audio_pid = 256;
       },
       false},
      {"srt mpeg-ts aes256", P::SrtFetchAudio,
       [](ImportSettings& s) {
         s.container = C::MpegTs;
         s.encryption = StreamEncryption::Aes256;
       },
       false},
      {"srt rtp-opus", P::SrtListenAudio, [](ImportSettings& s) { s.container = C::RtpOpus; }, false},
      {"srt rtp-opus with pid", P::SrtListenAudio,
       [](ImportSettings& s) {
         // The container alone was accepted in the row before, so it is its combination with
         // audio_pid that is refused.
         s.container = C::RtpOpus;
         s.audio_pid = 256;
       },
       true},
      {"srt flv", P::SrtListenAudio, [](ImportSettings& s) { s.container = C::Flv; }, true},
      {"srt icecast", P::SrtListenAudio, [](ImportSettings& s) { s.container = C::Icecast; }, true},
      {"pid 32", P::SrtListenAudio, [](ImportSettings& s) { s.audio_pid = 32; }, false},
      {"pid 31", P::SrtListenAudio, [](ImportSettings& s) { s.audio_pid = 31; }, true},
      {"pid 8190", P::SrtListenAudio, [](ImportSettings& s) { s.audio_pid = 8190; }, false},
      {"pid 8191", P::SrtListenAudio, [](ImportSettings& s) { s.audio_pid = 8191; }, true},
      {"program 0", P::SrtListenAudio, [](ImportSettings& s) { s.program = 0; }, true},
      {"raw vp8 default", P::RtpRawVp8, none, false},
      {"raw vp8 2 channels", P::RtpRawVp8, [](ImportSettings& s) { s.channels = 2; }, true},
      {"raw vp8 encrypted", P::RtpRawVp8, [](ImportSettings& s) { s.encryption = StreamEncryption::Aes192; }, true},
      {"srt vp8 encrypted", P::SrtListenVp8, [](ImportSettings& s) { s.encryption = StreamEncryption::Aes192; },
       false},
      {"srt vp8 2 channels", P::SrtListenVp8, [](ImportSettings& s) { s.channels = 2; }, true},
      {"srt vp8 with program", P::SrtListenVp8, [](ImportSettings& s) { s.program = 1; }, true},
      {"rtmp default", P::RtmpListen, none, false},
      {"rtmps default", P::RtmpsListen, none, false},
      {"rtmp payload 96", P::RtmpListen, [](ImportSettings& s) { s.payload_type = 96; }, true},
      {"rtmp latency 200", P::RtmpsListen, [](ImportSettings& s) { s.latency_ms = 200; }, true},
      {"rtmp icecast container", P::RtmpListen, [](ImportSettings& s) { s.container = C::Icecast; }, true},
      {"icecast default", P::IcecastListen, none, false},
      {"icecast stereo", P::IcecastListen, [](ImportSettings& s) { s.channels = 2; }, false},
      {"icecast flv container", P::IcecastListen, [](ImportSettings& s) { s.container = C::Flv; }, true},
      {"icecast latency 21", P::IcecastListen, [](ImportSettings& s) { s.latency_ms = 21; }, true},
      {"icecast encrypted", P::IcecastListen, [](ImportSettings& s) { s.encryption = StreamEncryption::Aes128; },
       true},
  };
  for (const Case& c : cases) {
    // Built anew for each row with one channel, so rows about stereo set the count themselves.
    ImportSettings settings = settings_for(c.profile);
    c.change(settings);
    // The plain bool carries no reason, which is why the row name is printed.
    EXPECT_EQ(check_import_settings(settings), c.invalid) << c.name;
  }
}

// Defines which paths an Icecast listener may use.
TEST(CheckIcecastMountpoint, Table) {
  struct Case {
    std::string mountpoint;
    bool invalid;
  };
  // The limit is 128 characters with the slash: "/" plus 127 letters passes, plus 128 fails. Empty
  // segments, a trailing slash and the segments "." and ".." are refused, but dots inside a name,
  // as in "/a..b", are fine. "/admin" itself passes while anything beginning with "/admin/" does
  // not, and that comparison is case-sensitive.
  const std::vector<Case> cases = {
      {"/a", false},
      {"/live", false},
      {"/source-" + id(1).to_string(), false},
      {"/a/b.mp3", false},
      {"/a_b-c.d", false},
      {"/admin", false},
      {"/Admin/x", false},
      {"/" + repeat("a", 127), false},
      {"/" + repeat("a", 128), true},
      {"/", true},
      {"a", true},
      {"live", true},
      {"", true},
      {"/live/", true},
      {"//live", true},
      {"/a//b", true},
      {"/./a", true},
      {"/a/.", true},
      {"/../a", true},
      {"/a/..", true},
      {"/admin/", true},
      {"/admin/stats", true},
      {"/a b", true},
      {"/a?b", true},
      {"/ä", true},
      {"/a..b", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_icecast_mountpoint(c.mountpoint), c.invalid) << c.mountpoint;
  }
}

TEST(CheckFetchOrigin, Table) {
  struct Case {
    std::string url;
    // An unset id is valid, whereas an empty string is refused.
    std::optional<std::string> stream_id;
    bool invalid;
  };
  const std::vector<Case> cases = {
      {"srt://origin.example:9000", std::nullopt, false},
      {"srt://origin.example:9000/", std::nullopt, false},
      {"SRT://Origin.Example:9000", std::nullopt, false},
      {"srt://192.0.2.1:9000", std::nullopt, false},
      {"srt://[2001:db8::1]:9000", std::nullopt, false},
      {"srt://origin.example:9000", "live/kanzel", false},
      {"srt://origin.example:9000", repeat("s", 512), false},
      {"srt://origin.example:9000", repeat("s", 513), true},
      {"srt://origin.example:9000", "", true},
      {"srt://origin.example:9000", "a\nb", true},
      {"srt://origin.example:9000", "a\u0085", true},
      {"srt://origin.example:9000", "\xff", true},
      {"srt://origin.example:9000", "mit leerzeichen", false},
      {"", std::nullopt, true},
      {"origin.example:9000", std::nullopt, true},
      {"udp://origin.example:9000", std::nullopt, true},
      {"https://origin.example:9000", std::nullopt, true},
      {"srt://origin.example", std::nullopt, true},
      {"srt://origin.example:0", std::nullopt, true},
      {"srt://origin.example:65536", std::nullopt, true},
      {"srt://:9000", std::nullopt, true},
      {"srt://", std::nullopt, true},
      {"srt:origin", std::nullopt, true},
      {"srt://user@origin.example:9000", std::nullopt, true},
      {"srt://user:pw@origin.example:9000", std::nullopt, true},
      {"srt://:pw@origin.example:9000", std::nullopt, true},
      {"srt://origin.example:9000?streamid=live", std::nullopt, true},
      {"srt://origin.example:9000?", std::nullopt, true},
      {"srt://origin.example:9000#x", std::nullopt, true},
      {"srt://origin.example:9000/live", std::nullopt, true},
      {"srt://origin.example:9000//", std::nullopt, true},
      {" srt://origin.example:9000", std::nullopt, true},
      {"srt://origin.example:9000 ", std::nullopt, true},
      {"srt://origin.example:9000\u3000", std::nullopt, true},
      {"srt://origin.example:9000\t", std::nullopt, true},
      {"srt://" + repeat("a", 2037) + ":9000", std::nullopt, false},  // 2048 bytes
      {"srt://" + repeat("a", 2038) + ":9000", std::nullopt, true},
  };
  for (const Case& c : cases) {
    // The dash stands for an unset stream id in the failure text, which keeps it apart from an
    // empty one.
    EXPECT_EQ(check_fetch_origin(FetchInput{c.url, c.stream_id}), c.invalid) << c.url << " / "
                                                                             << c.stream_id.value_or("-");
  }
  // As with the checks above, false means accepted.
  EXPECT_FALSE(check_stream_id("x"));
  // The explicit length 3 keeps the NUL and the b; without it the string would end after a, and
  // the control character would not be tested.
  EXPECT_TRUE(check_stream_id(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace quarn::event_config
