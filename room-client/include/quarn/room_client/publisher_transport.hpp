#pragma once

// The negotiation of the room client's own descriptions. Every offer of a publisher
// transport in single peer connection mode, the initial one included, and every answer
// of the subscriber connection asks for stereo Opus (force_opus_stereo) and is parsed
// again before it is set or sent; descriptions from the service are applied as received.

#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "quarn/room_client/peer_connection.hpp"
#include "quarn/room_client/room_error.hpp"
#include "quarn/room_client/room_log.hpp"
#include "quarn/sender_client/fifo_mutex.hpp"

namespace quarn::room_client {

using SdpParser = std::function<std::optional<std::string>(SdpType, std::string_view)>;
// Sends a finished description to the room service.
using DescriptionSender = std::function<asio::awaitable<std::expected<void, RoomError>>(SessionDescription)>;

class PublisherTransport {
 public:
  // `single_peer_connection` is fixed for the transport's life: only such a transport
  // rewrites its offers.
  PublisherTransport(asio::any_io_executor executor, std::shared_ptr<PeerConnection> connection,
                     bool single_peer_connection, RoomLog log, SdpParser parser = parse_session_description);

  PeerConnection& connection() { return *connection_; }
  bool single_peer_connection() const { return single_peer_connection_; }
  void set_offer_handler(DescriptionSender handler) { offer_handler_ = std::move(handler); }

  // The offer that travels in the join request: made before signalling, receive-only and
  // stereo rewritten, kept as the pending initial offer (not yet the local description).
  // None (after a WARN "failed to create initial publisher offer: ...") when it fails, and
  // none without a log on a transport without single peer connection mode.
  asio::awaitable<std::optional<SessionDescription>> make_initial_offer();

  // Every later offer: guards, create, rewrite, set as local description, hand to the
  // offer handler. Fails with "Invalid stereo offer SDP" when the rewrite does not parse.
  asio::awaitable<std::expected<void, RoomError>> negotiate(OfferOptions options);

  // The service's answer, applied as received; the pending initial offer, when there is
  // one, becomes the local description first. A renegotiation that became due meanwhile
  // runs afterwards.
  asio::awaitable<std::expected<void, RoomError>> apply_answer(SessionDescription answer);

  // The older signalling path carries no join request: the pending offer is dropped.
  asio::awaitable<void> clear_pending_offer();
  asio::awaitable<bool> has_pending_offer();
  asio::awaitable<bool> renegotiation_due();

 private:
  asio::awaitable<std::expected<SessionDescription, RoomError>> rewrite_initial(std::string created);

  std::shared_ptr<PeerConnection> connection_;
  const bool single_peer_connection_;
  RoomLog log_;
  SdpParser parse_;
  DescriptionSender offer_handler_;
  sender_client::FifoMutex lock_;
  std::optional<SessionDescription> pending_initial_offer_;
  bool renegotiation_due_ = false;
  bool ice_restarting_ = false;
};

// The receive-only rewrite as the negotiation applies it: when "a=inactive" lines of RTP
// sections change, the result is parsed; none when nothing changed or it did not parse.
std::optional<std::string> receive_only_offer(const SdpParser& parse, std::string_view offer);

// The subscriber's answer to an offer of the service (only without single peer connection
// mode): the offer is set unchanged, the answer is stereo rewritten and parsed every time,
// then set and sent. Fails with "Invalid stereo answer SDP" when the rewrite does not parse.
asio::awaitable<std::expected<void, RoomError>> answer_subscriber_offer(PeerConnection& subscriber,
                                                                        bool single_peer_connection,
                                                                        SessionDescription offer,
                                                                        const DescriptionSender& send,
                                                                        const RoomLog& log,
                                                                        const SdpParser& parse = parse_session_description);

}  // namespace quarn::room_client
