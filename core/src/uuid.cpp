/*
 * Converts UUIDs between 16 bytes and text, and makes random ones. Uuid::parse picks the accepted
 * form by length alone, checks the braces or prefix around it and hands the digits to read_groups,
 * which checks all of them before it stores any. Formatting goes the other way through write_to,
 * in lowercase with hyphens. Rejected text comes back as a reason string.
 */
#include "quarn/core/uuid.hpp"

#include <fmt/format.h>

#include "quarn/core/random.hpp"

namespace quarn::core {
namespace {

constexpr std::size_t kHyphenated = 36;
constexpr std::string_view kUrnPrefix = "urn:uuid:";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_hyphen_position(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

// Positions in the message count from 1, so offset 0 is reported as position 1.
std::string invalid_character(std::size_t offset) {
  return fmt::format("invalid character at position {}", offset + 1);
}

// Reads `digits` (32 hex digits, or the hyphenated form when `hyphenated`); `offset` is
// where it starts in the caller's text, so positions in reasons refer to the whole text.
std::expected<Uuid, std::string> read_groups(std::string_view digits, std::size_t offset, bool hyphenated) {
  // A misplaced or missing hyphen is only noted, so that an invalid character further on is still
  // the reason reported.
  bool layout_ok = true;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const char c = digits[i];
    if (c == '-') {
      if (!hyphenated || !is_hyphen_position(i)) layout_ok = false;
    } else if (hex_value(c) < 0) {
      return std::unexpected(invalid_character(offset + i));
    } else if (hyphenated && is_hyphen_position(i)) {
      layout_ok = false;
    }
  }
  // Past this check exactly 32 hex digits remain. Without it, 36 digits and no hyphen would reach
  // index 17 of the 16-byte array below.
  if (!layout_ok) return std::unexpected(std::string("invalid group layout"));

  std::array<std::uint8_t, 16> bytes{};
  std::size_t nibble = 0;
  for (char c : digits) {
    if (c == '-') continue;
    const auto v = static_cast<std::uint8_t>(hex_value(c));
    // The first digit of a pair is the high half: "4f" stores 0x40, then 0x40 | 0x0f = 0x4f.
    bytes[nibble / 2] = static_cast<std::uint8_t>(nibble % 2 == 0 ? v << 4 : bytes[nibble / 2] | v);
    ++nibble;
  }
  return Uuid(bytes);
}

// Folds only `a`, so `b` must already be lowercase, as kUrnPrefix is.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

}  // namespace

std::expected<Uuid, std::string> Uuid::parse(std::string_view text) {
  switch (text.size()) {
    case 32:
      return read_groups(text, 0, false);
    case kHyphenated:
      return read_groups(text, 0, true);
    case kHyphenated + 2:
      if (text.front() != '{') return std::unexpected(invalid_character(0));
      if (text.back() != '}') return std::unexpected(invalid_character(text.size() - 1));
      return read_groups(text.substr(1, kHyphenated), 1, true);
    case kHyphenated + kUrnPrefix.size():
      if (!equals_ignoring_ascii_case(text.substr(0, kUrnPrefix.size()), kUrnPrefix)) {
        return std::unexpected(std::string("invalid prefix: expected \"urn:uuid:\""));
      }
      return read_groups(text.substr(kUrnPrefix.size()), kUrnPrefix.size(), true);
    default:
      return std::unexpected(
          fmt::format("invalid length: expected 32, 36, 38 or 45 characters, found {}", text.size()));
  }
}

Uuid Uuid::new_v4() {
  std::array<std::uint8_t, 16> bytes{};
  fill_random(bytes);
  // Six of the 128 bits are fixed: 0xff becomes 0x4f here and 0xbf in byte 8.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // variant 10 (RFC 4122)
  return Uuid(bytes);
}

// Writes exactly 36 characters and no terminator, so `out` needs room for kHyphenated. Hyphens go
// before bytes 4, 6, 8 and 10, which puts them at 8, 13, 18 and 23 in the text, as
// is_hyphen_position expects.
void Uuid::write_to(char* out) const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::size_t pos = 0;
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out[pos++] = '-';
    out[pos++] = kDigits[bytes_[i] >> 4];
    out[pos++] = kDigits[bytes_[i] & 0x0f];
  }
}

std::string Uuid::to_string() const {
  std::string text(kHyphenated, '\0');
  write_to(text.data());
  return text;
}

bool Uuid::is_nil() const {
  for (std::uint8_t b : bytes_) {
    if (b != 0) return false;
  }
  return true;
}

}  // namespace quarn::core
