#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace quarn::audio {

// The internal time base of all audio.
inline constexpr std::uint32_t kInternalRate = 48000;

// The standard rates in the order capture profiles are offered.
inline constexpr std::array<std::uint32_t, 11> kStandardRates = {48000, 44100, 96000, 192000, 32000, 16000,
                                                                 8000,  22050, 24000, 88200,  176400};

constexpr bool is_standard_rate(std::uint32_t rate) {
  return std::find(kStandardRates.begin(), kStandardRates.end(), rate) != kStandardRates.end();
}

}  // namespace quarn::audio
