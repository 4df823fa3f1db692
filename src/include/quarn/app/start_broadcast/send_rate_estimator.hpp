#pragma once

// The status bar's estimate of the upload rate, from the total bytes the stream group
// reports: a new sample after at least one second, each averaged half and half with
// the estimate before it.

#include <chrono>

#include "quarn/app/app/control_room_app.hpp"
#include "quarn/app/runtime/runtime_snapshot.hpp"

namespace quarn::app {

inline constexpr std::chrono::seconds kSendRateSampleGap{1};

// One frame's step, with the frame's monotonic time. Without a sending stream entry the
// estimate and the last sample are cleared.
void advance_send_rate(SendRateSampler& sampler, const RuntimeSnapshot& snapshot,
                       std::chrono::steady_clock::time_point now);

}  // namespace quarn::app
