#pragma once

#include <string>
#include <string_view>

namespace quarn::core::unicode {

// The Unicode White_Space property (U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_white_space(char32_t scalar);

// The text without White_Space characters at either end. Trimming stops at the first
// byte that is not well-formed UTF-8, so the result never starts or ends inside a
// sequence that the input did not already break.
std::string_view trim_white_space(std::string_view text);

// Full Unicode upper-casing (root locale, so "ß" becomes "SS"); bytes that are not
// well-formed UTF-8 become U+FFFD.
std::string to_upper(std::string_view text);

}  // namespace quarn::core::unicode
