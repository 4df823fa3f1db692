/*
 * Lays out one frame of the main window. main_layout shows a gallery if one is open and otherwise
 * calls control_room, which splits the area into the left browser and a central part. The central
 * part holds a workspace, the settings page, or the routing and monitor panels above the status
 * bar. The snapshot is only read; user actions change fields of the app, open editors or go out
 * through send_command. Panels and scroll areas are begin and end pairs, so early returns have to
 * keep them balanced.
 */
#include "quarn/app/account/account_workspace.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "quarn/app/administration/channel_context_menu.hpp"
#include "quarn/app/administration/event_editor_host.hpp"
#include "quarn/app/app/action_guards.hpp"
#include "quarn/app/profiles/app_version.hpp"
#include "quarn/app/app/command_dispatch.hpp"
#include "quarn/app/app/control_room_app.hpp"
#include "quarn/app/app/event_context_menu.hpp"
#include "quarn/app/app/event_list.hpp"
#include "quarn/app/app/main_layout.hpp"
#include "quarn/app/app/monitor_channel_body.hpp"
#include "quarn/app/app/settings_page.hpp"
#include "quarn/app/live_channels/channel_rows.hpp"
#include "quarn/app/start_broadcast/capture_state_panel.hpp"
#include "quarn/app/start_broadcast/window_status_bar.hpp"
#include "quarn/app/statistics/statistics_page.hpp"
#include "quarn/app/statistics/statistics_period.hpp"
#include "quarn/app/glossaries/glossary_desk_page.hpp"
#include "quarn/app/team/team_workspace.hpp"
#include "quarn/app/updater/update_views.hpp"
#include "quarn/core/unicode.hpp"
#include "quarn/protocol/event_state.hpp"
#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/labels.hpp"
#include "quarn/ui/mirelo/fonts.hpp"
#include "quarn/ui/mirelo/gallery.hpp"
#include "quarn/ui/mirelo/theme.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "quarn/ui/panels.hpp"
#include "quarn/ui/showcase/component_gallery.hpp"

namespace quarn::app {

namespace {

namespace palette = ui::mirelo::palette;
using ui::mirelo::pt;
using ui::Rect;

constexpr float kSplitGap = 6.0F;
constexpr float kLeftMinimum = 210.0F;
constexpr float kRightMinimum = 290.0F;
constexpr float kEventsHeight = 196.0F;
// The height of the update panel below plus a gap of 6 points, so the two values have to change
// together.
constexpr float kUpdateReserve = 118.0F;
constexpr float kUpdateHeight = 112.0F;
constexpr float kStatusBarHeight = 30.0F;
constexpr std::string_view kLeftSplitId = "Veranstaltungen und Eingänge verbreitern";
constexpr std::string_view kRightSplitId = "Hörmonitor verbreitern";

ImVec4 colour_of(ImU32 colour) { return ImGui::ColorConvertU32ToFloat4(colour); }

Rect available_rect() {
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 size = ImGui::GetContentRegionAvail();
  return Rect{min.x, min.y, min.x + size.x, min.y + size.y};
}

// A plain button with the given fill and minimum height.
// A scroll area inside a panel: the panel's own fill shows through.
bool begin_scroll_area(const char* id) {
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0.0F, 0.0F, 0.0F, 0.0F));
  const bool open = ImGui::BeginChild(id);
  // The child window has already painted its background in BeginChild, so the transparent colour
  // is dropped here and does not reach child windows nested inside. Callers must call EndChild
  // even when this returns false, as ImGui requires for child windows.
  ImGui::PopStyleColor();
  return open;
}

// A width of 0 fits the button to its label, and -1 stretches it to one pixel short of the right
// edge. The label is copied because ImGui::Button needs a null-terminated string. The three pushed
// colours are popped together at the end, so a return in between would leak them into later
// widgets.
bool fill_button(std::string_view label, ImU32 fill, float min_height, bool enabled = true, float width = 0.0F) {
  ImGui::PushStyleColor(ImGuiCol_Button, colour_of(fill));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colour_of(palette::kSelected));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, colour_of(palette::kInputBorder));
  if (!enabled) ImGui::BeginDisabled();
  const std::string text(label);
  const bool clicked = ImGui::Button(text.c_str(), ImVec2(width, pt(min_height)));
  ui::record_last_item(ui::WidgetRole::Button, label);
  if (!enabled) ImGui::EndDisabled();
  ImGui::PopStyleColor(3);
  return clicked && enabled;
}

// Header actions sit in the band at the top of the panel rectangle.
const Rect& header_band(const Rect& panel) { return panel; }

bool channel_management_allowed(const ControlRoomApp& app, const RuntimeSnapshot& s) {
  return s.selected_event_space_id && administration::channel_editing_free(app, s);
}

// True only for a selected event whose broadcast is present, running and without an end time. The
// presence test comes first because ended_at is read through the optional broadcast.
bool broadcast_can_take_translation(const RuntimeSnapshot& s) {
  return s.selected_event_space_id && s.broadcast && broadcast_running(s) && !s.broadcast->ended_at;
}

// ---- left browser ----

void sources_list(ControlRoomApp& app, const RuntimeSnapshot& s) {
  if (!s.config_in_use) {
    ui::label_str("Wähle eine Veranstaltung.", 11.0F, palette::kMuted);
    return;
  }
  const auto& sources = s.config_in_use->sources;
  if (sources.empty()) {
    ui::label_str("Diese Veranstaltung hat noch keine Audioquellen.", 11.0F, palette::kMuted);
    return;
  }
  ImDrawList* draw = ImGui::GetWindowDrawList();
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const event_config::InputSource& source = sources[i];
    ImGui::PushID(static_cast<int>(i));
    // A source counts as bound when one of the snapshot's selections names its id; otherwise the
    // row calls it a server source.
    const bool bound = std::any_of(s.selections.begin(), s.selections.end(),
                                   [&](const protocol::Selection& selection) { return selection.source_id == source.id; });
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float right = origin.x + ImGui::GetContentRegionAvail().x;
    ImGui::InvisibleButton("source-row", ImVec2(std::max(ImGui::GetContentRegionAvail().x, 1.0F), pt(56.0F)),
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
    const bool hovered = ImGui::IsItemHovered();
    // The mouse selects on the press, not the release. Enter does the same for the focused row,
    // and the false argument ignores key repeat.
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left) || (ImGui::IsItemFocused() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false))) {
      app.selected_source = i;
    }
    ui::record_last_item(ui::WidgetRole::Button, ui::source_row_label(i + 1, source.label));
    if (i == app.selected_source || hovered) {
      draw->AddRectFilled(origin, ImVec2(right, origin.y + pt(56.0F)), palette::kSelected, pt(4.0F));
    }
    // `size` in points; the text is centred on `cy`.
    const auto text_at = [&](float x, float cy, float size, ImU32 colour, const std::string& text) {
      ImFont* font = ui::mirelo::kit_font(size);
      const float pixels = pt(size);
      const float height = font->CalcTextSizeA(pixels, FLT_MAX, 0.0F, text.c_str()).y;
      draw->AddText(font, pixels, ImVec2(x, cy - height / 2.0F), colour, text.data(), text.data() + text.size());
    };
    text_at(origin.x + pt(8.0F), origin.y + pt(13.0F), 12.0F, palette::kMuted, fmt::format("A{}", i + 1));
    text_at(origin.x + pt(34.0F), origin.y + pt(13.0F), 12.0F, palette::kText, ui::ellipsize(source.label, 21));
    text_at(origin.x + pt(8.0F), origin.y + pt(32.0F), 11.0F, palette::kMuted,
            fmt::format("{} · {}", bound ? "Lokales Gerät" : "Serverquelle", core::unicode::to_upper(source.language)));
    const auto reading = std::find_if(s.stream_status.meters.begin(), s.stream_status.meters.end(),
                                      [&](const audio::MeterReading& r) { return r.source_id == source.id; });
    std::optional<float> db;
    if (reading != s.stream_status.meters.end()) {
      // Converts a linear peak to decibels: 0.5 gives about -6 dB. A peak of zero or less is set
      // to -60 directly, since its logarithm is not a finite number. A source without a reading
      // keeps db empty, which later prints a dash instead of "-60 dB".
      db = reading->peak > 0.0F ? std::clamp(20.0F * std::log10(reading->peak), -60.0F, 6.0F) : -60.0F;
    }
    // Maps -60 to 0 dB onto 24 segments and cuts off the fraction: -6.02 dB gives 53.98 / 60 * 24
    // = 21.6, so 21 are lit. Anything above 0 dB stays at 24.
    const int lit = db ? std::clamp(static_cast<int>((*db + 60.0F) / 60.0F * 24.0F), 0, 24) : 0;
    const float available = std::max(right - origin.x - pt(65.0F), pt(30.0F));
    // The 34.5 points are the 23 gaps of 1.5 points between 24 segments. With 180 points available
    // a segment is 6.06 points wide. At the minimum of 30 points this value turns negative, which
    // is why the drawn width below has a floor of half a point.
    const float raw = (available - pt(34.5F)) / 24.0F;
    for (int k = 0; k < 24; ++k) {
      const float x = origin.x + pt(8.0F) + static_cast<float>(k) * (raw + pt(1.5F));
      draw->AddRectFilled(ImVec2(x, origin.y + pt(47.0F)), ImVec2(x + std::max(raw, pt(0.5F)), origin.y + pt(52.0F)),
                          k < lit ? palette::kMuted : palette::kSelected, pt(1.0F));
    }
    text_at(right - pt(42.0F), origin.y + pt(49.0F), 11.0F, palette::kMuted,
            db ? fmt::format("{:.0f} dB", *db) : std::string("—"));
    // Attaches to the last item, which is still the row's invisible button because the meter and
    // texts are only painted. A real widget added above would take over the right click.
    if (ImGui::BeginPopupContextItem("source-row-menu")) {
      if (!editing_free(app, s)) ImGui::BeginDisabled();
      if (ImGui::MenuItem("Signalweg bearbeiten")) {
        open_event_editor(app, s.selected_event_space_id, 1, false, source.id);
        ImGui::CloseCurrentPopup();
      }
      if (!editing_free(app, s)) ImGui::EndDisabled();
      ImGui::EndPopup();
    }
    ImGui::PopID();
  }
  // Brings the index back into range after the list has shrunk: 4 with three sources left becomes
  // 2. The subtraction cannot wrap, because an empty list has already returned.
  app.selected_source = std::min(app.selected_source, sources.size() - 1);
  const event_config::InputSource& selected = sources[app.selected_source];
  ImGui::Dummy(ImVec2(0.0F, pt(8.0F)));
  ui::separator_line();
  ImGui::Dummy(ImVec2(0.0F, pt(9.0F)));
  ui::label_owned(fmt::format("A{} · {}", app.selected_source + 1, selected.label), 12.0F, palette::kText);
  std::string languages;
  for (const event_config::ListenerChannel& channel : s.config_in_use->channels) {
    // The generic lambda has to compile for every kind of route, so a new kind needs a source_id
    // member too.
    const bool fed = std::visit([&](const auto& route) { return route.source_id == selected.id; }, channel.route);
    if (!fed) continue;
    if (!languages.empty()) languages += " · ";
    languages += core::unicode::to_upper(channel.language);
  }
  ui::label_owned(fmt::format("Versorgt {}", languages), 11.0F, palette::kMuted);
  const bool bound = std::any_of(s.selections.begin(), s.selections.end(),
                                 [&](const protocol::Selection& selection) { return selection.source_id == selected.id; });
  // Applies only until ImGui has stored a state for this header. The header has the same id for
  // every source, so the first one shown decides whether it starts open, and after that the user's
  // choice stays.
  ImGui::SetNextItemOpen(!bound, ImGuiCond_Once);
  if (ImGui::CollapsingHeader("Gerät und Signalprüfung")) capture_state_panel(app, s);
}

void left_browser(ControlRoomApp& app, const RuntimeSnapshot& s, const Rect& r) {
  const bool free = editing_free(app, s);
  const Rect events{r.x0, r.y0, r.x1, r.y0 + pt(kEventsHeight)};
  ui::panel_header(events, "event-browser", app.settings_open ? "Einstellungen" : "Veranstaltungen", "");
  if (app.settings_open) {
    // Clearing the flag here already affects the rest of this frame: the lower panel switches back
    // to the audio inputs, while the header above has been drawn with the settings title.
    if (fill_button("‹  Zurück zur Quarn", palette::kRaised, 32.0F, true, -1.0F)) app.settings_open = false;
    ImGui::Dummy(ImVec2(0.0F, pt(10.0F)));
    fill_button("Allgemein", palette::kSelected, 32.0F, true, -1.0F);
  } else {
    if (begin_scroll_area("events-scroll")) event_list(app, s);
    ImGui::EndChild();
    if (ui::section_header_action(header_band(events), 0.0F, "+", "Veranstaltung hinzufügen", free)) {
      open_event_editor(app, std::nullopt, 0, true);
    }
  }
  ui::end_panel_content();

  const bool update_shown = !app.settings_open && phase_offer(app.updater.phase) != nullptr;
  const float reserved = update_shown ? pt(kUpdateReserve) : 0.0F;
  if (update_shown) {
    // Anchored to the bottom edge. It starts 112 points above it, while the inputs panel ends 118
    // points above it.
    const Rect update{r.x0, r.y1 - pt(kUpdateHeight), r.x1, r.y1};
    ui::panel_header(update, "update-notice", "Update", "");
    if (show_update_status(app.updater, update_blocking_reason(app, s))) app.updater.dialog_open = true;
    ui::end_panel_content();
  }

  // Starts 202 points down, which is the height of the events panel plus the 6 point gap.
  const Rect inputs{r.x0, r.y0 + pt(202.0F), r.x1, r.y1 - reserved};
  ui::panel_header(inputs, "input-browser", app.settings_open ? "Allgemein" : "Audioeingänge", "");
  if (app.settings_open) {
    ui::label_str("Oberflächensprache", 11.0F, palette::kMuted);
    ImGui::SetNextItemWidth(pt(180.0F));
    if (ui::mirelo::with_widget_fill([] { return ImGui::BeginCombo("##ui-language", "Deutsch"); })) {
      ImGui::Selectable("Deutsch", true);
      ImGui::EndCombo();
    }
    ui::record_last_item(ui::WidgetRole::ComboBox, "ui-language");
  } else {
    if (begin_scroll_area("input-scroll")) sources_list(app, s);
    ImGui::EndChild();
    // Both actions below open the editor for the selected event, so they also need a selection,
    // unlike adding an event above.
    const bool allowed = free && s.selected_event_space_id.has_value();
    if (ui::section_header_action(header_band(inputs), 0.0F, "+", "Signalweg hinzufügen", allowed)) {
      open_event_editor(app, s.selected_event_space_id, 1, true);
    }
    if (ui::section_header_action(header_band(inputs), 28.0F, "···", "Signalwege verwalten", allowed)) {
      open_event_editor(app, s.selected_event_space_id, 1, false);
    }
  }
  ui::end_panel_content();
}

// ---- central area ----

void routing_panel(ControlRoomApp& app, const RuntimeSnapshot& s, const Rect& r) {
  ui::panel_header(r, "routing", "Sprachkanäle", "");
  if (!s.config_in_use) {
    ui::label_str("Wähle links eine Veranstaltung, um ihre Signalwege zu sehen.", 11.0F, palette::kMuted);
  } else {
    const auto& channels = s.config_in_use->channels;
    // Clamped before the rows are drawn. The empty case is separate because size() - 1 would wrap
    // around to a huge index.
    app.selected_channel = channels.empty() ? 0 : std::min(app.selected_channel, channels.size() - 1);
    if (begin_scroll_area("routing-scroll")) live_channel_rows(app, *s.config_in_use, s);
    ImGui::EndChild();
  }
  const bool manage = channel_management_allowed(app, s);
  // During a running broadcast the plus adds a translation to it instead of opening the channel
  // editor. It is then disabled while the snapshot is busy, navigation is blocked or a live
  // translation is already open, and does not fall back to adding a channel.
  if (broadcast_can_take_translation(s)) {
    const bool enabled = !s.busy && !navigation_blocked(app) && !app.live_translation;
    if (ui::section_header_action(header_band(r), 0.0F, "+", "Übersetzung zur laufenden Übertragung hinzufügen",
                                  enabled)) {
      open_live_translation(app);
    }
  } else if (ui::section_header_action(header_band(r), 0.0F, "+", "Sprachkanal hinzufügen", manage)) {
    open_event_editor(app, s.selected_event_space_id, 2, true);
  }
  if (ui::section_header_action(header_band(r), 28.0F, "···", "Sprachkanäle verwalten", manage)) {
    open_event_editor(app, s.selected_event_space_id, 2, false);
  }
  ui::end_panel_content();
}

void monitor_panel(ControlRoomApp& app, const RuntimeSnapshot& s, const Rect& r) {
  ui::panel_header(r, "monitor", "Hörmonitor", "Quarn · unabhängige Ausgabe");
  if (begin_scroll_area("monitor-content")) monitor_channel_body(app, s);
  ImGui::EndChild();
  ui::end_panel_content();
}

// One workspace framed over the central rectangle; true when its leave button was used.
template <class Body>
bool workspace_frame(const Rect& r, std::string_view id, std::string_view title, std::string_view subtitle,
                     const std::function<bool()>& leave_button, Body&& body) {
  ui::panel_header(r, id, title, subtitle);
  const bool leave = leave_button();
  // The body is skipped in the frame of the leave click, so a request it would have filled in
  // stays empty. The caller resets the workspace only after this function has returned, when the
  // panel is closed and the body can no longer use it.
  if (!leave) body();
  ui::end_panel_content();
  return leave;
}

bool dark_leave_button() { return ui::toolbar_button("Zur Quarn", ui::ButtonTone::Dark).clicked; }

// Sections without a title of their own share the general one.
std::string_view editor_title(std::uint8_t section) {
  switch (section) {
    case 1: return "Signalwege";
    case 6: return "Videoquellen";
    case 7: return "Netzwerkeingänge";
    default: return "Veranstaltung";
  }
}

bool editor_is_page(const EventEditor& editor) { return !administration::editor_is_modal(editor); }

// The first present workspace fills the central area; true when one was drawn.
bool central_workspace(ControlRoomApp& app, const RuntimeSnapshot& s, const Rect& r) {
  // The order of these blocks decides what is shown when several workspaces are present. With
  // statistics and team both set, statistics covers the area and team appears once statistics is
  // closed.
  if (app.statistics) {
    const bool exporting = s.statistics.exporting;
    // While an export runs the button is disabled and reports no click, so the workspace cannot be
    // left.
    const auto leave = [&] { return fill_button("Zur Quarn", exporting ? palette::kSelected : palette::kRaised, 36.0F, !exporting); };
    std::optional<command::Statistics> command;
    const auto body = [&] {
      if (begin_scroll_area("statistics-scroll")) {
        command = statistics_workspace_ui(*app.statistics, s, core::Timestamp::now());
      }
      ImGui::EndChild();
    };
    if (workspace_frame(r, "statistics-workspace", "Auswertung", "", leave, body)) {
      // The closing command is built from the workspace, so it has to be made before the reset on
      // the next line.
      send_command(app, statistics_close_command(*app.statistics));
      app.statistics.reset();
    } else if (command) {
      send_command(app, std::move(*command));
    }
    return true;
  }
  if (app.archive) {
    const auto leave = [&] { return fill_button("Zur Quarn", palette::kRaised, 32.0F); };
    std::optional<command::Archive> request;
    const auto body = [&] { request = show_archive_workspace(*app.archive, s, core::Timestamp::now(), app.local_zone); };
    if (workspace_frame(r, "archive-workspace", "Archiv", "Veranstaltung", leave, body)) {
      // Leaving is refused while navigation is blocked: the archive stays in place, a notice says
      // why, and the next frame draws it again.
      if (navigation_blocked(app)) {
        set_notice(app, "Bitte zuerst den laufenden Archivvorgang abschließen.");
      } else {
        app.statistics.reset();
        app.archive.reset();
      }
    } else if (request) {
      send_command(app, std::move(*request));
    }
    return true;
  }
  if (app.account) {
    const auto body = [&] {
      if (begin_scroll_area("account-scroll")) account_page(app.account, s);
      ImGui::EndChild();
    };
    if (workspace_frame(r, "account-workspace", "Profileinstellungen", "Konto", dark_leave_button, body)) {
      if (navigation_blocked(app)) {
        notify_navigation_blocked(app);
      } else {
        app.account.reset();
        app.statistics.reset();
        app.archive.reset();
      }
    }
    return true;
  }
  if (app.team) {
    const auto body = [&] {
      if (begin_scroll_area("team-scroll")) {
        // Sent from inside the body, unlike the statistics, archive and glossary requests, which
        // wait until the panel is closed.
        if (auto request = team_workspace_body(*app.team, s, app.local_zone)) send_command(app, std::move(*request));
      }
      ImGui::EndChild();
    };
    if (workspace_frame(r, "team-workspace", "Team", "Organisation", dark_leave_button, body)) {
      if (navigation_blocked(app)) {
        notify_navigation_blocked(app);
      } else {
        app.team.reset();
      }
    }
    return true;
  }
  if (app.glossary_desk) {
    std::optional<command::Glossary> command;
    const auto body = [&] {
      if (begin_scroll_area("glossary-scroll")) command = glossary_desk_ui(*app.glossary_desk, s);
      ImGui::EndChild();
    };
    if (workspace_frame(r, "glossary-workspace", "Glossare", "Organisation", dark_leave_button, body)) {
      if (navigation_blocked(app)) {
        set_notice(app, kSaveOrDiscardFirst);
      } else {
        app.glossary_desk.reset();
        app.team.reset();
      }
    }
    if (command) send_command(app, std::move(*command));
    return true;
  }
  // A modal editor is passed over here, so the normal panels or the settings page stay in the
  // central area behind it.
  if (app.event_editor && editor_is_page(*app.event_editor)) {
    const auto body = [&] { administration::event_editor_workspace_body(app, s); };
    if (workspace_frame(r, "administration", editor_title(app.event_editor->section), "Veranstaltungsvorlage",
                        dark_leave_button, body)) {
      if (navigation_blocked(app)) {
        set_notice(app, kSaveOrDiscardFirst);
      } else {
        app.event_editor.reset();
      }
    }
    return true;
  }
  return false;
}

void settings_frame(ControlRoomApp& app, const RuntimeSnapshot& s, const Rect& r) {
  ui::panel_header(r, kSettingsPageId, kSettingsPageTitle, settings_page_subtitle());
  settings_page_body(app, s, update_blocking_reason(app, s));
  ui::end_panel_content();
}

void control_room(ControlRoomApp& app, const RuntimeSnapshot& s) {
  // Kept up to date in every frame, also while a workspace covers the channel panels.
  sync_seen_keys(app.peak_listeners, s.listeners);
  settle_pipeline_draft(app.pipeline_draft, s);
  const Rect area = available_rect();
  const auto split = ui::split_panels(area, ui::SplitAxis::Horizontal, app.left_split, kSplitGap, kLeftMinimum);
  // Without a split there are no rectangles to draw into, so the rest of the frame is left out.
  if (!split) return;
  // The rectangles of this frame are already fixed, so a drag that changes the stored split shows
  // from the next frame on.
  ui::drag_panel_split(kLeftSplitId, *split, app.left_split, kLeftMinimum);
  left_browser(app, s, split->first);

  const Rect central = split->second;
  // Workspaces come before the settings page, so an open one covers the settings even while the
  // left browser shows its settings entries.
  if (central_workspace(app, s, central)) return;
  if (app.settings_open) {
    settings_frame(app, s, central);
    return;
  }
  // The bar takes the lowest 30 points and the panels end 36 points above the bottom, which leaves
  // the usual gap of 6.
  window_status_bar(app, Rect{central.x0, central.y1 - pt(kStatusBarHeight), central.x1, central.y1}, s);
  const Rect panels{central.x0, central.y0, central.x1, central.y1 - pt(36.0F)};
  const auto right = ui::split_panels(panels, ui::SplitAxis::Horizontal, app.right_split, kSplitGap, kRightMinimum);
  if (!right) return;
  ui::drag_panel_split(kRightSplitId, *right, app.right_split, kRightMinimum);
  routing_panel(app, s, right->first);
  monitor_panel(app, s, right->second);
}

}  // namespace

void main_layout(ControlRoomApp& app, const RuntimeSnapshot& snapshot) {
  // The kit gallery wins if both galleries are set. While either is shown control_room does not
  // run, so its per-frame upkeep of peak listeners and the pipeline draft pauses as well.
  if (app.kit_gallery) {
    ui::mirelo::showcase_page(*app.kit_gallery);
    return;
  }
  if (app.component_gallery) {
    ui::component_gallery_page(*app.component_gallery);
    return;
  }
  control_room(app, snapshot);
}

}  // namespace quarn::app
