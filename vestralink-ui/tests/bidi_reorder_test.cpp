#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "quarn/ui/bidi/bidi_analysis.hpp"

namespace quarn::ui::bidi {
namespace {

// Arabic letters (unshaped, two bytes each) and a mark, by name, so the expected visual
// orders read plainly.
const std::string kBeh = "\xD8\xA8";    // U+0628
const std::string kTeh = "\xD8\xAA";    // U+062A
const std::string kSeen = "\xD8\xB3";   // U+0633
const std::string kLam = "\xD9\x84";    // U+0644
const std::string kAlef = "\xD8\xA7";   // U+0627
const std::string kMeem = "\xD9\x85";   // U+0645
const std::string kFatha = "\xD9\x8E";  // U+064E
const std::string kShadda = "\xD9\x91";  // U+0651
const std::string kArabicOne = "\xD9\xA1";  // U+0661
const std::string kArabicTwo = "\xD9\xA2";  // U+0662
const std::string kHebrewAlef = "\xD7\x90";  // U+05D0
const std::string kHebrewBet = "\xD7\x91";   // U+05D1
const std::string kEmoji = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units

BidiAnalysis analyse(std::string_view text, std::optional<TextDirection> base) {
  auto analysis = BidiAnalysis::analyse(text, base);
  EXPECT_TRUE(analysis.has_value());
  return std::move(*analysis);
}

std::string visual(std::string_view text, std::optional<TextDirection> base) {
  const BidiAnalysis analysis = analyse(text, base);
  EXPECT_EQ(analysis.paragraphs().size(), 1U);
  const BidiParagraph& paragraph = analysis.paragraphs().front();
  return reorder_line(analysis, paragraph, paragraph.range);
}

TEST(BidiReorder, MixedLineByCluster) {
  constexpr auto rtl = TextDirection::RightToLeft;
  constexpr auto ltr = TextDirection::LeftToRight;
  const struct {
    const char* what;
    std::string logical;
    std::optional<TextDirection> base;
    std::string expected;
  } cases[] = {
      {"an Arabic word is reversed", kSeen + kLam + kAlef + kMeem, rtl, kMeem + kAlef + kLam + kSeen},
      {"marks stay after their letter", kBeh + kFatha + kTeh, rtl, kTeh + kBeh + kFatha},
      {"several marks keep their order", kBeh + kFatha + kShadda + kTeh, rtl, kTeh + kBeh + kFatha + kShadda},
      {"Latin and digits keep their order inside a right-to-left line", kSeen + kLam + " abc 123", rtl,
       "abc 123 " + kLam + kSeen},
      {"European digits between Arabic words", kBeh + " 12 " + kTeh, rtl, kTeh + " 12 " + kBeh},
      {"Arabic-Indic digits run left to right", kBeh + " " + kArabicOne + kArabicTwo, rtl,
       kArabicOne + kArabicTwo + " " + kBeh},
      {"an Arabic run inside a left-to-right line", "Hallo " + kBeh + kTeh + " Welt", ltr,
       "Hallo " + kTeh + kBeh + " Welt"},
      {"a left-to-right base with Arabic first", kBeh + kTeh + " ok", ltr, kTeh + kBeh + " ok"},
      {"no hint: the first strong character decides", kBeh + kTeh + " ok", std::nullopt, "ok " + kTeh + kBeh},
      {"no hint, Latin first", "ok " + kBeh + kTeh, std::nullopt, "ok " + kTeh + kBeh},
      {"Hebrew", kHebrewAlef + kHebrewBet, rtl, kHebrewBet + kHebrewAlef},
      {"brackets of a right-to-left run are mirrored", kBeh + "(" + kTeh + ")", rtl, "(" + kTeh + ")" + kBeh},
      {"characters outside the BMP", kBeh + kEmoji + kTeh, rtl, kTeh + kEmoji + kBeh},
      {"malformed bytes are kept", kBeh + "\xFF" + kTeh, rtl, kTeh + "\xFF" + kBeh},
  };
  for (const auto& c : cases) EXPECT_EQ(visual(c.logical, c.base), c.expected) << c.what;
}

TEST(BidiReorder, LinesOfOneParagraph) {
  // Two words on two lines: each line is reordered on its own.
  const std::string text = kBeh + kTeh + " " + kSeen + kLam;
  const BidiAnalysis analysis = analyse(text, TextDirection::RightToLeft);
  const BidiParagraph& paragraph = analysis.paragraphs().front();
  EXPECT_EQ(reorder_line(analysis, paragraph, {0, 4}), kTeh + kBeh);
  EXPECT_EQ(reorder_line(analysis, paragraph, {5, text.size()}), kLam + kSeen);
  EXPECT_EQ(reorder_line(analysis, paragraph, {5, 5}), "");
  // A range reaching past the paragraph is cut to it.
  EXPECT_EQ(reorder_line(analysis, paragraph, {5, 999}), kLam + kSeen);
}

TEST(BidiReorder, Paragraphs) {
  {
    // A closing line feed makes no second paragraph.
    const std::string text = kBeh + "\n";
    const BidiAnalysis analysis = analyse(text, TextDirection::RightToLeft);
    ASSERT_EQ(analysis.paragraphs().size(), 1U);
    EXPECT_EQ(analysis.paragraphs()[0].range, (ByteRange{0, text.size()}));
  }
  {
    // Two line feeds in a row leave an empty paragraph between the two.
    const std::string text = kBeh + "\n\n" + kTeh;
    const BidiAnalysis analysis = analyse(text, TextDirection::RightToLeft);
    ASSERT_EQ(analysis.paragraphs().size(), 3U);
    EXPECT_EQ(analysis.paragraphs()[1].range, (ByteRange{3, 4}));
    for (const BidiParagraph& p : analysis.paragraphs()) EXPECT_TRUE(p.right_to_left());
  }
  {
    // Without a hint each paragraph takes the direction of its own first strong
    // character; with one, every paragraph takes the hint. CR LF is one separator.
    const std::string text = "abc\r\n" + kBeh + kTeh + "\xE2\x80\xA9" + "1 " + kBeh;
    const BidiAnalysis free = analyse(text, std::nullopt);
    ASSERT_EQ(free.paragraphs().size(), 3U);
    EXPECT_FALSE(free.paragraphs()[0].right_to_left());
    EXPECT_TRUE(free.paragraphs()[1].right_to_left());
    EXPECT_TRUE(free.paragraphs()[2].right_to_left());
    EXPECT_EQ(free.paragraphs()[0].range, (ByteRange{0, 5}));
    const BidiAnalysis hinted = analyse(text, TextDirection::LeftToRight);
    for (const BidiParagraph& p : hinted.paragraphs()) EXPECT_FALSE(p.right_to_left());
  }
}

}  // namespace
}  // namespace quarn::ui::bidi
