#pragma once

// Walking caption text by code points and clusters. Captions come from the server and
// are meant to be UTF-8; a byte that does not start a well-formed sequence is taken as
// one code point of its own (U+FFFD for every decision) and copied unchanged, so no
// input can make the shaping, wrapping or reordering stop or lose text.

#include <cstddef>
#include <string_view>

#include "quarn/core/utf8.hpp"
#include "quarn/ui/bidi/arabic_shaping.hpp"

namespace quarn::ui::bidi::detail {

inline constexpr char32_t kReplacement = 0xFFFD;

// The code point at text[pos], advancing pos past it (by one byte when it is malformed).
inline char32_t next_code_point(std::string_view text, std::size_t& pos) {
  if (const auto scalar = core::utf8::decode(text, pos)) return *scalar;
  ++pos;
  return kReplacement;
}

inline bool is_mark(char32_t cp) { return arabic_joining(cp) == JoiningType::Transparent; }

// The end of the cluster that starts at pos: one code point and the marks after it,
// never beyond limit.
inline std::size_t cluster_end(std::string_view text, std::size_t pos, std::size_t limit) {
  if (pos >= limit) return limit;
  const std::string_view bounded = text.substr(0, limit);
  next_code_point(bounded, pos);
  while (pos < limit) {
    std::size_t next = pos;
    if (!is_mark(next_code_point(bounded, next))) break;
    pos = next;
  }
  return pos;
}

}  // namespace quarn::ui::bidi::detail
