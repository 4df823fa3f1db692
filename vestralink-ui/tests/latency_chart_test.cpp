#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "quarn/ui/latency_chart.hpp"
#include "quarn/ui/mirelo/fonts.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "quarn/test_support/ui_harness.hpp"

namespace quarn::ui {
namespace {

LatencyBar bar(std::optional<std::uint64_t> typical, std::optional<std::uint64_t> after,
               std::optional<std::uint64_t> last, std::string label = "Englisch", std::size_t segments = 3) {
  return LatencyBar{std::move(label), typical, after, last, segments};
}

TEST(LatencyFormatSeconds, OneDecimalWithComma) {
  const struct {
    std::uint64_t ms;
    const char* expected;
  } cases[] = {
      {1834, "1,8 s"},  {4200, "4,2 s"},        {0, "0,0 s"},          {1350, "1,4 s"},
      {59, "0,1 s"},    {49, "0,0 s"},          {999, "1,0 s"},        {10000, "10,0 s"},
      {7200000, "7200,0 s"},  // no thousands separator
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709552,0 s"},  // never scientific
  };
  for (const auto& c : cases) EXPECT_EQ(format_seconds(c.ms), c.expected) << c.ms;
}

TEST(LatencyAxis, MaximumIsAMultipleOfFiveAndAtLeastTen) {
  const struct {
    std::vector<LatencyBar> rows;
    std::uint64_t expected;
  } cases[] = {
      {{}, 10},
      {{bar(std::nullopt, std::nullopt, std::nullopt)}, 10},
      {{bar(0, 0, 0)}, 10},
      {{bar(7000, std::nullopt, std::nullopt)}, 10},
      {{bar(10000, std::nullopt, std::nullopt)}, 10},
      {{bar(10001, std::nullopt, std::nullopt)}, 15},
      {{bar(12000, std::nullopt, std::nullopt)}, 15},
      {{bar(30000, std::nullopt, std::nullopt)}, 30},
      {{bar(31000, std::nullopt, std::nullopt)}, 35},
      // Every figure of every row counts, not only the typical one.
      {{bar(1000, std::nullopt, std::nullopt), bar(std::nullopt, 16000, std::nullopt)}, 20},
      {{bar(1000, 500, 26000)}, 30},
      {{bar(std::numeric_limits<std::uint64_t>::max(), std::nullopt, std::nullopt)}, 18446744073709555},
  };
  for (const auto& c : cases) EXPECT_EQ(latency_axis_max(c.rows), c.expected);
}

TEST(LatencyAxis, Ticks) {
  using A = TickAnchor;
  const struct {
    std::uint64_t axis_max;
    std::uint64_t step;
    std::vector<std::string> texts;
    std::vector<TickAnchor> anchors;
  } cases[] = {
      {10, 2, {"0 s", "2 s", "4 s", "6 s", "8 s", "10 s"}, {A::Left, A::Centre, A::Centre, A::Centre, A::Centre, A::Right}},
      {15, 5, {"0 s", "5 s", "10 s", "15 s"}, {A::Left, A::Centre, A::Centre, A::Right}},
      {30, 5, {"0 s", "5 s", "10 s", "15 s", "20 s", "25 s", "30 s"},
       {A::Left, A::Centre, A::Centre, A::Centre, A::Centre, A::Centre, A::Right}},
      // 35 s: a step of 10 and no label at the axis end.
      {35, 10, {"0 s", "10 s", "20 s", "30 s"}, {A::Left, A::Centre, A::Centre, A::Centre}},
      {60, 10, {"0 s", "10 s", "20 s", "30 s", "40 s", "50 s", "60 s"},
       {A::Left, A::Centre, A::Centre, A::Centre, A::Centre, A::Centre, A::Right}},
      {65, 20, {"0 s", "20 s", "40 s", "60 s"}, {A::Left, A::Centre, A::Centre, A::Centre}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(latency_axis_step(c.axis_max), c.step) << c.axis_max;
    const auto ticks = latency_axis_ticks(c.axis_max);
    std::vector<std::string> texts;
    std::vector<TickAnchor> anchors;
    for (const auto& t : ticks) {
      texts.push_back(t.text);
      anchors.push_back(t.anchor);
      EXPECT_DOUBLE_EQ(t.fraction, static_cast<double>(t.seconds) / static_cast<double>(c.axis_max));
    }
    EXPECT_EQ(texts, c.texts) << c.axis_max;
    EXPECT_EQ(anchors, c.anchors) << c.axis_max;
  }
  // The largest axis there can be still has a handful of labels and ends.
  EXPECT_LE(latency_axis_ticks(18446744073709555).size(), 8U);
}

TEST(LatencyLayout, Columns) {
  const struct {
    float width, label, bars;
  } cases[] = {{120, 60, 24}, {200, 60, 76}, {600, 148, 388}, {400, 120, 216}, {0, 60, 24}};
  for (const auto& c : cases) {
    const LatencyColumns columns = latency_columns(c.width);
    EXPECT_FLOAT_EQ(columns.label_width, c.label) << c.width;
    EXPECT_FLOAT_EQ(columns.bar_width, c.bars) << c.width;
    EXPECT_FLOAT_EQ(columns.bar_left, c.label + 6) << c.width;
  }
}

TEST(LatencyLayout, RowMarks) {
  // Axis 10 s on a 100-point track: one point per 100 ms.
  const LatencyRowMarks full = latency_row_marks(bar(5000, 2000, 7000), 10, 100);
  EXPECT_FLOAT_EQ(*full.bar_end, 50);
  EXPECT_FLOAT_EQ(*full.light_start, 30);
  EXPECT_FLOAT_EQ(*full.tick, 70);
  EXPECT_EQ(full.value_text, "5,0 s");
  EXPECT_TRUE(full.typical_present);

  // Only the after-sentence-end figure: a wholly light bar, its value in the faint colour.
  const LatencyRowMarks after_only = latency_row_marks(bar(std::nullopt, 4000, std::nullopt), 10, 100);
  EXPECT_FLOAT_EQ(*after_only.bar_end, 40);
  EXPECT_FLOAT_EQ(*after_only.light_start, 0);
  EXPECT_FALSE(after_only.tick.has_value());
  EXPECT_EQ(after_only.value_text, "4,0 s");
  EXPECT_FALSE(after_only.typical_present);

  // No figure to show: "—" on an empty track, and no tick even with a last figure.
  for (const LatencyBar& b : {bar(std::nullopt, std::nullopt, std::nullopt), bar(std::nullopt, std::nullopt, 3000)}) {
    const LatencyRowMarks none = latency_row_marks(b, 10, 100);
    EXPECT_FALSE(none.bar_end.has_value());
    EXPECT_FALSE(none.light_start.has_value());
    EXPECT_FALSE(none.tick.has_value());
    EXPECT_EQ(none.value_text, "—");
    EXPECT_FALSE(none.typical_present);
  }

  // Beyond the axis: clamped to the full width; more after the end than in all: all light.
  const LatencyRowMarks beyond = latency_row_marks(bar(20000, 30000, 15000), 10, 100);
  EXPECT_FLOAT_EQ(*beyond.bar_end, 100);
  EXPECT_FLOAT_EQ(*beyond.light_start, 0);
  EXPECT_FLOAT_EQ(*beyond.tick, 100);
}

TEST(LatencyLayout, HoverText) {
  EXPECT_EQ(latency_hover_text(bar(1834, 400, 2100, "Russisch", 12)),
            "Russisch\nTypisch ab Sprechbeginn: 1,8 s\nDavon nach Satzende: 0,4 s\nZuletzt: 2,1 s\n12 Abschnitte");
  EXPECT_EQ(latency_hover_text(bar(std::nullopt, std::nullopt, std::nullopt, "Farsi", 0)),
            "Farsi\nTypisch ab Sprechbeginn: nicht erfasst\nDavon nach Satzende: nicht erfasst\n"
            "Zuletzt: nicht erfasst\n0 Abschnitte");
  // A label is text, never a format.
  EXPECT_EQ(latency_hover_text(bar(0, std::nullopt, std::nullopt, "{} %s {0}", 1)).substr(0, 10), "{} %s {0}\n");
}

// Drawing: frames of the headless harness with the kit's fonts, 600 wide, with no
// padding and no item spacing, so rows lie at y 0, 30, … and the axis under them.
class LatencyChartDrawing : public ::testing::Test {
 protected:
  struct Box {
    ImVec2 min{FLT_MAX, FLT_MAX}, max{-FLT_MAX, -FLT_MAX};
    bool empty() const { return min.x > max.x; }
  };

  // Draws the chart; `height` gets the height it took in the layout.
  void draw(const LatencyChart& chart, float* height = nullptr) {
    ui_.frame([&] {
      ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
      const float top = ImGui::GetCursorPosY();
      latency_chart(chart);
      if (height != nullptr) *height = ImGui::GetCursorPosY() - top;
      ImGui::PopStyleVar();
    });
  }

  // The extent of the vertices of one colour inside a band of the window.
  Box box(ImU32 colour, float y0, float y1, float x0 = 0, float x1 = 600) const {
    Box b;
    for (const ImDrawVert& v : ui_.vertices_of_colour(colour)) {
      if (v.pos.y < y0 || v.pos.y > y1 || v.pos.x < x0 || v.pos.x > x1) continue;
      b.min = ImVec2(std::min(b.min.x, v.pos.x), std::min(b.min.y, v.pos.y));
      b.max = ImVec2(std::max(b.max.x, v.pos.x), std::max(b.max.y, v.pos.y));
    }
    return b;
  }

  test_support::UiHarness ui_{{.display_size = ImVec2(600, 400)}};
};

TEST_F(LatencyChartDrawing, BarsTicksAndAxis) {
  namespace palette = mirelo::palette;
  LatencyChart chart;
  chart.rows = {bar(5000, 2000, 7000, "Englisch"), bar(std::nullopt, std::nullopt, std::nullopt, "Farsi")};
  float height = 0;
  draw(chart, &height);
  EXPECT_FLOAT_EQ(height, 30 + 30 + 16);

  // 600 wide: labels 148, tracks from 154 and 388 long, the axis to 10 s.
  constexpr float tolerance = 1.0F;  // anti-aliasing fringes
  const Box track = box(palette::kDarkFill, 0, 30);
  EXPECT_NEAR(track.min.x, 154, tolerance);
  EXPECT_NEAR(track.max.x, 154 + 388, tolerance);
  EXPECT_NEAR(track.min.y, 15 - 7, tolerance);
  EXPECT_NEAR(track.max.y, 15 + 7, tolerance);
  const Box filled = box(palette::kSelected, 0, 30);
  EXPECT_NEAR(filled.min.x, 154, tolerance);
  EXPECT_NEAR(filled.max.x, 154 + 194, tolerance);
  const Box light = box(palette::kMuted, 0, 30, 150);  // right of the label column
  EXPECT_NEAR(light.min.x, 154 + 116.4F, tolerance);
  EXPECT_NEAR(light.max.x, 154 + 194, tolerance);
  const Box tick = box(palette::kText, 0, 30, 150, 540);
  EXPECT_NEAR((tick.min.x + tick.max.x) / 2, 154 + 271.6F, tolerance);
  EXPECT_NEAR(tick.min.y, 5, tolerance);
  EXPECT_NEAR(tick.max.y, 25, tolerance);
  const Box value = box(palette::kText, 0, 30, 540);
  EXPECT_NEAR(value.max.x, 600, 2);

  // The row without figures: an empty track and its value in the faint colour.
  EXPECT_FALSE(box(palette::kDarkFill, 30, 60).empty());
  EXPECT_TRUE(box(palette::kSelected, 30, 60).empty());
  EXPECT_TRUE(box(palette::kText, 30, 60).empty());
  EXPECT_NEAR(box(palette::kFaint, 30, 60).max.x, 600, 2);

  // Axis labels: "0 s" starts at the track, "10 s" ends with it.
  const Box axis = box(palette::kFaint, 60, 76);
  EXPECT_NEAR(axis.min.x, 154, 2);
  EXPECT_NEAR(axis.max.x, 154 + 388, 2);
}

TEST_F(LatencyChartDrawing, LongLabelStaysInItsColumn) {
  LatencyChart chart;
  chart.rows = {bar(1000, std::nullopt, std::nullopt, std::string(80, 'W'))};
  draw(chart);
  const Box label = box(mirelo::palette::kMuted, 0, 30);
  EXPECT_LE(label.max.x, 148 + 0.5F);
}

TEST_F(LatencyChartDrawing, NoRowsShowsOnlyTheEmptyText) {
  LatencyChart chart;
  chart.empty_text = "Noch keine Messwerte";
  float height = 0;
  draw(chart, &height);
  EXPECT_FALSE(box(mirelo::palette::kMuted, 0, 400).empty());
  EXPECT_TRUE(box(mirelo::palette::kDarkFill, 0, 400).empty());
  EXPECT_TRUE(box(mirelo::palette::kFaint, 0, 400).empty());
  EXPECT_FLOAT_EQ(height, mirelo::kit_font(mirelo::text_size::kBody)->FontSize);
}

TEST_F(LatencyChartDrawing, HoverShowsTheRowsFigures) {
  LatencyChart chart;
  chart.rows = {bar(5000, 2000, 7000)};
  ui_.move_mouse(ImVec2(300, 15));
  draw(chart);  // ImGui finds the hovered window from the frame before
  draw(chart);
  const ImGuiWindow* tooltip = ui_.window("##Tooltip_00");
  ASSERT_NE(tooltip, nullptr);
  EXPECT_TRUE(tooltip->Active);
}

}  // namespace
}  // namespace quarn::ui
