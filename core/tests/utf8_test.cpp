#include "quarn/core/utf8.hpp"

#include <string>

#include <gtest/gtest.h>

namespace quarn::core::utf8 {
namespace {

TEST(Utf8, WellFormedSequences) {
  struct Case {
    std::string_view text;
    std::size_t scalars;
  };
  const Case cases[] = {
      {"", 0},
      {"plain ASCII", 11},
      {std::string_view("\0", 1), 1},
      {"\x7F", 1},
      {"\xC2\x80", 1},              // U+0080, smallest two-byte
      {"\xDF\xBF", 1},              // U+07FF
      {"\xE0\xA0\x80", 1},          // U+0800, smallest three-byte
      {"\xED\x9F\xBF", 1},          // U+D7FF, just below the surrogates
      {"\xEE\x80\x80", 1},          // U+E000, just above them
      {"\xEF\xBF\xBF", 1},          // U+FFFF
      {"\xEF\xBB\xBF", 1},          // BOM is a scalar like any other
      {"\xF0\x90\x80\x80", 1},      // U+10000, smallest four-byte
      {"\xF4\x8F\xBF\xBF", 1},      // U+10FFFF, the largest
      {"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x8E\xA4", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_TRUE(is_valid(c.text));
    EXPECT_EQ(first_invalid(c.text), std::nullopt);
    EXPECT_EQ(count_scalars(c.text), c.scalars);
  }
}

TEST(Utf8, IllFormedSequences) {
  struct Case {
    std::string_view text;
    std::size_t first_invalid;  // where the well-formed prefix ends
  };
  const Case cases[] = {
      {"\x80", 0},                      // stray continuation
      {"ab\xBF", 2},
      {"\xC0\x80", 0},                  // overlong U+0000
      {"\xC1\xBF", 0},                  // overlong U+007F
      {"\xE0\x80\x80", 0},              // overlong three-byte
      {"\xE0\x9F\xBF", 0},              // overlong U+07FF
      {"\xF0\x80\x80\x80", 0},          // overlong four-byte
      {"\xF0\x8F\xBF\xBF", 0},          // overlong U+FFFF
      {"\xED\xA0\x80", 0},              // U+D800
      {"\xED\xBF\xBF", 0},              // U+DFFF
      {"\xED\xA0\xBD\xED\xB2\xA9", 0},  // a surrogate pair in CESU form
      {"\xF4\x90\x80\x80", 0},          // U+110000
      {"\xF5\x80\x80\x80", 0},
      {"\xF8\x88\x80\x80\x80", 0},      // old five-byte form
      {"\xFE", 0},
      {"\xFF", 0},
      {"\xC3", 0},                      // truncated at the end
      {"x\xE2\x82", 1},
      {"xy\xF0\x9F\x8E", 2},
      {"\xC3" "a", 0},                  // lead byte followed by ASCII
      {"\xE2\x82" "a", 0},
      {"ok \xC3\xBC then \xE2\x28\xA1", 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_FALSE(is_valid(c.text));
    EXPECT_EQ(first_invalid(c.text), c.first_invalid);
    std::size_t pos = c.first_invalid;
    EXPECT_EQ(decode(c.text, pos), std::nullopt);
    EXPECT_EQ(pos, c.first_invalid);
  }
}

TEST(Utf8, AppendAndDecodeRoundTrip) {
  const char32_t scalars[] = {0x0, 0x41, 0x7F, 0x80, 0xFC, 0x7FF, 0x800, 0x20AC, 0xD7FF, 0xE000, 0xFFFD, 0xFFFF, 0x10000, 0x1F3A4, 0x10FFFF};
  std::string text;
  for (char32_t s : scalars) append(text, s);
  EXPECT_TRUE(is_valid(text));
  EXPECT_EQ(count_scalars(text), std::size(scalars));
  std::size_t pos = 0;
  for (char32_t s : scalars) {
    const auto got = decode(text, pos);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, s);
  }
  EXPECT_EQ(pos, text.size());
  EXPECT_EQ(decode(text, pos), std::nullopt);

  std::string euro;
  append(euro, 0x20AC);
  EXPECT_EQ(euro, "\xE2\x82\xAC");
  // What is not a scalar value comes out as U+FFFD, keeping the text well-formed.
  std::string replaced;
  append(replaced, 0xD800);
  append(replaced, 0x110000);
  EXPECT_EQ(replaced, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf8, Truncation) {
  const std::string_view text = "a\xC3\xBC\xE2\x82\xAC\xF0\x9F\x8E\xA4";  // a ü € 🎤: 1+2+3+4 bytes
  struct Case {
    std::size_t max_bytes;
    std::string_view prefix;
  };
  const Case byte_cases[] = {
      {0, ""},
      {1, "a"},
      {2, "a"},
      {3, "a\xC3\xBC"},
      {4, "a\xC3\xBC"},
      {5, "a\xC3\xBC"},
      {6, "a\xC3\xBC\xE2\x82\xAC"},
      {9, "a\xC3\xBC\xE2\x82\xAC"},
      {10, text},
      {100, text},
  };
  for (const Case& c : byte_cases) {
    SCOPED_TRACE(c.max_bytes);
    EXPECT_EQ(truncate_bytes(text, c.max_bytes), c.prefix);
  }
  const Case scalar_cases[] = {
      {0, ""},
      {1, "a"},
      {2, "a\xC3\xBC"},
      {3, "a\xC3\xBC\xE2\x82\xAC"},
      {4, text},
      {5, text},
  };
  for (const Case& c : scalar_cases) {
    SCOPED_TRACE(c.max_bytes);
    EXPECT_EQ(truncate_scalars(text, c.max_bytes), c.prefix);
  }
}

}  // namespace
}  // namespace quarn::core::utf8
