#pragma once

// The recorded audio of an archived event as the server reports it: input tracks and
// their ingest health, output (listener channel) tracks, the stored segments of each
// kind of track, and which archive media the server can deliver at all.
//
// Positions and sample counts are 48 kHz samples on the event's own timeline. The
// readers take every value of a member's JSON type; the archive checks ranges and
// consistency before it uses a record.
//
// The archive embeds some of these records as JSON values (package manifest, audio
// export). Optional members differ there on purpose: an input track leaves an absent
// one out, an output track writes it as null. Both forms read back alike.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/core/json/core_types.hpp"
#include "quarn/core/json/error.hpp"
#include "quarn/core/json/record.hpp"
#include "quarn/core/json/value.hpp"
#include "quarn/core/time.hpp"
#include "quarn/core/uuid.hpp"

namespace quarn::protocol {

namespace json = core::json;

// Ingest health counters of an event's input recording as a whole.
struct RecordingHealth {
  std::int64_t ingest_accepted_frames = 0;
  std::int64_t stored_segments = 0;
  std::int64_t dropped_frames = 0;
  std::int64_t failed_segments = 0;
  friend bool operator==(const RecordingHealth&, const RecordingHealth&) = default;
};
constexpr auto json_schema(json::Tag<RecordingHealth>) {
  return json::record<RecordingHealth>("RecordingHealth", json::Unknown::Ignore,
                                       json::req("ingest_accepted_frames", &RecordingHealth::ingest_accepted_frames),
                                       json::req("stored_segments", &RecordingHealth::stored_segments),
                                       json::req("dropped_frames", &RecordingHealth::dropped_frames),
                                       json::req("failed_segments", &RecordingHealth::failed_segments));
}

// One recorded input track. The audio came either through a stream session or through
// a network-ingest import run; the members of the other road are none.
struct InputRecording {
  core::Uuid id;
  core::Uuid source_id;
  std::optional<core::Uuid> stream_session_id;
  std::optional<core::Timestamp> stream_created_at;
  std::optional<core::Uuid> import_run_id;
  std::optional<std::int64_t> import_generation;
  std::optional<core::Timestamp> import_created_at;
  std::int16_t channels = 0;
  std::int64_t segment_count = 0;
  std::int64_t recorded_samples = 0;
  std::int64_t first_sample = 0;
  std::int64_t last_sample = 0;
  std::int64_t accepted_end_sample = 0;
  friend bool operator==(const InputRecording&, const InputRecording&) = default;
};
constexpr auto json_schema(json::Tag<InputRecording>) {
  return json::record<InputRecording>(
      "InputRecording", json::Unknown::Ignore, json::req("id", &InputRecording::id),
      json::req("source_id", &InputRecording::source_id),
      json::opt("stream_session_id", &InputRecording::stream_session_id).skip_if_none(),
      json::opt("stream_created_at", &InputRecording::stream_created_at).skip_if_none(),
      json::opt("import_run_id", &InputRecording::import_run_id).skip_if_none(),
      json::opt("import_generation", &InputRecording::import_generation).skip_if_none(),
      json::opt("import_created_at", &InputRecording::import_created_at).skip_if_none(),
      json::req("channels", &InputRecording::channels), json::req("segment_count", &InputRecording::segment_count),
      json::req("recorded_samples", &InputRecording::recorded_samples),
      json::req("first_sample", &InputRecording::first_sample), json::req("last_sample", &InputRecording::last_sample),
      json::req("accepted_end_sample", &InputRecording::accepted_end_sample));
}

// The whole answer of an event's input-recordings listing.
struct InputRecordings {
  std::vector<InputRecording> tracks;  // in the server's order
  RecordingHealth health;
  friend bool operator==(const InputRecordings&, const InputRecordings&) = default;
};
constexpr auto json_schema(json::Tag<InputRecordings>) {
  return json::record<InputRecordings>("InputRecordings", json::Unknown::Ignore,
                                       json::req("tracks", &InputRecordings::tracks),
                                       json::req("health", &InputRecordings::health));
}

// One recorded listener-channel track; the output listing is a bare array of these.
// `closed_at` is none while the track is open, `first_sample`/`last_sample` none while
// it holds no audio.
struct OutputRecording {
  core::Uuid id;
  core::Uuid channel_id;
  core::Timestamp event_started_at;
  std::int16_t channels = 0;
  std::int64_t accepted_frames = 0;
  std::int64_t stored_segments = 0;
  std::int64_t dropped_frames = 0;
  std::int64_t failed_segments = 0;
  std::optional<core::Timestamp> closed_at;
  std::int64_t recorded_samples = 0;
  std::optional<std::int64_t> first_sample;
  std::optional<std::int64_t> last_sample;
  friend bool operator==(const OutputRecording&, const OutputRecording&) = default;
};
constexpr auto json_schema(json::Tag<OutputRecording>) {
  return json::record<OutputRecording>("OutputRecording", json::Unknown::Ignore, json::req("id", &OutputRecording::id),
                                       json::req("channel_id", &OutputRecording::channel_id),
                                       json::req("event_started_at", &OutputRecording::event_started_at),
                                       json::req("channels", &OutputRecording::channels),
                                       json::req("accepted_frames", &OutputRecording::accepted_frames),
                                       json::req("stored_segments", &OutputRecording::stored_segments),
                                       json::req("dropped_frames", &OutputRecording::dropped_frames),
                                       json::req("failed_segments", &OutputRecording::failed_segments),
                                       json::opt("closed_at", &OutputRecording::closed_at),
                                       json::req("recorded_samples", &OutputRecording::recorded_samples),
                                       json::opt("first_sample", &OutputRecording::first_sample),
                                       json::opt("last_sample", &OutputRecording::last_sample));
}

// One stored segment of an input track (element of the track's bare segment list).
struct InputAudioSegment {
  std::int64_t start_sample = 0;
  std::int64_t end_sample = 0;
  std::int64_t configuration_revision = 0;
  std::string source_label;
  std::string source_language;
  friend bool operator==(const InputAudioSegment&, const InputAudioSegment&) = default;
};
constexpr auto json_schema(json::Tag<InputAudioSegment>) {
  return json::record<InputAudioSegment>(
      "InputAudioSegment", json::Unknown::Ignore, json::req("start_sample", &InputAudioSegment::start_sample),
      json::req("end_sample", &InputAudioSegment::end_sample),
      json::req("configuration_revision", &InputAudioSegment::configuration_revision),
      json::req("source_label", &InputAudioSegment::source_label),
      json::req("source_language", &InputAudioSegment::source_language));
}

// One stored segment of an output track (element of the track's bare segment list).
struct OutputAudioSegment {
  std::int64_t start_sample = 0;
  std::int64_t end_sample = 0;
  std::int64_t configuration_revision = 0;
  std::string channel_label;
  std::string channel_language;
  std::string kind;  // any text
  std::int64_t mode_generation = 0;
  std::optional<core::Uuid> text_run_id;
  friend bool operator==(const OutputAudioSegment&, const OutputAudioSegment&) = default;
};
constexpr auto json_schema(json::Tag<OutputAudioSegment>) {
  return json::record<OutputAudioSegment>(
      "OutputAudioSegment", json::Unknown::Ignore, json::req("start_sample", &OutputAudioSegment::start_sample),
      json::req("end_sample", &OutputAudioSegment::end_sample),
      json::req("configuration_revision", &OutputAudioSegment::configuration_revision),
      json::req("channel_label", &OutputAudioSegment::channel_label),
      json::req("channel_language", &OutputAudioSegment::channel_language),
      json::req("kind", &OutputAudioSegment::kind), json::req("mode_generation", &OutputAudioSegment::mode_generation),
      json::opt("text_run_id", &OutputAudioSegment::text_run_id));
}

// Which archive media the server can deliver for an event. The two later flags came
// with later servers: an answer without them (also an array of only four values)
// means false. Only `version` 1 is usable; the API client decides that, not the reader.
struct MediaAvailability {
  std::uint8_t version = 0;
  bool source_segments = false;
  bool output_segments = false;
  bool confirmed_text = false;
  bool playback_jobs = false;
  bool recording_captions = false;
  friend bool operator==(const MediaAvailability&, const MediaAvailability&) = default;
};
constexpr auto json_schema(json::Tag<MediaAvailability>) {
  return json::record<MediaAvailability>("MediaAvailability", json::Unknown::Ignore,
                                         json::req("version", &MediaAvailability::version),
                                         json::req("source_segments", &MediaAvailability::source_segments),
                                         json::req("output_segments", &MediaAvailability::output_segments),
                                         json::req("confirmed_text", &MediaAvailability::confirmed_text),
                                         json::def("playback_jobs", &MediaAvailability::playback_jobs),
                                         json::def("recording_captions", &MediaAvailability::recording_captions));
}

// Readers of one JSON document each (object or array form, then only white space).
std::expected<InputRecordings, json::ReadError> read_input_recordings(std::string_view text);
std::expected<InputRecording, json::ReadError> read_input_recording(std::string_view text);
std::expected<RecordingHealth, json::ReadError> read_recording_health(std::string_view text);
std::expected<OutputRecording, json::ReadError> read_output_recording(std::string_view text);
std::expected<OutputAudioSegment, json::ReadError> read_output_audio_segment(std::string_view text);
std::expected<InputAudioSegment, json::ReadError> read_input_audio_segment(std::string_view text);
std::expected<MediaAvailability, json::ReadError> read_media_availability(std::string_view text);

// The bare-array answers; one element that does not read refuses the whole answer.
std::expected<std::vector<OutputRecording>, json::ReadError> read_output_recordings(std::string_view text);
std::expected<std::vector<OutputAudioSegment>, json::ReadError> read_output_audio_segments(std::string_view text);
std::expected<std::vector<InputAudioSegment>, json::ReadError> read_input_audio_segments(std::string_view text);

// Value forms for the archive (objects keep their members in byte order of the names).
json::Value input_recordings_to_value(const InputRecordings& recordings);
json::Value input_recording_to_value(const InputRecording& track);
json::Value recording_health_to_value(const RecordingHealth& health);
json::Value output_recording_to_value(const OutputRecording& track);
// An array of `output_recording_to_value` values in list order.
json::Value output_recordings_to_value(const std::vector<OutputRecording>& tracks);
// All six members always.
json::Value media_availability_to_value(const MediaAvailability& availability);

}  // namespace quarn::protocol
