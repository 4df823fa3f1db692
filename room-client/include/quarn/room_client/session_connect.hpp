#pragma once

// The session connect: the publisher connection and its initial offer (single peer
// connection mode), the signalling connect with the join request, the fall-back to the
// older path on a 404, the validation request after a failed upgrade, and the join
// response. Also the signal reconnection of a resume, which sends no validation request.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "livekit_signal.pb.h"
#include "quarn/core/secret_string.hpp"
#include "quarn/room_client/peer_connection.hpp"
#include "quarn/room_client/publisher_transport.hpp"
#include "quarn/room_client/room_error.hpp"
#include "quarn/room_client/room_log.hpp"
#include "quarn/room_client/signal_address.hpp"
#include "quarn/room_client/signal_connection.hpp"

namespace quarn::room_client {

inline constexpr int kProtocolVersion = 16;
inline constexpr std::string_view kClientVersion = "1.5.4";

// How a joined room watches and restores its connection. The defaults suit a real
// service; tests shorten them.
struct RoomTimings {
  // When the join response names no ping interval or time-out: a signal connection
  // that answers nothing for `ping_timeout` is closed and the room reconnects.
  std::chrono::milliseconds ping_interval = std::chrono::seconds(5);
  std::chrono::milliseconds ping_timeout = std::chrono::seconds(15);
  // The wait before reconnect attempt 2 and after; it doubles up to the cap.
  std::chrono::milliseconds backoff_first = std::chrono::milliseconds(300);
  std::chrono::milliseconds backoff_cap = std::chrono::seconds(7);
  // A restored connection counts as recovered once it has held this long: losing it
  // earlier goes on with the attempts (and the backoff) of the reconnection before.
  std::chrono::milliseconds recovery_hold = std::chrono::seconds(10);
  // How long a close waits for the service to take the leave request.
  std::chrono::milliseconds close_limit = std::chrono::seconds(5);
  // How long a new media connection may take to connect before the room reconnects.
  std::chrono::milliseconds media_connect_limit = std::chrono::seconds(20);
};

struct RoomOptions {
  bool auto_subscribe = true;
  bool single_peer_connection = true;
  int join_retries = 3;
  SignalOptions signal;
  RoomTimings timings;
};

// Makes a peer connection; null factory: signalling only (no media).
using PeerConnectionFactory = std::function<std::expected<std::shared_ptr<PeerConnection>, RoomError>()>;

struct SessionStart {
  std::unique_ptr<SignalConnection> signal;
  livekit::JoinResponse join;
  SignalPath path = SignalPath::JoinRequest;
  std::shared_ptr<PublisherTransport> publisher;
  std::shared_ptr<PeerConnection> subscriber;  // only on the older path
  bool initial_offer_sent = false;
};

// The data channels of the publisher connection, in the order they are made.
inline constexpr std::array<std::string_view, 3> kDataChannels = {"_reliable", "_lossy", "_data_track"};

asio::awaitable<std::expected<SessionStart, RoomError>> session_connect(const SignalAddress& address,
                                                                        const core::SecretString& token,
                                                                        const RoomOptions& options,
                                                                        const PeerConnectionFactory& factory,
                                                                        const RoomLog& log);

struct ResumeRequest {
  SignalPath path = SignalPath::JoinRequest;
  std::string participant_sid;
  livekit::ReconnectReason reason = livekit::RR_SIGNAL_DISCONNECTED;
};

// Reopens the signalling of an existing session and waits for the service's reconnect
// answer. A refused upgrade stays a Handshake failure: no validation request here.
asio::awaitable<std::expected<std::unique_ptr<SignalConnection>, RoomError>> signal_resume(
    const SignalAddress& address, const core::SecretString& token, const RoomOptions& options,
    const ResumeRequest& resume);

// The encoded join request as the "join_request" parameter carries it (base64 of a
// WrappedJoinRequest without compression).
std::string join_request_parameter(const livekit::JoinRequest& request);
// The older path's query parameters.
std::string legacy_parameters(const RoomOptions& options, const ResumeRequest* resume);
livekit::JoinRequest make_join_request(const RoomOptions& options, const SessionDescription* offer,
                                       const ResumeRequest* resume);

}  // namespace quarn::room_client
