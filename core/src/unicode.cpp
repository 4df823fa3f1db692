/*
 * Trims white space and upper-cases UTF-8 text by Unicode rules, with ICU supplying the character
 * data; trimming returns a view into the caller's bytes, upper-casing a new string.
 */
#include "quarn/core/unicode.hpp"

#include <cstddef>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "quarn/core/utf8.hpp"

namespace quarn::core::unicode {

bool is_white_space(char32_t scalar) { return u_isUWhiteSpace(static_cast<UChar32>(scalar)) != 0; }

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    const auto scalar = utf8::decode(text, next);
    if (!scalar || !is_white_space(*scalar)) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the lead byte of the last sequence (at most 4 bytes back).
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t next = start;
    const auto scalar = utf8::decode(text, next);
    // A sequence that decodes but stops short of end leaves stray bytes behind it, so the trim
    // stops there as it does on malformed text.
    if (!scalar || next != end || !is_white_space(*scalar)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string to_upper(std::string_view text) {
  icu::UnicodeString wide = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the machine's language: "i" gives "I" even
  // under Turkish settings.
  wide.toUpper(icu::Locale::getRoot());
  std::string out;
  wide.toUTF8String(out);
  return out;
}

}  // namespace quarn::core::unicode
