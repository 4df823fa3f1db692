/*
 * Creates a starting event configuration and edits its video sources and ingest templates. The
 * standard settings of a profile are set in default_ingest_template, which both the starting
 * configuration and set_source_ingest_profile use. A video can receive its input through a
 * template of its own or be carried by the RTMP template of an audio source;
 * set_source_ingest_profile and rtmp_video_source_choices keep a video from being given both. The
 * two remove functions touch only the list they are given, so references held elsewhere are the
 * caller's concern.
 */
#include <algorithm>
#include <string>

#include "quarn/event_config/config_edits.hpp"

namespace quarn::event_config {

namespace {

// The limits of validation that the edits must not go beyond.
constexpr std::size_t kMaxVideoSources = 2;
constexpr std::size_t kMaxIngestTemplates = 34;

// RTMP profiles count as audio here even though their template may carry a video, because the
// template belongs to the audio source.
bool is_video_profile(ImportProfile profile) {
  return profile == ImportProfile::RtpRawVp8 || profile == ImportProfile::SrtListenVp8;
}

// An RTMP template in audio-only mode couples nothing: get_if then gives null.
bool couples_as_rtmp_video(const IngestTemplate& t, const Uuid& video_source_id) {
  if (!t.rtmp) return false;
  const auto* av = std::get_if<AudioVideo>(&t.rtmp->mode);
  return av != nullptr && av->video_source_id == video_source_id;
}

}  // namespace

// Everything hangs on the one source id: the channel's route, the Icecast template and the
// original source all refer to it. The template gets 1 channel to match the mono output.
EventConfig default_event_config() {
  EventConfig config;
  InputSource source;
  source.id = Uuid::new_v4();
  source.label = "Eingang 1";
  source.language = "de";
  source.input_kind = InputKind::Network;
  source.output_format = OutputFormat::Mono;

  ListenerChannel channel;
  channel.id = Uuid::new_v4();
  channel.label = "Deutsch · Original";
  channel.language = "de";
  channel.route = DirectRoute{source.id};

  config.ingest_templates.push_back(default_ingest_template(source.id, 1, ImportProfile::IcecastListen));
  config.original_source_id = source.id;
  config.translation_preroll_seconds = kDefaultTranslationPrerollSeconds;
  config.listener_archive = false;
  config.listener_downloads = false;
  // Moved only now, because the lines above still read source.id.
  config.sources.push_back(std::move(source));
  config.channels.push_back(std::move(channel));
  return config;
}

// At the limit of two it returns none and leaves the configuration unchanged. The label counts
// from the list before the addition, so the first video becomes "Video 1".
std::optional<Uuid> add_video_source(EventConfig& config) {
  if (config.video_sources.size() >= kMaxVideoSources) return std::nullopt;
  VideoSource video;
  video.id = Uuid::new_v4();
  video.label = "Video " + std::to_string(config.video_sources.size() + 1);
  config.video_sources.push_back(std::move(video));
  // Read from the list, since `video` has been moved from.
  return config.video_sources.back().id;
}

void remove_video_source(std::vector<VideoSource>& video_sources, const Uuid& id) {
  std::erase_if(video_sources, [&](const VideoSource& v) { return v.id == id; });
}

void remove_ingest_templates(std::vector<IngestTemplate>& templates, const Uuid& source_id) {
  std::erase_if(templates, [&](const IngestTemplate& t) { return t.source_id == source_id; });
}

// Sets common values first, then lets the profile override them. The fetch, rtmp and icecast parts
// are filled only for the profiles that use them.
IngestTemplate default_ingest_template(const Uuid& source_id, std::uint16_t channels, ImportProfile profile) {
  IngestTemplate t;
  t.source_id = source_id;
  ImportSettings& s = t.settings;
  s.profile = profile;
  s.channels = channels;
  s.encryption = StreamEncryption::None;
  // 96 is the first of the RTP payload types assigned dynamically; MPEG audio below has the static
  // type 14.
  s.payload_type = 96;
  s.latency_ms = 200;
  switch (profile) {
    case ImportProfile::RtpRawOpus:
    case ImportProfile::RtpOpus: s.container = ImportContainer::RtpOpus; break;
    case ImportProfile::RtpMpa:
      s.container = ImportContainer::RtpMpa;
      s.payload_type = 14;
      break;
    case ImportProfile::SrtListenAudio: s.container = ImportContainer::Auto; break;
    case ImportProfile::SrtFetchAudio:
      s.container = ImportContainer::Auto;
      t.fetch = FetchInput{};
      break;
    case ImportProfile::RtpRawVp8:
    case ImportProfile::SrtListenVp8:
      s.container = ImportContainer::RtpVp8;
      s.channels = 1;  // video carries no audio channels of its own
      break;
    case ImportProfile::RtmpListen:
    case ImportProfile::RtmpsListen:
      s.container = ImportContainer::Flv;
      s.payload_type = 0;
      s.latency_ms = 20;
      // Starts without a video; coupling one is a separate choice, for which
      // rtmp_video_source_choices lists the candidates.
      t.rtmp = RtmpInput{RtmpVersion{}, RtmpMode{AudioOnly{}}};
      break;
    case ImportProfile::IcecastListen:
      s.container = ImportContainer::Icecast;
      s.payload_type = 0;
      s.latency_ms = 20;
      // The source id keeps the mount points of different sources apart, as two equal ones are
      // refused by validation.
      t.icecast = IcecastInput{"/source-" + source_id.to_string(), IcecastFormat::Mp3};
      break;
  }
  return t;
}

// Sets, replaces or, with no profile, removes the template of one source. False means the request
// was refused and nothing changed; true also covers requests that needed no change.
bool set_source_ingest_profile(EventConfig& config, const Uuid& source_id, std::optional<ImportProfile> profile) {
  // What the id names: a video source comes first, then a network audio source.
  bool is_video = false;
  std::uint16_t channels = 0;
  if (std::ranges::any_of(config.video_sources, [&](const VideoSource& v) { return v.id == source_id; })) {
    is_video = true;
    channels = 1;
  } else {
    auto source = std::ranges::find_if(config.sources, [&](const InputSource& s) {
      // A source of another input kind is treated like an unknown id, since it takes no network
      // template.
      return s.id == source_id && s.input_kind == InputKind::Network;
    });
    if (source == config.sources.end()) return false;
    channels = source->output_format == OutputFormat::Stereo ? 2 : 1;
  }
  if (profile && is_video_profile(*profile) != is_video) return false;
  // A video source that an RTMP template carries along keeps that coupling.
  if (std::ranges::any_of(config.ingest_templates,
                          [&](const IngestTemplate& t) { return couples_as_rtmp_video(t, source_id); })) {
    // Applies to removal too, as a request without a profile also gets this far.
    return false;
  }

  auto existing = std::ranges::find_if(config.ingest_templates,
                                       [&](const IngestTemplate& t) { return t.source_id == source_id; });
  if (existing != config.ingest_templates.end()) {
    if (!profile) {
      remove_ingest_templates(config.ingest_templates, source_id);
      return true;
    }
    if (existing->settings.profile == *profile) return true;  // keeps the operator's edits
    // Makes `existing` invalid, so it must not be used afterwards. Removing first also means the
    // limit needs no test here: a full list of 34 drops to 33 and returns to 34, with the new
    // template at the end.
    remove_ingest_templates(config.ingest_templates, source_id);
    config.ingest_templates.push_back(default_ingest_template(source_id, channels, *profile));
    return true;
  }
  if (!profile) return true;
  if (config.ingest_templates.size() >= kMaxIngestTemplates) return false;
  config.ingest_templates.push_back(default_ingest_template(source_id, channels, *profile));
  return true;
}

// Lists the videos that the RTMP template of `source_id` may carry, in the order of
// `video_sources`.
std::vector<Uuid> rtmp_video_source_choices(const std::vector<VideoSource>& video_sources, const Uuid& source_id,
                                            const std::vector<IngestTemplate>& templates) {
  std::vector<Uuid> choices;
  for (const VideoSource& video : video_sources) {
    // A video without an original audio source is skipped here as well, because an empty optional
    // equals no id.
    if (video.original_audio_source_id != source_id) continue;
    if (video.timing) continue;
    bool has_own_template =
        std::ranges::any_of(templates, [&](const IngestTemplate& t) { return t.source_id == video.id; });
    if (has_own_template) continue;
    bool coupled_elsewhere = std::ranges::any_of(templates, [&](const IngestTemplate& t) {
      // The source's own template is left out of the test, so the video it already carries remains
      // among the choices.
      return t.source_id != source_id && couples_as_rtmp_video(t, video.id);
    });
    if (coupled_elsewhere) continue;
    choices.push_back(video.id);
  }
  return choices;
}

}  // namespace quarn::event_config
