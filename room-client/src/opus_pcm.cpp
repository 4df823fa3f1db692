/*
 * Turns Opus packets into interleaved 16-bit PCM at a chosen output rate. libopus decodes at its
 * own rate into a float buffer; if the output rate is the same, the samples are converted at once.
 * Otherwise they are split by channel and collected until the resampler's fixed chunk is full, so
 * a call may add no samples or several chunks' worth. That remainder and the codec's history live
 * in the decoder, so one instance must serve a single stream with its packets in order.
 */
#include "quarn/room_client/opus_pcm.hpp"

#include <opus/opus.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "quarn/audio/resampler.hpp"

namespace quarn::room_client {

namespace {

// The longest Opus packet holds 120 ms; loss concealment asks for one 20 ms frame.
constexpr std::size_t kMaxPacketFrames = kOpusRate * 120 / 1000;
constexpr std::size_t kConcealFrames = kOpusRate * 20 / 1000;
// The resampler's chunk: rate / 25, that is 40 ms.
constexpr std::size_t kChunkFrames = kOpusRate / 25;

std::int16_t to_int16(float sample) {
  const float scaled = std::clamp(sample, -1.0f, 1.0f) * 32767.0f;
  return static_cast<std::int16_t>(std::lrint(scaled));
}

}  // namespace

struct OpusPcmDecoder::Impl {
  OpusDecoder* decoder = nullptr;
  std::uint32_t output_rate = kOpusRate;
  std::optional<audio::FixedRatioResampler> resampler;  // none at 48 kHz
  std::vector<float> decoded = std::vector<float>(kMaxPacketFrames * kPcmChannels);
  // 48 kHz frames per channel waiting for a whole chunk.
  std::array<std::vector<float>, kPcmChannels> pending;
  // Sized once in create to the resampler's output for one chunk, then overwritten for each chunk.
  std::array<std::vector<float>, kPcmChannels> resampled;

  // Also covers the early returns in create, where the decoder may or may not exist yet.
  ~Impl() {
    if (decoder) opus_decoder_destroy(decoder);
  }
};

std::expected<OpusPcmDecoder, RoomError> OpusPcmDecoder::create(std::uint32_t output_rate) {
  auto impl = std::make_unique<Impl>();
  int error = OPUS_OK;
  impl->decoder = opus_decoder_create(kOpusRate, static_cast<int>(kPcmChannels), &error);
  if (error != OPUS_OK || impl->decoder == nullptr) {
    return std::unexpected(RoomError::media(fmt::format("opus decoder: {}", opus_strerror(error))));
  }
  impl->output_rate = output_rate;
  if (output_rate != kOpusRate) {
    auto resampler = audio::FixedRatioResampler::create(kOpusRate, output_rate, kChunkFrames, kPcmChannels);
    if (!resampler) return std::unexpected(RoomError::media(fmt::format("no resampler to {} Hz", output_rate)));
    for (auto& channel : impl->resampled) channel.resize(resampler->output_frames());
    impl->resampler = std::move(*resampler);
  }
  return OpusPcmDecoder(std::move(impl));
}

OpusPcmDecoder::OpusPcmDecoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is complete, as the unique_ptr needs. A moved-from decoder has no
// Impl and must not be used until assigned to again.
OpusPcmDecoder::OpusPcmDecoder(OpusPcmDecoder&&) noexcept = default;
OpusPcmDecoder& OpusPcmDecoder::operator=(OpusPcmDecoder&&) noexcept = default;
OpusPcmDecoder::~OpusPcmDecoder() = default;

std::uint32_t OpusPcmDecoder::output_rate() const { return impl_->output_rate; }

std::expected<void, RoomError> OpusPcmDecoder::decode(std::span<const std::uint8_t> packet,
                                                      std::vector<std::int16_t>& pcm) {
  Impl& s = *impl_;
  // An empty packet stands for a lost one: the null pointer makes libopus fill 20 ms from its
  // history. The result counts frames per channel, or is a negative error code.
  const int frames =
      packet.empty()
          ? opus_decode_float(s.decoder, nullptr, 0, s.decoded.data(), static_cast<int>(kConcealFrames), 0)
          : opus_decode_float(s.decoder, packet.data(), static_cast<opus_int32>(packet.size()), s.decoded.data(),
                              static_cast<int>(kMaxPacketFrames), 0);
  if (frames < 0) return std::unexpected(RoomError::media(fmt::format("opus packet: {}", opus_strerror(frames))));

  if (!s.resampler) {
    // Already interleaved by libopus, so frames times channels values are appended in order.
    for (int i = 0; i < frames * static_cast<int>(kPcmChannels); ++i) pcm.push_back(to_int16(s.decoded[i]));
    return {};
  }
  for (int i = 0; i < frames; ++i) {
    for (std::size_t c = 0; c < kPcmChannels; ++c) s.pending[c].push_back(s.decoded[i * kPcmChannels + c]);
  }
  // At 48 kHz a chunk is 1920 frames: a 20 ms packet brings 960, so every second one completes a
  // chunk, while a 120 ms packet brings 5760 and yields three.
  while (s.pending[0].size() >= kChunkFrames) {
    std::array<std::span<const float>, kPcmChannels> input;
    std::array<std::span<float>, kPcmChannels> output;
    for (std::size_t c = 0; c < kPcmChannels; ++c) {
      input[c] = std::span<const float>(s.pending[c].data(), kChunkFrames);
      output[c] = std::span<float>(s.resampled[c]);
    }
    if (auto done = s.resampler->process(input, output); !done) {
      return std::unexpected(RoomError::media("resampler refused a chunk"));
    }
    for (std::size_t i = 0; i < s.resampled[0].size(); ++i) {
      for (std::size_t c = 0; c < kPcmChannels; ++c) pcm.push_back(to_int16(s.resampled[c][i]));
    }
    // Removes just the consumed chunk; a shorter rest stays for the next call.
    for (auto& channel : s.pending) channel.erase(channel.begin(), channel.begin() + kChunkFrames);
  }
  return {};
}

}  // namespace quarn::room_client
