/*
 * Pins down how Uuid reads, prints, orders and generates identifiers. The parsing tests compare
 * either the canonical output or the exact error sentence, so message wording and position
 * counting are part of the tested behaviour. The generator test sends its results back through
 * to_string and parse, which ties both directions together.
 */
#include "quarn/core/uuid.hpp"

#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace quarn::core {
namespace {

constexpr std::string_view kCanonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(Uuid, TheFourFormsReadAsTheSameIdentifier) {
  // Each form has its own length: 32 bare digits, 36 with hyphens, 38 with braces, 45 with the
  // nine-character prefix. Case may vary in digits and prefix, yet the output is lower case.
  const std::string_view forms[] = {
      "67e5504410b1426f9247bb680e5fe0c8",
      "67E5504410B1426F9247BB680E5FE0C8",
      "67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67E55044-10B1-426F-9247-BB680E5FE0C8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "{67E55044-10b1-426F-9247-bb680e5fe0c8}",
      "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "URN:UUID:67E55044-10B1-426F-9247-BB680E5FE0C8",
      "Urn:Uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
  };
  for (std::string_view form : forms) {
    SCOPED_TRACE(form);
    const auto id = Uuid::parse(form);
    // Leaves the test on failure, so the dereferences below need a value; error() is evaluated
    // only when there is none.
    ASSERT_TRUE(id.has_value()) << id.error();
    EXPECT_EQ(id->to_string(), kCanonical);
    EXPECT_EQ(fmt::format("{}", *id), kCanonical);
  }
  const auto id = Uuid::parse(kCanonical);
  ASSERT_TRUE(id);
  // Bytes follow the text from left to right: the first digit pair "67" is byte 0, the last pair
  // "c8" byte 15.
  EXPECT_EQ(id->bytes()[0], 0x67);
  EXPECT_EQ(id->bytes()[15], 0xc8);
}

TEST(Uuid, RefusedTexts) {
  struct Case {
    std::string_view text;
    std::string_view reason;
  };
  // Positions count from 1 over the whole text, prefix included: the final "g" after "urn:uuid:"
  // is 9 + 36 = 45. Length is judged first, so a leading space reports 37 characters, not a bad
  // character. A misplaced hyphen gives the layout error, any other foreign character its
  // position.
  const Case cases[] = {
      {"", "invalid length: expected 32, 36, 38 or 45 characters, found 0"},
      {"67e5504410b1426f9247bb680e5fe0c8ab", "invalid length: expected 32, 36, 38 or 45 characters, found 34"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c", "invalid length: expected 32, 36, 38 or 45 characters, found 35"},
      {"67e5g04410b1426f9247bb680e5fe0c8", "invalid character at position 5"},
      {"67e55044-10b1-426f-9247-bb680e5fe0cx", "invalid character at position 36"},
      {"67e55044-10b1-426f-9247+bb680e5fe0c8", "invalid character at position 24"},
      {"67e5504410b1-426f-9247-bb680e5fe0c8", "invalid length: expected 32, 36, 38 or 45 characters, found 35"},
      {"67e550441-0b1-426f-9247-bb680e5fe0c8", "invalid group layout"},
      {"67e55044-10b1-426f-9247bb680e5fe0c8-", "invalid group layout"},
      {"67e55044-10b1426f9247bb680e5fe0c8---", "invalid group layout"},
      {"67e5504-410b1426f9247bb680e5fe0c8", "invalid length: expected 32, 36, 38 or 45 characters, found 33"},
      {"67e5504-10b1426f9247bb680e5fe0c8", "invalid group layout"},
      {"(67e55044-10b1-426f-9247-bb680e5fe0c8)", "invalid character at position 1"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8)", "invalid character at position 38"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0z8}", "invalid character at position 36"},
      {"urn:uid::67e55044-10b1-426f-9247-bb680e5fe0c8", "invalid prefix: expected \"urn:uuid:\""},
      {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0cg", "invalid character at position 45"},
      {"urn:uuid:67e5504410b1426f9247bb680e5fe0c8", "invalid length: expected 32, 36, 38 or 45 characters, found 41"},
      {" 67e55044-10b1-426f-9247-bb680e5fe0c8", "invalid length: expected 32, 36, 38 or 45 characters, found 37"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto id = Uuid::parse(c.text);
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error(), c.reason);
  }
}

TEST(Uuid, NilAndOrder) {
  EXPECT_TRUE(Uuid().is_nil());
  EXPECT_EQ(Uuid().to_string(), "00000000-0000-0000-0000-000000000000");
  const auto a = Uuid::parse("00000000-0000-0000-0000-000000000001");
  const auto b = Uuid::parse("00000000-0000-0000-0000-000000000100");
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(a->is_nil());
  // Bytes 14 and 15 are 00 01 against 01 00, so comparing from the last byte would reverse this
  // result.
  EXPECT_LT(*a, *b);
  EXPECT_EQ(*a, *Uuid::parse("00000000000000000000000000000001"));
}

TEST(Uuid, NewV4CarriesVersionAndVariantAndDiffers) {
  std::set<Uuid> seen;
  for (int i = 0; i < 200; ++i) {
    const Uuid id = Uuid::new_v4();
    EXPECT_EQ(id.bytes()[6] >> 4, 4);
    EXPECT_EQ(id.bytes()[8] >> 6, 0b10);
    const std::string text = id.to_string();
    // Byte 6 starts after 12 digits and 2 hyphens, hence index 14; byte 8 after 16 digits and 3
    // hyphens, hence 19. Top bits 10 leave only 8, 9, a or b there.
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(std::string_view("89ab").find(text[19]), std::string_view::npos);
    const auto back = Uuid::parse(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, id);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace quarn::core
