#pragma once

// One caption drawn with right-to-left support. ImGui lays text out strictly left to
// right, one glyph per code point; bidi_label shapes Arabic letters, orders each line
// visually and right-aligns right-to-left paragraphs. Text with no right-to-left
// character is an ordinary wrapping label.

#include <imgui.h>

#include <string_view>

#include "quarn/ui/bidi/line_wrap.hpp"

namespace quarn::ui::bidi {

// The font the caption is drawn in. The caption views pass the proportional font at
// 14 px, which has the Arabic and Hebrew fallbacks merged in, so presentation forms and
// Hebrew letters have glyphs.
struct CaptionFont {
  ImFont* font = nullptr;  // the current font when none is given
  float size = 0.0F;       // in pixels; the font's own size when not positive
};

// Whether text[range] laid out on one line in the font is at most wrap_width wide;
// always true for an infinite or undefined (NaN) wrap width.
bool line_fits(const ImFont& font, float size, float wrap_width, std::string_view text, ByteRange range);

// Draws the caption over the available width in the layout's text colour, taking the
// direction of its paragraphs from the language tag ("ar", "he-IL", "en-Arab") when the
// tag gives one. It is reported to the accessibility layer as a label named by the text
// as it came (not shaped, not reordered); afterwards it is ImGui's last item, so
// IsItemHovered() and friends apply to it.
void bidi_label(std::string_view text, std::string_view language_tag, CaptionFont caption_font);

}  // namespace quarn::ui::bidi
