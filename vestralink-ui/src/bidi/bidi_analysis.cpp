/*
 * Runs the Unicode bidirectional algorithm through ICU over UTF-8 text and returns single lines in
 * visual order. ICU works on UTF-16 units, so analyse converts the text once and keeps two maps,
 * from bytes to units and back; everything outside the ICU calls is expressed in byte ranges.
 * analyse must succeed first, and reorder_line then takes a line of one of its paragraphs and
 * reads the shared units, maps and ICU object. Lines are reordered after wrapping, because the
 * visual order depends on where a line begins and ends.
 */
#include "quarn/ui/bidi/bidi_analysis.hpp"

#include <algorithm>
#include <limits>

#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include "bidi/code_points.hpp"
#include "quarn/core/utf8.hpp"

namespace quarn::ui::bidi {
namespace {

using BidiHandle = std::unique_ptr<UBiDi, BidiAnalysis::Closer>;

// Returns an empty handle on failure. The run count of 0 leaves ICU to allocate memory for runs
// when it needs it.
BidiHandle open_bidi(std::int32_t length) {
  UErrorCode status = U_ZERO_ERROR;
  BidiHandle bidi(ubidi_openSized(length, 0, &status));
  if (U_FAILURE(status)) bidi.reset();
  return bidi;
}

// Appends text[range] with its clusters in reverse order. The toolkit draws every glyph
// left to right, so a bracket of a right-to-left run is written as its mirror image: an
// Arabic "(x)" must still read as opening before closing.
void append_reversed(std::string& out, std::string_view text, ByteRange range) {
  // Clusters can only be found walking forwards, so their starts are collected first and then
  // visited from the back. Marks stay behind their base: a base with a mark followed by a second
  // base comes out as the second base, then the first with its mark.
  std::vector<std::size_t> starts;
  for (std::size_t pos = range.begin; pos < range.end; pos = detail::cluster_end(text, pos, range.end)) {
    starts.push_back(pos);
  }
  std::size_t end = range.end;
  for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
    std::size_t after_base = *it;
    const char32_t base = detail::next_code_point(text, after_base);
    const UChar32 mirrored = u_isMirrored(static_cast<UChar32>(base)) ? u_charMirror(static_cast<UChar32>(base))
                                                                       : static_cast<UChar32>(base);
    // A malformed byte also decodes to kReplacement and has to be copied as it came, not encoded
    // anew. For a mirrored base only the base is replaced; the marks after it are still copied.
    if (base != detail::kReplacement && mirrored != static_cast<UChar32>(base)) {
      core::utf8::append(out, static_cast<char32_t>(mirrored));
      out.append(text.substr(after_base, end - after_base));
    } else {
      out.append(text.substr(*it, end - *it));
    }
    end = *it;
  }
}

}  // namespace

void BidiAnalysis::Closer::operator()(UBiDi* bidi) const { ubidi_close(bidi); }

std::expected<BidiAnalysis, BidiError> BidiAnalysis::analyse(std::string_view text,
                                                             std::optional<TextDirection> base) {
  // UTF-16 never needs more units than UTF-8 has bytes.
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return std::unexpected(BidiError::TooLong);
  }
  BidiAnalysis analysis;
  analysis.text_ = text;
  analysis.units_.reserve(text.size());
  analysis.byte_of_unit_.reserve(text.size() + 1);
  analysis.unit_of_byte_.assign(text.size() + 1, 0);
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t begin = pos;
    const char32_t cp = detail::next_code_point(text, pos);
    const auto unit = static_cast<std::int32_t>(analysis.units_.size());
    // Bytes inside a sequence map to its first unit, so no offset is left unmapped.
    std::fill(analysis.unit_of_byte_.begin() + static_cast<std::ptrdiff_t>(begin),
              analysis.unit_of_byte_.begin() + static_cast<std::ptrdiff_t>(pos), unit);
    if (U16_LENGTH(cp) == 1) {
      analysis.units_.push_back(static_cast<char16_t>(cp));
      analysis.byte_of_unit_.push_back(begin);
    } else {
      analysis.units_.push_back(static_cast<char16_t>(U16_LEAD(cp)));
      analysis.units_.push_back(static_cast<char16_t>(U16_TRAIL(cp)));
      analysis.byte_of_unit_.push_back(begin);
      analysis.byte_of_unit_.push_back(begin);
    }
  }
  const auto length = static_cast<std::int32_t>(analysis.units_.size());
  // Both maps get an entry for the end of the text, so that exclusive range ends can be converted
  // as well. For "a" followed by a four-byte character the units start at bytes 0, 1, 1 with the
  // end at 5, and bytes 0 to 5 map to units 0, 1, 1, 1, 1, 3.
  analysis.unit_of_byte_[text.size()] = length;
  analysis.byte_of_unit_.push_back(text.size());

  analysis.bidi_ = open_bidi(length);
  if (!analysis.bidi_) return std::unexpected(BidiError::Analysis);
  // Without a given base each paragraph takes its direction from its first strong character, left
  // to right if there is none. A given base applies to all paragraphs.
  UBiDiLevel level = UBIDI_DEFAULT_LTR;
  if (base) level = *base == TextDirection::RightToLeft ? 1 : 0;
  UErrorCode status = U_ZERO_ERROR;
  // ICU keeps a pointer to the units instead of copying them, so they must stay unchanged and in
  // place for as long as bidi_ is used.
  ubidi_setPara(analysis.bidi_.get(), reinterpret_cast<const UChar*>(analysis.units_.data()), length, level,
                nullptr, &status);
  if (U_FAILURE(status)) return std::unexpected(BidiError::Analysis);

  const std::int32_t count = ubidi_countParagraphs(analysis.bidi_.get());
  for (std::int32_t i = 0; i < count; ++i) {
    std::int32_t start = 0;
    std::int32_t limit = 0;
    UBiDiLevel para_level = 0;
    ubidi_getParagraphByIndex(analysis.bidi_.get(), i, &start, &limit, &para_level, &status);
    if (U_FAILURE(status)) return std::unexpected(BidiError::Analysis);
    analysis.paragraphs_.push_back(
        {{analysis.byte_of_unit_[static_cast<std::size_t>(start)], analysis.byte_of_unit_[static_cast<std::size_t>(limit)]},
         para_level});
  }
  return analysis;
}

std::string reorder_line(const BidiAnalysis& analysis, const BidiParagraph& paragraph, ByteRange line) {
  const std::string_view text = analysis.text_;
  // ubidi_setLine rejects a line that crosses a paragraph boundary, so the range is first confined
  // to the paragraph.
  const std::size_t begin = std::clamp(line.begin, paragraph.range.begin, paragraph.range.end);
  const std::size_t end = std::clamp(line.end, begin, paragraph.range.end);
  if (begin >= end || end > text.size()) return {};

  const std::int32_t first = analysis.unit_of_byte_[begin];
  const std::int32_t limit = analysis.unit_of_byte_[end];
  BidiHandle bidi = open_bidi(limit - first);
  UErrorCode status = U_ZERO_ERROR;
  if (bidi) ubidi_setLine(analysis.bidi_.get(), first, limit, bidi.get(), &status);
  // Counting the runs also computes them, so a failed allocation shows up in status here, before
  // ubidi_getVisualRun is called.
  const std::int32_t runs = bidi && U_SUCCESS(status) ? ubidi_countRuns(bidi.get(), &status) : 0;
  if (!bidi || U_FAILURE(status)) {
    // Only an allocation can fail here; logical order still shows every character.
    return std::string(text.substr(begin, end - begin));
  }

  std::string out;
  out.reserve(end - begin);
  for (std::int32_t i = 0; i < runs; ++i) {
    std::int32_t start = 0;
    std::int32_t length = 0;
    // Runs come in order from left to right on screen, but start is a logical position relative to
    // the line. If the line begins at unit 10, a run with start 3 and length 4 covers units 13 up
    // to 17.
    const UBiDiDirection direction = ubidi_getVisualRun(bidi.get(), i, &start, &length);
    const ByteRange run{analysis.byte_of_unit_[static_cast<std::size_t>(first + start)],
                        analysis.byte_of_unit_[static_cast<std::size_t>(first + start + length)]};
    if (direction == UBIDI_RTL) {
      append_reversed(out, text, run);
    } else {
      out.append(text.substr(run.begin, run.size()));
    }
  }
  return out;
}

}  // namespace quarn::ui::bidi
