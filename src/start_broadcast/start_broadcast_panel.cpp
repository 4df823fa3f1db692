/*
 * Runs the dialog in which the operator gives the sources of a broadcast a local audio device and
 * channels and then starts it. start_broadcast_panel_state builds the rows from a snapshot; from
 * then on show_start_broadcast_panel draws one frame per call and returns whether to keep, close
 * or reload the panel, or a start command. Picks go straight into the rows, and the selections to
 * start with are derived from them anew on each drawn frame. A low measured send rate stores a
 * confirmation in the panel, and while that is held and still valid its question is drawn instead
 * of the dialog.
 */
#include "quarn/app/start_broadcast/start_broadcast_panel.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "quarn/app/runtime/command_handler.hpp"
#include "quarn/app/runtime/connection_test_task.hpp"
#include "quarn/ui/confirm_dialog.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/labels.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "quarn/ui/modal.hpp"
#include "quarn/ui/said_text.hpp"
#include "runtime/start_checks.hpp"

namespace quarn::app {

namespace {

namespace palette = ui::mirelo::palette;
using ui::mirelo::pt;

constexpr std::string_view kExternalRow = "Extern zuspielen";
// A section's height in points: caption with its spacing and the device field, plus
// the channel field once the source has a device.
constexpr float kSectionHeight = 80.0F;
// Added only for rows with a selection, because device_section draws the channel field only for
// those. The two heights must follow the layout there, or the scroll area comes out too short or
// too tall.
constexpr float kChannelFieldHeight = 40.0F;

// A row without a selection is on no device, so callers may read the row's selection once this
// returns true.
bool row_on_device(const StartPanelRow& row, const protocol::DeviceProfile& device) {
  return row.selection && same_device(row.selection->profile, device);
}

// Finds how many channels the device must keep open for the rows other than this one. Channels are
// indices from 0, so another row on 2 and 3 makes the result 4; with no other row on the device it
// is 1. The sum is done in 32 bits because index 65535 plus one would wrap to 0 in 16 bits.
std::uint16_t needed_on_device(const std::vector<StartPanelRow>& rows, std::size_t index,
                               const protocol::DeviceProfile& device) {
  std::uint32_t needed = 1;
  for (std::size_t j = 0; j < rows.size(); ++j) {
    if (j == index || !row_on_device(rows[j], device)) continue;
    for (const std::uint16_t channel : rows[j].selection->input_channels) {
      needed = std::max<std::uint32_t>(needed, static_cast<std::uint32_t>(channel) + 1);
    }
  }
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(needed, std::numeric_limits<std::uint16_t>::max()));
}

// Compares the whole profile, format included, unlike row_on_device, which asks only whether the
// device is the same.
bool format_of_other_row(const std::vector<StartPanelRow>& rows, std::size_t index,
                         const protocol::DeviceProfile& profile) {
  for (std::size_t j = 0; j < rows.size(); ++j) {
    if (j != index && rows[j].selection && rows[j].selection->profile == profile) return true;
  }
  return false;
}

// The first device (in list order) that offers the profile.
const CaptureDevice* device_offering(const std::vector<CaptureDevice>& devices, const protocol::DeviceProfile& profile) {
  for (const CaptureDevice& device : devices) {
    if (std::find(device.formats.begin(), device.formats.end(), profile) != device.formats.end()) return &device;
  }
  return nullptr;
}

void device_section(StartBroadcastPanel& panel, std::size_t index, const std::vector<CaptureDevice>& devices) {
  StartPanelRow& row = panel.rows[index];
  // The field ids "device" and "channels" repeat in each section; the row index on the id stack
  // keeps them apart.
  ImGui::PushID(static_cast<int>(index));
  ImGui::Dummy(ImVec2(0.0F, pt(8.0F)));
  ui::label_str(row.label, 12.0F, palette::kMuted);
  ImGui::Dummy(ImVec2(0.0F, pt(6.0F)));

  std::string shown = "Audiogerät auswählen";
  if (row.selection) {
    const CaptureDevice* current = device_offering(devices, row.selection->profile);
    // The stored selection stays in the row while its device is absent, so it is shown by name
    // again once the device is back in the list.
    shown = current ? current->name : std::string("Gespeichertes Gerät nicht verfügbar");
  }
  std::optional<std::optional<protocol::DeviceProfile>> picked;  // outer: chosen; inner none: fed at the server
  ui::select_field("device", "Audiogerät", shown, std::numeric_limits<float>::infinity(), 36.0F, 14.0F, [&] {
    for (std::size_t d = 0; d < devices.size(); ++d) {
      const CaptureDevice& device = devices[d];
      const bool selected =
          row.selection && std::find(device.formats.begin(), device.formats.end(), row.selection->profile) !=
                               device.formats.end();
      const std::optional<protocol::DeviceProfile> preferred = choose_device_format(panel.rows, index, device);
      // A click on the device already in use changes nothing, so the channels chosen for it are
      // not reset by assign_device.
      if (ui::text_row(d, device.name, selected, preferred.has_value()) && !selected) picked = preferred;
    }
    // Sets the outer optional with an empty inner one. Assigning nullopt here would clear the
    // outer one and read as no pick at all.
    if (ui::text_row(devices.size(), kExternalRow, !row.selection)) picked = std::optional<protocol::DeviceProfile>{};
  });
  // Applied only after the list has been drawn, since the list reads the same rows for its marks
  // and formats, and assign_device may change several of them.
  if (picked) {
    if (*picked) {
      assign_device(panel.rows, index, **picked);
    } else {
      row.selection.reset();
    }
  }

  if (row.selection) {
    protocol::Selection& selection = *row.selection;
    const std::uint16_t c = selection.profile.input.channels;
    const bool stereo_source = row.needed_channels == 2;
    ui::select_field(
        "channels", "Gerätekanäle", start_channel_text(selection.input_channels, row.needed_channels),
        std::numeric_limits<float>::infinity(), 36.0F, 14.0F, [&] {
          // Counts on through both loops, so single channels and pairs in one list never get the
          // same row number.
          std::size_t n = 0;
          // A stereo source is offered single channels only while it already holds one, as after
          // assign_device chose a device with one channel. Likewise a mono source sees pairs only
          // while it holds two channels.
          if (!stereo_source || selection.input_channels.size() == 1) {
            for (std::uint16_t k = 0; k < c; ++k) {
              const std::vector<std::uint16_t> choice{k};
              if (ui::text_row(n++, start_channel_text(choice, row.needed_channels),
                                   selection.input_channels == choice)) {
                selection.input_channels = choice;
              }
            }
          }
          if (stereo_source || selection.input_channels.size() == 2) {
            // Pairs start at even indices: four channels give 0+1 and 2+3, and with five the last
            // channel is in no pair.
            for (std::uint16_t k = 0; k + 1 < c; k = static_cast<std::uint16_t>(k + 2)) {
              const std::vector<std::uint16_t> choice{k, static_cast<std::uint16_t>(k + 1)};
              if (ui::text_row(n++, start_channel_text(choice, row.needed_channels),
                                   selection.input_channels == choice)) {
                selection.input_channels = choice;
              }
            }
          }
        });
  }
  ImGui::PopID();
}

// What one frame of the dialog yields. The choice is filled whether or not a button was clicked,
// so the caller must look at the flags first.
struct BodyResult {
  bool primary = false;
  bool cancel = false;
  bool reload = false;
  std::vector<protocol::Selection> choice;
};

BodyResult start_broadcast_body(StartBroadcastPanel& panel, const RuntimeSnapshot& s) {
  BodyResult result;
  const bool inactive = panel.context.status == protocol::SpaceStatus::Inactive;
  const ImVec2 screen = ImGui::GetIO().DisplaySize;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(pt(8.0F), pt(4.0F)));
  ui::label_str("Übertragung starten", 16.0F, palette::kText);
  ui::said_help("Wähle für mindestens eine Audioquelle ein lokales Audiogerät.");
  if (inactive) {
    ui::said_help("Diese Veranstaltung ist inaktiv. Wenn du den Start bestätigst, wird sie nach der Audioprüfung "
                  "wieder aktiviert und der Teilnehmerzugang wieder freigegeben.");
  }
  if (s.busy) {
    ui::action_button("Audiogeräte werden geladen …", ui::ButtonTone::Secondary, false);
  } else {
    result.reload = ui::action_button("Audiogeräte neu laden", ui::ButtonTone::Secondary, true).clicked;
  }

  const std::vector<CaptureDevice> devices = capture_devices(s.input_devices);
  if (panel.rows.empty()) {
    ui::said_help("Diese Veranstaltung hat keine Quelle für die lokale Übertragung.");
  } else if (!devices.empty() || s.busy) {
    // The list takes the height its rows want, up to the screen height less 270 points, but that
    // limit never falls below 120. One row with a device and one without want 120 + 80 = 200
    // points; beyond the limit the child window scrolls.
    const float limit = std::max(screen.y - pt(270.0F), pt(120.0F));
    float wanted = 0.0F;
    for (const StartPanelRow& row : panel.rows) wanted += pt(kSectionHeight + (row.selection ? kChannelFieldHeight : 0.0F));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0.0F, 0.0F, 0.0F, 0.0F));
    if (ImGui::BeginChild("start-devices", ImVec2(0.0F, std::min(wanted, limit)))) {
      if (s.busy) ImGui::BeginDisabled();
      for (std::size_t i = 0; i < panel.rows.size(); ++i) device_section(panel, i, devices);
      if (s.busy) ImGui::EndDisabled();
    }
    // Must run even if BeginChild returned false, as ImGui expects the pair to be closed either
    // way.
    ImGui::EndChild();
    ImGui::PopStyleColor();
  } else {
    ui::said_help("Kein unterstütztes Audiogerät verfügbar. Schließe ein Gerät an und lade die Liste neu.");
  }

  // Read after the sections were drawn, so a device or channel picked in this frame already
  // decides whether the start button is enabled.
  result.choice = chosen_selections(panel.rows, s);
  const bool allowed = can_start_broadcast(s, result.choice);
  // Shown only when something is chosen and nothing is loading. With no selection the button is
  // disabled without this hint.
  if (!result.choice.empty() && !s.busy && !allowed) {
    ui::said_help("Prüfe, ob die gewählten Geräte und Kanäle für alle zugeordneten Quellen verfügbar sind.");
  }
  ImGui::PopStyleVar();
  const ui::FooterResult footer = ui::dialog_footer(ui::FooterSpec{
      .secondary_label = "Abbrechen",
      .primary_label = inactive ? "Aktivieren und starten" : "Starten",
      .primary_enabled = allowed,
  });
  result.primary = footer.primary_clicked;
  result.cancel = footer.secondary_clicked;
  return result;
}

}  // namespace

// Builds a fresh panel, or none if the snapshot has no start context or no configuration. Only
// sources with network input get a row. A saved selection is copied as it is, without checking
// that its device is present.
std::optional<StartBroadcastPanel> start_broadcast_panel_state(const RuntimeSnapshot& s) {
  std::optional<StartContext> context = start_broadcast_context(s);
  if (!context || !s.config_in_use) return std::nullopt;
  StartBroadcastPanel panel{std::move(*context), std::nullopt, {}};
  for (const event_config::InputSource& source : s.config_in_use->sources) {
    if (source.input_kind != event_config::InputKind::Network) continue;
    StartPanelRow row;
    row.label = source.label;
    row.source_id = source.id;
    row.needed_channels = source.output_format == event_config::OutputFormat::Stereo ? 2 : 1;
    const auto saved = std::find_if(s.selections.begin(), s.selections.end(),
                                    [&](const protocol::Selection& x) { return x.source_id == source.id; });
    if (saved != s.selections.end()) row.selection = *saved;
    panel.rows.push_back(std::move(row));
  }
  return panel;
}

// Picks the best format of a device for one row without cutting off channels that other rows use
// on it. No result means that the device has no formats, the index is out of range or each format
// has too few channels for those other rows.
std::optional<protocol::DeviceProfile> choose_device_format(const std::vector<StartPanelRow>& rows, std::size_t index,
                                                            const CaptureDevice& device) {
  if (device.formats.empty() || index >= rows.size()) return std::nullopt;
  // The first format stands for the device here, as the question is only which rows share that
  // device.
  const std::uint16_t needed = needed_on_device(rows, index, device.formats.front());
  std::optional<protocol::DeviceProfile> best;
  std::tuple<bool, bool, bool, std::uint16_t> best_key{};
  for (const protocol::DeviceProfile& format : device.formats) {
    if (format.input.channels < needed) continue;
    // Tuples compare from left to right: enough channels for the source, then a format another row
    // already uses, then 48000, then the higher channel count. For a stereo source alone on a
    // device, 2 channels at 44100 beat 1 channel at 48000, and 8 channels at 48000 beat both. A
    // format too narrow for the source can still win if nothing wider exists.
    const std::tuple<bool, bool, bool, std::uint16_t> key{format.input.channels >= rows[index].needed_channels,
                                                          format_of_other_row(rows, index, format),
                                                          format.input.sample_rate == 48000, format.input.channels};
    // On equal keys the later format wins.
    if (!best || key >= best_key) {
      best = format;
      best_key = key;
    }
  }
  return best;
}

// Puts a row on a device and moves the other rows on that device to the same profile. Those rows
// keep their channel indices, so the profile must have enough channels for them;
// choose_device_format selects it that way.
void assign_device(std::vector<StartPanelRow>& rows, std::size_t index, const protocol::DeviceProfile& profile) {
  if (index >= rows.size()) return;
  StartPanelRow& row = rows[index];
  const std::uint16_t count = profile.input.channels;
  const std::uint16_t n = std::min(count, row.needed_channels);
  std::set<std::uint16_t> taken;
  for (std::size_t j = 0; j < rows.size(); ++j) {
    if (j == index || !row_on_device(rows[j], profile)) continue;
    taken.insert(rows[j].selection->input_channels.begin(), rows[j].selection->input_channels.end());
    rows[j].selection->profile = profile;
  }
  std::vector<std::uint16_t> channels;
  // Takes the lowest free channels, not necessarily an even pair: with 0 taken on a device of
  // four, a stereo source gets 1 and 2.
  for (std::uint16_t k = 0; k < count && channels.size() < n; ++k) {
    if (!taken.contains(k)) channels.push_back(k);
  }
  // With too few free channels the row shares from 0 upwards. On a device of two with 0 taken, a
  // stereo source finds only 1 free and so gets 0 and 1.
  if (channels.size() < n) {
    channels.clear();
    for (std::uint16_t k = 0; k < n; ++k) channels.push_back(k);
  }
  // The gain belongs to the source and survives a change of device; a row that had no selection
  // starts at 0 dB.
  const std::int16_t gain = row.selection ? row.selection->gain_db : 0;
  row.selection = protocol::Selection{row.source_id, profile, std::move(channels), gain};
}

// Collects the selections in the order of the saved ones, with sources not saved yet at the end.
// Saved as B, A and shown as A, B, C, the result is B, A, C.
std::vector<protocol::Selection> chosen_selections(const std::vector<StartPanelRow>& rows, const RuntimeSnapshot& s) {
  std::vector<std::pair<std::size_t, protocol::Selection>> ordered;
  for (const StartPanelRow& row : rows) {
    if (!row.selection) continue;
    const auto saved = std::find_if(s.selections.begin(), s.selections.end(), [&](const protocol::Selection& x) {
      return x.source_id == row.selection->source_id;
    });
    const std::size_t position = saved == s.selections.end() ? std::numeric_limits<std::size_t>::max()
                                                             : static_cast<std::size_t>(saved - s.selections.begin());
    ordered.emplace_back(position, *row.selection);
  }
  // Unsaved sources share the same maximum position, so only a stable sort keeps them in panel
  // order.
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<protocol::Selection> selections;
  for (auto& [position, selection] : ordered) selections.push_back(std::move(selection));
  return selections;
}

// Decides both whether the button is enabled and whether a click counts, so the same rule holds at
// both points.
bool can_start_broadcast(const RuntimeSnapshot& s, const std::vector<protocol::Selection>& selections) {
  if (selections.empty() || s.busy || !s.config_in_use) return false;
  return check_selections_available(*s.config_in_use, selections, s.input_devices).has_value();
}

command::StartWithInputs build_start_with_inputs(const StartContext& context,
                                                 std::vector<protocol::Selection> selections,
                                                 std::optional<StartConfirmation> confirmation) {
  return command::StartWithInputs{context, std::move(selections), std::move(confirmation)};
}

// Turns channel indices from 0 into numbers from 1: index 0 of a mono source reads "Kanal 1
// (Mono)". Any count other than one or two gives the prompt to choose.
std::string start_channel_text(const std::vector<std::uint16_t>& channels, std::uint16_t needed_channels) {
  if (channels.size() == 1) {
    if (needed_channels == 2) return fmt::format("Kanal {} (Mono auf links und rechts)", channels[0] + 1);
    return fmt::format("Kanal {} (Mono)", channels[0] + 1);
  }
  if (channels.size() == 2) return fmt::format("Kanäle {} + {} (Stereo)", channels[0] + 1, channels[1] + 1);
  return "Kanäle wählen";
}

ui::ConfirmResult connection_start_dialog() {
  return ui::confirm_dialog(ui::ConfirmSpec{
      .id = "connection-start",
      .title = "Trotz niedriger Senderate starten?",
      .body = "Die zuletzt gemessene Senderate liegt unter der MP3-Datenrate der zugeordneten Eingänge. Die "
              "Übertragung kann dadurch aussetzen.",
      .cancel_label = "Zurück",
      .confirm_label = "Trotzdem starten",
  });
}

PanelOutcome show_start_broadcast_panel(StartBroadcastPanel& panel, const RuntimeSnapshot& s) {
  const std::optional<StartContext> context = start_broadcast_context(s);
  // The panel belongs to the context it was opened for. If that is gone or differs, it closes
  // before the rows can be used for another one.
  if (!context || *context != panel.context) return PanelClose{};

  if (panel.confirmation) {
    // Taken out of the panel first, so paths that do not put it back have dropped it. It goes back
    // only while the question is unanswered or a confirmed start is not possible at the moment.
    StartConfirmation pending = std::move(*panel.confirmation);
    panel.confirmation.reset();
    std::vector<protocol::Selection> selections = chosen_selections(panel.rows, s);
    if (check_start_confirmation(s, selections, pending)) {
      const ui::ConfirmResult answer = connection_start_dialog();
      if (answer.confirmed && can_start_broadcast(s, selections)) {
        return build_start_with_inputs(panel.context, std::move(selections), std::move(pending));
      }
      // Cancelling the question leads back to the dialog with its rows unchanged; it does not
      // close the panel.
      if (answer.cancelled) return PanelKeep{};
      panel.confirmation = std::move(pending);
      return PanelKeep{};
    }
    // A stale confirmation is dropped without asking; the dialog shows again.
  }

  BodyResult body;
  bool dismissed = false;
  if (ui::begin_modal("start-broadcast", ui::dialog_look(kStartBroadcastWidth))) {
    {
      // The inner block ends the body frame before end_modal runs.
      const ui::DialogBodyScope frame = ui::dialog_body_frame(kStartBroadcastWidth);
      body = start_broadcast_body(panel, s);
    }
    dismissed = ui::end_modal();
  }
  // Closing comes before reloading, and reloading before starting, so a frame yields a single
  // outcome.
  if (dismissed || body.cancel) return PanelClose{};
  if (body.reload) return PanelReload{};
  if (body.primary && can_start_broadcast(s, body.choice)) {
    const std::optional<StartPlan> plan = start_plan(s, body.choice);
    // Without a plan there is no rate to compare, so the start goes ahead without a question.
    std::optional<StartConfirmation> low = plan ? low_rate_start_plan(s, *plan) : std::nullopt;
    if (!low) return build_start_with_inputs(panel.context, std::move(body.choice), std::nullopt);
    // Only stored here; the next call draws the question and checks first that it still fits the
    // selections.
    panel.confirmation = std::move(low);
  }
  return PanelKeep{};
}

}  // namespace quarn::app
