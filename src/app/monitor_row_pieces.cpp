/*
 * Small widgets shared by the monitor panel's rows: text, spacing, the listen button, the output
 * checkbox and the level slider. The interactive ones take an enabled flag and report the user's
 * action as a return value, leaving it to the caller to act; while disabled they report nothing.
 */
#include "quarn/app/app/monitor_row_pieces.hpp"

#include <imgui.h>

#include <algorithm>
#include <string>

#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/labels.hpp"
#include "quarn/ui/mirelo/theme.hpp"
#include "quarn/ui/mirelo/tokens.hpp"

namespace quarn::app {

namespace {

namespace palette = ui::mirelo::palette;
using ui::mirelo::pt;

constexpr int kMinimumDb = -60;
constexpr int kMaximumDb = 6;

}  // namespace

void monitor_label(std::string_view text, float size, ImU32 colour) {
  ui::label_str(text, size, colour);
  ui::record_last_item(ui::WidgetRole::Label, text);
}

void monitor_note(std::string_view text) { monitor_label(text, 11.0F, palette::kMuted); }

void monitor_space(float points) { ImGui::Dummy(ImVec2(0.0F, pt(points))); }

// Listening takes precedence: while it runs the button reads Stopp, even if a reset is offered
// too.
std::string_view listen_button_text(bool listening, bool reset_offered) {
  if (listening) return "■  Stopp";
  return reset_offered ? "Zurücksetzen" : "▶  Anhören";
}

bool listen_button(bool enabled, bool listening, bool reset_offered) {
  const std::string text(listen_button_text(listening, reset_offered));
  const ImVec4 fill = ImGui::ColorConvertU32ToFloat4(listening ? palette::kSelected : palette::kRaised);
  ImGui::PushStyleColor(ImGuiCol_Button, fill);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImGui::ColorConvertU32ToFloat4(palette::kSelected));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImGui::ColorConvertU32ToFloat4(palette::kInputBorder));
  if (!enabled) ImGui::BeginDisabled();
  // A width of -1 stretches the button to the right edge of the available space.
  const bool clicked = ImGui::Button(text.c_str(), ImVec2(-1.0F, pt(32.0F)));
  ui::record_last_item(ui::WidgetRole::Button, text);
  if (!enabled) ImGui::EndDisabled();
  ImGui::PopStyleColor(3);
  return clicked && enabled;
}

bool output_enable_checkbox(bool enabled, bool& flag) {
  if (!enabled) ImGui::BeginDisabled();
  const bool changed = ui::checkbox_field(flag, "Audio auf diesem Ausgang ausgeben").changed;
  if (!enabled) ImGui::EndDisabled();
  return changed && enabled;
}

SliderOutcome db_slider(std::string_view id, std::string_view name, std::int16_t& value, bool enabled) {
  const std::string label = "##" + std::string(id);
  // The slider works on a clamped copy. A stored -80 is shown as -60 but stays -80 until the user
  // moves the slider.
  int shown = std::clamp<int>(value, kMinimumDb, kMaximumDb);
  if (!enabled) ImGui::BeginDisabled();
  ImGui::SetNextItemWidth(-1.0F);
  const bool moved = ui::mirelo::with_widget_fill([&] {
    return ImGui::SliderInt(label.c_str(), &shown, kMinimumDb, kMaximumDb, "%d dB", ImGuiSliderFlags_AlwaysClamp);
  });
  ui::record_last_item(ui::WidgetRole::Slider, name, std::nullopt, shown);
  SliderOutcome outcome;
  // held is true while the user has hold of the slider; committed is true once, on release after a
  // change. A caller can thus follow the movement and still send only the final value. Both
  // queries refer to the last item, so no widget may come between.
  outcome.held = enabled && ImGui::IsItemActive();
  outcome.committed = enabled && ImGui::IsItemDeactivatedAfterEdit();
  if (!enabled) ImGui::EndDisabled();
  if (enabled && moved) value = static_cast<std::int16_t>(shown);
  return outcome;
}

// Locked while the runtime is busy with a command.
SliderOutcome output_level_section(const RuntimeSnapshot& snapshot, std::string_view id, std::int16_t& level) {
  ui::label_str("Ausgangspegel", 11.0F, palette::kMuted);
  return db_slider(id, "Ausgangspegel", level, !snapshot.busy);
}

}  // namespace quarn::app
