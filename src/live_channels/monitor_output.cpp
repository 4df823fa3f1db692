/*
 * Draws two blocks for a listener channel: listening on this computer, and passing its audio to a
 * hardware output. Both read the snapshot, which is not changed here, and turn input into
 * commands. The routing block edits a copy of the route and sends it only when it differs.
 * MonitorOutputState carries what must outlast a frame: the gain of a held slider and the channels
 * whose route was changed.
 */
#include "quarn/app/live_channels/monitor_output.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "quarn/app/app/action_guards.hpp"
#include "quarn/app/app/command_dispatch.hpp"
#include "quarn/app/app/control_room_app.hpp"
#include "quarn/app/app/fitted_tooltip.hpp"
#include "quarn/app/app/monitor_row_pieces.hpp"
#include "quarn/app/audience/output_pair_list.hpp"
#include "quarn/app/live_channels/level_meter.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/labels.hpp"
#include "quarn/ui/mirelo/tokens.hpp"

namespace quarn::app {

namespace {

namespace palette = ui::mirelo::palette;
using ui::mirelo::pt;

// The level strip under the volume slider.
void monitor_level_strip(std::optional<float> db) {
  // Read before the Dummy, which reserves the room and moves the cursor on.
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0F);
  ImGui::Dummy(ImVec2(width, pt(28.0F)));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float x0 = min.x + pt(8.0F);
  const float c = min.y + pt(14.0F);
  // At a scale of 1 and a width of 300 the bar takes 244 after a margin of 8; a gap of 8 and 40
  // for the text remain. A narrow column still gets a bar of 30.
  const float x1 = x0 + std::max(width - pt(56.0F), pt(30.0F));
  draw_level_segments(draw, x0, c - pt(3.0F), c + pt(3.0F), x1 - x0, lit_segments(db), palette::kSuccess,
                      palette::kSelected);
  const std::string text = level_text(db);
  ImFont* font = ImGui::GetFont();
  const float size = pt(11.0F);
  const float height = font->CalcTextSizeA(size, FLT_MAX, 0.0F, text.c_str()).y;
  draw->AddText(font, size, ImVec2(x1 + pt(8.0F), c - height / 2.0F), palette::kMuted, text.data(),
                text.data() + text.size());
}

// Keeps each channel at most once, however often its route changes.
void remember_change(MonitorOutputState& state, const Uuid& channel_id) {
  if (!state.has_entry(channel_id)) state.changed_channels.push_back(channel_id);
}

}  // namespace

// Null means the channel has no route yet. The pointer leads into the snapshot and is valid no
// longer than that.
const RouteState* route_state_of(const RuntimeSnapshot& snapshot, const Uuid& channel_id) {
  const auto found = snapshot.routes.find(channel_id);
  return found == snapshot.routes.end() ? nullptr : &found->second;
}

bool MonitorOutputState::has_entry(const Uuid& channel_id) const {
  return std::ranges::find(changed_channels, channel_id) != changed_channels.end();
}

RouteCopy route_copy(const RouteState* route) {
  if (route == nullptr) return {};
  return RouteCopy{route->target, route->enabled, route->gain_db};
}

bool route_copy_differs(const RouteCopy& copy, const RouteState* route) {
  // A missing route is compared as no target, switched off and gain 0.
  if (route == nullptr) return copy.target.has_value() || copy.enabled || copy.gain_db != 0;
  // Target's equality compares every field: backend, device, format, rate, channels, pair.
  return copy.target != route->target || copy.enabled != route->enabled || copy.gain_db != route->gain_db;
}

std::string monitor_button_hover_text(const MonitorReceiverStatus* status, bool live, bool requested) {
  const std::string_view first = status != nullptr ? std::string_view(status->status) : "Monitor ausgeschaltet";
  // The line break belongs to the optional sentence, so leaving it out does not leave a blank
  // line.
  const std::string_view second = (!live && !requested) ? "\nAnhören ist ab Sendestart möglich." : "";
  return fmt::format(
      "{}{}\nWiedergabe über das Standardausgabegerät dieses Computers.\nKI-Ausgänge bleiben "
      "unabhängig vom Hörmonitor aktiv.",
      first, second);
}

std::string route_frames_text(const RouteState& route) {
  // Without a target 48000 is assumed: 96000 frames read as 2.0 s. A reported rate of 0 becomes 1
  // to keep the division finite.
  std::uint32_t rate = route.target ? route.target->rate : 48000;
  if (rate == 0) rate = 1;
  return fmt::format("An diesem Ausgang empfangen: {:.1f} s Audioframes",
                     static_cast<double>(route.frames) / static_cast<double>(rate));
}

std::string route_level_text(const RouteState& route) {
  // Goes through the same conversion as the meters: a level of 0.1 reads "-20 dBFS".
  const std::optional<float> db = level_db(route.level);
  if (!db) return "Empfangspegel: kein aktuelles Signal";
  return fmt::format("Empfangspegel: {}", level_text(db, "dBFS"));
}

void monitor_output_block(ControlRoomApp& app, const RuntimeSnapshot& snapshot,
                          const event_config::ListenerChannel& channel) {
  // The snapshot has one monitor status for one channel. All other channels see a null status here
  // and show as switched off.
  const bool requested = snapshot.monitor_status.has_value() && snapshot.monitor_channel_id == channel.id;
  const MonitorReceiverStatus* status = requested ? &*snapshot.monitor_status : nullptr;
  const bool live = broadcast_live(snapshot);
  const bool playing = status != nullptr && status->playing;

  ImGui::PushID("monitor-output");
  // The channel id in the ImGui id stack keeps equal widget names of different channels apart;
  // both pushes are undone at the end.
  ImGui::PushID(channel.id.to_string().c_str());
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0.0F, 0.0F, 0.0F, 0.0F));
  const bool listen_area = ImGui::BeginChild("listen", ImVec2(0.0F, pt(36.0F)));
  ImGui::PopStyleColor();
  if (listen_area) {
    // A monitor already requested can still be switched off after the broadcast has stopped being
    // live; a new one needs a live broadcast.
    const bool enabled = !snapshot.busy && (live || requested);
    if (listen_button(enabled, playing, requested)) {
      // The last value is the wanted state, so the same button switches on and off.
      send_command(app, command::Monitor{channel.id, app.monitor_volume_db, !requested});
    }
    item_tooltip(monitor_button_hover_text(status, live, requested));
  }
  // Stands outside the if because ImGui requires EndChild whatever BeginChild returned.
  ImGui::EndChild();
  monitor_space(6.0F);

  const SliderOutcome volume =
      db_slider("monitor-volume", "Monitorlautstärke", app.monitor_volume_db, !snapshot.busy && playing);
  item_tooltip("Monitorlautstärke");
  // Sent only on commit, not for each step of a drag. The slider is enabled only while playing, so
  // true keeps the monitor on.
  if (volume.committed) send_command(app, command::Monitor{channel.id, app.monitor_volume_db, true});

  // playing already implies a status, which makes the reads through the pointer valid. Without
  // playback or level the strip stays dark and shows a dash.
  const bool level_known = playing && status->peak_level > 0.0F;
  monitor_level_strip(level_known ? level_db(status->peak_level) : std::nullopt);
  ImGui::PopID();
  ImGui::PopID();
}

void output_routing_block(ControlRoomApp& app, const RuntimeSnapshot& snapshot,
                          const event_config::ListenerChannel& channel) {
  const RouteState* route = route_state_of(snapshot, channel.id);
  // A fresh copy each frame. All controls below work on it, and one comparison at the end decides
  // whether a command goes out.
  RouteCopy copy = route_copy(route);
  MonitorOutputState& state = app.monitor_output;
  // A gain held for another channel must not show up on this one's slider.
  if (state.held_gain && state.held_gain->channel_id != channel.id) state.held_gain.reset();

  ImGui::PushID("output-routing");
  ImGui::PushID(channel.id.to_string().c_str());
  monitor_note("KI-Audio in der Quarn empfangen und optional an einen Hardwareausgang weitergeben.");
  monitor_space(13.0F);

  // The target can change only while the output is off, so a running output is not moved to
  // another device or pair.
  const bool picker_enabled = !snapshot.busy && !copy.enabled;
  if (!picker_enabled) ImGui::BeginDisabled();
  monitor_note("Ausgabegerät und Kanäle");
  const std::string shown = output_target_text(copy.target, snapshot.output_devices);
  // The width is divided by the size of one point because select_field takes points: at a scale of
  // 2, 424 pixels less 24 give 200 points.
  const float width = std::max(ImGui::GetContentRegionAvail().x - pt(12.0F), 0.0F) / pt(1.0F);
  ui::select_field("output-target", "Ausgabegerät und Kanäle", shown, width, 36.0F, 14.0F, [&] {
    const auto entries = output_pair_entries(channel.id, copy.target, snapshot.output_devices, snapshot.routes,
                                             snapshot.monitor_target);
    output_pair_items(entries, copy.target);
  });
  if (!picker_enabled) ImGui::EndDisabled();
  monitor_note("Die Kanalnummern beziehen sich auf das gewählte Ausgabegerät.");
  monitor_space(12.0F);
  monitor_note("Die Auswahl bleibt für diese Veranstaltung gespeichert und startet bei einer laufenden Übertragung "
       "automatisch.");
  // Cannot be used before a target is chosen.
  output_enable_checkbox(!snapshot.busy && copy.target.has_value(), copy.enabled);

  // While the slider is held it shows its own value; the route only hears of it when
  // the slider is let go.
  std::int16_t gain = state.held_gain ? state.held_gain->gain_db : copy.gain_db;
  const SliderOutcome level = output_level_section(snapshot, "output-gain", gain);
  // Dragging from 0 to -6 keeps -6 in held_gain while the copy stays at 0, so no command results.
  // Letting go puts -6 into the copy, and the comparison below sends it once.
  if (level.held) {
    state.held_gain = HeldRouteGain{channel.id, gain};
  } else {
    state.held_gain.reset();
    if (level.committed) copy.gain_db = gain;
  }

  // Covers target, switch and gain together, so one command carries the full wanted route. The
  // copy starts from the snapshot's route each frame, so an untouched block sends nothing.
  if (route_copy_differs(copy, route)) {
    send_command(app, command::Route{copy.target, channel.id, copy.gain_db, copy.enabled});
    remember_change(state, channel.id);
  }

  monitor_space(12.0F);
  if (route != nullptr) {
    // Frames already received keep these lines visible after the output is switched off.
    if (route->enabled || route->frames > 0) {
      monitor_note(route_frames_text(*route));
      monitor_note(route_level_text(*route));
    }
    // An empty status text reads as a switched-off output.
    monitor_label(route->status_text.empty() ? std::string_view("Ausgabe ausgeschaltet") : route->status_text, 12.0F,
                  palette::kText);
    if (route->error) monitor_label(core::error_kind_message(*route->error), 11.0F, palette::kWarning);
  }
  if (snapshot.output_devices.empty()) {
    monitor_label("Kein unterstütztes Ausgabegerät verfügbar.", 11.0F, palette::kWarning);
  }
  monitor_note("Zum Umlegen einer laufenden Sprache zuerst ihre Audioausgabe ausschalten.");
  monitor_note("Ein Ausgangspaar gehört immer genau einer Sprache.");
  ImGui::PopID();
  ImGui::PopID();
}

}  // namespace quarn::app
