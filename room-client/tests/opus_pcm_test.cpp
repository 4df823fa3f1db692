/*
 * Encodes a two-tone stereo signal with libopus and checks that OpusPcmDecoder turns the packets
 * back into interleaved 16-bit PCM at the requested rate. Each channel carries its own tone, so
 * measuring both frequencies in both channels shows a swap or a mix as well as a lost signal. The
 * second test feeds an empty packet, a malformed one and a good one through the same decoder, then
 * asks for a rate that create must refuse.
 */
#include "quarn/room_client/opus_pcm.hpp"

#include <opus/opus.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace quarn::room_client {
namespace {

constexpr double kLeftHz = 440.0;
constexpr double kRightHz = 660.0;

// Five seconds of 440 Hz left and 660 Hz right, as 20 ms stereo Opus packets.
std::vector<std::vector<std::uint8_t>> stereo_tone_packets(double seconds) {
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &error);
  EXPECT_EQ(error, OPUS_OK);
  opus_encoder_ctl(encoder, OPUS_SET_BITRATE(128000));
  constexpr int kFrame = 960;
  std::vector<std::vector<std::uint8_t>> packets;
  std::vector<float> pcm(kFrame * 2);
  // Integer division drops a partial last frame: 5.0 s gives 240000 / 960 = 250 packets, 0.1 s
  // gives 5.
  const int frames = static_cast<int>(seconds * 48000) / kFrame;
  for (int f = 0; f < frames; ++f) {
    for (int i = 0; i < kFrame; ++i) {
      // Time runs on across frames, so the sines keep their phase at packet borders: frame 1,
      // sample 0 is 960 / 48000 = 0.02 s.
      const double t = static_cast<double>(f * kFrame + i) / 48000.0;
      pcm[2 * i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * kLeftHz * t));
      pcm[2 * i + 1] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * kRightHz * t));
    }
    std::vector<std::uint8_t> packet(1500);
    const int size = opus_encode_float(encoder, pcm.data(), kFrame, packet.data(), static_cast<opus_int32>(packet.size()));
    EXPECT_GT(size, 0);
    // A negative size is an Opus error code; cast unclamped it would become a huge length.
    packet.resize(static_cast<std::size_t>(std::max(size, 0)));
    packets.push_back(std::move(packet));
  }
  opus_encoder_destroy(encoder);
  return packets;
}

// Goertzel power of one frequency in one channel of interleaved stereo.
double power(const std::vector<std::int16_t>& pcm, std::size_t channel, double hz, double rate) {
  const double w = 2 * std::numbers::pi * hz / rate;
  double s1 = 0, s2 = 0;
  for (std::size_t i = channel; i < pcm.size(); i += 2) {
    // Stepping by 2 stays in one channel; only the last two states are kept.
    const double s0 = pcm[i] / 32768.0 + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  // The result is not normalised and grows with the sample count, so compare only powers taken
  // from the same PCM.
  return s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
}

TEST(OpusPcmDecoder, StereoToneKeepsItsChannelsAtEveryOutputRate) {
  const auto packets = stereo_tone_packets(5.0);
  for (const std::uint32_t rate : {48000u, 44100u, 96000u}) {
    auto decoder = OpusPcmDecoder::create(rate);
    ASSERT_TRUE(decoder.has_value()) << rate;
    std::vector<std::int16_t> pcm;
    // decode appends to pcm, so the size checked below is the output of the whole run.
    for (const auto& packet : packets) ASSERT_TRUE(decoder->decode(packet, pcm).has_value()) << rate;
    // 5 s at the output rate, less at most one 40 ms chunk still waiting.
    const double frames = static_cast<double>(pcm.size()) / 2;
    EXPECT_NEAR(frames, 5.0 * rate, rate / 25.0 + 1) << rate;
    const double left_440 = power(pcm, 0, kLeftHz, rate), left_660 = power(pcm, 0, kRightHz, rate);
    const double right_440 = power(pcm, 1, kLeftHz, rate), right_660 = power(pcm, 1, kRightHz, rate);
    // A factor of 100 in power is a factor of 10 in amplitude, or 20 dB of separation.
    EXPECT_GT(left_440, 100 * left_660) << rate << ": left " << left_440 << " / " << left_660;
    EXPECT_GT(right_660, 100 * right_440) << rate << ": right " << right_660 << " / " << right_440;
  }
}

TEST(OpusPcmDecoder, LossConcealmentAndBadPackets) {
  auto decoder = OpusPcmDecoder::create(48000);
  ASSERT_TRUE(decoder.has_value());
  std::vector<std::int16_t> pcm;
  ASSERT_TRUE(decoder->decode({}, pcm).has_value());
  EXPECT_EQ(pcm.size(), 960u * 2);  // one concealed 20 ms frame
  // A TOC byte announcing a frame count the packet cannot hold.
  const std::vector<std::uint8_t> broken = {0xFF, 0xFF};
  EXPECT_FALSE(decoder->decode(broken, pcm).has_value());
  const auto packets = stereo_tone_packets(0.1);
  EXPECT_TRUE(decoder->decode(packets[0], pcm).has_value());  // still usable
  EXPECT_FALSE(OpusPcmDecoder::create(12345).has_value());
}

}  // namespace
}  // namespace quarn::room_client
