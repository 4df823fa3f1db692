/*
 * Checks how Arabic letters are replaced by their contextual presentation forms, and the joining
 * data behind that choice. Cases are written as code points, encoded to UTF-8 for shape_arabic,
 * then decoded and compared as hex, so a mismatch shows as readable code points. Results stay in
 * logical order; nothing here reverses a line. Other tests cover input returned without a copy,
 * malformed bytes, and direct lookups of joining types and forms.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "quarn/core/utf8.hpp"
#include "quarn/ui/bidi/arabic_shaping.hpp"

// The shaped forms (the Arabic presentation forms, U+FB50–FDFF and U+FE70–FEFF) stay
// escaped: drawn, they look like the letters they stand for, and the cases are about
// which of them is chosen. The letters being shaped are written as letters.

namespace quarn::ui::bidi {
namespace {

std::string utf8(std::u32string_view cps) {
  std::string out;
  for (char32_t cp : cps) core::utf8::append(out, cp);
  return out;
}

// Relies on decode moving pos forward. A malformed sequence ends the loop with a marker appended
// to what was read so far, so the comparison fails instead of dereferencing an empty optional.
std::u32string code_points(std::string_view text) {
  std::u32string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto cp = core::utf8::decode(text, pos);
    if (!cp) return out + U"<invalid>";
    out.push_back(*cp);
  }
  return out;
}

std::string hex(std::u32string_view cps) {
  std::string out;
  for (char32_t cp : cps) {
    char buf[16];
    // The longest piece is a blank, "U+" and eight hex digits, 11 characters plus the terminator,
    // so 16 bytes are enough.
    std::snprintf(buf, sizeof buf, "%sU+%04X", out.empty() ? "" : " ", static_cast<unsigned>(cp));
    out += buf;
  }
  return out;
}

struct ShapeCase {
  const char* what;
  std::u32string input;
  std::u32string expected;
};

// The forms of a dual-joining letter follow each other as isolated, final, initial, medial: for
// beh U+FE8F, U+FE90, U+FE91, U+FE92. In "salam", seen joins forward and becomes initial (U+FEB3),
// lam and alef merge into the final ligature (U+FEFC), and meem stays isolated (U+FEE1) because
// alef never joins to the letter after it.
TEST(ArabicShaping, ContextualForms) {
  const ShapeCase cases[] = {
      {"lone beh is isolated", U"ب", U"\uFE8F"},
      {"beh between letters is medial", U"ببب", U"\uFE91\uFE92\uFE90"},
      {"lam alef is one ligature", U"لا", U"\uFEFB"},
      {"lam alef after a joining letter is the final ligature", U"بلا", U"\uFE91\uFEFC"},
      {"lam hamza-above alef", U"لأ", U"\uFEF7"},
      {"lam madda alef", U"لآ", U"\uFEF5"},
      {"lam hamza-below alef", U"لإ", U"\uFEF9"},
      {"a mark between lam and alef follows the ligature once", U"ل\u064Eا", U"\uFEFB\u064E"},  // U+064E arabic fatha
      {"marks after the alef are kept", U"لا\u064B", U"\uFEFB\u064B"},  // U+064B arabic fathatan
      {"hamza is always isolated", U"بءب", U"\uFE8F\uFE80\uFE8F"},
      {"hamza after a dual-joining letter", U"بء", U"\uFE8F\uFE80"},
      {"alef does not join to the next letter", U"اب", U"\uFE8D\uFE8F"},
      {"beh joins to a following alef", U"با", U"\uFE91\uFE8E"},
      {"marks do not break a join", U"ب\u064Eب", U"\uFE91\u064E\uFE90"},  // U+064E arabic fatha
      {"several marks in a row", U"ب\u064E\u0651ب", U"\uFE91\u064E\u0651\uFE90"},  // U+064E arabic fatha, U+0651 arabic shadda
      {"tatweel joins on both sides", U"\u0640ب\u0640", U"\u0640\uFE92\u0640"},  // U+0640 arabic tatweel
      {"zero width joiner joins", U"\u200Dب", U"\u200D\uFE90"},  // U+200D zero width joiner
      {"zero width non-joiner breaks", U"ب\u200Cب", U"\uFE8F\u200C\uFE8F"},  // U+200C zero width non-joiner
      {"latin neighbours do not join", U"aبb", U"a\uFE8Fb"},
      {"salam", U"سلام", U"\uFEB3\uFEFC\uFEE1"},
      {"lone lam with a mark", U"ل\u064E", U"\uFEDD\u064E"},  // U+064E arabic fatha
      {"farsi yeh final", U"بی", U"\uFE91\uFBFD"},
      {"heh with yeh above final", U"بۀ", U"\uFE91\uFBA5"},
      {"keheh initial", U"کا", U"\uFB90\uFE8E"},
      {"presentation forms pass through", U"\uFE8Fب", U"\uFE8F\uFE8F"},
      {"two words", U"بب بب", U"\uFE91\uFE90 \uFE91\uFE90"},
  };
  for (const ShapeCase& c : cases) {
    // Needs a name: a borrowed result points into its input, which must outlive it.
    const std::string input = utf8(c.input);
    const ShapedText shaped = shape_arabic(input);
    EXPECT_EQ(hex(code_points(shaped.text())), hex(c.expected)) << c.what;
    // Each case holds at least one letter with forms, so the result has its own storage, even
    // where a neighbour passes through unchanged.
    EXPECT_FALSE(shaped.borrowed()) << c.what;
  }
}

TEST(ArabicShaping, TextWithoutTableLettersIsBorrowed) {
  for (const std::string_view text : {std::string_view(""), std::string_view("Guten Tag"),
                                      std::string_view("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"),  // Hebrew
                                      std::string_view("\xD9\x8E\xD9\x80")}) {           // a mark, tatweel
    const ShapedText shaped = shape_arabic(text);
    EXPECT_TRUE(shaped.borrowed());
    // Equal pointers, not just equal text, prove that nothing was copied.
    EXPECT_EQ(shaped.text().data(), text.data());
    EXPECT_EQ(shaped.text().size(), text.size());
  }
}

TEST(ArabicShaping, MalformedBytesPassThrough) {
  const std::string input = "\xFF" + utf8(U"ب") + "\xC3";
  const ShapedText shaped = shape_arabic(input);
  // Compared as raw bytes, since code_points would stop at the leading 0xFF. The closing 0xC3 is a
  // lead byte without its continuation. Neither joins, so beh is isolated.
  EXPECT_EQ(shaped.text(), "\xFF" + utf8(U"\uFE8F") + "\xC3");
}

TEST(ArabicShaping, JoiningTypes) {
  EXPECT_EQ(arabic_joining(0x0628), JoiningType::DualJoining);
  EXPECT_EQ(arabic_joining(0x0627), JoiningType::RightJoining);
  EXPECT_EQ(arabic_joining(0x0621), JoiningType::NonJoining);
  EXPECT_EQ(arabic_joining(0x0640), JoiningType::JoinCausing);
  EXPECT_EQ(arabic_joining(0x200D), JoiningType::JoinCausing);
  EXPECT_EQ(arabic_joining(0x064E), JoiningType::Transparent);
  EXPECT_EQ(arabic_joining(0x05B0), JoiningType::Transparent);
  EXPECT_EQ(arabic_joining(0x0301), JoiningType::Transparent);
  EXPECT_EQ(arabic_joining('a'), JoiningType::NonJoining);
  // An already shaped letter offers no join, so a plain beh after U+FE8F comes out isolated.
  EXPECT_EQ(arabic_joining(0xFE8F), JoiningType::NonJoining);
  EXPECT_EQ(arabic_forms(0x0621), (ArabicForms{0xFE80, 1}));
  EXPECT_EQ(arabic_forms(0x0628), (ArabicForms{0xFE8F, 4}));
  // Tatweel makes its neighbours join but has no forms of its own, so text with only marks and
  // tatweel is borrowed.
  EXPECT_FALSE(arabic_forms(0x0640).has_value());
}

}  // namespace
}  // namespace quarn::ui::bidi
