/*
 * Replaces Arabic letters by the presentation forms that fit their neighbours, for a renderer that
 * draws one glyph per code point. The text is decoded into code points that remember their byte
 * ranges; each letter then looks past combining marks to the neighbour on either side and picks
 * its form from the table. Neighbours are judged on the input, never on forms already written. Lam
 * followed by an alef becomes a single ligature, and whatever the table does not hold is copied
 * byte for byte. The input must be in logical order, so shaping comes before any reordering.
 */
#include "quarn/ui/bidi/arabic_shaping.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "bidi/code_points.hpp"
#include "quarn/core/utf8.hpp"

namespace quarn::ui::bidi {
namespace {

// One table row. The forms of a letter are consecutive code points in the order of FormOffset, so
// the first one and a count are enough: 0x0628 has four, from 0xFE8F (isolated) to 0xFE92
// (medial). A count of 2 means isolated and final only, 1 means isolated only.
struct Letter {
  char32_t letter;
  char32_t isolated;
  std::uint8_t count;
};

// Sorted by letter. The forms are those of the Arabic Presentation Forms-A and -B
// blocks (the letters' <isolated>, <final>, <initial> and <medial> compatibility
// decompositions); a test checks every row against the Unicode data files.
constexpr std::array<Letter, 52> kLetters{{
    {0x0621, 0xFE80, 1}, {0x0622, 0xFE81, 2}, {0x0623, 0xFE83, 2}, {0x0624, 0xFE85, 2},
    {0x0625, 0xFE87, 2}, {0x0626, 0xFE89, 4}, {0x0627, 0xFE8D, 2}, {0x0628, 0xFE8F, 4},
    {0x0629, 0xFE93, 2}, {0x062A, 0xFE95, 4}, {0x062B, 0xFE99, 4}, {0x062C, 0xFE9D, 4},
    {0x062D, 0xFEA1, 4}, {0x062E, 0xFEA5, 4}, {0x062F, 0xFEA9, 2}, {0x0630, 0xFEAB, 2},
    {0x0631, 0xFEAD, 2}, {0x0632, 0xFEAF, 2}, {0x0633, 0xFEB1, 4}, {0x0634, 0xFEB5, 4},
    {0x0635, 0xFEB9, 4}, {0x0636, 0xFEBD, 4}, {0x0637, 0xFEC1, 4}, {0x0638, 0xFEC5, 4},
    {0x0639, 0xFEC9, 4}, {0x063A, 0xFECD, 4}, {0x0641, 0xFED1, 4}, {0x0642, 0xFED5, 4},
    {0x0643, 0xFED9, 4}, {0x0644, 0xFEDD, 4}, {0x0645, 0xFEE1, 4}, {0x0646, 0xFEE5, 4},
    {0x0647, 0xFEE9, 4}, {0x0648, 0xFEED, 2}, {0x0649, 0xFEEF, 2}, {0x064A, 0xFEF1, 4},
    {0x0671, 0xFB50, 2}, {0x0679, 0xFB66, 4}, {0x067E, 0xFB56, 4}, {0x0686, 0xFB7A, 4},
    {0x0688, 0xFB88, 2}, {0x0691, 0xFB8C, 2}, {0x0698, 0xFB8A, 2}, {0x06A9, 0xFB8E, 4},
    {0x06AF, 0xFB92, 4}, {0x06BA, 0xFB9E, 2}, {0x06BE, 0xFBAA, 4}, {0x06C0, 0xFBA4, 2},
    {0x06C1, 0xFBA6, 4}, {0x06CC, 0xFBFC, 4}, {0x06D2, 0xFBAE, 2}, {0x06D3, 0xFBB0, 2},
}};

struct Range {
  char32_t first;
  char32_t last;
};

// Combining marks of Latin, Hebrew and Arabic: they do not break a join.
constexpr std::array<Range, 13> kTransparent{{
    {0x0300, 0x036F}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2}, {0x05C4, 0x05C5},
    {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670}, {0x06D6, 0x06DC},
    {0x06DF, 0x06E4}, {0x06E7, 0x06E8}, {0x06EA, 0x06ED},
}};

constexpr char32_t kLam = 0x0644;
constexpr char32_t kTatweel = 0x0640;
constexpr char32_t kZeroWidthJoiner = 0x200D;

enum FormOffset : char32_t { kIsolated = 0, kFinal = 1, kInitial = 2, kMedial = 3 };

const Letter* find_letter(char32_t cp) {
  // The binary search relies on the table being sorted by letter; a row out of order could make
  // letters impossible to find.
  const auto* it = std::lower_bound(kLetters.begin(), kLetters.end(), cp,
                                    [](const Letter& l, char32_t c) { return l.letter < c; });
  return it != kLetters.end() && it->letter == cp ? &*it : nullptr;
}

// The isolated lam-alef ligature for the alef after a lam; its final form is one higher.
std::optional<char32_t> lam_alef_ligature(char32_t alef) {
  switch (alef) {
    case 0x0622: return 0xFEF5;
    case 0x0623: return 0xFEF7;
    case 0x0625: return 0xFEF9;
    case 0x0627: return 0xFEFB;
    default: return std::nullopt;
  }
}

// A right-joining letter such as alef accepts a join from the letter before it but passes none on,
// so it is missing here and present in joins_to_previous.
bool joins_to_next(JoiningType t) { return t == JoiningType::DualJoining || t == JoiningType::JoinCausing; }
bool joins_to_previous(JoiningType t) {
  return t == JoiningType::RightJoining || t == JoiningType::DualJoining || t == JoiningType::JoinCausing;
}

struct CodePoint {
  char32_t cp;
  std::size_t begin;  // byte range in the input
  std::size_t end;
};

bool holds_table_letter(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (find_letter(detail::next_code_point(text, pos)) != nullptr) return true;
  }
  return false;
}

}  // namespace

JoiningType arabic_joining(char32_t cp) {
  for (const Range& r : kTransparent) {
    if (cp >= r.first && cp <= r.last) return JoiningType::Transparent;
  }
  if (cp == kTatweel || cp == kZeroWidthJoiner) return JoiningType::JoinCausing;
  if (const Letter* letter = find_letter(cp)) {
    // The joining type follows from the number of forms. Hamza, with a count of 1, falls through
    // to NonJoining.
    if (letter->count == 4) return JoiningType::DualJoining;
    if (letter->count == 2) return JoiningType::RightJoining;
  }
  return JoiningType::NonJoining;
}

std::optional<ArabicForms> arabic_forms(char32_t cp) {
  const Letter* letter = find_letter(cp);
  if (letter == nullptr) return std::nullopt;
  return ArabicForms{letter->isolated, letter->count};
}

ShapedText shape_arabic(std::string_view text) {
  if (!holds_table_letter(text)) return ShapedText(text);

  std::vector<CodePoint> cps;
  // The byte count is an upper bound for the number of code points, so the vector never grows
  // during the loop.
  cps.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t begin = pos;
    const char32_t cp = detail::next_code_point(text, pos);
    cps.push_back({cp, begin, pos});
  }
  // Neighbours of a letter skip the marks in both directions.
  const auto previous_non_mark = [&](std::size_t i) -> std::optional<std::size_t> {
    while (i > 0) {
      --i;
      if (!detail::is_mark(cps[i].cp)) return i;
    }
    return std::nullopt;
  };
  const auto next_non_mark = [&](std::size_t i) -> std::optional<std::size_t> {
    for (++i; i < cps.size(); ++i) {
      if (!detail::is_mark(cps[i].cp)) return i;
    }
    return std::nullopt;
  };

  std::string out;
  out.reserve(text.size() + text.size() / 2);  // most forms take 3 bytes where letters take 2
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const Letter* letter = find_letter(cps[i].cp);
    // Tatweel and the zero width joiner are not in the table either: they are copied here and act
    // only as neighbours that cause a join.
    if (letter == nullptr) {
      // Copied as bytes, so malformed input passes through as it came.
      out.append(text.substr(cps[i].begin, cps[i].end - cps[i].begin));
      continue;
    }
    const auto prev = previous_non_mark(i);
    const auto next = next_non_mark(i);
    const bool prev_joins = prev && joins_to_next(arabic_joining(cps[*prev].cp));
    const bool next_joins = next && joins_to_previous(arabic_joining(cps[*next].cp));

    if (letter->letter == kLam && next) {
      if (const auto ligature = lam_alef_ligature(cps[*next].cp)) {
        // In beh, lam, alef the beh takes its initial form 0xFE91 and joins the lam, so the
        // ligature is the final one, 0xFEFB + 1 = 0xFEFC.
        core::utf8::append(out, *ligature + (prev_joins ? kFinal : kIsolated));
        // The marks between lam and alef follow the ligature once.
        for (std::size_t m = i + 1; m < *next; ++m) {
          out.append(text.substr(cps[m].begin, cps[m].end - cps[m].begin));
        }
        // Moves on to the alef, which the loop's increment then steps past. The letter after it
        // still finds the alef as its previous neighbour, and as alef does not join onwards, that
        // letter starts a new joined group.
        i = *next;
        continue;
      }
    }

    char32_t offset = kIsolated;
    // Three beh in a row become 0xFE91, 0xFE92 and 0xFE90: initial, medial and final. The last has
    // no next letter and is therefore handled by the branch below.
    if (letter->count == 4 && next) {
      if (prev_joins && next_joins) {
        offset = kMedial;
      } else if (prev_joins) {
        offset = kFinal;
      } else if (next_joins) {
        offset = kInitial;
      }
    } else if (prev_joins && letter->count > 1) {
      // Reached by letters with two forms and by four-form letters at the end of the text. The
      // count check keeps hamza isolated even after a letter that joins onwards.
      offset = kFinal;
    }
    core::utf8::append(out, letter->isolated + offset);
  }
  return ShapedText(std::move(out));
}

}  // namespace quarn::ui::bidi
