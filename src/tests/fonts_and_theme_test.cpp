// The base style the window installs, read back from the toolkit's own style: what plain
// toolkit widgets draw before the kit paints its controls on top.

#include "quarn/app/app/fonts_and_theme.hpp"

#include <gtest/gtest.h>

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "quarn/app/app/monitor_row_pieces.hpp"
#include "quarn/test_support/ui_harness.hpp"
#include "quarn/ui/archive/playback.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/mirelo/theme.hpp"
#include "quarn/ui/mirelo/tokens.hpp"

namespace quarn::app {
namespace {

std::uint32_t rgb_of(const ImVec4& colour) {
  const ImU32 packed = ImGui::ColorConvertFloat4ToU32(colour);
  const std::uint32_t r = (packed >> IM_COL32_R_SHIFT) & 0xFFU;
  const std::uint32_t g = (packed >> IM_COL32_G_SHIFT) & 0xFFU;
  const std::uint32_t b = (packed >> IM_COL32_B_SHIFT) & 0xFFU;
  return (r << 16) | (g << 8) | b;
}

class BaseStyle : public ::testing::Test {
 protected:
  // The harness's context shares the kit's atlas: put the kit back as the other tests
  // of the process expect it (scale 1, the kit's style).
  ~BaseStyle() override { ui::mirelo::install_kit(harness.context(), test_support::system_font_sources(), 1.0F); }

  test_support::UiHarness harness{test_support::UiHarnessOptions{.window = false}};
};

TEST_F(BaseStyle, SpacingStrokesAndCornersAreTheWindowsOwn) {
  apply_fonts_and_theme(harness.context());
  const ImGuiStyle& style = ImGui::GetStyle();
  EXPECT_EQ(style.ItemSpacing.x, 8.0F);
  EXPECT_EQ(style.ItemSpacing.y, 6.0F);
  EXPECT_EQ(style.FramePadding.x, 10.0F);
  EXPECT_EQ(style.FramePadding.y, 6.0F);
  EXPECT_EQ(style.WindowBorderSize, 1.0F);
  EXPECT_EQ(style.PopupBorderSize, 1.0F);
  EXPECT_EQ(style.FrameBorderSize, 1.0F);
  EXPECT_EQ(style.WindowRounding, 5.0F);
  EXPECT_EQ(style.PopupRounding, 5.0F);
  EXPECT_EQ(style.FrameRounding, 4.0F);
  EXPECT_EQ(style.GrabRounding, 4.0F);
  EXPECT_EQ(style.TabRounding, 4.0F);
}

TEST_F(BaseStyle, ColoursOfPlainToolkitWidgets) {
  apply_fonts_and_theme(harness.context());
  const struct {
    const char* name;
    ImGuiCol slot;
    std::uint32_t rgb;
  } cases[] = {
      {"text", ImGuiCol_Text, 0xededed},
      {"panels", ImGuiCol_WindowBg, 0x141415},
      {"windows of their own", ImGuiCol_PopupBg, 0x19191b},
      {"window and widget strokes", ImGuiCol_Border, 0x2e2e31},
      {"striped rows", ImGuiCol_TableRowBgAlt, 0x1f1f21},
      {"text edits", ImGuiCol_FrameBg, 0x0f0f10},
      {"scroll troughs", ImGuiCol_ScrollbarBg, 0x0f0f10},
      {"selected rows", ImGuiCol_Header, 0x2a2a2d},
      {"selected text", ImGuiCol_TextSelectedBg, 0x2a2a2d},
      {"selection stroke", ImGuiCol_NavHighlight, 0xededed},
      {"button", ImGuiCol_Button, 0x0f0f10},
      {"hovered button", ImGuiCol_ButtonHovered, 0x2a2a2d},
      {"pressed button", ImGuiCol_ButtonActive, 0x2a2a2d},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rgb_of(ImGui::GetStyle().Colors[c.slot]), c.rgb);
    EXPECT_EQ(ImGui::GetStyle().Colors[c.slot].w, 1.0F);
  }
}

// ImGui fills the frame of every widget with one colour. Under the window's base style
// the text edits keep the darkest fill, and the other widgets (drag values, combos,
// sliders) take the widget fill, each inside its own frame.
TEST_F(BaseStyle, TextEditsKeepTheDarkFillAndOtherWidgetsTakeTheWidgetFill) {
  apply_fonts_and_theme(harness.context());
  constexpr std::uint32_t kWidgetFill = 0x1f1f21;
  constexpr std::uint32_t kTextEditFill = 0x0f0f10;
  std::string name = "Kanzel";
  std::string notes;
  std::int32_t delay = 400;
  std::int16_t level = -6;
  const ui::PlaybackBarState playback{.position = 30.0, .duration = 120.0, .enabled = true, .seekable = true};
  struct Case {
    const char* name;
    std::function<void()> draw;
    std::uint32_t fill;
  };
  const std::vector<Case> cases = {
      {"Verzögerung", [&] { ui::number_field("Verzögerung", delay, 0, 5000, 1.0, " ms", 200.0F); }, kWidgetFill},
      {"Ausgang", [&] { ui::select_field("output", "Ausgang", "Lautsprecher", 200.0F, 36.0F, 14.0F, {}); },
       kWidgetFill},
      {"Ausgangspegel", [&] { db_slider("level", "Ausgangspegel", level, true); }, kWidgetFill},
      {"Wiedergabeposition", [&] { ui::playback_bar(playback, "Pause"); }, kWidgetFill},
      {"Name", [&] { ui::text_input(name, "Name", 200.0F, 128); }, kTextEditFill},
      {"Notizen", [&] { ui::text_area(notes, "Notizen", 3, 2048); }, kTextEditFill},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto draw = [&] {
      ImGui::SetNextWindowPos(ImVec2(0.0F, 0.0F));
      ImGui::SetNextWindowSize(ImVec2(600.0F, 300.0F));
      ImGui::Begin("fills", nullptr, ImGuiWindowFlags_NoDecoration);
      c.draw();
      ImGui::End();
    };
    harness.frames(2, draw);
    const ui::WidgetInfo& field = harness.get(c.name);
    const auto inside = [&](std::uint32_t rgb) {
      std::size_t count = 0;
      for (const ImDrawVert& v : harness.vertices_of_colour(ui::mirelo::rgb(rgb))) {
        if (v.pos.x >= field.min.x && v.pos.x <= field.max.x && v.pos.y >= field.min.y && v.pos.y <= field.max.y) {
          ++count;
        }
      }
      return count;
    };
    EXPECT_GT(inside(c.fill), 0u);
    EXPECT_EQ(inside(c.fill == kWidgetFill ? kTextEditFill : kWidgetFill), 0u);
  }
}

// Body text is 13 points before the zoom and the default font; the zoom scales the
// style from the unscaled values, so zooming twice does not compound.
TEST_F(BaseStyle, TextStylesAndTheZoom) {
  apply_fonts_and_theme(harness.context());
  const TextFonts& fonts = text_fonts();
  ASSERT_NE(fonts.body, nullptr);
  EXPECT_EQ(ImGui::GetIO().FontDefault, fonts.body);
  EXPECT_FLOAT_EQ(fonts.small->FontSize, 11.0F);
  EXPECT_FLOAT_EQ(fonts.body->FontSize, 13.0F);
  EXPECT_FLOAT_EQ(fonts.button->FontSize, 12.0F);
  EXPECT_FLOAT_EQ(fonts.heading->FontSize, 20.0F);

  // A zoom of 2 keeps the figures whole (the toolkit rounds scaled sizes down).
  set_zoom_factor(harness.context(), 2.0F);
  set_zoom_factor(harness.context(), 2.0F);
  EXPECT_FLOAT_EQ(text_fonts().body->FontSize, 26.0F);
  EXPECT_EQ(ImGui::GetIO().FontDefault, text_fonts().body);
  EXPECT_FLOAT_EQ(ImGui::GetStyle().ItemSpacing.x, 16.0F);
  EXPECT_FLOAT_EQ(ImGui::GetStyle().FramePadding.y, 12.0F);
  EXPECT_FLOAT_EQ(ImGui::GetStyle().FrameRounding, 8.0F);
  EXPECT_EQ(rgb_of(ImGui::GetStyle().Colors[ImGuiCol_Button]), 0x0f0f10U);
}

}  // namespace
}  // namespace quarn::app
