/*
 * Checks the table of listener channels at two levels. The first tests call the functions that
 * turn a snapshot into cell texts, colours and meter values, often changing it step by step to
 * show which state wins over which. The ChannelTable tests draw the rows in a window, click them,
 * and look at the commands sent and the selection held in the app state. The context menu tests
 * cover when its items are offered and where they lead in the event editor.
 */
#include <gtest/gtest.h>

#include <imgui.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "quarn/app/administration/channel_context_menu.hpp"
#include "quarn/app/app/preview_snapshot.hpp"
#include "quarn/app/live_channels/channel_rows.hpp"
#include "quarn/app/live_channels/level_meter.hpp"
#include "quarn/ui/labels.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "window_fixture.hpp"

namespace quarn::app {
namespace {

namespace palette = ui::mirelo::palette;
using testing::WindowFixture;

const event_config::ListenerChannel& channel_of(const RuntimeSnapshot& s, std::size_t index) {
  return s.config_in_use->channels.at(index);
}

TEST(ChannelRowCells, KindFollowsTheRouteAndTheOriginalSource) {
  RuntimeSnapshot s = demo_snapshot();
  const event_config::EventConfig& config = *s.config_in_use;
  EXPECT_EQ(channel_kind_text(config.channels[0], config), "Originalton");
  EXPECT_EQ(channel_kind_text(config.channels[1], config), "Dolmetscher");
  EXPECT_EQ(channel_kind_text(config.channels[2], config), "KI-Übersetzung");
  event_config::EventConfig without_original = config;
  without_original.original_source_id.reset();
  EXPECT_EQ(channel_kind_text(without_original.channels[0], without_original), "Direktkanal");
}

TEST(ChannelRowCells, StateReadsTheBroadcastAndTheChannelsTexts) {
  RuntimeSnapshot s = demo_snapshot();
  const Uuid russian = channel_of(s, 2).id;
  EXPECT_EQ(channel_state_text(s, russian), "Live · Serverquelle");
  // The snapshot's map shares this page, so the items added to it further down are seen without a
  // second insert.
  auto page = std::make_shared<protocol::MonitorTexts>();
  s.monitor_texts.insert_or_assign(russian, page);
  EXPECT_EQ(channel_state_text(s, russian), "Live · Serverquelle") << "an empty page is no text";
  page->items = demo_monitor_texts(demo_sentence_pairs(), std::chrono::system_clock::now());
  EXPECT_EQ(channel_state_text(s, russian), "Text empfangen");
  // A requested end outranks received texts: the page is still filled, yet the state drops back to
  // "Bereit".
  s.broadcast->end_requested_at = core::Timestamp::now();
  EXPECT_EQ(channel_state_text(s, russian), "Bereit");
}

TEST(ChannelRowCells, ListenerTextWithAndWithoutPeaks) {
  RuntimeSnapshot s = demo_snapshot();
  const Uuid listed = channel_of(s, 2).id;
  const Uuid unlisted = channel_of(s, 3).id;
  PeakListeners peaks;
  // A dash stands for no figures at all. Once figures for the broadcast are there, a channel they
  // do not list counts as 0 listeners.
  EXPECT_EQ(listener_cell(s, peaks, listed), (ColouredText{"Zuhörer –", palette::kFaint}));

  protocol::LiveListeners figures;
  figures.broadcast_id = s.broadcast->id;
  figures.channels = {{listed, 1}};
  s.listeners = figures;
  EXPECT_EQ(listener_cell(s, peaks, listed), (ColouredText{"1 Zuhörer", palette::kText}));
  EXPECT_EQ(listener_cell(s, peaks, unlisted), (ColouredText{"0 Zuhörer", palette::kFaint}));

  peaks.broadcast_id = s.broadcast->id;
  // The peak is added only when it is above the current count: 0 now and 5 at most gives "0 von
  // 5", while 1 now and a peak of 1 stays "1 Zuhörer". The peaks must also carry the id of the
  // current broadcast.
  peaks.peaks[unlisted] = 5;
  peaks.peaks[listed] = 1;
  EXPECT_EQ(listener_cell(s, peaks, unlisted), (ColouredText{"0 von 5 Zuhörer", palette::kFaint}));
  EXPECT_EQ(listener_cell(s, peaks, listed), (ColouredText{"1 Zuhörer", palette::kText})) << "not below the peak";
  peaks.broadcast_id = Uuid::new_v4();
  EXPECT_EQ(listener_cell(s, peaks, unlisted), (ColouredText{"0 Zuhörer", palette::kFaint}))
      << "peaks of another broadcast are not shown";
}

TEST(ChannelRowCells, DelayColourAtItsLimits) {
  struct Case {
    std::optional<std::uint64_t> ms;
    ImU32 colour;
  };
  // Both limits belong to the better colour: 6000 ms is still success and 10000 ms still warning,
  // one millisecond more moves on. 0 is a measured delay, unlike the missing value, which is
  // faint.
  const std::vector<Case> cases{{std::nullopt, palette::kFaint}, {0, palette::kSuccess},     {6000, palette::kSuccess},
                                {6001, palette::kWarning},       {10000, palette::kWarning}, {10001, palette::kDanger}};
  for (const Case& c : cases) EXPECT_EQ(delay_colour(c.ms), c.colour) << (c.ms ? *c.ms : 0);
}

TEST(ChannelRowCells, DelayTexts) {
  using Kind = DelayEntry::Kind;
  struct Case {
    DelayEntry entry;
    std::string cell;
  };
  // The numbers are, in order, the typical delay from the start of speech, the part after the end
  // of the sentence, the latest delay and the count of sections. The cell prefers the first: 6800
  // ms becomes "6,8 s". If it is missing, as in the last row, the second stands in and gives "2,3
  // s"; with neither, the cell waits for a measurement.
  const std::vector<Case> cases{
      {{Kind::measured, std::nullopt, std::nullopt, std::nullopt, 0, false}, "Verzögerung: wartet auf Messung"},
      {{Kind::measured, 4200, std::nullopt, 3900, 2, true}, "4,2 s · Text"},
      {{Kind::measured, 6800, 2300, 7400, 14, false}, "6,8 s · zuletzt 7,4 s"},
      {{Kind::measured, std::nullopt, 2300, std::nullopt, 3, false}, "2,3 s"},
  };
  for (const Case& c : cases) EXPECT_EQ(delay_cell_text(c.entry), c.cell);
  EXPECT_EQ(delay_tooltip_text(cases[2].entry),
            "Typisch ab Sprechbeginn: 6,8 s\nDavon nach Satzende: 2,3 s\nZuletzt: 7,4 s\n14 Abschnitte");
  EXPECT_EQ(delay_tooltip_text(cases[0].entry),
            "Typisch ab Sprechbeginn: nicht erfasst\nDavon nach Satzende: nicht erfasst\nZuletzt: nicht erfasst\n"
            "0 Abschnitte");
}

TEST(ChannelRowCells, OutputColumnOfRoutesAndTheMonitor) {
  RuntimeSnapshot s = demo_snapshot();
  const event_config::ListenerChannel& direct = channel_of(s, 0);
  const event_config::ListenerChannel& russian = channel_of(s, 2);
  using Kind = OutputCellStatus::Kind;
  EXPECT_EQ(channel_output_text(s, direct), "Teilnehmer");
  EXPECT_EQ(channel_output_text(s, russian), "Teilnehmer") << "no route";
  EXPECT_EQ(channel_output_status(s, russian), OutputCellStatus{});

  RouteState& route = s.routes[russian.id];
  EXPECT_EQ(channel_output_text(s, russian), "Teilnehmer") << "a route without a target";
  route.target = protocol::Target{"wasapi", "{out}", 48000, 4, "f32", 1};
  EXPECT_EQ(channel_output_text(s, russian), "OUT 3–4");
  route.target->channels = 3;
  EXPECT_EQ(channel_output_text(s, russian), "OUT 3");

  // The checks build on one another, because the route keeps what was set before. A target alone
  // reads as switched off, enabled without playing as "Vorgemerkt", and an error replaces that
  // text.
  EXPECT_EQ(channel_output_status(s, russian), (OutputCellStatus{Kind::text, 0.0F, "Ausgabe aus"}));
  route.enabled = true;
  EXPECT_EQ(channel_output_status(s, russian), (OutputCellStatus{Kind::text, 0.0F, "Vorgemerkt"}));
  route.error = core::ErrorKind::AudioDevice;
  EXPECT_EQ(channel_output_status(s, russian), (OutputCellStatus{Kind::text, 0.0F, "Fehler"}));

  // The monitor's meter stands in while the route does not play.
  s.monitor_status = MonitorReceiverStatus{};
  // route.error is still set here, so the monitor's meter also outranks the error text. As soon as
  // the route plays, its own level of 0.5 replaces the monitor's 0.25.
  s.monitor_status->playing = true;
  s.monitor_status->peak_level = 0.25F;
  s.monitor_channel_id = russian.id;
  EXPECT_EQ(channel_output_status(s, russian), (OutputCellStatus{Kind::meter, 0.25F, {}}));
  route.active = true;
  route.playing = true;
  route.level = 0.5F;
  EXPECT_EQ(channel_output_status(s, russian), (OutputCellStatus{Kind::meter, 0.5F, {}}));
}

TEST(LevelMeter, DecibelsSegmentsAndText) {
  struct Case {
    float level;
    int lit;
    std::string text;
  };
  // Decibels are 20 * log10(level), so 0.1 is -20 dB. The 24 segments fit a scale from -60 to 0
  // dB, 2.5 dB apiece: 40 / 2.5 = 16 lit. The text is limited at both ends: 3.0 would be about 9.5
  // dB and reads 6, 0.0005 about -66 dB and reads -60. Zero and negative levels show a dash.
  const std::vector<Case> cases{{0.0F, 0, "—"},  {-1.0F, 0, "—"}, {0.1F, 16, "-20 dB"},
                                {1.0F, 24, "0 dB"},   {3.0F, 24, "6 dB"},   {0.0005F, 0, "-60 dB"}};
  for (const Case& c : cases) {
    const auto db = level_db(c.level);
    EXPECT_EQ(lit_segments(db), c.lit) << c.level;
    EXPECT_EQ(level_text(db), c.text) << c.level;
  }
}

// The table in a window of the harness over the sample snapshot.
struct ChannelTable : ::testing::Test {
  // Two frames are drawn up front so that a test can look up widgets before its first click. The
  // window sits at the origin, 900 pixels wide, which the position checks rely on. draw copies the
  // snapshot in each frame, so an edit to f.snapshot() shows in the next one.
  ChannelTable() {
    f.snapshot() = demo_snapshot();
    draw = [this] {
      ImGui::SetNextWindowPos(ImVec2(0.0F, 0.0F));
      ImGui::SetNextWindowSize(ImVec2(900.0F, 600.0F));
      ImGui::Begin("rows", nullptr, ImGuiWindowFlags_NoDecoration);
      const RuntimeSnapshot s = f.snapshot();
      live_channel_rows(f.app, *s.config_in_use, s);
      ImGui::End();
    };
    f.ui.frames(2, draw);
  }
  WindowFixture f;
  test_support::UiHarness::Draw draw;
};

TEST_F(ChannelTable, AnotherChannelStopsTheMonitorWithOneCommandFirst) {
  const auto& channels = f.snapshot().config_in_use->channels;
  const Uuid russian = channels[2].id;
  f.app.selected_channel = 2;
  f.app.monitor_volume_db = -12;
  f.snapshot().monitor_status = MonitorReceiverStatus{};
  f.snapshot().monitor_channel_id = russian;
  f.ui.frame(draw);

  f.ui.click("Sprachkanal Russisch", draw);
  EXPECT_TRUE(f.sent().empty()) << "the selected row again does nothing";

  f.ui.click("Englisch im Hörmonitor wählen", draw);
  const auto sent = f.sent();
  ASSERT_EQ(sent.size(), 1U);
  const auto& stop = std::get<command::Monitor>(sent[0]);
  // The stop names the channel that was being heard, not the one just chosen, and the volume goes
  // from -12 to 0 in both the command and the app state.
  EXPECT_EQ(stop.channel_id, russian);
  EXPECT_EQ(stop.volume_db, 0);
  EXPECT_FALSE(stop.on);
  EXPECT_EQ(f.app.selected_channel, 1U);
  EXPECT_EQ(f.app.monitor_volume_db, 0);
  EXPECT_EQ(f.app.selected_source, 1U) << "the interpreter's source";
}

TEST_F(ChannelTable, WithoutAMonitorASelectionSendsNothingAndAMissingSourceSelectsTheFirst) {
  f.app.selected_source = 1;
  // The new route has a fresh source id that matches no configured source. selected_source starts
  // at 1, so the fallback to 0 is visible.
  f.snapshot().config_in_use->channels[3].route = event_config::TranslationRoute{Uuid::new_v4(), "uk-test", {}, {}};
  f.ui.frame(draw);
  EXPECT_NE(f.ui.find("Sprachkanal Ukrainisch"), nullptr) << f.ui.describe_records();
  f.ui.click("Sprachkanal Ukrainisch", draw);
  EXPECT_TRUE(f.sent().empty());
  EXPECT_EQ(f.app.selected_channel, 3U);
  EXPECT_EQ(f.app.selected_source, 0U);
}

// Its click is checked with the participant access dialog.
TEST_F(ChannelTable, TheCountLineEndsWithTheParticipantAccessButton) {
  const ui::WidgetInfo& count = f.ui.get("5 Kanäle", ui::WidgetRole::Label);
  const ui::WidgetInfo& button = f.ui.get("Teilnehmerzugang", ui::WidgetRole::Button);
  EXPECT_LT(count.max.x, button.min.x);
  EXPECT_NEAR((count.min.y + count.max.y) / 2.0F, (button.min.y + button.max.y) / 2.0F, 2.0F) << "one line";
  const ImVec2 padding = ImGui::GetStyle().WindowPadding;
  EXPECT_NEAR(button.max.x, 900.0F - padding.x, 1.0F) << "at the right edge";
  EXPECT_NEAR(button.min.y, padding.y, 1.0F) << "on the table's first line";
  EXPECT_GE(button.max.y - button.min.y, 32.0F);
}

// The two items are blocked by different things. Being on air, a busy runtime, a sending stream
// group or a paused archive player blocks both; a running monitor or a local capture blocks the
// signal path; a connecting group blocks the channel. The design preview offers both even on air
// and busy.
TEST(ChannelContextMenu, WhenItsItemsAreOffered) {
  using administration::ChannelMenuItems;
  struct Case {
    const char* name;
    bool preview;
    std::function<void(RuntimeSnapshot&)> edit;
    ChannelMenuItems items;
  };
  const ChannelMenuItems both{true, true};
  const ChannelMenuItems neither{};
  const auto live = [](RuntimeSnapshot& s) { s.broadcast->status = protocol::EventStatus::Live; };
  const Case cases[] = {
      {"idle", false, [](RuntimeSnapshot&) {}, both},
      {"runtime busy", false, [](RuntimeSnapshot& s) { s.busy = true; }, neither},
      {"on air", false, live, neither},
      {"interrupted", false, [](RuntimeSnapshot& s) { s.broadcast->status = protocol::EventStatus::Interrupted; },
       neither},
      {"on air with an end requested", false,
       [&](RuntimeSnapshot& s) {
         live(s);
         s.broadcast->end_requested_at = core::Timestamp{1'700'000'000, 0};
       },
       both},
      // A local preview capture holds the audio but sends nothing: the channels stay
      // editable, the signal paths do not.
      {"preview capture", false, [](RuntimeSnapshot& s) { s.stream_status.status = "capturing"; },
       {.edit_channel = true}},
      {"monitor on", false, [](RuntimeSnapshot& s) { s.monitor_status = MonitorReceiverStatus{.active = true}; },
       {.edit_channel = true}},
      {"stream group sending", false,
       [](RuntimeSnapshot& s) {
         s.stream_status.status = "capturing";
         s.stream_status.members.push_back(StreamMember{.state = "sending"});
       },
       neither},
      {"stream group connecting", false,
       [](RuntimeSnapshot& s) { s.stream_status.summary = StreamMember{.state = "connecting"}; },
       {.edit_signal_path = true}},
      {"archive playback", false,
       [](RuntimeSnapshot& s) {
         s.archive_view.emplace();
         s.archive_view->player = ArchivePlayerStatus{.phase = PlayerPhase::paused};
       },
       neither},
      {"design preview on air and busy", true,
       [&](RuntimeSnapshot& s) {
         live(s);
         s.busy = true;
       },
       both},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The preview flag is a constructor argument, so each case gets its own fixture. The broadcast
    // is set to Prepared before the edit, so that "idle" starts off air and the edit alone makes
    // the difference.
    WindowFixture f(kCommandChannelCapacity, c.preview);
    f.snapshot() = demo_snapshot();
    f.snapshot().broadcast->status = protocol::EventStatus::Prepared;
    c.edit(f.snapshot());
    EXPECT_EQ(administration::channel_menu_items(f.app, f.snapshot()), c.items);
  }
}

TEST_F(ChannelTable, TheRowMenuOpensTheEditorOnTheChannelOrItsSource) {
  struct Case {
    std::string_view item;
    std::uint8_t page;
    std::size_t channel;  // the row right-clicked
  };
  const event_config::EventConfig config = *f.snapshot().config_in_use;
  const Case cases[] = {{administration::kMenuEditChannel, 2, 2}, {administration::kMenuEditSignalPath, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    // Without this reset the editor opened by the previous case would satisfy the later check.
    f.app.event_editor.reset();
    f.snapshot() = testing::idle_signed_in();
    f.snapshot().stream_status.status.clear();
    ASSERT_EQ(administration::channel_menu_items(f.app, f.snapshot()), (administration::ChannelMenuItems{true, true}));
    const event_config::ListenerChannel& channel = config.channels[c.channel];
    const ui::WidgetInfo row = f.ui.get(ui::channel_row_label(channel.label), ui::WidgetRole::Button);
    // Button 1 is the right mouse button in Dear ImGui. The point lies 40 pixels in from the row's
    // left edge, at half its height.
    f.ui.click(ImVec2(row.min.x + 40.0F, (row.min.y + row.max.y) / 2.0F), draw, 1);
    f.ui.frames(2, draw);
    ASSERT_NE(f.ui.find(c.item, ui::WidgetRole::Button), nullptr) << f.ui.describe_records();
    f.ui.click(c.item, draw, ui::WidgetRole::Button);
    ASSERT_TRUE(f.app.event_editor.has_value());
    // Page 2 edits the channel itself, page 1 the source its route reads from, so the expected
    // item is the channel's id or that source's id. The route types share the member name
    // source_id, which lets one generic visitor serve them.
    const Uuid shown = c.page == 2 ? channel.id
                                   : std::visit([](const auto& route) { return route.source_id; }, channel.route);
    EXPECT_EQ(f.app.event_editor->page, c.page);
    EXPECT_EQ(f.app.event_editor->section, c.page);
    EXPECT_EQ(f.app.event_editor->event_id, f.snapshot().selected_event_space_id);
    EXPECT_EQ(f.app.event_editor->only_item, shown);
    EXPECT_EQ(f.app.event_editor->scroll_target, shown);
    f.ui.frame(draw);
    EXPECT_EQ(f.ui.find(c.item, ui::WidgetRole::Button), nullptr) << "the menu closed";
  }
}

}  // namespace
}  // namespace quarn::app
