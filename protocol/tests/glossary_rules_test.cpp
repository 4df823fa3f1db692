/*
 * Pins down how raw glossary entries become a normalised glossary and how its size is measured
 * against a character limit. Terms and tags are tested alone first, then inside
 * normalize_glossary_entries, which returns trimmed terms and lowered tags ordered by term_key.
 * From there language_context selects the terms and pairs for one language, context_characters
 * measures their compact JSON text, and validate_glossary refuses a glossary whose text is too
 * long. Many tests walk a table of named rows. Where an input breaks several rules at once, the
 * expected error fixes which check comes first, so reordering checks can fail a row even if the
 * same inputs are still refused.
 */
#include "quarn/protocol/glossary_rules.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace quarn::protocol {
namespace {

using E = GlossaryError;

// The count is in pieces, not bytes: repeat("ä", 100) gives 100 characters but 200 bytes in UTF-8,
// which lets the length rows tell the two measures apart.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A tag of letters only that is distinct for every n (aa, ab, ...).
std::string tag_for(std::size_t n) {
  // The first letter counts in steps of 26 and the second is the remainder: 0 gives aa, 26 gives
  // ba and 32 gives bg. Letters run out after zz, so n must stay below 676.
  return std::string{static_cast<char>('a' + n / 26), static_cast<char>('a' + n % 26)};
}

// The number keeps the term keys distinct, so lists built from these terms can't fail as duplicate
// sources before the rule under test is reached.
std::string term_for(std::size_t n) { return fmt::format("Begriff {}", n); }

TEST(NormalizeTerm, Table) {
  struct Case {
    const char* name;
    std::string input;
    std::expected<std::string, GlossaryError> expected;
  };
  // Control characters are refused even at the edges, where trimming could otherwise swallow a
  // line break or U+0085 unnoticed. Bytes that aren't UTF-8 give the same error. The NUL row
  // passes its length of 6 because a plain literal would end at the NUL and test only "Se". The
  // limit of 100 applies to characters after trimming: 104 characters with two spaces on either
  // side still pass.
  const std::vector<Case> cases = {
      {"plain", "Segen", "Segen"},
      {"spaces around", "  Segen  ", "Segen"},
      {"Unicode white space around", "\u3000Segen\u00a0\u2009", "Segen"},  // U+3000 ideographic space, U+00A0 no-break space, U+2009 thin space
      {"inner spaces stay", " Heiliger  Geist ", "Heiliger  Geist"},
      {"tab inside", "Se\tgen", std::unexpected(E::TermControl{})},
      {"line break at the end", "Segen\n", std::unexpected(E::TermControl{})},
      {"carriage return at the start", "\rSegen", std::unexpected(E::TermControl{})},
      {"NUL", std::string("Se\0gen", 6), std::unexpected(E::TermControl{})},
      {"DEL", "Se\x7fgen", std::unexpected(E::TermControl{})},
      {"U+0085 (white space and control)", "Segen\u0085", std::unexpected(E::TermControl{})},  // U+0085 next line
      {"U+009F", "Se\u009fgen", std::unexpected(E::TermControl{})},  // U+009F application program command
      {"U+00A0 is no control character", "Se\u00a0gen", "Se\u00a0gen"},  // U+00A0 no-break space
      {"bytes that are not UTF-8", "Se\xffgen", std::unexpected(E::TermControl{})},
      {"100 two-byte letters", repeat("ä", 100), repeat("ä", 100)},
      {"100 letters after trimming", "  " + repeat("a", 100) + "  ", repeat("a", 100)},
      {"101 letters", repeat("a", 101), std::unexpected(E::TermLength{1, 100})},
      {"101 two-byte letters", repeat("ä", 101), std::unexpected(E::TermLength{1, 100})},
      {"one letter", "a", "a"},
      {"empty", "", std::unexpected(E::TermLength{1, 100})},
      {"only white space", " \u3000 ", std::unexpected(E::TermLength{1, 100})},  // U+3000 ideographic space
  };
  for (const auto& c : cases) {
    // The trace adds the row name to a failure message and lasts until the end of this iteration.
    // Without it a failure would show only the compared values.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(normalize_term(c.input), c.expected);
  }
}

TEST(NormalizeTerm, LengthMessageCarriesTheBounds) {
  // One letter past the maximum, so the error carries both bounds. They must appear in the German
  // message as well as in the debug form.
  const auto failed = normalize_term(repeat("a", 101));
  ASSERT_FALSE(failed);
  EXPECT_EQ(fmt_glossary_error(failed.error()), "Begriffe benötigen 1–100 Zeichen");
  EXPECT_EQ(debug_glossary_error(failed.error()), "TermLength { minimum: 1, maximum: 100 }");
}

TEST(TermKey, CaselessCanonicalForm) {
  struct Case {
    const char* name;
    std::string a;
    std::string b;
    bool same;
  };
  const std::vector<Case> cases = {
      {"letter case", "Abendmahl", "ABENDMAHL", true},
      {"sharp s against double s", "Straße", "strasse", true},
      {"capital sharp s", "STRAẞE", "Strasse", true},
      {"precomposed against decomposed accent", "Café", "Cafe\u0301", true},  // U+0301 combining acute accent
      {"combining marks in another order", "a\u0323\u0301", "a\u0301\u0323", true},  // U+0323 combining dot below, U+0301 combining acute accent
      {"dotted capital I", "İ", "i\u0307", true},  // U+0307 combining dot above
      {"dotless i stays apart", "ı", "i", false},
      {"different words", "Segen", "Sagen", false},
      {"accent matters", "Cafe", "Café", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(term_key(c.a) == term_key(c.b), c.same);
  }
  // Comparing keys with each other can't show their form, so two are spelled out: sharp s becomes
  // a double s, and an accent ends up decomposed, as a plain e followed by the combining mark. The
  // sort order of entries rests on this form.
  EXPECT_EQ(term_key("STRAẞE"), "strasse");
  EXPECT_EQ(term_key("Café"), "cafe\u0301");  // U+0301 combining acute accent
}

TEST(LanguageTag, Table) {
  struct Case {
    const char* name;
    std::string tag;
    std::expected<std::string, GlossaryError> expected;
  };
  // Accepted tags have 2 to 16 ASCII letters or hyphens and come back in lower case. No row asks
  // for a registered language, so sixteen times the letter a passes too.
  const std::vector<Case> cases = {
      {"two letters", "de", "de"},
      {"upper case is lowered", "EN", "en"},
      {"hyphen passes", "pt-BR", "pt-br"},
      {"16 letters", repeat("a", 16), repeat("a", 16)},
      {"one letter", "d", std::unexpected(E::Language{})},
      {"17 letters", repeat("a", 17), std::unexpected(E::Language{})},
      {"underscore", "de_DE", std::unexpected(E::Language{})},
      {"digit", "d1", std::unexpected(E::Language{})},
      {"empty", "", std::unexpected(E::Language{})},
      {"non-ASCII letter", "dä", std::unexpected(E::Language{})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(normalize_language_tag(c.tag), c.expected);
  }
}

TEST(NormalizeGlossaryEntries, TrimsLowersAndOrdersByKey) {
  const std::vector<Entry> entries = {
      {"  segen ", {{"EN", " Blessing "}, {"fr", "Bénédiction"}}},
      {"Abendmahl", {{"pt-BR", "Comunhão"}}},
      {"Ältester", {}},  // decomposes to A + diaeresis: sorts with "a"
      {"Zion", {}},
  };
  // The keys here are "abendmahl", "a" plus a combining mark plus "ltester", "segen" and "zion".
  // The mark's bytes are greater than "b", which puts Ältester second, whereas a precomposed
  // letter would sort it after Zion.
  const auto normalised = normalize_glossary_entries(entries);
  // The assertion ends the test on failure, because the value is dereferenced below and may only
  // be read if there is one.
  ASSERT_TRUE(normalised) << debug_glossary_error(normalised.error());
  const std::vector<Entry> expected = {
      {"Abendmahl", {{"pt-br", "Comunhão"}}},
      {"Ältester", {}},
      {"segen", {{"en", "Blessing"}, {"fr", "Bénédiction"}}},
      {"Zion", {}},
  };
  EXPECT_EQ(*normalised, expected);
  // The input is not touched.
  EXPECT_EQ(entries[0].source, "  segen ");
}

TEST(NormalizeGlossaryEntries, RefusalsAndTheirOrder) {
  std::vector<Entry> thousand;
  for (std::size_t i = 0; i < 1000; ++i) thousand.push_back({term_for(i), {}});
  // The tab would be refused as a control character in the very first entry. Getting EntryCount
  // instead shows that the number of entries is checked before their content.
  std::vector<Entry> faulty_1001(1001, Entry{"\t", {}});

  // The tags are distinct and "x" is an acceptable translation, so the number of targets is the
  // only thing wrong with this map. The next map stops at exactly 32.
  std::map<std::string, std::string> targets_33;
  for (std::size_t i = 0; i < 33; ++i) targets_33.emplace(tag_for(i), "x");
  std::map<std::string, std::string> targets_32;
  for (std::size_t i = 0; i < 32; ++i) targets_32.emplace(tag_for(i), "x");

  // 33 languages over the glossary, one per entry.
  std::vector<Entry> spread_33;
  // An entry here has a single target, which keeps it far below the limit for one entry. Only the
  // union of tags over the glossary reaches 33, from aa to bg.
  for (std::size_t i = 0; i < 33; ++i) spread_33.push_back({term_for(i), {{tag_for(i), "x"}}});
  // Dropping the last entry leaves 32 languages, the largest number that is accepted.
  std::vector<Entry> spread_32(spread_33.begin(), spread_33.end() - 1);
  std::vector<Entry> spread_33_then_bad_term = spread_33;
  spread_33_then_bad_term.push_back({repeat("a", 101), {}});

  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::optional<GlossaryError> error;
  };
  // Several rows break two rules to fix their order: a tag is checked before its translation, a
  // source before the number of its targets, and the glossary-wide language count only after the
  // entries themselves. Duplicates are found on the normalised form, so "EN" and "en" collide
  // within one entry, as do sources that differ only in case, accent encoding or outer spaces.
  const std::vector<Case> cases = {
      {"empty glossary", {}, std::nullopt},
      {"1000 entries", thousand, std::nullopt},
      {"1001 faulty entries fail by their count", faulty_1001, E::EntryCount{1000}},
      {"same tag in two cases", {{"Segen", {{"EN", "Blessing"}, {"en", "Blessing"}}}}, E::DuplicateLanguage{}},
      {"bad tag", {{"Segen", {{"e", "Blessing"}}}}, E::Language{}},
      {"bad translation", {{"Segen", {{"en", " "}}}}, E::TermLength{1, 100}},
      {"bad tag before bad translation", {{"Segen", {{"en_", ""}}}}, E::Language{}},
      {"letter case of the source", {{"Segen", {}}, {"SEGEN", {}}}, E::DuplicateSource{}},
      {"sharp s against double s", {{"Straße", {}}, {"Strasse", {}}}, E::DuplicateSource{}},
      {"precomposed against decomposed", {{"Café", {}}, {"Cafe\u0301", {}}}, E::DuplicateSource{}},  // U+0301 combining acute accent
      {"same source after trimming", {{"Segen", {}}, {" Segen", {}}}, E::DuplicateSource{}},
      {"32 targets in one entry", {{"Segen", targets_32}}, std::nullopt},
      {"33 targets in one entry", {{"Segen", targets_33}}, E::LanguageCount{32}},
      {"bad source before the target count", {{"\n", targets_33}}, E::TermControl{}},
      {"32 languages over the glossary", spread_32, std::nullopt},
      {"33 languages over the glossary", spread_33, E::LanguageCount{32}},
      {"the glossary-wide count comes after every entry", spread_33_then_bad_term, E::TermLength{1, 100}},
      {"tags that lower alike count once",
       {{"Segen", {{"EN", "Blessing"}}}, {"Amen", {{"en", "Amen"}}}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = normalize_glossary_entries(c.entries);
    if (c.error) {
      // An error may only be read from a result that holds one, so an unexpected success ends the
      // test here and the later rows don't run.
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *c.error) << debug_glossary_error(result.error());
    } else {
      EXPECT_TRUE(result) << debug_glossary_error(result.error());
    }
  }
}

TEST(LanguageContext, TermsAndPairsInKeyOrder) {
  const std::vector<Entry> entries = {
      {"Segen", {{"EN", "Blessing"}}},
      {"Amen", {{"fr", "Amen"}}},
      {"Abendmahl", {{"en", "Communion"}}},
  };
  // "En" finds the target stored under "EN", since both are lowered. Amen has only a French
  // translation: it stays among the terms but yields no pair.
  const auto context = language_context(entries, "En");
  ASSERT_TRUE(context);
  EXPECT_EQ(context->terms, (std::vector<std::string>{"Abendmahl", "Amen", "Segen"}));
  EXPECT_EQ(context->translation_terms,
            (std::vector<TermPair>{{"Abendmahl", "Communion"}, {"Segen", "Blessing"}}));

  // The error is wrapped in GlossaryError so that the comparison is between two values of the same
  // variant type rather than with a bare alternative.
  EXPECT_EQ(language_context(entries, "e"), std::unexpected(GlossaryError(E::Language{})));
  EXPECT_EQ(language_context({{"", {}}}, "en"), std::unexpected(GlossaryError(E::TermLength{1, 100})));
}

TEST(ContextCharacters, MeasuredOnTheCompactText) {
  struct Case {
    const char* name;
    GlossaryContext context;
    std::uint64_t characters;
  };
  // The empty text takes 35 characters. A term adds its own length and two quotation marks, so
  // nine letters give 35 + 9 + 2 = 46. The pair row is 35 + 7 for the term and 38 for the pair
  // object, which makes 80. Escapes count as printed, two for a quotation mark, while a Cyrillic
  // letter counts as one despite its two bytes.
  const std::vector<Case> cases = {
      // {"terms":[],"translation_terms":[]}
      {"empty context", {}, 35},
      // {"terms":["abcdefghi"],"translation_terms":[]}
      {"nine ASCII letters", {{"abcdefghi"}, {}}, 46},
      {"two letters", {{"ab"}, {}}, 39},
      {"a quotation mark takes two", {{"a\"b"}, {}}, 41},
      {"a backslash takes two", {{"a\\b"}, {}}, 41},
      {"a Cyrillic letter takes one", {{"abж"}, {}}, 40},
      // {"terms":["Segen"],"translation_terms":[{"source":"Segen","target":"Blessing"}]}
      {"one pair", {{"Segen"}, {{"Segen", "Blessing"}}}, 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(context_characters(c.context), c.characters);
  }
  EXPECT_EQ(glossary_context_text({{"Segen"}, {{"Segen", "Blessing"}}}),
            R"({"terms":["Segen"],"translation_terms":[{"source":"Segen","target":"Blessing"}]})");
}

TEST(CheckContextTerms, Refusals) {
  GlossaryContext too_many_terms;
  too_many_terms.terms.assign(1001, "a");
  GlossaryContext too_many_pairs;
  too_many_pairs.translation_terms.assign(1001, TermPair{"a", "b"});
  // The same term a thousand times is accepted: this check covers number and form, not duplicates.
  // Terms and pairs have separate limits, so 1000 of both pass together.
  GlossaryContext thousand;
  thousand.terms.assign(1000, "a");
  thousand.translation_terms.assign(1000, TermPair{"a", "b"});

  struct Case {
    const char* name;
    GlossaryContext context;
    std::optional<GlossaryError> error;
  };
  // Unlike normalize_term, this check doesn't trim: outer spaces are an error here, because a
  // context is expected to hold normalised terms already.
  const std::vector<Case> cases = {
      {"1000 terms and 1000 pairs", thousand, std::nullopt},
      {"1001 terms", too_many_terms, E::TermCount{1000}},
      {"1001 pairs", too_many_pairs, E::TermCount{1000}},
      {"untrimmed term", {{" a"}, {}}, E::TermWhitespace{}},
      {"untrimmed pair target", {{"a"}, {{"a", "b "}}}, E::TermWhitespace{}},
      {"control character", {{"a\tb"}, {}}, E::TermControl{}},
      {"empty pair source", {{"a"}, {{"", "b"}}}, E::TermLength{1, 100}},
      {"terms are checked before pairs", {{" a"}, {{"", "b"}}}, E::TermWhitespace{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = check_context_terms(c.context);
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *c.error) << debug_glossary_error(result.error());
      // Measuring applies the same check, so a faulty context gives this error instead of a
      // length.
      EXPECT_EQ(context_characters(c.context), std::unexpected(*c.error));
    } else {
      EXPECT_TRUE(result);
    }
  }
}

TEST(GlossaryContextUsage, RecognitionFirstThenLanguagesAscending) {
  const std::vector<Entry> entries = {
      {"Segen", {{"fr", "Bénédiction"}, {"EN", "Blessing"}}},
  };
  // Recognition has no target language and counts terms alone: 35 + 7 = 42. French is three
  // characters longer than English, because "Bénédiction" has 11 characters and "Blessing" 8.
  const auto usage = glossary_context_usage(entries, 500);
  ASSERT_TRUE(usage);
  // fr: {"terms":["Segen"],"translation_terms":[{"source":"Segen","target":"Bénédiction"}]}
  const std::vector<ContextUsage> expected = {
      {std::nullopt, 42, 500},
      {"en", 80, 500},
      {"fr", 83, 500},
  };
  EXPECT_EQ(*usage, expected);
}

TEST(GlossaryContextUsage, EmptyGlossaryAndLimits) {
  // An empty glossary counts as 0, not as the 35 characters of its empty JSON text. Otherwise a
  // limit of 1 would be exceeded before the first entry was added.
  EXPECT_EQ(glossary_context_usage({}, 10000), (std::vector<ContextUsage>{{std::nullopt, 0, 10000}}));
  EXPECT_EQ(glossary_context_usage({}, 1), (std::vector<ContextUsage>{{std::nullopt, 0, 1}}));
  EXPECT_EQ(glossary_context_usage({{"abcdefghi", {}}}, 100), (std::vector<ContextUsage>{{std::nullopt, 46, 100}}));

  for (const std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{10001}}) {
    SCOPED_TRACE(limit);
    EXPECT_EQ(glossary_context_usage({}, limit), std::unexpected(GlossaryError(E::ContextLimit{1, 10000})));
    // The limit is checked before any entry.
    EXPECT_EQ(glossary_context_usage({{"\t", {}}}, limit), std::unexpected(GlossaryError(E::ContextLimit{1, 10000})));
  }
  EXPECT_EQ(fmt_glossary_error(E::ContextLimit{1, 10000}), "Kontextgrenze muss zwischen 1 und 10000 Zeichen liegen");
}

TEST(ValidateGlossary, LimitAtAndOnePast) {
  const std::vector<Entry> entries = {{"  abcdefghi ", {}}};
  // The outer spaces are gone before measuring: the trimmed term gives 46, while the raw one would
  // give 49 and exceed the limit. A length equal to the limit is still accepted.
  const auto at_limit = validate_glossary(entries, 46);
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(*at_limit, (std::vector<Entry>{{"abcdefghi", {}}}));
  EXPECT_EQ(validate_glossary(entries, 45), std::unexpected(GlossaryError(E::ContextExceeded{46, 45})));
}

TEST(ValidateGlossary, FirstExceededItemWins) {
  // Recognition 42, en 80: a limit of 41 breaks both, and the recognition context is
  // reported; a limit of 79 breaks only the language.
  const std::vector<Entry> entries = {{"Segen", {{"en", "Blessing"}}}};
  EXPECT_EQ(validate_glossary(entries, 41), std::unexpected(GlossaryError(E::ContextExceeded{42, 41})));
  EXPECT_EQ(validate_glossary(entries, 79), std::unexpected(GlossaryError(E::ContextExceeded{80, 79})));
  EXPECT_TRUE(validate_glossary(entries, 80));
}

TEST(ValidateGlossary, EntriesAreCheckedBeforeTheLimit) {
  // The order is the reverse of glossary_context_usage: here a duplicate is reported even though
  // the limit of 0 is out of range as well. The limit error appears only once the entries pass.
  EXPECT_EQ(validate_glossary({{"Segen", {}}, {"segen", {}}}, 0),
            std::unexpected(GlossaryError(E::DuplicateSource{})));
  EXPECT_EQ(validate_glossary({}, 0), std::unexpected(GlossaryError(E::ContextLimit{1, 10000})));
  EXPECT_EQ(validate_glossary({}, 1), std::vector<Entry>{});
}

TEST(GlossaryChangeCounts, Table) {
  const std::vector<Entry> base = {
      {"Abendmahl", {{"en", "Communion"}}},
      {"Segen", {{"en", "Blessing"}}},
      {"Amen", {}},
  };
  struct Case {
    const char* name;
    std::vector<Entry> next;
    ChangeCounts counts;
  };
  // Entries are matched by term key, not by position or spelling. "SEGEN" therefore counts as a
  // change to "Segen" rather than one removal and one addition, and reordering counts as nothing.
  // The counts stand in the order new, changed, removed.
  const std::vector<Case> cases = {
      {"unchanged", base, {0, 0, 0}},
      {"letter case of one source", {base[0], {"SEGEN", {{"en", "Blessing"}}}, base[2]}, {0, 1, 0}},
      {"another translation", {base[0], {"Segen", {{"en", "Benediction"}}}, base[2]}, {0, 1, 0}},
      {"another tag set", {base[0], {"Segen", {{"en", "Blessing"}, {"fr", "B"}}}, base[2]}, {0, 1, 0}},
      {"order does not matter", {base[2], base[1], base[0]}, {0, 0, 0}},
      {"one added, one removed", {base[0], base[1], {"Zion", {}}}, {1, 0, 1}},
      {"everything removed", {}, {0, 0, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(glossary_change_counts(base, c.next), c.counts);
  }
  EXPECT_EQ(glossary_change_counts({}, base), (ChangeCounts{3, 0, 0}));
}

}  // namespace
}  // namespace quarn::protocol
