#pragma once

// The Unicode Bidirectional Algorithm over one caption, through ICU's ubidi: paragraphs
// with their base levels, and lines turned into visual order. Positions are byte
// offsets into the UTF-8 text; ICU's UTF-16 indices stay inside.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/ui/bidi/line_wrap.hpp"
#include "quarn/ui/bidi/text_direction.hpp"

struct UBiDi;

namespace quarn::ui::bidi {

enum class BidiError {
  TooLong,   // more than ICU's 32-bit lengths hold
  Analysis,  // ICU refused (out of memory)
};

struct BidiParagraph {
  ByteRange range;  // including its paragraph separator, if any
  std::uint8_t level = 0;

  bool right_to_left() const { return (level & 1) != 0; }
};

class BidiAnalysis {
 public:
  // Analyses text, which must outlive the analysis. With a base direction every paragraph
  // takes it; without, each paragraph takes the direction of its first strong character
  // (left to right when it has none).
  static std::expected<BidiAnalysis, BidiError> analyse(std::string_view text,
                                                        std::optional<TextDirection> base);

  std::string_view text() const { return text_; }
  std::span<const BidiParagraph> paragraphs() const { return paragraphs_; }

  struct Closer {
    void operator()(UBiDi* bidi) const;
  };

 private:
  friend std::string reorder_line(const BidiAnalysis&, const BidiParagraph&, ByteRange);
  BidiAnalysis() = default;

  std::string_view text_;
  std::vector<char16_t> units_;            // ICU keeps a pointer to these
  std::vector<std::size_t> byte_of_unit_;  // units_.size() + 1 entries
  std::vector<std::int32_t> unit_of_byte_;  // text_.size() + 1 entries
  std::unique_ptr<UBiDi, Closer> bidi_;
  std::vector<BidiParagraph> paragraphs_;
};

// The line (a byte range inside the paragraph) in visual order: runs of odd level are
// written back to front by clusters (a character with the marks that follow it, so the
// marks stay after their base), runs of even level as they are. Brackets are not
// mirrored. An empty range gives an empty text.
std::string reorder_line(const BidiAnalysis& analysis, const BidiParagraph& paragraph, ByteRange line);

}  // namespace quarn::ui::bidi
