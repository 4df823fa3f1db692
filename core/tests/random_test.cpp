#include "quarn/core/random.hpp"

#include <array>
#include <set>

#include <gtest/gtest.h>

namespace quarn::core {
namespace {

bool is_alphanumeric(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

TEST(Random, AlphanumericLengthAndAlphabet) {
  EXPECT_EQ(random_alphanumeric(0), "");
  for (std::size_t length : {1u, 6u, 63u, 64u, 65u, 1000u}) {
    const std::string text = random_alphanumeric(length);
    EXPECT_EQ(text.size(), length);
    for (char c : text) EXPECT_TRUE(is_alphanumeric(c)) << c;
  }
}

TEST(Random, AlphanumericUsesTheWholeAlphabetEvenly) {
  // 62,000 draws: each character is expected 1000 times. With modulo bias over bytes
  // the first eight would come about 1.2 times as often as the others; the bounds
  // below sit more than five deviations (about 32 each) from the mean, yet
  // below the biased count of about 1210.
  const std::string text = random_alphanumeric(62'000);
  std::array<int, 256> counts{};
  for (char c : text) ++counts[static_cast<unsigned char>(c)];
  int distinct = 0;
  for (int c = 0; c < 256; ++c) {
    if (counts[c] == 0) continue;
    ++distinct;
    EXPECT_GT(counts[c], 800) << static_cast<char>(c);
    EXPECT_LT(counts[c], 1170) << static_cast<char>(c);
  }
  EXPECT_EQ(distinct, 62);
}

TEST(Random, HexIsLowerCaseAndTwoCharactersPerByte) {
  EXPECT_EQ(random_hex(0), "");
  for (std::size_t bytes : {1u, 16u, 64u, 100u}) {
    const std::string text = random_hex(bytes);
    ASSERT_EQ(text.size(), bytes * 2);
    for (char c : text) EXPECT_NE(std::string_view("0123456789abcdef").find(c), std::string_view::npos) << c;
  }
}

TEST(Random, FillRandomAndU64Vary) {
  std::array<std::uint8_t, 1000> buffer{};
  fill_random(buffer);
  std::set<std::uint8_t> values(buffer.begin(), buffer.end());
  EXPECT_GT(values.size(), 200u);  // 1000 random bytes hit nearly every value
  fill_random(std::span<std::uint8_t>());  // an empty buffer is fine

  std::set<std::uint64_t> numbers;
  for (int i = 0; i < 100; ++i) numbers.insert(random_u64());
  EXPECT_EQ(numbers.size(), 100u);
}

}  // namespace
}  // namespace quarn::core
