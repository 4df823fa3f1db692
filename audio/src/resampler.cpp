#include "quarn/audio/resampler.hpp"

#include <kiss_fft.h>
#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <numeric>
#include <optional>
#include <vector>

namespace quarn::audio {

namespace {

// Passband edge as a share of the lower Nyquist frequency. The 4-term Blackman-Harris
// window over a filter as long as the chunk keeps the transition band narrow enough
// (8 / length of the input rate) that it ends below that Nyquist frequency for every
// standard rate, with about 92 dB stop-band attenuation.
constexpr double kPassband = 0.97;

struct KissFree {
  void operator()(void* cfg) const { kiss_fft_free(cfg); }
};
using FftPtr = std::unique_ptr<std::remove_pointer_t<kiss_fft_cfg>, KissFree>;
using FftrPtr = std::unique_ptr<std::remove_pointer_t<kiss_fftr_cfg>, KissFree>;

// The largest divisor of n whose prime factors are 2, 3 and 5.
std::size_t smooth_part(std::size_t n) {
  std::size_t smooth = 1;
  for (const std::size_t f : {2U, 3U, 5U}) {
    while (n % f == 0) {
      n /= f;
      smooth *= f;
    }
  }
  return smooth;
}

// A real transform of length n = odd * smooth in one direction, planned once: smooth
// holds the factors 2, 3 and 5 of n, odd the rest. kissfft has butterflies of its own
// for 2, 3, 4 and 5 only; any other factor goes through its generic butterfly, which
// costs p^2 per p points and allocates on every call. The ratio brings such a factor
// into the input transform of the 44.1 kHz family (2 * 1764 = 49 * 72 at 44.1 kHz)
// and into the output transform towards 44.1 kHz, and no other transform length
// avoids it: the bins of the two transforms must lie at the same frequencies, so their
// lengths stand in the ratio of the rates. There the odd factor is split off
// (Cooley-Tukey): kissfft transforms only rows of the smooth length, and a plain DFT
// over the odd factor runs across the rows, a block of rows and samples at a time so
// that the sums stay in registers; the conjugate symmetry of a real signal halves it.
class RealTransform {
 public:
  RealTransform() = default;

  // Time to spectrum, or (inverse) spectrum to time; unnormalised like kiss_fftr.
  static std::optional<RealTransform> create(std::size_t n, bool inverse) {
    RealTransform t;
    t.n_ = n;
    t.smooth_ = smooth_part(n);
    t.odd_ = n / t.smooth_;
    t.half_ = t.odd_ / 2;
    if (t.odd_ == 1) {
      t.real_.reset(kiss_fftr_alloc(static_cast<int>(n), inverse ? 1 : 0, nullptr, nullptr));
      if (!t.real_) return std::nullopt;
      if (!inverse) t.padded_.assign(n, 0.0F);
      return t;
    }
    t.complex_.reset(kiss_fft_alloc(static_cast<int>(t.smooth_), inverse ? 1 : 0, nullptr, nullptr));
    if (!t.complex_) return std::nullopt;
    const std::size_t m = t.smooth_;
    const std::size_t kept = t.half_ + 1;  // rows of the odd-length DFT that are computed
    t.stride_ = (m + kLanes - 1) / kLanes * kLanes;
    t.cos_.resize(t.odd_);
    t.sin_.resize(t.odd_);
    for (std::size_t k = 0; k < t.odd_; ++k) {
      const double angle = 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(t.odd_);
      t.cos_[k] = static_cast<float>(std::cos(angle));
      t.sin_[k] = static_cast<float>(std::sin(angle));
    }
    // e^(-2 pi i r s / n) for r up to half_ and s below smooth_; the inverse takes the
    // conjugate, doubled for r > 0 (the rows r > half_ are the conjugates of these).
    t.twiddle_re_.assign(kept * t.stride_, 0.0F);
    t.twiddle_im_.assign(kept * t.stride_, 0.0F);
    for (std::size_t r = 0; r < kept; ++r) {
      for (std::size_t s = 0; s < m; ++s) {
        const double angle = -2.0 * std::numbers::pi * static_cast<double>((r * s) % n) / static_cast<double>(n);
        const double weight = inverse && r > 0 ? 2.0 : 1.0;
        t.twiddle_re_[r * t.stride_ + s] = static_cast<float>(weight * std::cos(angle));
        t.twiddle_im_[r * t.stride_ + s] = static_cast<float>((inverse ? -weight : weight) * std::sin(angle));
      }
    }
    if (!inverse) t.padded_.assign(t.odd_ * t.stride_, 0.0F);
    t.row_.resize(inverse ? m : kept * m);
    t.rows_.resize(inverse ? m : kept * m);
    if (inverse) {
      t.re_.assign(kept * t.stride_, 0.0F);
      t.im_.assign(kept * t.stride_, 0.0F);
    }
    t.block_.resize(t.odd_ * kBlock * 2);
    return t;
  }

  // `input` holds at most n samples, the rest are zeros; `spectrum` gets n / 2 + 1 bins.
  void forward(std::span<const float> input, kiss_fft_cpx* spectrum) {
    if (odd_ == 1) {
      std::copy(input.begin(), input.end(), padded_.begin());
      std::fill(padded_.begin() + static_cast<std::ptrdiff_t>(input.size()), padded_.end(), 0.0F);
      kiss_fftr(real_.get(), padded_.data(), spectrum);
      return;
    }
    // X[r + odd k] = sum over s of e^(-2 pi i s k / smooth) e^(-2 pi i r s / n) A_r[s],
    // A_r[s] = sum over rows j of x[s + smooth j] e^(-2 pi i j r / odd), for r up to
    // half_; only the rows that hold input count.
    const std::size_t m = smooth_;
    const std::size_t rows = (input.size() + m - 1) / m;
    for (std::size_t j = 0; j < rows; ++j) {
      const std::size_t count = std::min(m, input.size() - m * j);
      float* const row = &padded_[j * stride_];
      std::copy_n(input.data() + m * j, count, row);
      std::fill(row + count, row + stride_, 0.0F);
    }
    for (std::size_t r0 = 0; r0 <= half_; r0 += kBlock) {
      for (std::size_t j = 0; j < rows; ++j) fill_block(j, r0, j);
      for (std::size_t s0 = 0; s0 < m; s0 += kLanes) {
        Lanes re[kBlock] = {};
        Lanes im[kBlock] = {};
        for (std::size_t j = 0; j < rows; ++j) {
          const Lanes x = load(&padded_[j * stride_ + s0]);
          const Lanes* const cs = &block_[j * kBlock * 2];
          for (std::size_t q = 0; q < kBlock; ++q) {
            re[q] += cs[2 * q] * x;
            im[q] -= cs[2 * q + 1] * x;
          }
        }
        const std::size_t count = std::min(kLanes, m - s0);
        for (std::size_t q = 0; q < kBlock && r0 + q <= half_; ++q) {
          const std::size_t at = (r0 + q) * stride_ + s0;
          const Lanes wr = load(&twiddle_re_[at]);
          const Lanes wi = load(&twiddle_im_[at]);
          const Lanes a = re[q] * wr - im[q] * wi;
          const Lanes b = re[q] * wi + im[q] * wr;
          kiss_fft_cpx* const out = &row_[(r0 + q) * m + s0];
          for (std::size_t l = 0; l < count; ++l) out[l] = kiss_fft_cpx{a[l], b[l]};
        }
      }
    }
    for (std::size_t r = 0; r <= half_; ++r) kiss_fft(complex_.get(), &row_[r * m], &rows_[r * m]);
    // Bin r + odd k is element k of row r; rows beyond half_ are the conjugates of
    // bins n - (r + odd k) = (odd - r) + odd (m - 1 - k).
    std::size_t bin = 0;
    for (std::size_t k = 0; k < m && bin <= n_ / 2; ++k) {
      for (std::size_t r = 0; r <= half_ && bin <= n_ / 2; ++r, ++bin) spectrum[bin] = rows_[r * m + k];
      for (std::size_t r = half_ + 1; r < odd_ && bin <= n_ / 2; ++r, ++bin) {
        const kiss_fft_cpx& mirror = rows_[(odd_ - r) * m + (m - 1 - k)];
        spectrum[bin] = kiss_fft_cpx{mirror.r, -mirror.i};
      }
    }
  }

  // `spectrum` holds the n / 2 + 1 bins of a real signal (the imaginary parts of the
  // first and the last are ignored); `signal` gets its n samples.
  void inverse(const kiss_fft_cpx* spectrum, float* signal) {
    if (odd_ == 1) {
      kiss_fftri(real_.get(), spectrum, signal);
      return;
    }
    // y[s + smooth j] = sum over r of e^(2 pi i j r / odd) E_r[s], with E_r[s] =
    // e^(2 pi i r s / n) times element s of the transform of bins r + odd k over k.
    // E_(odd - r) is the conjugate of E_r: y is E_0 plus twice the real part of the
    // rows up to half_, P_j - Q_j with P_j = sum of cos(2 pi j r / odd) Re E_r and Q_j
    // = sum of sin(2 pi j r / odd) Im E_r; and row odd - j of y is P_j + Q_j.
    const std::size_t m = smooth_;
    for (std::size_t r = 0; r <= half_; ++r) {
      for (std::size_t k = 0, bin = r; k < m; ++k, bin += odd_) {
        if (bin <= n_ / 2) {
          row_[k] = spectrum[bin];
        } else {
          const kiss_fft_cpx& mirror = spectrum[n_ - bin];
          row_[k] = kiss_fft_cpx{mirror.r, -mirror.i};
        }
      }
      kiss_fft(complex_.get(), row_.data(), rows_.data());
      const float* const wr = &twiddle_re_[r * stride_];
      const float* const wi = &twiddle_im_[r * stride_];
      float* const re = &re_[r * stride_];
      float* const im = &im_[r * stride_];
      for (std::size_t s = 0; s < m; ++s) {
        re[s] = rows_[s].r * wr[s] - rows_[s].i * wi[s];
        im[s] = rows_[s].r * wi[s] + rows_[s].i * wr[s];
      }
    }
    for (std::size_t j0 = 0; j0 <= half_; j0 += kBlock) {
      for (std::size_t r = 0; r <= half_; ++r) fill_block(r, j0, r);
      for (std::size_t s0 = 0; s0 < m; s0 += kLanes) {
        Lanes p[kBlock] = {};
        Lanes q[kBlock] = {};
        for (std::size_t r = 0; r <= half_; ++r) {
          const Lanes re = load(&re_[r * stride_ + s0]);
          const Lanes im = load(&im_[r * stride_ + s0]);
          const Lanes* const cs = &block_[r * kBlock * 2];
          for (std::size_t b = 0; b < kBlock; ++b) {
            p[b] += cs[2 * b] * re;
            q[b] += cs[2 * b + 1] * im;
          }
        }
        const std::size_t count = std::min(kLanes, m - s0);
        for (std::size_t b = 0; b < kBlock && j0 + b <= half_; ++b) {
          const std::size_t j = j0 + b;
          const Lanes lower = p[b] - q[b];
          const Lanes upper = p[b] + q[b];
          for (std::size_t l = 0; l < count; ++l) signal[j * m + s0 + l] = lower[l];
          if (j == 0) continue;
          for (std::size_t l = 0; l < count; ++l) signal[(odd_ - j) * m + s0 + l] = upper[l];
        }
      }
    }
  }

 private:
  static constexpr std::size_t kLanes = 4;  // samples of a row summed at once
  static constexpr std::size_t kBlock = 4;  // rows of the odd-length DFT summed at once
  // A register of samples (GCC's and Clang's vector extension): the compiler keeps
  // neither the sums of a block in registers nor the loop over them vectorised when
  // they are arrays.
  using Lanes = float __attribute__((vector_size(kLanes * sizeof(float))));

  static Lanes load(const float* at) {
    Lanes v;
    std::memcpy(&v, at, sizeof v);
    return v;
  }

  // Entry `at` of the block table: cos and sin of 2 pi a b / odd for b = b0 .. b0 +
  // kBlock - 1 in every lane, zeros for b beyond half_.
  void fill_block(std::size_t at, std::size_t b0, std::size_t a) {
    Lanes* const cs = &block_[at * kBlock * 2];
    for (std::size_t q = 0; q < kBlock; ++q) {
      const std::size_t b = b0 + q;
      const std::size_t angle = (a * b) % odd_;
      cs[2 * q] = Lanes{} + (b <= half_ ? cos_[angle] : 0.0F);
      cs[2 * q + 1] = Lanes{} + (b <= half_ ? sin_[angle] : 0.0F);
    }
  }

  std::size_t n_ = 0;
  std::size_t smooth_ = 0;
  std::size_t odd_ = 0;
  std::size_t half_ = 0;    // (odd_ - 1) / 2
  std::size_t stride_ = 0;  // smooth_ rounded up to whole registers
  FftrPtr real_;            // odd_ == 1
  std::vector<float> padded_;  // the input, odd_ rows of stride_
  FftPtr complex_;             // odd_ > 1: length smooth_
  std::vector<float> cos_, sin_;               // of 2 pi k / odd_
  std::vector<float> twiddle_re_, twiddle_im_;  // (half_ + 1) rows of stride_
  // Forward: the rows up to half_ before and after their transforms; inverse: one row.
  std::vector<kiss_fft_cpx> row_, rows_;
  std::vector<float> re_, im_;  // inverse: E_r up to half_, rows of stride_
  std::vector<Lanes> block_;
};

}  // namespace

struct FixedRatioResampler::Impl {
  std::size_t in_len = 0;   // input frames per chunk
  std::size_t out_len = 0;  // output frames per chunk
  std::size_t channels = 0;
  std::size_t copy_bins = 0;  // spectrum bins carried from the input to the output
  RealTransform forward;      // 2 * in_len
  RealTransform inverse;      // 2 * out_len
  std::vector<kiss_fft_cpx> filter;    // spectrum of the filter, scaled for the round trip
  std::vector<kiss_fft_cpx> spec_in;   // in_len + 1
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
  auto forward = RealTransform::create(2 * impl->in_len, false);
  auto inverse = RealTransform::create(2 * impl->out_len, true);
  if (!forward || !inverse) return std::unexpected(AudioError::Resampling);
  impl->forward = std::move(*forward);
  impl->inverse = std::move(*inverse);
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
  std::vector<float> padded(taps);
  for (std::size_t k = 0; k < taps; ++k) padded[k] = static_cast<float>(h[k] * scale);
  impl->forward.forward(padded, impl->spec_in.data());
  impl->filter.assign(impl->spec_in.begin(), impl->spec_in.begin() + static_cast<std::ptrdiff_t>(impl->copy_bins));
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
    s.forward.forward(input[c], s.spec_in.data());
    // Field by field through unaliased pointers: copies of whole bins keep the compiler
    // from vectorising the loop.
    const kiss_fft_cpx* __restrict const a = s.spec_in.data();
    const kiss_fft_cpx* __restrict const b = s.filter.data();
    kiss_fft_cpx* __restrict const product = s.spec_out.data();
    for (std::size_t k = 0; k < s.copy_bins; ++k) {
      product[k].r = a[k].r * b[k].r - a[k].i * b[k].i;
      product[k].i = a[k].r * b[k].i + a[k].i * b[k].r;
    }
    std::fill(s.spec_out.begin() + static_cast<std::ptrdiff_t>(s.copy_bins), s.spec_out.end(),
              kiss_fft_cpx{0.0F, 0.0F});
    s.spec_out[s.out_len].i = 0.0F;  // the Nyquist bin of a real signal
    s.inverse.inverse(s.spec_out.data(), s.time_out.data());
    const float* const time_out = s.time_out.data();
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
