/*
 * Calls the server's event space and broadcast endpoints and checks data on both sides of the
 * exchange. Each call builds its request from a catalogue entry, sends it through the authorized
 * client and parses the JSON reply into a protocol type. Bad arguments end as Invalid before
 * anything is sent, while a broadcast reply that contradicts the request becomes Server. The
 * participant link and live channel checks send nothing and judge only the values handed to them.
 */
#include "quarn/sender_client/event_spaces_api.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "quarn/core/unicode.hpp"
#include "quarn/core/url.hpp"
#include "quarn/core/utf8.hpp"
#include "quarn/event_config/text_rules.hpp"
#include "quarn/event_config/validation.hpp"
#include "quarn/sender_client/endpoint_catalogue.hpp"

namespace quarn::sender_client {
namespace {

using protocol::Event;
using protocol::EventSpace;
using protocol::EventStatus;

// A failed send is returned with its error unchanged, and the body is parsed as T only after a
// successful one.
template <class T>
asio::awaitable<ApiResult<T>> exchange(const ApiClient& client, const ApiRequest& request) {
  auto answer = co_await client.send_authorized(request);
  if (!answer) co_return std::unexpected(answer.error());
  auto record = co_await read_json_response<T>(*answer);
  co_return record;
}

// Well-formed UTF-8 without a C0 or C1 control character (DEL included).
bool free_of_controls(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // The loop relies on decode moving pos past the scalar it read; malformed bytes give no scalar
    // and end the scan with false.
    auto scalar = core::utf8::decode(text, pos);
    if (!scalar || event_config::is_control_character(*scalar)) return false;
  }
  return true;
}

bool is_running(EventStatus status) { return status == EventStatus::Live || status == EventStatus::Interrupted; }

// A loopback host that plain http may use: 127.x.x.x or ::1, never a name.
bool is_loopback_address(const core::Url& url) {
  if (url.host_kind() == core::HostKind::Ipv4) {
    auto address = url.ipv4_address();
    return address && (*address >> 24) == 127;
  }
  if (url.host_kind() == core::HostKind::Ipv6) {
    auto address = url.ipv6_address();
    constexpr std::array<std::uint16_t, 8> kLoopback{0, 0, 0, 0, 0, 0, 0, 1};
    return address && *address == kLoopback;
  }
  return false;
}

}  // namespace

// The title limit counts UTF-8 bytes, not characters, and a title made only of white space is
// refused. The config validator returns a value when it finds a problem, so an empty result means
// the config passes.
bool check_space_update(const protocol::SpaceUpdateRequest& update) {
  if (update.revision < 1) return false;
  if (update.title.size() > kSpaceTitleMaxBytes) return false;
  if (!free_of_controls(update.title)) return false;
  if (core::unicode::trim_white_space(update.title).empty()) return false;
  return !event_config::validate_event_config(update.config).has_value();
}

// Accepts a reply to an end request only if its id, status and timestamps agree. A broadcast that
// never started fails whatever its status.
bool check_ended_broadcast(const Event& event, core::Uuid broadcast_id) {
  if (event.id != broadcast_id) return false;
  if (event.status != EventStatus::Finalizing && event.status != EventStatus::Archived &&
      event.status != EventStatus::Expired) {
    return false;
  }
  if (!event.started_at) return false;
  // Having both times is enough for any of the three statuses. With just one of them set, even a
  // Finalizing event is refused.
  if (event.ended_at && event.expires_at) return true;
  // Still finalizing: the end was asked for, and neither end nor expiry is set yet.
  return event.status == EventStatus::Finalizing && event.end_requested_at && !event.ended_at && !event.expires_at;
}

asio::awaitable<ApiResult<std::vector<EventSpace>>> list_event_spaces(const ApiClient& client) {
  auto request = endpoint_request(endpoints::kEventSpaces, {});
  // The request is empty only when the number of ids does not match the holes in the endpoint's
  // path.
  if (!request) co_return std::unexpected(ErrorKind::Invalid);
  auto spaces = co_await exchange<std::vector<EventSpace>>(client, *request);
  co_return spaces;
}

asio::awaitable<ApiResult<EventSpace>> get_event_space(const ApiClient& client, core::Uuid space_id) {
  auto request = endpoint_request(endpoints::kEventSpace, {space_id});
  if (!request) co_return std::unexpected(ErrorKind::Invalid);
  auto space = co_await exchange<EventSpace>(client, *request);
  co_return space;
}

asio::awaitable<ApiResult<EventSpace>> update_event_space(const ApiClient& client, core::Uuid space_id,
                                                          const protocol::SpaceUpdateRequest& update) {
  // Checked first, so an update that breaks the local rules never reaches the network.
  if (!check_space_update(update)) co_return std::unexpected(ErrorKind::Invalid);
  auto request = endpoint_request(endpoints::kUpdateEventSpace, {space_id});
  if (!request) co_return std::unexpected(ErrorKind::Invalid);
  request->body = protocol::space_update_request_to_value(update);
  auto space = co_await exchange<EventSpace>(client, *request);
  co_return space;
}

asio::awaitable<ApiResult<EventSpace>> set_event_space_state(const ApiClient& client, core::Uuid space_id,
                                                             std::int64_t revision, bool active) {
  // Revisions start at 1 here, as in the space update check, so 0 and negative values are refused
  // locally.
  if (revision < 1) co_return std::unexpected(ErrorKind::Invalid);
  auto request = endpoint_request(endpoints::kEventSpaceState, {space_id});
  if (!request) co_return std::unexpected(ErrorKind::Invalid);
  request->body = protocol::space_state_request_to_value(protocol::SpaceStateRequest{revision, active});
  auto space = co_await exchange<EventSpace>(client, *request);
  co_return space;
}

asio::awaitable<ApiResult<Event>> get_broadcast(const ApiClient& client, core::Uuid space_id,
                                                core::Uuid broadcast_id) {
  auto request = endpoint_request(endpoints::kBroadcast, {space_id, broadcast_id});
  if (!request) co_return std::unexpected(ErrorKind::Invalid);
  auto event = co_await exchange<Event>(client, *request);
  // A well-formed event with another id counts as a server error; a failed exchange skips this
  // test and keeps its own error.
  if (event && event->id != broadcast_id) co_return std::unexpected(ErrorKind::Server);
  co_return event;
}

asio::awaitable<ApiResult<Event>> end_broadcast(const ApiClient& client, core::Uuid space_id,
                                                core::Uuid broadcast_id) {
  auto request = endpoint_request(endpoints::kEndBroadcast, {space_id, broadcast_id});
  if (!request) co_return std::unexpected(ErrorKind::Invalid);
  auto event = co_await exchange<Event>(client, *request);
  // A parsed reply is not enough: the event must also show that the end was requested or has taken
  // place.
  if (event && !check_ended_broadcast(*event, broadcast_id)) co_return std::unexpected(ErrorKind::Server);
  co_return event;
}

// Tests a server-supplied link piece by piece and answers every mismatch with the same Server
// error, so the caller cannot tell which rule failed. The parsed URL serves the structural tests,
// the raw text the length and control character tests.
ApiResult<void> check_participant_link(const protocol::SpaceParticipantLink& link, core::Uuid expected_space_id,
                                       bool server_uses_http) {
  const auto refused = std::unexpected(ErrorKind::Server);
  auto url = core::Url::parse(link.url);
  if (!url) return refused;
  if (link.event_space_id != expected_space_id) return refused;
  // Only a link already in normalised form is used: what is shown is what is opened.
  if (link.url.size() > kParticipantLinkMaxBytes || url->href() != link.url) return refused;
  if (!free_of_controls(link.url)) return refused;
  if (url->scheme() != "https") {
    if (url->scheme() != "http" || !server_uses_http || !is_loopback_address(*url)) return refused;
  }
  if (url->host_kind() == core::HostKind::None || url->host_kind() == core::HostKind::Empty) return refused;
  if (!url->username().empty() || url->has_password()) return refused;
  // The path must match in full, so a trailing slash, an extra segment or another space's id is
  // refused.
  if (url->has_opaque_path() || url->path() != "/listen/" + expected_space_id.to_string()) return refused;
  if (url->query() || url->fragment()) return refused;
  return {};
}

// Decides locally whether a channel may be added to a running event. Conflict means the event's
// state or revision does not allow the change, Invalid that the request itself is wrong; the state
// is tested first, so a request with both problems reports Conflict.
ApiResult<void> check_live_channel_request(const Event& event, const protocol::ChannelAddRequest& request) {
  // The largest 64-bit revision is refused as well, since it cannot be raised by one without
  // overflow.
  if (event.id.is_nil() || event.revision < 1 || event.revision == std::numeric_limits<std::int64_t>::max() ||
      event.revision != request.expected_revision || !is_running(event.status) || event.end_requested_at ||
      event.ended_at) {
    return std::unexpected(ErrorKind::Conflict);
  }
  const event_config::ListenerChannel& channel = request.channel;
  // get_if gives null when the route holds another alternative, so only translation routes get
  // past the next test.
  const auto* route = std::get_if<event_config::TranslationRoute>(&channel.route);
  if (request.operation_id.is_nil() || channel.id.is_nil() || route == nullptr) {
    return std::unexpected(ErrorKind::Invalid);
  }
  const auto& channels = event.config.channels;
  // Channel ids must be unique within the event, so sending a channel that is already present
  // gives Invalid.
  if (std::any_of(channels.begin(), channels.end(), [&](const auto& c) { return c.id == channel.id; })) {
    return std::unexpected(ErrorKind::Invalid);
  }
  const auto& sources = event.config.sources;
  // The route must name a source the event already has; an event without sources fails here too,
  // because none_of is true for an empty list.
  if (std::none_of(sources.begin(), sources.end(), [&](const auto& s) { return s.id == route->source_id; })) {
    return std::unexpected(ErrorKind::Invalid);
  }
  // The channel is added to a copy, so the validator judges the config as it would stand
  // afterwards while the caller's event stays unchanged.
  event_config::EventConfig extended = event.config;
  extended.channels.push_back(channel);
  if (event_config::validate_event_config(extended)) return std::unexpected(ErrorKind::Invalid);
  return {};
}

}  // namespace quarn::sender_client
