#pragma once

// Where the room client's signalling goes. The access token never stands in a target: it
// travels as a bearer credential in the Authorization header (which LiveKit reads before
// the "access_token" parameter), so addresses can be logged without leaking it. Logs still
// show only scheme, host and port.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "quarn/room_client/room_error.hpp"

namespace quarn::room_client {

struct SignalAddress {
  bool tls = true;
  std::string host;  // IP literals without brackets
  std::uint16_t port = 443;
  std::string base_path;  // the address's own path without a trailing "/" ("" or "/livekit")

  // "wss://host:port", for logs.
  std::string display() const;
};

// "wss" URLs, and "ws" only towards a loopback IP literal (127.x.x.x, ::1): a name, even
// "localhost", never gets a plain connection. No user, password, query or fragment.
std::expected<SignalAddress, RoomError> parse_signal_address(std::string_view url);

// The single peer connection path takes the join request in the address; the older path
// takes the settings as query parameters.
enum class SignalPath : std::uint8_t { JoinRequest, Legacy };

// "/rtc/v1" or "/rtc" under the base path, with `parameters` (already encoded) as query.
std::string signal_target(const SignalAddress& address, SignalPath path, std::string_view parameters);
// The same target with the path segment "validate" appended.
std::string validate_target(const SignalAddress& address, SignalPath path, std::string_view parameters);

// Percent-encodes everything but unreserved characters (RFC 3986).
std::string percent_encode(std::string_view text);
// Base64 with the URL alphabet and padding, as LiveKit decodes "join_request".
std::string base64_url(std::string_view bytes);

}  // namespace quarn::room_client
