#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/core/utf8.hpp"
#include "quarn/ui/bidi/arabic_shaping.hpp"
#include "quarn/ui/bidi/line_wrap.hpp"

namespace quarn::ui::bidi {
namespace {

// A monospaced stand-in for the font: every code point is one unit wide, except 'W',
// which is `wide` units; marks count like letters so a cut between a letter and its mark
// would show.
struct FakeFont {
  std::string_view text;
  double width;
  int wide = 10;
  mutable int calls = 0;

  bool operator()(std::size_t begin, std::size_t end) const {
    ++calls;
    double w = 0;
    for (std::size_t pos = begin; pos < end;) {
      const auto cp = core::utf8::decode(text, pos);
      w += (cp && *cp == U'W') ? wide : 1;
    }
    return w <= width;
  }
};

std::vector<std::string> wrap(std::string_view text, double width, ByteRange range) {
  const FakeFont font{text, width};
  std::vector<std::string> lines;
  for (const ByteRange& line : wrap_paragraph(text, range, std::cref(font))) {
    lines.emplace_back(text.substr(line.begin, line.size()));
  }
  return lines;
}

std::vector<std::string> wrap(std::string_view text, double width) { return wrap(text, width, {0, text.size()}); }

using Lines = std::vector<std::string>;

TEST(BidiWrap, GreedyAtWhiteSpace) {
  EXPECT_EQ(wrap("aaa bbb ccc", 7), (Lines{"aaa ", "bbb ccc"}));
  EXPECT_EQ(wrap("aaa bbb ccc", 11), (Lines{"aaa bbb ccc"}));
  EXPECT_EQ(wrap("a b c", 1), (Lines{"a ", "b ", "c"}));
  // A word as wide as the line, with its blank after it: the blank stays at the line's
  // end (trimmed when drawn) instead of opening the next line.
  EXPECT_EQ(wrap("abcd efgh", 4), (Lines{"abcd ", "efgh"}));
  // Other white space breaks too (a no-break space is White_Space as well).
  EXPECT_EQ(wrap("aa\tbb\xC2\xA0""cc", 3), (Lines{"aa\t", "bb\xC2\xA0", "cc"}));
}

TEST(BidiWrap, LongWordIsCutAtTheLastWholeCharacter) {
  EXPECT_EQ(wrap("abcdefghij", 4), (Lines{"abcd", "efgh", "ij"}));
  EXPECT_EQ(wrap("ab cdefghij", 4), (Lines{"ab ", "cdef", "ghij"}));
  EXPECT_EQ(wrap("abcdefgh xy", 4), (Lines{"abcd", "efgh ", "xy"}));
  // Beh with fatha, four times: each letter keeps its mark, so a width of 5 code points
  // takes two whole clusters (4 code points), not the third letter without its mark.
  const std::string beh_fatha = "\xD8\xA8\xD9\x8E";
  const std::string word = beh_fatha + beh_fatha + beh_fatha + beh_fatha;
  EXPECT_EQ(wrap(word, 5), (Lines{beh_fatha + beh_fatha, beh_fatha + beh_fatha}));
  // Multi-byte characters are never split.
  EXPECT_EQ(wrap("\xC3\xA4\xC3\xB6\xC3\xBC", 2), (Lines{"\xC3\xA4\xC3\xB6", "\xC3\xBC"}));
}

TEST(BidiWrap, CharacterWiderThanTheLineStandsAlone) {
  EXPECT_EQ(wrap("W", 4), (Lines{"W"}));
  EXPECT_EQ(wrap("abWcd", 4), (Lines{"ab", "W", "cd"}));
  EXPECT_EQ(wrap("ab W cd", 4), (Lines{"ab ", "W ", "cd"}));
  EXPECT_EQ(wrap("WW", 4), (Lines{"W", "W"}));
}

TEST(BidiWrap, EmptyAndUnboundedParagraphs) {
  EXPECT_EQ(wrap("", 4), (Lines{""}));
  EXPECT_EQ(wrap("abc", 4, {2, 2}), (Lines{""}));
  EXPECT_EQ(wrap(" ", 4), (Lines{" "}));
  const std::string long_text = "one two three four five six seven eight nine ten";
  EXPECT_EQ(wrap(long_text, std::numeric_limits<double>::infinity()), (Lines{long_text}));
  // Nothing fits at all: one character per line, and no line is empty.
  EXPECT_EQ(wrap("ab c", 0), (Lines{"a", "b ", "c"}));
}

TEST(BidiWrap, WorksInsideTheParagraphRange) {
  const std::string_view text = "xx aaa bbb\nyy";
  const auto lines = wrap_paragraph(text, {3, 10}, FakeFont{text, 4});
  EXPECT_EQ(lines, (std::vector<ByteRange>{{3, 7}, {7, 10}}));
  // A range past the end of the text is cut to it.
  EXPECT_EQ(wrap_paragraph(text, {11, 400}, FakeFont{text, 4}), (std::vector<ByteRange>{{11, 13}}));
}

TEST(BidiWrap, MeasuresEachLineAFewTimesOnly) {
  // A caption without blanks must not cost a measurement per character per character.
  const std::string text(2000, 'a');
  const FakeFont font{text, 40};
  const auto lines = wrap_paragraph(text, {0, text.size()}, std::cref(font));
  EXPECT_EQ(lines.size(), 50U);
  EXPECT_LT(font.calls, 2000 * 3);
}

}  // namespace
}  // namespace quarn::ui::bidi
