#include "quarn/audio/resampler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "quarn/audio/sample_rates.hpp"
#include "quarn/audio/source_processor.hpp"

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace quarn::audio {
namespace {

TEST(FixedRatioResampler, ChunkAndOutputLengthsForEveryStandardRate) {
  for (std::uint32_t rate : kStandardRates) {
    if (rate == kInternalRate) continue;
    const std::uint64_t chunk = converter_chunk_frames(rate);
    EXPECT_EQ(chunk, rate / 25) << rate;
    auto resampler = FixedRatioResampler::create(rate, kInternalRate, chunk, 2);
    ASSERT_TRUE(resampler.has_value()) << rate;
    EXPECT_EQ(resampler->input_frames(), chunk) << rate;
    EXPECT_EQ(resampler->output_frames(), 1920U) << rate;
    EXPECT_EQ(resampler->output_delay(), 960U) << rate;
  }
  EXPECT_EQ(converter_chunk_frames(44100), 1764U);
  EXPECT_EQ(converter_chunk_frames(22050), 882U);
  EXPECT_EQ(converter_chunk_frames(96000), 3840U);
}

TEST(FixedRatioResampler, RefusesChunksThatDoNotFitTheRatioAndWrongBuffers) {
  EXPECT_FALSE(FixedRatioResampler::create(44100, 48000, 1000, 1).has_value());  // not a multiple of 147
  EXPECT_FALSE(FixedRatioResampler::create(44100, 48000, 1764, 0).has_value());
  auto resampler = FixedRatioResampler::create(44100, 48000, 1764, 1);
  ASSERT_TRUE(resampler.has_value());
  std::vector<float> in(1763), out(1920);
  const std::span<const float> ins[] = {in};
  const std::span<float> outs[] = {out};
  EXPECT_EQ(resampler->process(ins, outs).error(), AudioError::Resampling);
}

struct SineResult {
  double snr_db;
  double amplitude;
};

// Runs a sine through the converter and compares the output, after the first chunks,
// with the ideal 48 kHz sine shifted by the converter's stated delay.
SineResult run_sine(std::uint32_t rate, double frequency, double amplitude, std::size_t chunks) {
  const std::size_t chunk = converter_chunk_frames(rate);
  auto resampler = FixedRatioResampler::create(rate, kInternalRate, chunk, 1);
  EXPECT_TRUE(resampler.has_value());
  std::vector<float> in(chunk), out(resampler->output_frames());
  std::vector<double> all;
  for (std::size_t c = 0; c < chunks; ++c) {
    for (std::size_t i = 0; i < chunk; ++i) {
      const double t = static_cast<double>(c * chunk + i) / rate;
      in[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * t));
    }
    const std::span<const float> ins[] = {in};
    const std::span<float> outs[] = {out};
    EXPECT_TRUE(resampler->process(ins, outs).has_value());
    all.insert(all.end(), out.begin(), out.end());
  }
  const double delay = static_cast<double>(resampler->output_delay());
  double signal = 0, noise = 0, in_phase = 0, quadrature = 0;
  const std::size_t first = 4 * 1920;
  const std::size_t count = 48000;  // one second: whole periods of 1 kHz
  for (std::size_t m = first; m < first + count; ++m) {
    const double phase = 2 * std::numbers::pi * frequency * (static_cast<double>(m) - delay) / kInternalRate;
    const double ideal = amplitude * std::sin(phase);
    signal += ideal * ideal;
    noise += (all[m] - ideal) * (all[m] - ideal);
    in_phase += all[m] * std::sin(phase);
    quadrature += all[m] * std::cos(phase);
  }
  return SineResult{10 * std::log10(signal / noise), 2 * std::hypot(in_phase, quadrature) / count};
}

TEST(FixedRatioResampler, ASineKeepsItsFrequencyAmplitudeAndDelay) {
  // The error against the ideal, delayed 48 kHz sine stays 120 dB below the signal
  // (about 133 dB are reached; single-precision transforms set that floor): the output
  // is at the same frequency, with the same level, exactly 960 frames late. A sine
  // off by 1 Hz, or by one frame, would miss this by more than 60 dB.
  struct Case {
    std::uint32_t rate;
    double frequency;
    double min_snr_db;
  };
  for (const Case& c : std::vector<Case>{{44100, 1000.0, 120.0},
                                         {22050, 1000.0, 120.0},
                                         {96000, 1000.0, 120.0},
                                         {8000, 1000.0, 120.0},
                                         {44100, 15000.0, 120.0}}) {
    const std::size_t chunks = 1 + (4 * 1920 + 48000) / 1920 + 1;
    const SineResult result = run_sine(c.rate, c.frequency, 0.5, chunks);
    EXPECT_GE(result.snr_db, c.min_snr_db) << c.rate << " Hz, " << c.frequency << " Hz sine";
    EXPECT_NEAR(result.amplitude, 0.5, 0.5e-4) << c.rate;
  }
}

// White noise over the whole band plus a tone, the same for every run: the input the
// reference output in data/resampler_reference.txt was made from.
std::vector<float> reference_signal(std::uint32_t rate, std::size_t frames, std::uint32_t seed) {
  std::vector<float> out(frames);
  std::uint32_t state = seed;
  for (std::size_t i = 0; i < frames; ++i) {
    state = state * 1664525U + 1013904223U;
    const double noise = static_cast<double>(state >> 8) / 16777216.0 - 0.5;
    const double tone = 0.4 * std::sin(2 * std::numbers::pi * 997.0 * static_cast<double>(i) / rate);
    out[i] = static_cast<float>(noise + tone);
  }
  return out;
}

struct ReferenceBlock {
  std::uint32_t in_rate = 0;
  std::uint32_t out_rate = 0;
  std::size_t chunk = 0;
  std::size_t channel = 0;
  std::vector<float> samples;
};

std::vector<ReferenceBlock> read_reference() {
  std::ifstream file(std::string(QUARN_TEST_DATA) + "/resampler_reference.txt");
  std::vector<ReferenceBlock> blocks;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    if (line[0] == '@') {
      ReferenceBlock& block = blocks.emplace_back();
      words.ignore(1);
      words >> block.in_rate >> block.out_rate >> block.chunk >> block.channel;
      continue;
    }
    float value = 0.0F;
    while (words >> value) blocks.back().samples.push_back(value);
  }
  return blocks;
}

TEST(FixedRatioResampler, OutputMatchesTheReferenceWithinFloatRounding) {
  // The reference was recorded from an earlier transform library; a different FFT may
  // round differently, but any change to the filter, the spectrum cut, the scaling, the
  // overlap or the channel handling moves samples by far more than the tolerance.
  // Chunks 1 and 2 of three are kept, so the overlap from the chunk before counts.
  const std::vector<ReferenceBlock> blocks = read_reference();
  ASSERT_EQ(blocks.size(), 13U);  // 44.1 kHz stereo, eleven more rates mono
  constexpr float kTolerance = 2e-6F;
  std::size_t b = 0;
  while (b < blocks.size()) {
    const ReferenceBlock& first = blocks[b];
    std::size_t channels = 0;
    while (b + channels < blocks.size() && blocks[b + channels].in_rate == first.in_rate &&
           blocks[b + channels].out_rate == first.out_rate) {
      ++channels;
    }
    auto resampler = FixedRatioResampler::create(first.in_rate, first.out_rate, first.chunk, channels);
    ASSERT_TRUE(resampler.has_value()) << first.in_rate << " -> " << first.out_rate;
    std::vector<std::vector<float>> input, output(channels, std::vector<float>(resampler->output_frames()));
    std::vector<std::vector<float>> kept(channels);
    for (std::size_t c = 0; c < channels; ++c) {
      input.push_back(reference_signal(first.in_rate, 3 * first.chunk, static_cast<std::uint32_t>(1 + c)));
    }
    for (std::size_t k = 0; k < 3; ++k) {
      std::vector<std::span<const float>> ins;
      std::vector<std::span<float>> outs;
      for (std::size_t c = 0; c < channels; ++c) {
        ins.emplace_back(input[c].data() + k * first.chunk, first.chunk);
        outs.emplace_back(output[c]);
      }
      ASSERT_TRUE(resampler->process(ins, outs).has_value());
      if (k == 0) continue;
      for (std::size_t c = 0; c < channels; ++c) {
        for (std::size_t i = 0; i < output[c].size(); i += 8) kept[c].push_back(output[c][i]);
      }
    }
    for (std::size_t c = 0; c < channels; ++c) {
      const ReferenceBlock& expected = blocks[b + c];
      ASSERT_EQ(kept[c].size(), expected.samples.size()) << first.in_rate << " -> " << first.out_rate;
      float worst = 0.0F;
      for (std::size_t i = 0; i < kept[c].size(); ++i) {
        worst = std::max(worst, std::fabs(kept[c][i] - expected.samples[i]));
      }
      EXPECT_LE(worst, kTolerance) << first.in_rate << " -> " << first.out_rate << ", channel " << c;
    }
    b += channels;
  }
}

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer calls the hook for every allocation of the process, malloc and
// operator new alike (the transform library's included); only those of the test's
// thread while `counting` is set are counted.
thread_local bool counting = false;
thread_local std::size_t allocations = 0;

void count_allocation(const volatile void*, std::size_t) {
  if (counting) ++allocations;
}
void ignore_free(const volatile void*) {}

TEST(FixedRatioResampler, ProcessAllocatesNothingAtAnyRate) {
  // The converter runs on the capture path once per chunk; an allocation there can
  // block on the allocator's lock. kissfft's generic butterfly, which a transform
  // length with a factor other than 2, 3 and 5 needs (the 44.1 kHz family, and 44.1
  // kHz as the output rate), allocates hundreds of times per chunk.
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(count_allocation, ignore_free) != 0;
  ASSERT_TRUE(installed);
  struct Case {
    std::uint32_t in_rate;
    std::uint32_t out_rate;
  };
  std::vector<Case> cases = {{48000, 44100}, {48000, 16000}};
  for (std::uint32_t rate : kStandardRates) {
    if (rate != kInternalRate) cases.push_back({rate, kInternalRate});
  }
  for (const Case& c : cases) {
    const std::size_t chunk = c.in_rate == kInternalRate ? 1920 : converter_chunk_frames(c.in_rate);
    auto resampler = FixedRatioResampler::create(c.in_rate, c.out_rate, chunk, 2);
    ASSERT_TRUE(resampler.has_value()) << c.in_rate << " -> " << c.out_rate;
    std::vector<float> left(chunk), right(chunk), out_left(resampler->output_frames()),
        out_right(resampler->output_frames());
    for (std::size_t i = 0; i < chunk; ++i) {
      left[i] = static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
      right[i] = -left[i];
    }
    const std::span<const float> ins[] = {left, right};
    const std::span<float> outs[] = {out_left, out_right};
    allocations = 0;
    counting = true;
    bool converted = true;
    for (int k = 0; k < 3; ++k) converted = resampler->process(ins, outs).has_value() && converted;
    resampler->reset();
    converted = resampler->process(ins, outs).has_value() && converted;
    counting = false;
    EXPECT_TRUE(converted) << c.in_rate << " -> " << c.out_rate;
    EXPECT_EQ(allocations, 0U) << c.in_rate << " -> " << c.out_rate << ": allocations in four chunks and a reset";
  }
}
#endif

TEST(FixedRatioResampler, ResetForgetsEarlierChunks) {
  auto resampler = FixedRatioResampler::create(44100, 48000, 1764, 1);
  ASSERT_TRUE(resampler.has_value());
  std::vector<float> loud(1764, 0.8F), silent(1764, 0.0F), out(1920), fresh(1920);
  const std::span<const float> loud_in[] = {loud};
  const std::span<const float> silent_in[] = {silent};
  const std::span<float> outs[] = {out};
  ASSERT_TRUE(resampler->process(loud_in, outs).has_value());
  resampler->reset();
  ASSERT_TRUE(resampler->process(silent_in, outs).has_value());
  for (float v : out) ASSERT_EQ(v, 0.0F);

  // Without a reset the tail of the loud chunk shows in the next one.
  ASSERT_TRUE(resampler->process(loud_in, outs).has_value());
  const std::span<float> fresh_out[] = {fresh};
  ASSERT_TRUE(resampler->process(silent_in, fresh_out).has_value());
  EXPECT_GT(std::fabs(fresh[100]), 0.5F);
}

}  // namespace
}  // namespace quarn::audio
