#pragma once

// The failure kinds of hardware outputs, each standing for one runtime error kind.

#include <cstdint>

#include "quarn/core/error_kind.hpp"

namespace quarn::audio_output {

enum class OutputError : std::uint8_t {
  Format,          // invalid target; sample format not one of the four; invalid ring write
  Routing,         // a route without a target; another route already uses the pair
  Gain,            // route gain outside -60 .. +6 dB
  Device,          // host, enumeration, configuration, stream creation or start failed; stream failed
  ProfileChanged,  // the target's device or configuration is no longer offered
  AlreadyActive,   // the output pair already carries a route
  Backpressure,    // a write did not fit into the route's ring; the route was deactivated
};

core::ErrorKind to_error_kind(OutputError error);

}  // namespace quarn::audio_output
