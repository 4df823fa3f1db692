#include "quarn/audio/resampler.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <mutex>
#include <numbers>
#include <numeric>
#include <vector>

namespace quarn::audio {

namespace {

// Passband edge as a share of the lower Nyquist frequency. The 4-term Blackman-Harris
// window over a filter as long as the chunk keeps the transition band narrow enough
// (8 / length of the input rate) that it ends below that Nyquist frequency for every
// standard rate, with about 92 dB stop-band attenuation.
constexpr double kPassband = 0.97;

// FFTW's planner keeps global state: creating and destroying plans must not run on two
// threads at once (executing a plan may). Converters are made on every capture task's
// and every room connection's thread.
std::mutex& planner_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Estimated plans: measured ones took over a second to make for a 44.1 kHz chunk and
// ran no faster, and their rounding would differ from run to run.
constexpr unsigned kPlanFlags = FFTW_ESTIMATE;

template <typename T>
struct FftwFree {
  void operator()(T* p) const { fftwf_free(p); }
};
template <typename T>
using FftwBuffer = std::unique_ptr<T[], FftwFree<T>>;

template <typename T>
FftwBuffer<T> fftw_buffer(std::size_t count) {
  FftwBuffer<T> buffer(static_cast<T*>(fftwf_malloc(count * sizeof(T))));
  if (buffer) std::fill_n(buffer.get(), count, T{});
  return buffer;
}

struct PlanDestroy {
  void operator()(fftwf_plan plan) const {
    const std::lock_guard lock(planner_mutex());
    fftwf_destroy_plan(plan);
  }
};
using Plan = std::unique_ptr<std::remove_pointer_t<fftwf_plan>, PlanDestroy>;

}  // namespace

struct FixedRatioResampler::Impl {
  std::size_t in_len = 0;   // input frames per chunk
  std::size_t out_len = 0;  // output frames per chunk
  std::size_t channels = 0;
  std::size_t copy_bins = 0;  // spectrum bins carried from the input to the output
  std::vector<std::complex<float>> filter;  // spectrum of the filter, scaled for the round trip
  // The plans are bound to these buffers (FFTW aligns them for its vector code).
  FftwBuffer<float> time_in;                // 2 * in_len
  FftwBuffer<std::complex<float>> spec_in;  // in_len + 1
  FftwBuffer<std::complex<float>> spec_out;  // out_len + 1
  FftwBuffer<float> time_out;                // 2 * out_len
  Plan forward;
  Plan inverse;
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
  impl->time_in = fftw_buffer<float>(2 * impl->in_len);
  impl->spec_in = fftw_buffer<std::complex<float>>(impl->in_len + 1);
  impl->spec_out = fftw_buffer<std::complex<float>>(impl->out_len + 1);
  impl->time_out = fftw_buffer<float>(2 * impl->out_len);
  if (!impl->time_in || !impl->spec_in || !impl->spec_out || !impl->time_out) {
    return std::unexpected(AudioError::Resampling);
  }
  {
    const std::lock_guard lock(planner_mutex());
    impl->forward.reset(fftwf_plan_dft_r2c_1d(static_cast<int>(2 * impl->in_len), impl->time_in.get(),
                                              reinterpret_cast<fftwf_complex*>(impl->spec_in.get()), kPlanFlags));
    impl->inverse.reset(fftwf_plan_dft_c2r_1d(static_cast<int>(2 * impl->out_len),
                                              reinterpret_cast<fftwf_complex*>(impl->spec_out.get()),
                                              impl->time_out.get(), kPlanFlags));
  }
  if (!impl->forward || !impl->inverse) return std::unexpected(AudioError::Resampling);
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
  float* padded = impl->time_in.get();
  std::fill_n(padded, 2 * impl->in_len, 0.0F);
  for (std::size_t k = 0; k < taps; ++k) padded[k] = static_cast<float>(h[k] * scale);
  fftwf_execute(impl->forward.get());
  impl->filter.assign(impl->spec_in.get(), impl->spec_in.get() + impl->copy_bins);
  return FixedRatioResampler(std::move(impl));
}

std::expected<void, AudioError> FixedRatioResampler::process(std::span<const std::span<const float>> input,
                                                             std::span<const std::span<float>> output) {
  Impl& s = *impl_;
  if (input.size() != s.channels || output.size() != s.channels) return std::unexpected(AudioError::Resampling);
  for (std::size_t c = 0; c < s.channels; ++c) {
    if (input[c].size() != s.in_len || output[c].size() != s.out_len) return std::unexpected(AudioError::Resampling);
  }
  float* const time_in = s.time_in.get();
  std::complex<float>* const spec_in = s.spec_in.get();
  std::complex<float>* const spec_out = s.spec_out.get();
  const float* const time_out = s.time_out.get();
  for (std::size_t c = 0; c < s.channels; ++c) {
    std::copy(input[c].begin(), input[c].end(), time_in);
    std::fill(time_in + s.in_len, time_in + 2 * s.in_len, 0.0F);
    fftwf_execute(s.forward.get());
    // On the interleaved floats: through std::complex the compiler builds every product
    // on the stack and reloads it, a stalled store per bin that cost more than the
    // transforms.
    const float* const a = reinterpret_cast<const float*>(spec_in);
    const float* const b = reinterpret_cast<const float*>(s.filter.data());
    float* const product = reinterpret_cast<float*>(spec_out);
    for (std::size_t k = 0; k < 2 * s.copy_bins; k += 2) {
      product[k] = a[k] * b[k] - a[k + 1] * b[k + 1];
      product[k + 1] = a[k] * b[k + 1] + a[k + 1] * b[k];
    }
    std::fill(spec_out + s.copy_bins, spec_out + s.out_len + 1, std::complex<float>{});
    spec_out[s.out_len].imag(0.0F);  // the Nyquist bin of a real signal
    // The inverse transform overwrites its input; the spectrum is rebuilt every time.
    fftwf_execute(s.inverse.get());
    std::vector<float>& overlap = s.overlap[c];
    for (std::size_t n = 0; n < s.out_len; ++n) output[c][n] = time_out[n] + overlap[n];
    std::copy(time_out + s.out_len, time_out + 2 * s.out_len, overlap.begin());
  }
  return {};
}

void FixedRatioResampler::reset() {
  for (std::vector<float>& overlap : impl_->overlap) std::fill(overlap.begin(), overlap.end(), 0.0F);
}

}  // namespace quarn::audio
