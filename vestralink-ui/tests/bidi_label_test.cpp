#include <gtest/gtest.h>

#include <imgui.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/core/utf8.hpp"
#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/bidi/arabic_shaping.hpp"
#include "quarn/ui/bidi/bidi_label.hpp"
#include "quarn/ui/mirelo/fonts.hpp"
#include "quarn/test_support/ui_harness.hpp"

namespace quarn::ui::bidi {
namespace {

constexpr float kCaptionSize = 14.0F;
constexpr float kWidth = 400.0F;

// "مرحبا بالعالم" (hello world).
const std::string kHelloWorld = "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85";

// Captions drawn with the kit's real fonts: the proportional face at 14 px with the
// Arabic and Hebrew fallbacks merged in, as the caption views pass it.
class BidiLabel : public ::testing::Test {
 protected:
  struct Drawn {
    ImVec2 min{FLT_MAX, FLT_MAX}, max{-FLT_MAX, -FLT_MAX};  // of the glyph quads
    std::vector<ImVec2> glyph_uv;                            // top-left UV of each glyph, in drawing order
  };

  // One frame; `draw` runs in an area `width` wide at (0, 0), and the glyphs drawn in the
  // text colour are collected.
  Drawn frame(const std::function<void()>& draw, float width = kWidth) {
    ui_.frame([&] {
      ImGui::BeginChild("captions", ImVec2(width, 300));
      draw();
      ImGui::EndChild();
    });
    Drawn drawn;
    const std::vector<ImDrawVert> verts = ui_.vertices_of_colour(ImGui::GetColorU32(ImGuiCol_Text));
    for (std::size_t i = 0; i + 3 < verts.size(); i += 4) {
      const ImDrawVert& top_left = verts[i];
      const ImDrawVert& bottom_right = verts[i + 2];
      drawn.min = ImVec2(std::min(drawn.min.x, top_left.pos.x), std::min(drawn.min.y, top_left.pos.y));
      drawn.max = ImVec2(std::max(drawn.max.x, bottom_right.pos.x), std::max(drawn.max.y, bottom_right.pos.y));
      drawn.glyph_uv.push_back(top_left.uv);
    }
    return drawn;
  }

  Drawn caption(std::string_view text, std::string_view tag, float width = kWidth) {
    return frame([&] { bidi_label(text, tag, {font_, kCaptionSize}); }, width);
  }

  // The top-left UV of each visible glyph of `text`, in its byte order.
  std::vector<ImVec2> glyphs_of(std::string_view text) const {
    std::vector<ImVec2> uv;
    for (std::size_t pos = 0; pos < text.size();) {
      const auto cp = core::utf8::decode(text, pos);
      const ImFontGlyph* glyph = font_->FindGlyphNoFallback(static_cast<ImWchar>(*cp));
      EXPECT_NE(glyph, nullptr) << "no glyph for " << static_cast<unsigned>(*cp);
      if (glyph != nullptr && glyph->Visible) uv.emplace_back(glyph->U0, glyph->V0);
    }
    return uv;
  }

  static bool same(const std::vector<ImVec2>& a, const std::vector<ImVec2>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i].x != b[i].x || a[i].y != b[i].y) return false;
    }
    return true;
  }

  float text_width(std::string_view text) const {
    return font_->CalcTextSizeA(kCaptionSize, FLT_MAX, 0.0F, text.data(), text.data() + text.size()).x;
  }

  const WidgetInfo& record(std::string_view name) const { return ui_.get(name, WidgetRole::Label); }

  test_support::UiHarness ui_;
  ImFont* font_ = mirelo::kit_font(kCaptionSize);
};

// The shaped caption in visual order: the words swapped and each word reversed.
std::string visual_hello_world() {
  const ShapedText shaped = shape_arabic(kHelloWorld);
  const std::string_view s = shaped.text();
  const std::size_t blank = s.find(' ');
  const auto reversed = [](std::string_view word) {
    std::u32string cps;
    for (std::size_t pos = 0; pos < word.size();) cps.insert(cps.begin(), *core::utf8::decode(word, pos));
    std::string out;
    for (char32_t cp : cps) core::utf8::append(out, cp);
    return out;
  };
  return reversed(s.substr(blank + 1)) + " " + reversed(s.substr(0, blank));
}

TEST_F(BidiLabel, ArabicCaptionIsShapedReorderedAndRightAligned) {
  const Drawn drawn = caption(kHelloWorld, "ar");
  EXPECT_TRUE(same(drawn.glyph_uv, glyphs_of(visual_hello_world())));
  // The line ends at the right edge (the last glyph's ink may stop short of its advance).
  EXPECT_NEAR(drawn.max.x, kWidth, 3.0F);
  EXPECT_NEAR(drawn.min.x, kWidth - text_width(visual_hello_world()), 3.0F);

  const WidgetInfo& info = record(kHelloWorld);
  EXPECT_EQ(info.name, kHelloWorld);  // as it came, not shaped
  EXPECT_TRUE(info.enabled);
  EXPECT_FLOAT_EQ(info.max.x - info.min.x, kWidth);
  EXPECT_FLOAT_EQ(info.max.y - info.min.y, kCaptionSize);
}

TEST_F(BidiLabel, LeftToRightTagStartsTheLinesAtTheLeftEdge) {
  // Base direction left to right: the paragraph starts at the left, the Arabic run in
  // it is still reversed (here the whole line is that run).
  const Drawn drawn = caption(kHelloWorld, "de");
  EXPECT_TRUE(same(drawn.glyph_uv, glyphs_of(visual_hello_world())));
  EXPECT_NEAR(drawn.min.x, 0.0F, 3.0F);
  EXPECT_LT(drawn.max.x, kWidth / 2);

  // Latin and Arabic in a left-to-right paragraph keep their places: "Hallo" first.
  const std::string mixed = "Hallo " + kHelloWorld;
  const Drawn mixed_drawn = caption(mixed, "de");
  EXPECT_TRUE(same(mixed_drawn.glyph_uv, glyphs_of("Hallo " + visual_hello_world())));
}

TEST_F(BidiLabel, NoHintTakesTheFirstStrongCharacter) {
  const Drawn arabic_first = caption(kHelloWorld + " ok", "x");
  EXPECT_NEAR(arabic_first.max.x, kWidth, 3.0F);
  const Drawn latin_first = caption("ok " + kHelloWorld, "123");
  EXPECT_NEAR(latin_first.min.x, 0.0F, 3.0F);
}

TEST_F(BidiLabel, TextWithoutRightToLeftIsAnOrdinaryLabel) {
  const std::string german = "Guten Abend, meine Damen und Herren";
  const Drawn drawn = caption(german, "ar");
  EXPECT_TRUE(same(drawn.glyph_uv, glyphs_of(german)));
  EXPECT_NEAR(drawn.min.x, 0.0F, 3.0F);
  const WidgetInfo& info = record(german);
  // An ordinary label is as wide as its text, not the whole line.
  EXPECT_NEAR(info.max.x - info.min.x, text_width(german), 1.0F);

  // It wraps like one, too.
  const Drawn wrapped = caption(german, "ar", 120);
  EXPECT_GE(record(german).max.y - record(german).min.y, 2 * kCaptionSize);
  EXPECT_LE(wrapped.max.x, 121.0F);

  const Drawn empty = caption("", "ar");
  EXPECT_TRUE(empty.glyph_uv.empty());
  EXPECT_FLOAT_EQ(record("").max.y - record("").min.y, kCaptionSize);
}

TEST_F(BidiLabel, ParagraphsAndLines) {
  const auto height = [&](std::string_view text, float width = kWidth) {
    caption(text, "ar", width);
    const WidgetInfo& info = record(text);
    return info.max.y - info.min.y;
  };
  EXPECT_FLOAT_EQ(height(kHelloWorld + "\n"), kCaptionSize);  // no extra empty line
  EXPECT_FLOAT_EQ(height(kHelloWorld + "\r\n"), kCaptionSize);
  EXPECT_FLOAT_EQ(height(kHelloWorld + "\n\n" + kHelloWorld), 3 * kCaptionSize);  // an empty line between
  EXPECT_FLOAT_EQ(height(kHelloWorld + "\n" + kHelloWorld), 2 * kCaptionSize);

  // Narrower than the caption: one word per line, each line ending at the right edge.
  const float narrow = text_width(visual_hello_world()) * 0.75F;
  EXPECT_FLOAT_EQ(height(kHelloWorld, narrow), 2 * kCaptionSize);
  const Drawn drawn = caption(kHelloWorld, "ar", narrow);
  EXPECT_NEAR(drawn.max.x, narrow, 3.0F);
  // The first (upper) line holds the first word.
  const std::string first_word = kHelloWorld.substr(0, kHelloWorld.find(' '));
  const std::size_t first_line_glyphs = glyphs_of(shape_arabic(first_word).text()).size();
  ASSERT_GT(drawn.glyph_uv.size(), first_line_glyphs);
  EXPECT_TRUE(same(std::vector<ImVec2>(drawn.glyph_uv.begin(), drawn.glyph_uv.begin() + first_line_glyphs),
                   glyphs_of(visual_hello_world().substr(visual_hello_world().find(' ') + 1))));
}

TEST_F(BidiLabel, DisabledLayoutIsRecordedAsDisabled) {
  frame([&] {
    ImGui::BeginDisabled();
    bidi_label(kHelloWorld, "ar", {font_, kCaptionSize});
    ImGui::EndDisabled();
  });
  EXPECT_FALSE(record(kHelloWorld).enabled);
}

TEST_F(BidiLabel, LineFitsMeasuresInTheCaptionFont) {
  const std::string_view text = "abc def";
  const float width = text_width(text);
  EXPECT_TRUE(line_fits(*font_, kCaptionSize, width, text, {0, text.size()}));
  EXPECT_FALSE(line_fits(*font_, kCaptionSize, width - 1.0F, text, {0, text.size()}));
  EXPECT_TRUE(line_fits(*font_, kCaptionSize, width - 1.0F, text, {0, 3}));
  EXPECT_TRUE(line_fits(*font_, kCaptionSize, 0.0F, text, {2, 2}));
  EXPECT_TRUE(line_fits(*font_, kCaptionSize, std::numeric_limits<float>::infinity(), text, {0, text.size()}));
  EXPECT_TRUE(line_fits(*font_, kCaptionSize, std::numeric_limits<float>::quiet_NaN(), text, {0, text.size()}));
}

}  // namespace
}  // namespace quarn::ui::bidi
