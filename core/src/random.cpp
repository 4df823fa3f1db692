#include "quarn/core/random.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace quarn::core {

void fill_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = ::getrandom(out.data() + done, out.size() - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Identifiers, temporary names and keys depend on this source; carrying on with
      // predictable bytes would be worse than stopping.
      std::fputs("quarn: the operating system's random source failed\n", stderr);
      std::abort();
    }
    done += static_cast<std::size_t>(got);
  }
}

std::uint64_t random_u64() {
  std::array<std::uint8_t, 8> bytes{};
  fill_random(bytes);
  std::uint64_t value = 0;
  for (std::uint8_t b : bytes) value = (value << 8) | b;
  return value;
}

std::string random_alphanumeric(std::size_t length) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static_assert(kAlphabet.size() == 62);
  // 248 = 4 * 62: bytes at or above it would favour the first eight characters, so
  // they are drawn again.
  constexpr std::uint8_t kLimit = 248;
  std::string out;
  out.reserve(length);
  std::array<std::uint8_t, 64> pool{};
  while (out.size() < length) {
    fill_random(pool);
    for (std::uint8_t b : pool) {
      if (b >= kLimit) continue;
      out.push_back(kAlphabet[b % kAlphabet.size()]);
      if (out.size() == length) break;
    }
  }
  return out;
}

std::string random_hex(std::size_t bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  std::array<std::uint8_t, 64> pool{};
  while (bytes > 0) {
    const std::size_t n = bytes < pool.size() ? bytes : pool.size();
    fill_random(std::span(pool).first(n));
    for (std::size_t i = 0; i < n; ++i) {
      out.push_back(kDigits[pool[i] >> 4]);
      out.push_back(kDigits[pool[i] & 0x0f]);
    }
    bytes -= n;
  }
  return out;
}

}  // namespace quarn::core
