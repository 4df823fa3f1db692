#include "quarn/core/unicode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn::core::unicode {
namespace {

TEST(Unicode, WhiteSpaceIsExactlyTheWhiteSpaceProperty) {
  const std::vector<char32_t> white = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20,   0x85,   0xA0,   0x1680, 0x2000,
                                       0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c : white) EXPECT_TRUE(is_white_space(c)) << static_cast<unsigned>(c);
  const std::vector<char32_t> other = {0x00, 0x08, 0x0E, 0x1F, 'a', 0x7F, 0x84, 0x180E, 0x200B, 0x2060, 0xFEFF};
  for (char32_t c : other) EXPECT_FALSE(is_white_space(c)) << static_cast<unsigned>(c);
}

TEST(Unicode, TrimRemovesWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"   ", ""},
      {" a b ", "a b"},
      {"\u3000\u00a0Text\u2029\n", "Text"},  // U+3000 ideographic space, U+00A0 no-break space, U+2029 paragraph separator
      {"\u200bx\u200b", "\u200bx\u200b"},  // zero width space is not white space
      {"ä ", "ä"},
      {" \xc3", "\xc3"},    // stops at a broken sequence and keeps it whole
      {"\xa0 x", "\xa0 x"},  // a lone continuation byte is not U+00A0
      {"x \xe3\x80", "x \xe3\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
}


TEST(Unicode, UpperCasingIsFullUnicode) {
  EXPECT_EQ(to_upper("de"), "DE");
  EXPECT_EQ(to_upper("straße über"), "STRASSE ÜBER");  // one letter can become two
  EXPECT_EQ(to_upper("ру"), "РУ");
  EXPECT_EQ(to_upper(std::string_view("a\xff", 2)), "A\uFFFD");  // broken bytes do not pass through
}

}  // namespace
}  // namespace quarn::core::unicode
