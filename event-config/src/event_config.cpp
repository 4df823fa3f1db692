/*
 * Binds the event configuration types to JSON through one pattern per type: parse from text,
 * append as text, convert to a json::Value. The functions hold no state and apply no rules of
 * their own, so checks such as validate_media_inputs have to be run on the result separately. The
 * field mapping comes from the json templates, chosen by the type argument.
 */
#include "quarn/event_config/event_config.hpp"

namespace quarn::event_config {

// A failed read comes back as the error side of the expected, so test the result before using the
// value.
std::expected<EventConfig, json::ReadError> read_event_config(std::string_view text) {
  return json::read<EventConfig>(text);
}
// Appends to out and keeps what is already there, so several values can be written into one
// buffer. Pass an empty string to get this value alone.
void write_event_config(std::string& out, const EventConfig& value) { out += json::write_text(value); }
json::Value event_config_to_value(const EventConfig& value) { return json::to_value(value); }

std::expected<InputSource, json::ReadError> read_input_source(std::string_view text) {
  return json::read<InputSource>(text);
}
void write_input_source(std::string& out, const InputSource& value) { out += json::write_text(value); }
json::Value input_source_to_value(const InputSource& value) { return json::to_value(value); }

std::expected<ListenerChannel, json::ReadError> read_listener_channel(std::string_view text) {
  return json::read<ListenerChannel>(text);
}
void write_listener_channel(std::string& out, const ListenerChannel& value) { out += json::write_text(value); }
json::Value listener_channel_to_value(const ListenerChannel& value) { return json::to_value(value); }

std::expected<ChannelRoute, json::ReadError> read_channel_route(std::string_view text) {
  return json::read<ChannelRoute>(text);
}
void write_channel_route(std::string& out, const ChannelRoute& value) { out += json::write_text(value); }
json::Value channel_route_to_value(const ChannelRoute& value) { return json::to_value(value); }

std::expected<InputKind, json::ReadError> read_input_kind(std::string_view text) {
  return json::read<InputKind>(text);
}
void write_input_kind(std::string& out, InputKind value) { out += json::write_text(value); }
json::Value input_kind_to_value(InputKind value) { return json::to_value(value); }

std::expected<OutputFormat, json::ReadError> read_output_format(std::string_view text) {
  return json::read<OutputFormat>(text);
}
void write_output_format(std::string& out, OutputFormat value) { out += json::write_text(value); }
json::Value output_format_to_value(OutputFormat value) { return json::to_value(value); }

}  // namespace quarn::event_config
