// The tab strip, clicked like an operator would.

#include <gtest/gtest.h>

#include <array>

#include "quarn/test_support/ui_harness.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "quarn/ui/tab_strip.hpp"

namespace quarn::ui {
namespace {

using test_support::UiHarness;

// Runs the tab strip in the headless harness and checks both the stored value and what was drawn.
// Each test keeps the selected value in a local that the strip reads and rewrites, and wraps the
// call in a lambda the harness runs again to draw. The third choice has value 4 at index 2, so a
// strip that stored the index would fail.
constexpr std::array kChoices{TabChoice{0, "Allgemein"}, TabChoice{1, "Sprachen"}, TabChoice{4, "Signalwege"}};

TEST(TabStrip, AClickSelectsAndUnderlinesThatTabInTheSameFrame) {
  UiHarness ui;
  std::uint8_t selected = 0;
  // 0xFF is no choice's value, so the later check for 4 can only pass if the strip had already
  // updated the selection when it returned.
  std::uint8_t seen_after_click = 0xFF;
  const auto draw = [&] {
    tab_strip("event-tabs", kChoices, selected);
    seen_after_click = selected;
  };
  ui.frame(draw);
  EXPECT_EQ(ui.get("Allgemein", WidgetRole::Selectable).checked, true);
  EXPECT_EQ(ui.get("Signalwege", WidgetRole::Selectable).checked, false);

  ui.click("Signalwege", draw, WidgetRole::Selectable);
  EXPECT_EQ(selected, 4);
  EXPECT_EQ(seen_after_click, 4);
  const WidgetInfo& tab = ui.get("Signalwege", WidgetRole::Selectable);
  EXPECT_EQ(tab.checked, true);
  EXPECT_EQ(ui.get("Allgemein", WidgetRole::Selectable).checked, false);
  const std::optional<ImVec2> line = ui.solid_centre_of_colour(mirelo::palette::kText);
  ASSERT_TRUE(line.has_value()) << "no underline";
  EXPECT_GT(line->x, tab.min.x);
  EXPECT_LT(line->x, tab.max.x);
  // Being below the tab's middle counts as the lower edge: for a tab from y 0 to 36 the line's
  // centre must lie beyond 18.
  EXPECT_GT(line->y, (tab.min.y + tab.max.y) * 0.5F) << "the line is not along the bottom edge";
  EXPECT_GE(tab.max.y - tab.min.y, mirelo::pt(36.0F));

  ui.click("Signalwege", draw, WidgetRole::Selectable);  // the selected tab again
  EXPECT_EQ(selected, 4);
}

TEST(TabStrip, AValueOfNoChoiceUnderlinesNothing) {
  UiHarness ui;
  // 9 is none of 0, 1 and 4; the strip must leave it alone rather than fall back to the first tab.
  std::uint8_t selected = 9;
  const auto draw = [&] { tab_strip("archive-tabs", kChoices, selected); };
  ui.frame(draw);
  EXPECT_FALSE(ui.solid_centre_of_colour(mirelo::palette::kText).has_value());
  for (const TabChoice& choice : kChoices) EXPECT_EQ(ui.get(choice.label, WidgetRole::Selectable).checked, false);
  EXPECT_EQ(selected, 9);
}

TEST(TabStrip, TwoStripsKeepSeparateIdsAndValues) {
  UiHarness ui;
  std::uint8_t first = 0;
  std::uint8_t second = 0;
  // Shares label and value 0 with the other strip, so only the strip names can keep the two ids
  // apart.
  constexpr std::array kOther{TabChoice{0, "Allgemein"}, TabChoice{1, "Zeitraum"}};
  const auto draw = [&] {
    tab_strip("statistics-tabs", kChoices, first);
    tab_strip("statistics-trend-metric", kOther, second);
  };
  ui.frame(draw);
  std::vector<ImGuiID> ids;
  for (const WidgetInfo& record : ui.records()) {
    if (record.name == "Allgemein") ids.push_back(record.id);
  }
  ASSERT_EQ(ids.size(), 2U);
  EXPECT_NE(ids[0], ids[1]);
  ui.click("Zeitraum", draw, WidgetRole::Selectable);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(first, 0);
}

}  // namespace
}  // namespace quarn::ui
