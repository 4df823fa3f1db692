// The shared small texts: the shortener and the caption tidier as tables, the row
// labels, and the channel row, brand mark, separator, dialog body frame and error
// banner as a headless ImGui draws them.

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>

#include "quarn/core/utf8.hpp"
#include "quarn/test_support/ui_harness.hpp"
#include "quarn/ui/labels.hpp"
#include "quarn/ui/mirelo/fonts.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "widget_support.hpp"

namespace quarn::ui {
namespace {

using test_support::UiHarness;
namespace palette = mirelo::palette;

TEST(Ellipsize, CountsCharactersNotBytes) {
  struct Case {
    std::string_view text;
    std::size_t max;
    std::string_view want;
  };
  const Case cases[] = {
      {"Gottesdienst", 5, "Gott\xE2\x80\xA6"},
      {"Gottesdienst", 11, "Gottesdien\xE2\x80\xA6"},
      {"Gottesdienst", 12, "Gottesdienst"},
      {"Gottesdienst", 40, "Gottesdienst"},
      {"\xC3\x84\xC3\x96\xC3\x9C\xC3\x9F", 4, "\xC3\x84\xC3\x96\xC3\x9C\xC3\x9F"},  // ÄÖÜß: 8 bytes, 4 characters
      {"\xC3\x84\xC3\x96\xC3\x9C\xC3\x9F", 3, "\xC3\x84\xC3\x96\xE2\x80\xA6"},      // never cut inside a character
      {"Predigt", 1, "\xE2\x80\xA6"},
      {"Predigt", 0, "\xE2\x80\xA6"},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    const std::string got = ellipsize(c.text, c.max);
    EXPECT_EQ(got, c.want) << c.text << " to " << c.max;
    EXPECT_LE(core::utf8::count_scalars(got), std::max<std::size_t>(c.max, 1));
  }
}

TEST(SpaceAfterSentenceEnd, OnlyBeforeUpperCaseRightAfterTheEnd) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      {"Amen.Der Segen", "Amen. Der Segen"},
      {"Amen. Der", "Amen. Der"},
      {"3.5", "3.5"},
      {"Ende.der", "Ende.der"},
      {"Wer?\xC3\x84rger!Ohne", "Wer? \xC3\x84rger! Ohne"},  // a capital umlaut after "?"
      {"Ja...Und", "Ja... Und"},
      {"\xCE\xB1.\xCE\xA9", "\xCE\xB1. \xCE\xA9"},  // Greek capital omega
      {"Gut,Sehr", "Gut,Sehr"},
      {"Der", "Der"},
      {".A", ". A"},
      {".\xFF" "A", ".\xFF" "A"},  // a stray byte stands between: copied, nothing inserted
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(space_after_sentence_end(c.text), c.want) << c.text;
}

TEST(RowLabels, OutsideTextsStandAsTheyAre) {
  EXPECT_EQ(source_row_label(1, "Predigt"), "Eingang A1 Predigt");
  EXPECT_EQ(source_row_label(12, "{} 100% ##x"), "Eingang A12 {} 100% ##x");
  EXPECT_EQ(event_row_label("Gottesdienst {0}"), "Veranstaltung Gottesdienst {0}");
  EXPECT_EQ(channel_row_label("Englisch"), "Sprachkanal Englisch");
}

TEST(DialogBodyWidth, ScreenWidthRule) {
  struct Case {
    float requested, screen, want;
  };
  for (const Case& c : {Case{560, 300, 212}, Case{560, 200, 160}, Case{560, 1480, 516}, Case{680, 100, 160},
                        Case{100, 1480, 56}}) {
    EXPECT_FLOAT_EQ(dialog_body_width(c.requested, c.screen), c.want) << c.requested << " on " << c.screen;
  }
}

// The solid vertices of one colour in the last frame.
std::vector<ImDrawVert> solid(const UiHarness& ui, ImU32 colour) {
  std::vector<ImDrawVert> out = ui.vertices_of_colour(colour);
  const ImVec2 white = ui.context()->IO.Fonts->TexUvWhitePixel;
  std::erase_if(out, [&](const ImDrawVert& v) { return v.uv.x != white.x || v.uv.y != white.y; });
  return out;
}

TEST(ChannelInfoRow, LayoutMarkerAndTheMissingLineAfterABlock) {
  UiHarness ui({.display_size = ImVec2(300, 200)});
  std::string label = "Sprache";
  const ImU32 marker = palette::kSuccess;
  auto draw = [&] { channel_info_row(label, "Originalton", "Deutsch", palette::kText, marker); };
  ui.frames(2, draw);
  // The bottom line: 1 point along the row's bottom edge, the available width.
  const std::vector<ImDrawVert> line = solid(ui, palette::kHairline);
  ASSERT_FALSE(line.empty());
  for (const ImDrawVert& v : line) {
    EXPECT_TRUE(v.pos.y == 35 || v.pos.y == 36) << v.pos.y;
    EXPECT_TRUE(v.pos.x == 0 || v.pos.x == 300) << v.pos.x;
  }
  // The marker: 10 left of the value's left edge, 12 below the top.
  const float value_width = detail::text_size(mirelo::kit_font(14), "Deutsch").x;
  const auto dot = ui.solid_centre_of_colour(marker);
  ASSERT_TRUE(dot.has_value());
  EXPECT_NEAR(dot->x, 300 - 12 - value_width - 10, 0.5);
  EXPECT_NEAR(dot->y, 12, 0.5);

  for (std::string ends_block : {"Quelle", "KI-Kanal"}) {
    label = ends_block;
    ui.frame(draw);
    EXPECT_TRUE(solid(ui, palette::kHairline).empty()) << ends_block;
  }
}

TEST(SeparatorAndBrandMark, Geometry) {
  UiHarness ui({.display_size = ImVec2(300, 200)});
  ui.frames(2, [] { separator_line(); });
  const auto line = ui.solid_centre_of_colour(palette::kHairline);
  ASSERT_TRUE(line.has_value());
  EXPECT_FLOAT_EQ(line->x, 150);  // across the 300 available
  EXPECT_FLOAT_EQ(line->y, 0.5F);  // half a point below the top of its 1-point row

  ui.frames(2, [] { brand_mark(18); });
  // Four bars of one quad each, in order, each symmetric about the square's centre
  // (ImGui strokes through pixel centres, half a point down and right); the third is
  // the tallest, 20 long.
  const std::vector<ImDrawVert> bars = ui.vertices_of_colour(palette::kSuccess);
  ASSERT_EQ(bars.size(), 16u);
  const float bar_x[] = {7, 11, 15, 19};
  const float length[] = {8, 15, 20, 12};
  for (std::size_t i = 0; i < 4; ++i) {
    float top = 1e9F, bottom = -1e9F, left = 1e9F, right = -1e9F;
    for (std::size_t k = 4 * i; k < 4 * i + 4; ++k) {
      top = std::min(top, bars[k].pos.y);
      bottom = std::max(bottom, bars[k].pos.y);
      left = std::min(left, bars[k].pos.x);
      right = std::max(right, bars[k].pos.x);
    }
    EXPECT_NEAR(bottom - top, length[i], 0.01) << "bar " << i + 1;
    EXPECT_NEAR((top + bottom) / 2, 14.5, 0.01) << "bar " << i + 1;
    EXPECT_NEAR((left + right) / 2, bar_x[i] + 0.5F, 0.01) << "bar " << i + 1;
  }
  EXPECT_FALSE(ui.vertices_of_colour(palette::kSuccessFill).empty());
}

TEST(DialogBodyFrame, SizesAndSpacingForTheRestOfTheBody) {
  UiHarness ui({.display_size = ImVec2(300, 400)});
  ImVec2 available, spacing, after;
  float frame_height = 0;
  float font_size = 0;
  ui.frames(2, [&] {
    {
      const DialogBodyScope body = dialog_body_frame(560);
      available = ImGui::GetContentRegionAvail();
      spacing = ImGui::GetStyle().ItemSpacing;
      frame_height = ImGui::GetFrameHeight();
      font_size = ImGui::GetFontSize();
    }
    after = ImGui::GetContentRegionAvail();
  });
  EXPECT_FLOAT_EQ(available.x, 212);  // min(560 - 44, max(300 - 88, 160))
  EXPECT_FLOAT_EQ(available.y, 328);  // max(400 - 72, 160)
  EXPECT_FLOAT_EQ(spacing.x, 8);
  EXPECT_FLOAT_EQ(spacing.y, 4);
  EXPECT_FLOAT_EQ(frame_height, 36);
  EXPECT_FLOAT_EQ(font_size, 14);
  EXPECT_FLOAT_EQ(after.x, 300);  // the window's own limits return afterwards
}

TEST(ErrorBanner, SevenHundredFiftyWideInAmber) {
  UiHarness ui({.display_size = ImVec2(1000, 200)});
  ImVec2 size;
  ui.frames(2, [&] {
    error_banner_content("Die Quarn-Steuerung ist nicht mehr verf\xC3\xBCgbar.");
    size = ImGui::GetItemRectSize();
  });
  EXPECT_FLOAT_EQ(size.x, 750);
  EXPECT_FALSE(ui.vertices_of_colour(palette::kWarning).empty());
}

}  // namespace
}  // namespace quarn::ui
