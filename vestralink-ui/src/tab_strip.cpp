/*
 * Draws a row of text tabs in a transparent child window and writes the value of a clicked tab to
 * the caller's selection. The first pass lays out the buttons and may change the selection; the
 * second reports each tab and underlines the selected one. The list of laid-out tabs carries their
 * IDs and rectangles from one pass to the other.
 */
#include "quarn/ui/tab_strip.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/mirelo/fonts.hpp"
#include "quarn/ui/mirelo/tokens.hpp"

namespace quarn::ui {

namespace {

namespace palette = mirelo::palette;
using mirelo::pt;

constexpr float kLabelSize = 14.0F;
constexpr float kTabHeight = 36.0F;
constexpr float kUnderline = 2.0F;

ImVec4 colour_of(ImU32 colour) { return ImGui::ColorConvertU32ToFloat4(colour); }

}  // namespace

void tab_strip(std::string_view id_salt, std::span<const TabChoice> choices, std::uint8_t& selected) {
  const std::string id(id_salt);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0.0F, 0.0F, 0.0F, 0.0F));
  const bool shown = ImGui::BeginChild(id.c_str(), ImVec2(0.0F, pt(kTabHeight)), false,
                                       ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  // The background is read by BeginChild, so the colour can be popped at once and does not reach
  // anything drawn inside.
  ImGui::PopStyleColor();
  if (shown) {
    ImGui::PushFont(mirelo::kit_font(kLabelSize));
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.0F, 0.0F, 0.0F, 0.0F));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colour_of(palette::kRaised));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, colour_of(palette::kSelected));
    // Records and underline wait until every tab is laid out, so a click on a later tab
    // does not leave an earlier one underlined (or reported selected) in this frame.
    struct Laid {
      ImGuiID id;
      ImVec2 min;
      ImVec2 max;
      // Views the caller's text, which outlives this list because both passes run within the call.
      std::string_view label;
      std::uint8_t value;
    };
    std::vector<Laid> laid;
    laid.reserve(choices.size());
    bool first = true;
    for (const TabChoice& choice : choices) {
      if (!first) ImGui::SameLine();
      first = false;
      // The label is the visible text; the value keeps two tabs of one label apart.
      ImGui::PushID(static_cast<int>(choice.value));
      // Has to be pushed before the button is drawn, so a newly clicked tab keeps its muted text
      // for this frame, while its underline appears immediately.
      ImGui::PushStyleColor(ImGuiCol_Text, colour_of(choice.value == selected ? palette::kText : palette::kMuted));
      const std::string label(choice.label);
      if (ImGui::Button(label.c_str(), ImVec2(0.0F, pt(kTabHeight)))) selected = choice.value;
      ImGui::PopStyleColor();
      // ImGui only remembers the last item, so its ID and rectangle must be taken before the next
      // button replaces them.
      laid.push_back(Laid{ImGui::GetItemID(), ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), choice.label, choice.value});
      ImGui::PopID();
    }
    for (const Laid& tab : laid) {
      const bool is_selected = tab.value == selected;
      record_widget(WidgetInfo{.role = WidgetRole::Selectable,
                               .name = std::string(tab.label),
                               .enabled = true,
                               .checked = is_selected,
                               .id = tab.id,
                               .min = tab.min,
                               .max = tab.max});
      if (is_selected) {
        // Covers the lowest strip of the tab: with a bottom edge at 36 it runs from 34 to 36.
        ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(tab.min.x, tab.max.y - pt(kUnderline)), tab.max,
                                                  palette::kText);
      }
    }
    ImGui::PopStyleColor(3);
    ImGui::PopFont();
  }
  // Required even when BeginChild returned false.
  ImGui::EndChild();
}

}  // namespace quarn::ui
