#pragma once

// What the input panel of the selected source keeps between frames: the operator's
// device, format and channel choice, a signal check that waits for a changed output
// format to reach the server, and the counters behind the level hints.

#include <cstdint>
#include <optional>
#include <vector>

#include "quarn/audio/source_processor.hpp"
#include "quarn/core/uuid.hpp"
#include "quarn/protocol/audio_settings.hpp"

namespace quarn::app {

struct PendingFormatSave {
  core::Uuid request_id;  // of the `admin` command that saves the format
  protocol::Selection selection;  // checked once the format is saved
};

// The left and right RMS levels and their correlation of one meter reading.
using LevelReading = audio::StereoReading;

struct LevelHintStats {
  std::optional<LevelReading> last_reading;
  std::uint32_t counted = 0;
  std::uint32_t one_sided = 0;
  std::uint32_t equal_sides = 0;
  std::uint32_t inverted = 0;
  friend bool operator==(const LevelHintStats&, const LevelHintStats&) = default;
};

struct InputPanelState {
  std::optional<core::Uuid> panel_source;
  // The saved device, format and channels the choice below was filled from: when they
  // change (a start from the dialog saves another device), the panel follows them.
  std::optional<protocol::DeviceProfile> filled_profile;
  std::vector<std::uint16_t> filled_channels;
  std::size_t device_index = 0;
  std::size_t format_index = 0;
  std::uint16_t left_channel = 0;
  std::uint16_t right_channel = 1;
  bool pair_chosen = false;
  std::int16_t gain_db = 0;
  std::optional<PendingFormatSave> pending_format_save;
  LevelHintStats level_stats;
};

}  // namespace quarn::app
