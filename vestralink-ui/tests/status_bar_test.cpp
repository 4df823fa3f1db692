// The status bar: where its parts go (with made-up text widths, so the figures are
// exact) and what the drawn bar paints, cuts and reports in the headless harness.

#include "quarn/ui/status_bar.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cfloat>
#include <string>
#include <vector>

#include "quarn/test_support/ui_harness.hpp"
#include "quarn/ui/mirelo/fonts.hpp"
#include "quarn/ui/mirelo/tokens.hpp"

namespace quarn::ui {
namespace {

namespace palette = mirelo::palette;
using test_support::UiHarness;

// 6 px per byte at 12 pt, 5 px at 11 pt.
float fake_width(std::string_view text, float size) {
  return static_cast<float>(text.size()) * (size >= 12.0F ? 6.0F : 5.0F);
}

float real_width(std::string_view text, float size) {
  ImFont* font = mirelo::kit_font(size);
  return font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0F, text.data(), text.data() + text.size()).x;
}

const StatusItem kSending{"Senden", "12 kB/s", StatusTone::Ok};  // 10 + 36 + 6 + 35 = 87
const StatusItem kCapture{"Aufnahme", "", StatusTone::Warning};   // 10 + 48 = 58
const StatusItem kMicrophone{"Mikrofon", "", StatusTone::Error};  // 10 + 48 = 58
const StatusItem kConnected{"Verbunden", "", StatusTone::Neutral};  // 10 + 54 = 64

TEST(StatusBarLayout, PartsFromLeftToTheTrailingEntry) {
  const StatusBar bar{.items = {kSending, kCapture},
                      .pill_label = "KI",
                      .pills = {{"EN", StatusTone::Ok}, {"RU", StatusTone::Warning}},
                      .note = "ok",
                      .trailing = kConnected};
  const StatusBarLayout layout = status_bar_layout(bar, Rect{0, 0, 600, 30}, fake_width);
  EXPECT_FLOAT_EQ(layout.trailing_x, 600 - 16 - 64);
  EXPECT_FLOAT_EQ(layout.limit, 520 - 16);
  EXPECT_FLOAT_EQ(layout.trailing_divider, 520 - 8);
  ASSERT_EQ(layout.entries.size(), 2U);
  EXPECT_FLOAT_EQ(layout.entries[0].x, 16);
  EXPECT_FLOAT_EQ(layout.entries[0].width, 87);
  EXPECT_FLOAT_EQ(layout.entries[1].x, 16 + 87 + 32);
  // A divider after every entry, the last one too, because the pill group follows.
  EXPECT_EQ(layout.dividers, (std::vector<float>{119, 209}));
  ASSERT_TRUE(layout.pill_label_x);
  EXPECT_FLOAT_EQ(*layout.pill_label_x, 225);
  ASSERT_EQ(layout.pills.size(), 2U);
  EXPECT_FLOAT_EQ(layout.pills[0].x0, 225 + 12 + 8);
  EXPECT_FLOAT_EQ(layout.pills[0].x1, 245 + 10 + 10);
  EXPECT_FLOAT_EQ(layout.pills[1].x0, 265 + 5);
  EXPECT_TRUE(layout.pills[0].hoverable && layout.pills[1].hoverable);
  ASSERT_TRUE(layout.note_x);
  EXPECT_FLOAT_EQ(*layout.note_x, 290 + 5 + 3);
}

TEST(StatusBarLayout, WhatIsLeftOut) {
  struct Case {
    const char* name;
    StatusBar bar;
    Rect rect;
    std::size_t entries;
    std::vector<float> dividers;
    bool pill_group;
    std::vector<bool> hoverable_pills;
  };
  const std::vector<StatusPill> long_pills{{"Englisch", StatusTone::Ok}, {"Russisch", StatusTone::Ok},
                                           {"Ukrainisch", StatusTone::Error}};
  const Case cases[] = {
      // No heading: neither pills nor note, and no divider after the last entry.
      {"empty pill label", {.items = {kSending, kCapture}, .pills = long_pills, .note = "ok", .trailing = kConnected},
       Rect{0, 0, 600, 30}, 2, {119}, false, {}},
      // Trailing 130 wide in a bar of 100: at left + 16, the limit at the left edge.
      {"trailing wider than the bar",
       {.items = {kSending}, .pill_label = "KI", .pills = long_pills, .note = "ok",
        .trailing = {"Verbindung unterbrochen", "", StatusTone::Error}},
       Rect{0, 0, 100, 30}, 0, {}, false, {}},
      // Limit 180: the second entry starts before it (and is cut), the third not at all,
      // and the pill group starts beyond it.
      {"entries beyond the limit",
       {.items = {kSending, kCapture, kMicrophone}, .pill_label = "KI", .pills = long_pills, .trailing = kConnected},
       Rect{0, 0, 276, 30}, 2, {119, 209}, false, {}},
      // Limit 304: the third pill ends at 325, painted but not hoverable.
      {"pill beyond the limit",
       {.items = {kSending}, .pill_label = "KI", .pills = long_pills, .note = "ok", .trailing = kConnected},
       Rect{0, 0, 400, 30}, 1, {119}, true, {true, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StatusBarLayout layout = status_bar_layout(c.bar, c.rect, fake_width);
    EXPECT_EQ(layout.entries.size(), c.entries);
    EXPECT_EQ(layout.dividers, c.dividers);
    EXPECT_EQ(layout.pill_label_x.has_value(), c.pill_group);
    EXPECT_EQ(layout.note_x.has_value(), c.pill_group && !c.bar.note.empty());
    std::vector<bool> hoverable;
    for (const StatusBarLayout::Pill& pill : layout.pills) hoverable.push_back(pill.hoverable);
    EXPECT_EQ(hoverable, c.hoverable_pills);
  }
  const StatusBarLayout wide = status_bar_layout(cases[1].bar, cases[1].rect, fake_width);
  EXPECT_FLOAT_EQ(wide.trailing_x, 16);
  EXPECT_FLOAT_EQ(wide.limit, 0);
}

TEST(StatusBarTones, FillAndAccentPerTone) {
  const struct {
    StatusTone tone;
    ImU32 fill;
    ImU32 accent;
  } cases[] = {
      {StatusTone::Ok, mirelo::rgb(0x1E3D2F), mirelo::rgb(0x69D49C)},
      {StatusTone::Warning, mirelo::rgb(0x40341E), mirelo::rgb(0xECC170)},
      {StatusTone::Error, mirelo::rgb(0x462222), mirelo::rgb(0xF0847C)},
      {StatusTone::Neutral, mirelo::rgb(0x2A2A2D), mirelo::rgb(0x85858B)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(status_tone_colours(c.tone).fill, c.fill) << static_cast<int>(c.tone);
    EXPECT_EQ(status_tone_colours(c.tone).accent, c.accent) << static_cast<int>(c.tone);
  }
}

// The drawn bar, laid out with the real fonts: its limit falls in the middle of the
// second entry, its third pill ends beyond it.
class StatusBarDrawn : public ::testing::Test {
 protected:
  StatusBarDrawn() : ui_({.display_size = ImVec2(1000, 120)}) {
    bar_ = StatusBar{.items = {kSending, kCapture, kMicrophone},
                     .pill_label = "KI",
                     .pills = {{"EN", StatusTone::Ok}},
                     .note = "Hinweis",
                     .trailing = kConnected};
    const float limit = 16 + status_item_width(kSending, real_width) + 32 +
                        status_item_width(kCapture, real_width) / 2;
    rect_ = Rect{20, 40, limit + 16 + 16 + status_item_width(kConnected, real_width), 70};
    layout_ = status_bar_layout(bar_, rect_, real_width);
  }
  void draw() { status_bar(bar_, rect_); }

  UiHarness ui_;
  StatusBar bar_;
  Rect rect_;
  StatusBarLayout layout_;
};

TEST_F(StatusBarDrawn, HoverAreasFollowTheLayoutAndAreCutAtTheLimit) {
  ui_.frames(2, [&] { draw(); });
  const WidgetInfo& trailing = ui_.get("Verbunden");
  EXPECT_FLOAT_EQ(trailing.min.x, layout_.trailing_x - 2);
  EXPECT_FLOAT_EQ(trailing.max.x, rect_.x1 - 16);
  EXPECT_FLOAT_EQ(trailing.min.y, 55 - 11);
  EXPECT_FLOAT_EQ(trailing.max.y, 55 + 11);
  // Title and detail in one name; an entry without a detail is its title alone.
  const WidgetInfo& sending = ui_.get("Senden · 12 kB/s");
  EXPECT_FLOAT_EQ(sending.min.x, rect_.x0 + 16 - 2);
  const WidgetInfo& capture = ui_.get("Aufnahme");
  EXPECT_FLOAT_EQ(capture.max.x, layout_.limit);  // cut
  EXPECT_EQ(ui_.find("Mikrofon"), nullptr);         // starts beyond the limit: not there at all
  EXPECT_EQ(ui_.find("EN"), nullptr);               // the pill group starts beyond it too
  // The dot's tone: the warning entry's dot is the only solid #ecc170, at (x + 3, cy).
  const std::optional<ImVec2> dot = ui_.solid_centre_of_colour(palette::kWarning);
  ASSERT_TRUE(dot);
  EXPECT_NEAR(dot->x, layout_.entries[1].x + 3, 0.5);
  EXPECT_NEAR(dot->y, 55, 0.5);
}

TEST_F(StatusBarDrawn, HoveringShowsTheFullTextAsTooltip) {
  const auto tooltip_shown = [&] {
    ImGuiWindow* window = ui_.window("##Tooltip_00");
    return window != nullptr && window->Active;
  };
  ui_.frames(2, [&] { draw(); });
  EXPECT_FALSE(tooltip_shown());
  const WidgetInfo sending = ui_.get("Senden · 12 kB/s");
  ui_.move_mouse(ImVec2((sending.min.x + sending.max.x) / 2, (sending.min.y + sending.max.y) / 2));
  ui_.frames(2, [&] { draw(); });
  EXPECT_TRUE(tooltip_shown());
  ui_.move_mouse(ImVec2(rect_.x0 + 4, rect_.y0 + 4));  // the bar's margin: nothing
  ui_.frames(2, [&] { draw(); });
  EXPECT_FALSE(tooltip_shown());
}

TEST(StatusBarPills, ToneColoursAndHoverWithinTheLimit) {
  UiHarness ui({.display_size = ImVec2(1000, 120)});
  const StatusBar bar{.items = {kSending},
                      .pill_label = "KI",
                      .pills = {{"EN", StatusTone::Error}, {"RU", StatusTone::Ok}},
                      .note = "2 Kanäle",
                      .trailing = kConnected};
  ui.frames(2, [&] { status_bar(bar, Rect{0, 0, 900, 30}); });
  const WidgetInfo& en = ui.get("EN", WidgetRole::Label);
  EXPECT_FLOAT_EQ(en.max.y - en.min.y, 18);
  EXPECT_NE(ui.find("RU", WidgetRole::Label), nullptr);
  // The error pill's fill is the only #462222 on screen.
  const std::optional<ImVec2> fill = ui.solid_centre_of_colour(palette::kDangerFill);
  ASSERT_TRUE(fill);
  EXPECT_NEAR(fill->x, (en.min.x + en.max.x) / 2, 0.5);

  // No heading: no pill is drawn or reported.
  StatusBar plain = bar;
  plain.pill_label.clear();
  ui.frames(2, [&] { status_bar(plain, Rect{0, 0, 900, 30}); });
  EXPECT_EQ(ui.find("EN"), nullptr);
  EXPECT_FALSE(ui.solid_centre_of_colour(palette::kDangerFill));
}

}  // namespace
}  // namespace quarn::ui
