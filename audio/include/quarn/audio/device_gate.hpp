#pragma once

// One device call at a time, and nobody waits for a driver that hangs.
//
// Some hosts cannot probe or open two devices at once (RtAudio's PulseAudio host keeps
// its probing main loop in a global of the library: two probes at once stop each
// other's loop), so their listings and stream openings must take turns. A driver may
// also hang in one of them. The gated system runs every listing and every opening of
// the system it wraps on a thread of its own, one at a time, and each caller waits at
// most its time-out for the answer, the wait for an earlier call included:
// - an opening that does not answer in time fails with TimedOut; when it returns later,
//   the stream it built is closed again;
// - a listing that does not answer in time gives the host's last list (TimedOut when
//   there is none yet), and the next listing asks the host again;
// - once the call inside has run longer than a caller's time-out, it is taken as hung
//   and that caller gets its answer at once.
// Running streams, device names and configuration ranges do not go through the gate.

#include <chrono>
#include <memory>

#include "quarn/audio/device_layer.hpp"

namespace quarn::audio {

// How long a device listing and the creation of an output stream may take; the
// creation of an input stream takes the time-out its caller gives.
inline constexpr std::chrono::milliseconds kDeviceListingTimeout{5000};
inline constexpr std::chrono::milliseconds kOutputStreamCreationTimeout{5000};

struct DeviceGateTimeouts {
  std::chrono::milliseconds listing = kDeviceListingTimeout;
  std::chrono::milliseconds output_open = kOutputStreamCreationTimeout;
};

std::shared_ptr<AudioSystem> make_gated_system(std::shared_ptr<AudioSystem> inner, DeviceGateTimeouts timeouts = {});

}  // namespace quarn::audio
