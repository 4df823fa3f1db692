/*
 * Drives the pop-up dialogs and banners frame by frame, with a snapshot that the tests edit by
 * hand in place of a live runtime. A test puts dialog state straight into the app, draws, acts
 * through a click or Escape, and then reads the commands sent, the app's state and the windows
 * shown. Runtime answers are played by changing the snapshot between frames, so a change takes
 * effect only once another frame is drawn. The last test draws nothing and asks for the text of
 * the close question directly.
 */
#include <gtest/gtest.h>


#include "quarn/app/app/dialog_host.hpp"
#include "quarn/app/runtime/connection_test_task.hpp"
#include "quarn/app/start_broadcast/start_broadcast_panel.hpp"
#include "window_fixture.hpp"

namespace quarn::app {
namespace {

using testing::WindowFixture;

TEST(DialogHost, ClosingDuringARunningTestCancelsOnceAndWaitsForTheRuntime) {
  WindowFixture f;
  f.snapshot() = testing::idle_signed_in();
  RuntimeSnapshot& s = f.snapshot();
  // The plan is dereferenced unchecked, so the sample snapshot must yield one for its own
  // selections.
  const StartPlan plan = *start_plan(s, s.selections);
  const Uuid test = Uuid::new_v4();
  f.app.connection_test = ConnectionTestDialog{plan, test, false};
  // The snapshot reports the same plan and id as the dialog, which ties the running test to this
  // dialog.
  s.connection_test.plan = plan;
  s.connection_test.test_id = test;
  s.connection_test.running = true;
  f.frame();
  f.ui.click("Abbrechen", f.draw());
  // A second request to close while the first is still pending. Exactly one command may come out
  // of both.
  f.ui.press_key(ImGuiKey_Escape, f.draw());
  const auto sent = f.sent();
  ASSERT_EQ(sent.size(), 1U);
  const auto& cancel = std::get<command::Connection>(sent[0]);
  EXPECT_TRUE(cancel.cancel);
  EXPECT_EQ(cancel.test_id, test);
  // Cancelling does not remove the dialog: it stays with closing set for as long as the snapshot
  // says the test is running.
  ASSERT_TRUE(f.app.connection_test.has_value());
  EXPECT_TRUE(f.app.connection_test->closing);

  s.connection_test.running = false;  // the runtime reports the test stopped
  f.frame();
  f.frame();
  EXPECT_FALSE(f.app.connection_test.has_value());
  EXPECT_FALSE(f.window_shown("connection-diagnostic"));
}

TEST(DialogHost, TheUploadDialogCannotBeClosedWhileWaiting) {
  WindowFixture f;
  f.snapshot() = testing::idle_signed_in();
  const Uuid upload = Uuid::new_v4();
  f.app.log_upload = LogUploadDialog{};
  // With a request id set the dialog counts as waiting, and Escape must then leave it open.
  f.app.log_upload->waiting_request = upload;
  f.frame();
  f.ui.press_key(ImGuiKey_Escape, f.draw());
  f.frame();
  ASSERT_TRUE(f.app.log_upload.has_value());

  // The result carries the id the dialog waits for. An error ends the wait just as an answer
  // would, so the next Escape closes the dialog.
  f.snapshot().diagnostic_upload = DiagnosticUploadResult{std::unexpected(core::ErrorKind::RateLimited), upload};
  f.frame();
  EXPECT_FALSE(f.app.log_upload->waiting());
  EXPECT_EQ(f.app.log_upload->message,
            std::string("Es wurden in der letzten Stunde zu viele Protokolle gesendet. Bitte später erneut versuchen."));
  f.ui.press_key(ImGuiKey_Escape, f.draw());
  f.frame();
  EXPECT_FALSE(f.app.log_upload.has_value());
}

TEST(DialogHost, TheErrorBannerBeatsTheNotice) {
  WindowFixture f;
  f.snapshot() = testing::idle_signed_in();
  set_notice(f.app, "Gespeichert.");
  f.frame();
  EXPECT_TRUE(f.window_shown("native-notice"));
  f.snapshot().error_text = "Der Server ist nicht erreichbar.";
  f.frame();
  EXPECT_TRUE(f.window_shown("native-error"));
  // The test never clears the notice; the error alone has to push it off the screen.
  EXPECT_FALSE(f.window_shown("native-notice"));
}

TEST(DialogHost, RemovalAndStopSendTheirCommandsWhenConfirmed) {
  WindowFixture f;
  f.snapshot() = testing::idle_signed_in();
  const RuntimeSnapshot& s = f.snapshot();
  const protocol::EventSpace& space = s.event_spaces->front();
  // Scope, id and revision come from the snapshot itself, so the question refers to the event as
  // it currently stands.
  f.app.pending_removal = PendingRemoval{SessionScope{s.server_key, s.account->id}, space.id, space.revision, space.title};
  f.frame();
  f.frame();  // a pop-up finds its size in its first frame
  f.ui.click("Entfernen", f.draw());
  auto sent = f.sent();
  ASSERT_EQ(sent.size(), 1U);
  const auto& admin = std::get<command::Admin>(sent[0]);
  const auto& state = std::get<admin_action::SetState>(admin.action);
  EXPECT_EQ(state.event_space_id, space.id);
  // A removal travels as a state change to inactive.
  EXPECT_FALSE(state.active);
  EXPECT_FALSE(f.app.pending_removal.has_value());

  f.app.stop_confirm_open = true;
  f.frame();  // the removal's pop-up closes at the end of this frame
  f.frame();
  f.ui.click("Beenden", f.draw());
  sent = f.sent();
  // Only Stop commands are counted, so another kind of command sent in these frames would not fail
  // the check.
  EXPECT_EQ(WindowFixture::count_of<command::Stop>(sent), 1U);
  EXPECT_FALSE(f.app.stop_confirm_open);
}

TEST(DialogHost, TwoOpenDialogsShowOneAfterTheOtherInTheirOrder) {
  WindowFixture f(kCommandChannelCapacity, true);
  f.snapshot().broadcast.reset();  // a start dialog opens only while nothing runs
  f.app.start_broadcast = start_broadcast_panel_state(f.snapshot());
  ASSERT_TRUE(f.app.start_broadcast.has_value());
  f.app.stop_confirm_open = true;
  // Several frames are drawn because the waiting stop question must not take over in a later one
  // either.
  for (int i = 0; i < 3; ++i) {
    f.frame();
    EXPECT_TRUE(f.window_shown("start-broadcast")) << "frame " << i;
  }
  // Escape may close only the dialog in front. The stop flag has to survive it, and the following
  // frames then bring up the stop question with its own button.
  f.ui.press_key(ImGuiKey_Escape, f.draw());
  f.frame();
  f.frame();
  EXPECT_FALSE(f.app.start_broadcast.has_value());
  EXPECT_TRUE(f.app.stop_confirm_open);
  EXPECT_NE(f.ui.find("Weiter übertragen", ui::WidgetRole::Button), nullptr) << f.ui.describe_records();
}

TEST(DialogHost, TheCloseConfirmationNamesWhatRuns) {
  WindowFixture f;
  f.snapshot() = testing::idle_signed_in();
  // With nothing running and nothing edited the body is empty; a name typed into the duplicate
  // dialog is enough to count as an unsaved change.
  EXPECT_EQ(close_confirmation_body(f.app, f.snapshot()), "");
  f.app.duplicate = DuplicateDialog{};
  f.app.duplicate->draft_name = "Neu";
  EXPECT_EQ(close_confirmation_body(f.app, f.snapshot()), "Ungespeicherte Änderungen werden verworfen. ");
}

}  // namespace
}  // namespace quarn::app
