/*
 * Drives the participant access dialog and the duplicate dialog with simulated clicks and checks
 * the recorded widgets, the dialog state and the commands sent. Each test hands a draw function to
 * the fixture, which calls it again for the frames an input needs. The link tests go through the
 * channel header, the whole window or a modal of their own; the duplicate tests use only the
 * modal, with the dialog state set by hand.
 */
#include "quarn/app/administration/access_dialogs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn/app/app/command_dispatch.hpp"
#include "quarn/app/live_channels/channel_rows.hpp"
#include "quarn/ui/modal.hpp"
#include "window_fixture.hpp"

namespace quarn::app::administration {
namespace {

using app::testing::WindowFixture;

// The content inside a modal of its own, as the dialog host draws it.
template <class Content>
void in_modal(const Content& content) {
  // When the modal does not open, neither the content nor `end_modal` may run; the test then fails
  // on the missing widgets.
  if (!ui::begin_modal("dialog-under-test", ui::dialog_look(560.0F))) return;
  content();
  ui::end_modal();
}

// Needs a snapshot with a non-empty list and a selected id, as both are dereferenced unchecked. An
// id that is not in the list falls back to the first entry.
const protocol::EventSpace& selected(const RuntimeSnapshot& s) {
  for (const auto& space : *s.event_spaces) {
    if (space.id == *s.selected_event_space_id) return space;
  }
  return s.event_spaces->front();
}

// The button as the channel list's header places it.
TEST(ParticipantAccessDialog, TheButtonAwaitsTheDialogAndAsksForTheLink) {
  WindowFixture f;
  f.snapshot() = app::testing::idle_signed_in();
  f.frame();
  // Takes out whatever the first frame sent, so the counts below cover the click alone.
  f.sent();
  const auto draw = [&] {
    ImGui::Begin("routing-header");
    channel_list_header(f.app, 3);
    ImGui::End();
  };
  f.ui.frames(1, draw);
  EXPECT_TRUE(f.ui.get("Teilnehmerzugang", ui::WidgetRole::Button).enabled);
  f.ui.click("Teilnehmerzugang", draw, ui::WidgetRole::Button);
  EXPECT_TRUE(f.app.participant_access_open);
  const auto sent = f.sent();
  // Both counts are needed: one command in total, and that one asks for the link.
  EXPECT_EQ(sent.size(), 1U);
  EXPECT_EQ(WindowFixture::count_of<command::ParticipantLink>(sent), 1U);
}

TEST(ParticipantAccessDialog, CopiesTheLinkAndClosesOnItsButton) {
  WindowFixture f;
  f.snapshot() = app::testing::idle_signed_in();
  f.snapshot().participant_link.reset();
  f.app.participant_access_open = true;
  f.ui.frames(2, f.draw());
  ASSERT_TRUE(f.window_shown("participant-access"));
  // `find` returns null for a missing widget, which makes it the right call for checking absence.
  EXPECT_EQ(f.ui.find("Link kopieren", ui::WidgetRole::Button), nullptr) << "no link yet";

  f.snapshot().participant_link = ParticipantLinkView{"https://hoeren.example.test/e/abc", protocol::AccessMode::Public};
  f.ui.frames(2, f.draw());
  f.ui.click("Link kopieren", f.draw(), ui::WidgetRole::Button);
  ASSERT_TRUE(f.app.notice.has_value());
  EXPECT_EQ(f.app.notice->text, kLinkCopied);
  EXPECT_STREQ(ImGui::GetClipboardText(), "https://hoeren.example.test/e/abc");
  // Cleared so that the next check can only be met by a new notice, not by the one left from the
  // first copy.
  f.app.notice.reset();
  f.ui.click("Link kopieren", f.draw(), ui::WidgetRole::Button);
  ASSERT_TRUE(f.app.notice.has_value()) << "a second copy gives a second notice";
  EXPECT_NE(f.ui.find("Link kopieren", ui::WidgetRole::Button), nullptr) << "the link stays shown";

  f.ui.click("Schließen", f.draw(), ui::WidgetRole::Button);
  EXPECT_FALSE(f.app.participant_access_open);
  // The dialog was opened by its flag and not by the header button, so copying and closing are all
  // that could have sent something.
  EXPECT_TRUE(f.sent().empty());
}

TEST(ParticipantAccessDialog, AClipboardFailureOnlyChangesTheNotice) {
  WindowFixture f;
  f.snapshot() = app::testing::idle_signed_in();
  f.snapshot().participant_link = ParticipantLinkView{"https://hoeren.example.test/e/abc", protocol::AccessMode::Code};
  f.app.participant_access_open = true;
  // Stands in for the clipboard and reports failure. The dialog function is called directly below
  // because it takes this as an argument.
  const auto refusing = [](std::string_view) { return false; };
  const auto draw = [&] {
    in_modal([&] { participant_access_dialog(f.app, f.snapshot(), refusing); });
  };
  f.ui.frames(2, draw);
  f.ui.click("Link kopieren", draw, ui::WidgetRole::Button);
  ASSERT_TRUE(f.app.notice.has_value());
  EXPECT_EQ(f.app.notice->text, kLinkNotCopied);
  EXPECT_TRUE(f.app.participant_access_open);
}

// The rows below are filled by position: three input flags first, then the two expected states. A
// field inserted in between shifts their meaning without a compile error, since all are `bool`.
struct DuplicateCase {
  const char* name;
  std::string draft_name;
  bool busy = false;
  bool write_unconfirmed = false;
  bool pending = false;
  bool duplicate_enabled;
  bool name_enabled;
};

TEST(DuplicateEventDialog, NameRuleAndStateDecideTheButtons) {
  // A bad name or a busy runtime locks only "Duplizieren", so the name can still be corrected. An
  // unconfirmed write or a pending request locks the name as well.
  const DuplicateCase cases[] = {
      {"valid name", "Gottesdienst · Kopie", false, false, false, true, true},
      {"only spaces", "   ", false, false, false, false, true},
      {"with a tab", "a\tb", false, false, false, false, true},
      {"201 bytes", std::string(201, 'x'), false, false, false, false, true},
      {"runtime busy", "Kopie", true, false, false, false, true},
      {"write unconfirmed", "Kopie", false, true, false, false, false},
      {"request pending", "Kopie", false, false, true, false, false},
  };
  for (const DuplicateCase& c : cases) {
    WindowFixture f;
    f.snapshot() = app::testing::idle_signed_in();
    f.snapshot().busy = c.busy;
    DuplicateDialog dialog;
    dialog.source = selected(f.snapshot());
    dialog.draft_name = c.draft_name;
    dialog.write_unconfirmed = c.write_unconfirmed;
    if (c.pending) dialog.pending = DuplicatePending::Duplicate;
    // Overwritten on every draw, so it holds the answer of the last frame.
    DuplicateDialogAnswer answer;
    const auto draw = [&] {
      in_modal([&] { answer = duplicate_event_dialog(dialog, f.snapshot()); });
    };
    f.ui.frames(2, draw);
    EXPECT_EQ(f.ui.get("Duplizieren", ui::WidgetRole::Button).enabled, c.duplicate_enabled) << c.name;
    EXPECT_EQ(f.ui.get("Name der duplizierten Veranstaltung", ui::WidgetRole::TextField).enabled, c.name_enabled)
        << c.name;
    // Only a pending request locks "Abbrechen"; a busy runtime or an unconfirmed write still lets
    // the operator leave.
    EXPECT_EQ(f.ui.get("Abbrechen", ui::WidgetRole::Button).enabled, !c.pending) << c.name;
    const ui::WidgetInfo& field = f.ui.get("Name der duplizierten Veranstaltung", ui::WidgetRole::TextField);
    // The modal is 560 wide, so a field of more than 400 has taken the available row and not a
    // default width.
    EXPECT_GT(field.max.x - field.min.x, 400.0F) << c.name << ": the name field spans the dialog";
    if (c.duplicate_enabled) {
      f.ui.click("Duplizieren", draw, ui::WidgetRole::Button);
      // The first click only sets this flag in the dialog; the test expects no more of it than
      // that.
      EXPECT_TRUE(dialog.confirm_duplicate) << c.name;
    }
  }
}

TEST(DuplicateEventDialog, TheCopyShowsItsCodeOnlyWhenItHasOne) {
  for (const bool with_code : {false, true}) {
    WindowFixture f;
    f.snapshot() = app::testing::idle_signed_in();
    DuplicateDialog dialog;
    dialog.source = selected(f.snapshot());
    protocol::DuplicatedEventSpace copy;
    copy.space = dialog.source;
    copy.space.title = "Kopie";
    if (with_code) copy.access_code = core::SecretString("K7Q2Z9");
    // A result set by hand puts the dialog in its finished state without any request: the button
    // to duplicate is gone, and the code field depends on `access_code` alone.
    dialog.result = copy;
    DuplicateDialogAnswer answer;
    const auto draw = [&] {
      in_modal([&] { answer = duplicate_event_dialog(dialog, f.snapshot()); });
    };
    f.ui.frames(2, draw);
    EXPECT_EQ(f.ui.find("Duplizieren", ui::WidgetRole::Button), nullptr);
    EXPECT_EQ(f.ui.find("Neuer Teilnehmercode", ui::WidgetRole::TextField) != nullptr, with_code)
        << f.ui.describe_records();
    f.ui.click("Schließen", draw, ui::WidgetRole::Button);
    EXPECT_TRUE(answer.close);
  }
}

}  // namespace
}  // namespace quarn::app::administration
