// The fallback faces of the kit's fonts: Arabic and Hebrew letters are drawn at the
// size of the Latin letters beside them, not shrunk by their faces' taller lines.

#include <gtest/gtest.h>
#include <imgui.h>

#include "quarn/test_support/ui_harness.hpp"
#include "quarn/ui/mirelo/fonts.hpp"

namespace quarn::ui {
namespace {

float glyph_height(ImFont* font, ImWchar c) {
  const ImFontGlyph* glyph = font->FindGlyphNoFallback(c);
  return glyph == nullptr ? 0.0F : glyph->Y1 - glyph->Y0;
}

TEST(KitFonts, FallbackLettersMatchTheLatinLetters) {
  test_support::UiHarness ui;
  ImFont* body = mirelo::kit_font(14.0F);
  const float latin = glyph_height(body, 'l');  // a letter with an ascender
  ASSERT_GT(latin, 0.0F);
  struct Case {
    const char* what;
    ImWchar letter;
  };
  for (const Case c : {Case{"Arabic alef", 0x0627}, Case{"Hebrew lamed", 0x05DC}}) {
    SCOPED_TRACE(c.what);
    const float height = glyph_height(body, c.letter);
    EXPECT_GT(height, latin * 0.8F) << "Latin l " << latin << " px";
    EXPECT_LT(height, latin * 1.4F) << "Latin l " << latin << " px";
  }
}

}  // namespace
}  // namespace quarn::ui
