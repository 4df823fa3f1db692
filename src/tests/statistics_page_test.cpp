/*
 * Follows the statistics page from plain view logic up to clicks in a window. The first tests
 * build a workspace and a runtime snapshot, change one of them and check what statistics_page_view
 * and the filter texts make of the pair. The StatisticsWindow tests draw frames over a fake
 * runtime, collect the commands that the page sends and play the runtime's part themselves by
 * editing the snapshot between frames. The last test checks the preview functions that fill a
 * snapshot with sample reports; one of them also loads the report for earlier tests.
 */
#include "quarn/app/statistics/statistics_page.hpp"

#include <memory>

#include <gtest/gtest.h>

#include "quarn/app/app/action_guards.hpp"
#include "quarn/app/statistics/preview.hpp"
#include "quarn/app/statistics/statistics_period.hpp"
#include "window_fixture.hpp"

namespace quarn::app {
namespace {

using Body = StatisticsPageView::Body;
using testing::WindowFixture;
using ui::WidgetRole;

// A workspace of the signed-in sample session with a valid week, and a snapshot whose
// statistics state holds a report loaded for exactly that selection.
struct Loaded {
  RuntimeSnapshot snapshot = testing::idle_signed_in();
  StatisticsWorkspace workspace;
  Loaded() {
    // The steps build on each other: the workspace takes its selection from the snapshot, the
    // command its query from the workspace, and the report is stored for that command. A filter
    // changed in the workspace after this makes the report count as one for another selection.
    workspace = *new_statistics_workspace(snapshot, core::Timestamp{1767603600, 0});  // 2026-01-05
    auto command = statistics_load_command(workspace);
    preview_statistics_report(snapshot, *command);
  }
};

TEST(StatisticsPageView, StatusLinesFollowTheState) {
  Loaded loaded;
  EXPECT_EQ(statistics_page_view(loaded.workspace, loaded.snapshot).body, Body::Report);

  struct Case {
    std::string_view name;
    void (*arrange)(Loaded&);
    Body body;
    bool export_enabled;
  };
  // The report stays loaded in the loading, export failed and busy cases. A failed export
  // therefore shows the error but leaves the export button on for another try, while busy keeps
  // the report on screen and just turns the button off.
  const Case cases[] = {
      {"loading", [](Loaded& l) { l.snapshot.statistics.loading = true; }, Body::Loading, false},
      {"not provided",
       [](Loaded& l) {
         l.snapshot.statistics.report.reset();
         l.snapshot.statistics.error = core::ErrorKind::NotFound;
       },
       Body::NotProvided, false},
      {"export failed", [](Loaded& l) { l.snapshot.statistics.error = core::ErrorKind::ExportFileUnavailable; },
       Body::Error, true},
      {"nothing", [](Loaded& l) { l.snapshot.statistics.report.reset(); }, Body::NothingLoaded, false},
      {"busy", [](Loaded& l) { l.snapshot.busy = true; }, Body::Report, false},
  };
  for (const Case& c : cases) {
    Loaded l;
    c.arrange(l);
    const StatisticsPageView view = statistics_page_view(l.workspace, l.snapshot);
    EXPECT_EQ(view.body, c.body) << c.name;
    EXPECT_TRUE(view.show_export) << c.name;
    EXPECT_EQ(view.export_enabled, c.export_enabled) << c.name;
  }

  Loaded error;
  error.snapshot.statistics.error = core::ErrorKind::ExportFileUnavailable;
  EXPECT_EQ(statistics_page_view(error.workspace, error.snapshot).text,
            "Die Datei konnte am gewählten Speicherort nicht geschrieben werden.");
}

TEST(StatisticsPageView, ChangedSelectionHidesTheReport) {
  Loaded language;
  language.workspace.language = "uk";
  StatisticsPageView view = statistics_page_view(language.workspace, language.snapshot);
  EXPECT_EQ(view.body, Body::FilterChanged);
  EXPECT_EQ(view.text, "Filter geändert · Mit Aktualisieren die passenden Daten laden.");
  EXPECT_FALSE(view.show_export);
  EXPECT_TRUE(view.refresh_enabled);

  Loaded dates;
  // The end now lies before the start of the week, so there is no period to ask for and refreshing
  // is off, unlike after the language change above.
  dates.workspace.to_text = "2020-01-01";
  view = statistics_page_view(dates.workspace, dates.snapshot);
  EXPECT_EQ(view.body, Body::DateMessage);
  EXPECT_FALSE(view.refresh_enabled);

  Loaded exporting;
  exporting.snapshot.statistics.exporting = true;
  exporting.snapshot.statistics.export_path = "/tmp/a.csv";
  view = statistics_page_view(exporting.workspace, exporting.snapshot);
  EXPECT_FALSE(view.refresh_enabled);
  EXPECT_FALSE(view.export_enabled);
  EXPECT_EQ(view.export_label, "Export läuft …");
  EXPECT_EQ(view.saved_line, std::optional<std::string>("Gespeichert: /tmp/a.csv"));
}

TEST(StatisticsPageView, FilterTexts) {
  Loaded l;
  EXPECT_NE(statistics_space_text(l.workspace, l.snapshot), "Alle Veranstaltungen");
  // An unknown event falls back to the text for all events, though the filter stays set; hence the
  // separate check that the report does not match it.
  l.workspace.event_space_id = core::Uuid::new_v4();  // not among the snapshot's events
  EXPECT_EQ(statistics_space_text(l.workspace, l.snapshot), "Alle Veranstaltungen");
  EXPECT_FALSE(statistics_report_matches_space(l.workspace, l.snapshot));
  l.workspace.broadcast_id = core::Uuid::new_v4();
  EXPECT_EQ(statistics_broadcast_text(l.workspace, l.snapshot), "Ausgewählte Übertragung");
  // A broadcast is named from the loaded report, found by its event id; the random id above is not
  // in the report and gets the general text.
  l.workspace.broadcast_id = l.snapshot.statistics.report->broadcasts.at(0).event_id;
  EXPECT_EQ(statistics_broadcast_text(l.workspace, l.snapshot), "Sonntag · 10:00");
  l.workspace.channel_id.reset();
  EXPECT_EQ(statistics_channel_text(l.workspace, l.snapshot), "Alle Kanäle");
}

// The workspace in the window over a fake runtime.
class StatisticsWindow : public ::testing::Test {
 protected:
  StatisticsWindow() { window.app.runtime.handle.snapshot = testing::idle_signed_in(); }
  command::Statistics only_statistics() {
    // sent() hands over the commands gathered since the last call and empties the queue; the later
    // checks for an empty list rely on that.
    std::vector<RuntimeCommand> sent = window.sent();
    EXPECT_EQ(sent.size(), 1U);
    EXPECT_EQ(WindowFixture::count_of<command::Statistics>(sent), 1U);
    // The runtime has taken the command and is done with it.
    window.snapshot().busy = false;
    // The expectations above do not stop the test, so a wrong number or kind returns an empty
    // command instead of reaching sent[0] or std::get.
    if (sent.size() != 1 || !std::holds_alternative<command::Statistics>(sent[0])) return {};
    return std::get<command::Statistics>(sent[0]);
  }
  WindowFixture window;
};

TEST_F(StatisticsWindow, OpeningLoadsAndTheWindowFollowsTheSelectedEvent) {
  open_statistics_workspace(window.app);
  const command::Statistics opened = only_statistics();
  ASSERT_TRUE(opened.query);
  EXPECT_EQ(opened.query->event_space_id, window.snapshot().selected_event_space_id);
  EXPECT_EQ(opened.query->timezone, "Europe/Berlin");
  window.frame();
  EXPECT_TRUE(window.sent().empty());

  // Another event selected in the window: one load for it, the narrower filters cleared.
  window.app.statistics->broadcast_id = core::Uuid::new_v4();
  window.app.statistics->channel_id = core::Uuid::new_v4();
  // Plays the user deselecting the event. The next frame notices it and sends one query without an
  // event; the frame after that must stay quiet, or the page would load again and again.
  window.snapshot().selected_event_space_id.reset();
  window.frame();
  const command::Statistics followed = only_statistics();
  ASSERT_TRUE(followed.query);
  EXPECT_FALSE(followed.query->event_space_id);
  EXPECT_FALSE(window.app.statistics->broadcast_id || window.app.statistics->channel_id);
  window.frame();
  EXPECT_TRUE(window.sent().empty());
}

TEST_F(StatisticsWindow, RefreshExportAndLeave) {
  open_statistics_workspace(window.app);
  const command::Statistics opened = only_statistics();
  // The runtime took the load and has the report.
  preview_statistics_report(window.snapshot(), opened);
  window.frame();
  window.frame();
  ASSERT_NE(window.ui.find("CSV exportieren", WidgetRole::Button), nullptr) << window.ui.describe_records();
  EXPECT_TRUE(window.ui.get("CSV exportieren", WidgetRole::Button).enabled) << window.ui.describe_records();

  window.ui.click("CSV exportieren", window.draw(), WidgetRole::Button);
  const command::Statistics exported = only_statistics();
  EXPECT_TRUE(exported.export_csv);
  EXPECT_EQ(exported.query, opened.query);
  EXPECT_NE(exported.request_id, opened.request_id);

  window.ui.click("Aktualisieren", window.draw(), WidgetRole::Button);
  const command::Statistics refreshed = only_statistics();
  EXPECT_FALSE(refreshed.export_csv);
  EXPECT_EQ(refreshed.query, opened.query);

  // only_statistics() cleared busy, so it has to be set by hand to see both buttons turned off.
  window.snapshot().busy = true;
  window.frame();
  window.frame();
  EXPECT_FALSE(window.ui.get("Aktualisieren", WidgetRole::Button).enabled);
  EXPECT_FALSE(window.ui.get("CSV exportieren", WidgetRole::Button).enabled);
  window.snapshot().busy = false;

  window.ui.click("Zur Quarn", window.draw(), WidgetRole::Button);
  const command::Statistics closed = only_statistics();
  // Leaving sends a command without a query, and the workspace itself is gone, too.
  EXPECT_FALSE(closed.query);
  EXPECT_FALSE(window.app.statistics);
}

TEST_F(StatisticsWindow, TypingADateSwitchesToCustomAndPresetsRewriteTheDates) {
  // The load sent on opening is dropped in the next line, so that the empty list further down
  // speaks for the typing alone.
  open_statistics_workspace(window.app);
  (void)window.sent();
  window.frame();
  window.frame();
  window.ui.click("Datum von · JJJJ-MM-TT", window.draw(), WidgetRole::TextField);
  window.ui.press_key(ImGuiKey_Backspace, window.draw());
  window.frame();
  EXPECT_EQ(window.app.statistics->preset, kStatisticsPresetCustom);
  EXPECT_TRUE(window.sent().empty());  // nothing loads before "Aktualisieren"

  window.app.statistics->from_text = "1999-01-01";
  // 15 January 2025 is a Wednesday; the preset replaces the typed date with Monday of that week,
  // the 13th. The custom preset after it leaves the start date as it is, although another day is
  // passed.
  apply_statistics_preset(*window.app.statistics, 1, core::Date{2025, 1, 15});
  EXPECT_EQ(window.app.statistics->from_text, "2025-01-13");
  apply_statistics_preset(*window.app.statistics, kStatisticsPresetCustom, core::Date{2025, 2, 1});
  EXPECT_EQ(window.app.statistics->from_text, "2025-01-13");
}

TEST(StatisticsPreview, SampleReportAiSectionAndExportNotice) {
  WindowFixture window(kCommandChannelCapacity, true);
  open_statistics_workspace(window.app);
  ASSERT_TRUE(window.app.statistics);
  const auto& state = window.snapshot().statistics;
  ASSERT_TRUE(state.report);
  EXPECT_EQ(state.report->summary.metric.sessions, 124U);
  EXPECT_EQ(state.report->daily.size(), 1U);
  EXPECT_FALSE(state.report->ai);

  const auto before = state.report;
  add_preview_ai_section(window.snapshot());
  ASSERT_TRUE(window.snapshot().statistics.report->ai);
  EXPECT_EQ(window.snapshot().statistics.report->ai->segments.size(), 2U);
  const auto first = window.snapshot().statistics.report;
  add_preview_ai_section(window.snapshot());
  EXPECT_NE(window.snapshot().statistics.report, first);  // a new object: the list rebuilds
  EXPECT_NE(window.snapshot().statistics.report->ai->segments[0], first->ai->segments[0]);  // new utterance ids

  auto load = statistics_load_command(*window.app.statistics);
  ASSERT_TRUE(load);
  // In the preview an export puts a notice into error_text and leaves the loaded report untouched.
  load->export_csv = true;
  const auto report = window.snapshot().statistics.report;
  preview_statistics_report(window.snapshot(), *load);
  EXPECT_EQ(window.snapshot().error_text, std::optional<std::string>(std::string(kPreviewExportNotice)));
  EXPECT_EQ(window.snapshot().statistics.report, report);

  // A copy, so the demo dates do not reach the window's workspace; the snapshot is the window's
  // own and gets the new report.
  StatisticsWorkspace demo = *window.app.statistics;
  demo_statistics_workspace(demo, window.snapshot(), core::Timestamp{1767603600, 0});
  EXPECT_EQ(demo.preset, kStatisticsPresetCustom);
  EXPECT_EQ(demo.from_text, "2025-12-30");
  EXPECT_EQ(demo.to_text, "2026-01-05");
  const auto& charted = *window.snapshot().statistics.report;
  // The period has seven days, 30 December to 5 January inclusive, but six have an entry. 61200
  // seconds over 102 sessions make 600 seconds each on average.
  EXPECT_EQ(charted.daily.size(), 6U);
  EXPECT_EQ(charted.summary.metric.sessions, 102U);
  EXPECT_DOUBLE_EQ(charted.summary.metric.seconds, 61200.0);
  EXPECT_EQ(charted.summary.peak_listeners, 38U);
}

}  // namespace
}  // namespace quarn::app
