#pragma once

// Stereo Opus packets (the payloads of the subscribed audio track) to interleaved 16-bit
// PCM at the output's rate: libopus decodes at 48 kHz in two channels, our fixed-ratio
// resampler converts whole 40 ms chunks to the output rate.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "quarn/room_client/room_error.hpp"

namespace quarn::room_client {

inline constexpr std::uint32_t kOpusRate = 48000;
inline constexpr std::size_t kPcmChannels = 2;

class OpusPcmDecoder {
 public:
  // Media failure when libopus or the resampler refuse the rates.
  static std::expected<OpusPcmDecoder, RoomError> create(std::uint32_t output_rate);

  OpusPcmDecoder(OpusPcmDecoder&&) noexcept;
  OpusPcmDecoder& operator=(OpusPcmDecoder&&) noexcept;
  ~OpusPcmDecoder();

  std::uint32_t output_rate() const;
  // Decodes one packet and appends whatever whole output chunks are ready to `pcm`
  // (interleaved left, right). An empty packet asks for loss concealment of one 20 ms
  // frame. A packet libopus refuses is a media failure; the decoder stays usable.
  std::expected<void, RoomError> decode(std::span<const std::uint8_t> packet, std::vector<std::int16_t>& pcm);

 private:
  struct Impl;
  explicit OpusPcmDecoder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quarn::room_client
