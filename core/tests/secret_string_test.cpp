#include "quarn/core/secret_string.hpp"

#include <sstream>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <fmt/ostream.h>
#include <gtest/gtest.h>

namespace quarn::core {
namespace {

constexpr std::string_view kPassword = "hunter2-geheim";

TEST(SecretString, FormattersNeverShowTheText) {
  const SecretString secret(kPassword);
  EXPECT_EQ(fmt::format("{}", secret), "[entfernt]");
  EXPECT_EQ(fmt::format("password={}", secret), "password=[entfernt]");
  EXPECT_EQ(fmt::format("{:>12}", secret), "  [entfernt]");
  std::ostringstream out;
  out << secret;
  EXPECT_EQ(out.str(), "[entfernt]");
  EXPECT_EQ(fmt::format("{}", SecretString()), "[entfernt]");
  EXPECT_EQ(fmt::format("{}", std::string_view(kRedacted)), "[entfernt]");
}

TEST(SecretString, HoldsTheTextOnTheHeap) {
  const SecretString empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.capacity(), 0u);
  EXPECT_EQ(empty.expose(), "");
  EXPECT_STREQ(empty.data(), "");

  // Even one character lives in an allocated buffer, never inside the object.
  const SecretString one("x");
  EXPECT_EQ(one.expose(), "x");
  EXPECT_GE(one.capacity(), 1u);
  const auto* object = reinterpret_cast<const char*>(&one);
  EXPECT_FALSE(one.data() >= object && one.data() < object + sizeof(one));
}

TEST(SecretString, AppendGrowClearReserve) {
  SecretString s;
  s.append("abc");
  s.push_back('d');
  EXPECT_EQ(s.expose(), "abcd");
  const std::string long_text(1000, 'z');
  s.append(long_text);
  EXPECT_EQ(s.size(), 1004u);
  EXPECT_EQ(s.expose().substr(0, 5), "abcdz");
  EXPECT_GE(s.capacity(), s.size());

  // Appending its own text survives the buffer being replaced.
  SecretString self("0123456789abcdef");
  self.reserve(self.size());
  self.append(self.expose());
  EXPECT_EQ(self.expose(), "0123456789abcdef0123456789abcdef");

  const std::size_t capacity = s.capacity();
  s.clear();
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.capacity(), capacity);
  // The buffer is kept and zeroed over its whole capacity.
  const char* buffer = s.data();
  for (std::size_t i = 0; i < capacity; ++i) ASSERT_EQ(buffer[i], '\0') << i;
  s.append("neu");
  EXPECT_EQ(s.expose(), "neu");

  s.reserve(4096);
  EXPECT_EQ(s.capacity(), 4096u);
  EXPECT_EQ(s.expose(), "neu");
  s.reserve(10);  // never shrinks
  EXPECT_EQ(s.capacity(), 4096u);
}

TEST(SecretString, CopyAndMove) {
  SecretString original(kPassword);
  SecretString copy(original);
  EXPECT_EQ(copy.expose(), kPassword);
  EXPECT_NE(copy.data(), original.data());

  SecretString moved(std::move(copy));
  EXPECT_EQ(moved.expose(), kPassword);
  EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is defined
  EXPECT_EQ(copy.capacity(), 0u);

  SecretString assigned("short");
  assigned = original;  // needs a larger buffer
  EXPECT_EQ(assigned.expose(), kPassword);
  SecretString big(std::string(100, 'q'));
  const char* big_buffer = big.data();
  big = SecretString("kurz");  // move assignment takes the other buffer
  EXPECT_EQ(big.expose(), "kurz");
  SecretString reuse(std::string(100, 'q'));
  const char* reuse_buffer = reuse.data();
  const std::size_t reuse_capacity = reuse.capacity();
  reuse = original;  // fits: the old buffer is wiped and reused
  EXPECT_EQ(reuse.expose(), kPassword);
  EXPECT_EQ(reuse.data(), reuse_buffer);
  for (std::size_t i = kPassword.size(); i < reuse_capacity; ++i) ASSERT_EQ(reuse_buffer[i], '\0') << i;
  (void)big_buffer;

  SecretString& alias = assigned;
  assigned = alias;
  EXPECT_EQ(assigned.expose(), kPassword);
  assigned = std::move(alias);
  EXPECT_EQ(assigned.expose(), kPassword);

  SecretString target("x");
  target = SecretString();
  EXPECT_TRUE(target.empty());
}

TEST(SecretString, Equality) {
  EXPECT_EQ(SecretString("abc"), SecretString("abc"));
  EXPECT_NE(SecretString("abc"), SecretString("abd"));
  EXPECT_NE(SecretString("abc"), SecretString("xbc"));
  EXPECT_NE(SecretString("abc"), SecretString("abcd"));
  EXPECT_NE(SecretString("abc"), SecretString());
  EXPECT_EQ(SecretString(), SecretString());
  SecretString cleared("abc");
  cleared.clear();
  EXPECT_EQ(cleared, SecretString());
  // Embedded zero bytes are part of the text.
  EXPECT_NE(SecretString(std::string_view("a\0b", 3)), SecretString(std::string_view("a\0c", 3)));
}

}  // namespace
}  // namespace quarn::core
