// The layout rules of the form helpers and the kit, as pure functions.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "quarn/ui/form.hpp"
#include "quarn/ui/mirelo/button.hpp"
#include "quarn/ui/mirelo/choice.hpp"
#include "quarn/ui/mirelo/gallery.hpp"
#include "quarn/ui/mirelo/inputs.hpp"
#include "quarn/ui/mirelo/painters.hpp"
#include "quarn/ui/mirelo/surfaces.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "quarn/ui/modal.hpp"

namespace quarn::ui {
namespace {

using namespace mirelo;

// Stands for an available width without a limit.
constexpr float kInf = std::numeric_limits<float>::infinity();

// Each button takes its label plus 32, but at least 100: a label of 50 gives 82 and so 100, and
// two of them with the gap of 10 make 210. A long label of 150 gives 182 and is not raised.
TEST(DialogFooterLayout, WidthsStackingAndStatusPlacement) {
  struct Case {
    const char* what;
    float width;
    float primary;
    std::optional<float> secondary;
    std::optional<float> status;
    float buttons;
    bool narrow;
    bool overflow;
    bool inline_status;
  };
  const Case cases[] = {
      {"two short labels stack below 360", 359, 50, 50, {}, 210, true, false, false},
      {"two short labels stand in a row at 360", 360, 50, 50, {}, 210, false, false, false},
      {"a status of 120 stays in the row (354 <= 360)", 360, 50, 50, 120.0F, 210, false, false, true},
      {"a status of 130 moves above (364 > 360)", 360, 50, 50, 130.0F, 210, false, true, false},
      {"primary alone is at least 100", 500, 30, {}, {}, 100, false, false, false},
      {"long labels add 32 each and 10 between", 600, 150, 90, {}, 182 + 122 + 10, false, false, false},
      {"buttons wider than the footer overflow", 380, 300, 100, {}, 332 + 132 + 10, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // `narrow` depends on the footer's width alone, while `overflow` says that a footer of 360 or
    // more cannot hold its row. That happens through the status, 130 + 210 + 24 = 364 over 360, or
    // through the buttons themselves, 474 over 380.
    const FooterLayout layout = footer_layout(c.width, c.primary, c.secondary, c.status);
    EXPECT_FLOAT_EQ(layout.buttons, c.buttons);
    EXPECT_EQ(layout.narrow, c.narrow);
    EXPECT_EQ(layout.overflow, c.overflow);
    EXPECT_EQ(layout.inline_status, c.inline_status);
  }
  // In the row without a status the buttons end at the right edge.
  EXPECT_FLOAT_EQ(footer_layout(360, 50, 50, {}).spacer, 142.0F);
  // Beside the buttons 360 - 210 = 150 is left. The status gets 16 less than that, which still
  // covers the 120 it needs.
  EXPECT_FLOAT_EQ(footer_layout(360, 50, 50, 120.0F).status_width, 134.0F);
  // 100 - 210 - 8 would be -118 and is raised to 0.
  EXPECT_FLOAT_EQ(footer_layout(100, 50, 50, {}).spacer, 0.0F);  // never negative
  // The space left is 142.3, which is 4553.6 steps of 1/32. Rounding to 4554 steps gives 142.3125.
  EXPECT_FLOAT_EQ(footer_layout(360.3F, 50, 50, {}).spacer, 142.3125F);  // rounded to 1/32
}

TEST(FormRules, FieldWidthsRowsSpeedsColumnsAndCells) {
  // A field takes the wanted width or the available one, whichever is smaller. An available width
  // that is infinite or not a number counts as no limit, and a negative wanted width becomes 0.
  EXPECT_FLOAT_EQ(field_width(500, 300), 300);
  EXPECT_FLOAT_EQ(field_width(120, 300), 120);
  EXPECT_FLOAT_EQ(field_width(kInf, 300), 300);
  EXPECT_FLOAT_EQ(field_width(std::nanf(""), 300), 300);
  EXPECT_FLOAT_EQ(field_width(100, -5), 0);

  // The rows shown are the rows asked for, held between 2 and 8; zero and negative requests get
  // the minimum.
  for (auto [asked, shown] : {std::pair{0, 2}, {1, 2}, {2, 2}, {5, 5}, {8, 8}, {20, 8}, {-3, 2}}) {
    EXPECT_EQ(text_area_rows(asked), shown) << asked;
  }
  // A step that is zero, negative, infinite or not a number falls back to a speed of 1.
  for (double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
    EXPECT_EQ(drag_speed(bad), 1.0) << bad;
  }
  EXPECT_EQ(drag_speed(0.5), 0.5);

  EXPECT_EQ(metric_columns(352), 2);  // (352 + 8) / 180 = 2
  // A column needs 172 plus a gap of 8, and the last one has no gap after it. (171 + 8) / 180 is
  // below 1, yet one column remains; (532 + 8) / 180 gives exactly 3.
  EXPECT_EQ(metric_columns(171), 1);
  EXPECT_EQ(metric_columns(532), 3);
  EXPECT_EQ(metric_columns(0), 1);

  const std::vector<std::string> headers = {"A", "B", "C"};
  const std::vector<std::string> short_row = {"x"};
  const std::vector<std::string> long_row = {"1", "2", "3", "4", "5"};
  // The number of headers decides the number of cells: a short row is filled up with a placeholder
  // and a long one is cut off.
  EXPECT_EQ(table_cells(short_row, headers.size()), (std::vector<std::string_view>{"x", "\xE2\x80\x94", "\xE2\x80\x94"}));
  EXPECT_EQ(table_cells(long_row, headers.size()), (std::vector<std::string_view>{"1", "2", "3"}));
  EXPECT_TRUE(table_cells(long_row, 0).empty());
}

TEST(KitButtonGeometry, SizesAndWidths) {
  // A label only: 2 × 10 padding; with an icon or a spinner 16 + 6 more.
  EXPECT_FLOAT_EQ(button_width(ButtonSize::standard, 50, false), 70);
  EXPECT_FLOAT_EQ(button_width(ButtonSize::standard, 50, true), 92);
  EXPECT_FLOAT_EQ(button_width(ButtonSize::xs, 50, true), 34 + 50);  // 16 + 12 + 6
  // The largest size pads by 20 on each side: 50 + 40 = 90.
  EXPECT_FLOAT_EQ(button_width(ButtonSize::xl, 50, false), 90);
  struct Square {
    ButtonSize size;
    float edge;
    float radius;
  };
  for (const Square& s : {Square{ButtonSize::icon_sm, 28, 8}, Square{ButtonSize::icon, 32, 10},
                          Square{ButtonSize::icon_lg, 36, 10}}) {
    // The square sizes ignore label and icon, so even a label of 500 leaves the edge as it is.
    EXPECT_FLOAT_EQ(button_width(s.size, 500, true), s.edge);
    EXPECT_FLOAT_EQ(button_metrics(s.size).height, s.edge);
    EXPECT_FLOAT_EQ(button_metrics(s.size).radius, s.radius);
  }
  EXPECT_FLOAT_EQ(button_metrics(ButtonSize::xs).icon_size, 12);
  EXPECT_FLOAT_EQ(button_metrics(ButtonSize::sm).font_size, 13);
  // Fills: ghost has none until highlighted, link never; destructive focuses red.
  EXPECT_EQ(button_colours(ButtonVariant::ghost).fill, 0u);
  // A colour value of 0 is fully transparent, which is how "no fill" is written here.
  EXPECT_NE(button_colours(ButtonVariant::ghost).highlighted_fill, 0u);
  EXPECT_EQ(button_colours(ButtonVariant::link).fill, 0u);
  EXPECT_EQ(button_colours(ButtonVariant::link).highlighted_fill, 0u);
  EXPECT_EQ(button_colours(ButtonVariant::destructive).focus, palette::kDanger);
  EXPECT_EQ(button_colours(ButtonVariant::outline).focus, palette::kSuccess);
  // 35 percent of 255 is 89.25, rounded to 89.
  EXPECT_EQ(alpha_of(button_colours(ButtonVariant::destructive).highlighted_fill), 89u);
}

TEST(KitSegments, NaturalWidthsOrEqualShares) {
  const float fits[] = {40, 50, 60};
  // Each segment adds 20 to its label, so 40, 50 and 60 become 60, 70 and 80, together 210. That
  // sum is the limit: with one point less, all segments share the width equally, whatever their
  // labels need.
  EXPECT_EQ(segment_widths(fits, 500), (std::vector<float>{60, 70, 80}));
  EXPECT_EQ(segment_widths(fits, 210), (std::vector<float>{60, 70, 80}));  // exactly the sum
  EXPECT_EQ(segment_widths(fits, 209), (std::vector<float>(3, 209.0F / 3.0F)));
  const float four[] = {80, 80, 80, 80};
  // The natural widths would be 4 × 100 = 400, so each gets 200 / 4 = 50, less than its label of
  // 80.
  EXPECT_EQ(segment_widths(four, 200), (std::vector<float>(4, 50)));  // the group is exactly 200
  EXPECT_TRUE(segment_widths({}, 100).empty());
}

TEST(KitIcons, GeometryScalesWithSize) {
  const ImVec2 c(100, 100);
  // Offsets are measured from the centre and grow with the size. The check mark starts 5 left and
  // 0.5 below at size 16, and 10 left and 1 below at size 32.
  const IconGeometry at16 = icon_geometry(KitIcon::check, c, 16);
  ASSERT_EQ(at16.segments.size(), 2u);
  EXPECT_FLOAT_EQ(at16.segments[0].from.x, 95);
  EXPECT_FLOAT_EQ(at16.segments[0].from.y, 100.5F);
  EXPECT_FLOAT_EQ(at16.stroke, 1.5F);

  const IconGeometry at32 = icon_geometry(KitIcon::check, c, 32);
  EXPECT_FLOAT_EQ(at32.segments[0].from.x, 90);
  EXPECT_FLOAT_EQ(at32.segments[0].from.y, 101);
  EXPECT_FLOAT_EQ(at32.segments[1].to.x, 110);
  EXPECT_FLOAT_EQ(at32.segments[1].to.y, 93);
  EXPECT_FLOAT_EQ(at32.stroke, 3.0F);

  const IconGeometry at8 = icon_geometry(KitIcon::check, c, 8);
  // The position keeps scaling at small sizes, 5 × 0.5 = 2.5 left of the centre, while the stroke
  // stops at its floor; plain scaling would thin it to 0.75.
  EXPECT_FLOAT_EQ(at8.segments[0].from.x, 97.5F);
  EXPECT_FLOAT_EQ(at8.stroke, 1.275F);  // the 0.85 floor × 1.5

  const IconGeometry more = icon_geometry(KitIcon::more, c, 16);
  ASSERT_EQ(more.dots.size(), 3u);
  EXPECT_FLOAT_EQ(more.dots[0].centre.x, 95);
  EXPECT_FLOAT_EQ(more.dots[2].centre.x, 105);
  EXPECT_FLOAT_EQ(more.dots[1].radius, 1.25F);

  const IconGeometry alert = icon_geometry(KitIcon::alert_circle, c, 32);
  ASSERT_EQ(alert.outlines.size(), 1u);
  EXPECT_FLOAT_EQ(alert.outlines[0].radius, 13);
  ASSERT_EQ(alert.dots.size(), 1u);
  EXPECT_FLOAT_EQ(alert.dots[0].centre.y, 106);  // the exclamation's dot below the centre

  EXPECT_EQ(icon_geometry(KitIcon::close, c, 16).segments.size(), 2u);
  EXPECT_EQ(icon_geometry(KitIcon::check_circle, c, 16).segments.size(), 2u);
  // No icon gives empty lists, so a painter that walks them draws nothing and needs no special
  // case.
  const IconGeometry none = icon_geometry(KitIcon::none, c, 16);
  EXPECT_TRUE(none.segments.empty() && none.dots.empty() && none.outlines.empty());
}

TEST(KitSpinner, ThreeQuarterArcTurningOncePerSecond) {
  const ImVec2 c(50, 50);
  const std::vector<ImVec2> start = spinner_points(c, 16, 0.0);
  // 25 points make 24 straight pieces, and each point must lie on the circle of radius 6.5.
  ASSERT_EQ(start.size(), 25u);
  for (const ImVec2& p : start) EXPECT_NEAR(std::hypot(p.x - c.x, p.y - c.y), 6.5, 1e-4);
  EXPECT_NEAR(start.front().x, 56.5, 1e-4);
  EXPECT_NEAR(start.back().y, 50 - 6.5, 1e-4);  // three quarters on: straight up (y grows downwards)
  const std::vector<ImVec2> quarter = spinner_points(c, 16, 0.25);
  // After a quarter of a second the first point has gone from the right of the centre to below it.
  // With y growing downwards, that is a clockwise turn on the screen.
  EXPECT_NEAR(quarter.front().y, 56.5, 1e-4);
  const std::vector<ImVec2> turn = spinner_points(c, 16, 1.0);
  EXPECT_NEAR(turn.front().x, start.front().x, 1e-4);
  EXPECT_NEAR(turn.front().y, start.front().y, 1e-4);
}

TEST(KitSwitch, GlideColourAndKnob) {
  EXPECT_EQ(switch_track_colour(0), palette::kInputBorder);
  EXPECT_EQ(switch_track_colour(1), palette::kPrimary);
  // Halfway: (58, 58, 62) and (31, 117, 73) mixed and rounded.
  EXPECT_EQ(switch_track_colour(0.5F), rgb(0x2D5844));
  EXPECT_FLOAT_EQ(switch_knob_offset(0), 9);
  EXPECT_FLOAT_EQ(switch_knob_offset(0.5F), 16);  // 7 right of the off position
  EXPECT_FLOAT_EQ(switch_knob_offset(1), 23);
  // A full glide takes 0.12 seconds, so 0.06 covers half of it. Longer steps stop at 0 or 1, and a
  // step of no time changes nothing.
  EXPECT_FLOAT_EQ(advance_glide(0, true, 0.06F), 0.5F);
  EXPECT_FLOAT_EQ(advance_glide(0.5F, true, 0.5F), 1.0F);
  EXPECT_FLOAT_EQ(advance_glide(0.5F, false, 0.06F), 0.0F);
  EXPECT_FLOAT_EQ(advance_glide(0.25F, false, 0.0F), 0.25F);
}

TEST(KitSurfaces, ProgressSkeletonColumnsAndAlphas) {
  // Fractions outside 0 to 1 are held at the ends, and one that is not a number counts as no
  // progress.
  EXPECT_FLOAT_EQ(progress_fill(200, -0.2F), 0);
  EXPECT_FLOAT_EQ(progress_fill(200, 1.7F), 200);
  EXPECT_FLOAT_EQ(progress_fill(200, 0.64F), 128);
  EXPECT_FLOAT_EQ(progress_fill(200, std::nanf("")), 0);

  EXPECT_FLOAT_EQ(skeleton_opacity(0), 1.0F);
  EXPECT_NEAR(skeleton_opacity(std::numbers::pi / 2), 0.5F, 1e-6);
  EXPECT_NEAR(skeleton_opacity(std::numbers::pi), 1.0F, 1e-6);  // a period of π seconds

  const TableColumn columns[] = {{"Kanal", 3}, {"Quelle", 3}, {"Verz\xC3\xB6gerung", 2.5F}, {"Status", 2.5F}};
  // The numbers are weights, not widths: they add up to 11, so 1100 gives 100 per unit and the
  // columns start at 0, 300, 600 and 850.
  const std::vector<ColumnSpan> spans = table_columns(columns, 1100);
  ASSERT_EQ(spans.size(), 4u);
  EXPECT_FLOAT_EQ(spans[1].left, 300);
  EXPECT_FLOAT_EQ(spans[2].left, 600);
  EXPECT_FLOAT_EQ(spans[3].left, 850);
  EXPECT_FLOAT_EQ(spans[3].width, 250);

  // The result is rounded, with halves going up: 10 percent is 25.5 and gives 26, 50 percent is
  // 127.5 and gives 128.
  for (auto [percent, alpha] : {std::pair{10u, 26u}, {35u, 89u}, {40u, 102u}, {45u, 115u}, {50u, 128u}, {60u, 153u}}) {
    EXPECT_EQ(percent_alpha(percent), alpha) << percent;
  }
  // The factor applies to the colour channels as well as to alpha: 161 × 0.4 = 64.4 gives 0x40,
  // 166 × 0.4 = 66.4 gives 0x42, and 255 × 0.4 = 102.
  EXPECT_EQ(scaled(rgb(0xA1A1A6), 0.4F), rgb(0x404042, 102));

  EXPECT_FLOAT_EQ(input_content_height(1), 18);
  EXPECT_FLOAT_EQ(input_content_height(2), 48);  // the minimum, not 36
  EXPECT_FLOAT_EQ(input_content_height(3), 54);
  EXPECT_FLOAT_EQ(input_vertical_margin(1), 7);
  EXPECT_FLOAT_EQ(input_vertical_margin(3), 8);

  const std::string_view options[] = {"Deutsch", "Russisch"};
  EXPECT_EQ(select_name("Sprache", options, 1), "Sprache: Russisch");
  // Index 7 lies beyond the two options. The name then ends after the colon and the blank, and no
  // option is read.
  EXPECT_EQ(select_name("Sprache", options, 7), "Sprache: ");
}

TEST(DialogSizing, BodiesPreviewAndFirstFrames) {
  // The width is the smaller of the wanted 500 - 44 = 456 and the window less 88, but at least
  // 160. A window of 247 would leave 159 and is raised to that minimum.
  EXPECT_FLOAT_EQ(dialog_content_width(500, 247), 160);  // narrower than 248
  EXPECT_FLOAT_EQ(dialog_content_width(500, 500), 412);  // min(456, 412)
  EXPECT_FLOAT_EQ(dialog_content_width(500, 1400), 456);
  // The height leaves 72 of the window free: 900 - 72 = 828. For 100 only 28 would remain, so the
  // minimum of 160 applies.
  EXPECT_FLOAT_EQ(dialog_body_max_height(900), 828);
  EXPECT_FLOAT_EQ(dialog_body_max_height(100), 160);

  // The preview keeps 32 of the window's width free, 300 - 32 = 268, and stays between 160 and
  // 384.
  EXPECT_FLOAT_EQ(preview_dialog_width(300), 268);
  EXPECT_FLOAT_EQ(preview_dialog_width(192), 160);
  EXPECT_FLOAT_EQ(preview_dialog_width(120), 160);
  EXPECT_FLOAT_EQ(preview_dialog_width(1480), 384);

  EXPECT_TRUE(gallery_two_columns(900));
  EXPECT_FALSE(gallery_two_columns(899));
  EXPECT_TRUE(select_blocks_side_by_side(400));
  // Side by side the blocks share what the gap of 8 leaves: (400 - 8) / 2 = 196. Stacked, each
  // takes the full width.
  EXPECT_FLOAT_EQ(select_block_width(400), 196);
  EXPECT_FALSE(select_blocks_side_by_side(399));
  EXPECT_FLOAT_EQ(select_block_width(399), 399);

  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Something never shown before counts as being in its first frame. Otherwise the current frame
  // must lie more than one after the last one shown.
  EXPECT_TRUE(first_frame_after(std::nullopt, 1));
  EXPECT_FALSE(first_frame_after(5, 6));  // shown in the frame before
  EXPECT_TRUE(first_frame_after(5, 7));   // hidden for one frame
  EXPECT_FALSE(first_frame_after(kMax, kMax));  // saturates instead of wrapping to 0
}

}  // namespace
}  // namespace quarn::ui
