/*
 * Answers two questions about direction: which way a language tag suggests text runs, and whether
 * a text holds right-to-left characters at all. For a tag, an explicit script subtag wins over the
 * language, and a tag without a usable language gives no hint. The lists hold lower-case entries,
 * so subtags are lowered into a small buffer before they are looked up.
 */
#include "quarn/ui/bidi/text_direction.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "bidi/code_points.hpp"
#include "quarn/core/unicode.hpp"

namespace quarn::ui::bidi {
namespace {

constexpr std::array<std::string_view, 10> kRightToLeftScripts{
    "adlm", "arab", "hebr", "mand", "nkoo", "rohg", "samr", "syrc", "thaa", "yezi",
};
constexpr std::array<std::string_view, 14> kRightToLeftLanguages{
    "ar", "dv", "fa", "he", "iw", "ji", "ps", "sd", "ug", "ur", "yi", "arc", "ckb", "syr",
};
// Also the size of the buffer for lowering; direction_hint turns away a longer language before it
// gets there, as lower would cut it short.
constexpr std::size_t kMaxSubtag = 8;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool all_ascii_letters(std::string_view s) { return std::all_of(s.begin(), s.end(), is_ascii_letter); }
bool is_separator(char c) { return c == '-' || c == '_'; }

// Lower-cases a subtag of at most kMaxSubtag ASCII letters into buf.
std::string_view lower(std::string_view s, std::array<char, kMaxSubtag>& buf) {
  const std::size_t n = std::min(s.size(), buf.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char c = s[i];
    buf[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return {buf.data(), n};
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view lowered) {
  return std::find(list.begin(), list.end(), lowered) != list.end();
}

}  // namespace

std::optional<TextDirection> direction_hint(std::string_view language_tag) {
  const std::string_view tag = core::unicode::trim_white_space(language_tag);
  const auto cut = std::find_if(tag.begin(), tag.end(), is_separator);
  const std::string_view language = tag.substr(0, static_cast<std::size_t>(cut - tag.begin()));
  // An empty tag or a single letter such as "C" ends here, leaving the direction to be found from
  // the text itself.
  if (language.size() < 2 || language.size() > kMaxSubtag || !all_ascii_letters(language)) return std::nullopt;

  std::array<char, kMaxSubtag> buf{};
  std::size_t pos = language.size();
  // Each round steps over one separator and reads the subtag behind it, until a script or anything
  // other than a three-letter subtag ends the search.
  while (pos < tag.size()) {
    ++pos;  // the separator
    std::size_t end = pos;
    while (end < tag.size() && !is_separator(tag[end])) ++end;
    const std::string_view subtag = tag.substr(pos, end - pos);
    pos = end;
    // Extended language subtags ("zh-yue-Hant") stand before the script.
    if (subtag.size() == 3 && all_ascii_letters(subtag)) continue;
    // The script decides in both directions: "az-Arab" is right to left although "az" is not
    // listed, and "ar-Latn" is left to right although "ar" is.
    if (subtag.size() == 4 && all_ascii_letters(subtag)) {
      return listed(kRightToLeftScripts, lower(subtag, buf)) ? TextDirection::RightToLeft
                                                             : TextDirection::LeftToRight;
    }
    break;  // a region, variant or anything else: the language decides
  }
  // "ar-EG" arrives here because its region stops the loop. A well-formed but unlisted language
  // gives LeftToRight, not an empty result.
  return listed(kRightToLeftLanguages, lower(language, buf)) ? TextDirection::RightToLeft
                                                             : TextDirection::LeftToRight;
}

bool contains_right_to_left(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t cp = detail::next_code_point(text, pos);
    // Besides the letter blocks, the invisible right-to-left mark, embedding, override and isolate
    // count, as they change the order of otherwise left-to-right text. A malformed byte decodes to
    // U+FFFD, which lies outside every range.
    if ((cp >= 0x0590 && cp <= 0x08FF) || (cp >= 0xFB1D && cp <= 0xFDFF) || (cp >= 0xFE70 && cp <= 0xFEFF) ||
        cp == 0x200F || cp == 0x202B || cp == 0x202E || cp == 0x2067) {
      return true;
    }
  }
  return false;
}

}  // namespace quarn::ui::bidi
