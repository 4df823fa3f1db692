#pragma once

// Helpers of the streaming tests: driving a coroutine to its end on a fresh
// io_context, sine tones as 16-bit samples, and decoding MP3 bytes with libmpg123.

#include <mpg123.h>

#include <cmath>
#include <cstdint>
#include <exception>
#include <numbers>
#include <optional>
#include <span>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace quarn::app::testing {

// The source password the tests start their icecast servers with.
inline constexpr const char* kSourcePassword = "Quell-Pass-2024";

// Runs the coroutine that `make` returns until it and everything it spawned on the
// context have ended. `make` stays alive in the caller for the whole run.
template <class Make>
void run_on_io(boost::asio::io_context& io, Make& make) {
  std::exception_ptr failure;
  boost::asio::co_spawn(io, make(), [&](std::exception_ptr e) { failure = e; });
  io.run();
  io.restart();
  if (failure) std::rethrow_exception(failure);
}

// `frames` frames of a sine per channel (interleaved), amplitude 0.5 of full scale.
inline std::vector<std::int16_t> sine_frames(std::size_t first_frame, std::size_t frames,
                                             const std::vector<double>& frequencies, double rate = 48000.0) {
  std::vector<std::int16_t> out;
  out.reserve(frames * frequencies.size());
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(first_frame + i) / rate;
    for (const double f : frequencies) {
      out.push_back(static_cast<std::int16_t>(std::lround(16383.0 * std::sin(2.0 * std::numbers::pi * f * t))));
    }
  }
  return out;
}

struct DecodedAudio {
  long rate = 0;
  int channels = 0;
  std::optional<mpg123_frameinfo> first_frame;  // the header of the first decoded frame
  std::vector<std::int16_t> samples;  // interleaved
  std::size_t frames() const { return channels ? samples.size() / static_cast<std::size_t>(channels) : 0; }
};

inline std::optional<DecodedAudio> decode_mp3(std::span<const std::uint8_t> bytes) {
  static const int initialised = mpg123_init();
  (void)initialised;
  int error = 0;
  mpg123_handle* handle = mpg123_new(nullptr, &error);
  if (!handle) return std::nullopt;
  DecodedAudio audio;
  mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
  mpg123_format_none(handle);
  mpg123_format(handle, 48000, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  bool ok = mpg123_open_feed(handle) == MPG123_OK &&
            mpg123_feed(handle, bytes.data(), bytes.size()) == MPG123_OK;
  std::vector<unsigned char> buffer(1 << 16);
  while (ok) {
    std::size_t done = 0;
    const int result = mpg123_read(handle, buffer.data(), buffer.size(), &done);
    if (result == MPG123_NEW_FORMAT) {
      int encoding = 0;
      mpg123_getformat(handle, &audio.rate, &audio.channels, &encoding);
      mpg123_frameinfo info{};
      if (!audio.first_frame && mpg123_info(handle, &info) == MPG123_OK) audio.first_frame = info;
    }
    const auto* samples = reinterpret_cast<const std::int16_t*>(buffer.data());
    audio.samples.insert(audio.samples.end(), samples, samples + done / 2);
    if (result == MPG123_NEED_MORE || result == MPG123_DONE) break;
    if (result != MPG123_OK && result != MPG123_NEW_FORMAT) ok = false;
  }
  mpg123_delete(handle);
  if (!ok) return std::nullopt;
  return audio;
}

// How much of one channel's energy (from frame `from` on) lies at `frequency`: about 1
// for a clean sine of that frequency, near 0 for another one.
inline double tone_share(const DecodedAudio& audio, int channel, double frequency, std::size_t from) {
  double re = 0, im = 0, energy = 0;
  std::size_t n = 0;
  for (std::size_t i = from; i < audio.frames(); ++i, ++n) {
    const double x = audio.samples[i * static_cast<std::size_t>(audio.channels) + static_cast<std::size_t>(channel)];
    const double phase = 2.0 * std::numbers::pi * frequency * static_cast<double>(i) / static_cast<double>(audio.rate);
    re += x * std::cos(phase);
    im += x * std::sin(phase);
    energy += x * x;
  }
  if (n == 0 || energy == 0) return 0;
  // A sine of amplitude A over n samples: |X|^2 = (A n / 2)^2, energy = A^2 n / 2.
  return (re * re + im * im) * 2.0 / (static_cast<double>(n) * energy);
}

}  // namespace quarn::app::testing
