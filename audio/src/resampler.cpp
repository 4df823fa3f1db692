#include "quarn/audio/resampler.hpp"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <vector>

namespace quarn::audio {

namespace {

struct FftrDeleter {
  void operator()(kiss_fftr_cfg cfg) const { kiss_fftr_free(cfg); }
};
using FftrPtr = std::unique_ptr<std::remove_pointer_t<kiss_fftr_cfg>, FftrDeleter>;

// Passband edge as a share of the lower Nyquist frequency. The 4-term Blackman-Harris
// window over a filter as long as the chunk keeps the transition band narrow enough
// (8 / length of the input rate) that it ends below that Nyquist frequency for every
// standard rate, with about 92 dB stop-band attenuation.
constexpr double kPassband = 0.97;

}  // namespace

struct FixedRatioResampler::Impl {
  std::size_t in_len = 0;   // input frames per chunk
  std::size_t out_len = 0;  // output frames per chunk
  std::size_t channels = 0;
  std::size_t copy_bins = 0;  // spectrum bins carried from the input to the output
  FftrPtr forward;
  FftrPtr inverse;
  std::vector<kiss_fft_cpx> filter;  // spectrum of the filter, scaled for the round trip
  std::vector<float> time_in;        // 2 * in_len
  std::vector<kiss_fft_cpx> spec_in;  // in_len + 1
  std::vector<kiss_fft_cpx> spec_out;  // out_len + 1
  std::vector<float> time_out;         // 2 * out_len
  std::vector<std::vector<float>> overlap;  // per channel, out_len
};

FixedRatioResampler::FixedRatioResampler(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FixedRatioResampler::FixedRatioResampler(FixedRatioResampler&&) noexcept = default;
FixedRatioResampler& FixedRatioResampler::operator=(FixedRatioResampler&&) noexcept = default;
FixedRatioResampler::~FixedRatioResampler() = default;

std::size_t FixedRatioResampler::input_frames() const { return impl_->in_len; }
std::size_t FixedRatioResampler::output_frames() const { return impl_->out_len; }
std::size_t FixedRatioResampler::channels() const { return impl_->channels; }

std::expected<FixedRatioResampler, AudioError> FixedRatioResampler::create(std::uint32_t in_rate,
                                                                           std::uint32_t out_rate,
                                                                           std::size_t chunk_frames,
                                                                           std::size_t channels) {
  if (in_rate == 0 || out_rate == 0 || chunk_frames == 0 || channels == 0) {
    return std::unexpected(AudioError::Resampling);
  }
  const std::uint64_t g = std::gcd(in_rate, out_rate);
  const std::uint64_t in_unit = in_rate / g;
  const std::uint64_t out_unit = out_rate / g;
  const std::uint64_t n = std::max<std::uint64_t>(1, (chunk_frames + in_unit - 1) / in_unit);
  if (n * in_unit != chunk_frames) return std::unexpected(AudioError::Resampling);
  const std::uint64_t out_len = n * out_unit;
  if (out_len > (1U << 24) || chunk_frames > (1U << 24)) return std::unexpected(AudioError::Resampling);

  auto impl = std::make_unique<Impl>();
  impl->in_len = chunk_frames;
  impl->out_len = static_cast<std::size_t>(out_len);
  impl->channels = channels;
  impl->copy_bins = std::min(impl->in_len, impl->out_len) + 1;
  impl->forward.reset(kiss_fftr_alloc(static_cast<int>(2 * impl->in_len), 0, nullptr, nullptr));
  impl->inverse.reset(kiss_fftr_alloc(static_cast<int>(2 * impl->out_len), 1, nullptr, nullptr));
  if (!impl->forward || !impl->inverse) return std::unexpected(AudioError::Resampling);
  impl->time_in.assign(2 * impl->in_len, 0.0F);
  impl->spec_in.assign(impl->in_len + 1, kiss_fft_cpx{0.0F, 0.0F});
  impl->spec_out.assign(impl->out_len + 1, kiss_fft_cpx{0.0F, 0.0F});
  impl->time_out.assign(2 * impl->out_len, 0.0F);
  impl->overlap.assign(channels, std::vector<float>(impl->out_len, 0.0F));

  // Windowed sinc with in_len + 1 taps centred on tap in_len / 2, so that the
  // convolution of a chunk fits into the doubled transform without wrapping and the
  // delay is in_len / 2 input frames = out_len / 2 output frames.
  const std::size_t taps = impl->in_len + 1;
  const double centre = static_cast<double>(impl->in_len) / 2.0;
  const double cutoff = 0.5 * kPassband * std::min(1.0, static_cast<double>(out_rate) / in_rate);  // cycles/sample
  std::vector<double> h(taps);
  double sum = 0.0;
  for (std::size_t k = 0; k < taps; ++k) {
    const double t = static_cast<double>(k) - centre;
    const double x = 2.0 * cutoff * t;
    const double sinc = t == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
    const double phase = 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(taps - 1);
    const double window =
        0.35875 - 0.48829 * std::cos(phase) + 0.14128 * std::cos(2 * phase) - 0.01168 * std::cos(3 * phase);
    h[k] = 2.0 * cutoff * sinc * window;
    sum += h[k];
  }
  // Unity gain at DC, and the 1 / (2 in_len) of the unnormalised transform pair.
  const double scale = 1.0 / (sum * static_cast<double>(2 * impl->in_len));
  std::vector<float> padded(2 * impl->in_len, 0.0F);
  for (std::size_t k = 0; k < taps; ++k) padded[k] = static_cast<float>(h[k] * scale);
  impl->filter.assign(impl->in_len + 1, kiss_fft_cpx{0.0F, 0.0F});
  kiss_fftr(impl->forward.get(), padded.data(), impl->filter.data());
  return FixedRatioResampler(std::move(impl));
}

std::expected<void, AudioError> FixedRatioResampler::process(std::span<const std::span<const float>> input,
                                                             std::span<const std::span<float>> output) {
  Impl& s = *impl_;
  if (input.size() != s.channels || output.size() != s.channels) return std::unexpected(AudioError::Resampling);
  for (std::size_t c = 0; c < s.channels; ++c) {
    if (input[c].size() != s.in_len || output[c].size() != s.out_len) return std::unexpected(AudioError::Resampling);
  }
  for (std::size_t c = 0; c < s.channels; ++c) {
    std::copy(input[c].begin(), input[c].end(), s.time_in.begin());
    std::fill(s.time_in.begin() + static_cast<std::ptrdiff_t>(s.in_len), s.time_in.end(), 0.0F);
    kiss_fftr(s.forward.get(), s.time_in.data(), s.spec_in.data());
    for (std::size_t k = 0; k < s.copy_bins; ++k) {
      const kiss_fft_cpx a = s.spec_in[k];
      const kiss_fft_cpx b = s.filter[k];
      s.spec_out[k] = kiss_fft_cpx{a.r * b.r - a.i * b.i, a.r * b.i + a.i * b.r};
    }
    std::fill(s.spec_out.begin() + static_cast<std::ptrdiff_t>(s.copy_bins), s.spec_out.end(),
              kiss_fft_cpx{0.0F, 0.0F});
    s.spec_out[s.out_len].i = 0.0F;  // the Nyquist bin of a real signal
    kiss_fftri(s.inverse.get(), s.spec_out.data(), s.time_out.data());
    std::vector<float>& overlap = s.overlap[c];
    for (std::size_t n = 0; n < s.out_len; ++n) output[c][n] = s.time_out[n] + overlap[n];
    std::copy(s.time_out.begin() + static_cast<std::ptrdiff_t>(s.out_len), s.time_out.end(), overlap.begin());
  }
  return {};
}

void FixedRatioResampler::reset() {
  for (std::vector<float>& overlap : impl_->overlap) std::fill(overlap.begin(), overlap.end(), 0.0F);
}

}  // namespace quarn::audio
