// The shaping tables against the Unicode Character Database as Debian ships it
// (package unicode-data), read at test time: the presentation forms from the
// compatibility decompositions of UnicodeData.txt, the joining types from
// ArabicShaping.txt.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "quarn/ui/bidi/arabic_shaping.hpp"

namespace quarn::ui::bidi {
namespace {

constexpr const char* kUnicodeData = "/usr/share/unicode/UnicodeData.txt";
constexpr const char* kArabicShaping = "/usr/share/unicode/ArabicShaping.txt";
constexpr std::array<const char*, 4> kFormTags{"<isolated>", "<final>", "<initial>", "<medial>"};

std::vector<std::string> split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::stringstream stream(line);
  for (std::string field; std::getline(stream, field, separator);) fields.push_back(field);
  return fields;
}

std::string trim(const std::string& s) {
  const auto begin = s.find_first_not_of(' ');
  if (begin == std::string::npos) return {};
  return s.substr(begin, s.find_last_not_of(' ') - begin + 1);
}

std::string u(char32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
  return buf;
}

char32_t parse_hex(const std::string& s) { return static_cast<char32_t>(std::stoul(s, nullptr, 16)); }

struct UnicodeTables {
  std::map<char32_t, std::string> category;
  // Presentation form -> (tag, the code points it decomposes to).
  std::map<char32_t, std::pair<std::string, std::vector<char32_t>>> forms;
  std::map<char32_t, char> joining;  // the explicit entries of ArabicShaping.txt

  // The joining type as ArabicShaping.txt defines it, with its rule for the code points
  // it does not list: Mn, Me and Cf are transparent, everything else non-joining.
  char joining_type(char32_t cp) const {
    if (const auto it = joining.find(cp); it != joining.end()) return it->second;
    const auto gc = category.find(cp);
    if (gc != category.end() && (gc->second == "Mn" || gc->second == "Me" || gc->second == "Cf")) return 'T';
    return 'U';
  }

  bool is_form(char32_t form, const char* tag, std::vector<char32_t> of) const {
    const auto it = forms.find(form);
    return it != forms.end() && it->second.first == tag && it->second.second == of;
  }
};

// Reads both files; an empty optional when one is missing.
std::optional<UnicodeTables> read_tables() {
  std::ifstream data(kUnicodeData);
  std::ifstream shaping(kArabicShaping);
  if (!data || !shaping) return std::nullopt;
  UnicodeTables tables;
  for (std::string line; std::getline(data, line);) {
    const auto fields = split(line, ';');
    if (fields.size() < 6) continue;
    const char32_t cp = parse_hex(fields[0]);
    tables.category[cp] = fields[2];
    const auto parts = split(fields[5], ' ');
    if (parts.size() < 2 || parts[0].empty() || parts[0].front() != '<') continue;
    std::vector<char32_t> decomposition;
    for (std::size_t i = 1; i < parts.size(); ++i) decomposition.push_back(parse_hex(parts[i]));
    tables.forms[cp] = {parts[0], decomposition};
  }
  for (std::string line; std::getline(shaping, line);) {
    if (line.empty() || line.front() == '#') continue;
    const auto fields = split(line, ';');
    if (fields.size() < 3) continue;
    tables.joining[parse_hex(trim(fields[0]))] = trim(fields[2]).front();
  }
  return tables;
}

// The files are read once for all tests; a missing file fails each test that needs it.
const UnicodeTables* load_tables() {
  static const std::optional<UnicodeTables> tables = read_tables();
  if (!tables) ADD_FAILURE() << "the Unicode data files are missing: install the Debian package unicode-data";
  return tables ? &*tables : nullptr;
}

// Letters that Unicode calls dual-joining but whose presentation forms stop after the
// final form (no initial and medial form follows it), so they are shaped as
// right-joining: noon ghunna has no initial or medial form at all, and alef maksura's
// (U+FBE8, U+FBE9, for Uighur, Kazakh and Kirghiz) lie apart from its other two.
const std::set<char32_t> kDualJoiningShapedRight{0x0649, 0x06BA};

TEST(ArabicFormsTable, MatchesTheUnicodeCharacterDatabase) {
  const UnicodeTables* tables = load_tables();
  if (!tables) return;
  int letters = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    const auto forms = arabic_forms(cp);
    if (!forms) continue;
    ++letters;
    ASSERT_TRUE(forms->count == 1 || forms->count == 2 || forms->count == 4) << u(cp);
    for (std::uint8_t k = 0; k < forms->count; ++k) {
      EXPECT_TRUE(tables->is_form(forms->isolated + k, kFormTags[k], {cp}))
          << u(cp) << ": " << u(forms->isolated + k) << " is not its " << kFormTags[k] << " form";
    }
    // No further form of the letter follows the ones in the table...
    if (forms->count < 4) {
      EXPECT_FALSE(tables->is_form(forms->isolated + forms->count, kFormTags[forms->count], {cp})) << u(cp);
    }
    // ...and the joining type follows from the forms as Unicode has it.
    const char expected = forms->count == 4 ? 'D' : forms->count == 2 ? 'R' : 'U';
    const char unicode = tables->joining_type(cp);
    if (kDualJoiningShapedRight.contains(cp)) {
      EXPECT_EQ(unicode, 'D') << u(cp);
      EXPECT_EQ(forms->count, 2) << u(cp);
    } else {
      EXPECT_EQ(unicode, expected) << u(cp);
    }
    const JoiningType ours = arabic_joining(cp);
    EXPECT_EQ(ours, forms->count == 4   ? JoiningType::DualJoining
                    : forms->count == 2 ? JoiningType::RightJoining
                                        : JoiningType::NonJoining)
        << u(cp);
  }
  EXPECT_EQ(letters, 52);
}

TEST(ArabicFormsTable, LamAlefLigatures) {
  const UnicodeTables* tables = load_tables();
  if (!tables) return;
  struct Ligature {
    char32_t alef;
    char32_t isolated;
  };
  for (const Ligature& l : {Ligature{0x0622, 0xFEF5}, Ligature{0x0623, 0xFEF7}, Ligature{0x0625, 0xFEF9},
                            Ligature{0x0627, 0xFEFB}}) {
    EXPECT_TRUE(tables->is_form(l.isolated, "<isolated>", {0x0644, l.alef})) << u(l.alef);
    EXPECT_TRUE(tables->is_form(l.isolated + 1, "<final>", {0x0644, l.alef})) << u(l.alef);
  }
}

TEST(ArabicFormsTable, JoiningTypesOfMarksAndJoiners) {
  const UnicodeTables* tables = load_tables();
  if (!tables) return;
  int marks = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    const JoiningType ours = arabic_joining(cp);
    if (ours == JoiningType::Transparent) {
      ++marks;
      EXPECT_EQ(tables->joining_type(cp), 'T') << u(cp);
      EXPECT_EQ(tables->category.at(cp), "Mn") << u(cp);
    } else if (ours == JoiningType::JoinCausing) {
      EXPECT_EQ(tables->joining_type(cp), 'C') << u(cp);
    }
  }
  EXPECT_GT(marks, 150);
  EXPECT_EQ(arabic_joining(0x0640), JoiningType::JoinCausing);
  EXPECT_EQ(arabic_joining(0x200D), JoiningType::JoinCausing);
  EXPECT_EQ(tables->joining_type(0x0621), 'U');
}

}  // namespace
}  // namespace quarn::ui::bidi
