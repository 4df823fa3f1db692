#pragma once

// The WebRTC peer connection as the room client's negotiation sees it. The GStreamer
// webrtcbin connection implements it; tests drive the negotiation steps through fakes.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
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

// One ICE candidate as LiveKit's trickle messages carry it (the browser's
// RTCIceCandidateInit): the "candidate:..." line and the media section it belongs to.
struct IceCandidate {
  std::string candidate;
  std::string sdp_mid;
  int sdp_mline_index = 0;
  bool operator==(const IceCandidate&) const = default;
};

// A remote media stream that started arriving: the media section and the stream and
// track ids of its "a=msid" line (LiveKit: "<participant sid>|<track sid>" and the track sid).
struct RemoteTrack {
  MediaKind kind = MediaKind::Audio;
  std::string mid;
  std::string stream_id;
  std::string track_id;
};

using IceCandidateHandler = std::function<void(IceCandidate)>;
using RemoteTrackHandler = std::function<void(RemoteTrack)>;
// Interleaved two-channel PCM at the output's rate of one remote audio track. Called on
// the media library's streaming thread, never on the room's executor.
using AudioSink = std::function<void(const std::string& track_id, std::span<const std::int16_t> pcm)>;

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

  // Media: what a connection without media (the negotiation tests' fakes) ignores.
  // The handlers are called on the executor the connection was made for.
  virtual std::expected<void, RoomError> add_ice_candidate(const IceCandidate&) { return {}; }
  virtual void set_ice_candidate_handler(IceCandidateHandler) {}
  virtual void set_track_handler(RemoteTrackHandler) {}
  virtual void set_audio_sink(AudioSink) {}
  // The connection reached its connected state (ICE and DTLS done).
  virtual bool connected() const { return true; }
  virtual void close() {}
};

// Parses a text as a session description (RFC 8866) and renders it again; none when the
// text does not parse. What the client sets and sends is always such a rendering.
std::optional<std::string> parse_session_description(SdpType type, std::string_view text);

}  // namespace quarn::room_client
