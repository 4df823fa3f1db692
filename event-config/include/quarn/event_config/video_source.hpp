/*
 * Models one video input and the choice of how it is timed against the audio, and gives both a
 * JSON form. The schemas nest as the types do: a VideoSource holds an optional VideoTiming, whose
 * offset alternative is a record with a schema of its own. The read functions return either the
 * value or a ReadError, so a caller has to test the result before using it.
 */
#pragma once

// The event's video inputs and how each is placed in time against the audio.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quarn/core/json/json.hpp"
#include "quarn/core/uuid.hpp"

namespace quarn::event_config {

namespace json = core::json;
using core::Uuid;

// Video and audio are aligned by the RTP sender reports.
struct SenderReports {
  friend bool operator==(const SenderReports&, const SenderReports&) = default;
};

// A fixed offset of the video.
struct TimingOffset {
  // Signed, so the video can be shifted in either direction. The type itself sets no limit on the
  // size.
  std::int32_t offset_ms = 0;
  friend bool operator==(const TimingOffset&, const TimingOffset&) = default;
};
constexpr auto json_schema(json::Tag<TimingOffset>) {
  return json::record<TimingOffset>("Offset", json::Unknown::Refuse,
                                    json::req("offset_ms", &TimingOffset::offset_ms));
}

// A type of its own instead of an alias, so it can have its own schema. The inherited constructors
// accept either alternative directly, and a default-constructed value holds SenderReports because
// that alternative comes first.
struct VideoTiming : std::variant<SenderReports, TimingOffset> {
  using variant::variant;
};
constexpr auto json_schema(json::Tag<VideoTiming>) {
  // The text under "kind" selects the alternative. SenderReports has no data, so its name says
  // everything, while "offset" needs offset_ms as well.
  return json::tagged<VideoTiming>("VideoTiming", "kind", json::unit<SenderReports>("sender_reports", "SenderReports"),
                                   json::alt<TimingOffset>("offset", "Offset"));
}

struct VideoSource {
  Uuid id;
  std::string label;
  std::vector<Uuid> listener_channels;  // ListenerChannel ids the video is assigned to
  // rtmp_video_source_choices offers this video only to the audio source named here; without a
  // value it is offered to none.
  std::optional<Uuid> original_audio_source_id;
  std::optional<VideoTiming> timing;  // none: no fixed assignment
  // Compares member by member, so the same listener channels in another order make two sources
  // unequal.
  friend bool operator==(const VideoSource&, const VideoSource&) = default;
};
constexpr auto json_schema(json::Tag<VideoSource>) {
  return json::record<VideoSource>("VideoSource", json::Unknown::Refuse, json::req("id", &VideoSource::id),
                                   json::req("label", &VideoSource::label),
                                   json::req("listener_channels", &VideoSource::listener_channels),
                                   json::opt("original_audio_source_id", &VideoSource::original_audio_source_id),
                                   json::opt("timing", &VideoSource::timing));
}

std::expected<VideoTiming, json::ReadError> read_video_timing(std::string_view text);
std::expected<std::optional<VideoTiming>, json::ReadError> read_optional_video_timing(std::string_view text);
void write_video_timing(std::string& out, const VideoTiming& value);
json::Value video_timing_to_value(const VideoTiming& value);

std::expected<VideoSource, json::ReadError> read_video_source(std::string_view text);
void write_video_source(std::string& out, const VideoSource& value);
json::Value video_source_to_value(const VideoSource& value);

}  // namespace quarn::event_config
