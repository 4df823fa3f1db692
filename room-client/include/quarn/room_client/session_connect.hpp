#pragma once

// The session connect: the publisher connection and its initial offer (single peer
// connection mode), the signalling connect with the join request, the fall-back to the
// older path on a 404, the validation request after a failed upgrade, and the join
// response. Also the signal reconnection of a resume, which sends no validation request.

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

struct RoomOptions {
  bool auto_subscribe = true;
  bool single_peer_connection = true;
  int join_retries = 3;
  SignalOptions signal;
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
