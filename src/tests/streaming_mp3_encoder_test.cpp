/*
 * Feeds sine blocks to the MP3 encoder and checks both the raw bytes and the sound they decode to.
 * Shared constants and one helper push blocks through encode() and then flush(), whose output has
 * to be appended last to complete the stream. The byte tests walk the frame headers, while the
 * decoding tests measure how much of a channel is the expected tone. The last tests cover too
 * little input for a frame and input that has to be refused.
 */
#include "quarn/app/streaming/mp3_encoder.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "streaming_test_support.hpp"

namespace quarn::app {
namespace {

using core::ErrorKind;
using testing::decode_mp3;
using testing::sine_frames;
using testing::tone_share;

constexpr std::size_t kBlockFrames = 960;  // 20 ms at 48 kHz

// Feeds `blocks` 20 ms blocks of the tones (one per block channel) and the flush.
std::vector<std::uint8_t> encode_tones(Mp3Encoder& encoder, const std::vector<double>& tones, std::size_t blocks) {
  std::vector<std::uint8_t> out;
  for (std::size_t b = 0; b < blocks; ++b) {
    // Passing the running position continues the wave across blocks: block 2 starts at frame 1920.
    // Starting each block at 0 could put a jump at every boundary.
    const auto samples = sine_frames(b * kBlockFrames, kBlockFrames, tones);
    auto piece = encoder.encode(samples, static_cast<std::uint16_t>(tones.size()));
    EXPECT_TRUE(piece.has_value());
    if (!piece) return out;
    out.insert(out.end(), piece->begin(), piece->end());
  }
  auto rest = encoder.flush();
  EXPECT_TRUE(rest.has_value());
  if (rest) out.insert(out.end(), rest->begin(), rest->end());
  return out;
}

struct FrameCase {
  const char* name;
  std::uint16_t channels;
  std::uint8_t fourth_header_byte;  // mode bits, copyright 0, original 1, no emphasis
  std::size_t side_info_bytes;      // where an Info/Xing tag would sit after the header
};

class Mp3FrameTest : public ::testing::TestWithParam<FrameCase> {};

// Every frame is MPEG-1 Layer III without CRC, 128 kbit/s, 48 kHz, unpadded: 384 bytes
// with the same four header bytes; the first frame is audio, not an Info/Xing tag.
TEST_P(Mp3FrameTest, EveryFrameHasTheFixedHeaderAndSize) {
  const auto& c = GetParam();
  auto encoder = Mp3Encoder::create(c.channels);
  ASSERT_TRUE(encoder.has_value());
  // One 1000 Hz entry per channel, since encode_tones takes the channel count from the size of
  // this list.
  std::vector<double> tones(c.channels, 1000.0);
  const auto bytes = encode_tones(*encoder, tones, 100);
  // 100 blocks are 96000 samples per channel, a little over 83 frames of 1152, so 40 is a loose
  // lower bound. It also keeps the tag check below inside the buffer.
  ASSERT_GT(bytes.size(), 40 * kMp3FrameBytes);
  // Whole frames only, so the four header reads in the loop cannot run past the end.
  ASSERT_EQ(bytes.size() % kMp3FrameBytes, 0u);
  for (std::size_t at = 0; at < bytes.size(); at += kMp3FrameBytes) {
    ASSERT_EQ(bytes[at], 0xFF) << "frame at " << at;
    ASSERT_EQ(bytes[at + 1], 0xFB) << "frame at " << at;
    ASSERT_EQ(bytes[at + 2], 0x94) << "frame at " << at;
    ASSERT_EQ(bytes[at + 3], c.fourth_header_byte) << "frame at " << at;
  }
  // The tag would start after the 4 header bytes and the side information: at byte 21 for mono and
  // byte 36 for stereo.
  const char* tag = reinterpret_cast<const char*>(bytes.data() + 4 + c.side_info_bytes);
  EXPECT_NE(std::memcmp(tag, "Info", 4), 0);
  EXPECT_NE(std::memcmp(tag, "Xing", 4), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, Mp3FrameTest,
                         ::testing::Values(FrameCase{"mono", 1, 0xC4, 17}, FrameCase{"stereo", 2, 0x04, 32}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Mp3Encoder, StereoKeepsTheChannelsApart) {
  auto encoder = Mp3Encoder::create(2);
  ASSERT_TRUE(encoder.has_value());
  const auto bytes = encode_tones(*encoder, {440.0, 1500.0}, 100);
  const auto audio = decode_mp3(bytes);
  ASSERT_TRUE(audio.has_value());
  EXPECT_EQ(audio->rate, 48000);
  ASSERT_EQ(audio->channels, 2);
  // The decoded length must cover all 96000 frames fed in, so losing the tail at flush would show
  // here.
  EXPECT_GE(audio->frames(), 100 * kBlockFrames);
  // Skip the encoder's start-up delay.
  EXPECT_GT(tone_share(*audio, 0, 440.0, 4800), 0.9);
  // Checking for the other channel's tone as well catches swapped or mixed channels, which a test
  // for presence alone could miss.
  EXPECT_LT(tone_share(*audio, 0, 1500.0, 4800), 0.05);
  EXPECT_GT(tone_share(*audio, 1, 1500.0, 4800), 0.9);
  EXPECT_LT(tone_share(*audio, 1, 440.0, 4800), 0.05);
}

TEST(Mp3Encoder, MonoEncodesOneChannel) {
  auto encoder = Mp3Encoder::create(1);
  ASSERT_TRUE(encoder.has_value());
  const auto bytes = encode_tones(*encoder, {1000.0}, 100);
  const auto audio = decode_mp3(bytes);
  ASSERT_TRUE(audio.has_value());
  EXPECT_EQ(audio->rate, 48000);
  ASSERT_EQ(audio->channels, 1);
  EXPECT_GT(tone_share(*audio, 0, 1000.0, 4800), 0.9);
}

TEST(Mp3Encoder, MonoBlocksIntoAStereoEncoderFillBothChannelsAlike) {
  auto encoder = Mp3Encoder::create(2);
  ASSERT_TRUE(encoder.has_value());
  const auto bytes = encode_tones(*encoder, {700.0}, 60);
  ASSERT_EQ(bytes[3], 0x04);  // still a stereo stream
  const auto audio = decode_mp3(bytes);
  ASSERT_TRUE(audio.has_value());
  ASSERT_EQ(audio->channels, 2);
  EXPECT_GT(tone_share(*audio, 0, 700.0, 4800), 0.9);
  int largest_difference = 0;
  for (std::size_t i = 0; i < audio->frames(); ++i) {
    // Samples are interleaved, so frame i has its two channels at 2 * i and 2 * i + 1.
    largest_difference = std::max(largest_difference, std::abs(audio->samples[2 * i] - audio->samples[2 * i + 1]));
  }
  EXPECT_LE(largest_difference, 1);
}

TEST(Mp3Encoder, PartialFramesWaitForMoreSamples) {
  auto encoder = Mp3Encoder::create(1);
  ASSERT_TRUE(encoder.has_value());
  // 100 samples cannot finish a frame of 1152.
  const auto samples = sine_frames(0, 100, {1000.0});
  auto piece = encoder->encode(samples, 1);
  ASSERT_TRUE(piece.has_value());
  // An empty piece is a success meaning "nothing finished yet", not an error, so callers have to
  // check for it before queueing. The samples stay in the encoder until flush() turns them into
  // whole frames.
  EXPECT_TRUE(piece->empty());
  auto rest = encoder->flush();
  ASSERT_TRUE(rest.has_value());
  EXPECT_FALSE(rest->empty());
  EXPECT_EQ(rest->size() % kMp3FrameBytes, 0u);
}

TEST(Mp3Encoder, RefusesWhatItCannotEncode) {
  EXPECT_EQ(Mp3Encoder::create(0).error(), ErrorKind::EncoderFormat);
  EXPECT_EQ(Mp3Encoder::create(3).error(), ErrorKind::EncoderFormat);

  auto mono = Mp3Encoder::create(1);
  ASSERT_TRUE(mono.has_value());
  // Two-channel input is refused by a mono encoder, although the reverse, mono into stereo, is
  // accepted.
  const auto stereo_block = sine_frames(0, kBlockFrames, {440.0, 880.0});
  EXPECT_EQ(mono->encode(stereo_block, 2).error(), ErrorKind::EncoderFormat);

  auto stereo = Mp3Encoder::create(2);
  ASSERT_TRUE(stereo.has_value());
  // Three samples cannot be split into two-channel frames. The same block is then offered with a
  // channel count of 0, which must give an error too.
  std::vector<std::int16_t> odd(3, 0);
  EXPECT_EQ(stereo->encode(odd, 2).error(), ErrorKind::EncoderFormat);
  EXPECT_EQ(stereo->encode(odd, 0).error(), ErrorKind::EncoderFormat);
}

}  // namespace
}  // namespace quarn::app
