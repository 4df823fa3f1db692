/*
 * Draws the connection test dialog in a test window and checks its German texts, its buttons and
 * the commands it sends. No measurement takes place: the tests write a ConnectionTestStatus into
 * the snapshot, open the dialog with a StartPlan and look up widgets by their text. Clicks go
 * through the drawn window, and the resulting commands are read back with f.sent().
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "quarn/app/app/preview_snapshot.hpp"
#include "quarn/app/runtime/connection_test_task.hpp"
#include "window_fixture.hpp"

namespace quarn::app {
namespace {

using testing::WindowFixture;

// The plan is shared by all helpers: open hands it to the dialog, and finished can attach a result
// to it or to a different plan. A test that changes the selections has to rebuild it before
// calling open again.
struct ConnectionDialog : ::testing::Test {
  ConnectionDialog() {
    f.snapshot() = testing::idle_signed_in();
    apply_preview_inputs(f.snapshot());
    plan = *start_plan(f.snapshot(), f.snapshot().selections);
  }
  // Replaces a dialog that is already open, so a test can call it repeatedly. Checks look at the
  // second frame, not at the one in which the dialog first appears.
  void open(std::optional<Uuid> started = std::nullopt, bool closing = false) {
    f.app.connection_test = ConnectionTestDialog{plan, started, closing};
    f.frame();
    f.frame();
  }
  // A finished test of `for_plan` that sent at `upload` bit/s.
  void finished(const StartPlan& for_plan, std::uint64_t upload) {
    // Starts from an empty status, so no error, cancel or running flag of an earlier step survives
    // beside the result.
    ConnectionTestStatus& test = f.snapshot().connection_test;
    test = ConnectionTestStatus{};
    test.plan = for_plan;
    test.test_id = Uuid::new_v4();
    sender_client::ConnectionTestResult result;
    result.upload.bits_per_second = upload;
    result.download.bits_per_second = 4'000'000;
    result.rtt_mean_ms = 18.46;
    result.jitter_ms = 2.4;
    test.result = std::make_shared<const sender_client::ConnectionTestResult>(result);
  }
  const ui::WidgetInfo* button(std::string_view name) const { return f.ui.find(name, ui::WidgetRole::Button); }

  WindowFixture f;
  StartPlan plan;
};

// A result counts only for the dialog's own plan, and its upload rate is weighed against the
// plan's need of 256 kbit/s: 256'000 bit/s just meets it and is called tight, 512'000 is twice
// that and leaves reserve. The button offers a repeat only once such a result exists.
TEST_F(ConnectionDialog, WhatTheMeasurementSays) {
  // One selection fewer makes it a different plan, so even a fast result for it must be ignored.
  StartPlan other = plan;
  other.selections.pop_back();
  struct Case {
    std::string name;
    std::function<void()> setup;
    std::string line;
    std::string primary;
  };
  const Case cases[] = {
      {"nothing measured", [] {}, "Noch keine Messung für diese Veranstaltung und Eingangszuordnung.",
       "Prüfung starten"},
      {"another plan's result", [&] { finished(other, 16'000'000); },
       "Noch keine Messung für diese Veranstaltung und Eingangszuordnung.", "Prüfung starten"},
      {"server too old",
       [&] {
         f.snapshot().connection_test.plan = plan;
         f.snapshot().connection_test.error = core::ErrorKind::ServerUpdateRequired;
       },
       "Dieser Server bietet die Verbindungsprüfung noch nicht an.", "Prüfung starten"},
      {"cancelled",
       [&] {
         f.snapshot().connection_test.plan = plan;
         f.snapshot().connection_test.cancelled = true;
       },
       "Messung abgebrochen.", "Prüfung starten"},
      {"no result", [&] { f.snapshot().connection_test.plan = plan; }, "Noch keine Messung vorhanden.",
       "Prüfung starten"},
      {"exactly the need", [&] { finished(plan, 256'000); }, "Die gemessene Senderate ist knapp.",
       "Erneut prüfen"},
      {"twice the need", [&] { finished(plan, 512'000); }, "Die gemessene Senderate bietet Reserve.",
       "Erneut prüfen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases set only the fields they need. Without the reset, the cancelled flag would still
    // be set in the "no result" case, which fills in nothing but the plan.
    f.snapshot().connection_test = ConnectionTestStatus{};
    c.setup();
    open();
    EXPECT_NE(f.ui.find(c.line, ui::WidgetRole::Label), nullptr) << f.ui.describe_records();
    ASSERT_NE(button(c.primary), nullptr) << f.ui.describe_records();
    EXPECT_TRUE(button(c.primary)->enabled);
    EXPECT_NE(button("Schließen"), nullptr);
    EXPECT_NE(f.ui.find("MP3-Upload: 256 kbit/s · zuzüglich Transportreserve"), nullptr);
  }
}

TEST_F(ConnectionDialog, ARunningTestShowsOnlyItsProgress) {
  finished(plan, 512'000);  // an earlier result is not shown meanwhile
  const Uuid run = Uuid::new_v4();
  // A reference to the status that finished has just filled, so the old result stays in place
  // beside the running flag.
  ConnectionTestStatus& test = f.snapshot().connection_test;
  test.running = true;
  test.test_id = run;
  test.elapsed_secs = 7;
  // The dialog gets the id of the running test and so treats it as the one it started.
  open(run);
  EXPECT_NE(f.ui.find("Messung läuft · 7 Sekunden"), nullptr) << f.ui.describe_records();
  EXPECT_EQ(f.ui.find("Die gemessene Senderate bietet Reserve."), nullptr);
  EXPECT_FALSE(button("Erneut prüfen")->enabled);
  ASSERT_NE(button("Abbrechen"), nullptr);
  EXPECT_TRUE(button("Abbrechen")->enabled);

  // The snapshot keeps saying that the test runs, so the new text and the disabled button must
  // come from what the dialog itself remembers of the click.
  f.ui.click("Abbrechen", f.draw());
  f.frame();
  EXPECT_NE(f.ui.find("Messung wird abgebrochen …"), nullptr) << f.ui.describe_records();
  EXPECT_FALSE(button("Abbrechen")->enabled) << "one cancel is enough";
  const auto sent = f.sent();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_TRUE(std::get<command::Connection>(sent[0]).cancel);
}

TEST_F(ConnectionDialog, StartingSendsTheDialogsPlanOnce) {
  open();
  f.ui.click("Prüfung starten", f.draw());
  const auto sent = f.sent();
  ASSERT_EQ(sent.size(), 1U);
  const auto& run = std::get<command::Connection>(sent[0]);
  EXPECT_EQ(run.plan, plan);
  EXPECT_FALSE(run.cancel);
  // The dialog keeps the id it sent, which ties later status updates to this run.
  EXPECT_EQ(f.app.connection_test->started_request, run.test_id);
}

// The upload need is counted per source, not per selection: two selections of one source need 128
// kbit/s, not 256.
TEST_F(ConnectionDialog, OneSourceTwiceCountsOnce) {
  protocol::Selection twice = f.snapshot().selections.front();
  // The copy differs from the first selection only in its channels, so both still name the same
  // source.
  twice.input_channels = {1};
  f.snapshot().selections = {f.snapshot().selections.front(), twice};
  plan = *start_plan(f.snapshot(), f.snapshot().selections);
  open();
  EXPECT_NE(f.ui.find("MP3-Upload: 128 kbit/s · zuzüglich Transportreserve"), nullptr)
      << f.ui.describe_records();

  // A plan can be built without selections too; the dialog then says that no inputs are assigned.
  f.snapshot().selections.clear();
  plan = *start_plan(f.snapshot(), f.snapshot().selections);
  open();
  EXPECT_NE(f.ui.find("Noch keine lokalen Audioeingänge zugeordnet."), nullptr);
}

}  // namespace
}  // namespace quarn::app
