// The resizable split, its handle and the framed panel: the geometry as tables, the
// handle and the panel in a headless ImGui.

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "quarn/test_support/ui_harness.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "quarn/ui/panels.hpp"
#include "widget_support.hpp"

namespace quarn::ui {
namespace {

using test_support::UiHarness;
using H = SplitAxis;

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr std::string_view kLeftHandle = "Veranstaltungen und Eing\xC3\xA4nge verbreitern";

// Compares edge by edge, so a failure names the coordinate that is off.
void expect_rect(const Rect& got, const Rect& want) {
  EXPECT_FLOAT_EQ(got.x0, want.x0);
  EXPECT_FLOAT_EQ(got.y0, want.y0);
  EXPECT_FLOAT_EQ(got.x1, want.x1);
  EXPECT_FLOAT_EQ(got.y1, want.y1);
}

// The space is the extent along the axis less the gap, never below 0. The minimum applies to both
// panels but drops to half the space when they cannot both have it. With 1000 wide and a gap of 6
// the space is 994, so a minimum of 290 keeps the first panel between 290 and 704; a size of 5000
// ends at 704, and 350 from the end gives 994 - 350 = 644.
TEST(SplitPanels, GeometryOfBothAxesAndAllModes) {
  struct Case {
    const char* what;
    Rect rect;
    SplitAxis axis;
    SplitMode mode;
    float value, gap, min;
    Rect first, gap_rect, second;
    float space;
  };
  const Case cases[] = {
      {"left browser at 500: 236, gap 6, central area 258", {0, 0, 500, 300}, H::Horizontal, SplitMode::FromStart,
       236, 6, 210, {0, 0, 236, 300}, {236, 0, 242, 300}, {242, 0, 500, 300}, 494},
      {"at 400 the minimum falls to half the space: 197 each", {0, 0, 400, 300}, H::Horizontal, SplitMode::FromStart,
       236, 6, 210, {0, 0, 197, 300}, {197, 0, 203, 300}, {203, 0, 400, 300}, 394},
      {"fraction 0.5 halves the space", {100, 0, 706, 50}, H::Horizontal, SplitMode::Fraction, 0.5F, 6, 210,
       {100, 0, 400, 50}, {400, 0, 406, 50}, {406, 0, 706, 50}, 600},
      {"from the end: the second panel keeps its 350", {0, 0, 1000, 80}, H::Horizontal, SplitMode::FromEnd, 350, 6,
       290, {0, 0, 644, 80}, {644, 0, 650, 80}, {650, 0, 1000, 80}, 994},
      {"a size past the end is held at the minimum of the second", {0, 0, 1000, 80}, H::Horizontal,
       SplitMode::FromStart, 5000, 6, 290, {0, 0, 704, 80}, {704, 0, 710, 80}, {710, 0, 1000, 80}, 994},
      {"top and bottom", {10, 20, 110, 420}, H::Vertical, SplitMode::FromStart, 100, 6, 50, {10, 20, 110, 120},
       {10, 120, 110, 126}, {10, 126, 110, 420}, 394},
      {"a gap wider than the area takes all of it", {0, 0, 4, 10}, H::Horizontal, SplitMode::Fraction, 0.5F, 6, 210,
       {0, 0, 0, 10}, {0, 0, 4, 10}, {4, 0, 4, 10}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto layout = split_panels(c.rect, c.axis, c.mode, c.value, c.gap, c.min);
    ASSERT_TRUE(layout.has_value());
    expect_rect(layout->first, c.first);
    expect_rect(layout->gap, c.gap_rect);
    expect_rect(layout->second, c.second);
    EXPECT_FLOAT_EQ(layout->space, c.space);
    // first_size is the extent of the first panel along the split axis, so it is a width or a
    // height depending on the axis.
    EXPECT_FLOAT_EQ(layout->first_size, c.axis == H::Horizontal ? c.first.width() : c.first.height());
  }
}

// Bad input yields an empty optional instead of a repaired layout. Finite edges are not enough:
// from -FLT_MAX to FLT_MAX the width itself becomes infinite.
TEST(SplitPanels, InvalidAreasAndParametersGiveNoLayout) {
  struct Case {
    const char* what;
    Rect rect;
    float value, gap, min;
  };
  const Case cases[] = {
      {"left edge not a number", {kNan, 0, 500, 300}, 236, 6, 210},
      {"right edge infinite", {0, 0, kInf, 300}, 236, 6, 210},
      {"width overflows", {-FLT_MAX, 0, FLT_MAX, 300}, 236, 6, 210},
      {"right before left", {500, 0, 0, 300}, 236, 6, 210},
      {"bottom before top", {0, 300, 500, 0}, 236, 6, 210},
      {"negative gap", {0, 0, 500, 300}, 236, -1, 210},
      {"gap not a number", {0, 0, 500, 300}, 236, kNan, 210},
      {"value infinite", {0, 0, 500, 300}, kInf, 6, 210},
      {"negative minimum", {0, 0, 500, 300}, 236, 6, -1},
      {"minimum not a number", {0, 0, 500, 300}, 236, 6, kNan},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(split_panels(c.rect, H::Horizontal, SplitMode::FromStart, c.value, c.gap, c.min).has_value())
        << c.what;
  }
  // A mode value outside the enumerators used above is refused too, rather than treated as one of
  // them.
  EXPECT_FALSE(split_panels({0, 0, 500, 300}, H::Horizontal, static_cast<SplitMode>(3), 236, 6, 210).has_value());
}

TEST(SplitPanels, StoredSizesAreZoomedPoints) {
  // At the application's zoom a stored 236 is 236 points, not pixels.
  mirelo::set_scale(1.12F);
  // This overload takes a PanelSplit and scales sizes given in points, while the rectangle is
  // already in pixels: 236 becomes 264.32 and the gap 6.72. A fraction is not scaled itself and
  // only feels the wider gap: (560 - 6.72) / 2 = 276.64.
  const auto layout = split_panels({0, 0, 560, 300}, H::Horizontal, kLeftSplitDefault, 6, 210);
  const auto fraction = split_panels({0, 0, 560, 300}, H::Horizontal, PanelSplit{SplitMode::Fraction, 0.5F}, 6, 210);
  // The scale is global state. It is reset before the first assertion that can leave the test,
  // otherwise a failure here would zoom the tests that follow.
  mirelo::set_scale(1.0F);
  ASSERT_TRUE(layout && fraction);
  EXPECT_FLOAT_EQ(layout->first_size, 236 * 1.12F);
  EXPECT_FLOAT_EQ(layout->gap.width(), 6 * 1.12F);
  EXPECT_FLOAT_EQ(fraction->first_size, (560 - 6 * 1.12F) / 2);
}

// The drag is added to the first panel's size, held between the minimum and the space less the
// minimum, then turned back into the split's own mode. FromEnd stores the rest: 644 - 400 is
// raised to 290, so 994 - 290 = 704 is stored. A fraction is divided by the space: (300 + 60) /
// 600 = 0.6.
TEST(DraggedSplit, StoresTheClampedSizeByMode) {
  const SplitLayout left = *split_panels({0, 0, 500, 300}, H::Horizontal, kLeftSplitDefault, 6, 210);
  const SplitLayout right = *split_panels({0, 0, 1000, 80}, H::Horizontal, kRightSplitDefault, 6, 290);  // first 644
  const SplitLayout halves = *split_panels({0, 0, 606, 80}, H::Horizontal, SplitMode::Fraction, 0.5F, 6, 210);
  struct Case {
    const char* what;
    // Refers to the named layouts above, which therefore have to outlive the table.
    const SplitLayout& layout;
    PanelSplit split;
    float delta, min;
    float value;
  };
  const Case cases[] = {
      {"left by -100 from 236 stops at the minimum", left, kLeftSplitDefault, -100, 210, 210},
      {"left by +30", left, kLeftSplitDefault, 30, 210, 266},
      {"routing panel below 290: the monitor gets space - 290", right, kRightSplitDefault, -400, 290, 994 - 290},
      {"monitor below 290: it keeps 290", right, kRightSplitDefault, 100, 290, 290},
      {"a fraction stays a fraction", halves, {SplitMode::Fraction, 0.5F}, 60, 210, 0.6F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PanelSplit out = dragged_split(c.layout, c.split, c.delta, c.min);
    EXPECT_EQ(out.mode, c.split.mode);
    EXPECT_FLOAT_EQ(out.value, c.value);
  }

  // The gap of 6 exceeds the 4 wide area, so the space is 0 and there is nothing to distribute; a
  // drag must then hand back the stored split unchanged.
  const SplitLayout no_space = *split_panels({0, 0, 4, 10}, H::Horizontal, kLeftSplitDefault, 6, 210);
  const PanelSplit broken{SplitMode::FromStart, kNan};
  // A drag of zero, or one that is not finite, must leave the stored split as it was, because the
  // result is kept as the new setting.
  for (float delta : {0.0F, kNan, kInf, -kInf}) {
    EXPECT_EQ(dragged_split(left, kLeftSplitDefault, delta, 210), kLeftSplitDefault) << delta;
  }
  EXPECT_EQ(dragged_split(no_space, kLeftSplitDefault, 20, 210), kLeftSplitDefault);
  // Checked with isnan because NaN compares unequal to itself, so an equality check would fail
  // even on an untouched value.
  EXPECT_TRUE(std::isnan(dragged_split(left, broken, 20, 210).value));
}

TEST(PanelSplitHandle, PointerAndArrowKeysMoveTheRealHandle) {
  UiHarness ui({.display_size = ImVec2(500, 300)});
  PanelSplit split = kLeftSplitDefault;
  bool disabled = false;
  auto draw = [&] {
    // The layout is computed from split before the handle may change it, so a drag shows in the
    // geometry one frame later.
    const auto layout = split_panels({0, 0, 500, 300}, H::Horizontal, split, 6, 210);
    ASSERT_TRUE(layout.has_value());
    ImGui::BeginDisabled(disabled);
    drag_panel_split(kLeftHandle, *layout, split, 210);
    ImGui::EndDisabled();
    // A neighbour to the right, where an arrow key would move the focus to.
    ImGui::SetCursorScreenPos(ImVec2(300, 220));
    action_button("Weiter", ButtonTone::Dark, true);
  };
  ui.frames(2, draw);
  // Copied, since its id is compared again after many more frames.
  const WidgetInfo handle = ui.get(kLeftHandle, WidgetRole::Slider);
  EXPECT_FLOAT_EQ(handle.min.x, 234.5F);  // the gap 236..242 and 1.5 of grab room each side
  EXPECT_FLOAT_EQ(handle.max.x, 243.5F);
  EXPECT_FALSE(handle.value.has_value());

  // Hover, press and movement get a frame each, so the handle is already held when the pointer
  // moves. The split follows the distance travelled, not the pointer's position: 235 to 265 is
  // +30, and 236 becomes 266.
  ui.move_mouse(ImVec2(235, 150));  // on the grab room left of the gap
  ui.frame(draw);
  EXPECT_TRUE(ui.solid_centre_of_colour(mirelo::palette::kHairline).has_value()) << "hovered fill";
  ui.set_mouse_button(0, true);
  ui.frame(draw);
  ui.move_mouse(ImVec2(265, 150));
  ui.frame(draw);
  EXPECT_FLOAT_EQ(split.value, 266);
  // Dragged: the gap of this frame (laid out before the drag) is filled #a1a1a6.
  const auto fill = ui.solid_centre_of_colour(mirelo::palette::kMuted);
  ASSERT_TRUE(fill.has_value());
  // The middle of the old gap 236..242; the new one, 266..272, is not laid out until the next
  // frame.
  EXPECT_FLOAT_EQ(fill->x, 239);
  ui.move_mouse(ImVec2(165, 150));
  ui.frame(draw);
  EXPECT_FLOAT_EQ(split.value, 210);  // 266 - 100, held at the minimum
  ui.set_mouse_button(0, false);
  // With the button released, moving the pointer no longer resizes.
  ui.move_mouse(ImVec2(400, 150));
  ui.frames(2, draw);
  EXPECT_FLOAT_EQ(split.value, 210);
  EXPECT_EQ(split.mode, SplitMode::FromStart);

  // The keyboard: focused, each arrow moves by 8 and the focus stays on the handle.
  ui.frame([&] {
    draw();
    detail::request_keyboard_focus(ui.get(kLeftHandle).id);
  });
  ui.frame(draw);
  EXPECT_EQ(ui.keyboard_focus(), handle.id);
  ui.press_key(ImGuiKey_RightArrow, draw);
  ui.press_key(ImGuiKey_RightArrow, draw);
  // Two steps from the 210 where the drag stopped: 210 + 8 + 8.
  EXPECT_FLOAT_EQ(split.value, 226);
  EXPECT_EQ(ui.keyboard_focus(), handle.id);
  ui.press_key(ImGuiKey_LeftArrow, draw);
  EXPECT_FLOAT_EQ(split.value, 218);

  // Inside a disabled area: nothing drawn, nothing moves.
  disabled = true;
  ui.frame(draw);
  EXPECT_FALSE(ui.get(kLeftHandle, WidgetRole::Slider).enabled);
  ui.press_key(ImGuiKey_LeftArrow, draw);
  ui.move_mouse(ImVec2(245, 150));
  ui.frame(draw);
  ui.set_mouse_button(0, true);
  ui.frame(draw);
  ui.move_mouse(ImVec2(300, 150));
  ui.frame(draw);
  ui.set_mouse_button(0, false);
  EXPECT_FLOAT_EQ(split.value, 218);
  EXPECT_FALSE(ui.solid_centre_of_colour(mirelo::palette::kHairline).has_value());
  EXPECT_FALSE(ui.solid_centre_of_colour(mirelo::palette::kMuted).has_value());
}

// panel_header opens the content area and end_panel_content closes it, so everything drawn in
// between belongs to the panel. The lambda stores what it reads in the variables outside, and the
// checks see the values of the last frame.
TEST(PanelHeader, ContentAreaClipAndHeaderActions) {
  UiHarness ui({.display_size = ImVec2(400, 300)});
  const Rect panel{20, 30, 320, 230};
  Rect returned;
  ImVec2 cursor, available, next_line;
  ImRect clip;
  int added = 0;
  int managed = 0;
  auto draw = [&] {
    returned = panel_header(panel, "input-browser", "Audioeing\xC3\xA4nge", "Konto");
    // The second argument is the distance by which a button moves left from the right-hand
    // position; 28 puts the second one beside the first, which is 22 wide.
    if (section_header_action(panel, 0, "+", "Signalweg hinzuf\xC3\xBCgen", true)) ++added;
    if (section_header_action(panel, 28, "\xC2\xB7\xC2\xB7\xC2\xB7", "Signalwege verwalten", false)) ++managed;
    // Read after both header actions, so the check also proves that they put the cursor back at
    // the start of the content.
    cursor = ImGui::GetCursorScreenPos();
    available = ImGui::GetContentRegionAvail();
    // The window's clip rectangle is only reachable through ImGui's internal header.
    clip = ImGui::GetCurrentWindow()->ClipRect;
    ImGui::TextUnformatted("Version 1.5.0");
    next_line = ImGui::GetCursorScreenPos();
    end_panel_content();
  };
  ui.frames(2, draw);
  // Inset by 12 at the left, right and bottom and by 48 at the top: 20 + 12, 30 + 48, 320 - 12,
  // 230 - 12. That leaves the 276 by 140 checked below.
  expect_rect(returned, {32, 78, 308, 218});
  EXPECT_FLOAT_EQ(next_line.x, 32);  // every line starts at the content's edge, not the first only
  EXPECT_FLOAT_EQ(cursor.x, 32);
  EXPECT_FLOAT_EQ(cursor.y, 78);
  EXPECT_FLOAT_EQ(available.x, 276);
  EXPECT_FLOAT_EQ(available.y, 140);
  EXPECT_FLOAT_EQ(clip.Min.x, 21);  // the panel less 1, not ImGui's child inset
  EXPECT_FLOAT_EQ(clip.Min.y, 31);
  EXPECT_FLOAT_EQ(clip.Max.x, 319);
  EXPECT_FLOAT_EQ(clip.Max.y, 229);
  // The header band #1f1f21 from y0 + 1 to y0 + 35: centred on y0 + 18.
  const auto band = ui.solid_centre_of_colour(mirelo::palette::kRaised);
  ASSERT_TRUE(band.has_value());
  EXPECT_NEAR(band->y, 48, 0.5);

  // Found by its spoken name, not by the "+" that is painted.
  const WidgetInfo plus = ui.get("Signalweg hinzuf\xC3\xBCgen", WidgetRole::Button);
  EXPECT_FLOAT_EQ(plus.min.x, 288);  // x1 - 32
  EXPECT_FLOAT_EQ(plus.min.y, 37);   // y0 + 7
  EXPECT_FLOAT_EQ(plus.max.x - plus.min.x, 22);
  EXPECT_FLOAT_EQ(plus.max.y - plus.min.y, 22);
  const WidgetInfo manage = ui.get("Signalwege verwalten", WidgetRole::Button);
  EXPECT_FLOAT_EQ(manage.min.x, 260);  // 28 further left
  EXPECT_FALSE(manage.enabled);
  EXPECT_TRUE(plus.enabled);

  ui.click("Signalweg hinzuf\xC3\xBCgen", draw);
  // The disabled action is clicked as well; its counter must stay at 0.
  ui.click("Signalwege verwalten", draw);
  EXPECT_EQ(added, 1);
  EXPECT_EQ(managed, 0);
}

}  // namespace
}  // namespace quarn::ui
