/*
 * Opens a signal session and brings it to the point where the service has accepted it, either as a
 * new join or as a resume. session_connect first tries the join-request path when one peer
 * connection is wanted, falls back to the legacy path on a 404, then waits for the join response
 * and hands its ICE servers to the peer connections. signal_resume uses the path named in the
 * resume request and expects a reconnect answer instead. Both go through open_or_validate and
 * first_message, and a leave request as first message ends either of them with an error.
 */
#include "quarn/room_client/session_connect.hpp"

#include <chrono>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

namespace quarn::room_client {

namespace {

// Decode also covers a message that parsed well but is of the wrong type for this point of the
// session.
RoomError unexpected_message(std::string detail) {
  return RoomError::signal_failure({.kind = SignalFailureKind::Decode, .detail = std::move(detail)});
}

RoomError leave_failure(const livekit::LeaveRequest& leave) {
  return RoomError::signal_failure({.kind = SignalFailureKind::LeaveRequest,
                                    .leave_reason = static_cast<DisconnectReason>(leave.reason()),
                                    .leave_action = static_cast<LeaveAction>(leave.action())});
}

// The first message of a session, bounded by the connect time: a stalled service closes
// the connection and the read ends.
asio::awaitable<std::expected<livekit::SignalResponse, RoomError>> first_message(SignalConnection& signal,
                                                                                  std::chrono::milliseconds limit) {
  // The handler may already be queued when the read ends; it then finds the watch
  // disarmed instead of reaching into this frame.
  struct Watch {
    // Null once the read has ended, which tells a late handler to do nothing.
    SignalConnection* signal;
    // Separates a read that ended because the timer closed the socket from one that failed by
    // itself.
    bool expired = false;
  };
  // Shared with the timer handler, since the handler can run after this coroutine frame is gone.
  auto watch = std::make_shared<Watch>(Watch{&signal});
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(limit);
  timer.async_wait([watch](const boost::system::error_code& ec) {
    // An error code here means the timer was cancelled, so the connection must stay open.
    if (ec || watch->signal == nullptr) return;
    watch->expired = true;
    watch->signal->close();
  });
  auto message = co_await signal.receive();
  // Cleared before the cancel, because a handler that is already queued arrives without an error
  // code and cancel no longer stops it.
  watch->signal = nullptr;
  timer.cancel();
  // Closing the socket makes the read fail with some transport error; the flag turns that into a
  // time-out the caller can recognise.
  if (!message && watch->expired) {
    co_return std::unexpected(RoomError::signal_failure({.kind = SignalFailureKind::Timeout, .detail = "join"}));
  }
  co_return message;
}

// Opens the connection and, if that fails and validate is set, asks the validate endpoint for a
// more precise reason. Without a verdict from there the first error stands.
asio::awaitable<std::expected<std::unique_ptr<SignalConnection>, RoomError>> open_or_validate(
    const SignalAddress& address, SignalPath path, const std::string& parameters, const core::SecretString& token,
    const SignalOptions& options, bool validate) {
  auto opened = co_await SignalConnection::open(address, signal_target(address, path, parameters), token, options);
  if (opened || !validate) co_return opened;
  // A 404 on the join-request path is answered by the caller (older path), not validated.
  if (path == SignalPath::JoinRequest && opened.error().signal.kind == SignalFailureKind::Handshake &&
      opened.error().signal.status == 404) {
    co_return opened;
  }
  // The same path and parameters are used as in the failed attempt, so the answer concerns the
  // same request.
  auto verdict = co_await validate_signal(address, validate_target(address, path, parameters), token, options);
  if (verdict) co_return std::unexpected(std::move(*verdict));
  co_return opened;
}

}  // namespace

// Both pointers may be null. A first join passes the offer if there is one, a resume passes only
// the resume data.
livekit::JoinRequest make_join_request(const RoomOptions& options, const SessionDescription* offer,
                                       const ResumeRequest* resume) {
  livekit::JoinRequest request;
  auto* client = request.mutable_client_info();
  client->set_sdk(livekit::ClientInfo::CPP);
  client->set_version(std::string(kClientVersion));
  client->set_protocol(kProtocolVersion);
  client->set_os("linux");
  request.mutable_connection_settings()->set_auto_subscribe(options.auto_subscribe);
  request.mutable_connection_settings()->set_adaptive_stream(false);
  if (offer) {
    auto* publisher_offer = request.mutable_publisher_offer();
    publisher_offer->set_type("offer");
    publisher_offer->set_sdp(offer->sdp);
    publisher_offer->set_id(0);
  }
  if (resume) {
    request.set_reconnect(true);
    request.set_reconnect_reason(resume->reason);
    request.set_participant_sid(resume->participant_sid);
  }
  return request;
}

std::string join_request_parameter(const livekit::JoinRequest& request) {
  livekit::WrappedJoinRequest wrapped;
  wrapped.set_compression(livekit::WrappedJoinRequest::NONE);
  wrapped.set_join_request(request.SerializeAsString());
  // The base64 text keeps its "=" padding, which is not allowed bare here and is escaped: the
  // single byte "A" becomes "QQ==" and then "QQ%3D%3D".
  return "join_request=" + percent_encode(base64_url(wrapped.SerializeAsString()));
}

// Carries the join settings as plain query fields for the older path, which has no place for an
// offer.
std::string legacy_parameters(const RoomOptions& options, const ResumeRequest* resume) {
  std::string query = fmt::format("auto_subscribe={}&sdk=cpp&version={}&protocol={}&adaptive_stream=0",
                                  options.auto_subscribe ? 1 : 0, kClientVersion, kProtocolVersion);
  if (resume) {
    query += fmt::format("&reconnect=1&sid={}&reconnect_reason={}", percent_encode(resume->participant_sid),
                         static_cast<int>(resume->reason));
  }
  return query;
}

asio::awaitable<std::expected<SessionStart, RoomError>> session_connect(const SignalAddress& address,
                                                                        const core::SecretString& token,
                                                                        const RoomOptions& options,
                                                                        const PeerConnectionFactory& factory,
                                                                        const RoomLog& log) {
  SessionStart start;
  std::optional<SessionDescription> initial_offer;
  // Without a factory the join-request path is still tried, only with no publisher and no offer.
  if (options.single_peer_connection && factory) {
    auto connection = factory();
    if (!connection) co_return std::unexpected(std::move(connection.error()));
    // Channels and transceivers are added before the offer is made, so that the offer describes
    // them.
    for (const auto label : kDataChannels) {
      // The flag is false for "_lossy" and true for the other labels.
      if (auto made = (*connection)->create_data_channel(label, label != "_lossy"); !made) {
        co_return std::unexpected(std::move(made.error()));
      }
    }
    // Three audio and three video sections that only receive go into the offer.
    for (const auto kind : {MediaKind::Audio, MediaKind::Audio, MediaKind::Audio, MediaKind::Video, MediaKind::Video,
                            MediaKind::Video}) {
      if (auto added = (*connection)->add_recvonly_transceiver(kind); !added) {
        co_return std::unexpected(std::move(added.error()));
      }
    }
    start.publisher = std::make_shared<PublisherTransport>(co_await asio::this_coro::executor, *connection, true, log);
    initial_offer = co_await start.publisher->make_initial_offer();
  }

  // Only a placeholder: one of the two attempts below overwrites it before it is read.
  std::expected<std::unique_ptr<SignalConnection>, RoomError> opened = std::unexpected(RoomError::internal(""));
  if (options.single_peer_connection) {
    const auto join = make_join_request(options, initial_offer ? &*initial_offer : nullptr, nullptr);
    opened = co_await open_or_validate(address, SignalPath::JoinRequest, join_request_parameter(join), token,
                                       options.signal, true);
    // Only a refused upgrade with status 404 leads to the older path. Other failures, such as a
    // 401 or a time-out, keep their error and end the connect below.
    const bool no_such_path = !opened && opened.error().kind == RoomErrorKind::Signal &&
                              opened.error().signal.kind == SignalFailureKind::Handshake &&
                              opened.error().signal.status == 404;
    if (no_such_path) {
      start.path = SignalPath::Legacy;
      // The offer went out with a request that was turned down, so the publisher must not go on
      // waiting for its answer.
      if (start.publisher) co_await start.publisher->clear_pending_offer();
    } else {
      // True only if the accepted request really carried an offer.
      start.initial_offer_sent = opened.has_value() && initial_offer.has_value();
    }
  } else {
    start.path = SignalPath::Legacy;
  }
  // Reached directly when one peer connection is not wanted, or as second attempt after the 404.
  if (start.path == SignalPath::Legacy) {
    opened = co_await open_or_validate(address, SignalPath::Legacy, legacy_parameters(options, nullptr), token,
                                       options.signal, true);
  }
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  start.signal = std::move(*opened);

  auto first = co_await first_message(*start.signal, options.signal.connect_timeout);
  if (!first) co_return std::unexpected(std::move(first.error()));
  // A leave request is checked before the join test, so that its reason and action reach the
  // caller instead of a plain decode error.
  if (first->has_leave()) co_return std::unexpected(leave_failure(first->leave()));
  if (!first->has_join()) co_return std::unexpected(unexpected_message("first message is no join response"));
  start.join = std::move(*first->mutable_join());

  // The ICE servers are known only from the join response, so the publisher, created earlier, gets
  // them here.
  std::vector<IceServer> servers;
  for (const auto& server : start.join.ice_servers()) {
    servers.push_back({{server.urls().begin(), server.urls().end()}, server.username(), server.credential()});
  }
  if (start.publisher) {
    if (auto configured = start.publisher->connection().set_configuration(servers); !configured) {
      co_return std::unexpected(std::move(configured.error()));
    }
  }
  // The legacy path uses a second peer connection for receiving, configured with the same servers
  // before it is handed over.
  if (start.path == SignalPath::Legacy && factory) {
    auto subscriber = factory();
    if (!subscriber) co_return std::unexpected(std::move(subscriber.error()));
    if (auto configured = (*subscriber)->set_configuration(servers); !configured) {
      co_return std::unexpected(std::move(configured.error()));
    }
    start.subscriber = std::move(*subscriber);
  }
  co_return start;
}

// On failure the connection is dropped with the local result, so the caller owns a connection only
// after a reconnect answer has been read.
asio::awaitable<std::expected<std::unique_ptr<SignalConnection>, RoomError>> signal_resume(
    const SignalAddress& address, const core::SecretString& token, const RoomOptions& options,
    const ResumeRequest& resume) {
  const std::string parameters = resume.path == SignalPath::JoinRequest
                                     ? join_request_parameter(make_join_request(options, nullptr, &resume))
                                     : legacy_parameters(options, &resume);
  // No validation and no change of path here: the resume keeps the path it was given, and a 404 is
  // returned as it is.
  auto opened = co_await open_or_validate(address, resume.path, parameters, token, options.signal, false);
  if (!opened) co_return opened;
  auto first = co_await first_message(**opened, options.signal.connect_timeout);
  if (!first) co_return std::unexpected(std::move(first.error()));
  if (first->has_leave()) co_return std::unexpected(leave_failure(first->leave()));
  if (!first->has_reconnect()) co_return std::unexpected(unexpected_message("first message is no reconnect answer"));
  co_return opened;
}

}  // namespace quarn::room_client
