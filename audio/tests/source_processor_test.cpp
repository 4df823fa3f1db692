/*
 * Drives the path from single capture frames to 16-bit blocks of 960 frames at 48 kHz, and the
 * level meters beside it. A processor is built from a rate, a channel count and a configuration,
 * then takes frames one at a time under rising indexes and hands finished blocks to a sink.
 * Position, chunk fill, sequence and meter windows live in the processor between calls, so the
 * order of calls matters, and a flush ends the run. The expected numbers follow from the chunk
 * lengths: 1764 frames in and 1920 out at 44.1 kHz, 960 straight through at 48 kHz.
 */
#include "quarn/audio/source_processor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "audio_test_support.hpp"

namespace quarn::audio {
namespace {

using event_config::OutputFormat;
using testing::config_with;
using testing::device_source;
using testing::id;

// Collects the blocks handed on; fails from the `fail_at`-th block on when set.
struct Collector {
  std::vector<AudioBlock> blocks;
  BlockSink sink;
  // The sink's callback captures this, so a Collector has to stay where it was built: a copy's
  // sink would still fill the first one's blocks. A refused block is not stored, so the count
  // stays at the limit and each later delivery is refused too.
  explicit Collector(std::optional<std::size_t> fail_at = std::nullopt) {
    sink.deliver = [this, fail_at](AudioBlock block) -> std::expected<void, core::ErrorKind> {
      if (fail_at && blocks.size() >= *fail_at) return std::unexpected(core::ErrorKind::AudioOverflow);
      blocks.push_back(std::move(block));
      return {};
    };
  }
};

// The values fill the channels from 0 upward. Nothing checks the length of the list, so it must
// not be longer than the frame's sample array.
CaptureFrame frame_at(std::uint64_t index, std::initializer_list<float> samples) {
  CaptureFrame frame;
  frame.frame_index = index;
  std::size_t i = 0;
  for (float v : samples) frame.samples[i++] = v;
  return frame;
}

// Joins two bytes, low byte first: 00 20 gives 0x2000 = 8192, and FE FF gives 65534, which the
// cast turns into -2. The index counts samples, not frames, so in a stereo block 0 is the left and
// 1 the right sample of frame 0.
std::int16_t sample_at(const AudioBlock& block, std::size_t index) {
  return static_cast<std::int16_t>(block.pcm[2 * index] | (block.pcm[2 * index + 1] << 8));
}

// One source with id 1 picks device channel 0 at gain 1, so samples pass unscaled; with more
// channels the others are left unpicked. The 99 is the capture id the blocks must carry.
SourceProcessor mono_processor(std::uint32_t rate, std::uint16_t channels = 1) {
  auto built = build_processor(rate, channels, config_with({device_source(1, {0}, {1.0F})}), id(99));
  EXPECT_TRUE(built.has_value());
  return std::move(*built);
}

// Feeds a run of consecutive indexes and requires that none of them is reported as a gap. The
// first index must therefore follow the last one fed. A failed ASSERT leaves only this helper; the
// calling test goes on.
void feed(SourceProcessor& p, Collector& out, std::uint64_t from, std::uint64_t count, float value = 0.25F) {
  for (std::uint64_t i = from; i < from + count; ++i) {
    auto result = process_capture_frame(p, frame_at(i, {value}), out.sink);
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(*result);
  }
}

TEST(Pcm16, RoundsHalfAwayFromZeroAndClamps) {
  struct Case {
    float in;
    std::int16_t out;
  };
  // The scale is 32768, so 0.25 gives 8192, while 1.0 would give 32768 and is held at 32767. The
  // input of -1.5 steps must give -2; adding a half and rounding down would give -1.
  for (const Case& c : std::vector<Case>{{1.0F, 32767},
                                         {-1.0F, -32768},
                                         {0.25F, 8192},
                                         {2.0F, 32767},
                                         {-2.0F, -32768},
                                         {NAN, 0},
                                         {INFINITY, 0},
                                         {1.5F / 32768.0F, 2},
                                         {-1.5F / 32768.0F, -2},
                                         {0.4F / 32768.0F, 0}}) {
    EXPECT_EQ(pcm16_from_float(c.in), c.out) << c.in;
  }
}

// The conversion as it was before it was inlined (std::round on a double after
// isfinite and a clamp): the new one must give exactly its results.
std::int16_t reference_pcm16(float value) {
  // This has to come before the clamp, which would turn an infinity into full scale and let a NaN
  // through to the integer cast.
  if (!std::isfinite(value)) return 0;
  const double scaled = std::round(static_cast<double>(std::clamp(value, -1.0F, 1.0F)) * 32768.0);
  // The second clamp is for the upper end: an input of 1.0 scales to 32768, one more than 16 bits
  // hold.
  return static_cast<std::int16_t>(std::clamp(scaled, -32768.0, 32767.0));
}

TEST(Pcm16, MatchesTheReferenceAtEveryHalfStepTheEdgesAndRandomBits) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  std::vector<float> inputs = {0.0F, -0.0F, NAN, -NAN, kInf, -kInf,
                               std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest(),
                               std::numeric_limits<float>::min(), -std::numeric_limits<float>::min(),
                               std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min(),
                               std::nextafter(1.0F, 2.0F), std::nextafter(-1.0F, -2.0F), 1e30F, -1e30F};
  // Every integer and every half of the 16-bit scale a little beyond both ends, with the
  // three floats on either side of each: where a rounding slip would show.
  for (int k = -65540; k <= 65540; ++k) {
    // One 16-bit step is 1/32768, so even k lands on a whole step and odd k on a half: k = 3 is
    // 1.5 steps. Each k fits a float's 24 bits and the divisor is a power of two, so the value is
    // exact.
    const float at = static_cast<float>(k) / 65536.0F;
    inputs.push_back(at);
    float below = at;
    float above = at;
    for (int step = 0; step < 3; ++step) {
      below = std::nextafter(below, -kInf);
      above = std::nextafter(above, kInf);
      inputs.push_back(below);
      inputs.push_back(above);
    }
  }
  // A xorshift generator with a fixed start gives the same inputs on each run. The start must not
  // be zero, as zero would only yield zero again. Taken as float bits, the values can also be NaNs
  // or denormals.
  std::uint32_t bits = 0x9E3779B9U;
  for (int i = 0; i < 1'000'000; ++i) {
    bits ^= bits << 13;
    bits ^= bits >> 17;
    bits ^= bits << 5;
    inputs.push_back(std::bit_cast<float>(bits));
  }
  int mismatches = 0;
  for (const float v : inputs) {
    if (pcm16_from_float(v) == reference_pcm16(v)) continue;
    // The stream goes back to decimal after the bits, or the two results would be printed in hex
    // as well.
    ADD_FAILURE() << "input " << v << " (bits " << std::hex << std::bit_cast<std::uint32_t>(v) << std::dec
                  << "): " << pcm16_from_float(v) << ", reference " << reference_pcm16(v);
    // Ten reports are enough to see a pattern; a broken conversion could otherwise print a failure
    // for each of over a million inputs.
    if (++mismatches == 10) break;
  }
}

TEST(BuildProcessor, RefusesRatesChannelsAndRoutingItCannotServe) {
  struct Case {
    std::string name;
    std::uint32_t rate;
    std::uint16_t channels;
    event_config::EventConfig config;
    AudioError expected;
  };
  // Both sources carry id 1 and differ only in the channel they pick.
  event_config::EventConfig invalid = config_with({device_source(1, {0}, {1.0F}), device_source(1, {1}, {1.0F})});
  // What the device itself offers, its rate and channel count, is refused as Format; what the
  // configuration asks of it is refused as Routing. Channels count from 0, so a 2-channel device
  // has only 0 and 1.
  const std::vector<Case> cases = {
      {"12 kHz", 12000, 2, config_with({device_source(1, {0}, {1.0F})}), AudioError::Format},
      {"no channels", 48000, 0, config_with({device_source(1, {0}, {1.0F})}), AudioError::Format},
      {"33 channels", 48000, 33, config_with({device_source(1, {0}, {1.0F})}), AudioError::Format},
      {"channel 3 on a 2-channel device", 48000, 2, config_with({device_source(1, {3}, {1.0F})}),
       AudioError::Routing},
      {"configuration refused", 48000, 2, invalid, AudioError::Routing},
      {"one channel as stereo is refused by the configuration rules", 48000, 2,
       config_with({device_source(1, {0}, {1.0F}, OutputFormat::Stereo)}), AudioError::Routing},
  };
  for (const Case& c : cases) {
    auto built = build_processor(c.rate, c.channels, c.config, id(99));
    ASSERT_FALSE(built.has_value()) << c.name;
    EXPECT_EQ(built.error(), c.expected) << c.name;
  }
}

TEST(BuildProcessor, SizesBuffersByRouteAndRate) {
  auto built = build_processor(
      44100, 4,
      config_with({device_source(1, {0, 1}, {1.0F, 1.0F}, OutputFormat::Stereo), device_source(2, {2}, {1.0F})}),
      id(99));
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built->routes.size(), 2U);
  // The stereo route needs two buffers and the mono route one; the device's fourth channel is
  // picked by nobody and gets none.
  EXPECT_EQ(built->chunk_in.size(), 3U);
  EXPECT_EQ(built->chunk_frames, 1764U);
  EXPECT_EQ(built->chunk_out.front().size(), 1920U);
  // The converter's output delay, to be dropped from the start of its output.
  EXPECT_EQ(built->skip, 960U);
  ASSERT_TRUE(built->converter.has_value());

  SourceProcessor direct = mono_processor(48000);
  EXPECT_FALSE(direct.converter.has_value());
  // Without a converter a chunk is simply one block long, and there is no delay to skip.
  EXPECT_EQ(direct.chunk_frames, 960U);
  EXPECT_EQ(direct.skip, 0U);
}

TEST(ProcessCaptureFrame, At48kAFlushCompletesTheLastBlockWithSilence) {
  SourceProcessor p = mono_processor(48000);
  Collector out;
  feed(p, out, 0, 1000);
  auto silent = flush_processor(p, out.sink);
  ASSERT_TRUE(silent.has_value());
  // 1000 frames are one block of 960 and 40 over, so the flush adds 960 - 40 = 920 silent frames.
  // Samples 0 to 39 of the second block are therefore signal and the rest zero.
  EXPECT_EQ(*silent, 920U);
  ASSERT_EQ(out.blocks.size(), 2U);
  EXPECT_EQ(out.blocks[0].sequence, 0U);
  EXPECT_EQ(out.blocks[0].sample_position, 0U);
  EXPECT_EQ(out.blocks[1].sequence, 1U);
  EXPECT_EQ(out.blocks[1].sample_position, 960U);
  for (const AudioBlock& block : out.blocks) {
    EXPECT_EQ(block.pcm.size(), 1920U);
    EXPECT_EQ(block.channels, 1U);
    EXPECT_EQ(block.capture_id, id(99));
    EXPECT_EQ(block.source_id, id(1));
  }
  EXPECT_EQ(sample_at(out.blocks[1], 39), 8192);
  EXPECT_EQ(sample_at(out.blocks[1], 40), 0);
  EXPECT_EQ(sample_at(out.blocks[1], 959), 0);
}

TEST(ProcessCaptureFrame, At48kAFlushOnABlockBoundaryAddsNothingAndASecondFlushFails) {
  SourceProcessor p = mono_processor(48000);
  Collector out;
  feed(p, out, 0, 1920);
  EXPECT_EQ(out.blocks.size(), 2U);
  // Comparing the result with a plain number passes only if the flush succeeded and also added no
  // frames.
  EXPECT_EQ(flush_processor(p, out.sink), 0U);
  EXPECT_EQ(out.blocks.size(), 2U);
  EXPECT_EQ(flush_processor(p, out.sink).error(), AudioError::Timeline);
  // Index 1920 would be the next in order, so it is the finished run that refuses it, not a gap or
  // a step back.
  EXPECT_EQ(process_capture_frame(p, frame_at(1920, {0.0F}), out.sink).error(), AudioError::Timeline);
}

TEST(ProcessCaptureFrame, At44k1TheConverterDelayIsDiscarded) {
  SourceProcessor p = mono_processor(44100);
  Collector out;
  // One frame short of a full chunk: nothing has been converted yet, so no block can appear.
  feed(p, out, 0, 1763);
  EXPECT_EQ(out.blocks.size(), 0U);
  feed(p, out, 1763, 1);
  // The first chunk yields 1920 frames, of which 960 are skipped, leaving one block. The second
  // chunk skips nothing and adds two.
  EXPECT_EQ(out.blocks.size(), 1U);
  feed(p, out, 1764, 1764);
  EXPECT_EQ(out.blocks.size(), 3U);
  // Frames before the stated delay are dropped, so a constant input reads constant
  // from the first output frame on, apart from the converter's start-up edge.
  EXPECT_NEAR(sample_at(out.blocks[1], 480), 8192, 2);
}

TEST(ProcessCaptureFrame, ARunYieldsExactlyItsShareOf48kFrames) {
  struct Case {
    std::uint32_t rate;
    std::uint64_t frames;
  };
  for (const Case& c : std::vector<Case>{{44100, 10000}, {22050, 3000}, {96000, 5000}, {48000, 2500}, {8000, 333}}) {
    SourceProcessor p = mono_processor(c.rate);
    Collector out;
    feed(p, out, 0, c.frames);
    auto silent = flush_processor(p, out.sink);
    ASSERT_TRUE(silent.has_value());
    // The share is rounded down: 10000 frames at 44.1 kHz are 10884.35, so 10884. They fill 12
    // blocks, 11520 frames, and the flush must report the 636 left over as silence.
    const std::uint64_t expected = c.frames * 48000 / c.rate;
    EXPECT_EQ(out.blocks.size() * 960 - *silent, expected) << c.rate;
    for (std::size_t i = 0; i < out.blocks.size(); ++i) {
      EXPECT_EQ(out.blocks[i].sequence, i);
      EXPECT_EQ(out.blocks[i].sample_position, 960 * i);
    }
  }
}

TEST(ProcessCaptureFrame, BackwardsIndexFailsAndAGapRestartsTheTimeline) {
  SourceProcessor p = mono_processor(44100);
  Collector out;
  feed(p, out, 0, 1764);
  ASSERT_EQ(out.blocks.size(), 1U);
  EXPECT_EQ(process_capture_frame(p, frame_at(1000, {0.0F}), out.sink).error(), AudioError::Timeline);

  SourceProcessor q = mono_processor(44100);
  Collector gap_out;
  feed(q, gap_out, 0, 1764 + 100);
  ASSERT_EQ(gap_out.blocks.size(), 1U);
  // The next index due is 1864, so ten frames are missing. The 100 frames waiting in the
  // unfinished chunk are dropped with the restart.
  const std::uint64_t index = 1764 + 100 + 10;
  auto gap = process_capture_frame(q, frame_at(index, {0.25F}), gap_out.sink);
  ASSERT_TRUE(gap.has_value());
  EXPECT_TRUE(*gap);
  // The position is worked out afresh from the device index: 1874 * 48000 / 44100 gives 2039,
  // rounded down. The frame that revealed the gap is itself kept, as the first of the new chunk.
  EXPECT_EQ(q.position, index * 48000 / 44100);
  EXPECT_EQ(q.frames_in, 1U);
  EXPECT_EQ(q.chunk_fill, 1U);
  // With the gap frame this makes 1764, a full chunk. Only one block comes of it, so the
  // converter's delay is skipped again after a restart. The sequence runs on without a hole; only
  // the sample position shows the jump.
  feed(q, gap_out, index + 1, 1763);
  ASSERT_EQ(gap_out.blocks.size(), 2U);  // the partial block before the gap is lost
  EXPECT_EQ(gap_out.blocks[1].sequence, 1U);
  EXPECT_EQ(gap_out.blocks[1].sample_position, index * 48000 / 44100);
}

TEST(ProcessCaptureFrame, FirstFrameSetsThePosition) {
  SourceProcessor p = mono_processor(48000);
  Collector out;
  // A run may start at any index: feed also checks that this first frame does not count as a gap.
  feed(p, out, 4800, 960);
  ASSERT_EQ(out.blocks.size(), 1U);
  EXPECT_EQ(out.blocks[0].sample_position, 4800U);
}

TEST(ProcessCaptureFrame, PicksGainsAndMixesPerRoute) {
  auto built = build_processor(
      48000, 4,
      config_with({device_source(1, {0, 1}, {1.0F, 1.0F}), device_source(2, {2}, {1.0F}),
                   device_source(3, {3, 1}, {0.5F, 2.0F}, OutputFormat::Stereo)}),
      id(99));
  ASSERT_TRUE(built.has_value());
  Collector out;
  for (std::uint64_t i = 0; i < 960; ++i) {
    ASSERT_TRUE(process_capture_frame(*built, frame_at(i, {0.5F, 0.25F, -0.125F, 0.5F}), out.sink).has_value());
  }
  // The blocks arrive in route order. The inputs and gains are chosen so that the four expected
  // levels differ, and a swapped route or side would show. Left and right follow the order of the
  // picks, 3 then 1, not that of the device.
  ASSERT_EQ(out.blocks.size(), 3U);
  EXPECT_EQ(sample_at(out.blocks[0], 0), pcm16_from_float(0.375F));  // mean of two channels
  EXPECT_EQ(sample_at(out.blocks[1], 0), pcm16_from_float(-0.125F));  // one channel unchanged
  EXPECT_EQ(out.blocks[2].channels, 2U);
  EXPECT_EQ(out.blocks[2].pcm.size(), 3840U);
  EXPECT_EQ(sample_at(out.blocks[2], 0), pcm16_from_float(0.25F));  // left: channel 3 at 0.5
  EXPECT_EQ(sample_at(out.blocks[2], 1), pcm16_from_float(0.5F));   // right: channel 1 at 2.0
  for (const AudioBlock& block : out.blocks) EXPECT_EQ(block.sequence, 0U);
}

TEST(ProcessCaptureFrame, APickedNonFiniteSampleFailsTheFrame) {
  SourceProcessor p = mono_processor(48000, 2);
  Collector out;
  EXPECT_TRUE(process_capture_frame(p, frame_at(0, {0.0F, NAN}), out.sink).has_value());  // channel 1 unused
  // pcm16_from_float would quietly write an infinity as 0, so the frame has to be refused before
  // it gets that far.
  EXPECT_EQ(process_capture_frame(p, frame_at(1, {INFINITY}), out.sink).error(), AudioError::Format);
}

TEST(ProcessCaptureFrame, AFailingSinkStopsDeliveriesButNotTheFrames) {
  auto built = build_processor(48000, 2, config_with({device_source(1, {0}, {1.0F}), device_source(2, {1}, {1.0F})}),
                               id(99));
  ASSERT_TRUE(built.has_value());
  // Accepts one block: route 1's first is kept and route 2's first is refused.
  Collector out(1);
  for (std::uint64_t i = 0; i < 960 * 2; ++i) {
    ASSERT_TRUE(process_capture_frame(*built, frame_at(i, {0.1F, 0.2F}), out.sink).has_value());
  }
  EXPECT_EQ(out.blocks.size(), 1U);  // route 2's block met the failure; the next ones are discarded
  EXPECT_FALSE(out.sink.status.has_value());
  // The sequence still counts both block times, though only one block was delivered, so the
  // timeline does not depend on the sink.
  EXPECT_EQ(built->sequence, 2U);
}

TEST(MeterSnapshot, ReportsLevelsCorrelationAndClipPerWindow) {
  struct Case {
    std::string name;
    float right_factor;
    float expected_correlation;
  };
  for (const Case& c : std::vector<Case>{{"same signal", 1.0F, 1.0F},
                                         {"opposite polarity", -1.0F, -1.0F},
                                         {"silent right", 0.0F, 0.0F}}) {
    auto built = build_processor(48000, 2,
                                 config_with({device_source(1, {0, 1}, {1.0F, 1.0F}, OutputFormat::Stereo)}), id(99));
    ASSERT_TRUE(built.has_value());
    Collector out;
    // 4800 frames are 100 whole periods of 1 kHz, so the RMS of a full-scale sine is the square
    // root of one half without a remainder. With a silent right side the correlation would be 0 /
    // 0 and must read 0.
    for (std::uint64_t i = 0; i < 4800; ++i) {
      const float s = static_cast<float>(std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 48000));
      ASSERT_TRUE(process_capture_frame(*built, frame_at(i, {s, s * c.right_factor}), out.sink).has_value());
    }
    auto readings = meter_snapshot(*built);
    ASSERT_EQ(readings.size(), 1U);
    ASSERT_TRUE(readings[0].stereo.has_value()) << c.name;
    EXPECT_NEAR(readings[0].stereo->correlation, c.expected_correlation, 1e-5) << c.name;
    EXPECT_NEAR(readings[0].stereo->rms_left, std::sqrt(0.5), 1e-4) << c.name;
    EXPECT_NEAR(readings[0].stereo->rms_right, std::sqrt(0.5) * std::fabs(c.right_factor), 1e-4) << c.name;
    EXPECT_NEAR(readings[0].peak, 1.0F, 1e-4) << c.name;
    EXPECT_FALSE(readings[0].clip) << c.name;
  }

  SourceProcessor p = mono_processor(48000);
  Collector out;
  // The peak is taken before the 16-bit limit, so 1.5 stays 1.5 and marks a clip, while the
  // full-scale sine above does not.
  ASSERT_TRUE(process_capture_frame(p, frame_at(0, {1.5F}), out.sink).has_value());
  ASSERT_TRUE(process_capture_frame(p, frame_at(1, {-0.5F}), out.sink).has_value());
  // Taking a snapshot starts a new window: the next one sees only the 0.5 frame, and the clip is
  // gone. A window without frames reads 0 and still names its source.
  auto first = meter_snapshot(p);
  EXPECT_TRUE(first[0].clip);
  EXPECT_EQ(first[0].peak, 1.5F);
  EXPECT_NEAR(first[0].rms, std::sqrt((2.25 + 0.25) / 2), 1e-6);
  EXPECT_FALSE(first[0].stereo.has_value());
  ASSERT_TRUE(process_capture_frame(p, frame_at(2, {0.5F}), out.sink).has_value());
  auto second = meter_snapshot(p);
  EXPECT_FALSE(second[0].clip);
  EXPECT_EQ(second[0].peak, 0.5F);
  auto empty = meter_snapshot(p);
  EXPECT_EQ(empty[0].rms, 0.0F);
  EXPECT_EQ(empty[0].source_id, id(1));
}

TEST(ProcessCaptureFrame, ASineAt44k1ComesOutAt1kHzAt48k) {
  // The whole path through 16 bits: the error against the ideal 1 kHz sine, delayed by
  // nothing (the converter's delay is discarded), stays 80 dB below the signal; the
  // 16-bit quantisation alone allows about 98 dB at this level.
  SourceProcessor p = mono_processor(44100);
  Collector out;
  const double amplitude = 0.5;
  for (std::uint64_t i = 0; i < 44100 * 2; ++i) {
    const float s = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 44100));
    ASSERT_TRUE(process_capture_frame(p, frame_at(i, {s}), out.sink).has_value());
  }
  std::vector<double> samples;
  for (const AudioBlock& block : out.blocks) {
    for (std::size_t i = 0; i < 960; ++i) samples.push_back(sample_at(block, i) / 32768.0);
  }
  // 88200 frames are 50 chunks, giving 96000 frames less the 960 skipped: 95040, or 99 blocks.
  // Nothing is flushed, so the bound leaves room for an unfinished end.
  ASSERT_GE(samples.size(), 96000U - 1920U);
  double signal = 0, noise = 0;
  // Starts 4800 frames in, clear of the converter's start-up edge, and covers one second, 1000
  // whole periods. The ideal uses m unshifted, so any delay left in the output would count as
  // noise.
  for (std::size_t m = 4800; m < 4800 + 48000; ++m) {
    const double ideal = amplitude * std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(m) / 48000);
    signal += ideal * ideal;
    noise += (samples[m] - ideal) * (samples[m] - ideal);
  }
  EXPECT_GE(10 * std::log10(signal / noise), 80.0);
}

}  // namespace
}  // namespace quarn::audio
