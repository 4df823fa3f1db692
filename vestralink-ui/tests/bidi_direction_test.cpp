#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "quarn/ui/bidi/text_direction.hpp"

namespace quarn::ui::bidi {
namespace {

constexpr auto kRtl = TextDirection::RightToLeft;
constexpr auto kLtr = TextDirection::LeftToRight;

struct HintCase {
  std::string_view tag;
  std::optional<TextDirection> expected;
};

TEST(BidiDirectionHint, FromLanguageTag) {
  const HintCase cases[] = {
      {"ar", kRtl},
      {"AR", kRtl},
      {" ar\t", kRtl},
      {"he", kRtl},
      {"fa-IR", kRtl},
      {"ckb", kRtl},
      {"ckb-IQ", kRtl},
      {"syr", kRtl},
      {"de", kLtr},
      {"de-DE", kLtr},
      {"en-Arab", kRtl},      // the script decides
      {"en-arab", kRtl},      // in any case
      {"ar-Latn", kLtr},
      {"az-Arab-IR", kRtl},
      {"zh-Hant-TW", kLtr},
      {"zh-yue-Hant", kLtr},  // an extended language subtag is skipped
      {"zh-yue-Arab", kRtl},
      {"ar-aao-Latn", kLtr},
      {"sr_Cyrl", kLtr},      // "_" separates like "-"
      {"ur_Arab_PK", kRtl},
      {"ar-419", kRtl},       // not a script: the language decides
      {"en-Ar1b", kLtr},      // four characters that are not all letters
      {"ar--Latn", kRtl},     // an empty subtag ends the search
      {"ar-Latn1", kRtl},
      {"abcdefgh", kLtr},     // 8 letters is still a language
      {"x", std::nullopt},
      {"123", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"abcdefghi", std::nullopt},
      {"a1", std::nullopt},
      {"-ar", std::nullopt},
      {"\xC3\xA4r", std::nullopt},  // "är": not ASCII
  };
  for (const HintCase& c : cases) EXPECT_EQ(direction_hint(c.tag), c.expected) << "tag \"" << c.tag << '"';
}

TEST(BidiDirectionHint, RightToLeftCharacters) {
  const struct {
    std::string_view text;
    bool expected;
  } cases[] = {
      {"", false},
      {"Guten Tag, 12:30 \xE2\x80\x94 ok", false},  // an em dash
      {"\xD7\x90", true},                          // U+05D0 Hebrew alef
      {"abc \xD8\xA8", true},                      // U+0628
      {"\xDD\x90", true},                          // U+0750 Arabic Supplement
      {"\xEF\xAD\x90", true},                      // U+FB50 presentation form
      {"\xEF\xBB\xBB", true},                      // U+FEFB lam alef
      {"\xE2\x80\x8F", true},                      // U+200F right-to-left mark
      {"\xE2\x80\xAB", true},                      // U+202B
      {"\xE2\x80\xAE", true},                      // U+202E
      {"\xE2\x81\xA7", true},                      // U+2067
      {"\xE2\x80\x8E", false},                     // U+200E left-to-right mark
      {"\xEF\xBC\x81", false},                     // U+FF01, just past the blocks
      {"\xFF\xD8", false},                         // malformed bytes
  };
  for (const auto& c : cases) EXPECT_EQ(contains_right_to_left(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace quarn::ui::bidi
