#pragma once

// A stored segment as the server serves it: a 44-byte WAV header and 16-bit PCM, with
// each sample's value chosen by the test.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace quarn::app::archive::testing {

// `value(frame, channel)` gives each sample; the header says `rate` Hz.
inline std::string wav_file(std::uint16_t channels, std::size_t frames,
                            const std::function<std::int16_t(std::size_t, std::uint16_t)>& value,
                            std::uint32_t rate = 48'000) {
  std::string out;
  auto put32 = [&out](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFFU));
  };
  auto put16 = [&out](std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFFU));
    out.push_back(static_cast<char>(v >> 8U));
  };
  const auto data = static_cast<std::uint32_t>(frames * channels * 2);
  out += "RIFF";
  put32(data + 36);
  out += "WAVEfmt ";
  put32(16);
  put16(1);
  put16(channels);
  put32(rate);
  put32(channels * 96'000U);
  put16(static_cast<std::uint16_t>(channels * 2));
  put16(16);
  out += "data";
  put32(data);
  for (std::size_t i = 0; i < frames; ++i) {
    for (std::uint16_t c = 0; c < channels; ++c) put16(static_cast<std::uint16_t>(value(i, c)));
  }
  return out;
}

}  // namespace quarn::app::archive::testing
