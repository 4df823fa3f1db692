/*
 * Converts records of input and output recordings, their audio segments, health and media
 * availability between JSON and typed values. Readers take text and return the record or a
 * ReadError; writers build a json::Value from a record and leave it unchanged. The JSON form
 * itself is settled by the core's json templates for each type, so these functions add no rules of
 * their own.
 */
#include "quarn/protocol/recordings.hpp"

#include "quarn/core/json/json.hpp"

namespace quarn::protocol {

std::expected<InputRecordings, json::ReadError> read_input_recordings(std::string_view text) {
  return json::read<InputRecordings>(text);
}
std::expected<InputRecording, json::ReadError> read_input_recording(std::string_view text) {
  return json::read<InputRecording>(text);
}
std::expected<RecordingHealth, json::ReadError> read_recording_health(std::string_view text) {
  return json::read<RecordingHealth>(text);
}
std::expected<OutputRecording, json::ReadError> read_output_recording(std::string_view text) {
  return json::read<OutputRecording>(text);
}
std::expected<OutputAudioSegment, json::ReadError> read_output_audio_segment(std::string_view text) {
  return json::read<OutputAudioSegment>(text);
}
std::expected<InputAudioSegment, json::ReadError> read_input_audio_segment(std::string_view text) {
  return json::read<InputAudioSegment>(text);
}
std::expected<MediaAvailability, json::ReadError> read_media_availability(std::string_view text) {
  return json::read<MediaAvailability>(text);
}

// The list readers expect one JSON text for the whole list. Their result is either a vector or an
// error, so a caller has no partial list to handle when reading fails.
std::expected<std::vector<OutputRecording>, json::ReadError> read_output_recordings(std::string_view text) {
  return json::read<std::vector<OutputRecording>>(text);
}
std::expected<std::vector<OutputAudioSegment>, json::ReadError> read_output_audio_segments(std::string_view text) {
  return json::read<std::vector<OutputAudioSegment>>(text);
}
std::expected<std::vector<InputAudioSegment>, json::ReadError> read_input_audio_segments(std::string_view text) {
  return json::read<std::vector<InputAudioSegment>>(text);
}

// Input tracks are written through the InputRecordings record, whereas output tracks also have a
// writer for a plain vector. Audio segments are read here but not written.
json::Value input_recordings_to_value(const InputRecordings& recordings) { return json::to_value(recordings); }
json::Value input_recording_to_value(const InputRecording& track) { return json::to_value(track); }
json::Value recording_health_to_value(const RecordingHealth& health) { return json::to_value(health); }
json::Value output_recording_to_value(const OutputRecording& track) { return json::to_value(track); }
json::Value output_recordings_to_value(const std::vector<OutputRecording>& tracks) { return json::to_value(tracks); }
json::Value media_availability_to_value(const MediaAvailability& availability) { return json::to_value(availability); }

}  // namespace quarn::protocol
