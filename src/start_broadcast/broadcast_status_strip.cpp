/*
 * Draws the broadcast controls at the right end of the current row: the start or stop button, a
 * status pill, the running time and the channel count. The strip first works out its texts and
 * their total width, then places the cursor and draws from left to right. Everything shown is
 * derived anew from the snapshot and the app state on each call. A click does not itself start or
 * stop a broadcast; it only opens the stop confirmation or the start panel in the app state.
 */
#include "quarn/app/start_broadcast/broadcast_status_strip.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "quarn/app/app/action_guards.hpp"
#include "quarn/app/app/command_dispatch.hpp"
#include "quarn/app/runtime/command_handler.hpp"
#include "quarn/app/start_broadcast/broadcast_texts.hpp"
#include "quarn/app/start_broadcast/start_broadcast_panel.hpp"
#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/labels.hpp"
#include "quarn/ui/mirelo/fonts.hpp"
#include "quarn/ui/mirelo/tokens.hpp"

namespace quarn::app {

namespace {

namespace palette = ui::mirelo::palette;
using ui::mirelo::pt;

constexpr float kButtonHeight = 32.0F;
constexpr float kTimeSize = 16.0F;
constexpr float kPillSize = 11.0F;

// Passing the end pointer lets a string_view be measured without a terminating zero, and FLT_MAX
// as the limit rules out wrapping.
float text_width(std::string_view text, float size) {
  return ui::mirelo::kit_font(size)->CalcTextSizeA(pt(size), FLT_MAX, 0.0F, text.data(), text.data() + text.size()).x;
}

// Measures at size 14, the font size broadcast_toggle_button pushes. The two must stay equal, or
// the label no longer fits its button and the strip's width is wrong.
float button_width(std::string_view label) { return text_width(label, 14.0F) + pt(28.0F); }

bool any_dialog_open(const ControlRoomApp& app) {
  return app.start_broadcast || app.connection_test || app.start_confirmation || app.event_editor || app.team ||
         app.account || app.archive || app.glossary_desk;
}

}  // namespace

// The order sets the priority: a preview hides everything else, and a live broadcast that is busy
// shows the busy text, not "Live".
std::string_view status_pill_text(bool preview, bool busy, bool running) {
  if (preview) return "Vorschau";
  if (busy) return "Verarbeiten …";
  return running ? "Live" : "Bereit";
}

// Stopping stays possible while a dialog is open; only starting needs all dialogs closed and a
// start context. A busy runtime or a shutdown already sent blocks both.
bool broadcast_toggle_enabled(const ControlRoomApp& app, const RuntimeSnapshot& s) {
  if (s.busy || app.shutdown_sent) return false;
  if (broadcast_live(s)) return true;
  return !any_dialog_open(app) && !app.modal_open && start_broadcast_context(s).has_value();
}

void status_pill(std::string_view text, ImU32 text_colour, ImU32 fill) {
  ImFont* font = ui::mirelo::kit_font(kPillSize);
  const ImVec2 size = font->CalcTextSizeA(pt(kPillSize), FLT_MAX, 0.0F, text.data(), text.data() + text.size());
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 max(min.x + size.x + pt(14.0F), min.y + size.y + pt(6.0F));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(min, max, fill, pt(4.0F));
  draw->AddText(font, pt(kPillSize), ImVec2(min.x + pt(7.0F), min.y + pt(3.0F)), text_colour, text.data(),
                text.data() + text.size());
  // Drawing through the draw list does not move the layout cursor. The dummy item claims the area,
  // so that SameLine continues after the pill and the accessibility record has an item to refer
  // to.
  ImGui::Dummy(ImVec2(max.x - min.x, max.y - min.y));
  ui::record_last_item(ui::WidgetRole::Label, text);
}

void broadcast_toggle_button(bool enabled, const RuntimeSnapshot& s, ControlRoomApp& app) {
  const bool on_air = broadcast_live(s);
  const std::string_view label = on_air ? kStopBroadcastLabel : kStartBroadcastLabel;
  const ImU32 fill = on_air ? palette::kRaised : palette::kPrimary;
  ImGui::PushStyleColor(ImGuiCol_Button, ImGui::ColorConvertU32ToFloat4(fill));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImGui::ColorConvertU32ToFloat4(on_air ? palette::kSelected
                                                                                      : palette::kPrimaryHighlight));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImGui::ColorConvertU32ToFloat4(palette::kSelected));
  ImGui::PushFont(ui::mirelo::kit_font(14.0F));
  // Has to be paired with the EndDisabled below under the same unchanged condition, or the
  // disabled state would leak into later widgets.
  if (!enabled) ImGui::BeginDisabled();
  // ImGui::Button expects zero-terminated text, which a string_view does not promise.
  const std::string text(label);
  const bool clicked = ImGui::Button(text.c_str(), ImVec2(button_width(label), pt(kButtonHeight)));
  ui::record_last_item(ui::WidgetRole::Button, label);
  if (!enabled) ImGui::EndDisabled();
  ImGui::PopFont();
  ImGui::PopStyleColor(3);
  // Leaves only after the font and the three colours are popped, so each path keeps the ImGui
  // stacks balanced.
  if (!clicked || !enabled) return;
  if (on_air) {
    app.stop_confirm_open = true;
    return;
  }
  app.start_broadcast = start_broadcast_panel_state(s);
  // The panel state can come back empty, and then nothing opens and no device refresh is sent. A
  // running preview also suppresses the refresh.
  if (app.start_broadcast && !app.preview) send_command(app, command::RefreshDevices{});
}

void broadcast_status_strip(ControlRoomApp& app, const RuntimeSnapshot& s) {
  const bool running = broadcast_live(s);
  const bool enabled = broadcast_toggle_enabled(app, s);
  const std::string_view pill = status_pill_text(app.preview.has_value(), s.busy, running);
  // A live broadcast may lack its record in the snapshot, so both are tested before started_at is
  // read; otherwise the time text is made without a start.
  const std::string time =
      running && s.broadcast ? running_time_text(s.broadcast->started_at, core::Timestamp::now())
                             : running_time_text(std::nullopt, core::Timestamp::now());
  const std::size_t channels = s.config_in_use ? s.config_in_use->channels.size() : 0;
  const std::string channel_text = fmt::format("{} Sprachkanäle", channels);
  const float gap = pt(12.0F);
  // This sum mirrors the drawing below, including the pill's 14 points of padding and the gaps of
  // 12, 12 and 8. A changed gap, size or element must be changed in both places, or the strip
  // misses the right edge.
  const float width = button_width(running ? kStopBroadcastLabel : kStartBroadcastLabel) + gap +
                      text_width(pill, kPillSize) + pt(14.0F) + gap + text_width(time, kTimeSize) + pt(8.0F) +
                      text_width(channel_text, 11.0F);
  const float right = ImGui::GetWindowContentRegionMax().x;
  // When the window is too narrow, the strip begins at the cursor's current X instead of further
  // left.
  ImGui::SameLine(std::max(right - width, ImGui::GetCursorPosX()));
  const float top = ImGui::GetCursorPosY();
  // Centres an item of the given height on the button: a time text of 16 * 1.25 = 20 points moves
  // down by (32 - 20) / 2 = 6. It has to follow SameLine, which sets the Y position itself.
  const auto centred = [&](float height) { ImGui::SetCursorPosY(top + (pt(kButtonHeight) - height) / 2.0F); };

  broadcast_toggle_button(enabled, s, app);
  ImGui::SameLine(0.0F, gap);
  centred(pt(kPillSize) * 1.25F + pt(6.0F));
  status_pill(pill, running ? palette::kSuccess : palette::kMuted, running ? palette::kSuccessFill : palette::kDarkFill);
  ImGui::SameLine(0.0F, gap);
  centred(pt(kTimeSize) * 1.25F);
  ui::label_owned(time, kTimeSize, palette::kText);
  ImGui::SameLine(0.0F, pt(8.0F));
  centred(pt(11.0F) * 1.25F);
  ui::label_owned(channel_text, 11.0F, palette::kMuted);
}

}  // namespace quarn::app
