/*
 * Tests the bar chart in two layers: the value rules as plain function calls, and the drawn chart
 * in a headless frame. The drawing tests find the bars by the colour of their vertices and the
 * rows by their accessibility records, which also tell where to click. Both layers check that a
 * value that was not recorded stays distinct from zero.
 */
#include <gtest/gtest.h>

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <limits>
#include <vector>

#include "quarn/test_support/ui_harness.hpp"
#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/bar_chart.hpp"
#include "quarn/ui/mirelo/tokens.hpp"

namespace quarn::ui {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

BarRow row(std::optional<double> value, std::string label, std::string text) {
  return BarRow{value, std::move(label), std::move(text)};
}

TEST(BarChartRules, MissingIsNotZero) {
  const std::vector<BarRow> rows = {row(124, "Mo", "124"), row(0, "Di", "0"), row(std::nullopt, "Mi", "x"),
                                    row(38, "Do", "38"),   row(-1, "Fr", "-1"), row(kNaN, "Sa", "?"),
                                    row(kInf, "So", "∞")};
  // The missing, negative, NaN and infinite values are left out, or infinity would be the largest.
  EXPECT_DOUBLE_EQ(bar_chart_max(rows), 124.0);
  EXPECT_DOUBLE_EQ(bar_fraction(124, 124), 1.0);
  EXPECT_DOUBLE_EQ(bar_fraction(38, 124), 38.0 / 124.0);
  EXPECT_DOUBLE_EQ(bar_fraction(0, 0), 0.0);  // all zero: no division by zero
  // Negative zero equals zero, so it is not rejected as negative.
  EXPECT_TRUE(bar_value_valid(-0.0));
  EXPECT_EQ(bar_row_text(rows[1]), "Di · 0");
  // The text starts with two letters and " · ", whose dot takes two bytes, so six bytes are
  // skipped.
  for (std::size_t i : {2U, 4U, 5U, 6U}) EXPECT_EQ(bar_row_text(rows[i]).substr(6), "Nicht erfasst") << i;
  const std::vector<BarRow> zeros = {row(0, "a", "0"), row(0, "b", "0")};
  EXPECT_DOUBLE_EQ(bar_chart_max(zeros), 0.0);
  // One row of 44 plus the spacing of 4 gives 48; seven would give 7 * 48 = 336.
  EXPECT_FLOAT_EQ(bar_chart_height(1, 4), 48.0F);
  EXPECT_FLOAT_EQ(bar_chart_height(7, 4), 280.0F);  // 336, capped: the list scrolls
}

class BarChartDrawing : public ::testing::Test {
 protected:
  std::optional<std::size_t> draw(const std::vector<BarRow>& rows, std::optional<std::size_t> selected = {}) {
    std::optional<std::size_t> result;
    ui_.frame([&] {
      // Fixes the gap between rows at 4, so that row i starts at i * 48, which the bands in the
      // tests rely on.
      ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 4));
      result = bar_chart(BarChart{.selected = selected, .id = "chart", .rows = rows, .empty_text = "Keine Messungen vorhanden."});
      ImGui::PopStyleVar();
    });
    return result;
  }
  // The horizontal extent of the green bar vertices inside one row's band.
  std::pair<float, float> bar_extent(float y0, float y1) const {
    // Without a vertex in the band these start values are returned, so a first value of FLT_MAX
    // means that no bar was drawn.
    float lo = FLT_MAX;
    float hi = -FLT_MAX;
    for (const ImDrawVert& v : ui_.vertices_of_colour(mirelo::palette::kPrimary)) {
      if (v.pos.y < y0 || v.pos.y > y1) continue;
      lo = std::min(lo, v.pos.x);
      hi = std::max(hi, v.pos.x);
    }
    return {lo, hi};
  }
  test_support::UiHarness ui_{{.display_size = ImVec2(416, 400)}};
};

TEST_F(BarChartDrawing, BarsAreShareOfTheLargestAndRowsReportClicks) {
  const std::vector<BarRow> rows = {row(124, "Mo", "124"), row(0, "Di", "0"), row(std::nullopt, "Mi", "x"),
                                    row(38, "Do", "38")};
  draw(rows);
  // Rows are 44 high with 4 between them; the track runs from 8 to 416 - 8.
  const auto first = bar_extent(0, 44);
  EXPECT_NEAR(first.first, 8, 1.0);
  EXPECT_NEAR(first.second, 408, 1.0);
  const auto fourth = bar_extent(3 * 48, 3 * 48 + 44);
  // The full bar is about 400 wide, so 38 of 124 comes to about 122.6.
  EXPECT_NEAR(fourth.second - fourth.first, (first.second - first.first) * 38 / 124, 1.5);
  EXPECT_EQ(bar_extent(2 * 48, 2 * 48 + 44).first, FLT_MAX);  // not recorded: no bar
  ASSERT_NE(ui_.find("Mi · Nicht erfasst", WidgetRole::Selectable), nullptr);

  std::optional<std::size_t> clicked;
  // The row is found by its record's name, so this call works without the fixture's row spacing.
  ui_.click("Do · 38", [&] { clicked = bar_chart(BarChart{.selected = std::nullopt, .id = "chart", .rows = rows, .empty_text = ""}); });
  EXPECT_EQ(clicked, 3U);
  draw(rows, 3U);
  EXPECT_EQ(ui_.get("Do · 38", WidgetRole::Selectable).checked, std::optional<bool>(true));
  EXPECT_EQ(ui_.get("Mo · 124", WidgetRole::Selectable).checked, std::optional<bool>(false));
}

TEST_F(BarChartDrawing, NoRowsShowsTheEmptyText) {
  // No rows means no clicked row either, so the result is empty.
  EXPECT_FALSE(draw({}));
  EXPECT_NE(ui_.find("Keine Messungen vorhanden."), nullptr);
}

}  // namespace
}  // namespace quarn::ui
