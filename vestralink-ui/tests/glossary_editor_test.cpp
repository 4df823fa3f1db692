// The glossary editor: applying a term under the glossary rules, the import request
// and the file pick as tables, and the dialogs driven like an operator would (the term
// dialog, the import with its local preview, the confirmations, a read-only editor).

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "quarn/test_support/ui_harness.hpp"
#include "quarn/ui/glossary/glossary_editor.hpp"

namespace quarn::ui {
namespace {

using protocol::Entry;
using protocol::ImportColumn;
using test_support::UiHarness;

// Tests the glossary editor at two levels: plain functions that change a GlossaryEditor value, run
// through tables of cases, and the drawn dialogs, driven by clicks and keys through a UiHarness.
// The table tests build an editor, call one function and compare the state left behind. The
// fixture keeps one editor as a member, and its draw function shows the body and the dialogs from
// it on each frame, so a test may also write the state directly and let the next frames pick it
// up. Widgets are found by their visible German text, so a changed label breaks these tests.
constexpr std::uint64_t kLimit = 6000;
const char* const kDuplicateLanguage = "Eine Zielsprache darf nur einmal vorkommen";
const char* const kDuplicateSource = "Quellbegriffe dürfen nicht mehrfach vorkommen";

// Callers rely on the positions and the languages: index 0 is "Abendmahl" with only an English
// target, index 1 is "Gemeinde" with only a Russian one. The two are in key order, which the tests
// that insert a term between or after them build on.
std::vector<Entry> sample_entries() {
  return {{"Abendmahl", {{"en", "Communion"}}}, {"Gemeinde", {{"ru", "Община"}}}};
}

// Each case opens a draft on the base list, optionally changes the list behind the draft's back,
// then applies. Besides the result it compares the whole list, so a refused draft that had already
// altered an entry would be noticed.
TEST(ApplyTermDraft, OutcomesAndTheEntriesStaySafe) {
  const std::vector<Entry> base = sample_entries();
  struct Case {
    const char* name;
    // Empty for a new term; otherwise the position in base of the entry being edited.
    std::optional<std::size_t> index;
    std::string source;
    std::vector<GlossaryTermRow> rows;
    // One case lowers this to 20, where adding "Segen" with "Blessing" to the two sample terms
    // must be refused although the term itself is well formed.
    std::uint64_t limit = kLimit;
    std::optional<Entry> changed_meanwhile;  // what stands at the index when applying
    bool shrunk = false;                     // the list lost its last entry meanwhile
    std::optional<std::string> message;
    std::vector<Entry> after;
  };
  // Members a case leaves out keep their defaults: no index means a new term, no message means
  // success. In the first case " Amen " loses its spaces, "EN" becomes "en", and the entry lands
  // between "Abendmahl" and "Gemeinde".
  const std::vector<Case> cases = {
      {.name = "new term, tag lower-cased, list in key order",
       .source = " Amen ",
       .rows = {{"EN", "Amen"}},
       .after = {base[0], {"Amen", {{"en", "Amen"}}}, base[1]}},
      {.name = "existing term replaced",
       .index = 1,
       .source = "Gemeinde",
       .rows = {{"en", "Congregation"}},
       .after = {base[0], {"Gemeinde", {{"en", "Congregation"}}}}},
      {.name = "rows EN and en", .index = 1, .source = "Gemeinde", .rows = {{"EN", "a"}, {"en", "b"}},
       .message = kDuplicateLanguage, .after = base},
      {.name = "source of another entry", .source = "abendmahl", .message = kDuplicateSource, .after = base},
      {.name = "faulty term", .source = "\t", .message = "Begriffe dürfen keine Steuerzeichen enthalten",
       .after = base},
      {.name = "term changed meanwhile", .index = 1, .source = "Gemeinde", .rows = {{"en", "x"}},
       .changed_meanwhile = Entry{"Gemeinde", {{"ru", "alt"}}}, .message = kDuplicateSource,
       .after = {base[0], {"Gemeinde", {{"ru", "alt"}}}}},
      {.name = "term gone meanwhile", .index = 1, .source = "Gemeinde", .shrunk = true, .message = kDuplicateSource,
       .after = {base[0]}},
      {.name = "context over the limit", .source = "Segen", .rows = {{"en", "Blessing"}}, .limit = 20,
       .message = "Glossar überschreitet die Kontextgrenze einer Zielsprache", .after = base},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GlossaryEditor editor = new_glossary_editor("G", "de", base);
    // The draft starts from the entry as it stands in base. It has to be created before the two
    // lines that alter editor.entries, because the difference between the opened entry and the
    // current one is what the "meanwhile" cases test.
    editor.term_draft = new_term_draft(c.index, c.index ? base[*c.index] : Entry{});
    editor.term_draft->source = c.source;
    editor.term_draft->translations = c.rows;
    // Needs an index in the same case, since it is dereferenced here without a check.
    if (c.changed_meanwhile) editor.entries[*c.index] = *c.changed_meanwhile;
    // Drops "Gemeinde", so index 1 of the draft now lies just past the end of a list with one
    // entry.
    if (c.shrunk) editor.entries.pop_back();
    EXPECT_EQ(apply_term_draft(editor, c.limit), !c.message.has_value());
    EXPECT_EQ(editor.entries, c.after);
    // A failure keeps the dialog open with the rule's text; success closes it.
    EXPECT_EQ(editor.term_draft.has_value(), c.message.has_value());
    // The expectation above does not stop the test when it fails, so the draft is checked again
    // before it is dereferenced.
    if (c.message && editor.term_draft) {
      EXPECT_EQ(editor.term_draft->message, c.message);
    }
  }
}

// The mapping text is split at commas, and each part becomes one column, with surrounding spaces
// and letter case ignored. "QUELLE , RU, -" gives the source, the target "ru" and an ignored
// column. An empty part still yields a target with an empty tag, so the columns after it keep
// their positions.
TEST(EditorImportRequest, MappingColumnsAndOptions) {
  struct Case {
    std::string mapping;
    std::vector<ImportColumn> columns;
  };
  const std::vector<Case> cases = {
      {"Quelle, ru", {ImportColumn::Source{}, ImportColumn::Target{"ru"}}},
      {"QUELLE , RU, -", {ImportColumn::Source{}, ImportColumn::Target{"ru"}, ImportColumn::Ignore{}}},
      {"qUeLlE,En-GB", {ImportColumn::Source{}, ImportColumn::Target{"en-gb"}}},
      {", Quelle", {ImportColumn::Target{""}, ImportColumn::Source{}}},
  };
  for (const Case& c : cases) {
    ImportState import;
    import.column_mapping = c.mapping;
    EXPECT_EQ(editor_import_request(import).columns, c.columns) << c.mapping;
  }
  // A second state with the default mapping covers the remaining inputs: the text passes through
  // unchanged, tab included, and the two checkboxes become the header flag and the replace mode.
  ImportState import;
  import.text = "a\tb";
  import.first_row_is_header = true;
  import.replace_existing = true;
  const protocol::GlossaryImportRequest request = editor_import_request(import);
  EXPECT_EQ(request.text, "a\tb");
  EXPECT_TRUE(request.has_header);
  EXPECT_EQ(request.mode, protocol::ImportMode::Replace);
}

TEST(ApplyImportFile, TakenOnlyWhileWaitingAndAFailureKeepsTheInputs) {
  // Every case starts with this preview in place, so that the table can tell a preview that was
  // kept from one that was dropped.
  const protocol::ImportPreview preview{.entries = sample_entries()};
  struct Case {
    const char* name;
    bool waiting;
    // Holds one of three outcomes: a file with name and content, a failure with its text, or
    // std::monostate when nothing was picked.
    GlossaryFilePick pick;
    std::string text;
    std::optional<std::string> file_name;
    std::optional<std::string> message;
    // A preview describes the text it was made from. It goes when the file's content replaces that
    // text and stays when the text stays.
    bool preview_kept;
  };
  const std::vector<Case> cases = {
      {"not waiting", false, GlossaryFile{"b.tsv", "B"}, "alt", std::nullopt, std::nullopt, true},
      {"file", true, GlossaryFile{"b.tsv", "B"}, "B", "b.tsv", std::nullopt, false},
      // A name never reaches the screen with controls that reorder it.
      {"file name with bidi override", true, GlossaryFile{"a\u202Eb.tsv", "B"}, "B", "ab.tsv", std::nullopt, false},  // U+202E right-to-left override
      {"failure", true, GlossaryFileFailure{"Datei ist zu groß"}, "alt", std::nullopt, "Datei ist zu groß", true},
      {"nothing", true, std::monostate{}, "alt", std::nullopt, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GlossaryEditor editor = new_glossary_editor("G", "de", {});
    editor.import = ImportState{.text = "alt", .preview = preview, .waiting_for_file = c.waiting};
    apply_import_file(editor, c.pick);
    // Holds for all outcomes: a file, a failure and an empty pick each end the waiting, and the
    // case that was not waiting stays that way.
    EXPECT_FALSE(editor.import->waiting_for_file);
    EXPECT_EQ(editor.import->text, c.text);
    EXPECT_EQ(editor.import->file_name, c.file_name);
    EXPECT_EQ(editor.import->message, c.message);
    EXPECT_EQ(editor.import->preview.has_value(), c.preview_kept);
  }
  // With no import open, a pick that arrives must be ignored and must not open one.
  GlossaryEditor closed = new_glossary_editor("G", "de", {});
  apply_import_file(closed, GlossaryFile{"b.tsv", "B"});
  EXPECT_FALSE(closed.import.has_value());
}

// --- the editor on screen ---------------------------------------------------------------------

class Editor : public ::testing::Test {
 protected:
  UiHarness ui_{{.display_size = ImVec2(1000, 900)}};
  GlossaryEditor editor_ = new_glossary_editor("Gemeindebegriffe", "de", sample_entries());
  // Read on each frame, so a change takes effect with the next one. Only show_glossary_editor
  // receives it, not the body.
  bool editable_ = true;

  // The lambda captures this and reads the members when it runs, so a test may replace editor_ as
  // a whole between frames. The limit is fixed to kLimit; a test that needs another one has to
  // bring its own lambda.
  UiHarness::Draw draw() {
    return [this] {
      glossary_editor_body(editor_, false, kLimit);
      show_glossary_editor(editor_, kLimit, editable_);
    };
  }
  // A dialog needs a few frames before its buttons can be clicked: it appears, its scroll
  // areas fit their content, and the dialog fits them.
  void settle() { ui_.frames(4, draw()); }
  // The role limits the lookup to buttons, so other widgets with the same text do not count.
  // Settling afterwards lets a dialog opened or closed by the click be drawn before the next
  // check.
  void press(std::string_view button) {
    ui_.click(button, draw(), WidgetRole::Button);
    settle();
  }
  bool shows(std::string_view name) const { return ui_.find(name) != nullptr; }
  // Appends rather than replaces: the click gives the field focus and End moves the cursor behind
  // the existing text. Typing "!" into "Friede>>Mir" therefore leaves "Friede>>Mir!".
  void type_into(std::string_view field, std::string_view text) {
    ui_.click(field, draw(), WidgetRole::TextField);
    ui_.press_key(ImGuiKey_End, draw());
    ui_.type_text(text, draw());
    settle();
  }
  // The second entry's "Bearbeiten …".
  void edit_second_entry() {
    // Both entries have a button with this label, so a lookup by name alone could not say which is
    // meant. The second match belongs to index 1, and the click goes to the centre of its
    // rectangle.
    const std::vector<const WidgetInfo*> buttons = ui_.find_all("Bearbeiten …", WidgetRole::Button);
    ASSERT_GE(buttons.size(), 2U) << ui_.describe_records();
    ui_.click(ImVec2((buttons[1]->min.x + buttons[1]->max.x) / 2, (buttons[1]->min.y + buttons[1]->max.y) / 2),
              draw());
    settle();
    ASSERT_TRUE(editor_.term_draft.has_value());
  }
};

TEST_F(Editor, BodyListsMatchingTermsAndStopsAddingAt1000) {
  settle();
  EXPECT_TRUE(shows("2 / 1000 Begriffe"));
  // One use line per context: recognition, en, ru.
  std::vector<std::string> usage;
  for (const WidgetInfo& record : ui_.records()) {
    // Keeps the part before the colon, which names the context. The 6000 in the suffix is kLimit
    // as drawn, so the two must be changed together.
    if (record.name.ends_with(" / 6000 Kontextzeichen")) usage.push_back(record.name.substr(0, record.name.find(':')));
  }
  EXPECT_EQ(usage, (std::vector<std::string>{"Erkennung", "en", "ru"}));
  EXPECT_FALSE(ui_.get("Sprachkennung, z. B. de", WidgetRole::TextField).enabled);
  // Capitals find small letters; a language tag alone finds nothing.
  editor_.search = "GEMEIN";
  settle();
  EXPECT_FALSE(shows("Abendmahl"));
  EXPECT_TRUE(shows("Gemeinde"));
  // "ru" is the tag of the target that "Gemeinde" has, so the entry would show up here if tags
  // were searched.
  editor_.search = "ru";
  settle();
  EXPECT_FALSE(shows("Abendmahl"));
  EXPECT_FALSE(shows("Gemeinde"));
  editor_.search.clear();

  editor_.entries.clear();
  // Four digits with leading zeros, T0000 to T0999, keep the sources distinct and in key order.
  for (int i = 0; i < 1000; ++i) editor_.entries.push_back(Entry{fmt::format("T{:04}", i), {}});
  ui_.frame(draw());
  EXPECT_FALSE(ui_.get("+ Begriff", WidgetRole::Button).enabled);
  // Clicks the disabled button anyway, to show that no draft is opened.
  ui_.click("+ Begriff", draw(), WidgetRole::Button);
  EXPECT_FALSE(editor_.term_draft.has_value());
  // The import stays open to a full glossary: its preview's rules decide.
  ui_.click("Text importieren …", draw(), WidgetRole::Button);
  ASSERT_TRUE(editor_.import.has_value());
  // The 1000 entries have no targets, so this mapping is the default and not taken from them.
  EXPECT_EQ(editor_.import->column_mapping, "Quelle, ru");
}

TEST_F(Editor, TermDialogAppliesOrShowsTheRuleAndClosesUnchangedWithoutAsking) {
  settle();
  press("+ Begriff");
  EXPECT_TRUE(shows("Originalbegriff"));
  type_into("Originalbegriff", "Segen");
  press("+ Zielsprache");
  press("+ Zielsprache");
  // Fills the two added rows directly. The tags differ as typed but are equal once lower-cased, so
  // applying must fail.
  editor_.term_draft->translations = {{"EN", "Blessing"}, {"en", "Benediction"}};
  press("In Entwurf übernehmen");
  ASSERT_TRUE(editor_.term_draft.has_value());
  EXPECT_TRUE(shows(kDuplicateLanguage));
  EXPECT_EQ(editor_.entries, sample_entries());
  // Leaves only the "EN" row. The same dialog can then be applied, which shows that a refusal does
  // not block a corrected second try.
  editor_.term_draft->translations.pop_back();
  settle();
  press("In Entwurf übernehmen");
  EXPECT_FALSE(editor_.term_draft.has_value());
  ASSERT_EQ(editor_.entries.size(), 3U);
  // "Segen" sorts after "Gemeinde", hence index 2, and its tag was lower-cased on the way in.
  EXPECT_EQ(editor_.entries[2], (Entry{"Segen", {{"en", "Blessing"}}}));

  // Opened and closed unchanged: no question.
  edit_second_entry();
  press("Abbrechen");
  EXPECT_FALSE(editor_.term_draft.has_value());
  EXPECT_FALSE(editor_.discard_confirmation_open);
}

TEST_F(Editor, DiscardingAChangedTermAlsoDropsAnOpenImport) {
  settle();
  edit_second_entry();
  // Changes the draft alone; the entry in the list stays as it was, which is what makes closing
  // ask.
  editor_.term_draft->translations[0].translation = "Gemeinschaft";
  press("Abbrechen");
  EXPECT_TRUE(shows("Verwerfen"));
  press("Weiter bearbeiten");
  ASSERT_TRUE(editor_.term_draft.has_value());
  EXPECT_EQ(editor_.term_draft->translations[0].translation, "Gemeinschaft");
  EXPECT_TRUE(shows("Originalbegriff"));

  // An import with text, over the term dialog: closing it asks, and "Verwerfen" drops both.
  editor_.import = ImportState{.text = "Friede"};
  settle();
  // The import now lies over the term dialog, so the "Abbrechen" pressed next is meant for the
  // import.
  EXPECT_TRUE(shows("Import prüfen"));
  press("Abbrechen");
  EXPECT_TRUE(shows("Verwerfen"));
  press("Verwerfen");
  EXPECT_FALSE(editor_.term_draft.has_value());
  EXPECT_FALSE(editor_.import.has_value());
  EXPECT_EQ(editor_.entries, sample_entries());
}

// The removal is bound to the entry as it was opened, not just to its index. In the third case the
// entry gains an English target while the question is open, so "Entfernen" removes nothing and two
// entries remain.
TEST_F(Editor, RemovalAsksAndTakesOnlyTheEntryAsItWasOpened) {
  struct Case {
    const char* answer;
    bool changed_meanwhile;
    std::size_t left;
  };
  const Case cases[] = {{"Behalten", false, 2}, {"Entfernen", false, 1}, {"Entfernen", true, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.answer, c.changed_meanwhile));
    editor_ = new_glossary_editor("Gemeindebegriffe", "de", sample_entries());
    settle();
    edit_second_entry();
    press("Begriff entfernen …");
    EXPECT_TRUE(shows("Entfernen"));
    // Has to happen between opening the question and answering it.
    if (c.changed_meanwhile) editor_.entries[1].targets["en"] = "Congregation";
    press(c.answer);
    EXPECT_FALSE(editor_.pending_removal.has_value());
    EXPECT_EQ(editor_.entries.size(), c.left);
    // Removed: the term dialog went with it; kept: it is back.
    EXPECT_EQ(editor_.term_draft.has_value(), c.left == 2);
  }
}

TEST_F(Editor, ImportClosesAtOnceOnlyWhenUntouched) {
  struct Case {
    const char* name;
    ImportState import;
    bool asks;
  };
  // A default ImportState counts as untouched. Any one departure from it, be it text, mapping or
  // checkbox, is enough to make closing ask.
  const Case cases[] = {{"untouched", ImportState{}, false},
                        {"text", ImportState{.text = "Friede"}, true},
                        {"mapping", ImportState{.column_mapping = "Quelle, en"}, true},
                        {"checkbox", ImportState{.replace_existing = true}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    editor_.import = c.import;
    editor_.discard_confirmation_open = false;
    settle();
    ui_.press_key(ImGuiKey_Escape, draw());
    settle();
    // While the question is open the import is still there behind it; without a question Escape
    // has already dropped it.
    EXPECT_EQ(editor_.import.has_value(), c.asks);
    EXPECT_EQ(editor_.discard_confirmation_open, c.asks);
    if (c.asks) press("Verwerfen");
    EXPECT_FALSE(editor_.import.has_value());
  }
}

TEST_F(Editor, ChoosingAFileOverTypedTextAsksFirstAndAFailedReadKeepsEverything) {
  settle();
  press("Text importieren …");
  // ">>" separates source and translation in a typed line, where the table cases further down use
  // a tab.
  type_into("Importtext", "Friede>>Mir");
  press("Import prüfen");
  ASSERT_TRUE(editor_.import->preview.has_value()) << ui_.describe_records();

  press("Datei auswählen …");
  // The label without the dots belongs to the button of the question; the import dialog's own
  // button ends in "…". Until that question is answered no file may be requested.
  EXPECT_TRUE(shows("Datei auswählen"));
  EXPECT_FALSE(editor_.file_pick_requested);
  press("Behalten");
  EXPECT_TRUE(shows("Import prüfen"));
  EXPECT_EQ(editor_.import->text, "Friede>>Mir");
  EXPECT_TRUE(editor_.import->preview.has_value());

  press("Datei auswählen …");
  press("Datei auswählen");
  // The editor only raises this flag. No file is read here: the test plays the reader's part and
  // delivers the result through apply_import_file.
  EXPECT_TRUE(editor_.file_pick_requested);
  EXPECT_TRUE(editor_.import->waiting_for_file);
  EXPECT_TRUE(shows("Dateiauswahl / Datei wird lokal gelesen …"));
  EXPECT_FALSE(ui_.get("Importtext", WidgetRole::TextField).enabled);
  EXPECT_FALSE(ui_.get("Abbrechen", WidgetRole::Button).enabled);
  // Closing is ignored while the file is read.
  ui_.press_key(ImGuiKey_Escape, draw());
  settle();
  ASSERT_TRUE(editor_.import.has_value());

  apply_import_file(editor_, GlossaryFileFailure{"Datei ist kein UTF-8-Text"});
  settle();
  EXPECT_TRUE(shows("Datei ist kein UTF-8-Text"));
  EXPECT_EQ(editor_.import->text, "Friede>>Mir");
  EXPECT_TRUE(editor_.import->preview.has_value());

  // Waiting again, and then cancelled by the operator.
  press("Datei auswählen …");
  press("Datei auswählen");
  // Cancelling raises a flag and ends the waiting at once. A result that still arrives later is
  // then ignored, as the "not waiting" case of ApplyImportFile shows.
  press("Dateiauswahl abbrechen");
  EXPECT_TRUE(editor_.file_pick_cancelled);
  EXPECT_FALSE(editor_.import->waiting_for_file);
}

TEST_F(Editor, PreviewDecidesWhetherTheImportCanBeApplied) {
  std::string many;
  // 25 rows, five more than the preview table shows.
  for (int i = 1; i <= 25; ++i) many += fmt::format("Wort{}\tslovo{}\n", i, i);
  struct Case {
    const char* name;
    std::string text;
    std::uint64_t limit;
    bool applicable;
    std::string counts;
  };
  const Case cases[] = {
      {"two terms", "Friede\tMir\nSegen\tBlagoslovenie", kLimit, true, "2 neu · 0 geändert · 0 entfernt · 0 abgelehnt"},
      {"one rejected row", "Friede\tMir\n\tohne Quelle", kLimit, false,
       "1 neu · 0 geändert · 0 entfernt · 1 abgelehnt"},
      {"over the context limit", "Friede\tMir", 40, false, "1 neu · 0 geändert · 0 entfernt · 0 abgelehnt"},
      {"25 rows", many, kLimit, true, "25 neu · 0 geändert · 0 entfernt · 0 abgelehnt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    editor_ = new_glossary_editor("Gemeindebegriffe", "de", sample_entries());
    editor_.import = ImportState{.text = c.text};
    // Used in place of draw(), because the body and the dialogs must both get the limit of the
    // case.
    const auto run = [&] {
      glossary_editor_body(editor_, false, c.limit);
      show_glossary_editor(editor_, c.limit, true);
    };
    ui_.frames(3, run);
    ui_.click("Import prüfen", run, WidgetRole::Button);
    ui_.frames(2, run);
    ASSERT_TRUE(editor_.import->preview.has_value()) << ui_.describe_records();
    EXPECT_TRUE(shows(c.counts));
    // Zero rejected rows are not enough: the case with limit 40 counts one new term and none
    // rejected, yet must not be applicable.
    EXPECT_EQ(ui_.get("In Entwurf übernehmen", WidgetRole::Button).enabled, c.applicable);
    const bool long_table = c.text == many;
    EXPECT_EQ(shows("Die Vorschau zeigt die ersten 20 Zeilen. Alle Zeilen wurden geprüft."), long_table);
    if (long_table) {
      EXPECT_TRUE(shows("Zeile 20 · Neu"));
      EXPECT_FALSE(shows("Zeile 21 · Neu"));
    }
  }

  // Typing after the check removes the preview until the next one; applying merges.
  editor_ = new_glossary_editor("Gemeindebegriffe", "de", sample_entries());
  settle();
  press("Text importieren …");
  type_into("Importtext", "Friede>>Mir");
  press("Import prüfen");
  EXPECT_TRUE(ui_.get("In Entwurf übernehmen", WidgetRole::Button).enabled);
  // The preview no longer matches the text after this, so applying must be locked until the text
  // is checked again.
  type_into("Importtext", "!");
  EXPECT_FALSE(editor_.import->preview.has_value());
  EXPECT_FALSE(ui_.get("In Entwurf übernehmen", WidgetRole::Button).enabled);
  press("Import prüfen");
  press("In Entwurf übernehmen");
  EXPECT_FALSE(editor_.import.has_value());
  ASSERT_EQ(editor_.entries.size(), 3U);
  // The default mapping makes "Mir!" the Russian target, and "Friede" sorts between the two sample
  // terms.
  EXPECT_EQ(editor_.entries[1], (Entry{"Friede", {{"ru", "Mir!"}}}));
}

TEST_F(Editor, ReadOnlyDisablesTheDialogsAndOnlyLetsQuestionsBeCancelled) {
  editable_ = false;
  // The dialog is opened through the state, so the test does not depend on which buttons a
  // read-only editor offers.
  editor_.term_draft = new_term_draft(1, sample_entries()[1]);
  settle();
  EXPECT_FALSE(ui_.get("Originalbegriff", WidgetRole::TextField).enabled);
  EXPECT_FALSE(ui_.get("In Entwurf übernehmen", WidgetRole::Button).enabled);
  EXPECT_FALSE(ui_.get("Begriff entfernen …", WidgetRole::Button).enabled);
  ui_.press_key(ImGuiKey_Escape, draw());
  settle();
  EXPECT_TRUE(editor_.term_draft.has_value());
  EXPECT_TRUE(shows("Originalbegriff"));

  editor_.term_draft.reset();
  editor_.import = ImportState{.text = "Friede"};
  settle();
  EXPECT_FALSE(ui_.get("Importtext", WidgetRole::TextField).enabled);
  EXPECT_FALSE(ui_.get("Import prüfen", WidgetRole::Button).enabled);
  EXPECT_FALSE(ui_.get("Datei auswählen …", WidgetRole::Button).enabled);
  ui_.press_key(ImGuiKey_Escape, draw());
  settle();
  EXPECT_TRUE(editor_.import.has_value());

  // Stands for a question that was already open when editing was taken away: the answer that would
  // lose input is locked, the one that goes back still works and leaves the import alone.
  editor_.discard_confirmation_open = true;
  settle();
  EXPECT_FALSE(ui_.get("Verwerfen", WidgetRole::Button).enabled);
  press("Weiter bearbeiten");
  EXPECT_FALSE(editor_.discard_confirmation_open);
  EXPECT_TRUE(editor_.import.has_value());
}

}  // namespace
}  // namespace quarn::ui
