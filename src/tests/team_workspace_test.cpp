// The team workspace driven like an operator would: the page's list and buttons, the
// create dialog, the member-action confirmation and the one-time setup code, against
// a fake runtime whose commands the test reads and whose outcomes it writes.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "quarn/app/app/action_guards.hpp"
#include "quarn/app/team/team_workspace.hpp"
#include "window_fixture.hpp"

namespace quarn::app {
namespace {

using testing::WindowFixture;

// Returns the latest match, or null if there is none. The same label can be recorded more than
// once in a frame, for instance by a menu entry and by the button of a dialog, so the name alone
// may not single out a control.
const ui::WidgetInfo* last_record(const WindowFixture& f, std::string_view name, ui::WidgetRole role) {
  const ui::WidgetInfo* found = nullptr;
  for (const ui::WidgetInfo& record : f.ui.records()) {
    if (record.name == name && record.role == role) found = &record;
  }
  return found;
}

void click_last(WindowFixture& f, std::string_view name, ui::WidgetRole role = ui::WidgetRole::Button) {
  const ui::WidgetInfo* record = last_record(f, name, role);
  // A failed assertion in a helper leaves only the helper, so the calling test goes on without the
  // click.
  ASSERT_NE(record, nullptr) << "no " << name << " in " << f.ui.describe_records();
  // Clicks the centre of the recorded rectangle, as a click by name could not say which of several
  // equal labels is meant.
  f.ui.click(ImVec2((record->min.x + record->max.x) * 0.5F, (record->min.y + record->max.y) * 0.5F), f.draw());
}

// The click has to come first: it gives the field the focus that the typed text goes to.
void type_into(WindowFixture& f, std::string_view field, std::string_view text) {
  f.ui.click(field, f.draw(), ui::WidgetRole::TextField);
  f.ui.type_text(text, f.draw());
}

// Fills only what the code window is checked for; the remaining user fields keep their defaults.
protocol::SetupCode issued(std::string_view code, std::string_view name) {
  protocol::SetupCode c;
  c.setup_code = core::SecretString(code);
  c.user.display_name = std::string(name);
  c.expires_at = core::Timestamp{1'767'225'600, 0};  // 2026-01-01 00:00 UTC
  return c;
}

// Signed in, nothing running, the team page open and its first load answered.
struct TeamFixture : WindowFixture {
  // The order matters here. The snapshot is filled before the page opens, opening sends the load
  // request, and only then is there a request id to answer. The last frame lets the page take in
  // that answer, so a test starts with nothing pending.
  TeamFixture() {
    snapshot() = testing::idle_signed_in();
    snapshot().team_members = demo_team_members(*snapshot().account);
    snapshot().team_loaded = true;
    app.local_zone = core::TimeZone::named("Europe/Berlin").value_or(core::TimeZone::utc());
    open_team_workspace(app);
    // Reading the commands also takes them out, so tests built on this fixture do not see the load
    // request again.
    const auto opened = sent();
    EXPECT_EQ(count_of<command::Team>(opened), 1U);
    answer(true);
    frame();
  }
  // Valid only while the page is open, as the pointer is dereferenced unchecked.
  TeamWorkspace& workspace() { return *app.team; }

  // The outcome of the request the page waits for.
  void answer(bool succeeded, std::optional<std::string> error = std::nullopt) {
    // The marker carries the id that the page holds at this moment, so call this after the request
    // it is meant to answer.
    snapshot().team_result = succeeded ? ResultMarker::succeeded(app.team->request_id)
                                       : ResultMarker::failed(app.team->request_id);
    snapshot().error_text = std::move(error);
    snapshot().busy = false;  // the runtime is done with the command
  }

  // Takes the waiting commands and returns the single team command. If that is not what was sent,
  // a default-built command comes back so the test can go on; callers therefore check the action
  // it holds before using it.
  command::Team only_team_command() {
    auto commands = sent();
    EXPECT_EQ(commands.size(), 1U);
    if (commands.size() != 1U || !std::holds_alternative<command::Team>(commands[0])) return {};
    return std::get<command::Team>(std::move(commands[0]));
  }

  void open_create_dialog() {
    ui.click("+ Konto anlegen", draw(), ui::WidgetRole::Button);
    frames_for_popup();
  }
  // A pop-up that just opened is placed once its size is known: a few frames before
  // its buttons stay where the records say.
  void frames_for_popup() {
    for (int i = 0; i < 4; ++i) frame();
  }
};

// Uses the plain window fixture because `TeamFixture` would already have answered the load that is
// under test.
TEST(TeamWorkspace, OpeningLoadsAndOnlyItsOwnOutcomeEndsTheWait) {
  WindowFixture f;
  f.snapshot() = testing::idle_signed_in();
  open_team_workspace(f.app);
  ASSERT_TRUE(f.app.team);
  const auto opened = f.sent();
  ASSERT_EQ(opened.size(), 1U);
  // Refers into `opened`, which has to outlive it; `std::get` throws if the command is of another
  // kind.
  const auto& load = std::get<command::Team>(opened[0]);
  EXPECT_TRUE(std::holds_alternative<team_action::Load>(load.action));
  EXPECT_EQ(load.request_id, f.app.team->request_id);
  EXPECT_TRUE(f.app.team->pending);

  // A fresh random id stands for a request the page did not make, so the success it reports must
  // change nothing.
  f.snapshot().team_result = ResultMarker::succeeded(Uuid::new_v4());
  f.frame();
  EXPECT_TRUE(f.app.team->pending) << "an outcome of another request";
  EXPECT_FALSE(f.ui.get("Aktualisieren", ui::WidgetRole::Button).enabled);

  f.snapshot().team_result = ResultMarker::succeeded(f.app.team->request_id);
  f.snapshot().busy = false;  // the runtime is done with the command
  f.frame();
  EXPECT_FALSE(f.app.team->pending);
  EXPECT_TRUE(f.ui.get("Aktualisieren", ui::WidgetRole::Button).enabled);
}

// Plays both sides of account creation. The test acts as operator through clicks and as runtime by
// writing the snapshot, and checks what the page shows and sends after each step.
TEST(TeamWorkspace, ANewAccountIsSentWaitedForAndItsCodeShownOnce) {
  TeamFixture f;
  f.open_create_dialog();
  ASSERT_TRUE(f.workspace().create_form);
  EXPECT_TRUE(f.window_shown("team-create"));
  // Both fields are still empty, so there is nothing valid to send yet.
  EXPECT_FALSE(f.ui.get("Konto anlegen", ui::WidgetRole::Button).enabled);
  type_into(f, "Anzeigename", "Bea Beispiel");
  type_into(f, "Benutzername", "Bea.B");
  f.frame();
  EXPECT_TRUE(f.ui.get("Konto anlegen", ui::WidgetRole::Button).enabled);
  f.ui.click("Konto anlegen", f.draw(), ui::WidgetRole::Button);
  const command::Team create = f.only_team_command();
  const auto* payload = std::get_if<team_action::Create>(&create.action);
  ASSERT_NE(payload, nullptr);
  // The user name goes out as typed, capitals included.
  EXPECT_EQ(payload->username, "Bea.B");
  EXPECT_EQ(payload->display_name, "Bea Beispiel");
  EXPECT_EQ(create.scope, f.workspace().scope);

  // Waiting: the form stays, is disabled, and says so; the list takes no actions.
  f.frame();
  EXPECT_TRUE(f.workspace().create_form);
  EXPECT_FALSE(f.ui.get("Anzeigename", ui::WidgetRole::TextField).enabled);
  EXPECT_NE(f.ui.find("Serverbestätigung wird abgewartet …"), nullptr);

  // The code is put into the snapshot before the outcome, so both are there when the page draws
  // its next frame.
  f.snapshot().issued_setup_code = std::make_shared<const protocol::SetupCode>(issued("K7Q2-9XZA", "Bea Beispiel"));
  f.answer(true);
  f.frames_for_popup();
  EXPECT_FALSE(f.workspace().create_form);
  // Comparing shared pointers compares addresses, so an equal copy of the code would not pass.
  EXPECT_EQ(f.workspace().issued_code, f.snapshot().issued_setup_code) << "shared, not copied";
  EXPECT_TRUE(f.window_shown("team-code"));
  // Midnight UTC on 1 January is 01:00 in Berlin, one hour ahead in winter. The text therefore
  // depends on the time zone that the fixture sets.
  EXPECT_NE(f.ui.find("Gültig bis 01.01.2026 01:00"), nullptr) << f.ui.describe_records();
  EXPECT_FALSE(f.ui.get("+ Konto anlegen", ui::WidgetRole::Button).enabled) << "the code holds the page";

  click_last(f, "Schließen");
  const command::Team forget = f.only_team_command();
  EXPECT_TRUE(std::holds_alternative<team_action::ForgetSetupCode>(forget.action));
  // The page drops the code as soon as it asks for it to be forgotten, without waiting for the
  // answer.
  EXPECT_FALSE(f.workspace().issued_code);
  // A count of one means that the snapshot is the last holder; any reference kept by the page
  // would raise it.
  EXPECT_EQ(f.snapshot().issued_setup_code.use_count(), 1) << "the page let go of the code";
  // Done here in place of the runtime, so that the next frames have no code to pick up and the
  // window must stay closed.
  f.snapshot().issued_setup_code.reset();
  f.answer(true);
  f.frames_for_popup();
  EXPECT_FALSE(f.window_shown("team-code"));
  EXPECT_FALSE(f.workspace().issued_code);
}

TEST(TeamWorkspace, TheCreateButtonFollowsTheAccountRules) {
  struct Case {
    const char* what;
    std::string username;
    std::string display_name;
    bool enabled;
  };
  const Case cases[] = {
      {"plain", "anna_b-2.x", "Anna", true},
      {"upper case", "ANNA", "Anna", true},
      {"user name of 2", "an", "Anna", false},
      {"user name of 65", std::string(65, 'a'), "Anna", false},
      {"blank in user name", "an na", "Anna", false},
      {"umlaut in user name", "jäger", "Anna", false},
      {"display name of blanks", "anna", "   ", false},
      {"display name over 200 bytes", "anna", std::string(201, 'a'), false},
      {"control character", "anna", "An\u0085na", false},  // U+0085 next line
  };
  TeamFixture f;
  f.open_create_dialog();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Replaces the form directly instead of typing, which keeps the dialog open and clears the
    // previous row's input in one step.
    f.workspace().create_form = TeamCreateForm{c.username, c.display_name};
    f.frame();
    EXPECT_EQ(f.ui.get("Konto anlegen", ui::WidgetRole::Button).enabled, c.enabled);
  }
}

// Covers both ways out of the dialog. An untouched form closes at once, while typed input first
// raises a question that can be declined without losing the text.
TEST(TeamWorkspace, CancellingTypedInputAsksFirst) {
  TeamFixture f;
  f.open_create_dialog();
  f.ui.click("Abbrechen", f.draw(), ui::WidgetRole::Button);
  f.frame();
  EXPECT_FALSE(f.workspace().create_form) << "an empty form closes at once";

  f.open_create_dialog();
  type_into(f, "Benutzername", "bea");
  f.ui.click("Abbrechen", f.draw(), ui::WidgetRole::Button);
  f.frames_for_popup();
  EXPECT_TRUE(f.workspace().discard_confirmation);
  f.ui.click("Weiter bearbeiten", f.draw(), ui::WidgetRole::Button);
  f.frames_for_popup();
  ASSERT_TRUE(f.workspace().create_form);
  EXPECT_EQ(f.workspace().create_form->username, "bea");
  // Escape has to lead to the same question as the cancel button.
  f.ui.press_key(ImGuiKey_Escape, f.draw());
  f.frames_for_popup();
  ASSERT_TRUE(f.workspace().discard_confirmation);
  f.ui.click("Verwerfen", f.draw(), ui::WidgetRole::Button);
  f.frame();
  EXPECT_FALSE(f.workspace().create_form);
  // Closing and discarding are purely local; the fixture has already taken the load request, so no
  // command may be waiting.
  EXPECT_TRUE(f.sent().empty());
}

TEST(TeamWorkspace, AMemberActionIsConfirmedSentAndAFailureKeepsTheConfirmation) {
  TeamFixture f;
  // A copy and not a reference, because the test later renames this member in the snapshot and
  // still needs the entry as it was.
  const protocol::UserAccess jonas = f.snapshot().team_members[2];
  ASSERT_EQ(jonas.user.username, "jonas");
  const auto selects = f.ui.find_all("Konto verwalten", ui::WidgetRole::ComboBox);
  ASSERT_EQ(selects.size(), 3U);
  // Jonas is third in the snapshot, but his control is the second one found, so list positions and
  // control positions must not be mixed up.
  f.ui.click(ImVec2((selects[1]->min.x + selects[1]->max.x) / 2, (selects[1]->min.y + selects[1]->max.y) / 2),
             f.draw());
  f.frame();
  f.ui.click("Einrichtungscode erneuern", f.draw(), ui::WidgetRole::Button);
  f.frames_for_popup();
  ASSERT_TRUE(f.workspace().action_target);
  EXPECT_TRUE(f.window_shown("team-confirm"));
  EXPECT_NE(f.ui.find(member_action_explanation(MemberActionKind::RenewSetupCode)), nullptr);

  // The member changes in the list meanwhile: the action still names what was shown.
  f.snapshot().team_members[2].user.display_name = "Jonas · neu";
  // The menu entry clicked earlier bears the same label as the button that confirms, so the click
  // goes to the last one drawn.
  click_last(f, "Einrichtungscode erneuern");
  const command::Team act = f.only_team_command();
  const auto* member = std::get_if<team_action::MemberAction>(&act.action);
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(member->kind, MemberActionKind::RenewSetupCode);
  // The command carries the whole entry as it was when the dialog opened, not the renamed one.
  EXPECT_EQ(member->member, jonas);

  struct Case {
    std::optional<std::string> error;
    std::string shown;
  };
  // The two rows run in sequence on the same open confirmation: first a failure with a text from
  // the server, then one without, for which the page must supply its own sentence.
  for (const Case& c : {Case{"Konflikt am Server.", "Konflikt am Server."},
                        Case{std::nullopt, std::string(kTeamActionNotConfirmed)}}) {
    SCOPED_TRACE(c.shown);
    // In the first pass the request sent above is still unanswered. That failure ends the wait, so
    // the second pass has to press the button again, and its command is read only to clear it
    // away.
    if (!f.workspace().pending) {
      click_last(f, "Einrichtungscode erneuern");
      f.sent();
    }
    f.answer(false, c.error);
    f.frames_for_popup();
    EXPECT_FALSE(f.workspace().pending);
    ASSERT_TRUE(f.workspace().action_target) << "the confirmation stays for another try";
    EXPECT_EQ(f.workspace().message, c.shown);
    EXPECT_NE(f.ui.find(c.shown), nullptr);
  }
  f.ui.click("Abbrechen", f.draw(), ui::WidgetRole::Button);
  f.frame();
  EXPECT_FALSE(f.workspace().action_target);
  // Cancelling also removes the error text, so it cannot linger on the page or show up in the next
  // confirmation.
  EXPECT_FALSE(f.workspace().message);
}

}  // namespace
}  // namespace quarn::app
