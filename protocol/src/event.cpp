/*
 * Reads events, lists of events and notices from JSON text, and turns the requests for a notice
 * and for adding a channel into JSON values. Read errors go back to the caller unchanged.
 */
#include "quarn/protocol/event.hpp"

namespace quarn::protocol {

std::expected<Event, json::ReadError> read_event(std::string_view text) { return json::read<Event>(text); }
std::expected<std::vector<Event>, json::ReadError> read_event_list(std::string_view text) {
  return json::read<std::vector<Event>>(text);
}
std::expected<EventNotice, json::ReadError> read_event_notice(std::string_view text) {
  return json::read<EventNotice>(text);
}

json::Value notice_request_to_value(const NoticeRequest& request) { return json::to_value(request); }
json::Value channel_add_request_to_value(const ChannelAddRequest& request) { return json::to_value(request); }

}  // namespace quarn::protocol
