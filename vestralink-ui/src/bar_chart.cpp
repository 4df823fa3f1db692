/*
 * Draws a scrollable list of labelled horizontal bars with Dear ImGui and reports which row was
 * activated in the current frame. Every bar is scaled against the largest valid value in the
 * chart, so validity is decided in one place and shared by the maximum, the row text and the
 * drawing. A row without a valid value keeps its label and track but gets no bar. The row text
 * serves as caption, tooltip and recorded accessibility text.
 */
#include "quarn/ui/bar_chart.hpp"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/mirelo/fonts.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "widget_support.hpp"

namespace quarn::ui {

namespace {

namespace palette = mirelo::palette;
using mirelo::pt;

constexpr std::string_view kNotRecorded = "Nicht erfasst";
constexpr float kTrackInset = 8.0F;
constexpr float kTrackFromBottom = 5.0F;
constexpr float kBarFromBottom = 8.0F;
constexpr float kScrollMinWidth = 64.0F;

}  // namespace

bool bar_value_valid(const std::optional<double>& value) {
  // Zero is a valid value, while NaN, infinities and negative numbers count as not recorded.
  return value.has_value() && std::isfinite(*value) && *value >= 0.0;
}

double bar_chart_max(std::span<const BarRow> rows) {
  double max = 0.0;
  for (const BarRow& row : rows) {
    if (bar_value_valid(row.value)) max = std::max(max, *row.value);
  }
  return max;
}

double bar_fraction(double value, double max) {
  // The negated comparison also catches a NaN maximum. A chart whose values are all zero ends here
  // instead of dividing 0 by 0.
  if (!(max > 0.0)) return 0.0;
  return std::clamp(value / max, 0.0, 1.0);
}

std::string bar_row_text(const BarRow& row) {
  std::string text = row.label;
  text += " · ";
  text += bar_value_valid(row.value) ? std::string_view(row.value_text) : kNotRecorded;
  return text;
}

float bar_chart_height(std::size_t rows, float item_spacing) {
  // Works in unscaled units, whereas bar_chart repeats the formula with pt() applied to the
  // constants; a change to one belongs in the other too.
  return std::min((item_spacing + kBarRowHeight) * static_cast<float>(rows), kBarChartMaxHeight);
}

std::optional<std::size_t> bar_chart(const BarChart& chart) {
  if (chart.rows.empty()) {
    detail::text_label(mirelo::kit_font(mirelo::text_size::kBody), palette::kMuted, chart.empty_text);
    record_last_item(WidgetRole::Label, chart.empty_text);
    return std::nullopt;
  }
  const double max = bar_chart_max(chart.rows);
  // The spacing in effect is already in pixels; the row height is scaled.
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  const float height =
      std::min((spacing + pt(kBarRowHeight)) * static_cast<float>(chart.rows.size()), pt(kBarChartMaxHeight));
  std::optional<std::size_t> activated;
  detail::push_text_id(chart.id);
  ImGui::SetNextWindowContentSize(ImVec2(0.0F, 0.0F));
  // Minimum and maximum height are equal, which pins the height; only the width is left a range.
  ImGui::SetNextWindowSizeConstraints(ImVec2(pt(kScrollMinWidth), height), ImVec2(FLT_MAX, height));
  if (ImGui::BeginChild("bars", ImVec2(ImGui::GetContentRegionAvail().x, height), false)) {
    ImFont* font = mirelo::kit_font(mirelo::text_size::kBody);
    ImGui::PushFont(font);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    for (std::size_t i = 0; i < chart.rows.size(); ++i) {
      const BarRow& row = chart.rows[i];
      const std::string text = bar_row_text(row);
      // The index keeps the rows apart for ImGui, since they all use the same "##bar" label and
      // captions may repeat.
      ImGui::PushID(static_cast<int>(i));
      const bool selected = chart.selected == i;
      if (ImGui::Selectable("##bar", selected, 0, ImVec2(ImGui::GetContentRegionAvail().x, pt(kBarRowHeight)))) {
        activated = i;
      }
      // The rectangle is read before the tooltip submits items of its own.
      const ImVec2 min = ImGui::GetItemRectMin();
      const ImVec2 max_corner = ImGui::GetItemRectMax();
      record_last_item(WidgetRole::Selectable, text, selected, row.value);
      if (ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::TextUnformatted(text.data(), text.data() + text.size());
        ImGui::EndTooltip();
      }
      // A long caption is cut at the row's edge; the tooltip shows it in full.
      draw->PushClipRect(min, max_corner, true);
      detail::draw_text(draw, font, ImVec2(min.x + pt(kTrackInset), min.y + pt(6.0F)), palette::kText, text);
      draw->PopClipRect();
      const float left = min.x + pt(kTrackInset);
      const float right = max_corner.x - pt(kTrackInset);
      draw->AddLine(ImVec2(left, max_corner.y - pt(kTrackFromBottom)), ImVec2(right, max_corner.y - pt(kTrackFromBottom)),
                    palette::kHairline, 1.0F);
      if (bar_value_valid(row.value)) {
        const float fraction = static_cast<float>(bar_fraction(*row.value, max));
        // With left 8, right 208 and a fraction of 0.25 the bar ends at 8 + 0.25 * 200 = 58.
        draw->AddRectFilled(ImVec2(left, max_corner.y - pt(kBarFromBottom)),
                            ImVec2(left + fraction * (right - left), max_corner.y - pt(kTrackFromBottom)),
                            palette::kPrimary, 1.0F);
      }
      ImGui::PopID();
    }
    ImGui::PopFont();
  }
  // ImGui requires EndChild whatever BeginChild returned, so it stands outside the if.
  ImGui::EndChild();
  ImGui::PopID();
  return activated;
}

}  // namespace quarn::ui
