#pragma once

// Contextual shaping of Arabic letters into the Presentation Forms blocks. ImGui draws
// one glyph per code point with no shaping engine, so captions are shaped here, before
// they reach the font: every letter of the table becomes its isolated, final, initial
// or medial form, and lam followed by alef becomes one ligature.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quarn::ui::bidi {

enum class JoiningType : std::uint8_t {
  NonJoining,
  RightJoining,
  DualJoining,
  JoinCausing,
  Transparent,  // the marks: skipped when looking for the neighbours of a letter
};

JoiningType arabic_joining(char32_t cp);

struct ArabicForms {
  char32_t isolated;   // the following forms lie consecutively: final, initial, medial
  std::uint8_t count;  // 1, 2 or 4

  friend bool operator==(const ArabicForms&, const ArabicForms&) = default;
};

// The presentation forms of one of the 52 letters that are shaped; none for any other
// code point.
std::optional<ArabicForms> arabic_forms(char32_t cp);

// A shaped text that borrows its input when there was nothing to shape, so plain
// captions cost no copy. A borrowed text is valid only while the input is.
class ShapedText {
 public:
  explicit ShapedText(std::string_view borrowed) : value_(borrowed) {}
  explicit ShapedText(std::string owned) : value_(std::move(owned)) {}

  std::string_view text() const {
    if (const auto* owned = std::get_if<std::string>(&value_)) return *owned;
    return std::get<std::string_view>(value_);
  }
  bool borrowed() const { return std::holds_alternative<std::string_view>(value_); }

 private:
  std::variant<std::string_view, std::string> value_;
};

// The text with the letters of the table replaced by their contextual forms; the text
// itself when it holds none of them.
ShapedText shape_arabic(std::string_view text);

}  // namespace quarn::ui::bidi
