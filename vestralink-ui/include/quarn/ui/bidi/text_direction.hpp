#pragma once

// Which way a caption runs: the hint its language tag gives, and whether the text holds
// anything that is written right to left at all.

#include <optional>
#include <string_view>

namespace quarn::ui::bidi {

enum class TextDirection { LeftToRight, RightToLeft };

// The direction a BCP 47 style language tag implies ("ar", "en-Arab", "sr_Cyrl"): the
// script subtag decides when there is one, else the language. None when the language
// subtag is not 2 to 8 ASCII letters.
std::optional<TextDirection> direction_hint(std::string_view language_tag);

// True when some code point is of a right-to-left block (Hebrew, Arabic, Syriac, Thaana,
// NKo, Samaritan, Mandaic and their presentation forms) or one of the right-to-left
// marks, embeddings, overrides and isolates.
bool contains_right_to_left(std::string_view text);

}  // namespace quarn::ui::bidi
