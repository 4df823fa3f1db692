/*
 * Converts VideoTiming and VideoSource to and from JSON through the json layer, as text or as a
 * json::Value. Readers report failure as json::ReadError in the expected, writers append to the
 * caller's string, and only the timing also has a reader for an optional value.
 */
#include "quarn/event_config/video_source.hpp"

namespace quarn::event_config {

std::expected<VideoTiming, json::ReadError> read_video_timing(std::string_view text) {
  return json::read<VideoTiming>(text);
}
std::expected<std::optional<VideoTiming>, json::ReadError> read_optional_video_timing(std::string_view text) {
  return json::read<std::optional<VideoTiming>>(text);
}
void write_video_timing(std::string& out, const VideoTiming& value) { out += json::write_text(value); }
json::Value video_timing_to_value(const VideoTiming& value) { return json::to_value(value); }

std::expected<VideoSource, json::ReadError> read_video_source(std::string_view text) {
  return json::read<VideoSource>(text);
}
void write_video_source(std::string& out, const VideoSource& value) { out += json::write_text(value); }
json::Value video_source_to_value(const VideoSource& value) { return json::to_value(value); }

}  // namespace quarn::event_config
