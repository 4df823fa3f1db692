/*
 * Pins the German sentence, the debug text and the number of seventeen glossary error kinds. The
 * first test walks a table whose row order doubles as the expected numbering, and passes each
 * error through both formatting functions and fmt. The second varies the carried values to show
 * which sentences print them and which keep them for the debug text, then checks equality and
 * typed access.
 */
#include "quarn/event_config/glossary_error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

namespace quarn::event_config {
namespace {

using E = GlossaryError;

TEST(GlossaryError, DisplaysGermanSentencesInKindOrder) {
  struct Case {
    GlossaryError error;
    std::string text;
    std::string debug;
  };
  // Row position matters here: the loop compares it with number(), so a new kind must be inserted
  // at its own number and not simply appended.
  const std::vector<Case> cases = {
      {E::TermCount{1000}, "Zu viele Glossarbegriffe", "TermCount { maximum: 1000 }"},
      {E::TermWhitespace{}, "Glossarbegriffe müssen bereits getrimmt sein", "TermWhitespace"},
      {E::ContextSerialization{}, "Glossarkontext ungültig", "ContextSerialization"},
      {E::TermControl{}, "Begriffe dürfen keine Steuerzeichen enthalten", "TermControl"},
      {E::TermLength{1, 100}, "Begriffe benötigen 1–100 Zeichen", "TermLength { minimum: 1, maximum: 100 }"},
      {E::ContextLimit{1, 10000}, "Kontextgrenze muss zwischen 1 und 10000 Zeichen liegen",
       "ContextLimit { minimum: 1, maximum: 10000 }"},
      {E::EntryCount{1000}, "Ein Glossar darf höchstens 1000 Einträge enthalten", "EntryCount { maximum: 1000 }"},
      {E::LanguageCount{32}, "Zu viele Glossarsprachen", "LanguageCount { maximum: 32 }"},
      {E::Language{}, "Sprachkennung ungültig", "Language"},
      {E::DuplicateLanguage{}, "Eine Zielsprache darf nur einmal vorkommen", "DuplicateLanguage"},
      {E::DuplicateSource{}, "Quellbegriffe dürfen nicht mehrfach vorkommen", "DuplicateSource"},
      {E::ContextExceeded{12001, 10000}, "Glossar überschreitet die Kontextgrenze einer Zielsprache",
       "ContextExceeded { characters: 12001, limit: 10000 }"},
      {E::PasteSize{2097152}, "Eingefügte Liste ist zu groß", "PasteSize { maximum: 2097152 }"},
      {E::LineCount{1000}, "Eine Liste darf höchstens 1000 Zeilen enthalten", "LineCount { maximum: 1000 }"},
      {E::ColumnCount{33}, "Eine Liste darf höchstens 33 Spalten enthalten", "ColumnCount { maximum: 33 }"},
      {E::ColumnMapping{}, "Jede Spalte zuordnen und genau einen Quellbegriff wählen", "ColumnMapping"},
      {E::DuplicateColumnLanguage{}, "Eine Zielsprache darf nur einer Spalte zugeordnet sein",
       "DuplicateColumnLanguage"},
  };
  // A row lost from the table would shift the ones after it; stopping here avoids a run of
  // misleading number failures.
  ASSERT_EQ(cases.size(), 17U);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // Numbering starts at 0, so TermCount is 0 and DuplicateColumnLanguage, the last row, is 16.
    EXPECT_EQ(c.error.number(), i) << c.text;
    EXPECT_EQ(fmt_glossary_error(c.error), c.text);
    EXPECT_EQ(fmt::format("{}", c.error), c.text);
    EXPECT_EQ(debug_glossary_error(c.error), c.debug);
    // Sentences carry no closing full stop; back() needs a non-empty text, which the rows above
    // provide.
    EXPECT_NE(c.text.back(), '.');
  }
}

TEST(GlossaryError, NumbersAppearOnlyWhereTheSentenceHasThem) {
  EXPECT_EQ(fmt_glossary_error(E::TermLength{2, 50}), "Begriffe benötigen 2–50 Zeichen");
  // Eight digits show that large limits are printed without grouping separators.
  EXPECT_EQ(fmt_glossary_error(E::LineCount{12345678}), "Eine Liste darf höchstens 12345678 Zeilen enthalten");
  // Equal sentences for 7 and 1000 prove that the maximum is absent from this text, although the
  // debug form shows it.
  EXPECT_EQ(fmt_glossary_error(E::TermCount{7}), fmt_glossary_error(E::TermCount{1000}));
  EXPECT_EQ(fmt_glossary_error(E::LanguageCount{1}), fmt_glossary_error(E::LanguageCount{99}));
  EXPECT_EQ(fmt_glossary_error(E::ContextExceeded{1, 2}), fmt_glossary_error(E::ContextExceeded{3, 4}));
  EXPECT_EQ(fmt_glossary_error(E::PasteSize{1}), fmt_glossary_error(E::PasteSize{2}));
  EXPECT_EQ(E(E::TermLength{1, 100}), E(E::TermLength{1, 100}));
  // Same numbers, different kind: equality must compare the kind as well as the values.
  EXPECT_NE(E(E::TermLength{1, 100}), E(E::ContextLimit{1, 100}));
  // get_if yields a pointer, so the null check has to stop the test before the next line
  // dereferences it.
  ASSERT_NE(E(E::ColumnCount{33}).get_if<E::ColumnCount>(), nullptr);
  EXPECT_EQ(E(E::ColumnCount{33}).get_if<E::ColumnCount>()->maximum, 33U);
}

}  // namespace
}  // namespace quarn::event_config
