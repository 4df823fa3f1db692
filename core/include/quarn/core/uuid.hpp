#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace quarn::core {

// A 128-bit identifier. Written as 36 lower-case hyphenated characters.
class Uuid {
 public:
  constexpr Uuid() = default;
  constexpr explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  // Accepts 32 hex digits, the hyphenated 8-4-4-4-12 form, that form in braces, or
  // behind "urn:uuid:" (prefix in any letter case); digits in either case.
  // The error is the reason text alone (callers add their own prefix).
  static std::expected<Uuid, std::string> parse(std::string_view text);

  // A random (version 4, RFC 4122 variant) identifier from the OS random source.
  static Uuid new_v4();

  std::string to_string() const;
  // Writes the 36 characters into out (no terminator).
  void write_to(char* out) const;

  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
  bool is_nil() const;

  friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace quarn::core

template <>
struct fmt::formatter<quarn::core::Uuid> : fmt::formatter<std::string_view> {
  auto format(const quarn::core::Uuid& id, fmt::format_context& ctx) const {
    char text[36];
    id.write_to(text);
    return fmt::formatter<std::string_view>::format(std::string_view(text, 36), ctx);
  }
};
