// The account workspace: the page's rules for "Passwort ändern", the password-change
// dialog driven like an operator would, and the change command it hands to the runtime.

#include <gtest/gtest.h>

#include <string>

#include "quarn/app/account/account_workspace.hpp"
#include "quarn/app/app/action_guards.hpp"
#include "window_fixture.hpp"

namespace quarn::app {
namespace {

using testing::WindowFixture;

constexpr std::string_view kChange = "Passwort ändern";
// 15 characters, well inside the accepted range of 8 to 128, so tests using it do not trip over
// the length rule.
constexpr std::string_view kStrongPassword = "lange Wortfolge";

// The last record of that name: the dialog is drawn after the page, and both have a
// button "Passwort ändern".
const ui::WidgetInfo* last_record(const WindowFixture& f, std::string_view name) {
  // Overwritten at each match, so the last one wins; null if no record has the name. The role is
  // not compared.
  const ui::WidgetInfo* found = nullptr;
  for (const ui::WidgetInfo& record : f.ui.records()) {
    if (record.name == name) found = &record;
  }
  return found;
}

void click_last(WindowFixture& f, std::string_view name) {
  const ui::WidgetInfo* record = last_record(f, name);
  // A fatal assertion leaves only this helper, not the calling test, which runs on and may report
  // further failures.
  ASSERT_NE(record, nullptr) << "no " << name << " in " << f.ui.describe_records();
  // Clicks the middle of the widget: from 100 to 180 the point is 140. The position is needed
  // because a click by name could not tell the two buttons apart.
  f.ui.click(ImVec2((record->min.x + record->max.x) * 0.5F, (record->min.y + record->max.y) * 0.5F), f.draw());
}

// The click gives the field the focus, without which the typed text would go nowhere.
void type_into(WindowFixture& f, std::string_view field, std::string_view text) {
  f.ui.click(field, f.draw(), ui::WidgetRole::TextField);
  f.ui.type_text(text, f.draw());
}

// Signed in, nothing running, the account page open.
struct AccountFixture : WindowFixture {
  // The order matters: the account page opens for the signed-in account, and the frame draws its
  // widgets so that a test can click them straight away.
  AccountFixture() {
    snapshot() = testing::idle_signed_in();
    open_account_workspace(app);
    frame();
  }
  // Valid only while the account page exists. The sign-out test therefore looks at `app.account`
  // itself.
  AccountWorkspace& workspace() { return *app.account; }
  SessionScope scope() const { return app.account->scope; }
  bool page_button_enabled() { return ui.get(kChange, ui::WidgetRole::Button).enabled; }

  // Opens the dialog from the page and fills its three fields.
  void open_and_fill(std::string_view current, std::string_view fresh, std::string_view repeated) {
    // The dialog is not drawn yet, so the name is still unique here. To submit, the tests use
    // `click_last`.
    ui.click(kChange, draw(), ui::WidgetRole::Button);
    frame();
    // An empty argument leaves the field untouched, which lets a test fill just one of the three.
    if (!current.empty()) type_into(*this, "Aktuelles Passwort", current);
    if (!fresh.empty()) type_into(*this, "Neues Passwort", fresh);
    if (!repeated.empty()) type_into(*this, "Passwort wiederholen", repeated);
  }
};

TEST(AccountWorkspace, TheChangeButtonFollowsPermissionWaitingBusyAndTypedText) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture and get everything
    // through the fixture.
    void (*arrange)(AccountFixture&);
    bool enabled;
  };
  const Case cases[] = {
      {"idle", [](AccountFixture&) {}, true},
      {"runtime busy", [](AccountFixture& f) { f.snapshot().busy = true; }, false},
      {"change pending", [](AccountFixture& f) { f.workspace().request_pending = true; }, false},
      {"empty form open", [](AccountFixture& f) { f.workspace().password_form.emplace(); }, true},
      {"form with text",
       [](AccountFixture& f) { f.workspace().password_form.emplace().repeated_password = core::SecretString("x"); },
       false},
      {"broadcast finalizing",
       [](AccountFixture& f) {
         // Only the status matters here; the rest of the broadcast is borrowed from the demo
         // snapshot. A broadcast being finalized locks the button.
         f.snapshot().broadcast = demo_snapshot().broadcast;
         f.snapshot().broadcast->status = protocol::EventStatus::Finalizing;
       },
       false},
      {"broadcast archived",
       [](AccountFixture& f) {
         // The counterpart to the row above: an archived broadcast is still present in the
         // snapshot, but no longer locks anything.
         f.snapshot().broadcast = demo_snapshot().broadcast;
         f.snapshot().broadcast->status = protocol::EventStatus::Archived;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new fixture for each row, so no state arranged for one case reaches the next.
    AccountFixture f;
    c.arrange(f);
    f.frame();
    ASSERT_TRUE(f.app.account.has_value());
    EXPECT_EQ(f.page_button_enabled(), c.enabled);
  }
}

// Three rounds on one fixture: cancel without text, cancel with text and go on editing, then
// Escape and discard.
TEST(AccountWorkspace, CancelClosesAnEmptyDialogAtOnceAndAsksBeforeDroppingText) {
  AccountFixture f;
  f.ui.click(kChange, f.draw(), ui::WidgetRole::Button);
  f.frame();
  ASSERT_TRUE(f.workspace().password_form.has_value());
  EXPECT_TRUE(f.window_shown("account-password"));
  f.ui.click("Abbrechen", f.draw(), ui::WidgetRole::Button);
  f.frame();
  EXPECT_FALSE(f.workspace().password_form.has_value());
  EXPECT_FALSE(f.workspace().discard_confirmation);

  // Text in one field, here the new password, is enough to bring up the question.
  f.open_and_fill("", "a", "");
  f.ui.click("Abbrechen", f.draw(), ui::WidgetRole::Button);
  f.frame();
  ASSERT_TRUE(f.workspace().password_form.has_value());
  EXPECT_TRUE(f.workspace().discard_confirmation);
  f.ui.click("Weiter bearbeiten", f.draw(), ui::WidgetRole::Button);
  f.frame();
  ASSERT_TRUE(f.workspace().password_form.has_value());
  EXPECT_FALSE(f.workspace().discard_confirmation);
  // Going on with the edit must return the very text that was typed, not just an open form.
  EXPECT_EQ(f.workspace().password_form->new_password.expose(), "a");
  EXPECT_TRUE(f.window_shown("account-password"));

  f.frame();
  f.ui.press_key(ImGuiKey_Escape, f.draw());  // the dialog asks to close: the same question
  f.frame();
  EXPECT_TRUE(f.workspace().discard_confirmation);
  f.ui.click("Verwerfen", f.draw(), ui::WidgetRole::Button);
  f.frame();
  EXPECT_FALSE(f.workspace().password_form.has_value());
  // Covers all three rounds: none of the ways out of the dialog sends a command.
  EXPECT_TRUE(f.sent().empty());
}

TEST(AccountWorkspace, AValidChangeSendsOneCommandThenWaitsForItsOwnOutcome) {
  AccountFixture f;
  // A single blank as current password: it must count as input and reach the command unchanged.
  f.open_and_fill(" ", std::string(kStrongPassword), std::string(kStrongPassword));
  click_last(f, kChange);
  auto sent = f.sent();
  // Has to stop the test on a wrong count, because the next line indexes into the list.
  ASSERT_EQ(sent.size(), 1U);
  // Refers into `sent`, which must therefore stay alive: the id is used again below to build the
  // result. `std::get` throws if the command is of another kind.
  const auto& request = std::get<command::Password>(sent[0]);
  EXPECT_EQ(request.server_key, f.scope().server_key);
  EXPECT_EQ(request.account_id, f.scope().account_id);
  const auto& change = std::get<password_action::Change>(request.action);
  EXPECT_EQ(change.current_password.expose(), " ");  // not trimmed
  EXPECT_EQ(change.new_password.expose(), kStrongPassword);
  ASSERT_TRUE(f.workspace().password_form.has_value());
  // Sending takes the passwords out of the form, while the form itself stays open for the wait.
  EXPECT_FALSE(password_form_has_text(*f.workspace().password_form)) << "the secrets stayed in the form";
  EXPECT_TRUE(f.workspace().request_pending);
  // The id in the workspace must equal the one sent, or the dialog could not recognise its own
  // outcome.
  EXPECT_EQ(f.workspace().request_id, request.request_id);

  // Waiting: Escape and "Abbrechen" are ignored, the fields take no text.
  f.frame();
  EXPECT_FALSE(f.ui.get("Neues Passwort", ui::WidgetRole::TextField).enabled);
  f.ui.press_key(ImGuiKey_Escape, f.draw());
  f.ui.click("Abbrechen", f.draw(), ui::WidgetRole::Button);
  f.frame();
  ASSERT_TRUE(f.workspace().password_form.has_value());
  EXPECT_FALSE(f.workspace().discard_confirmation);

  // Outcomes of other requests leave the dialog waiting.
  PasswordResult mine{f.scope().server_key, request.request_id, f.scope().account_id, ResultMarker::kFailed, false};
  // Each of the three results differs from `mine` in one field only: request id, server or
  // account. A comparison that left out that field would accept the result and end the wait.
  PasswordResult other_id = mine;
  other_id.request_id = Uuid::new_v4();
  PasswordResult other_server = mine;
  other_server.server_key = "https://anderer.example/";
  PasswordResult no_account = mine;
  no_account.account_id.reset();
  for (const PasswordResult& foreign : {other_id, other_server, no_account}) {
    f.snapshot().password_result = foreign;
    f.frame();
    EXPECT_TRUE(f.workspace().request_pending);
  }
  // The first call to `sent` already took the change command, so this shows that nothing followed
  // during the wait.
  EXPECT_TRUE(f.sent().empty());

  // Its own refusal: the wait ends and the runtime's error text stands in the form.
  f.snapshot().password_result = mine;
  f.snapshot().busy = false;  // sending marked the runtime busy until its next snapshot
  f.snapshot().error_text = "Das aktuelle Passwort ist falsch.";
  f.frame();
  EXPECT_FALSE(f.workspace().request_pending);
  ASSERT_TRUE(f.workspace().password_form.has_value());
  EXPECT_EQ(f.workspace().password_form->message, std::string("Das aktuelle Passwort ist falsch."));
  EXPECT_TRUE(f.ui.get("Neues Passwort", ui::WidgetRole::TextField).enabled);
}

// Calls `sync_password_outcome` directly, without a window. The snapshot has no error text, so the
// refusal has to fall back to the general message.
TEST(AccountWorkspace, AConfirmedChangeClosesTheDialogAndAnUnexplainedRefusalSaysSo) {
  AccountWorkspace workspace{.scope = SessionScope{"https://quarn.example/", Uuid::new_v4()}};
  workspace.password_form.emplace();
  workspace.request_pending = true;
  workspace.request_id = Uuid::new_v4();
  RuntimeSnapshot s;
  s.password_result = PasswordResult{workspace.scope.server_key, workspace.request_id, workspace.scope.account_id,
                                     ResultMarker::kFailed, false};
  sync_password_outcome(workspace, s);
  EXPECT_FALSE(workspace.request_pending);
  ASSERT_TRUE(workspace.password_form.has_value());
  EXPECT_EQ(workspace.password_form->message, std::string(kChangeNotConfirmed));

  // The refusal ended the wait, so it is set again; the id stays the same and the result still
  // matches with only its outcome changed.
  workspace.request_pending = true;
  s.password_result->outcome = ResultMarker::kSucceeded;
  sync_password_outcome(workspace, s);
  EXPECT_FALSE(workspace.request_pending);
  EXPECT_FALSE(workspace.password_form.has_value());

  // Not pending: an old outcome changes nothing.
  workspace.password_form.emplace();
  // The snapshot still holds a matching success. Only the cleared `request_pending` keeps it from
  // closing the newly opened form.
  sync_password_outcome(workspace, s);
  EXPECT_TRUE(workspace.password_form.has_value());
}

// Runs `build_change_request` on its own. A refusal must set the message and keep the input; an
// accepted form must come back emptied.
TEST(AccountWorkspace, TheLocalCheckRefusesBeforeAnythingIsSent) {
  struct Case {
    const char* what;
    std::string current, fresh, repeated;
    std::optional<std::string_view> message;  // none: accepted
  };
  const std::string eight_umlauts = "ääääääää";
  std::string many_umlauts;
  // "ä" takes two bytes in UTF-8, so this is 128 characters in 256 bytes. It passes while 129
  // plain letters fail, which shows that the limit counts characters and not bytes.
  for (int i = 0; i < 128; ++i) many_umlauts += "ä";
  const Case cases[] = {
      {"eight characters", "alt", "12345678", "12345678", std::nullopt},
      {"seven characters", "alt", "1234567", "1234567", kPasswordRuleMessage},
      {"129 characters", "alt", std::string(129, 'a'), std::string(129, 'a'), kPasswordRuleMessage},
      {"eight umlauts (16 bytes)", "alt", eight_umlauts, eight_umlauts, std::nullopt},
      {"128 umlauts (256 bytes)", "alt", many_umlauts, many_umlauts, std::nullopt},
      {"trailing blank in the repetition", "alt", "12345678", "12345678 ", kPasswordRuleMessage},
      {"no current password", "", "12345678", "12345678", kCurrentPasswordMissingMessage},
      {"both wrong: only the password message", "", "kurz", "kurz", kPasswordRuleMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PasswordForm form;
    form.current_password = core::SecretString(c.current);
    form.new_password = core::SecretString(c.fresh);
    form.repeated_password = core::SecretString(c.repeated);
    // Switched on beforehand, so that an accepted request can be seen to switch it off again.
    form.reveal = true;
    const auto request = build_change_request(form, SessionScope{"https://quarn.example/", Uuid::new_v4()});
    if (c.message) {
      EXPECT_FALSE(request.has_value());
      // One message only: with a short new password and no current one, the password rule is named
      // first.
      EXPECT_EQ(form.message, std::string(*c.message));
      EXPECT_EQ(form.new_password.expose(), c.fresh) << "the inputs were not kept";
    } else {
      ASSERT_TRUE(request.has_value());
      EXPECT_FALSE(password_form_has_text(form));
      EXPECT_FALSE(form.reveal);
      EXPECT_FALSE(form.message.has_value());
    }
  }
}

TEST(AccountWorkspace, AFailedLocalCheckInTheDialogSendsNothing) {
  AccountFixture f;
  // Both are eight characters long and differ in the last digit, so the repetition is the only
  // thing wrong.
  f.open_and_fill("alt", "12345678", "12345679");
  click_last(f, kChange);
  f.frame();
  EXPECT_TRUE(f.sent().empty());
  ASSERT_TRUE(f.workspace().password_form.has_value());
  EXPECT_EQ(f.workspace().password_form->message, std::string(kPasswordRuleMessage));
  EXPECT_FALSE(f.workspace().request_pending);
}

// The form holds text, which on "Abbrechen" would bring up the question. Signing out must not ask:
// page and dialog both go, and no command is sent.
TEST(AccountWorkspace, SigningOutWhileTheDialogIsOpenClosesEverything) {
  AccountFixture f;
  f.open_and_fill("alt", "neu", "");
  f.snapshot().account.reset();
  f.frame();
  f.frame();
  EXPECT_FALSE(f.app.account.has_value());
  EXPECT_FALSE(f.window_shown("account-password"));
  EXPECT_TRUE(f.sent().empty());
}

TEST(AccountWorkspace, InThePreviewTheChangeEndsWithTheFallbackMessage) {
  // The second argument makes this a preview, where a change must never reach the runtime.
  WindowFixture f(kCommandChannelCapacity, true);
  preview_account(f.app);
  f.frame();
  ASSERT_TRUE(f.app.account.has_value());
  // Checked first, since the steps below depend on the dialog opening from this button.
  ASSERT_TRUE(f.ui.get(kChange, ui::WidgetRole::Button).enabled) << "the preview page cannot show the dialog";
  f.ui.click(kChange, f.draw(), ui::WidgetRole::Button);
  f.frame();
  type_into(f, "Aktuelles Passwort", "alt");
  type_into(f, "Neues Passwort", kStrongPassword);
  type_into(f, "Passwort wiederholen", kStrongPassword);
  click_last(f, kChange);
  f.frame();
  f.frame();
  // The change has to end inside the preview itself: the wait is over and the form is still open,
  // with the same message as a refusal that has no error text.
  EXPECT_TRUE(f.sent().empty()) << "the preview sent a command to the runtime";
  ASSERT_TRUE(f.app.account && f.app.account->password_form);
  EXPECT_FALSE(f.app.account->request_pending);
  EXPECT_EQ(f.app.account->password_form->message, std::string(kChangeNotConfirmed));
}

}  // namespace
}  // namespace quarn::app
