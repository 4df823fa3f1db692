// The transport's checks of what the server says about a track's segments, and the
// decoding of one segment file. Every rule is checked; nothing is repaired.

#include <cstring>

#include <fmt/format.h>

#include "quarn/app/archive/player_transport.hpp"

namespace quarn::app::archive {

using core::ErrorKind;

// Takes a page whole or not at all: the list is touched only after the last segment has passed, so
// a refused page leaves it unchanged. The loop in transport relies on the order and the length
// limit set here.
std::expected<void, ErrorKind> append_segment_page(std::vector<SegmentSpan>& list, std::span<const SegmentSpan> page,
                                                   std::int64_t first, std::int64_t end) {
  if (page.size() > kSegmentPageSize) return std::unexpected(ErrorKind::Server);
  if (list.size() + page.size() > kMaxSegments) return std::unexpected(ErrorKind::Server);
  // Carries the order across pages: the first segment of a page is compared with the last one of
  // the page before, or with the track's start.
  std::int64_t previous_end = list.empty() ? first : list.back().end_sample;
  for (const SegmentSpan& segment : page) {
    const bool aligned = segment.start_sample % kSegmentAlignment == 0 && segment.end_sample % kSegmentAlignment == 0;
    // Gaps are allowed and overlaps are not. After a segment ending at 192,000, one starting at
    // 288,000 passes and leaves a gap, while one starting at 96,000 is refused.
    if (!aligned || segment.start_sample >= segment.end_sample ||
        segment.end_sample - segment.start_sample > static_cast<std::int64_t>(kMaxBlockFrames) ||
        segment.start_sample < first || segment.end_sample > end || segment.start_sample < previous_end) {
      return std::unexpected(ErrorKind::AudioTimeline);
    }
    previous_end = segment.end_sample;
  }
  list.insert(list.end(), page.begin(), page.end());
  return {};
}

namespace {

// Gives nothing for a missing member, for a value that is no integer and for one above INT64_MAX,
// which the cast would turn negative. The caller treats all of these as a mismatch.
std::optional<std::int64_t> integer_member(const core::json::Value& record, std::string_view key) {
  const core::json::Value* member = record.find(key);
  if (!member) return std::nullopt;
  if (member->kind() == core::json::Value::Kind::Unsigned) {
    if (member->as_unsigned() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(member->as_unsigned());
  }
  if (member->kind() == core::json::Value::Kind::Signed) return member->as_signed();
  return std::nullopt;
}

}  // namespace

std::expected<void, ErrorKind> check_segments_against_record(std::span<const SegmentSpan> list,
                                                             const core::json::Value& record,
                                                             protocol::RecordingKind kind, std::int64_t first) {
  const auto count =
      integer_member(record, kind == protocol::RecordingKind::Input ? "segment_count" : "stored_segments");
  const auto recorded = integer_member(record, "recorded_samples");
  // An empty list ends here, since a count of zero is refused and any other count differs from its
  // size. That is what makes list.front() below valid.
  if (!count || *count == 0 || *count != static_cast<std::int64_t>(list.size())) {
    return std::unexpected(ErrorKind::Conflict);
  }
  std::int64_t sum = 0;
  // Only stored audio counts, not the gaps: segments 0 to 96,000 and 192,000 to 288,000 give
  // 192,000, although they span 288,000 samples.
  for (const SegmentSpan& segment : list) sum += segment.end_sample - segment.start_sample;
  if (!recorded || *recorded != sum) return std::unexpected(ErrorKind::Conflict);
  if (list.front().start_sample != first) return std::unexpected(ErrorKind::Conflict);
  return {};
}

namespace {

// Reads without a bounds check, so the caller must have checked the length. Going through unsigned
// char keeps bytes above 0x7F from being sign-extended; the bytes 80 BB 00 00 give 48,000.
std::uint32_t le32(std::string_view bytes, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8U) |
         (static_cast<std::uint32_t>(p[2]) << 16U) | (static_cast<std::uint32_t>(p[3]) << 24U);
}

std::uint16_t le16(std::string_view bytes, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8U));
}

}  // namespace

std::expected<std::vector<StereoFrame>, ErrorKind> parse_segment_wav(std::string_view bytes, std::uint16_t channels,
                                                                     std::size_t frames) {
  const auto refused = std::unexpected(ErrorKind::AudioFormat);
  if (channels != 1 && channels != 2) return refused;
  // The upper bound also keeps the multiplication below from overflowing.
  if (frames == 0 || frames > kMaxBlockFrames) return refused;
  const std::size_t data_bytes = frames * channels * 2;
  // The length must fit exactly, with no bytes missing or left over. For 96,000 stereo frames the
  // data part is 384,000 bytes. This test has to come before the header is read at fixed offsets.
  if (bytes.size() != data_bytes + kWavHeaderBytes) return refused;
  // Only plain 16-bit PCM with a 16-byte format chunk directly followed by the data chunk is
  // accepted, so a file with extra chunks is refused. The byte rate is 96,000 per channel, which
  // is 48,000 samples of two bytes; stereo needs 192,000.
  const bool header = bytes.substr(0, 4) == "RIFF" && le32(bytes, 4) == bytes.size() - 8 &&
                      bytes.substr(8, 8) == "WAVEfmt " && le32(bytes, 16) == 16 && le16(bytes, 20) == 1 &&
                      le16(bytes, 22) == channels && le32(bytes, 24) == kTrackRate &&
                      le32(bytes, 28) == channels * 96'000U && le16(bytes, 32) == channels * 2U &&
                      le16(bytes, 34) == 16 && bytes.substr(36, 4) == "data" && le32(bytes, 40) == data_bytes;
  if (!header) return refused;

  std::vector<StereoFrame> out(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const std::size_t at = kWavHeaderBytes + i * channels * 2;
    // The cast to int16_t restores the sign before scaling: 0x4000 becomes 0.5 and 0x8000 becomes
    // -1.0. The largest sample, 32,767, stays just below 1.0.
    const float left = static_cast<float>(static_cast<std::int16_t>(le16(bytes, at))) / 32'768.0F;
    // A mono sample goes to both sides, so the ring holds stereo frames for either channel count.
    const float right =
        channels == 2 ? static_cast<float>(static_cast<std::int16_t>(le16(bytes, at + 2))) / 32'768.0F : left;
    out[i] = StereoFrame{left, right};
  }
  return out;
}

std::expected<std::string, ErrorKind> segment_audio_path(const core::Uuid& broadcast_id, const ArchiveTrack& track,
                                                         std::int64_t start_sample) {
  // The sign needs its own test, because a negative multiple of the alignment also leaves
  // remainder 0.
  if (start_sample < 0 || start_sample % kSegmentAlignment != 0) return std::unexpected(ErrorKind::Invalid);
  const std::string recording = fmt::format(
      "{}/{}", track.kind == protocol::RecordingKind::Input ? "input-recordings" : "output-recordings",
      track.track_id.to_string());
  return fmt::format("events/{}/{}/audio/{}", broadcast_id.to_string(), recording, start_sample);
}

}  // namespace quarn::app::archive
