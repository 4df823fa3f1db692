// The archive list, the playback bar and the caption view: the list's search and state
// rules against "now" as tables, the time text, and the widgets through the headless
// harness (opening an entry, the empty texts, the seek drag memory, the caption notes).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "quarn/core/time_zone.hpp"
#include "quarn/test_support/ui_harness.hpp"
#include "quarn/ui/archive/archive_list.hpp"
#include "quarn/ui/archive/playback.hpp"

namespace quarn::ui {
namespace {

using test_support::UiHarness;
using S = ArchiveEntryStatus;

// The entries' times are offsets from this fixed instant, so the results do not depend on the
// clock: at(100) is still to come, at(-7200) has passed.
constexpr std::int64_t kNow = 1'750'000'000;
const core::Timestamp now{kNow, 0};

core::Timestamp at(std::int64_t offset) { return core::Timestamp{kNow + offset, 0}; }

// Only the last byte varies, so different numbers give different ids.
core::Uuid id_of(std::uint8_t n) {
  std::array<std::uint8_t, 16> bytes{};
  bytes[15] = n;
  return core::Uuid(bytes);
}

// Starts 7200 and ends 3600 seconds before now, a valid order from which the cases deviate in one
// point at a time. Every entry gets id_of(1), so a test that tells entries apart must set its own
// ids.
ArchiveEntry entry(S status, std::optional<core::Timestamp> expires, bool gaps = false) {
  ArchiveEntry e;
  e.title = "Sonntagsgottesdienst";
  e.languages = {"de", "ru"};
  e.id = id_of(1);
  e.started_at = at(-7200);
  e.ended_at = at(-3600);
  e.expires_at = expires;
  e.gaps = gaps;
  e.status = status;
  return e;
}

TEST(ArchiveList, StateLabelAndFiltersFollowStatusAndPeriod) {
  struct Case {
    const char* what;
    ArchiveEntry e;
    std::string_view label;
    std::vector<std::uint8_t> matching;  // of the filters 1..4
  };
  // The end (200) lies after the expiry (100). The label stays "Abgeschlossen", yet none of the
  // filters 1 to 4 lets the entry through.
  ArchiveEntry ended_after_expiry = entry(S::archived, at(100));
  ended_after_expiry.ended_at = at(200);
  ArchiveEntry no_end = entry(S::archived, at(100));
  no_end.ended_at.reset();
  ArchiveEntry ends_before_start = entry(S::archived, at(100));
  // 9000 seconds before now is earlier than the start at 7200 before now.
  ends_before_start.ended_at = at(-9000);
  // Label and filters are separate rules: an archived entry without a period reads "Abgeschlossen"
  // but passes none of the four filters. A period ending exactly now, at(0), is already over, and
  // an expired period outranks finalizing, so that entry passes filter 3 and not 2.
  const std::vector<Case> cases = {
      {"archived, period running", entry(S::archived, at(100)), "Abgeschlossen", {1}},
      {"archived, period over", entry(S::archived, at(0)), "Abgelaufen", {3}},
      {"archived without period", entry(S::archived, std::nullopt), "Abgeschlossen", {}},
      {"archived, ended after its period", ended_after_expiry, "Abgeschlossen", {}},
      {"archived without end", no_end, "Abgeschlossen", {}},
      {"archived, ends before it starts", ends_before_start, "Abgeschlossen", {}},
      {"archived with gaps", entry(S::archived, at(100), true), "Abgeschlossen", {1, 4}},
      {"finalizing without period", entry(S::finalizing, std::nullopt), "Nachbereitung", {2}},
      {"finalizing, period over", entry(S::finalizing, at(-1)), "Abgelaufen", {3}},
      {"expired", entry(S::expired, std::nullopt), "Abgelaufen", {3}},
      {"live", entry(S::live, std::nullopt), "Live", {}},
      {"prepared", entry(S::prepared, std::nullopt), "Vorbereitet", {}},
      {"interrupted", entry(S::interrupted, std::nullopt), "Unterbrochen", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(archive_state_label(c.e, now), c.label);
    EXPECT_TRUE(archive_entry_matches(c.e, "", 0, now));
    EXPECT_TRUE(archive_entry_matches(c.e, "", 9, now)) << "an unknown filter passes everything";
    std::vector<std::uint8_t> matching;
    // Collecting the filters that pass, in ascending order, shows a wrongly matching filter as
    // well as a missing one.
    for (std::uint8_t filter = 1; filter <= 4; ++filter) {
      if (archive_entry_matches(c.e, "", filter, now)) matching.push_back(filter);
    }
    EXPECT_EQ(matching, c.matching);
  }
}

TEST(ArchiveList, SearchMatchesTheQueryAsOnePiece) {
  struct Case {
    std::string search;
    bool matches;
  };
  // The searched text behaves like "sonntagsgottesdienst de ru". "gottesdienst de" is one piece of
  // it, while "dienst ru" is not, because "de" stands between the two words.
  const std::vector<Case> cases = {
      {"", true},
      {"   \u3000 ", true},  // only white space: empty
      {"gottes", true},
      {"  SONNTAGS  ", true},
      {"gottesdienst de", true},  // title, one blank, then the languages
      {"de ru", true},
      {"ru de", false},
      {"sonntagsgottesdienst  de", false},
      {"dienst ru", false},
      {"fr", false},
  };
  const ArchiveEntry e = entry(S::archived, at(100));
  for (const Case& c : cases) {
    // The raw input goes through archive_search_query first, as "  SONNTAGS  " only matches once
    // the outer blanks are dropped and case is ignored.
    EXPECT_EQ(archive_entry_matches(e, archive_search_query(c.search), 0, now), c.matches) << c.search;
  }
}

// Holds the list's state and inputs as members, so a test changes a member and draws another frame
// to see the effect. The drawer captures `this` and reads the members anew each time it runs.
class ArchiveListUi : public ::testing::Test {
 protected:
  void draw() {
    opened_ = archive_list(list_, entries_, show_empty_, enabled_, now, zone_);
    // opened_ is overwritten in each frame, so the id is kept here for tests that look after later
    // frames have returned nothing.
    if (opened_) last_opened_ = opened_;
  }
  UiHarness::Draw drawer() {
    return [this] { draw(); };
  }
  UiHarness ui_;
  ArchiveList list_;
  std::vector<ArchiveEntry> entries_;
  bool show_empty_ = true;
  bool enabled_ = true;
  std::optional<core::Uuid> opened_;
  std::optional<core::Uuid> last_opened_;
  // UTC keeps the formatted times independent of the machine's zone.
  core::TimeZone zone_ = core::TimeZone::utc();
};

TEST_F(ArchiveListUi, OpeningAnEntryReportsItsId) {
  entries_ = {entry(S::archived, at(100)), entry(S::finalizing, std::nullopt)};
  // entry() gave both the same id; without this the test could not tell which one was opened.
  entries_[1].id = id_of(2);
  entries_[1].title = "Bibelstunde";
  ui_.frame(drawer());
  EXPECT_EQ(ui_.find_all("Ansehen").size(), 2U);
  // The expected texts use the list's own time formatter, so this checks which times are shown and
  // where, not their format.
  EXPECT_TRUE(ui_.find(format_archive_time(at(-7200), zone_) + " · Abgeschlossen · de · ru"));
  EXPECT_TRUE(ui_.find("Verfügbar bis " + format_archive_time(at(100), zone_)));
  const auto buttons = ui_.find_all("Ansehen");
  // Both buttons are called "Ansehen", so the second is clicked by the centre of its rectangle
  // instead of by name.
  ui_.click(ImVec2((buttons[1]->min.x + buttons[1]->max.x) / 2, (buttons[1]->min.y + buttons[1]->max.y) / 2),
            drawer());
  EXPECT_EQ(last_opened_, id_of(2));

  // Disabled buttons report nothing.
  last_opened_.reset();
  enabled_ = false;
  // One frame with the buttons disabled comes before the click. The remembered id had to be reset,
  // or the one from the first click would still be there.
  ui_.frame(drawer());
  ui_.click("Ansehen", drawer());
  EXPECT_FALSE(last_opened_);
}

TEST_F(ArchiveListUi, EmptyTextsDependOnQueryFilterAndLoadedFlag) {
  struct Case {
    const char* what;
    std::string search;
    std::uint8_t filter;
    bool show_empty;
    std::optional<std::string_view> text;
  };
  // A query of blanks counts as no query. With show_empty false neither text may appear, even
  // though "xyz" matches nothing.
  const std::vector<Case> cases = {
      {"nothing yet", "", 0, true, "Noch keine begonnenen Übertragungen vorhanden."},
      {"only blanks", "   ", 0, true, "Noch keine begonnenen Übertragungen vorhanden."},
      {"no match for the query", "xyz", 0, true, "Keine passenden Aufnahmen."},
      {"no match for the filter", "", 2, true, "Keine passenden Aufnahmen."},
      {"not loaded", "xyz", 0, false, std::nullopt},
  };
  entries_ = {entry(S::archived, at(100))};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    list_.search = c.search;
    list_.filter = c.filter;
    show_empty_ = c.show_empty;
    // Without entries the list explains that nothing was broadcast; with one that
    // does not pass, that nothing matches.
    if (c.text && c.text->starts_with("Noch")) entries_.clear();
    ui_.frame(drawer());
    const bool any = ui_.find("Noch keine begonnenen Übertragungen vorhanden.") ||
                     ui_.find("Keine passenden Aufnahmen.");
    EXPECT_EQ(any, c.text.has_value());
    if (c.text) {
      EXPECT_TRUE(ui_.find(*c.text));
    }
    // Puts back the entry that the "Noch" cases removed, since the following cases need one that
    // fails to match.
    entries_ = {entry(S::archived, at(100))};
  }
}

TEST_F(ArchiveListUi, ControlsStandSideBySideFrom520) {
  // The two widths lie on either side of the limit: at 519 the status select stands below the
  // search field, at 520 to its right with the same top edge, give or take 1.
  for (const float width : {519.0F, 520.0F}) {
    UiHarness narrow({.display_size = ImVec2(width, 600.0F)});
    // The drawer does not touch ui_, so it can draw the fixture's list in this harness of another
    // width.
    narrow.frame(drawer());
    const auto& search = narrow.get("Aufnahmen suchen");
    const auto& status = narrow.get("Aufnahmestatus");
    if (width < 520.0F) {
      EXPECT_GT(status.min.y, search.max.y) << width;
    } else {
      EXPECT_GT(status.min.x, search.max.x) << width;
      EXPECT_NEAR(status.min.y, search.min.y, 1.0F) << width;
    }
  }
}

TEST_F(ArchiveListUi, TheFilterSelectSetsOnlyItsFiveValues) {
  list_.filter = 7;  // shows the last option's text and filters like 0
  entries_ = {entry(S::archived, at(100))};
  ui_.frame(drawer());
  EXPECT_EQ(ui_.find_all("Ansehen").size(), 1U);
  // The first click opens the select; the frame after it draws the options, so that the next click
  // can find one.
  ui_.click("Aufnahmestatus", drawer());
  ui_.frame(drawer());
  ui_.click("Nachbereitung", drawer(), WidgetRole::Selectable);
  // Filter 2 takes finalizing entries. The only entry is archived, so the empty text must follow
  // in the next frame.
  EXPECT_EQ(list_.filter, 2);
  ui_.frame(drawer());
  EXPECT_TRUE(ui_.find("Keine passenden Aufnahmen."));
}

TEST(RecordingBlocks, FactsAndTextLines) {
  UiHarness ui;
  const core::TimeZone zone = core::TimeZone::utc();
  // The negative length must read "0.0 Sekunden" rather than a negative time, and two channels
  // read "Stereo".
  RecordingFacts facts{"Kanzel", "de", -5, 0, 2, true, true};
  ui.frame([&] { recording_facts(facts); });
  EXPECT_TRUE(ui.find("DE · Stereo · 0.0 Sekunden · 0 Segmente"));
  EXPECT_TRUE(ui.find("Keine gespeicherten Segmente."));
  // 72'000 must read as 1.5 seconds, which is 48'000 to the second.
  facts = {"Kanzel", "uk", 72'000, 3, 1, false, false};
  ui.frame([&] { recording_facts(facts); });
  EXPECT_TRUE(ui.find("UK · Mono · 1.5 Sekunden · 3 Segmente"));
  EXPECT_TRUE(ui.find("Die Aufnahme ist noch nicht geschlossen."));
  // The absent value must show as "—", not as a blank.
  const RecordedText text{"Amen", "ru", 4, std::nullopt, false};
  ui.frame([&] { recorded_text(text, zone); });
  EXPECT_TRUE(ui.find("Übersetzung · RU · 4"));
  EXPECT_TRUE(ui.find("—"));
}

TEST(PlaybackBar, TimeText) {
  // Fractions are cut, not rounded: 59.9 gives "0:59". Hours appear from 3600 on, and only then
  // are minutes padded to two digits. Negative and NaN positions read "0:00".
  const std::vector<std::pair<double, std::string>> cases = {
      {0.0, "0:00"},       {59.9, "0:59"},      {61.0, "1:01"},        {3599.0, "59:59"},
      {3600.0, "1:00:00"}, {360000.0, "100:00:00"}, {-5.0, "0:00"}, {std::nan(""), "0:00"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(playback_time_text(seconds), text) << seconds;
  EXPECT_EQ(playback_time_text(std::numeric_limits<double>::infinity()).substr(0, 3), "512");  // saturated, no UB
}

// Seeks are collected in a list and clicks in counters, so that a test notices an event reported
// twice as well as one that is missing.
class PlaybackBarUi : public ::testing::Test {
 protected:
  void draw() {
    last_ = playback_bar(state_, "Pause");
    if (last_.seek) seeks_.push_back(*last_.seek);
    toggles_ += last_.toggle_clicked ? 1 : 0;
    stops_ += last_.stop_clicked ? 1 : 0;
  }
  UiHarness::Draw drawer() {
    return [this] { draw(); };
  }
  ImVec2 slider_point(double fraction) {
    // Uses the rectangle from the last drawn frame, so a frame must have run before. A fraction of
    // 0.25 lies a quarter of the width from the left edge.
    const auto& slider = ui_.get("Wiedergabeposition");
    return ImVec2(slider.min.x + static_cast<float>(fraction) * (slider.max.x - slider.min.x),
                  (slider.min.y + slider.max.y) / 2);
  }
  UiHarness ui_;
  PlaybackBarState state_{59.9, 3600.0, true, true};
  PlaybackBarResponse last_;
  std::vector<double> seeks_;
  int toggles_ = 0;
  int stops_ = 0;
};

TEST_F(PlaybackBarUi, ButtonsFollowEnabledAndTheTimeShowsPositionAndDuration) {
  ui_.frame(drawer());
  EXPECT_TRUE(ui_.find("0:59 / 1:00:00"));
  ui_.click("Pause", drawer());
  ui_.click("Stoppen", drawer());
  EXPECT_EQ(toggles_, 1);
  EXPECT_EQ(stops_, 1);
  // The counters are not reset: staying at 1 shows that the disabled buttons added nothing.
  state_.enabled = false;
  ui_.frame(drawer());
  ui_.click("Pause", drawer());
  ui_.click("Stoppen", drawer());
  EXPECT_EQ(toggles_, 1);
  EXPECT_EQ(stops_, 1);
}

TEST_F(PlaybackBarUi, ADragReportsOneSeekWhenItEnds) {
  ui_.frame(drawer());
  // The move gets a frame of its own before the press, so the pointer is already over the slider
  // when the button goes down.
  ui_.move_mouse(slider_point(0.25));
  ui_.frame(drawer());
  ui_.set_mouse_button(0, true);
  ui_.frame(drawer());
  for (const double f : {0.4, 0.5, 0.6}) {
    ui_.move_mouse(slider_point(f));
    ui_.frame(drawer());
    EXPECT_TRUE(seeks_.empty()) << "no seek while dragging";
  }
  // While dragged, the bar shows the dragged place, not the player's.
  EXPECT_FALSE(ui_.find("0:59 / 1:00:00"));
  ui_.set_mouse_button(0, false);
  ui_.frame(drawer());
  ASSERT_EQ(seeks_.size(), 1U);
  // 0.6 of 3600 is 2160 seconds, and 2 % of the duration allows 72 either way.
  EXPECT_NEAR(seeks_[0], 0.6 * 3600.0, 3600.0 * 0.02);
  // Further frames must not repeat the seek. The test never writes it into state_, so the bar goes
  // back to showing 59.9 seconds.
  ui_.frames(3, drawer());
  EXPECT_EQ(seeks_.size(), 1U);
  EXPECT_TRUE(ui_.find("0:59 / 1:00:00")) << "the memory is gone after the drag";
}

TEST_F(PlaybackBarUi, ATrackThatCannotSeekNeverReportsOne) {
  state_.seekable = false;
  ui_.frame(drawer());
  EXPECT_FALSE(ui_.get("Wiedergabeposition").enabled);
  ui_.click(slider_point(0.5), drawer());
  // A track that cannot seek disables only the slider; the pause button must still report its
  // click.
  ui_.click("Pause", drawer());
  EXPECT_TRUE(seeks_.empty());
  EXPECT_EQ(toggles_, 1);
}

TEST_F(PlaybackBarUi, NarrowBarsPutTheTimeOnItsOwnLine) {
  // At 359 the time starts below the stop button's bottom edge, at 600 to the right of the button.
  for (const float width : {359.0F, 600.0F}) {
    UiHarness bar({.display_size = ImVec2(width, 400.0F)});
    bar.frame(drawer());
    const auto& time = bar.get("0:59 / 1:00:00");
    const auto& stop = bar.get("Stoppen");
    if (width < 360.0F) {
      EXPECT_GE(time.min.y, stop.max.y) << width;
    } else {
      EXPECT_GT(time.min.x, stop.max.x) << width;
    }
  }
}

TEST(CaptionView, NotesAndLines) {
  UiHarness ui;
  CaptionView view;
  view.message = "Untertitel werden geladen …";
  // Captures the view by reference, so the changes below show in the next frame.
  const auto draw = [&] { caption_view(view, 120.0F); };
  ui.frame(draw);
  EXPECT_TRUE(ui.find("Untertitel"));
  EXPECT_TRUE(ui.find("Untertitel werden geladen …"));

  constexpr std::string_view kIncomplete =
      "Ausgabe unvollständig · Der Text kann noch nicht ausgesprochene Teile enthalten.";
  // Both lines are complete, so the note must be absent. The loading message is still set in the
  // view but gives way once there are lines.
  view.lines = {{"Willkommen", "de", true}, {"مرحبا بكم", "ar", true}};
  ui.frame(draw);
  EXPECT_FALSE(ui.find(kIncomplete));
  EXPECT_FALSE(ui.find("Untertitel werden geladen …"));
  EXPECT_TRUE(ui.find("مرحبا بكم"));
  EXPECT_TRUE(ui.find("ar"));

  // Two incomplete lines must still produce a single note.
  view.lines.push_back({"Shalom", "he", false});
  view.lines.push_back({"Noch offen", "de", false});
  ui.frame(draw);
  EXPECT_EQ(ui.find_all(kIncomplete).size(), 1U);
  EXPECT_LT(ui.get(kIncomplete).max.y, ui.get("Willkommen").min.y) << "the note stands above the lines";
}

}  // namespace
}  // namespace quarn::ui
