#pragma once

// A synchronous FFT resampler with a fixed ratio. Each call converts one chunk of
// `input_frames()` frames per channel into `output_frames()` frames per channel by
// overlap-add: the chunk is zero-padded to twice its length, filtered in the frequency
// domain with a windowed-sinc low-pass, its spectrum cut or zero-extended to twice the
// output length, and transformed back. The filter is centred, so the output lags the
// input by exactly `output_delay()` frames = output_frames() / 2, after creation and
// after every reset.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "quarn/audio/audio_error.hpp"

namespace quarn::audio {

class FixedRatioResampler {
 public:
  // With g = gcd(in_rate, out_rate) and n = max(1, ceil(chunk_frames / (in_rate / g))),
  // the input length is n * in_rate / g and must equal chunk_frames; the output length
  // is n * out_rate / g. Resampling when the numbers do not fit.
  static std::expected<FixedRatioResampler, AudioError> create(std::uint32_t in_rate, std::uint32_t out_rate,
                                                               std::size_t chunk_frames, std::size_t channels);

  FixedRatioResampler(FixedRatioResampler&&) noexcept;
  FixedRatioResampler& operator=(FixedRatioResampler&&) noexcept;
  ~FixedRatioResampler();

  std::size_t input_frames() const;
  std::size_t output_frames() const;
  std::size_t output_delay() const { return output_frames() / 2; }
  std::size_t channels() const;

  // One chunk: `input[c]` holds input_frames() samples of channel c, `output[c]` gets
  // output_frames() samples. Resampling when a buffer count or length is wrong.
  // Allocates nothing.
  std::expected<void, AudioError> process(std::span<const std::span<const float>> input,
                                          std::span<const std::span<float>> output);

  // Back to the state after creation: the overlap of earlier chunks is forgotten.
  void reset();

 private:
  struct Impl;
  explicit FixedRatioResampler(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quarn::audio
