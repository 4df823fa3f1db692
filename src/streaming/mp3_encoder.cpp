/*
 * Turns interleaved 16-bit samples into a constant-bitrate MP3 stream with LAME. An encoder is
 * created for one or two channels, is fed blocks in stream order and is flushed at the end to get
 * the audio LAME still holds back. LAME's state and two work buffers live on between calls, so
 * calls on one encoder must not overlap.
 */
#include "quarn/app/streaming/mp3_encoder.hpp"

#include <lame/lame.h>

#include <limits>

namespace quarn::app {

using core::ErrorKind;

// Owns the LAME handle, so each early return in create() closes it too.
struct Mp3Encoder::Lame {
  lame_global_flags* flags = nullptr;
  std::vector<std::uint8_t> out;  // what LAME writes, reused by every call
  ~Lame() {
    if (flags) lame_close(flags);
  }
};

namespace {

// LAME's own worst-case output size for `samples` samples per channel.
std::size_t output_capacity(std::size_t samples) { return samples + samples / 4 + 7200; }

}  // namespace

std::expected<Mp3Encoder, ErrorKind> Mp3Encoder::create(std::uint16_t channels) {
  if (channels != 1 && channels != 2) return std::unexpected(ErrorKind::EncoderFormat);
  auto lame = std::make_unique<Lame>();
  lame->flags = lame_init();
  if (!lame->flags) return std::unexpected(ErrorKind::EncoderFormat);
  lame_global_flags* f = lame->flags;
  const bool ok =
      lame_set_in_samplerate(f, static_cast<int>(kMp3SampleRate)) == 0 &&
      lame_set_out_samplerate(f, static_cast<int>(kMp3SampleRate)) == 0 &&
      lame_set_num_channels(f, channels) == 0 && lame_set_mode(f, channels == 1 ? MONO : STEREO) == 0 &&
      lame_set_VBR(f, vbr_off) == 0 && lame_set_brate(f, static_cast<int>(kMp3Bitrate)) == 0 &&
      // No Info/Xing frame: a listener that joins a running stream would otherwise meet
      // a tag frame at the start that describes nothing it receives.
      lame_set_bWriteVbrTag(f, 0) == 0 && lame_set_emphasis(f, 0) == 0 && lame_set_copyright(f, 0) == 0 &&
      lame_set_original(f, 1) == 0 && lame_set_error_protection(f, 0) == 0 && lame_set_extension(f, 0) == 0;
  if (!ok) return std::unexpected(ErrorKind::EncoderFormat);
  lame_set_write_id3tag_automatic(f, 0);
  // The settings take effect only here, so every setter has to come before this call.
  if (lame_init_params(f) < 0) return std::unexpected(ErrorKind::EncoderFormat);
  // What lame_init_params made of the settings must be what the stream promises.
  if (lame_get_out_samplerate(f) != static_cast<int>(kMp3SampleRate) || lame_get_brate(f) != static_cast<int>(kMp3Bitrate) ||
      lame_get_mode(f) != (channels == 1 ? MONO : STEREO) || lame_get_version(f) != 1) {
    return std::unexpected(ErrorKind::EncoderFormat);
  }
  return Mp3Encoder(std::move(lame), channels);
}

Mp3Encoder::Mp3Encoder(std::unique_ptr<Lame> lame, std::uint16_t channels)
    : lame_(std::move(lame)), channels_(channels) {}
// The moves and the destructor are defaulted here, not in the class, because unique_ptr needs the
// complete Lame type to delete it.
Mp3Encoder::Mp3Encoder(Mp3Encoder&&) noexcept = default;
Mp3Encoder& Mp3Encoder::operator=(Mp3Encoder&&) noexcept = default;
Mp3Encoder::~Mp3Encoder() = default;

std::expected<std::vector<std::uint8_t>, ErrorKind> Mp3Encoder::encode(std::span<const std::int16_t> samples,
                                                                       std::uint16_t block_channels) {
  // A moved-from encoder has no handle and is refused. Mono blocks fit either encoder, but a
  // stereo block does not fit a mono one, and 5 samples cannot be a stereo block.
  if (!lame_ || (block_channels != 1 && block_channels != 2) || block_channels > channels_ ||
      samples.size() % block_channels != 0) {
    return std::unexpected(ErrorKind::EncoderFormat);
  }
  const std::size_t per_channel = samples.size() / block_channels;
  if (per_channel == 0) return std::vector<std::uint8_t>{};
  // Keeps the casts to int below in range: at this limit the output capacity is about 336 million
  // bytes, well under the largest int.
  if (per_channel > static_cast<std::size_t>(std::numeric_limits<int>::max() / 8)) {
    return std::unexpected(ErrorKind::EncoderFormat);
  }
  // One output buffer for the encoder's life; only what was written is copied out.
  std::vector<std::uint8_t>& out = lame_->out;
  // The buffer only grows. A block of 1152 samples per channel needs 1152 + 288 + 7200 = 8640
  // bytes.
  if (out.size() < output_capacity(per_channel)) out.resize(output_capacity(per_channel));
  int written = 0;
  if (channels_ == 1) {
    written = lame_encode_buffer(lame_->flags, samples.data(), nullptr, static_cast<int>(per_channel), out.data(),
                                 static_cast<int>(out.size()));
  } else {
    const std::int16_t* interleaved = samples.data();
    if (block_channels == 1) {
      // A mono block for a stereo encoder is doubled, each sample going to both sides: 5, 9
      // becomes 5, 5, 9, 9.
      widened_.resize(per_channel * 2);
      for (std::size_t i = 0; i < per_channel; ++i) {
        widened_[2 * i] = samples[i];
        widened_[2 * i + 1] = samples[i];
      }
      interleaved = widened_.data();
    }
    // LAME takes a non-const pointer but only reads the samples.
    written = lame_encode_buffer_interleaved(lame_->flags, const_cast<short*>(interleaved),
                                             static_cast<int>(per_channel), out.data(), static_cast<int>(out.size()));
  }
  if (written < 0) return std::unexpected(ErrorKind::EncoderFormat);
  // LAME may keep short input back and write nothing, so an empty vector is a normal result and
  // not an error.
  return std::vector<std::uint8_t>(out.begin(), out.begin() + written);
}

std::expected<std::vector<std::uint8_t>, ErrorKind> Mp3Encoder::flush() {
  if (!lame_) return std::unexpected(ErrorKind::EncoderFormat);
  std::vector<std::uint8_t> out(7200 * 2);
  const int written = lame_encode_flush(lame_->flags, out.data(), static_cast<int>(out.size()));
  if (written < 0) return std::unexpected(ErrorKind::EncoderFormat);
  out.resize(static_cast<std::size_t>(written));
  return out;
}

}  // namespace quarn::app
