#include "quarn/ui/bidi/line_wrap.hpp"

#include <algorithm>

#include "bidi/code_points.hpp"
#include "quarn/core/unicode.hpp"

namespace quarn::ui::bidi {
namespace {

// The end of the chunk that starts at pos: just after the next white-space character,
// or the paragraph's end.
std::size_t chunk_end(std::string_view text, std::size_t pos, std::size_t limit) {
  while (pos < limit) {
    if (core::unicode::is_white_space(detail::next_code_point(text, pos))) break;
  }
  return std::min(pos, limit);
}

// The end of the longest run of whole clusters from start that fits (at least the first
// cluster), scanning no further than limit.
std::size_t longest_fitting_run(std::string_view text, std::size_t start, std::size_t limit,
                                const LineFits& line_fits) {
  std::size_t run = detail::cluster_end(text, start, limit);
  while (run < limit) {
    const std::size_t next = detail::cluster_end(text, run, limit);
    if (!line_fits(start, next)) break;
    run = next;
  }
  return run;
}

bool only_white_space(std::string_view text, std::size_t pos, std::size_t limit) {
  while (pos < limit) {
    if (!core::unicode::is_white_space(detail::next_code_point(text, pos))) return false;
  }
  return true;
}

}  // namespace

std::vector<ByteRange> wrap_paragraph(std::string_view text, ByteRange paragraph, const LineFits& line_fits) {
  const std::size_t begin = std::min(paragraph.begin, text.size());
  const std::size_t end = std::clamp(paragraph.end, begin, text.size());
  std::vector<ByteRange> lines;
  std::size_t start = begin;      // where the current line starts
  std::size_t committed = begin;  // the end of the last chunk that fit on it
  for (std::size_t pos = begin; pos < end;) {
    const std::size_t chunk = chunk_end(text, pos, end);
    pos = chunk;
    if (committed > start && !line_fits(start, chunk)) {
      lines.push_back({start, committed});
      start = committed;
    }
    // A chunk (a word with its blank) wider than the line by itself is cut at character
    // boundaries. White space left over after the cut stays on the line (its end is
    // trimmed when drawn) rather than starting the next line with a blank or making a
    // line of its own.
    while (start < chunk && !line_fits(start, chunk)) {
      const std::size_t run = longest_fitting_run(text, start, chunk, line_fits);
      if (run >= chunk || only_white_space(text, run, chunk)) break;
      lines.push_back({start, run});
      start = run;
    }
    committed = chunk;
  }
  if (start < committed || lines.empty()) lines.push_back({start, committed});
  return lines;
}

}  // namespace quarn::ui::bidi
