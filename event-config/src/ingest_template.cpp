/*
 * Converts ingest templates and their parts between C++ values and JSON. Each type can be parsed
 * from text, appended to a string and turned into a json::Value, with the json templates doing the
 * work for the named type. Fetch, RTMP and Icecast inputs also have an optional reader, matching
 * their optional place in a template. Whether the parts fit together is decided later by
 * validate_media_inputs, so a value that parses here can still be refused there.
 */
#include "quarn/event_config/ingest_template.hpp"

namespace quarn::event_config {

// Reads the template as one unit. A successful result says nothing about whether source_id names
// an existing source, since no configuration is at hand here.
std::expected<IngestTemplate, json::ReadError> read_ingest_template(std::string_view text) {
  return json::read<IngestTemplate>(text);
}
void write_ingest_template(std::string& out, const IngestTemplate& value) { out += json::write_text(value); }
json::Value ingest_template_to_value(const IngestTemplate& value) { return json::to_value(value); }

// Ranges and combinations, such as a channel count of 1 or 2, are not tested here;
// check_import_settings does that.
std::expected<ImportSettings, json::ReadError> read_import_settings(std::string_view text) {
  return json::read<ImportSettings>(text);
}
void write_import_settings(std::string& out, const ImportSettings& value) { out += json::write_text(value); }
json::Value import_settings_to_value(const ImportSettings& value) { return json::to_value(value); }

std::expected<FetchInput, json::ReadError> read_fetch_input(std::string_view text) {
  return json::read<FetchInput>(text);
}
// Has two layers to test: the expected tells whether reading worked, the inner optional whether an
// input was given. A successful read may still hold no FetchInput, so check both before reaching
// for the value.
std::expected<std::optional<FetchInput>, json::ReadError> read_optional_fetch_input(std::string_view text) {
  return json::read<std::optional<FetchInput>>(text);
}
// Takes a plain FetchInput, so a caller holding an optional one has to unwrap it first.
void write_fetch_input(std::string& out, const FetchInput& value) { out += json::write_text(value); }
json::Value fetch_input_to_value(const FetchInput& value) { return json::to_value(value); }

std::expected<RtmpInput, json::ReadError> read_rtmp_input(std::string_view text) {
  return json::read<RtmpInput>(text);
}
// As with the optional fetch reader, an empty optional is a successful result and not an error.
std::expected<std::optional<RtmpInput>, json::ReadError> read_optional_rtmp_input(std::string_view text) {
  return json::read<std::optional<RtmpInput>>(text);
}
void write_rtmp_input(std::string& out, const RtmpInput& value) { out += json::write_text(value); }
json::Value rtmp_input_to_value(const RtmpInput& value) { return json::to_value(value); }

std::expected<RtmpMode, json::ReadError> read_rtmp_mode(std::string_view text) { return json::read<RtmpMode>(text); }
// The mode is passed by reference, unlike the enums below, because it is a variant whose
// alternatives can carry data, such as the video source id in AudioVideo.
void write_rtmp_mode(std::string& out, const RtmpMode& value) { out += json::write_text(value); }
json::Value rtmp_mode_to_value(const RtmpMode& value) { return json::to_value(value); }

std::expected<IcecastInput, json::ReadError> read_icecast_input(std::string_view text) {
  return json::read<IcecastInput>(text);
}
// Keeps an absent Icecast input apart from a malformed one: the first is an empty optional, the
// second a ReadError.
std::expected<std::optional<IcecastInput>, json::ReadError> read_optional_icecast_input(std::string_view text) {
  return json::read<std::optional<IcecastInput>>(text);
}
void write_icecast_input(std::string& out, const IcecastInput& value) { out += json::write_text(value); }
json::Value icecast_input_to_value(const IcecastInput& value) { return json::to_value(value); }

// The profile decides which of the fetch, rtmp and icecast members a template must have, so a
// changed profile usually means changing those members too.
std::expected<ImportProfile, json::ReadError> read_import_profile(std::string_view text) {
  return json::read<ImportProfile>(text);
}
void write_import_profile(std::string& out, ImportProfile value) { out += json::write_text(value); }
json::Value import_profile_to_value(ImportProfile value) { return json::to_value(value); }

std::expected<ImportContainer, json::ReadError> read_import_container(std::string_view text) {
  return json::read<ImportContainer>(text);
}
void write_import_container(std::string& out, ImportContainer value) { out += json::write_text(value); }
json::Value import_container_to_value(ImportContainer value) { return json::to_value(value); }

std::expected<StreamEncryption, json::ReadError> read_stream_encryption(std::string_view text) {
  return json::read<StreamEncryption>(text);
}
void write_stream_encryption(std::string& out, StreamEncryption value) { out += json::write_text(value); }
json::Value stream_encryption_to_value(StreamEncryption value) { return json::to_value(value); }

std::expected<IcecastFormat, json::ReadError> read_icecast_format(std::string_view text) {
  return json::read<IcecastFormat>(text);
}
void write_icecast_format(std::string& out, IcecastFormat value) { out += json::write_text(value); }
json::Value icecast_format_to_value(IcecastFormat value) { return json::to_value(value); }

}  // namespace quarn::event_config
