#pragma once

// The start-broadcast dialog: which local device and channels feed each source of the
// selected event, the check that a start may be sent now, the low-rate confirmation and
// the `start_with_inputs` command it yields for the dialog host.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quarn/app/app/window_states.hpp"
#include "quarn/app/runtime/runtime_command.hpp"
#include "quarn/app/runtime/runtime_snapshot.hpp"
#include "quarn/app/start_broadcast/capture_devices.hpp"
#include "quarn/ui/confirm_dialog.hpp"

namespace quarn::app {

inline constexpr float kStartBroadcastWidth = 540.0F;

// One row per source this computer feeds, in configuration order, with its saved
// selection; none when no start is possible now.
std::optional<StartBroadcastPanel> start_broadcast_panel_state(const RuntimeSnapshot& snapshot);

// The format of `device` that row `index` should use: enough channels for what the other
// rows on that device already use, then (in this order) enough for its own source, the
// format another row on the device uses, 48000 Hz, more channels; the later wins a tie.
std::optional<protocol::DeviceProfile> choose_device_format(const std::vector<StartPanelRow>& rows, std::size_t index,
                                                            const CaptureDevice& device);

// Puts row `index` on `profile`: the other rows on that device move to the same format
// (one capture stream serves them all), and the row takes the first free channels.
void assign_device(std::vector<StartPanelRow>& rows, std::size_t index, const protocol::DeviceProfile& profile);

// The rows' selections, ordered by where their source stands in the saved selections
// (sources not there last, ties in row order).
std::vector<protocol::Selection> chosen_selections(const std::vector<StartPanelRow>& rows,
                                                   const RuntimeSnapshot& snapshot);

bool can_start_broadcast(const RuntimeSnapshot& snapshot, const std::vector<protocol::Selection>& selections);

command::StartWithInputs build_start_with_inputs(const StartContext& context,
                                                 std::vector<protocol::Selection> selections,
                                                 std::optional<StartConfirmation> confirmation);

// The channel field's text of a row's assignment.
std::string start_channel_text(const std::vector<std::uint16_t>& channels, std::uint16_t needed_channels);

// "Trotz niedriger Senderate starten?": asked before a start whose last connection test
// measured less than the inputs need.
ui::ConfirmResult connection_start_dialog();

struct PanelKeep {};
struct PanelClose {};
struct PanelReload {};
using PanelOutcome = std::variant<PanelKeep, PanelClose, PanelReload, command::StartWithInputs>;

// One frame of the dialog (and of its low-rate confirmation while one is pending).
PanelOutcome show_start_broadcast_panel(StartBroadcastPanel& panel, const RuntimeSnapshot& snapshot);

}  // namespace quarn::app
