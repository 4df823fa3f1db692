#pragma once

// The table of the selected event's listener channels in the centre panel: where each
// channel's audio comes from, its kind, state, listeners, delay and local output; a
// click selects the channel for the monitor panel.

#include <imgui.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "quarn/app/app/channel_figures.hpp"
#include "quarn/app/runtime/runtime_snapshot.hpp"
#include "quarn/event_config/event_config.hpp"
#include "quarn/ui/panels.hpp"

namespace quarn::app {

struct ControlRoomApp;

struct ColouredText {
  std::string text;
  ImU32 colour = 0;
  friend bool operator==(const ColouredText&, const ColouredText&) = default;
};

// "KI-Übersetzung", "Direktkanal", "Originalton" or "Dolmetscher".
std::string_view channel_kind_text(const event_config::ListenerChannel& channel,
                                   const event_config::EventConfig& config);

// "Bereit" unless the broadcast runs; then "Text empfangen" once the channel has a
// confirmed text, else "Live · Serverquelle".
std::string_view channel_state_text(const RuntimeSnapshot& snapshot, const Uuid& channel_id);

// "Zuhörer –" without figures; "{} von {} Zuhörer" below a stored peak; "1 Zuhörer" or
// "{} Zuhörer"; faint for 0.
ColouredText listener_cell(const RuntimeSnapshot& snapshot, const PeakListeners& peaks, const Uuid& channel_id);

// Green up to 6000 ms, amber up to 10000 ms, red above, faint when unmeasured.
ImU32 delay_colour(std::optional<std::uint64_t> delay_ms);

// The delay line of a measured entry (nothing is drawn for an entry of kind none).
std::string delay_cell_text(const DelayEntry& entry);
std::string delay_tooltip_text(const DelayEntry& entry);

// The output column: "Teilnehmer", or the route's pair ("OUT 3–4").
std::string channel_output_text(const RuntimeSnapshot& snapshot, const event_config::ListenerChannel& channel);

// What the output column's lower line shows.
struct OutputCellStatus {
  enum class Kind : std::uint8_t { nothing, meter, text };
  Kind kind = Kind::nothing;
  float level = 0.0F;        // the meter's linear level
  std::string_view text;     // "Ausgabe aus", "Vorgemerkt" or "Fehler"
  friend bool operator==(const OutputCellStatus&, const OutputCellStatus&) = default;
};
OutputCellStatus channel_output_status(const RuntimeSnapshot& snapshot, const event_config::ListenerChannel& channel);

// A click on row i: when it is another row, a running monitor is stopped first (one
// `monitor` command), then the row becomes the selected channel with its source.
void select_channel_row(ControlRoomApp& app, const RuntimeSnapshot& snapshot, const event_config::EventConfig& config,
                        std::size_t index);

// The line above the table: "{} Kanäle" and, at the right end, "Teilnehmerzugang".
void channel_list_header(ControlRoomApp& app, std::size_t count);

// The whole table (count line, header and one row per channel) into the current window.
void live_channel_rows(ControlRoomApp& app, const event_config::EventConfig& config, const RuntimeSnapshot& snapshot);

}  // namespace quarn::app
