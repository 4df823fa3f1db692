#pragma once

// The organisation's event spaces and their broadcasts: list and read spaces, change
// a space's title, date and configuration, switch it on or off, read one broadcast and
// end it. Each operation is one authorised request; what the server sends back is
// checked against what was asked before anyone acts on it. The participant-link and
// live-channel checks are here too, for the callers that build those requests
// themselves. No operation checks a capability: its caller does where it needs one.

#include <cstdint>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "quarn/core/uuid.hpp"
#include "quarn/protocol/event.hpp"
#include "quarn/protocol/event_space.hpp"
#include "quarn/sender_client/api_client.hpp"

namespace quarn::sender_client {

// Longest title of a space, in bytes before trimming.
inline constexpr std::size_t kSpaceTitleMaxBytes = 200;
// Longest participant link, in bytes.
inline constexpr std::size_t kParticipantLinkMaxBytes = 2048;

// Every space of the organisation, in the server's order.
asio::awaitable<ApiResult<std::vector<protocol::EventSpace>>> list_event_spaces(const ApiClient& client);

// One space as the server sends it.
asio::awaitable<ApiResult<protocol::EventSpace>> get_event_space(const ApiClient& client, core::Uuid space_id);

// Saves title, next date and configuration; the answer is the space after the change.
// A request that fails `check_space_update` is Invalid and is not sent.
asio::awaitable<ApiResult<protocol::EventSpace>> update_event_space(const ApiClient& client, core::Uuid space_id,
                                                                    const protocol::SpaceUpdateRequest& update);

// Switches the space on (active) or off. A revision below 1 is Invalid and not sent.
asio::awaitable<ApiResult<protocol::EventSpace>> set_event_space_state(const ApiClient& client, core::Uuid space_id,
                                                                       std::int64_t revision, bool active);

// One broadcast of the space; a record of another broadcast is Server.
asio::awaitable<ApiResult<protocol::Event>> get_broadcast(const ApiClient& client, core::Uuid space_id,
                                                          core::Uuid broadcast_id);

// Ends the broadcast. The answer must be the same broadcast, started and ended (or
// still finalizing after the end was asked for), else Server: a broadcast that the
// server reports as still running has not ended, whatever the status code said.
asio::awaitable<ApiResult<protocol::Event>> end_broadcast(const ApiClient& client, core::Uuid space_id,
                                                          core::Uuid broadcast_id);

// The pre-checks of an update: revision at least 1; a title of at most 200 bytes,
// well-formed, not blank after trimming white space and without control characters;
// a configuration that passes validation.
bool check_space_update(const protocol::SpaceUpdateRequest& update);

// Whether an end answer shows the requested broadcast ended.
bool check_ended_broadcast(const protocol::Event& event, core::Uuid broadcast_id);

// The participant link as the server sent it, before it is shown, copied or opened:
// an absolute https link in normalised form to "/listen/<space id>" without
// credentials, query or fragment. Plain http passes only for a loopback address
// (127.x.x.x or ::1) and only while the server itself is reached over http. Any
// failure is Server.
ApiResult<void> check_participant_link(const protocol::SpaceParticipantLink& link, core::Uuid expected_space_id,
                                       bool server_uses_http);

// Before a listener channel is added to a running broadcast: Conflict when the loaded
// broadcast is not the running one the request expects, Invalid when the channel does
// not fit its configuration.
ApiResult<void> check_live_channel_request(const protocol::Event& event, const protocol::ChannelAddRequest& request);

}  // namespace quarn::sender_client
