#pragma once

// The MP3 encoder of an uploading source: MPEG-1 Layer III at 48000 Hz, constant
// 128 kbit/s, mono for one channel and plain (not joint) stereo for two, no emphasis,
// copyright 0, original 1, and no Info/Xing tag frame in front: every frame of the
// output is 384 bytes of audio. The encoder keeps what does not fill a frame (1152
// samples per channel) for the next call.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "quarn/core/error_kind.hpp"

namespace quarn::app {

inline constexpr std::uint32_t kMp3SampleRate = 48000;
inline constexpr std::uint32_t kMp3Bitrate = 128;  // kbit/s
inline constexpr std::size_t kMp3FrameBytes = 384;

class Mp3Encoder {
 public:
  // `channels` 1 or 2; anything else, or settings the encoder refuses: EncoderFormat.
  static std::expected<Mp3Encoder, core::ErrorKind> create(std::uint16_t channels);

  Mp3Encoder(Mp3Encoder&&) noexcept;
  Mp3Encoder& operator=(Mp3Encoder&&) noexcept;
  ~Mp3Encoder();

  std::uint16_t channels() const { return channels_; }

  // Encodes 16-bit samples with `block_channels` channels (interleaved for two). A mono
  // block given to a stereo encoder is passed with every sample twice, so both channels
  // carry the same signal; a stereo block is refused by a mono encoder. The result is
  // the bytes of the frames finished by this call (possibly none); an encoder failure
  // or a sample count that is not a multiple of `block_channels`: EncoderFormat.
  std::expected<std::vector<std::uint8_t>, core::ErrorKind> encode(std::span<const std::int16_t> samples,
                                                                   std::uint16_t block_channels);

  // Pads and encodes what the encoder still holds; the last bytes of the stream.
  std::expected<std::vector<std::uint8_t>, core::ErrorKind> flush();

 private:
  struct Lame;
  Mp3Encoder(std::unique_ptr<Lame> lame, std::uint16_t channels);
  std::unique_ptr<Lame> lame_;
  std::uint16_t channels_ = 0;
  std::vector<std::int16_t> widened_;  // a mono block doubled for a stereo encoder
};

}  // namespace quarn::app
