#pragma once

// The archive in the design preview: sample broadcasts, recordings, texts, a player and
// captions answer the workspace's requests in the window itself, so every archive page
// can be shown and clicked through without a server or sound device.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "quarn/app/runtime/runtime_command.hpp"
#include "quarn/app/runtime/runtime_snapshot.hpp"
#include "quarn/core/time.hpp"
#include "quarn/event_config/event_config.hpp"
#include "quarn/protocol/recordings.hpp"

namespace quarn::app::archive {

// Sample output recordings of up to `count` channels from index `first` on, in channel
// order: ids are the 128-bit numbers 510 + i, 67 minutes stored in 2008 segments, 12
// dropped frames each when the event has gaps.
std::vector<protocol::OutputRecording> collect_archive_entries(std::span<const event_config::ListenerChannel> channels,
                                                              std::size_t count, std::size_t first,
                                                              const core::Timestamp& started_at,
                                                              std::optional<core::Timestamp> ended_at, bool gaps);

// Applies one archive request to the preview snapshot and answers it; never fails.
void archive_demo_state(RuntimeSnapshot& preview, const command::Archive& request, const core::Timestamp& now);

}  // namespace quarn::app::archive
