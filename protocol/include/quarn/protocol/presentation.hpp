#pragma once

// A presentation job: the server prepares one range of a recorded track as MP3 for the
// archive. The job is created, then asked for its state until it is ready or failed.
// Whether a job is consistent (ranges, parts, error against state) is the API client's
// check; the reader takes every value of a member's JSON type.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "quarn/core/json/core_types.hpp"
#include "quarn/core/json/error.hpp"
#include "quarn/core/json/record.hpp"
#include "quarn/core/json/value.hpp"
#include "quarn/core/time.hpp"
#include "quarn/core/uuid.hpp"
#include "quarn/protocol/enums.hpp"

namespace quarn::protocol {

namespace json = core::json;

struct PresentationJob {
  core::Uuid id;
  RecordingKind kind = RecordingKind::Input;
  core::Uuid track_id;
  PresentationState state = PresentationState::Queued;
  std::int64_t first_sample = 0;
  std::int64_t end_sample = 0;
  std::int16_t channels = 0;
  std::int64_t processed_samples = 0;
  core::Timestamp expires_at;
  std::optional<std::int64_t> gap_samples;
  std::optional<std::uint64_t> part_count;
  std::optional<PresentationError> error;
  friend bool operator==(const PresentationJob&, const PresentationJob&) = default;
};
// The written form holds all twelve members; absent ones are null (the archive
// compares two values of the same job, so none may come and go).
constexpr auto json_schema(json::Tag<PresentationJob>) {
  return json::record<PresentationJob>(
      "PresentationJob", json::Unknown::Ignore, json::req("id", &PresentationJob::id),
      json::req("kind", &PresentationJob::kind), json::req("track_id", &PresentationJob::track_id),
      json::req("state", &PresentationJob::state), json::req("first_sample", &PresentationJob::first_sample),
      json::req("end_sample", &PresentationJob::end_sample), json::req("channels", &PresentationJob::channels),
      json::req("processed_samples", &PresentationJob::processed_samples),
      json::req("expires_at", &PresentationJob::expires_at), json::opt("gap_samples", &PresentationJob::gap_samples),
      json::opt("part_count", &PresentationJob::part_count), json::opt("error", &PresentationJob::error));
}

// One JSON document each (then only white space).
std::expected<PresentationJob, json::ReadError> read_presentation_job(std::string_view text);
// A name as a string, or a one-key object whose value is null ({"ready": null}).
std::expected<RecordingKind, json::ReadError> read_recording_kind(std::string_view text);
std::expected<PresentationState, json::ReadError> read_presentation_state(std::string_view text);
std::expected<PresentationError, json::ReadError> read_presentation_error(std::string_view text);

// Value forms (objects keep their members in byte order of the names).
json::Value presentation_job_to_value(const PresentationJob& job);
json::Value presentation_state_to_value(PresentationState state);
json::Value presentation_error_to_value(PresentationError error);

}  // namespace quarn::protocol
