/*
 * Turns JSON text into recordings, confirmed texts, caption and monitor values, and recordings
 * back into JSON values. Each reader names its result type to the generic JSON reader and passes
 * on the value or the read error unchanged. The functions keep no state, so they can be called in
 * any order.
 */
#include "quarn/protocol/captions.hpp"

#include "quarn/core/json/json.hpp"

namespace quarn::protocol {

std::expected<TextRecordings, json::ReadError> read_text_recordings(std::string_view text) {
  return json::read<TextRecordings>(text);
}
std::expected<TextRecording, json::ReadError> read_text_recording(std::string_view text) {
  return json::read<TextRecording>(text);
}
std::expected<ConfirmedText, json::ReadError> read_confirmed_text(std::string_view text) {
  return json::read<ConfirmedText>(text);
}
// The outcome covers the list as a whole: the caller gets the vector or an error, not both.
std::expected<std::vector<ConfirmedText>, json::ReadError> read_confirmed_texts(std::string_view text) {
  return json::read<std::vector<ConfirmedText>>(text);
}
std::expected<CaptionFrame, json::ReadError> read_caption_frame(std::string_view text) {
  return json::read<CaptionFrame>(text);
}
std::expected<CaptionCue, json::ReadError> read_caption_cue(std::string_view text) {
  return json::read<CaptionCue>(text);
}
std::expected<MonitorTexts, json::ReadError> read_monitor_texts(std::string_view text) {
  return json::read<MonitorTexts>(text);
}
std::expected<MonitorText, json::ReadError> read_monitor_text(std::string_view text) {
  return json::read<MonitorText>(text);
}
std::expected<MonitorOriginal, json::ReadError> read_monitor_original(std::string_view text) {
  return json::read<MonitorOriginal>(text);
}

// Gives a JSON value, not text, so serialising is left to the caller.
json::Value text_recording_to_value(const TextRecording& recording) { return json::to_value(recording); }
json::Value text_recordings_to_value(const std::vector<TextRecording>& recordings) {
  return json::to_value(recordings);
}

}  // namespace quarn::protocol
