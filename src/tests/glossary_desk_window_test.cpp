// The glossary workspace in the main window over a fake runtime: the page, the term,
// import and versions pop-ups, driven with the pointer and the keyboard. The test
// answers each command by writing its outcome into the snapshot, as the runtime would.

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quarn/app/app/action_guards.hpp"
#include "quarn/app/glossaries/glossary_desk_page.hpp"
#include <thread>
#include "window_fixture.hpp"

namespace quarn::app {
namespace {

using testing::WindowFixture;
using ui::WidgetRole;

// A dialog that answers only when the test lets it, so the window can be looked at
// while the file dialog runs.
class HeldDialog final : public FileDialog {
 public:
  using Answer = std::expected<std::optional<std::filesystem::path>, core::ErrorKind>;
  // Only the opening side is held back; a save request is refused at once with Invalid and never
  // touches the promise.
  Answer choose_save_path(const SaveDialogRequest&) override { return std::unexpected(core::ErrorKind::Invalid); }
  Answer choose_open_path(const OpenDialogRequest&) override {
    // Counted before the wait begins, so a non-zero value tells the fixture that a caller is at
    // the promise. It is atomic because the test goes on drawing frames and reading it while the
    // call is blocked.
    ++calls;
    // A promise hands out its future only once, so each HeldDialog can serve a single open
    // request; a second one would throw std::future_error.
    return answer.get_future().get();
  }
  std::promise<Answer> answer;
  std::atomic<int> calls{0};
};

// Every test starts from a signed-in window whose desk has loaded the demo glossary. Tests then
// alternate between input, answer_last() for commands and drawn frames, since the page takes in a
// new snapshot or a click only when it is drawn.
class GlossaryWindow : public ::testing::Test {
 protected:
  // The snapshot and the dialog have to be in place before the desk opens, because opening sends a
  // command at once. That command is answered before the first frame, so the tests begin with a
  // draft and nothing pending.
  GlossaryWindow() {
    w.snapshot() = testing::idle_signed_in();
    w.snapshot().busy = false;
    w.snapshot().glossary_desk = glossary_desk_demo();
    w.app.file_dialog = dialog;
    open_glossary_desk(w.app);
    answer_last(ResultMarker::kSucceeded);
    w.frame();
    w.frame();
  }
  // The body runs before the members are destroyed, so a blocked dialog call is released while the
  // window still exists. The check on answered matters: setting the promise a second time would
  // throw, and a throw from a destructor ends the program.
  ~GlossaryWindow() override {
    // A file dialog the test left waiting ends with "cancelled".
    if (dialog->calls > 0 && !answered) dialog->answer.set_value(std::optional<std::filesystem::path>{});
  }

  // Writes the outcome of the last glossary command sent.
  std::optional<command::Glossary> answer_last(std::uint8_t outcome) {
    // Later matches overwrite earlier ones, so the newest command wins. If no glossary command was
    // sent, the result marker stays as it was and the caller gets an empty optional.
    std::optional<command::Glossary> last;
    for (RuntimeCommand& c : w.sent()) {
      if (auto* g = std::get_if<command::Glossary>(&c)) last = *g;
    }
    // The outcome carries the request id of the command it answers, which is how a reply is tied
    // to its request.
    if (last) w.snapshot().glossary_result = ResultMarker{last->request_id, outcome};
    // Handing a command over marks the window's copy busy until the runtime publishes.
    w.snapshot().busy = false;
    return last;
  }
  const ui::WidgetInfo* find(std::string_view name, std::optional<WidgetRole> role = std::nullopt) {
    return w.ui.find(name, role);
  }
  void click(std::string_view name, WidgetRole role = WidgetRole::Button) { w.ui.click(name, w.draw(), role); }

  WindowFixture w;
  std::shared_ptr<HeldDialog> dialog = std::make_shared<HeldDialog>();
  // A test that fulfils the promise itself must set this, or the destructor would fulfil it again.
  bool answered = false;
};

TEST_F(GlossaryWindow, OpeningLoadsAndShowsTheDraft) {
  ASSERT_TRUE(w.app.glossary_desk);
  ASSERT_TRUE(w.app.glossary_desk->draft);
  EXPECT_FALSE(w.app.glossary_desk->pending);
  EXPECT_TRUE(find("Gemeindebegriffe", WidgetRole::Selectable));
  EXPECT_TRUE(find("Gemeindebegriffe", WidgetRole::Selectable)->checked.value_or(false));
  EXPECT_TRUE(find("Version 2"));
  EXPECT_TRUE(find("3 Begriffe"));
  EXPECT_TRUE(find("Erkennung: 69 / 6000 Kontextzeichen"));
  EXPECT_TRUE(find("Gespeichert"));
  EXPECT_TRUE(find("EN · Communion"));
  // The source language is fixed for a glossary that is already saved; the next test finds the
  // same field open for a new one. Saving is off because the draft has no changes yet.
  EXPECT_FALSE(w.ui.get("Quellsprache", WidgetRole::TextField).enabled);
  EXPECT_FALSE(w.ui.get("Glossar speichern").enabled);
}

TEST_F(GlossaryWindow, NewGlossaryIsUnsavedAndLocksTheListActions) {
  click("+ Neues Glossar");
  w.frame();
  EXPECT_TRUE(find("Ungespeicherte Änderungen"));
  EXPECT_FALSE(find("Version 2"));
  EXPECT_TRUE(w.ui.get("Quellsprache", WidgetRole::TextField).enabled);
  // With unsaved work, whatever would swap the draft for something else is locked: refresh,
  // another new glossary, versions and the other list rows. Discarding and saving stay open as the
  // two ways out, even with 0 terms.
  EXPECT_FALSE(w.ui.get("Aktualisieren").enabled);
  EXPECT_FALSE(w.ui.get("+ Neues Glossar").enabled);
  EXPECT_FALSE(w.ui.get("Versionen").enabled);
  EXPECT_TRUE(w.ui.get("Änderungen verwerfen").enabled);
  EXPECT_FALSE(w.ui.get("Gemeindebegriffe", WidgetRole::Selectable).enabled);
  EXPECT_TRUE(w.ui.get("Glossar speichern").enabled);
  EXPECT_TRUE(find("0 Begriffe"));
}

TEST_F(GlossaryWindow, SaveSendsTheNormalisedDraftAndAFailureShowsItsText) {
  // Written with stray spaces and an upper-case language code on purpose. The draft holds it as
  // the fourth entry, yet the command below carries it at index 1 as "Amen" with "en".
  w.app.glossary_desk->draft->entries.push_back({" Amen ", {{"EN", "Amen"}}});
  w.frame();
  click("Glossar speichern");
  const auto sent = answer_last(ResultMarker::kFailed);
  ASSERT_TRUE(sent);
  const auto& save = std::get<glossary_action::Save>(sent->action);
  EXPECT_EQ(save.entries.front(), (protocol::Entry{"Abendmahl", {{"en", "Communion"}, {"ru", "Причастие"}}}));
  EXPECT_EQ(save.entries[1], (protocol::Entry{"Amen", {{"en", "Amen"}}}));
  // The number is the version the page was opened with, "Version 2".
  EXPECT_EQ(save.expected_version, 2);
  // The text goes into the snapshot before the next frame, so the page meets the failed outcome
  // and its message together.
  w.snapshot().error_text = "Das Glossar wurde inzwischen geändert.";
  w.ui.frames(2, w.draw());
  EXPECT_TRUE(find("Das Glossar wurde inzwischen geändert."));
  EXPECT_EQ(w.app.glossary_desk->draft->entries.size(), 4U);  // the edits survive
}

TEST_F(GlossaryWindow, TermPopUpCancelsAtOnceWhenUnchangedAndAsksAfterTyping) {
  click("Bearbeiten");
  w.ui.frames(2, w.draw());
  ASSERT_TRUE(w.app.glossary_desk->term_editor);
  EXPECT_TRUE(find("Weitere Aktionen"));
  click("Abbrechen");
  w.frame();
  EXPECT_FALSE(w.app.glossary_desk->term_editor);

  click("Bearbeiten");
  w.ui.frames(2, w.draw());
  w.ui.click("Originalbegriff", w.draw(), WidgetRole::TextField);
  // Typing goes to the end of the field, so "Abendmahl" becomes "Abendmahlx". That one character
  // is enough to make cancelling ask first.
  w.ui.type_text("x", w.draw());
  click("Abbrechen");
  w.ui.frames(3, w.draw());
  ASSERT_TRUE(w.app.glossary_desk->discard_open);
  ASSERT_TRUE(find("Weiter bearbeiten")) << w.ui.describe_records();
  click("Weiter bearbeiten");
  w.ui.frames(3, w.draw());
  // Choosing to go on editing closes only the question; the editor below it keeps the typed text.
  ASSERT_TRUE(w.app.glossary_desk->term_editor);
  EXPECT_EQ(w.app.glossary_desk->term_editor->source, "Abendmahlx");
  EXPECT_FALSE(w.app.glossary_desk->discard_open);
}

TEST_F(GlossaryWindow, NewTermHasNoMoreActionsAndAppliesIntoTheDraft) {
  click("+ Begriff");
  w.ui.frames(2, w.draw());
  EXPECT_FALSE(find("Weitere Aktionen"));
  w.ui.click("Originalbegriff", w.draw(), WidgetRole::TextField);
  // The draft already has a term "Gemeinde", so applying is refused and the pop-up stays open with
  // the reason.
  w.ui.type_text("Gemeinde", w.draw());
  click("In Entwurf übernehmen");
  w.frame();
  ASSERT_TRUE(w.app.glossary_desk->term_editor);
  EXPECT_EQ(w.app.glossary_desk->term_editor->error, "Quellbegriffe dürfen nicht mehrfach vorkommen");
  w.ui.click("Originalbegriff", w.draw(), WidgetRole::TextField);
  // Appended to what is still in the field, this gives "Gemeindehaus", which is unique. It is
  // accepted without a translation, and the 3 demo terms become 4.
  w.ui.type_text("haus", w.draw());
  click("In Entwurf übernehmen");
  w.frame();
  EXPECT_FALSE(w.app.glossary_desk->term_editor);
  EXPECT_EQ(w.app.glossary_desk->draft->entries.size(), 4U);
  EXPECT_TRUE(find("Ungespeicherte Änderungen"));
}

TEST_F(GlossaryWindow, ImportFileDialogLocksThePopUpUntilItAnswers) {
  click("Importieren …");
  w.ui.frames(2, w.draw());
  click("Datei auswählen …");
  w.ui.frames(2, w.draw());
  // The receiver in file_dialog doubles as the sign that a dialog is running; while it is set, the
  // pop-up refuses cancel, apply, text input and Escape.
  ASSERT_TRUE(w.app.glossary_desk->import && w.app.glossary_desk->import->file_dialog);
  EXPECT_FALSE(w.ui.get("Abbrechen").enabled);
  EXPECT_FALSE(w.ui.get("In Entwurf übernehmen").enabled);
  EXPECT_FALSE(w.ui.get("Importtext", WidgetRole::TextField).enabled);
  w.ui.press_key(ImGuiKey_Escape, w.draw());
  w.ui.frames(2, w.draw());
  EXPECT_TRUE(w.app.glossary_desk->import);

  answered = true;
  dialog->answer.set_value(std::optional<std::filesystem::path>{});  // cancelled
  // The answer crosses from another thread and is picked up while frames are drawn, so the loop
  // has to keep drawing. It stops as soon as the receiver is gone, or after 600 rounds of 10 ms,
  // about 6 seconds.
  for (int i = 0; i < 600 && w.app.glossary_desk->import->file_dialog; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    w.frame();
  }
  EXPECT_FALSE(w.app.glossary_desk->import->file_dialog);
  // Cancelling the file dialog is a normal end and leaves no error behind.
  EXPECT_FALSE(w.app.glossary_desk->import->error);
  EXPECT_TRUE(w.ui.get("Abbrechen").enabled);
}

TEST_F(GlossaryWindow, ImportWithTextAsksBeforeAFileReplacesIt) {
  click("Importieren …");
  w.ui.frames(2, w.draw());
  w.app.glossary_desk->import->text = "Friede\tPeace";
  w.frame();
  click("Datei auswählen …");
  w.ui.frames(3, w.draw());
  EXPECT_TRUE(w.app.glossary_desk->import->confirm_replace);
  click("Behalten");
  w.ui.frames(3, w.draw());
  EXPECT_FALSE(w.app.glossary_desk->import->confirm_replace);
  // The question comes before the dialog, so after "Behalten" no dialog call was made and the
  // destructor has nothing to release.
  EXPECT_EQ(dialog->calls, 0);
  EXPECT_EQ(w.app.glossary_desk->import->text, "Friede\tPeace");
}

TEST_F(GlossaryWindow, CheckedImportIsTakenIntoTheDraft) {
  click("Importieren …");
  w.ui.frames(2, w.draw());
  w.app.glossary_desk->import->text = "Friede\tPeace";
  // The mapping names the columns in order: "Friede" is read as the source term and "Peace" as its
  // English translation. Applying stays off until a check has produced a preview.
  w.app.glossary_desk->import->mapping = "Quelle, en";
  w.frame();
  EXPECT_FALSE(w.ui.get("In Entwurf übernehmen").enabled);
  click("Import prüfen");
  // The pop-up grows with the preview: its area fits the rows a frame later, the pop-up
  // fits the area a frame after that.
  w.ui.frames(3, w.draw());
  ASSERT_TRUE(w.app.glossary_desk->import->preview) << w.app.glossary_desk->import->error.value_or("");
  EXPECT_TRUE(find("1 neu · 0 geändert · 0 entfernt · 0 abgelehnt"));
  EXPECT_TRUE(find("Zeile 1 · Neu"));
  click("In Entwurf übernehmen");
  w.frame();
  EXPECT_FALSE(w.app.glossary_desk->import);
  EXPECT_EQ(w.app.glossary_desk->draft->entries.size(), 4U);
}

TEST_F(GlossaryWindow, UntouchedImportClosesButAChangedMappingAsks) {
  click("Importieren …");
  w.ui.frames(2, w.draw());
  click("Abbrechen");
  w.frame();
  EXPECT_FALSE(w.app.glossary_desk->import);
  click("Importieren …");
  w.ui.frames(2, w.draw());
  // Only the mapping differs from a fresh import and the text is still empty, which already counts
  // as work that could be lost.
  w.app.glossary_desk->import->mapping = "Quelle, en";
  w.frame();
  click("Abbrechen");
  w.frame();
  EXPECT_TRUE(w.app.glossary_desk->discard_open);
  EXPECT_TRUE(w.app.glossary_desk->import);
}

TEST_F(GlossaryWindow, VersionsPopUpAsksForAVersionAndStaysWhilePending) {
  click("Versionen");
  w.ui.frames(2, w.draw());
  ASSERT_TRUE(w.app.glossary_desk->history_open);
  // The label comes from the function that formats version lines, so the test does not repeat the
  // demo's date and counts. Index 1 is a list position; the command sent below shows that it holds
  // version 1.
  const std::string line = glossary_version_line(w.snapshot().glossary_desk.open->versions[1]);
  click(line);
  // A marker without an outcome leaves the request open. As answer_last() also clears busy, the
  // locks checked below come from the pending request and not from a busy snapshot.
  const auto sent = answer_last(ResultMarker::kNoOutcome);
  ASSERT_TRUE(sent);
  EXPECT_EQ(std::get<glossary_action::OpenVersion>(sent->action).version, 1);
  w.frame();
  EXPECT_FALSE(w.ui.get(line).enabled);
  EXPECT_FALSE(w.ui.get("Schließen").enabled);
  w.ui.press_key(ImGuiKey_Escape, w.draw());
  w.ui.frames(2, w.draw());
  EXPECT_TRUE(w.app.glossary_desk->history_open);
}

TEST(GlossaryVersionLine, UtcDateAndCounts) {
  protocol::VersionInfo version;
  version.version = 7;
  // Half an hour before midnight UTC on New Year's Eve: a conversion to a time zone east of UTC
  // would show 2025.
  version.created_at = core::Timestamp::parse_rfc3339("2024-12-31T23:30:00Z").value();
  version.counts = protocol::ChangeCounts{3, 1, 2};
  EXPECT_EQ(glossary_version_line(version), "Version 7 · 31.12.2024 23:30 · +3 / ~1 / \u22122");  // U+2212 minus sign
}

}  // namespace
}  // namespace quarn::app
