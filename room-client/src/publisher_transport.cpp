/*
 * Carries out the offer and answer exchange for the publishing connection, and answers offers on
 * the subscribing one. Descriptions made by the connection are rewritten as text, to receive where
 * sections are inactive and to use stereo Opus, and parsed before use. In single-connection mode
 * an initial offer can be made ahead and is held back until its answer arrives. An asynchronous
 * lock guards the negotiation state, and a request that comes while an offer is open is remembered
 * and carried out after the answer.
 */
#include "quarn/room_client/publisher_transport.hpp"

#include <fmt/format.h>

#include "quarn/room_client/audio_sdp.hpp"

namespace quarn::room_client {

namespace {

void write_log(const RoomLog& log, core::LogLevel level, const std::string& text) {
  if (log) log(level, kEngineLogTarget, text);
}

}  // namespace

// An empty result has two meanings, nothing to rewrite or a rewrite that did not parse. negotiate
// needs to tell them apart for its warning, so it does these steps itself.
std::optional<std::string> receive_only_offer(const SdpParser& parse, std::string_view offer) {
  const std::string rewritten = rewrite_inactive_to_recvonly(offer);
  if (rewritten == offer) return std::nullopt;
  return parse(SdpType::Offer, rewritten);
}

PublisherTransport::PublisherTransport(asio::any_io_executor executor, std::shared_ptr<PeerConnection> connection,
                                       bool single_peer_connection, RoomLog log, SdpParser parser)
    : connection_(std::move(connection)),
      single_peer_connection_(single_peer_connection),
      log_(std::move(log)),
      parse_(std::move(parser)),
      lock_(std::move(executor)) {}

asio::awaitable<std::expected<SessionDescription, RoomError>> PublisherTransport::rewrite_initial(std::string created) {
  std::string current = std::move(created);
  // A receive-only result that does not parse is dropped without a word: the offer as
  // created still describes what we want to receive.
  if (auto receive_only = receive_only_offer(parse_, current)) current = std::move(*receive_only);
  // Parsed every time, also when the stereo rewrite changed nothing.
  auto stereo = parse_(SdpType::Offer, force_opus_stereo(current));
  if (!stereo) co_return std::unexpected(RoomError::internal(std::string(kInvalidInitialStereo)));
  co_return SessionDescription{SdpType::Offer, std::move(*stereo)};
}

asio::awaitable<std::optional<SessionDescription>> PublisherTransport::make_initial_offer() {
  {
    auto guard = co_await lock_.lock();
    if (!single_peer_connection_) co_return std::nullopt;
  }
  // The lock is not held while the offer is made.
  auto created = co_await connection_->create_offer(OfferOptions{.ice_restart = false});
  std::expected<SessionDescription, RoomError> offer = std::unexpected(RoomError::internal(""));
  if (created) {
    offer = co_await rewrite_initial(std::move(*created));
  } else {
    offer = std::unexpected(std::move(created.error()));
  }
  if (!offer) {
    write_log(log_, core::LogLevel::Warn,
              "failed to create initial publisher offer: " + display_text(offer.error()));
    co_return std::nullopt;
  }
  auto guard = co_await lock_.lock();
  // Only remembered, not yet set as the local description; apply_answer does that when the answer
  // comes. Until then negotiate makes no other offer.
  pending_initial_offer_ = *offer;
  co_return std::move(*offer);
}

asio::awaitable<std::expected<void, RoomError>> PublisherTransport::negotiate(OfferOptions options) {
  auto guard = co_await lock_.lock();
  if (options.ice_restart) ice_restarting_ = true;
  // An unanswered offer blocks a new one, so the request is noted and reported as success. An ICE
  // restart may overtake an offer already set locally, but not a pending initial one. Several
  // requests in this state lead to one follow-up offer.
  if (pending_initial_offer_ || (connection_->has_local_offer_without_answer() && !options.ice_restart)) {
    renegotiation_due_ = true;
    co_return std::expected<void, RoomError>{};
  }
  if (connection_->closed()) {
    write_log(log_, core::LogLevel::Warn, "publisher connection closed; offer not made");
    co_return std::expected<void, RoomError>{};
  }
  auto created = co_await connection_->create_offer(options);
  if (!created) co_return std::unexpected(std::move(created.error()));
  std::string current = std::move(*created);

  if (single_peer_connection_) {
    const std::string receive_only_text = rewrite_inactive_to_recvonly(current);
    if (receive_only_text != current) {
      // A failed receive-only rewrite costs a warning and the offer goes on as created, whereas a
      // failed stereo rewrite below ends the negotiation.
      if (auto parsed = parse_(SdpType::Offer, receive_only_text)) {
        current = std::move(*parsed);
      } else {
        write_log(log_, core::LogLevel::Warn, "receive-only rewrite of the publisher offer did not parse");
      }
    }
    std::string stereo = force_opus_stereo(current);
    // Parsed only if the text changed, unlike in rewrite_initial.
    if (stereo != current) {
      auto parsed = parse_(SdpType::Offer, stereo);
      if (!parsed) co_return std::unexpected(RoomError::internal(std::string(kInvalidStereoOffer)));
      current = std::move(*parsed);
    }
  }
  // No start-bitrate rewrite follows: this client publishes no video.

  const SessionDescription offer{SdpType::Offer, std::move(current)};
  // Set locally before it is sent, so the connection is ready for the answer. The flags are
  // cleared after this succeeds; on an error they keep their values and the request stays due.
  auto set = co_await connection_->set_local_description(offer);
  if (!set) co_return std::unexpected(std::move(set.error()));
  renegotiation_due_ = false;
  ice_restarting_ = false;
  if (!offer_handler_) co_return std::expected<void, RoomError>{};
  // Awaited with the lock held, so an apply_answer that arrives during sending waits until the
  // handler is done.
  auto sent = co_await offer_handler_(offer);
  co_return sent;
}

asio::awaitable<std::expected<void, RoomError>> PublisherTransport::apply_answer(SessionDescription answer) {
  bool follow_up = false;
  {
    auto guard = co_await lock_.lock();
    // Used once: later answers find the slot empty, whatever happens below.
    auto pending = std::exchange(pending_initial_offer_, std::nullopt);
    if (pending) {
      // The held-back offer has to become the local description first, since an answer is valid
      // only against a local offer.
      auto set_local = co_await connection_->set_local_description(std::move(*pending));
      if (!set_local) co_return std::unexpected(std::move(set_local.error()));
    }
    auto set_remote = co_await connection_->set_remote_description(std::move(answer));
    if (!set_remote) co_return std::unexpected(std::move(set_remote.error()));
    // Copied while locked; the guard ends with this block because negotiate takes the same lock.
    follow_up = renegotiation_due_;
  }
  if (!follow_up) co_return std::expected<void, RoomError>{};
  auto negotiated = co_await negotiate({});
  co_return negotiated;
}

// Dropping the held offer lets the next negotiate make one, instead of waiting for an answer to an
// offer that is no longer wanted.
asio::awaitable<void> PublisherTransport::clear_pending_offer() {
  auto guard = co_await lock_.lock();
  pending_initial_offer_.reset();
}

asio::awaitable<bool> PublisherTransport::has_pending_offer() {
  auto guard = co_await lock_.lock();
  co_return pending_initial_offer_.has_value();
}

asio::awaitable<bool> PublisherTransport::renegotiation_due() {
  auto guard = co_await lock_.lock();
  co_return renegotiation_due_;
}

// Runs the answering side in the order WebRTC demands: remote offer, created answer, local answer,
// then sending. The first failing step ends it with its error, so nothing is sent that was not
// applied locally.
asio::awaitable<std::expected<void, RoomError>> answer_subscriber_offer(PeerConnection& subscriber,
                                                                        bool single_peer_connection,
                                                                        SessionDescription offer,
                                                                        const DescriptionSender& send,
                                                                        const RoomLog& log, const SdpParser& parse) {
  // With a single connection there is no subscriber side to negotiate, so the offer is logged and
  // reported as success, not as an error.
  if (single_peer_connection) {
    write_log(log, core::LogLevel::Warn, "subscriber offer ignored in single peer connection mode");
    co_return std::expected<void, RoomError>{};
  }
  auto set_remote = co_await subscriber.set_remote_description(std::move(offer));
  if (!set_remote) co_return std::unexpected(std::move(set_remote.error()));
  auto created = co_await subscriber.create_answer();
  if (!created) co_return std::unexpected(std::move(created.error()));
  // Parsed even if the stereo rewrite changed nothing, and the parser's text, not the created one,
  // is both applied and sent.
  auto parsed = parse(SdpType::Answer, force_opus_stereo(*created));
  if (!parsed) co_return std::unexpected(RoomError::internal(std::string(kInvalidStereoAnswer)));
  const SessionDescription answer{SdpType::Answer, std::move(*parsed)};
  auto set_local = co_await subscriber.set_local_description(answer);
  if (!set_local) co_return std::unexpected(std::move(set_local.error()));
  auto sent = co_await send(answer);
  co_return sent;
}

}  // namespace quarn::room_client
