/*
 * Reads event spaces and their participant links from JSON text, turns space requests into JSON
 * values and checks the form of access codes. Readers return the value or the read error. The
 * conversions to JSON do not call the access code check, so a caller that wants it must run it
 * first.
 */
#include "quarn/protocol/event_space.hpp"

#include <algorithm>

namespace quarn::protocol {

std::expected<EventSpace, json::ReadError> read_event_space(std::string_view text) {
  return json::read<EventSpace>(text);
}
std::expected<std::vector<EventSpace>, json::ReadError> read_event_space_list(std::string_view text) {
  return json::read<std::vector<EventSpace>>(text);
}
std::expected<DuplicatedEventSpace, json::ReadError> read_duplicated_event_space(std::string_view text) {
  return json::read<DuplicatedEventSpace>(text);
}
std::expected<SpaceParticipantLink, json::ReadError> read_space_participant_link(std::string_view text) {
  return json::read<SpaceParticipantLink>(text);
}

// Accepts 1 to kAccessCodeMaxBytes ASCII letters or digits. An empty code needs its own test,
// since all_of is true for an empty range; "AB-12" fails on the hyphen.
bool access_code_fits(std::string_view code) {
  const auto alnum = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  return !code.empty() && code.size() <= kAccessCodeMaxBytes && std::all_of(code.begin(), code.end(), alnum);
}

json::Value space_access_to_value(const SpaceAccess& access) { return json::to_value(access); }
json::Value space_state_request_to_value(const SpaceStateRequest& request) { return json::to_value(request); }
json::Value space_access_request_to_value(const SpaceAccessRequest& request) { return json::to_value(request); }
json::Value space_update_request_to_value(const SpaceUpdateRequest& request) { return json::to_value(request); }
json::Value space_duplicate_request_to_value(const SpaceDuplicateRequest& request) {
  return json::to_value(request);
}
json::Value new_space_request_to_value(const NewSpaceRequest& request) { return json::to_value(request); }

}  // namespace quarn::protocol
