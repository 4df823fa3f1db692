// The context-limit editor: its input rule as a table, and the pop-up driven like an
// operator would (typing, the footer, the confirmations, Escape).

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quarn/test_support/ui_harness.hpp"
#include "quarn/ui/glossary/glossary_limit_editor.hpp"

namespace quarn::ui {
namespace {

using test_support::UiHarness;

// Checks the context-limit editor from its parts up to the drawn pop-up: the parser for the typed
// text, the test for unsaved changes, the status line, and then whole operator sessions. The
// fixture plays the owner of the pop-up. Its draw function shows the editor, records the actions
// returned by each frame and destroys the editor once closing is reported. The tests then search
// the recorded actions for a save, a reload or a close.
TEST(ParseGlossaryLimit, Table) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> expected;
  };
  // Outer spaces and a single leading plus are accepted, an inner space is not. 1 and 10000 are
  // both still valid. The twenty nines do not fit into 64 bits and must be rejected rather than
  // wrap to some smaller number.
  const std::vector<Case> cases = {
      {"6000", 6000},  {" 6000 ", 6000},    {"+42", 42},       {"1", 1},         {"10000", 10000},
      {"", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt}, {"-5", std::nullopt}, {"0", std::nullopt},
      {"10001", std::nullopt}, {"6k", std::nullopt}, {"++5", std::nullopt}, {"99999999999999999999", std::nullopt},
      {"6 000", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_glossary_limit(c.text), c.expected) << '"' << c.text << '"';
}

TEST(GlossaryLimitDirty, TextAndConfirmations) {
  GlossaryLimitEditor editor = new_glossary_limit_editor(6000);
  EXPECT_EQ(editor.text, "6000");
  EXPECT_FALSE(glossary_limit_dirty(editor));
  // Would parse to the same 6000, but dirtiness depends on the text and not on the number.
  editor.text = " 6000 ";  // compared untrimmed
  EXPECT_TRUE(glossary_limit_dirty(editor));
  editor.text = "6000";
  // An open question counts as unsaved work even though the text equals the stored limit again.
  editor.leave_confirmation = GlossaryLimitLeave::Reload;
  EXPECT_TRUE(glossary_limit_dirty(editor));
}

// Each call adds one condition to the one before, and the newest one wins: a typed change, then an
// unconfirmed write, then waiting for the server.
TEST(GlossaryLimitStatus, InOrderOfPrecedence) {
  GlossaryLimitEditor clean = new_glossary_limit_editor(6000);
  GlossaryLimitEditor typed = clean;
  typed.text = "7000";
  EXPECT_EQ(glossary_limit_status(clean, false, false), "Keine Änderungen");
  EXPECT_EQ(glossary_limit_status(typed, false, false), "Ungespeicherte Änderungen");
  EXPECT_EQ(glossary_limit_status(typed, false, true), "Schreibausgang unbestätigt");
  EXPECT_EQ(glossary_limit_status(typed, true, true), "Serverbestätigung wird abgewartet …");
}

class LimitEditor : public ::testing::Test {
 protected:
  UiHarness ui_{{.display_size = ImVec2(1000, 800), .window = false}};
  std::optional<GlossaryLimitEditor> editor_ = new_glossary_limit_editor(6000);
  GlossaryLimitActions last_;
  // Keeps the actions of all frames, since last_ is overwritten by the next frame and an action
  // reported in just one of them would be lost.
  std::vector<GlossaryLimitActions> all_;
  bool busy_ = false;
  bool awaiting_ = false;
  bool unconfirmed_ = false;

  UiHarness::Draw draw() {
    return [this] {
      // More frames may be drawn after the pop-up has closed; they must not touch the empty
      // optional.
      if (!editor_) return;
      last_ = show_glossary_limit_editor(*editor_, busy_, awaiting_, unconfirmed_,
                                         unconfirmed_ ? std::optional<std::string_view>("Nicht bestätigt")
                                                      : std::nullopt);
      all_.push_back(last_);
      // Comes last because the call above still works on the editor.
      if (last_.close) editor_.reset();
    };
  }
  bool any_close() const {
    for (const auto& a : all_) if (a.close) return true;
    return false;
  }
  // The first save reported, as the stored limit followed by the new one.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> saved() const {
    for (const auto& a : all_) if (a.save) return a.save;
    return std::nullopt;
  }
  void type_into_field(std::string_view text) {
    ui_.click("Maximale Kontextzeichen", draw(), WidgetRole::TextField);
    ui_.press_key(ImGuiKey_End, draw());
    // Five backspaces clear the four characters of "6000" with one to spare. A starting text of
    // more than five characters would not be emptied.
    for (int i = 0; i < 5; ++i) ui_.press_key(ImGuiKey_Backspace, draw());
    ui_.type_text(text, draw());
    ui_.frame(draw());
  }
};

TEST_F(LimitEditor, UnchangedClosesAtOnceWithNoChangesStatus) {
  ui_.frames(3, draw());  // shown, body fitted to its content, pop-up fitted to the body
  EXPECT_FALSE(ui_.get("Speichern", WidgetRole::Button).enabled);
  ui_.click("Abbrechen", draw(), WidgetRole::Button);
  EXPECT_TRUE(any_close());
}

TEST_F(LimitEditor, TypedValueIsConfirmedThenSavedWithTheStoredLimit) {
  ui_.frames(3, draw());  // shown, body fitted to its content, pop-up fitted to the body
  type_into_field("+42");
  ASSERT_TRUE(editor_);
  // The field keeps the plus as typed; the number 42 first appears in the save.
  EXPECT_EQ(editor_->text, "+42");
  EXPECT_TRUE(ui_.get("Speichern", WidgetRole::Button).enabled);
  ui_.click("Speichern", draw(), WidgetRole::Button);
  ui_.frames(3, draw());
  ASSERT_TRUE(ui_.find("Weiter bearbeiten", WidgetRole::Button)) << ui_.describe_records();
  // The first click on "Speichern" merely opened the question, recognised by "Weiter bearbeiten".
  // This second one confirms it and triggers the save.
  ui_.click("Speichern", draw(), WidgetRole::Button);
  EXPECT_EQ(saved(), (std::pair<std::uint64_t, std::uint64_t>{6000, 42}));
}

TEST_F(LimitEditor, InvalidInputShowsTheHintAndBlocksSaving) {
  ui_.frames(3, draw());  // shown, body fitted to its content, pop-up fitted to the body
  // Just below the smallest valid value, 1.
  type_into_field("0");
  EXPECT_TRUE(ui_.find("Bitte eine ganze Zahl zwischen 1 und 10.000 eingeben."));
  EXPECT_FALSE(ui_.get("Speichern", WidgetRole::Button).enabled);
}

TEST_F(LimitEditor, DirtyCloseAsksAndCancellingKeepsTheText) {
  ui_.frames(3, draw());  // shown, body fitted to its content, pop-up fitted to the body
  type_into_field("7000");
  ui_.click("Abbrechen", draw(), WidgetRole::Button);
  ui_.frames(3, draw());
  ASSERT_TRUE(ui_.find("Weiter bearbeiten", WidgetRole::Button)) << ui_.describe_records();
  ASSERT_TRUE(ui_.find("Verwerfen", WidgetRole::Button));
  ui_.click("Weiter bearbeiten", draw(), WidgetRole::Button);
  bool cancelled = false;
  // Searches all frames, because going back is reported as an action of its own and not as a
  // close.
  for (const auto& a : all_) cancelled = cancelled || a.leave_cancelled;
  EXPECT_TRUE(cancelled);
  ASSERT_TRUE(editor_);
  EXPECT_EQ(editor_->text, "7000");
  EXPECT_FALSE(any_close());
}

TEST_F(LimitEditor, AwaitingConfirmationIgnoresCloseAndDisablesEverything) {
  awaiting_ = true;
  ui_.frames(3, draw());  // shown, body fitted to its content, pop-up fitted to the body
  EXPECT_FALSE(ui_.get("Abbrechen", WidgetRole::Button).enabled);
  EXPECT_FALSE(ui_.get("Maximale Kontextzeichen", WidgetRole::TextField).enabled);
  EXPECT_FALSE(ui_.get("Serverstand laden …", WidgetRole::Button).enabled);
  ui_.press_key(ImGuiKey_Escape, draw());
  ui_.frames(3, draw());  // shown, body fitted to its content, pop-up fitted to the body
  EXPECT_FALSE(any_close());
  // Escape must neither close the pop-up nor leave a question waiting for when the server answers.
  EXPECT_EQ(editor_->leave_confirmation, GlossaryLimitLeave::Closed);
}

TEST_F(LimitEditor, UnconfirmedWriteLeadsToReload) {
  unconfirmed_ = true;
  ui_.frames(3, draw());  // shown, body fitted to its content, pop-up fitted to the body
  EXPECT_TRUE(ui_.find("Die Änderung kann bereits erfolgt sein. Bitte vor einem neuen Versuch den Serverstand laden."));
  EXPECT_TRUE(ui_.find("Nicht bestätigt"));
  EXPECT_FALSE(ui_.get("Speichern", WidgetRole::Button).enabled);
  ui_.click("Serverstand laden …", draw(), WidgetRole::Button);
  ui_.frames(3, draw());
  // Without the dots this is the button of the question; the one clicked before it ends in "…".
  ASSERT_TRUE(ui_.find("Serverstand laden", WidgetRole::Button)) << ui_.describe_records();
  ui_.click("Serverstand laden", draw(), WidgetRole::Button);
  bool reload = false;
  for (const auto& a : all_) reload = reload || a.reload;
  EXPECT_TRUE(reload);
}

}  // namespace
}  // namespace quarn::ui
