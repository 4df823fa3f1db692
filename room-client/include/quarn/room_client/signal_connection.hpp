#pragma once

// The signalling web socket to the room service: LiveKit's SignalRequest and
// SignalResponse messages, one protobuf message per binary frame. TLS always verifies the
// service against the system roots (plus a test CA when given) and its host name.

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "livekit_signal.pb.h"
#include "quarn/core/secret_string.hpp"
#include "quarn/room_client/room_error.hpp"
#include "quarn/room_client/signal_address.hpp"

namespace quarn::room_client {

namespace asio = boost::asio;

struct SignalOptions {
  // Bounds TCP connect, TLS and the upgrade together.
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(10);
  // LiveKit's validation request is limited to 3 seconds.
  std::chrono::milliseconds validate_timeout = std::chrono::seconds(3);
  std::size_t message_limit = 1024 * 1024;
  std::size_t validate_body_limit = 16 * 1024;
  std::string extra_ca_pem;  // a test CA
};

class SignalConnection {
 public:
  virtual ~SignalConnection() = default;

  // Opens the web socket to `target` (a path with query, no secret); the token goes in
  // the Authorization header. A refused upgrade is a Handshake failure with its status.
  static asio::awaitable<std::expected<std::unique_ptr<SignalConnection>, RoomError>> open(
      const SignalAddress& address, std::string target, const core::SecretString& token, const SignalOptions& options);

  virtual asio::awaitable<std::expected<void, RoomError>> send(const livekit::SignalRequest& request) = 0;
  // The next message; Closed once the service closed the connection.
  virtual asio::awaitable<std::expected<livekit::SignalResponse, RoomError>> receive() = 0;
  // Closes the socket at once; pending operations end with a failure.
  virtual void close() = 0;
};

// LiveKit's validation request after a failed upgrade: a GET of `target` (the validate
// path) over https for wss and http for ws. A 4xx answer is a ClientError and a 5xx a
// ServerError, with status and (bounded) body; any other outcome is none, and the caller
// keeps the upgrade's failure.
asio::awaitable<std::optional<RoomError>> validate_signal(const SignalAddress& address, std::string target,
                                                          const core::SecretString& token,
                                                          const SignalOptions& options);

}  // namespace quarn::room_client
