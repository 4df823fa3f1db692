/*
 * Draws the table of live channels and handles selecting a row. The text and status functions at
 * the front derive each cell from the snapshot and configuration without drawing;
 * live_channel_rows then places them on the window's draw list by hand, over an invisible button
 * that takes the clicks. Selection lives in ControlRoomApp and is changed through
 * select_channel_row, which also deals with the monitor and the selected source. Header and cells
 * share the same column fractions of the row width, and the delay entries are matched to channels
 * by index.
 */
#include "quarn/app/live_channels/channel_rows.hpp"

#include <imgui.h>

#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include "quarn/app/administration/access_dialogs.hpp"
#include "quarn/app/administration/channel_context_menu.hpp"
#include "quarn/app/app/action_guards.hpp"
#include "quarn/app/app/command_dispatch.hpp"
#include "quarn/app/app/control_room_app.hpp"
#include "quarn/app/app/fitted_tooltip.hpp"
#include "quarn/app/audience/output_pair_list.hpp"
#include "quarn/app/live_channels/level_meter.hpp"
#include "quarn/app/live_channels/monitor_output.hpp"
#include "quarn/core/unicode.hpp"
#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/labels.hpp"
#include "quarn/ui/latency_chart.hpp"
#include "quarn/ui/said_text.hpp"
#include "quarn/ui/mirelo/fonts.hpp"
#include "quarn/ui/mirelo/tokens.hpp"

namespace quarn::app {

namespace {

namespace palette = ui::mirelo::palette;
using ui::mirelo::pt;

constexpr float kRowHeight = 68.0F;
constexpr float kMonitorButton = 28.0F;
constexpr float kAccessButtonHeight = 32.0F;

// Works without asking for the kind of route because each alternative has a source_id; a new route
// type without one would not compile here.
Uuid route_source(const event_config::ListenerChannel& channel) {
  return std::visit([](const auto& route) { return route.source_id; }, channel.route);
}

bool is_translation(const event_config::ListenerChannel& channel) {
  return std::holds_alternative<event_config::TranslationRoute>(channel.route);
}

// The result is a zero-based position in config.sources, or nothing when the channel refers to a
// source that is not configured. Callers must handle both: the row shows "Quelle fehlt", and
// selecting falls back to 0.
std::optional<std::size_t> source_position(const event_config::EventConfig& config,
                                           const event_config::ListenerChannel& channel) {
  const Uuid source = route_source(channel);
  for (std::size_t n = 0; n < config.sources.size(); ++n) {
    if (config.sources[n].id == source) return n;
  }
  return std::nullopt;
}

// Text left-anchored at x and centred on cy; `size` in points.
void text_at(ImDrawList* draw, float x, float cy, float size, ImU32 colour, std::string_view text) {
  ImFont* font = ui::mirelo::kit_font(size);
  const float pixels = pt(size);
  // Measured with the same font and pixel size as the drawing below, otherwise the text would not
  // sit centred on cy. With cy = 100 and a height of 14 the text starts at 93.
  const float height = font->CalcTextSizeA(pixels, FLT_MAX, 0.0F, text.data(), text.data() + text.size()).y;
  draw->AddText(font, pixels, ImVec2(x, cy - height / 2.0F), colour, text.data(), text.data() + text.size());
}

void headphones_glyph(ImDrawList* draw, ImVec2 c, ImU32 colour) {
  constexpr float kPi = 3.14159265F;
  // Screen y grows downwards, so the angles from pi to 2 pi run over the top and form the
  // headband. The two rectangles then hang from its ends as ear cups.
  draw->PathArcTo(c, pt(6.0F), kPi, 2.0F * kPi, 12);
  draw->PathStroke(colour, 0, pt(1.5F));
  for (const float side : {-1.0F, 1.0F}) {
    const float x = c.x + side * pt(5.0F);
    draw->AddRectFilled(ImVec2(x - pt(1.5F), c.y), ImVec2(x + pt(1.5F), c.y + pt(6.0F)), colour, pt(1.0F));
  }
}

// The fractions 0.18, 0.27, 0.46 and 0.79 are repeated in live_channel_rows; change them in both
// places or the captions no longer stand above their cells.
void column_header(ImDrawList* draw, float x, float y, float w) {
  const float cy = y + pt(9.0F);
  text_at(draw, x + pt(12.0F), cy, 11.0F, palette::kFaint, "Kanal");
  text_at(draw, x + 0.18F * w, cy, 11.0F, palette::kFaint, "Quelle");
  text_at(draw, x + 0.27F * w, cy, 11.0F, palette::kFaint, "Art");
  text_at(draw, x + 0.46F * w, cy, 11.0F, palette::kFaint, "Zuhörer · Verzögerung");
  text_at(draw, x + 0.79F * w, cy, 11.0F, palette::kFaint, "Ausgang");
}

}  // namespace

std::string_view channel_kind_text(const event_config::ListenerChannel& channel,
                                   const event_config::EventConfig& config) {
  // Translation is tested first, so a translated channel is named as such even when it takes the
  // original source. Without a configured original source the remaining channels cannot be told
  // apart and are called "Direktkanal".
  if (is_translation(channel)) return "KI-Übersetzung";
  if (!config.original_source_id) return "Direktkanal";
  return route_source(channel) == *config.original_source_id ? "Originalton" : "Dolmetscher";
}

std::string_view channel_state_text(const RuntimeSnapshot& snapshot, const Uuid& channel_id) {
  if (!broadcast_live(snapshot)) return "Bereit";
  const auto texts = snapshot.monitor_texts.find(channel_id);
  // An entry in the map is not enough: its pointer may be null or its list empty, and both count
  // as nothing received.
  const bool received = texts != snapshot.monitor_texts.end() && texts->second && !texts->second->items.empty();
  return received ? "Text empfangen" : "Live · Serverquelle";
}

ColouredText listener_cell(const RuntimeSnapshot& snapshot, const PeakListeners& peaks, const Uuid& channel_id) {
  if (!snapshot.listeners) return {"Zuhörer –", palette::kFaint};
  // Once listener data exists, a channel missing from it counts as 0 and not as unknown; the dash
  // is kept for a snapshot without listener data.
  const std::uint32_t count = channel_listener_count(*snapshot.listeners, channel_id).value_or(0);
  const ImU32 colour = count == 0 ? palette::kFaint : palette::kText;
  const std::optional<std::uint32_t> peak = peaks.peak_for(*snapshot.listeners, channel_id);
  // Comes before the singular case: 1 listener with a peak of 3 reads "1 von 3 Zuhörer", and "1
  // Zuhörer" appears only when the peak is not higher.
  if (peak && count < *peak) return {fmt::format("{} von {} Zuhörer", count, *peak), colour};
  if (count == 1) return {"1 Zuhörer", colour};
  return {fmt::format("{} Zuhörer", count), colour};
}

// Both limits belong to the better colour: 6000 ms is still success and 6001 ms warning, 10000 ms
// still warning and 10001 ms danger. No value gives the faint colour, so an unmeasured delay does
// not look like a good one.
ImU32 delay_colour(std::optional<std::uint64_t> delay_ms) {
  if (!delay_ms) return palette::kFaint;
  if (*delay_ms <= 6000) return palette::kSuccess;
  if (*delay_ms <= 10000) return palette::kWarning;
  return palette::kDanger;
}

std::string delay_cell_text(const DelayEntry& entry) {
  const std::optional<std::uint64_t> shown = entry.shown_ms();
  if (!shown) return "Verzögerung: wartet auf Messung";
  // Takes precedence over the last value, so a delay derived from text carries the "Text" mark and
  // no "zuletzt" part.
  if (entry.from_text) return fmt::format("{} · Text", ui::format_seconds(*shown));
  if (entry.last_ms) return fmt::format("{} · zuletzt {}", ui::format_seconds(*shown), ui::format_seconds(*entry.last_ms));
  return ui::format_seconds(*shown);
}

std::string delay_tooltip_text(const DelayEntry& entry) {
  const auto seconds = [](const std::optional<std::uint64_t>& ms) {
    return ms ? ui::format_seconds(*ms) : std::string("nicht erfasst");
  };
  return fmt::format("Typisch ab Sprechbeginn: {}\nDavon nach Satzende: {}\nZuletzt: {}\n{} Abschnitte",
                     seconds(entry.typical_ms), seconds(entry.after_end_ms), seconds(entry.last_ms), entry.samples);
}

// The name of an output pair appears only for a translation whose route has a target. A direct
// channel, or a translation without a target, reads "Teilnehmer".
std::string channel_output_text(const RuntimeSnapshot& snapshot, const event_config::ListenerChannel& channel) {
  if (!is_translation(channel)) return "Teilnehmer";
  const RouteState* route = route_state_of(snapshot, channel.id);
  if (route == nullptr || !route->target) return "Teilnehmer";
  return output_pair_label(*route->target);
}

// The order of the checks is the priority. A playing route shows its own level, then a monitor
// playing this channel shows the monitor's, and only then do the resting states of the route
// follow. A channel that is both routed and monitored therefore shows the route's level.
OutputCellStatus channel_output_status(const RuntimeSnapshot& snapshot, const event_config::ListenerChannel& channel) {
  if (!is_translation(channel)) return {};
  const RouteState* route = route_state_of(snapshot, channel.id);
  const bool routed = route != nullptr && route->target.has_value();
  if (routed && route->active && route->playing) return {OutputCellStatus::Kind::meter, route->level, {}};
  const auto& monitor = snapshot.monitor_status;
  if (monitor && snapshot.monitor_channel_id == channel.id && monitor->playing) {
    return {OutputCellStatus::Kind::meter, monitor->peak_level, {}};
  }
  // From here on the route is known to exist and have a target, which the accesses to `route`
  // below rely on.
  if (!routed) return {};
  if (!route->enabled) return {OutputCellStatus::Kind::text, 0.0F, "Ausgabe aus"};
  return {OutputCellStatus::Kind::text, 0.0F, route->error ? "Fehler" : "Vorgemerkt"};
}

void select_channel_row(ControlRoomApp& app, const RuntimeSnapshot& snapshot, const event_config::EventConfig& config,
                        std::size_t index) {
  // Choosing the current row again must not interrupt the monitor or reset its volume, and an
  // index beyond the channels is ignored.
  if (index == app.selected_channel || index >= config.channels.size()) return;
  if (snapshot.monitor_status) {
    // Addresses the channel the snapshot reports for the monitor, not the one being selected.
    send_command(app, command::Monitor{snapshot.monitor_channel_id, 0, false});
  }
  app.selected_channel = index;
  app.monitor_volume_db = 0;
  // The source selection follows the channel, so its marker moves along; if the channel's source
  // is missing, the first position is taken.
  app.selected_source = source_position(config, config.channels[index]).value_or(0);
}

void channel_list_header(ControlRoomApp& app, std::size_t count) {
  // The count sits on the middle of the button's line; the button ends at the right edge.
  const ImVec2 start = ImGui::GetCursorPos();
  // Taken before the label is drawn, because drawing moves the cursor and changes the available
  // width.
  const float right = start.x + ImGui::GetContentRegionAvail().x;
  const std::string count_text = fmt::format("{} Kanäle", count);
  const float text_height = ui::mirelo::kit_font(11.0F)->CalcTextSizeA(pt(11.0F), FLT_MAX, 0.0F, "K").y;
  // Centres the label on the button's height: a text 14 high beside a button 32 high starts 9
  // lower.
  ImGui::SetCursorPosY(start.y + (pt(kAccessButtonHeight) - text_height) / 2.0F);
  ui::said_label(count_text, 11.0F, palette::kMuted);
  ImGui::SameLine();
  // In a narrow window the button starts right after the count instead of covering it. The y
  // position goes back to the line's start, since the label was moved down.
  ImGui::SetCursorPos(ImVec2(std::max(right - administration::participant_access_button_width(), ImGui::GetCursorPosX()),
                             start.y));
  administration::participant_access_button(app);
}

void live_channel_rows(ControlRoomApp& app, const event_config::EventConfig& config, const RuntimeSnapshot& snapshot) {
  const auto& channels = config.channels;
  channel_list_header(app, channels.size());
  ImGui::Dummy(ImVec2(0.0F, pt(9.0F)));
  ui::separator_line();
  ImGui::Dummy(ImVec2(0.0F, pt(5.0F)));

  ImDrawList* draw = ImGui::GetWindowDrawList();
  // ImGui does not accept an invisible button of zero width, so a collapsed window still gets a
  // width of 1.
  const float w = std::max(ImGui::GetContentRegionAvail().x, 1.0F);
  const ImVec2 header = ImGui::GetCursorScreenPos();
  // Reserves the height in the layout; the captions go straight to the draw list, which does not
  // move the cursor.
  ImGui::Dummy(ImVec2(w, pt(18.0F)));
  column_header(draw, header.x, header.y, w);

  // Built from the same `channels` list, since the loop reads delays[i] for channels[i] and needs
  // one entry per channel in the same order.
  const std::vector<DelayEntry> delays = channel_delay_rows(snapshot.latency, channels);
  for (std::size_t i = 0; i < channels.size(); ++i) {
    const event_config::ListenerChannel& channel = channels[i];
    // Each row uses the same widget names, so the index keeps their ImGui ids apart. The matching
    // PopID stands at the end of the loop body, which therefore must not be left early.
    ImGui::PushID(static_cast<int>(i));
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float x = origin.x;
    const float y = origin.y;
    const float right = x + w;
    const bool selected = i == app.selected_channel;

    ImGui::InvisibleButton("channel-row", ImVec2(w, pt(kRowHeight)),
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
    // Lets the monitor button, which is submitted later inside this area, receive the mouse. It
    // applies to the last item, so it has to follow the row's button directly.
    ImGui::SetItemAllowOverlap();
    // Reads the state of the last item, so it must run before another widget is submitted. Enter
    // works on a focused row like a click; `false` turns off key repeat, so holding the key
    // selects once.
    bool clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left) ||
                   (ImGui::IsItemFocused() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false));
    const bool row_hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenOverlapped);
    ui::record_last_item(ui::WidgetRole::Button, ui::channel_row_label(channel.label), selected);
    if (ImGui::BeginPopupContextItem("channel-row-menu")) {
      administration::channel_context_menu(app, snapshot, channel);
      ImGui::EndPopup();
    }
    // Remembered because placing the monitor button moves the cursor back up into the row.
    const ImVec2 after_row = ImGui::GetCursorScreenPos();

    // Draw list order is paint order, so the background has to come before the texts.
    if (selected || row_hovered) {
      draw->AddRectFilled(origin, ImVec2(right, y + pt(kRowHeight)), palette::kSelected, pt(4.0F));
    }
    if (selected) {
      // The half-pixel inset keeps the outline inside the row instead of straddling its edge.
      draw->AddRect(ImVec2(x + 0.5F, y + 0.5F), ImVec2(right - 0.5F, y + pt(kRowHeight) - 0.5F), palette::kHairline,
                    pt(4.0F), 0, pt(1.0F));
    }
    const std::optional<std::size_t> source = source_position(config, channel);
    // Marks each row fed by the selected source, so several rows can carry the bar while only one
    // is selected.
    if (source && *source == app.selected_source) {
      draw->AddRectFilled(ImVec2(x, y + pt(8.0F)), ImVec2(x + pt(2.0F), y + pt(60.0F)), palette::kMuted, pt(1.0F));
    }

    // Kanal
    const auto label_chars = static_cast<std::size_t>(std::max((0.18F * w / pt(1.0F) - 20.0F) / 6.0F, 8.0F));
    text_at(draw, x + pt(12.0F), y + pt(15.0F), 14.0F, palette::kText, core::unicode::to_upper(channel.language));
    // The limit estimates 6 points per character after taking 20 off the column width, with at
    // least 8 characters. A row 1000 points wide has a column of 180, which gives 160 / 6, cut to
    // 26 characters.
    text_at(draw, x + pt(12.0F), y + pt(37.0F), 11.0F, palette::kMuted, ui::ellipsize(channel.label, label_chars));
    // Quelle
    const float source_x = x + 0.18F * w;
    // Positions count from zero but are shown from one: position 0 reads "A1".
    text_at(draw, source_x, y + pt(17.0F), 11.0F, palette::kMuted,
            source ? fmt::format("A{}", *source + 1) : std::string("Quelle fehlt"));
    text_at(draw, source_x, y + pt(38.0F), 14.0F, palette::kFaint, "→");
    // Art
    const float kind_x = x + 0.27F * w;
    text_at(draw, kind_x, y + pt(17.0F), 11.0F, palette::kText, channel_kind_text(channel, config));
    text_at(draw, kind_x, y + pt(38.0F), 11.0F, palette::kMuted, channel_state_text(snapshot, channel.id));
    // Zuhörer · Verzögerung
    const float listeners_x = x + 0.46F * w;
    const ColouredText listeners = listener_cell(snapshot, app.peak_listeners, channel.id);
    text_at(draw, listeners_x, y + pt(17.0F), 13.0F, listeners.colour, listeners.text);
    const DelayEntry& delay = delays[i];
    // An unmeasured delay leaves the second line of this cell empty, without dot or tooltip.
    if (delay.kind == DelayEntry::Kind::measured) {
      draw->AddCircleFilled(ImVec2(listeners_x + pt(3.5F), y + pt(38.0F)), pt(3.5F), delay_colour(delay.shown_ms()));
      text_at(draw, listeners_x + pt(12.0F), y + pt(38.0F), 11.0F, palette::kMuted, delay_cell_text(delay));
      // Text on the draw list is not an ImGui item and cannot be asked for hover, so the area is
      // given by hand: from the dot to 8 points before the output column.
      const ImVec2 hover_min(listeners_x, y + pt(30.0F));
      const ImVec2 hover_max(x + 0.79F * w - pt(8.0F), y + pt(46.0F));
      // The window check keeps the tooltip away while the mouse is over another window lying on
      // top of this one.
      if (ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect(hover_min, hover_max)) {
        ImGui::PushID("row-delay-combined");
        ImGui::BeginTooltip();
        fitted_tooltip_body(delay_tooltip_text(delay));
        ImGui::EndTooltip();
        ImGui::PopID();
      }
    }
    // Ausgang
    const float output_x = x + 0.79F * w;
    text_at(draw, output_x, y + pt(17.0F), 11.0F, palette::kMuted, channel_output_text(snapshot, channel));
    const OutputCellStatus output = channel_output_status(snapshot, channel);
    if (output.kind == OutputCellStatus::Kind::meter) {
      const std::optional<float> db = level_db(output.level);
      // Takes 88 points off the rest of the row for the level text and the monitor button, then
      // limits the meter to 30 to 120 points. An output column of 210 points leaves 122 and is cut
      // to 120; one of 147 gives 59.
      const float meter = std::clamp(right - output_x - pt(88.0F), pt(30.0F), pt(120.0F));
      draw_level_segments(draw, output_x, y + pt(36.0F), y + pt(41.0F), meter, lit_segments(db), palette::kMuted,
                          palette::kSelected);
      text_at(draw, output_x + meter + pt(6.0F), y + pt(38.0F), 11.0F, palette::kMuted, level_text(db));
    } else if (output.kind == OutputCellStatus::Kind::text) {
      text_at(draw, output_x, y + pt(38.0F), 11.0F, palette::kMuted, output.text);
    }

    // The monitor button over the row's right end.
    const ImVec2 button_min(right - pt(36.0F), y + pt(18.0F));
    ImGui::SetCursorScreenPos(button_min);
    // Has the same effect as clicking the row: both set `clicked`, and the selection happens once
    // at the end.
    if (ImGui::InvisibleButton("monitor-button", ImVec2(pt(kMonitorButton), pt(kMonitorButton)))) clicked = true;
    const bool button_hovered = ImGui::IsItemHovered();
    // The focus ring is meant for keyboard use; NavVisible hides it while navigation highlighting
    // is off, for instance when working with the mouse.
    const bool focused = ImGui::IsItemFocused() && ImGui::GetIO().NavVisible;
    ui::record_last_item(ui::WidgetRole::Button, fmt::format("{} im Hörmonitor wählen", channel.label));
    const ImVec2 button_max(button_min.x + pt(kMonitorButton), button_min.y + pt(kMonitorButton));
    ImU32 fill = palette::kPanel;
    ImU32 glyph = palette::kMuted;
    // Selection wins over hover, so the button of the selected row does not change under the
    // mouse.
    if (selected) {
      fill = palette::kRaised;
      glyph = palette::kText;
    } else if (button_hovered) {
      fill = palette::kSelected;
    }
    draw->AddRectFilled(button_min, button_max, fill, pt(4.0F));
    if (selected) draw->AddRect(button_min, button_max, palette::kFaint, pt(4.0F), 0, pt(1.0F));
    if (focused) {
      draw->AddRect(ImVec2(button_min.x + pt(2.0F), button_min.y + pt(2.0F)),
                    ImVec2(button_max.x - pt(2.0F), button_max.y - pt(2.0F)), palette::kText, pt(3.0F), 0, pt(2.0F));
    }
    headphones_glyph(draw, ImVec2((button_min.x + button_max.x) / 2.0F, (button_min.y + button_max.y) / 2.0F), glyph);
    // Without this the next row would start below the monitor button and overlap the current one.
    ImGui::SetCursorScreenPos(after_row);

    // Done after the row is drawn, so the clicked row takes on its selected look in the next
    // frame. Rows further down already compare with the new index in this one.
    if (clicked) select_channel_row(app, snapshot, config, i);
    ImGui::PopID();
  }
}

}  // namespace quarn::app
