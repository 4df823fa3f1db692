/*
 * Checks the import of glossary terms from pasted text or a file, up to the preview of what the
 * import would change. The stages are tested one by one: decoding bytes, cleaning a file name,
 * splitting text into a table and parsing the column mapping. The preview tests then combine them
 * with an existing draft. A fault in the request, the draft or the table as a whole makes the
 * preview fail with an error, while a faulty row is reported in a preview that is still returned.
 * Whether that preview may be applied is told by its ready flag.
 */
#include "quarn/protocol/glossary_import.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace quarn::protocol {
namespace {

using E = GlossaryError;
using F = GlossaryFileError;
using S = ImportRowState;
using P = ImportRowProblem;

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Each line has two tab-separated cells, a distinct term and its own line feed, so the text holds
// exactly count lines and no term occurs twice.
std::string lines_of(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += fmt::format("Wort{}\tw{}\n", i, i);
  return out;
}

TEST(ParseGlossaryTable, Table) {
  struct Case {
    const char* name;
    std::string text;
    std::expected<ImportTable, GlossaryError> expected;
  };
  const std::vector<Case> cases = {
      {"empty text is one column", "", ImportTable{1, false}},
      {"arrows split", "a>>b>>c\n", ImportTable{3, false}},
      {"spaces around arrows stay in cells, count unchanged", "a >> b\n", ImportTable{2, false}},
      {"one tab anywhere makes arrows plain text", "a>>b>>c\nx\ty\n", ImportTable{2, true}},
      {"CRLF lines", "a\tb\r\nc\td\te\r\n", ImportTable{3, true}},
      {"1000 lines with a final line feed", lines_of(1000), ImportTable{2, true}},
      {"1001 lines", lines_of(1001), std::unexpected(E::LineCount{1000})},
      {"1000 lines and a last one without line feed", lines_of(1000) + "x", std::unexpected(E::LineCount{1000})},
      {"33 cells", repeat("a\t", 32) + "a", ImportTable{33, true}},
      {"34 cells of nothing but separators", repeat("\t", 33), std::unexpected(E::ColumnCount{33})},
      {"34 arrow cells", repeat("a>>", 33) + "a", std::unexpected(E::ColumnCount{33})},
      {"line count is checked before cells", repeat(repeat("\t", 40) + "\n", 1001), std::unexpected(E::LineCount{1000})},
      {"2 MiB exactly", std::string(kMaxImportBytes, 'a'), ImportTable{1, false}},
      {"one byte more", std::string(kMaxImportBytes + 1, 'a'), std::unexpected(E::PasteSize{2097152})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_glossary_table(c.text), c.expected);
  }
}

TEST(DecodeGlossaryText, Table) {
  struct Case {
    const char* name;
    std::string bytes;
    std::expected<std::string, GlossaryFileError> expected;
  };
  // The NUL row passes a length of 3, as the string would otherwise end before the NUL byte. Too
  // many lines or cells give one shared file error here, without the limits that the table parser
  // reports.
  const std::vector<Case> cases = {
      {"byte order mark dropped, CRLF kept for the table rules", "\xEF\xBB\xBFGemeinde\tCongregation\r\n",
       "Gemeinde\tCongregation\r\n"},
      {"only one mark dropped", "\xEF\xBB\xBF\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
      {"2 MiB exactly", std::string(kMaxImportBytes, 'a'), std::string(kMaxImportBytes, 'a')},
      {"one byte more", std::string(kMaxImportBytes + 1, 'a'), std::unexpected(F::TooLarge)},
      {"Latin-1 umlaut", "Gr\xfc\xdf Gott", std::unexpected(F::NotUtf8)},
      {"NUL", std::string("a\0b", 3), std::unexpected(F::NulByte)},
      {"1001 lines", lines_of(1001), std::unexpected(F::InvalidTable)},
      {"34 cells", repeat("\t", 33), std::unexpected(F::InvalidTable)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_glossary_text(c.bytes), c.expected);
  }
}

TEST(GlossaryFileError, TextsByCode) {
  // Pins the exact German wording for each code, so a changed text or two swapped codes fail here.
  const std::vector<std::pair<F, std::string_view>> cases = {
      {F::Unreadable, "Die Datei konnte nicht geöffnet oder vollständig gelesen werden."},
      {F::NotRegularFile, "Bitte eine reguläre Textdatei auswählen."},
      {F::TooLarge, "Die Datei ist größer als 2 MiB."},
      {F::NotUtf8, "Die Datei muss als UTF-8 gespeichert sein."},
      {F::NulByte, "Die Datei enthält ungültige Textdaten."},
      {F::InvalidTable, "Bitte die Textdatei prüfen: höchstens 1000 Zeilen und gültige Tabellenspalten."},
      {F::NotCompleted, "Die Dateiauswahl wurde nicht abgeschlossen."},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(glossary_file_error_text(code), text) << int(code);
}

TEST(GlossaryFileName, Table) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  // The limit of 160 counts characters, not bytes: 200 two-byte letters are cut to 160 letters, or
  // 320 bytes. Control characters are removed before the cut, so five of them followed by 170
  // letters still leave 160 letters. Removing an escape character leaves the visible "[31m" behind
  // it in place. A name with nothing left but spaces becomes "Textdatei".
  const std::vector<Case> cases = {
      {"last component after slash", "/home/op/begriffe.tsv", "begriffe.tsv"},
      {"last component after backslash", "C:\\Daten\\liste.txt", "liste.txt"},
      {"control characters removed", "be\tgr\x1b[31miffe\x7f.tsv", "begr[31miffe.tsv"},
      {"only controls and spaces", "\x01 \t\x02 ", "Textdatei"},
      {"empty", "", "Textdatei"},
      {"ends in a slash", "/tmp/", "Textdatei"},
      {"200 characters cut to 160", repeat("ä", 200), repeat("ä", 160)},
      {"controls do not count towards 160", repeat("\x01", 5) + repeat("a", 170), repeat("a", 160)},
      {"bidi override cannot reorder the name", "abc\u202Etxt.exe", "abctxt.exe"},  // U+202E right-to-left override
      {"every embedding, override and isolate removed",
       "a\u202Ab\u202Bc\u202Cd\u202De\u202Ef\u2066g\u2067h\u2068i\u2069j", "abcdefghij"},  // U+202A–202E, U+2066–2069
      {"marks outside those ranges stay", "a\u200Fb\u2065c", "a\u200Fb\u2065c"},  // U+200F right-to-left mark, U+2065 unassigned
      {"broken bytes become U+FFFD", "a\xffz", "a\uFFFDz"},  // U+FFFD replacement character
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(glossary_file_name(c.input), c.expected);
  }
}

TEST(ParseImportColumns, Table) {
  using C = ImportColumn;
  struct Case {
    std::string mapping;
    std::vector<ImportColumn> expected;
  };
  // Parsing does not fail; it turns each piece between commas into a column and leaves judgement
  // to the preview. "quelle" with a small or capital first letter is the source column, but
  // "QUELLE" is taken as a language. A trailing comma, like an empty mapping, yields a target with
  // an empty language.
  const std::vector<Case> cases = {
      {"Quelle, ru", {C::Source{}, C::Target{"ru"}}},
      {" quelle ,RU , - ,en-GB", {C::Source{}, C::Target{"RU"}, C::Ignore{}, C::Target{"en-GB"}}},
      {"QUELLE", {C::Target{"QUELLE"}}},
      {"Quelle,ru,", {C::Source{}, C::Target{"ru"}, C::Target{""}}},
      {"", {C::Target{""}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_import_columns(c.mapping), c.expected) << c.mapping;
}

// Runs the mapping through the real column parser, so the preview tests can write it as a user
// would type it. Without further arguments, the first line is data and the mode is merge.
GlossaryImportRequest request_of(std::string text, std::string_view mapping, bool has_header = false,
                                 ImportMode mode = ImportMode::Merge) {
  return GlossaryImportRequest{std::move(text), parse_import_columns(mapping), has_header, mode};
}

TEST(PreviewGlossaryImport, RefusedRequests) {
  struct Case {
    const char* name;
    std::string text;
    std::string mapping;
    std::uint64_t limit;
    GlossaryError expected;
  };
  // The rows also fix which check comes first. Empty text counts as one column, so two mapped
  // columns do not fit it. "Quelle, ru," does fit three columns and therefore gets as far as the
  // empty language. Text with 34 cells is refused for its width, although one mapped column would
  // not fit it either.
  const std::vector<Case> cases = {
      {"three columns mapped on two", "a\tb\n", "Quelle, ru, en", 6000, E::ColumnMapping{}},
      {"source twice", "a\tb\n", "Quelle, Quelle", 6000, E::ColumnMapping{}},
      {"source in capitals is a language", "a\tb\n", "QUELLE, ru", 6000, E::ColumnMapping{}},
      {"empty text against two columns", "", "Quelle, ru", 6000, E::ColumnMapping{}},
      {"one language twice", "a\tb\tc\n", "Quelle, RU, ru", 6000, E::DuplicateColumnLanguage{}},
      {"trailing comma gives an empty language", "a\tb\tc\n", "Quelle, ru,", 6000, E::Language{}},
      {"table rules before the mapping", repeat("\t", 33), "Quelle", 6000, E::ColumnCount{33}},
      {"limit out of range", "a\tb\n", "Quelle, ru", 10001, E::ContextLimit{1, 10000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(preview_glossary_import({}, request_of(c.text, c.mapping), c.limit), std::unexpected(c.expected));
  }
}

TEST(PreviewGlossaryImport, FaultyDraftComesFirst) {
  // The two terms differ in case alone and so count as the same source. The request is faulty as
  // well, with empty text for two columns, but the error of the draft must win.
  const std::vector<Entry> draft = {{"Segen", {}}, {"segen", {}}};
  EXPECT_EQ(preview_glossary_import(draft, request_of("", "Quelle, ru"), 6000),
            std::unexpected(GlossaryError(E::DuplicateSource{})));
}

// What a preview row should look like. The line is the one in the pasted text, counted from 1, and
// the source is empty when the row could not be turned into an entry.
struct RowCase {
  std::size_t line;
  std::optional<std::string> source;
  S state;
  std::optional<P> problem;
};

void expect_rows(const ImportPreview& preview, const std::vector<RowCase>& rows) {
  // Must come before the loop, which indexes the preview by the expected rows. A mismatch leaves
  // this helper but not the test that called it.
  ASSERT_EQ(preview.rows.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(fmt::format("row {}", i));
    const auto& row = preview.rows[i];
    EXPECT_EQ(row.line, rows[i].line);
    // Rows without an entry are compared as an empty source, so the entry is not read when it is
    // missing.
    EXPECT_EQ(row.entry ? std::optional(row.entry->source) : std::nullopt, rows[i].source);
    EXPECT_EQ(row.state, rows[i].state);
    EXPECT_EQ(row.problem, rows[i].problem);
  }
}

TEST(PreviewGlossaryImport, RowsGroupsAndMerge) {
  const std::vector<Entry> draft = {
      {"Gemeinde", {{"en", "Congregation"}}},
      {"Abendmahl", {{"en", "Communion"}}},
      {"Jerusalem", {}},
  };
  const std::string text =
      "Quelle\tEnglisch\tRussisch\n"      // 1: heading, never imported
      "gemeinde\tCongregation\t\n"        // 2: same translation, other case: unchanged
      "\n"                                // 3: blank
      "  \t \t \n"                        // 4: white space only: blank
      "Abendmahl\t\tПричастие\n"          // 5: adds ru: changed
      "Friede\tPeace\t\n"                 // 6: new
      "FRIEDE\t\tМир\n"                   // 7: same term, other language: duplicate, merged
      "Segen\tBlessing\t\n"               // 8: conflict with 9
      "segen\tBlessings\t\n"              // 9
      "\tLeer\t\n"                        // 10: no source
      "Bad\x01Term\tx\t\n"                // 11: control character in the source
      "Gut\t \x02 \t\n";                  // 12: target of spaces and a control character
  auto preview = preview_glossary_import(draft, request_of(text, "Quelle, EN, ru", true), 6000);
  ASSERT_TRUE(preview) << debug_glossary_error(preview.error());
  expect_rows(*preview, {
                            {2, "gemeinde", S::Unchanged, std::nullopt},
                            {5, "Abendmahl", S::Changed, std::nullopt},
                            {6, "Friede", S::New, std::nullopt},
                            {7, "FRIEDE", S::Duplicate, std::nullopt},
                            {8, "Segen", S::Rejected, P::ConflictingTranslations},
                            {9, "segen", S::Rejected, P::ConflictingTranslations},
                            {10, std::nullopt, S::Rejected, P::SourceMissing},
                            {11, std::nullopt, S::Rejected, P::InvalidTerm},
                            {12, std::nullopt, S::Rejected, P::InvalidTerm},
                        });
  // The result is sorted by term, unlike the draft. "Gemeinde" keeps the spelling of the draft
  // although the text has "gemeinde", and the two "Friede" lines become one entry with both
  // languages under the first spelling. The conflicting "Segen" lines add nothing. The language
  // mapped as "EN" is stored as "en".
  const std::vector<Entry> expected = {
      {"Abendmahl", {{"en", "Communion"}, {"ru", "Причастие"}}},
      {"Friede", {{"en", "Peace"}, {"ru", "Мир"}}},
      {"Gemeinde", {{"en", "Congregation"}}},
      {"Jerusalem", {}},
  };
  EXPECT_EQ(preview->entries, expected);
  // New, changed and removed, counted in entries and not in rows: "Friede" is one new entry from
  // two lines, and "Abendmahl" is the changed one.
  EXPECT_EQ(preview->counts, (ChangeCounts{1, 1, 0}));
  EXPECT_EQ(preview->rejected, 5U);
  EXPECT_TRUE(preview->ready);  // merge mode lets rejected rows through
  EXPECT_EQ(preview->usage, glossary_context_usage(expected, 6000).value());
}

TEST(PreviewGlossaryImport, ReplaceModeAndReadiness) {
  const std::vector<Entry> draft = {{"Gemeinde", {{"en", "Congregation"}}}, {"Segen", {{"en", "Blessing"}}}};
  struct Case {
    const char* name;
    std::string text;
    ImportMode mode;
    std::uint64_t limit;
    ChangeCounts counts;
    std::size_t entries;
    bool ready;
  };
  // The draft holds two terms. Replacing them with "Friede" gives one new and two removed; merging
  // gives three entries. A rejected row blocks replace mode but not merge mode, because a term
  // lost to a rejected row would also be dropped from the glossary. Going over the context limit,
  // or having no row to import, still returns a preview that is not ready.
  const std::vector<Case> cases = {
      {"replace drops unnamed terms", "Friede\tPeace\n", ImportMode::Replace, 6000, {1, 0, 2}, 1, true},
      {"replace with a rejected row is not ready", "Friede\tPeace\n\tx\n", ImportMode::Replace, 6000, {1, 0, 2}, 1,
       false},
      {"a conflicting term is removed in replace mode as well", "Segen\ta\nSegen\tb\nFriede\tPeace\n",
       ImportMode::Replace, 6000, {1, 0, 2}, 1, false},
      {"merge never removes", "Friede\tPeace\n\tx\n", ImportMode::Merge, 6000, {1, 0, 0}, 3, true},
      {"nothing imported is not ready", "\tx\n", ImportMode::Merge, 6000, {0, 0, 0}, 2, false},
      {"over the limit is not ready", "Friede\tPeace\n", ImportMode::Merge, 30, {1, 0, 0}, 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto preview = preview_glossary_import(draft, request_of(c.text, "Quelle, en", false, c.mode), c.limit);
    ASSERT_TRUE(preview) << debug_glossary_error(preview.error());
    EXPECT_EQ(preview->counts, c.counts);
    EXPECT_EQ(preview->entries.size(), c.entries);
    EXPECT_EQ(preview->ready, c.ready);
  }
}

TEST(PreviewGlossaryImport, EmptyTextWithSourceMapping) {
  // Empty text is a table of one column, so a mapping with the source alone fits it and the
  // request is accepted without any rows.
  auto preview = preview_glossary_import({}, request_of("", "Quelle"), 6000);
  ASSERT_TRUE(preview);
  EXPECT_TRUE(preview->rows.empty());
  // Even with no entries there is one usage record, without a language and with 0 of 6000 used.
  EXPECT_EQ(preview->usage, (std::vector<ContextUsage>{{std::nullopt, 0, 6000}}));
  EXPECT_EQ(preview->counts, (ChangeCounts{0, 0, 0}));
  EXPECT_FALSE(preview->ready);
}

// There is no tab in the text, which is what lets the arrows act as separators.
TEST(PreviewGlossaryImport, ArrowsAndShortLines) {
  // Spaces around ">>" are trimmed by the term rules; a short line has empty cells.
  auto preview = preview_glossary_import({}, request_of("Friede >> Peace >> Мир\nSegen\n", "Quelle, en, ru"), 6000);
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->entries,
            (std::vector<Entry>{{"Friede", {{"en", "Peace"}, {"ru", "Мир"}}}, {"Segen", {}}}));
}

TEST(PreviewGlossaryImport, MergedGlossaryOverTheEntryLimitFailsAsAWhole) {
  // The draft holds 1000 terms and the text adds one more, giving 1001. This is an error for the
  // whole request, not a rejected row, as no single line is at fault.
  std::vector<Entry> draft;
  for (std::size_t i = 0; i < 1000; ++i) draft.push_back({fmt::format("Begriff {}", i), {}});
  EXPECT_EQ(preview_glossary_import(draft, request_of("Neu\n", "Quelle"), 6000),
            std::unexpected(GlossaryError(E::EntryCount{1000})));
}

TEST(ImportTexts, StatesAndProblems) {
  // The comparisons cover the full German labels, umlauts included, so a reworded label has to be
  // changed here too.
  EXPECT_EQ(import_row_state_text(S::New), "Neu");
  EXPECT_EQ(import_row_state_text(S::Changed), "Geändert");
  EXPECT_EQ(import_row_state_text(S::Unchanged), "Unverändert");
  EXPECT_EQ(import_row_state_text(S::Duplicate), "Doppelt");
  EXPECT_EQ(import_row_state_text(S::Rejected), "Abgelehnt");
  EXPECT_EQ(import_row_problem_text(P::SourceMissing), "Quellbegriff fehlt");
  EXPECT_EQ(import_row_problem_text(P::InvalidTerm), "Begriff ungültig");
  EXPECT_EQ(import_row_problem_text(P::ColumnUnmapped), "Spalte nicht zugeordnet");
  EXPECT_EQ(import_row_problem_text(P::ConflictingTranslations), "Widersprüchliche Übersetzungen");
}

}  // namespace
}  // namespace quarn::protocol
