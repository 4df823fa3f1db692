/*
 * Draws a caption that may contain right-to-left text as a wrapped ImGui label. Text without such
 * characters goes straight to ImGui's own wrapping. Otherwise the caption is shaped, analysed,
 * split into lines in logical order and reordered line by line, and each line is measured and
 * drawn on its own. Both paths reserve their space with a Dummy item and record the original
 * caption for accessibility, not the shaped or reordered string.
 */
#include "quarn/ui/bidi/bidi_label.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "bidi/code_points.hpp"
#include "quarn/core/unicode.hpp"
#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/bidi/arabic_shaping.hpp"
#include "quarn/ui/bidi/bidi_analysis.hpp"
#include "quarn/ui/bidi/text_direction.hpp"
#include "quarn/ui/mirelo/fonts.hpp"
#include "quarn/ui/mirelo/tokens.hpp"

namespace quarn::ui::bidi {
namespace {

// A line ready to draw: the text is already in visual order, and the direction is that of its
// paragraph, which decides the edge it is aligned to.
struct VisualLine {
  std::string text;
  ImVec2 extent;
  bool right_to_left = false;
};

// ImGui takes a wrap width of 0 as no wrapping, which is what measuring a single line needs.
ImVec2 text_extent(const ImFont& font, float size, std::string_view text, float wrap_width = 0.0F) {
  return font.CalcTextSizeA(size, FLT_MAX, wrap_width, text.data(), text.data() + text.size());
}

// The range without the line feeds and carriage returns that end it.
ByteRange without_line_breaks(std::string_view text, ByteRange range) {
  while (range.end > range.begin && (text[range.end - 1] == '\n' || text[range.end - 1] == '\r')) --range.end;
  return range;
}

// The range without the White_Space characters that end it.
ByteRange without_trailing_space(std::string_view text, ByteRange range) {
  // kept moves up behind each character that is not white space, so "ab  " ends at 2 and a range
  // of blanks alone becomes empty.
  std::size_t kept = range.begin;
  for (std::size_t pos = range.begin; pos < range.end;) {
    if (!core::unicode::is_white_space(detail::next_code_point(text.substr(0, range.end), pos))) kept = pos;
  }
  return {range.begin, kept};
}

// The caption as ImGui's own wrapping label: for text with nothing right to left, and
// the fallback when the analysis cannot run.
void plain_label(std::string_view text, const ImFont& font, float size, float wrap_width, ImU32 colour) {
  // The position is read first because Dummy moves the cursor on.
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImGui::Dummy(text_extent(font, size, text, wrap_width));
  ImGui::GetWindowDrawList()->AddText(&font, size, origin, colour, text.data(), text.data() + text.size(),
                                      wrap_width);
}

std::vector<VisualLine> visual_lines(const BidiAnalysis& analysis, const ImFont& font, float size,
                                     float wrap_width) {
  const std::string_view shaped = analysis.text();
  const LineFits fits = [&](std::size_t begin, std::size_t end) {
    return line_fits(font, size, wrap_width, shaped, {begin, end});
  };
  std::vector<VisualLine> lines;
  for (const BidiParagraph& paragraph : analysis.paragraphs()) {
    // Wrapping measures the shaped text, since joined forms can differ in width from the plain
    // letters. A paragraph holding only a line break still yields one empty line and so keeps its
    // row.
    for (const ByteRange line : wrap_paragraph(shaped, without_line_breaks(shaped, paragraph.range), fits)) {
      // Trailing blanks are dropped before reordering, so they do not count in the extent used to
      // align the line.
      std::string visual = reorder_line(analysis, paragraph, without_trailing_space(shaped, line));
      const ImVec2 extent = text_extent(font, size, visual);
      lines.push_back({std::move(visual), extent, paragraph.right_to_left()});
    }
  }
  return lines;
}

}  // namespace

bool line_fits(const ImFont& font, float size, float wrap_width, std::string_view text, ByteRange range) {
  // An infinite or NaN width means there is no limit to wrap at.
  if (!std::isfinite(wrap_width)) return true;
  const std::size_t begin = std::min(range.begin, text.size());
  const std::size_t end = std::clamp(range.end, begin, text.size());
  return text_extent(font, size, text.substr(begin, end - begin)).x <= wrap_width;
}

void bidi_label(std::string_view text, std::string_view language_tag, CaptionFont caption_font) {
  const ImFont& font = caption_font.font != nullptr ? *caption_font.font : *ImGui::GetFont();
  const float size = caption_font.size > 0.0F ? caption_font.size : font.FontSize;
  // The available width can be zero or negative in a narrow window, and 0 would switch wrapping
  // off in plain_label.
  const float wrap_width = std::max(ImGui::GetContentRegionAvail().x, 1.0F);
  const ImU32 colour = ImGui::GetColorU32(ImGuiCol_Text);

  const auto ordinary_label = [&] {
    plain_label(text, font, size, wrap_width, colour);
    record_last_item(WidgetRole::Label, text);
  };
  // Without a right-to-left character the hint plays no part.
  if (!contains_right_to_left(text)) return ordinary_label();
  const ShapedText shaped = shape_arabic(text);
  const auto analysis = BidiAnalysis::analyse(shaped.text(), direction_hint(language_tag));
  // The fallback draws the caller's text, not the shaped copy.
  if (!analysis) return ordinary_label();

  const std::vector<VisualLine> lines = visual_lines(*analysis, font, size, wrap_width);
  float height = 0.0F;
  float widest = 0.0F;
  for (const VisualLine& line : lines) {
    height += line.extent.y;
    widest = std::max(widest, line.extent.x);
  }
  // At least one row of body text, like an empty ordinary label of the theme.
  height = std::max(height, mirelo::kit_font(mirelo::text_size::kBody)->FontSize);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  // The full available width is reserved, not just the widest line, so that right-to-left lines
  // have an edge to align to.
  const float width = std::isfinite(wrap_width) ? wrap_width : widest;
  ImGui::Dummy(ImVec2(width, height));

  // A caption scrolled out of view skips the drawing but has already taken up its space, so the
  // layout does not shift.
  if (ImGui::IsItemVisible()) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    float y = origin.y;
    for (const VisualLine& line : lines) {
      // Right-to-left paragraphs end at the right edge; the others start at the left.
      const float x = line.right_to_left ? origin.x + width - line.extent.x : origin.x;
      draw->AddText(&font, size, ImVec2(x, y), colour, line.text.data(), line.text.data() + line.text.size());
      y += line.extent.y;
    }
  }
  record_last_item(WidgetRole::Label, text);
}

}  // namespace quarn::ui::bidi
