#pragma once

// The peer connection on GStreamer's webrtcbin with libnice: DTLS-SRTP, trickle ICE,
// receive-only transceivers whose incoming Opus is decoded (opus_pcm) to two-channel PCM at
// the output's rate. webrtcbin answers on its own threads; every awaited result and every
// handler call comes back on the executor the connection was made for.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "quarn/room_client/peer_connection.hpp"
#include "quarn/room_client/room_error.hpp"
#include "quarn/room_client/session_connect.hpp"

namespace quarn::room_client {

struct GstPeerOptions {
  std::uint32_t output_rate = 48000;
  // Empty: the ICE agent gathers on every interface it finds (loopback excluded). Named
  // addresses replace that search: libnice then gathers on these alone, which is how a
  // connection that may reach only "lo" (the tests) names 127.0.0.1.
  std::vector<std::string> local_addresses;
};

// Media failure when GStreamer or one of its elements (webrtcbin, nice, dtls, srtp, sctp,
// rtpopusdepay, appsink) is missing.
std::expected<std::shared_ptr<PeerConnection>, RoomError> make_gst_peer_connection(asio::any_io_executor executor,
                                                                                   GstPeerOptions options);

PeerConnectionFactory gst_peer_connection_factory(asio::any_io_executor executor, GstPeerOptions options);

}  // namespace quarn::room_client
