/*
 * Converts presentation jobs, and the recording kind, state and error words that go with them,
 * between JSON and typed values. Reading starts from text and can fail with a ReadError; writing
 * yields a json::Value and has no error result.
 */
#include "quarn/protocol/presentation.hpp"

#include "quarn/core/json/json.hpp"

namespace quarn::protocol {

std::expected<PresentationJob, json::ReadError> read_presentation_job(std::string_view text) {
  return json::read<PresentationJob>(text);
}
// The kind can be read on its own but has no writer beside it, unlike the job, the state and the
// error.
std::expected<RecordingKind, json::ReadError> read_recording_kind(std::string_view text) {
  return json::read<RecordingKind>(text);
}
std::expected<PresentationState, json::ReadError> read_presentation_state(std::string_view text) {
  return json::read<PresentationState>(text);
}
std::expected<PresentationError, json::ReadError> read_presentation_error(std::string_view text) {
  return json::read<PresentationError>(text);
}

json::Value presentation_job_to_value(const PresentationJob& job) { return json::to_value(job); }
json::Value presentation_state_to_value(PresentationState state) { return json::to_value(state); }
json::Value presentation_error_to_value(PresentationError error) { return json::to_value(error); }

}  // namespace quarn::protocol
