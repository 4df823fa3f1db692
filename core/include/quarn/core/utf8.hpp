#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::core::utf8 {

// Well-formed UTF-8 by RFC 3629 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid(std::string_view text);
// Offset of the first byte that breaks well-formedness, or none.
std::optional<std::size_t> first_invalid(std::string_view text);
// Number of Unicode scalar values; the text must be valid.
std::size_t count_scalars(std::string_view text);
// Appends the UTF-8 encoding of a scalar value (callers pass no surrogates).
void append(std::string& out, char32_t scalar);
// Decodes the scalar at text[pos], advancing pos; none at the end or on invalid bytes.
std::optional<char32_t> decode(std::string_view text, std::size_t& pos);
// The longest prefix of at most max_bytes that ends on a scalar boundary.
std::string_view truncate_bytes(std::string_view text, std::size_t max_bytes);
// The prefix holding at most max_scalars scalar values.
std::string_view truncate_scalars(std::string_view text, std::size_t max_scalars);

}  // namespace quarn::core::utf8
