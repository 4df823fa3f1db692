#pragma once

// The WebRTC peer connection as the room client's negotiation sees it. The GStreamer
// webrtcbin connection implements it; tests drive the negotiation steps through fakes.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "quarn/room_client/room_error.hpp"

namespace quarn::room_client {

namespace asio = boost::asio;

enum class SdpType : std::uint8_t { Offer, Answer };
std::string_view sdp_type_name(SdpType type);  // "offer", "answer"

struct SessionDescription {
  SdpType type = SdpType::Offer;
  std::string sdp;
  bool operator==(const SessionDescription&) const = default;
};

enum class MediaKind : std::uint8_t { Audio, Video };

struct OfferOptions {
  bool ice_restart = false;
};

struct IceServer {
  std::vector<std::string> urls;
  std::string username;
  std::string credential;
};

class PeerConnection {
 public:
  virtual ~PeerConnection() = default;
  virtual std::expected<void, RoomError> create_data_channel(std::string_view label, bool ordered) = 0;
  virtual std::expected<void, RoomError> add_recvonly_transceiver(MediaKind kind) = 0;
  virtual asio::awaitable<std::expected<std::string, RoomError>> create_offer(OfferOptions options) = 0;
  virtual asio::awaitable<std::expected<std::string, RoomError>> create_answer() = 0;
  virtual asio::awaitable<std::expected<void, RoomError>> set_local_description(SessionDescription description) = 0;
  virtual asio::awaitable<std::expected<void, RoomError>> set_remote_description(SessionDescription description) = 0;
  virtual std::expected<void, RoomError> set_configuration(const std::vector<IceServer>& servers) = 0;
  // A local offer waits for its answer.
  virtual bool has_local_offer_without_answer() const = 0;
  virtual bool closed() const = 0;
};

// Parses a text as a session description (RFC 8866) and renders it again; none when the
// text does not parse. What the client sets and sends is always such a rendering.
std::optional<std::string> parse_session_description(SdpType type, std::string_view text);

}  // namespace quarn::room_client
