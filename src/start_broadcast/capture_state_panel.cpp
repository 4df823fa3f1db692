/*
 * Draws the panel where the operator assigns a local audio input to the selected source, checks
 * its signal and sets its gain. capture_state_panel runs every frame: it brings app.input_panel in
 * line with the saved selection, then draws the input fields, the gain picker and a status line.
 * Unsaved choices live in that shared state until a check sends them as a Preview command. If the
 * check also changes between mono and stereo, the event is saved first and the preview follows in
 * a later frame, once the snapshot shows the new format.
 */
#include "quarn/app/start_broadcast/capture_state_panel.hpp"

#include <imgui.h>

#include <algorithm>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "quarn/app/app/action_guards.hpp"
#include "quarn/app/app/command_dispatch.hpp"
#include "quarn/app/app/event_context_menu.hpp"
#include "quarn/app/runtime/connection_test_task.hpp"
#include "quarn/app/start_broadcast/capture_devices.hpp"
#include "quarn/app/start_broadcast/input_channels.hpp"
#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/labels.hpp"
#include "quarn/ui/mirelo/fonts.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "quarn/ui/said_text.hpp"
#include "runtime/start_checks.hpp"

namespace quarn::app {

namespace {

namespace palette = ui::mirelo::palette;
using ui::mirelo::pt;

constexpr float kFull = std::numeric_limits<float>::infinity();
constexpr std::int16_t kGainMin = -24;
constexpr std::int16_t kGainMax = 36;

void small(std::string_view text) { ui::said_label(text, 11.0F, palette::kMuted); }

bool stereo(const event_config::InputSource& source) {
  return source.output_format == event_config::OutputFormat::Stereo;
}

// The pointer refers into the snapshot, so it must not outlive it. Null means that nothing is
// saved for this source.
const protocol::Selection* saved_selection(const RuntimeSnapshot& s, const Uuid& source_id) {
  const auto found = std::find_if(s.selections.begin(), s.selections.end(),
                                  [&](const protocol::Selection& x) { return x.source_id == source_id; });
  return found == s.selections.end() ? nullptr : &*found;
}

// Returns a view into the snapshot's own string, or an empty view without a summary, so callers
// can compare it with a state name without a check.
std::string_view run_state(const RuntimeSnapshot& s) {
  return s.stream_status.summary ? std::string_view(s.stream_status.summary->state) : std::string_view();
}

// Prepared does not count here, although output_format_locked does include it. A requested end
// takes the broadcast off air at once, whatever its status still says.
bool on_air(const RuntimeSnapshot& s) {
  return s.broadcast && !s.broadcast->end_requested_at &&
         (s.broadcast->status == protocol::EventStatus::Live || s.broadcast->status == protocol::EventStatus::Interrupted);
}

// Whether the panel was filled from what is saved for its source now; the gain is left
// out, it is taken over every frame and saving it must not undo an unsaved device choice.
bool filled_from_saved(const InputPanelState& state, const event_config::InputSource& source,
                       const protocol::Selection* saved) {
  if (state.panel_source != source.id) return false;
  // With nothing saved, the panel is up to date only if it was not filled from a selection before,
  // so a removed assignment triggers a refill.
  if (saved == nullptr) return !state.filled_profile;
  return state.filled_profile == saved->profile && state.filled_channels == saved->input_channels;
}

// Resets the panel to the source's defaults, then overlays the saved selection if there is one.
// Choices that were not saved are lost, so it should run only when filled_from_saved says no.
void refill(InputPanelState& state, const event_config::InputSource& source, const RuntimeSnapshot& s,
            const std::vector<CaptureDevice>& devices) {
  // A format save on its way belongs to the source, not to the choice being replaced.
  std::optional<PendingFormatSave> pending =
      state.panel_source == source.id ? std::move(state.pending_format_save) : std::nullopt;
  // Wipes everything, so the pending save has to be moved out before this line and put back after
  // it.
  state = InputPanelState{};
  state.panel_source = source.id;
  state.pending_format_save = std::move(pending);
  state.pair_chosen = stereo(source);
  const protocol::Selection* saved = saved_selection(s, source.id);
  if (saved == nullptr) return;
  // Recorded even if no connected device offers this profile. filled_from_saved then holds in the
  // next frame, and the panel is not refilled over the operator's new choice again and again.
  state.filled_profile = saved->profile;
  state.filled_channels = saved->input_channels;
  for (std::size_t d = 0; d < devices.size(); ++d) {
    const auto& formats = devices[d].formats;
    const auto format = std::find(formats.begin(), formats.end(), saved->profile);
    // If no device matches, both indices keep their defaults and the panel shows a device other
    // than the saved one.
    if (format == formats.end()) continue;
    state.device_index = d;
    state.format_index = static_cast<std::size_t>(format - formats.begin());
    break;
  }
  const auto& channels = saved->input_channels;
  if (!channels.empty()) state.left_channel = channels[0];
  if (channels.size() >= 2) state.right_channel = channels[1];
  // The saved channel count overrides the default taken from the source: a stereo source fed by
  // one saved channel opens as mono.
  state.pair_chosen = channels.size() == 2;
  state.gain_db = saved->gain_db;
}

// The event-space update that gives the source the output format of `selection`.
std::optional<command::Admin> format_change(const RuntimeSnapshot& s, const event_config::InputSource& source,
                                            const protocol::Selection& selection, const Uuid& request_id) {
  // The save needs the event space, its selection and the account. If one is missing, or the
  // selected space is not in the list, the caller gets no command and sends nothing.
  if (!s.event_spaces || !s.selected_event_space_id || !s.account) return std::nullopt;
  const auto space = std::find_if(s.event_spaces->begin(), s.event_spaces->end(),
                                  [&](const protocol::EventSpace& x) { return x.id == *s.selected_event_space_id; });
  if (space == s.event_spaces->end()) return std::nullopt;
  const bool pair = selection.input_channels.size() == 2;
  // Works on a copy, since the snapshot is read-only here and the change reaches it only through
  // the server command.
  event_config::EventConfig config = space->config;
  for (event_config::InputSource& candidate : config.sources) {
    if (candidate.id == source.id) {
      candidate.output_format = pair ? event_config::OutputFormat::Stereo : event_config::OutputFormat::Mono;
    }
  }
  for (event_config::IngestTemplate& ingest : config.ingest_templates) {
    // The ingest templates of this source carry their own channel count, which has to follow the
    // output format: 2 for a pair, otherwise 1.
    if (ingest.source_id == source.id) ingest.settings.channels = pair ? 2 : 1;
  }
  // Title, schedule and revision go along unchanged from the space the copy was taken from, so the
  // save alters nothing but the format.
  admin_action::SaveEvent save{space->title, space->next_scheduled_at, std::move(config), space->revision, space->id};
  return command::Admin{SessionScope{s.server_key, s.account->id}, std::move(save), request_id};
}

bool dark_button(std::string_view label, bool enabled, float min_width) {
  const ImU32 fill = enabled ? palette::kDarkFill : palette::kSelected;
  ImGui::PushStyleColor(ImGuiCol_Button, ImGui::ColorConvertU32ToFloat4(fill));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImGui::ColorConvertU32ToFloat4(palette::kSelected));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImGui::ColorConvertU32ToFloat4(palette::kInputBorder));
  ImGui::PushFont(ui::mirelo::kit_font(14.0F));
  if (!enabled) ImGui::BeginDisabled();
  // ImGui expects a terminated string, which a string_view does not promise.
  const std::string text(label);
  // Has to be measured after the font is pushed. The width grows with the label, so min_width 0
  // gives the text plus 24 points of padding.
  const float width = std::max(pt(min_width), ImGui::CalcTextSize(text.c_str()).x + pt(24.0F));
  const bool clicked = ImGui::Button(text.c_str(), ImVec2(width, pt(36.0F)));
  ui::record_last_item(ui::WidgetRole::Button, label);
  if (!enabled) ImGui::EndDisabled();
  ImGui::PopFont();
  // The count must match the three colours pushed above, or the ImGui style stack gets out of
  // balance.
  ImGui::PopStyleColor(3);
  return clicked && enabled;
}

// Feeds the current stereo meter reading into the statistics and shows a hint once enough readings
// agree. Needs a reading for this source and a chosen pair; with mono input there are no sides to
// compare.
void level_hints(InputPanelState& state, const RuntimeSnapshot& s, const event_config::InputSource& source,
                 bool locked) {
  const auto reading = std::find_if(s.stream_status.meters.begin(), s.stream_status.meters.end(),
                                    [&](const audio::MeterReading& r) { return r.source_id == source.id; });
  if (reading == s.stream_status.meters.end() || !reading->stereo || !state.pair_chosen) return;
  const LevelReading& level = *reading->stereo;
  count_level_reading(state.level_stats, level);
  const std::optional<LevelHint> found = level_hint(state.level_stats, level.rms_left < level.rms_right, locked, state);
  if (!found) return;
  // An inverted pair gets no mono button, because its advice is to check the polarity. A locked
  // format gets none either, since mono could not be applied.
  const bool offers_mono = found->kind != LevelHintKind::Inverted && !locked;
  const bool clicked = offers_mono ? ui::hint(found->text, std::string_view("Auf Mono umstellen")) : ui::hint(found->text);
  if (clicked && offers_mono) {
    // Changes only the panel; the switch is saved with the next signal check. The statistics start
    // again because they describe the pair just given up.
    state.pair_chosen = false;
    state.left_channel = found->mono_channel;
    state.level_stats = LevelHintStats{};
  }
}

// Draws the device, format and channel fields from top to bottom, each depending on the one above
// it, and then the buttons that act on the resulting selection. Indices are brought into range
// before each use, because the device list can change between frames.
void input_panel(ControlRoomApp& app, const RuntimeSnapshot& s, const event_config::InputSource& source,
                 const std::vector<CaptureDevice>& devices) {
  InputPanelState& state = app.input_panel;
  small("Audiogerät");
  if (devices.empty()) {
    small("Kein Eingabegerät verfügbar.");
    return;
  }
  // The list is not empty here, so size() - 1 cannot wrap. If a device disappears, an index of 3
  // with two devices left becomes 1.
  state.device_index = std::min(state.device_index, devices.size() - 1);
  const std::size_t device_before = state.device_index;
  ui::select_field("input-device", "Audiogerät", ui::ellipsize(devices[state.device_index].name, 24), kFull,
                          32.0F, 12.0F, [&] {
                            for (std::size_t d = 0; d < devices.size(); ++d) {
                              if (ui::text_row(d, devices[d].name, d == state.device_index)) state.device_index = d;
                            }
                          });
  // A format index has meaning only within its own device, so a new device starts at its first
  // format.
  if (state.device_index != device_before) state.format_index = 0;
  const CaptureDevice& device = devices[state.device_index];
  if (device.formats.empty()) {
    small("Dieses Gerät bietet kein unterstütztes Format.");
    return;
  }
  state.format_index = std::min(state.format_index, device.formats.size() - 1);
  ui::select_field("input-format", "Eingangsformat", input_format_text(device.formats[state.format_index]),
                          kFull, 32.0F, 12.0F, [&] {
                            for (std::size_t f = 0; f < device.formats.size(); ++f) {
                              if (ui::text_row(f, input_format_text(device.formats[f]), f == state.format_index)) {
                                state.format_index = f;
                              }
                            }
                          });
  const protocol::DeviceProfile& format = device.formats[state.format_index];
  const std::uint16_t ch = format.input.channels;
  const bool locked = output_format_locked(s);
  // A locked format overrules the panel's choice, and it must do so before settle_channels, which
  // may still drop the pair if the device has fewer than two channels.
  if (locked) state.pair_chosen = stereo(source);
  settle_channels(state, ch);

  // Taken before the channel field is drawn, to mark the current row. A pick changes the state, so
  // the selection further down calls current_channels again.
  const ChannelChoice current = current_channels(state);
  const std::vector<ChannelChoice> options =
      channel_options(ch, locked ? std::optional<bool>(stereo(source)) : std::nullopt, current);
  ui::select_field("input-channels", "Kanäle", channel_choice_text(current), kFull, 32.0F, 12.0F, [&] {
    for (std::size_t k = 0; k < options.size(); ++k) {
      if (!ui::text_row(k, channel_choice_text(options[k]), options[k] == current)) continue;
      state.pair_chosen = options[k].size() == 2;
      state.left_channel = options[k][0];
      if (options[k].size() == 2) state.right_channel = options[k][1];
    }
  });

  bool change_needed = false;
  // A single channel can feed a stereo source as it is, so this case needs no format change
  // although pair_chosen is false.
  if (ch == 1 && stereo(source)) {
    small("Das Monosignal wird auf links und rechts ausgegeben.");
  } else if (ch >= 2 && state.pair_chosen != stereo(source)) {
    small(state.pair_chosen ? "Der Eingang wird bei der Signalprüfung auf Stereo umgestellt."
                            : "Der Eingang wird bei der Signalprüfung auf Mono umgestellt.");
    change_needed = true;
  }
  const protocol::Selection selection{source.id, format, current_channels(state), state.gain_db};

  // Second half of a check that needed a format change. In each frame the pending save either
  // fails, is seen as done in the snapshot, or keeps waiting.
  if (state.pending_format_save) {
    const PendingFormatSave& pending = *state.pending_format_save;
    // The request id tells a failure of this save from one of some other admin command.
    if (s.admin_failure == pending.request_id) {
      small("Das Format konnte nicht gespeichert werden.");
      state.pending_format_save.reset();
    } else if (pending.selection.input_channels.size() == (stereo(source) ? 2U : 1U)) {
      // Copied first, because reset() destroys the object that pending refers to.
      protocol::Selection check = pending.selection;
      state.pending_format_save.reset();
      send_command(app, command::Preview{std::move(check)});
    }
  }

  // Closed while a save is pending, so a second click cannot replace the request being waited for.
  const bool check_enabled = !state.pending_format_save && !(locked && change_needed);
  if (dark_button("Signal prüfen", check_enabled, 100.0F)) {
    if (change_needed) {
      const Uuid request = Uuid::new_v4();
      if (std::optional<command::Admin> update = format_change(s, source, selection, request)) {
        // Keeps the selection as it was at the click. What the operator changes while the save is
        // running does not alter what is checked afterwards.
        state.pending_format_save = PendingFormatSave{request, selection};
        send_command(app, std::move(*update));
      }
    } else {
      send_command(app, command::Preview{selection});
    }
  }
  small("Speichert diesen Eingang und prüft alle lokalen Zuordnungen.");

  if (run_state(s) == "preview") {
    if (dark_button("Signalprüfung stoppen", true, 0.0F)) send_command(app, command::StopPreview{});
    level_hints(state, s, source, locked);
    if (on_air(s)) {
      // Sending is offered only if the running preview fits the selected event space and the
      // selections saved now.
      const bool matches = s.selected_event_space_id &&
                           preview_matches_selections(s.stream_status, *s.selected_event_space_id, s.selections);
      if (ui::action_button("Lokale Eingänge senden", ui::ButtonTone::Dark, matches).clicked && matches) {
        const std::optional<StartPlan> plan = start_plan(s, s.selections);
        // A plan that needs a low-rate confirmation is stored in the app instead of being started.
        // Without such a confirmation, Start goes out directly.
        std::optional<StartConfirmation> low = plan ? low_rate_start_plan(s, *plan) : std::nullopt;
        if (low) {
          app.start_confirmation = std::move(low);
        } else {
          send_command(app, command::Start{});
        }
      }
    }
  }

  if (saved_selection(s, source.id) != nullptr) {
    if (ui::toolbar_button("Zuordnung …", ui::ButtonTone::Secondary).clicked) ImGui::OpenPopup("input-assignment");
    if (ImGui::BeginPopup("input-assignment")) {
      // The popup is offered only for a source with a saved selection, as there is otherwise
      // nothing to forget.
      forget_input_item(app, source);
      ImGui::EndPopup();
    }
  }
}

void gain_picker(ControlRoomApp& app, const event_config::InputSource& source) {
  InputPanelState& state = app.input_panel;
  const std::int16_t before = state.gain_db;
  ui::select_field("input-gain", "Verstärkung dieser Quelle", fmt::format("{} dB", state.gain_db), 110.0F, 32.0F,
                   12.0F, [&] {
                     for (std::int16_t g = kGainMin; g <= kGainMax; ++g) {
                       // The row index is the distance from the minimum, since a negative gain
                       // cannot be an unsigned index: -24 dB is row 0, 0 dB is row 24 and 36 dB is
                       // row 60.
                       if (ui::text_row(static_cast<std::size_t>(g - kGainMin), fmt::format("{} dB", g),
                                            g == state.gain_db)) {
                         state.gain_db = g;
                       }
                     }
                   });
  // Sent at once, without a signal check, but only for a real change, so picking the current value
  // again sends nothing.
  if (state.gain_db != before) send_command(app, command::Gain{source.id, state.gain_db});
}

}  // namespace

// Without a saved selection the source counts as fed at the server, whatever the local group is
// doing. An unknown status ends in the last text, which says that capture is off.
std::string_view capture_status_text(bool has_saved_selection, std::string_view group_status) {
  if (!has_saved_selection) return "Diese Quelle wird am Server zugespielt.";
  if (group_status == "capturing") return "Lokale Eingänge werden erfasst";
  if (group_status == "starting") return "Geräte werden geöffnet …";
  if (group_status == "stopping") return "Audioerfassung wird beendet …";
  if (group_status == "failed") return "Audioerfassung fehlgeschlagen";
  return "Zuordnung gespeichert · Erfassung aus";
}

// The format is fixed from Prepared onward, not just on air, and is free again as soon as the end
// is requested.
bool output_format_locked(const RuntimeSnapshot& s) {
  if (!s.broadcast || s.broadcast->end_requested_at) return false;
  const protocol::EventStatus status = s.broadcast->status;
  return status == protocol::EventStatus::Prepared || status == protocol::EventStatus::Live ||
         status == protocol::EventStatus::Interrupted;
}

void capture_state_panel(ControlRoomApp& app, const RuntimeSnapshot& s) {
  // The index may point past the end when the configuration has changed, so it is checked before
  // the source is taken.
  if (!s.config_in_use || app.selected_source >= s.config_in_use->sources.size()) return;
  const event_config::InputSource& source = s.config_in_use->sources[app.selected_source];
  InputPanelState& state = app.input_panel;
  const std::vector<CaptureDevice> devices = capture_devices(s.input_devices);
  const protocol::Selection* saved = saved_selection(s, source.id);
  // Must run before anything is drawn, or the fields would still show the previous source for a
  // frame.
  if (!filled_from_saved(state, source, saved)) refill(state, source, s, devices);
  // The saved gain wins in every frame, which is why filled_from_saved can leave it out.
  if (saved != nullptr) state.gain_db = saved->gain_db;
  // Readings from an earlier preview must not count toward the hints of the next one.
  if (run_state(s) != "preview") state.level_stats = LevelHintStats{};
  const StreamGroupState& group = s.stream_status;
  // Gain can be changed only while the group captures without an error and this source is one of
  // its members.
  const bool clean = group.status == "capturing" && !group.error &&
                     std::any_of(group.members.begin(), group.members.end(),
                                 [&](const StreamMember& m) { return m.source_id == source.id; });

  ImGui::Dummy(ImVec2(0.0F, pt(7.0F)));
  const std::string_view run = run_state(s);
  const bool enabled = !s.busy && run != "sending" && run != "connecting" && group.status != "stopping";
  ImGui::PushID("input-panel");
  // Disabling only blocks interaction. input_panel still runs, so a pending format save is
  // followed up even while the panel is greyed out.
  if (!enabled) ImGui::BeginDisabled();
  input_panel(app, s, source, devices);
  if (!enabled) ImGui::EndDisabled();
  ImGui::PopID();

  ui::label_str("Verstärkung", 11.0F, palette::kMuted);
  const bool gain_enabled = !s.busy && clean;
  if (!gain_enabled) ImGui::BeginDisabled();
  gain_picker(app, source);
  if (!gain_enabled) ImGui::EndDisabled();
  small(capture_status_text(saved != nullptr, group.status));
}

}  // namespace quarn::app
