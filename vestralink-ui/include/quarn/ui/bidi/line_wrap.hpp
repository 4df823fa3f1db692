#pragma once

// Greedy line breaking of one paragraph, on byte ranges of the (shaped) text, in logical
// order. Measuring is left to the caller, so the breaking can be tested without a font.

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

namespace quarn::ui::bidi {

struct ByteRange {
  std::size_t begin = 0;
  std::size_t end = 0;

  bool empty() const { return begin >= end; }
  std::size_t size() const { return empty() ? 0 : end - begin; }
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// Whether text[begin, end) fits on one line. Widths grow with the range, so once a
// range does not fit no longer one from the same start does.
using LineFits = std::function<bool(std::size_t begin, std::size_t end)>;

// The lines of paragraph in text: it breaks after white space, and a word that is wider
// than a line by itself is cut after the last whole character (with its marks) that
// fits; the first character always stays on its line, even when it alone is too wide.
// An empty paragraph gives one empty line.
std::vector<ByteRange> wrap_paragraph(std::string_view text, ByteRange paragraph, const LineFits& line_fits);

}  // namespace quarn::ui::bidi
