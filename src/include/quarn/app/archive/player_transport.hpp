#pragma once

// The archive player's segment transport: it lists the track's stored segments, checks
// them against the track record, and then, while the player runs, downloads segments as
// WAV files (or makes silence for the gaps between them) and appends them to the
// player's ring, never past 4 s. Every 2 s it confirms that session, broadcast and
// archive are still valid and moves the playback deadline forward by at most 3 s.
// The first failure ends it and is recorded in the player's state; there is no retry.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "quarn/app/archive/player.hpp"
#include "quarn/app/runtime/runtime_command.hpp"
#include "quarn/core/error_kind.hpp"
#include "quarn/core/json/value.hpp"
#include "quarn/core/time.hpp"
#include "quarn/core/uuid.hpp"
#include "quarn/sender_client/api_client.hpp"

namespace quarn::app::archive {

inline constexpr std::size_t kSegmentPageSize = 128;
inline constexpr std::size_t kMaxSegments = 100'000;
inline constexpr std::int64_t kSegmentAlignment = 960;  // 20 ms
inline constexpr std::size_t kSegmentAudioLimit = 384'044;
inline constexpr std::size_t kWavHeaderBytes = 44;

struct SegmentSpan {
  std::int64_t start_sample = 0;
  std::int64_t end_sample = 0;
  friend bool operator==(const SegmentSpan&, const SegmentSpan&) = default;
};

// Appends one page of segments to `list` after checking each in order (AudioTimeline
// when a segment is misaligned, empty, longer than 2 s, outside [first, end) or before
// the previous one) and the page and list sizes (Server). `list` is unchanged on failure.
std::expected<void, core::ErrorKind> append_segment_page(std::vector<SegmentSpan>& list,
                                                         std::span<const SegmentSpan> page, std::int64_t first,
                                                         std::int64_t end);

// The whole list against the track record: its segment count ("segment_count" for an
// input track, "stored_segments" for an output track) and "recorded_samples" must match,
// and the first segment must start at `first`. Conflict otherwise.
std::expected<void, core::ErrorKind> check_segments_against_record(std::span<const SegmentSpan> list,
                                                                   const core::json::Value& record,
                                                                   protocol::RecordingKind kind, std::int64_t first);

// One segment file: exactly 44 + frames · channels · 2 bytes of 16-bit PCM at 48 kHz with
// the channel count of the track, as stereo frames. AudioFormat otherwise.
std::expected<std::vector<StereoFrame>, core::ErrorKind> parse_segment_wav(std::string_view bytes,
                                                                           std::uint16_t channels,
                                                                           std::size_t frames);

// The path of one segment's audio; Invalid for a start that is negative or not a
// multiple of 960 (nothing is sent then).
std::expected<std::string, core::ErrorKind> segment_audio_path(const core::Uuid& broadcast_id,
                                                               const ArchiveTrack& track, std::int64_t start_sample);

struct TransportInputs {
  sender_client::ApiClient client;
  SessionScope scope;
  core::Uuid space_id;
  core::Uuid broadcast_id;
  ArchiveTrack track;
  // UTC now, for the archive period (tests set the server's time).
  std::function<core::Timestamp()> utc_now = [] { return core::Timestamp::now(); };
};

// One availability check: the session is still the scope's, the broadcast's archive is
// still available, and its period has not passed; then the deadline moves to now plus
// the smaller of the remaining period and 3 s.
boost::asio::awaitable<std::expected<void, core::ErrorKind>> refresh_playback_deadline(const TransportInputs& inputs,
                                                                                       ArchivePlayerState& state);

// The task body. Ends when the player is stopped, another failure was stored (the
// caption fetcher's, which it never overwrites), or at its own first failure.
boost::asio::awaitable<void> run_archive_transport(TransportInputs inputs, std::shared_ptr<ArchivePlayerState> state);

}  // namespace quarn::app::archive
