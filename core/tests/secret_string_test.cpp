#include "quarn/core/secret_string.hpp"

#include <sstream>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif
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

#if defined(__SANITIZE_ADDRESS__)
// ASan keeps freed blocks in quarantine, so a freed buffer can be looked at once it is
// unpoisoned; its first 16 bytes hold ASan's own bookkeeping and are skipped.
std::string freed_tail(const char* buffer, std::size_t size) {
  __asan_unpoison_memory_region(buffer, size);
  std::string tail(buffer + 16, size - 16);
  __asan_poison_memory_region(buffer, size);
  return tail;
}

TEST(SecretString, FreedBuffersHoldNoSecret) {
  const std::string secret = "0123456789abcdef-refresh-token-of-the-session";
  const char* dropped = nullptr;
  {
    SecretString s(secret);
    dropped = s.data();
  }
  EXPECT_EQ(freed_tail(dropped, secret.size()), std::string(secret.size() - 16, '\0'));

  // Growth moves the text to a larger buffer; the old one is wiped first.
  SecretString growing(secret);
  const char* before = growing.data();
  const std::size_t old_capacity = growing.capacity();
  growing.append(std::string(old_capacity * 2, 'x'));
  ASSERT_NE(growing.data(), before);
  EXPECT_EQ(freed_tail(before, secret.size()), std::string(secret.size() - 16, '\0'));

  // Assignment replaces the old text the same way.
  SecretString replaced(secret);
  const char* old = replaced.data();
  replaced = SecretString(std::string(secret.size() * 4, 'y'));
  if (replaced.data() != old) {
    EXPECT_EQ(freed_tail(old, secret.size()), std::string(secret.size() - 16, '\0'));
  }
}
#endif

}  // namespace
}  // namespace quarn::core
