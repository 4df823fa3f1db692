// The body of the log upload dialog inside its modal: who may send, what is sent, the
// description's limit and the locked state while the upload is on its way.

#include <gtest/gtest.h>

#include <string>

#include "quarn/app/log_upload/log_upload_dialog.hpp"
#include "quarn/core/utf8.hpp"
#include "quarn/test_support/ui_harness.hpp"
#include "quarn/ui/modal.hpp"
#include "quarn/ui/popup_header.hpp"

namespace quarn::app {
namespace {

using test_support::UiHarness;
using ui::WidgetRole;

// Plays the host of the dialog: draw() collects the requests and counts the wishes to close, but
// it neither unlocks nor closes anything. A test that needs the host's reaction has to change
// dialog_ itself.
class LogUploadBody : public ::testing::Test {
 protected:
  UiHarness ui_{{.display_size = ImVec2(1000, 760)}};
  LogUploadDialog dialog_;
  // Has no account, which is the state the first test depends on; the other tests that send call
  // sign_in() first.
  RuntimeSnapshot snapshot_ = snapshot_default();
  std::vector<command::DiagnosticUpload> sent_;
  int closes_ = 0;

  void sign_in() {
    snapshot_.account = protocol::User{.id = Uuid::new_v4(), .organization_id = Uuid::new_v4(), .username = "maria",
                                       .email = "maria@example.org", .display_name = "Maria", .status = "active"};
  }

  // As the host draws it: the body inside its modal.
  UiHarness::Draw draw() {
    return [this] {
      // When the modal is not open the body must not be drawn and end_modal must not be called.
      if (!ui::begin_modal(kLogUploadDialogId, ui::dialog_look(kLogUploadDialogWidth))) return;
      LogUploadBodyResult result = log_upload_body(dialog_, snapshot_);
      ui::end_modal(false);
      // The result is handled only after the modal has been ended, so the begin and end calls stay
      // paired whatever the body returned.
      if (result.request) sent_.push_back(std::move(*result.request));
      if (result.close) ++closes_;
    };
  }

  const ui::WidgetInfo& button(std::string_view label) const { return ui_.get(label, WidgetRole::Button); }

  void type(std::string_view text) {
    ui_.type_text(text, draw());
    // One more frame after the typing, so that the checks see the text as the dialog has left it
    // after applying its limit.
    ui_.frame(draw());
  }
};

TEST_F(LogUploadBody, WithoutAnAccountOnlyCancelWorks) {
  ui_.frames(2, draw());
  EXPECT_FALSE(button(kLogSendLabel).enabled);
  // Clicks the disabled button on purpose: being shown as disabled is not enough, the click must
  // have no effect either.
  ui_.click(kLogSendLabel, draw(), WidgetRole::Button);
  EXPECT_TRUE(sent_.empty());
  EXPECT_FALSE(dialog_.waiting());
  ui_.click(kLogCancelLabel, draw(), WidgetRole::Button);
  EXPECT_EQ(closes_, 1);
}

TEST_F(LogUploadBody, SendTrimsTheNoteAndLocksTheDialog) {
  sign_in();
  struct Case {
    const char* what;
    std::string note;
    std::optional<std::string> sent;
  };
  const Case cases[] = {
      {"empty", "", std::nullopt},
      {"blanks and line breaks only", "  \n\t \n\u3000", std::nullopt},  // U+3000 ideographic space
      {"text with blanks around", "\n  Ton fehlt seit 10:15 \n", "Ton fehlt seit 10:15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the waiting request of the case before; without this the second case would start
    // with a locked dialog.
    dialog_ = LogUploadDialog{};
    dialog_.description = c.note;
    // A message left from an earlier failure, so that its removal on sending can be seen.
    dialog_.message = "Es wurden in der letzten Stunde zu viele Protokolle gesendet.";
    sent_.clear();
    ui_.frames(2, draw());
    EXPECT_TRUE(button(kLogSendLabel).enabled);
    ui_.click(kLogSendLabel, draw(), WidgetRole::Button);
    ASSERT_EQ(sent_.size(), 1U);
    // A note with nothing left after trimming is sent as no description at all, not as an empty
    // string. The ideographic space takes three bytes in UTF-8, so trimming has to work on
    // characters and not on single bytes.
    EXPECT_EQ(sent_[0].description, c.sent);
    ASSERT_TRUE(dialog_.waiting_request.has_value());
    // The dialog waits for exactly the id it sent, which lets a host tell this upload's result
    // from another one.
    EXPECT_EQ(sent_[0].request_id, *dialog_.waiting_request);
    EXPECT_EQ(sent_[0].request_id.bytes()[6] >> 4, 4);  // a random (version 4) id
    EXPECT_FALSE(dialog_.message.has_value());
    EXPECT_EQ(dialog_.description, c.note);  // the field keeps what was typed

    // Sending: nothing can be sent again, cancelled, closed or edited.
    ui_.frame(draw());
    EXPECT_FALSE(button(kLogSendLabel).enabled);
    EXPECT_FALSE(button(kLogCancelLabel).enabled);
    EXPECT_FALSE(button(ui::kPopupCloseName).enabled);
    EXPECT_FALSE(ui_.get(kLogNoteName, WidgetRole::TextField).enabled);
    // Each way out is tried while the request is pending. The counts below must stay at no close
    // and one request.
    ui_.click(kLogCancelLabel, draw(), WidgetRole::Button);
    ui_.click(kLogSendLabel, draw(), WidgetRole::Button);
    ui_.click(ui::kPopupCloseName, draw(), WidgetRole::Button);
    EXPECT_EQ(closes_, 0);
    EXPECT_EQ(sent_.size(), 1U);
    EXPECT_NE(ui_.window(kLogUploadDialogId), nullptr);
  }
}

TEST_F(LogUploadBody, EachSendDrawsANewRequestId) {
  sign_in();
  ui_.frames(2, draw());
  ui_.click(kLogSendLabel, draw(), WidgetRole::Button);
  dialog_.waiting_request.reset();  // the host saw the failure and unlocked the dialog
  dialog_.message = std::string(log_upload_failure_message(core::ErrorKind::RateLimited));
  ui_.frame(draw());
  ui_.click(kLogSendLabel, draw(), WidgetRole::Button);
  ASSERT_EQ(sent_.size(), 2U);
  EXPECT_NE(sent_[0].request_id, sent_[1].request_id);
  EXPECT_FALSE(dialog_.message.has_value());
}

TEST_F(LogUploadBody, TheNoteTakesAtMost2000Characters) {
  // Two bytes each: the limit counts characters, not bytes.
  for (int i = 0; i < 1998; ++i) dialog_.description += "ä";
  ui_.frames(2, draw());
  ui_.click(kLogNoteName, draw(), WidgetRole::TextField);
  type("üöxyz");  // several characters in one frame, as a paste brings them
  // 1998 characters are there already, so "ü" and "ö" fill the limit and "xyz" is cut off. The
  // input is shortened, not refused as a whole.
  EXPECT_EQ(core::utf8::count_scalars(dialog_.description), 2000U);
  // 2000 characters of two bytes make 4000 bytes, so a failure prints the last ten bytes, which
  // are five characters.
  EXPECT_TRUE(dialog_.description.ends_with("äüö")) << dialog_.description.substr(3990);
  type("x");
  EXPECT_EQ(core::utf8::count_scalars(dialog_.description), 2000U);
  EXPECT_TRUE(dialog_.description.ends_with("üö"));
}

TEST_F(LogUploadBody, AfterTheUploadOnlyCloseIsLeft) {
  protocol::DiagnosticLogSummary summary;
  summary.lines = 120;
  summary.errors = 3;
  summary.warnings = 17;
  // Having a summary is what switches the body to its final view; no request has to be sent in
  // this test.
  dialog_.summary = summary;
  ui_.frames(2, draw());
  EXPECT_EQ(ui_.find(kLogSendLabel), nullptr);
  EXPECT_EQ(ui_.find(kLogCancelLabel), nullptr);
  EXPECT_EQ(ui_.find(kLogNoteName), nullptr);
  ui_.click(kLogCloseLabel, draw(), WidgetRole::Button);
  EXPECT_EQ(closes_, 1);
  EXPECT_EQ(log_upload_summary_text(summary),
            "Der Server hat das Protokoll gespeichert: 120 Einträge, davon 3 Fehler und 17 Warnungen. "
            "Administratoren finden es in der Webverwaltung unter Einstellungen → Protokolle.");
}

TEST(LogUploadFailure, OwnTextsForThreeKindsElseTheKindsMessage) {
  using core::ErrorKind;
  EXPECT_EQ(log_upload_failure_message(ErrorKind::RateLimited),
            "Es wurden in der letzten Stunde zu viele Protokolle gesendet. Bitte später erneut versuchen.");
  EXPECT_EQ(log_upload_failure_message(ErrorKind::ServerUpdateRequired),
            "Dieser Server nimmt noch keine Protokolle an. Bitte zuerst den Server aktualisieren.");
  EXPECT_EQ(log_upload_failure_message(ErrorKind::Invalid),
            "Es liegen noch keine Protokolleinträge vor oder die Beschreibung ist zu lang.");
  // A sample of the kinds without a text of their own; for these the dialog must pass on the
  // general message unchanged.
  for (ErrorKind kind : {ErrorKind::Network, ErrorKind::Unauthorized, ErrorKind::LogUnavailable}) {
    SCOPED_TRACE(static_cast<int>(kind));
    EXPECT_EQ(log_upload_failure_message(kind), core::error_kind_message(kind));
  }
}

}  // namespace
}  // namespace quarn::app
