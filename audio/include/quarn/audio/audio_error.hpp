#pragma once

// The failure kinds of the capture side of the audio engine (devices, capture streams
// and the audio processor), each standing for one runtime error kind.

#include <cstdint>

#include "quarn/core/error_kind.hpp"

namespace quarn::audio {

enum class AudioError : std::uint8_t {
  Format,      // unsupported rate, channel count or sample format; profile no longer offered
  Routing,     // invalid channel mapping or event configuration
  Timeline,    // broken frame timeline
  Overflow,    // raised by the capture loop, not here
  Resampling,  // sample-rate converter failure
  File,
  Device,      // host, device, stream creation or start failure
};

core::ErrorKind to_error_kind(AudioError error);

}  // namespace quarn::audio
