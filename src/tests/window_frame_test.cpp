/*
 * Runs the main window headless, frame by frame, and checks what it does with closing, refused
 * commands, notices and the runtime's outcomes. A test plays the runtime: it writes the snapshot,
 * draws a frame and then reads the window's state and the commands in the channel. Outcomes in the
 * snapshot are taken up while a frame is drawn, so a change shows only after the next one. A
 * channel with room for one command stands for a runtime that does not keep up, and the clock
 * moves only by hand.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "quarn/app/app/action_guards.hpp"
#include "quarn/app/app/command_dispatch.hpp"
#include "quarn/app/app/dialog_host.hpp"
#include "window_fixture.hpp"

namespace quarn::app {
namespace {

using testing::WindowFixture;
using namespace std::chrono_literals;

TEST(WindowFrame, AnIdleCloseSendsOneShutdownHoweverOftenItIsAsked) {
  WindowFixture f;
  f.snapshot() = testing::idle_signed_in();
  // The first frame sends the command and sets shutdown_sent, which keeps the next two from
  // sending another. The window itself stays open until the runtime reports that it has quit.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(f.frame(true).close);
  // Reading the commands also empties the channel, so the later count covers only what came after
  // this.
  const auto sent = f.sent();
  EXPECT_EQ(sent.size(), 1U);
  EXPECT_EQ(WindowFixture::count_of<command::Shutdown>(sent), 1U);
  EXPECT_TRUE(f.app.shutdown_sent);
  EXPECT_FALSE(f.app.close_confirm_open);

  // The runtime refuses the shutdown: the window may try again.
  f.snapshot().failed_shutdowns = 1;
  // The frame sees the failed shutdown and clears shutdown_sent. Without that the next close would
  // count as already sent and the window could not be closed any more.
  f.frame();
  EXPECT_FALSE(f.app.shutdown_sent);
  f.frame(true);
  EXPECT_EQ(WindowFixture::count_of<command::Shutdown>(f.sent()), 1U);

  // The runtime has quit: the window closes.
  f.snapshot().quit = true;
  EXPECT_TRUE(f.frame().close);
}

TEST(WindowFrame, ClosingDuringALiveBroadcastAsksFirst) {
  WindowFixture f;
  f.snapshot() = demo_snapshot();  // its broadcast is live
  // With a live broadcast the request only opens the question, and no command leaves before it is
  // answered.
  f.frame(true);
  EXPECT_TRUE(f.app.close_confirm_open);
  EXPECT_TRUE(f.sent().empty());
  f.frame();
  EXPECT_NE(f.ui.find("Schließen", ui::WidgetRole::Button), nullptr) << f.ui.describe_records();
  EXPECT_NE(close_confirmation_body(f.app, f.snapshot()).find("laufende Übertragung"), std::string::npos);
  // The click draws further frames through the given function, which drops their shell requests,
  // so the outcome is read from the app's state.
  f.ui.click("Schließen", f.draw());
  EXPECT_FALSE(f.app.close_confirm_open);
  EXPECT_TRUE(f.app.shutdown_sent);
  EXPECT_EQ(WindowFixture::count_of<command::Shutdown>(f.sent()), 1U);
}

TEST(WindowFrame, CtrlQIsACloseAndThePreviewClosesAtOnce) {
  WindowFixture live;
  live.snapshot() = testing::idle_signed_in();
  live.frame();
  // Ctrl has to be down before the Q and stay down while its frames are drawn, or the key would
  // arrive alone.
  live.ui.set_ctrl(true);
  live.ui.press_key(static_cast<ImGuiKey>('Q'), [&] {
    ShellRequests requests;
    update_app(live.app, requests);
  });
  live.ui.set_ctrl(false);
  EXPECT_EQ(WindowFixture::count_of<command::Shutdown>(live.sent()), 1U);

  WindowFixture preview(kCommandChannelCapacity, true);
  // The demo's sample has a live broadcast too, yet it closes in the same frame: there is no
  // runtime to stop, so it neither asks nor sends.
  EXPECT_TRUE(preview.frame(true).close);
  EXPECT_TRUE(preview.sent().empty());
}

// A shutdown the channel did not take must not leave the window unclosable; a closed
// channel means the runtime is gone, and then the window simply closes.
TEST(WindowFrame, ARefusedShutdownLeavesTheWindowClosable) {
  WindowFixture f(1);
  f.snapshot() = testing::idle_signed_in();
  send_command(f.app, command::RefreshDevices{});  // fills the channel
  // The single place is taken, so the Shutdown is refused. shutdown_sent must stay false, as
  // nothing is on its way that could end the window.
  f.frame(true);
  EXPECT_FALSE(f.app.shutdown_sent);
  EXPECT_FALSE(f.app.runtime_gone);
  ASSERT_TRUE(f.app.runtime.handle.snapshot.error_text.has_value());
  EXPECT_EQ(*f.app.runtime.handle.snapshot.error_text, kCommandChannelFullText);

  { CommandReceiver gone(std::move(f.channel.receiver)); }
  // This frame finds the channel closed and notes it in runtime_gone; a close asked for after that
  // is granted without a Shutdown.
  f.frame(true);
  EXPECT_TRUE(f.app.runtime_gone);
  EXPECT_TRUE(f.frame(true).close);
}

TEST(WindowFrame, AFullChannelResetsTheDialogsPendingMarkers) {
  WindowFixture f(1);
  f.snapshot() = testing::idle_signed_in();
  send_command(f.app, command::RefreshDevices{});
  // The dialog is set up as if a test had been started and its closing asked for, so that both
  // markers have something to lose.
  f.app.connection_test = ConnectionTestDialog{StartPlan{}, Uuid::new_v4(), true};
  // A refused start means that no test is running, so the request is forgotten and the dialog can
  // start again. The ids differ, so the reset does not depend on them.
  send_command(f.app, command::Connection{StartPlan{}, Uuid::new_v4(), false});
  ASSERT_TRUE(f.app.connection_test.has_value());
  EXPECT_FALSE(f.app.connection_test->started_request.has_value());
  EXPECT_FALSE(f.app.connection_test->closing);
  ASSERT_TRUE(visible_notice(f.app).has_value());
  EXPECT_EQ(*visible_notice(f.app), kHandOverFailedNotice);

  // A refused cancel keeps the started test: the dialog still counts it as running.
  const Uuid running = Uuid::new_v4();
  f.app.connection_test = ConnectionTestDialog{StartPlan{}, running, true};
  send_command(f.app, command::Connection{StartPlan{}, running, true});
  EXPECT_EQ(f.app.connection_test->started_request, running);
  // Only the closing marker is taken back, so the cancel can be asked for again.
  EXPECT_FALSE(f.app.connection_test->closing);

  // The log upload does not stay locked in its sending state.
  f.app.log_upload = LogUploadDialog{};
  f.app.log_upload->waiting_request = Uuid::new_v4();
  send_command(f.app, command::DiagnosticUpload{std::nullopt, *f.app.log_upload->waiting_request});
  // No answer can come for a command that was never handed over. The waiting ends here and the
  // reason appears in the dialog.
  EXPECT_FALSE(f.app.log_upload->waiting());
  EXPECT_EQ(f.app.log_upload->message, std::string(kCommandChannelFullText));
}

TEST(WindowFrame, ANoticeShowsForFiveWholeSeconds) {
  WindowFixture f;
  set_notice(f.app, "Gespeichert.");
  f.clock += 4900ms;
  EXPECT_EQ(visible_notice(f.app), std::optional<std::string_view>("Gespeichert."));
  // 4900 ms plus 100 ms is exactly five seconds, and the notice is already gone: the limit itself
  // no longer counts as visible.
  f.clock += 100ms;
  EXPECT_FALSE(visible_notice(f.app).has_value());
  f.clock -= 1h;  // a clock that went back still shows it
  // The notice now lies in the future, so its age is negative and below the limit. This also shows
  // that running out only hides the text and does not delete it.
  EXPECT_TRUE(visible_notice(f.app).has_value());
}

TEST(WindowFrame, TheWindowRedrawsAtLeastEvery80Milliseconds) {
  WindowFixture f(kCommandChannelCapacity, true);
  const ShellRequests requests = f.frame();
  EXPECT_GE(requests.repaint_after_seconds, 0.0);
  EXPECT_LE(requests.repaint_after_seconds, 0.080);
}

TEST(WindowFrame, PasswordOutcomesAreActedOnOnce) {
  WindowFixture f;
  RuntimeSnapshot& s = f.snapshot();
  const Uuid setup = Uuid::new_v4();
  f.app.login.setup_mode = true;
  f.app.login.pending_setup = PendingSetup{setup, "https://a.example/"};
  f.app.login.setup_form.code = core::SecretString("ABC");

  // Another request's outcome changes nothing.
  s.password_result = PasswordResult{"https://a.example/", Uuid::new_v4(), std::nullopt, ResultMarker::kSucceeded};
  f.frame();
  EXPECT_TRUE(f.app.login.pending_setup.has_value());

  s.password_result = PasswordResult{"https://a.example/", setup, std::nullopt, ResultMarker::kSucceeded};
  f.frame();
  EXPECT_FALSE(f.app.login.pending_setup.has_value());
  EXPECT_FALSE(f.app.login.setup_mode);
  // The setup code is a secret and is wiped once it has served its purpose.
  EXPECT_TRUE(f.app.login.setup_form.code.empty());
  EXPECT_EQ(f.app.login.info_message, std::string("Passwort gesetzt. Du kannst dich jetzt regulär anmelden."));

  // A change of the signed-in account's password that ended the session, on the active
  // profile's server: once, even when the outcome stays in the snapshot.
  f.app.login.profiles.profiles[f.app.login.active_index].server_url = "https://b.example/";
  const Uuid change = Uuid::new_v4();
  s.password_result = PasswordResult{"https://b.example/", change, Uuid::new_v4(), ResultMarker::kFailed, true};
  f.frame();
  // The id of the outcome is remembered, as the snapshot goes on showing it in each later frame.
  EXPECT_EQ(f.app.login.handled_outcome, change);
  EXPECT_FALSE(f.app.login.info_ok);
  // Cleared by hand: acting on the same outcome a second time would bring the message back.
  f.app.login.info_message.reset();
  f.frame();
  EXPECT_FALSE(f.app.login.info_message.has_value());
}

TEST(WindowFrame, SigningOutClosesTheSessionsDialogs) {
  WindowFixture f;
  f.snapshot() = testing::idle_signed_in();
  const SessionScope scope{f.snapshot().server_key, f.snapshot().account->id};
  // A dialog of the selected event: one of another event closes itself at once.
  f.app.encoder_access = EncoderAccessDialog{scope, *f.snapshot().selected_event_space_id};
  f.app.pending_selection = PendingSelection{scope, Uuid::new_v4(), Uuid::new_v4(), true};
  f.app.team = TeamWorkspace{scope};
  f.app.stop_confirm_open = true;
  // Drawn once while still signed in, so that the closing below can only come from the sign-out.
  f.frame();
  EXPECT_TRUE(f.app.encoder_access.has_value());
  EXPECT_TRUE(f.app.team.has_value());
  // Without an account the dialogs' scope fits no session any more. The stop question carries no
  // scope of its own and has to close as well.
  f.snapshot().account.reset();
  f.frame();
  EXPECT_FALSE(f.app.encoder_access.has_value());
  EXPECT_FALSE(f.app.pending_selection.has_value());
  EXPECT_FALSE(f.app.team.has_value());
  EXPECT_FALSE(f.app.stop_confirm_open);
}

TEST(WindowFrame, ASuccessfulSelectionOpensTheWishedEditor) {
  WindowFixture f(kCommandChannelCapacity, true);
  RuntimeSnapshot& s = f.snapshot();
  const SessionScope scope{s.server_key, s.account->id};
  const Uuid event = *s.selected_event_space_id;
  const Uuid request = Uuid::new_v4();
  f.app.pending_selection = PendingSelection{scope, event, request, true};
  f.frame();
  EXPECT_TRUE(f.app.pending_selection.has_value());  // no outcome yet
  // Request and event are those of the pending selection. The next frame ends the wait and opens
  // the editor for that event.
  s.pending_select = PendingSelect{request, event, ResultMarker::kSucceeded};
  f.frame();
  EXPECT_FALSE(f.app.pending_selection.has_value());
  ASSERT_TRUE(f.app.event_editor.has_value());
  EXPECT_EQ(f.app.event_editor->event_id, event);
}

TEST(WindowFrame, ANewSelectedEventResetsTheRowsAndPicksTheFirstTranslation) {
  WindowFixture f(kCommandChannelCapacity, true);
  f.app.selected_source = 1;
  f.app.monitor_volume_db = -6;
  // The values above were set before the window had drawn any event, so this first frame treats
  // the sample's event as newly selected.
  f.frame();
  EXPECT_EQ(f.app.selected_source, 0U);
  EXPECT_EQ(f.app.selected_channel, 2U);  // the sample's first translated channel
  EXPECT_EQ(f.app.monitor_volume_db, 0);
}

TEST(WindowFrame, TheFirstWorkspaceInOrderIsShownAndLeftFirst) {
  WindowFixture f(kCommandChannelCapacity, true);
  const SessionScope scope{f.snapshot().server_key, f.snapshot().account->id};
  f.app.archive = ArchiveWorkspace{scope};
  f.app.team = TeamWorkspace{scope};
  f.frame();
  // One click leaves one workspace: the archive comes before the team and closes, while the team
  // stays open behind it.
  f.ui.click("Zur Quarn", f.draw());
  EXPECT_FALSE(f.app.archive.has_value());
  EXPECT_TRUE(f.app.team.has_value());
}

}  // namespace
}  // namespace quarn::app
