/*
 * Checks that the media side of an event configuration is consistent: video sources, ingest
 * templates and the links between them. validate_media_inputs first indexes sources and channels,
 * then checks videos against those indexes, then templates against all of them, and stops at the
 * first failure. Beware of the two result styles: the bool checks return true when the input is
 * refused, while a CheckResult carries a message on failure and is empty on success.
 */
#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "check_messages.hpp"
#include "quarn/core/unicode.hpp"
#include "quarn/core/url.hpp"
#include "quarn/core/utf8.hpp"
#include "quarn/event_config/validation.hpp"
#include "uuid_hash.hpp"

namespace quarn::event_config {
namespace {

constexpr std::size_t kMaxVideoChannels = 32;
// The limit applies in both directions and includes its ends, so -60000 and 60000 pass and 60001
// fails.
constexpr std::int32_t kMaxVideoOffsetMs = 60000;
constexpr std::uint8_t kMaxPayloadType = 127;
constexpr std::uint32_t kMinLatencyMs = 20;
constexpr std::uint32_t kMaxLatencyMs = 3000;
constexpr std::uint16_t kMinAudioPid = 32;
constexpr std::uint16_t kMaxAudioPid = 8190;
constexpr std::size_t kMinMountpointBytes = 2;
constexpr std::size_t kMaxMountpointBytes = 128;
constexpr std::size_t kMaxFetchUrlBytes = 2048;
constexpr std::size_t kMaxStreamIdBytes = 512;

using UuidSet = std::unordered_set<Uuid, UuidHash>;

// Compares plain ASCII ranges, so the result does not depend on the locale and bytes of multi-byte
// characters are refused.
bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_vp8_profile(ImportProfile profile) {
  return profile == ImportProfile::RtpRawVp8 || profile == ImportProfile::SrtListenVp8;
}
bool is_rtmp_profile(ImportProfile profile) {
  return profile == ImportProfile::RtmpListen || profile == ImportProfile::RtmpsListen;
}

// Well-formed UTF-8 without control characters and, when asked, without white space.
bool is_clean_text(std::string_view text, bool refuse_white_space) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // decode moves pos past the character it reads; the loop has no other step forward. Malformed
    // input ends the check at once.
    const auto c = core::utf8::decode(text, pos);
    if (!c || is_control_character(*c)) return false;
    if (refuse_white_space && core::unicode::is_white_space(*c)) return false;
  }
  return true;
}

// Adds the video's id to video_ids as a side effect, so the caller must pass the same set for all
// videos and fill source_ids and channel_ids beforehand.
CheckResult check_video_source(const VideoSource& video, const UuidSet& source_ids,
                               const UuidSet& channel_ids, UuidSet& video_ids) {
  if (auto failed = check_label(video.label)) return failed;
  // Videos and sources share one id space, because a template's source_id may name either. The
  // insert comes last and doubles as the duplicate test: it reports false when an earlier video
  // already took the id.
  if (video.id.is_nil() || source_ids.contains(video.id) || !video_ids.insert(video.id).second) {
    return messages::kVideoMapping;
  }
  if (video.listener_channels.size() > kMaxVideoChannels) return messages::kVideoMapping;
  // This set is local to one video, so a channel may be assigned to several videos but not twice
  // to the same one.
  UuidSet assigned;
  for (const Uuid& channel : video.listener_channels) {
    if (!channel_ids.contains(channel) || !assigned.insert(channel).second) return messages::kVideoMapping;
  }
  if (!video.original_audio_source_id) {
    // A timing only means something against an original sound.
    if (video.timing) return messages::kVideoMapping;
    return std::nullopt;
  }
  if (!source_ids.contains(*video.original_audio_source_id)) return messages::kVideoMapping;
  if (video.timing) {
    // Only the offset form of a timing has a range to check; other alternatives pass as they are.
    if (const auto* offset = std::get_if<TimingOffset>(&*video.timing)) {
      if (offset->offset_ms < -kMaxVideoOffsetMs || offset->offset_ms > kMaxVideoOffsetMs) {
        return messages::kVideoMapping;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

// Returns true when the settings are refused. The general ranges come first, then each profile
// narrows them to the container and values it supports.
bool check_import_settings(const ImportSettings& s) {
  if (s.channels != 1 && s.channels != 2) return true;
  if (s.payload_type > kMaxPayloadType) return true;
  if (s.latency_ms < kMinLatencyMs || s.latency_ms > kMaxLatencyMs) return true;
  if (s.audio_pid && (*s.audio_pid < kMinAudioPid || *s.audio_pid > kMaxAudioPid)) return true;
  // An absent program is fine, but an explicit 0 is refused.
  if (s.program && *s.program == 0) return true;

  const bool no_pids = !s.program && !s.audio_pid;
  const bool unencrypted = s.encryption == StreamEncryption::None;
  // Each case spells out the accepted combination and negates it. There is no default, so a value
  // outside the listed profiles falls through to the final return and is refused.
  switch (s.profile) {
    case ImportProfile::RtpRawOpus:
    case ImportProfile::RtpOpus:
      return !(s.container == ImportContainer::RtpOpus && unencrypted && no_pids);
    case ImportProfile::RtpMpa:
      return !(s.container == ImportContainer::RtpMpa && unencrypted && s.payload_type == 14 && no_pids);
    case ImportProfile::SrtListenAudio:
    // Encryption is left open for both SRT audio profiles. With Auto or MpegTs, program and
    // audio_pid may be set, having passed the ranges above.
    case ImportProfile::SrtFetchAudio:
      switch (s.container) {
        case ImportContainer::Auto:
        case ImportContainer::MpegTs:
          return false;
        case ImportContainer::RtpOpus:
          return !no_pids;  // MPEG-TS ids mean nothing inside RTP
        default:
          return true;
      }
    case ImportProfile::RtpRawVp8:
      return !(s.container == ImportContainer::RtpVp8 && s.channels == 1 && unencrypted && no_pids);
    case ImportProfile::SrtListenVp8:
      // Unlike the raw RTP profile above, this one does not require encryption to be None.
      return !(s.container == ImportContainer::RtpVp8 && s.channels == 1 && no_pids);
    case ImportProfile::RtmpListen:
    case ImportProfile::RtmpsListen:
      // Payload type and latency are pinned to fixed values here: a latency of 20 passes, while 21
      // is refused although it lies within the general range.
      return !(s.container == ImportContainer::Flv && s.payload_type == 0 && s.latency_ms == kMinLatencyMs &&
               unencrypted && no_pids);
    case ImportProfile::IcecastListen:
      return !(s.container == ImportContainer::Icecast && s.payload_type == 0 && s.latency_ms == kMinLatencyMs &&
               unencrypted && no_pids);
  }
  return true;
}

// Returns true when the mountpoint is refused. "/live/de" is accepted; "/live/" fails on its empty
// last segment and "/a/../b" on its dots.
bool check_icecast_mountpoint(std::string_view mountpoint) {
  if (mountpoint.size() < kMinMountpointBytes || mountpoint.size() > kMaxMountpointBytes) return true;
  if (mountpoint.front() != '/') return true;
  for (char c : mountpoint) {
    if (!is_alnum(c) && c != '-' && c != '.' && c != '/' && c != '_') return true;
  }
  // Starts behind the leading slash, which would otherwise produce an empty first segment. The
  // length check has already ensured at least two bytes.
  std::size_t start = 1;
  while (true) {
    const std::size_t slash = mountpoint.find('/', start);
    const std::string_view segment =
        mountpoint.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (segment.empty() || segment == "." || segment == "..") return true;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // The server's own administration lives under /admin/.
  return mountpoint.starts_with("/admin/");
}

// Returns true for a refused id. The length is measured in bytes, so non-ASCII characters use up
// the 512 faster; spaces are allowed, control characters are not.
bool check_stream_id(std::string_view stream_id) {
  if (stream_id.empty() || stream_id.size() > kMaxStreamIdBytes) return true;
  return !is_clean_text(stream_id, false);
}

// Returns true when the origin is refused. What remains acceptable is an srt URL with host and
// port and nothing more than an optional "/" after them.
bool check_fetch_origin(const FetchInput& fetch) {
  const std::string_view text = fetch.url;
  // The raw text is examined before parsing, because URL parsers may strip or encode white space
  // and control characters, after which they could no longer be noticed.
  if (text.size() > kMaxFetchUrlBytes || !is_clean_text(text, true)) return true;
  const auto url = core::Url::parse(text);
  if (!url || url->scheme() != "srt") return true;
  if (url->host_kind() == core::HostKind::None || url->host_kind() == core::HostKind::Empty) return true;
  if (!url->port() || *url->port() == 0) return true;
  if (!url->username().empty() || url->has_password()) return true;
  // The stream id belongs in its own member, not in the query.
  if (url->has_opaque_path() || url->query() || url->fragment()) return true;
  const std::string path = url->path();
  if (!path.empty() && path != "/") return true;
  // A missing stream id is accepted; a present one has to pass its own check.
  return fetch.stream_id && check_stream_id(*fetch.stream_id);
}

CheckResult validate_media_inputs(const EventConfig& config) {
  UuidSet source_ids;
  // The maps hold pointers into config, which stays unchanged for the length of this call.
  std::unordered_map<Uuid, const InputSource*, UuidHash> network_sources;
  for (const InputSource& source : config.sources) {
    // All sources are recorded here, but only network ones go into the map. A video may thus take
    // its original sound from any source, while an audio template needs a network source.
    source_ids.insert(source.id);
    if (source.input_kind == InputKind::Network) network_sources.emplace(source.id, &source);
  }
  UuidSet channel_ids;
  for (const ListenerChannel& channel : config.channels) channel_ids.insert(channel.id);

  UuidSet video_ids;
  std::unordered_map<Uuid, const VideoSource*, UuidHash> videos;
  for (const VideoSource& video : config.video_sources) {
    if (auto failed = check_video_source(video, source_ids, channel_ids, video_ids)) return failed;
    videos.emplace(video.id, &video);
  }

  UuidSet template_sources;
  UuidSet coupled_videos;
  std::unordered_set<std::string_view> mountpoints;
  for (const IngestTemplate& ingest : config.ingest_templates) {
    const ImportProfile profile = ingest.settings.profile;
    if (check_import_settings(ingest.settings)) return messages::kImportSettings;
    // Each source or video can be fed by one template at most; the insert fails for the second
    // one.
    if (!template_sources.insert(ingest.source_id).second) return messages::kTemplateMismatch;
    const bool for_video = videos.contains(ingest.source_id);
    // A video needs a VP8 profile and everything else must not have one, so a mismatch in either
    // direction is refused.
    if (for_video != is_vp8_profile(profile)) return messages::kTemplateMismatch;
    const auto network = network_sources.find(ingest.source_id);
    if (!for_video && network == network_sources.end()) return messages::kTemplateMismatch;
    if (!for_video) {
      // The dereference relies on the test above, which has returned already if an audio template
      // has no network source. A Stereo source demands 2 channels, any other format 1.
      const std::uint16_t expected = network->second->output_format == OutputFormat::Stereo ? 2 : 1;
      if (ingest.settings.channels != expected) return messages::kTemplateMismatch;
    }
    // Comparing presence with the profile catches both a missing member and a surplus one. An
    // SrtFetchAudio template without fetch fails, and so does an RtpOpus template that carries
    // one.
    if (ingest.fetch.has_value() != (profile == ImportProfile::SrtFetchAudio) ||
        ingest.rtmp.has_value() != is_rtmp_profile(profile) ||
        ingest.icecast.has_value() != (profile == ImportProfile::IcecastListen)) {
      return messages::kTemplateMismatch;
    }
    if (ingest.icecast) {
      if (check_icecast_mountpoint(ingest.icecast->mountpoint)) return messages::kIcecastMountpoint;
      // Mountpoints must be unique across templates. The comparison is exact, so "/Live" and
      // "/live" count as different.
      if (!mountpoints.insert(ingest.icecast->mountpoint).second) return messages::kDuplicateMountpoint;
    }
    if (ingest.rtmp) {
      if (const auto* coupled = std::get_if<AudioVideo>(&ingest.rtmp->mode)) {
        const auto video = videos.find(coupled->video_source_id);
        // A video may be coupled to one RTMP template only, must exist, must name this template's
        // source as its original sound and must have no timing. An empty original_audio_source_id
        // compares unequal to the id and is refused too.
        if (!coupled_videos.insert(coupled->video_source_id).second || video == videos.end() ||
            video->second->original_audio_source_id != ingest.source_id || video->second->timing) {
          return messages::kRtmpVideoMapping;
        }
      }
    }
    if (ingest.fetch && check_fetch_origin(*ingest.fetch)) return messages::kFetchOrigin;
  }
  // A coupled video takes its picture from the RTMP stream and nowhere else.
  for (const Uuid& video : coupled_videos) {
    if (template_sources.contains(video)) return messages::kRtmpVideoOtherInput;
  }
  return std::nullopt;
}

}  // namespace quarn::event_config
