/*
 * Checks the monitor's channel view in three stages: confirmed texts merged into lines, a runtime
 * snapshot turned into detail values and those into rows, and the finished body drawn in an ImGui
 * window. The first two stages are called directly with hand-built input. The window tests put the
 * demo snapshot into a fixture, pick a channel, run two frames and then search the recorded
 * widgets by their text. Text times are millisecond offsets from one fixed instant, so expected
 * ages and clock texts can be written out exactly.
 */
#include <gtest/gtest.h>

#include <imgui.h>

#include <chrono>
#include <string>
#include <vector>

#include "quarn/app/app/monitor_channel_body.hpp"
#include "quarn/app/app/preview_snapshot.hpp"
#include "quarn/app/live_channels/channel_details.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "window_fixture.hpp"

namespace quarn::app {
namespace {

namespace palette = ui::mirelo::palette;
using testing::WindowFixture;

// Ten o'clock UTC, the zero of the offsets and the "now" given to channel_detail_values. The parse
// result is dereferenced unchecked, so the literal must stay valid RFC 3339.
const core::Timestamp kTen = *core::Timestamp::parse_rfc3339("2026-12-27T10:00:00Z");

// One millisecond is 1'000'000 ns. Negative offsets are allowed: at_ms(-3'900) lies 3.9 s before
// kTen.
core::Timestamp at_ms(std::int64_t ms) { return core::Timestamp::from_total_nanos(kTen.total_nanos() + ms * 1'000'000); }

// The original stays unset unless one is passed, and its language is then "de", which a later test
// reads back from the line.
protocol::MonitorText text(std::string body, std::int64_t ms, std::optional<std::string> original = std::nullopt) {
  protocol::MonitorText item;
  item.text = std::move(body);
  item.confirmed_at = at_ms(ms);
  if (original) item.original = protocol::MonitorOriginal{*original, "de"};
  return item;
}

// Drops time and original so a case can be compared with plain strings; the second test checks
// both.
std::vector<std::string> texts_of(const std::vector<LiveTextLine>& lines) {
  std::vector<std::string> out;
  for (const LiveTextLine& line : lines) out.push_back(line.text);
  return out;
}

TEST(LiveTextLines, JoinWithinFourSecondsOfThePreviousText) {
  struct Case {
    const char* what;
    std::vector<protocol::MonitorText> items;
    std::vector<std::string> lines;
  };
  // The window is four seconds inclusive, taken as a distance in either direction from the
  // previous text, not from the start of the line. So 0, 3000 and 6000 make one line, while 9000
  // after 3000 is 6000 ms away and starts a new one. An original on either side prevents joining
  // however close the times are.
  const std::vector<Case> cases{
      {"0 s, 3 s, 9 s", {text("Eins", 0), text("zwei", 3000), text("drei", 9000)}, {"Eins zwei", "drei"}},
      {"4000 ms apart join", {text("a", 0), text("b", 4000)}, {"a b"}},
      {"4001 ms apart do not", {text("a", 0), text("b", 4001)}, {"a", "b"}},
      {"earlier by 4000 ms joins too", {text("a", 4000), text("b", 0)}, {"a b"}},
      {"the window runs from the previous text", {text("a", 0), text("b", 3000), text("c", 6000)}, {"a b c"}},
      {"punctuation takes no blank",
       {text("Ja", 0), text(", gut", 1), text("!", 2), text(") und", 3), text("» zitiert", 4), text("“ Ende", 5)},
       {"Ja, gut!) und» zitiert“ Ende"}},
      {"surrounding white space goes", {text("  a  ", 0), text("\tb\n", 1)}, {"a b"}},
      {"white space only adds nothing", {text("   ", 0), text("a", 1), text(" ", 2), text("b", 3)}, {"a b"}},
      {"a text with an original never joins", {text("a", 0), text("b", 1, "B")}, {"a", "b"}},
      {"nothing joins a line with an original", {text("a", 0, "A"), text("b", 1)}, {"a", "b"}},
      {"a sentence end before a capital gets a blank", {text("Ende.Neu und z.b. so", 0)}, {"Ende. Neu und z.b. so"}},
      {"the joined part is spaced too", {text("Eins", 0), text("zwei.Drei", 1)}, {"Eins zwei. Drei"}},
  };
  for (const Case& c : cases) EXPECT_EQ(texts_of(live_text_lines(c.items)), c.lines) << c.what;
}

TEST(LiveTextLines, KeepTheFirstTextsTimeAndTheOriginal) {
  // "b" joins "a" and the line keeps the time 0. "c" comes 6000 ms after "b" and carries an
  // original, so it stands alone.
  const auto lines = live_text_lines({text("a", 0), text("b", 3000), text("c", 9000, "  Das C.Ende ")});
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[0].confirmed_at, at_ms(0));
  EXPECT_FALSE(lines[0].original);
  ASSERT_TRUE(lines[1].original);
  EXPECT_EQ(lines[1].original->first, "de");
  // The original is trimmed and gets its blank after the sentence end just as the text does.
  EXPECT_EQ(lines[1].original->second, "Das C. Ende");
  EXPECT_EQ(lines[1].confirmed_at, at_ms(9000));
}

// last_text_age and sections are left unset, so the first rows built from this show a live channel
// still waiting for text. delay_value is the shown delay in milliseconds: 6800 for "6,8 s".
ChannelDetailValues live_values() {
  ChannelDetailValues v;
  v.live = true;
  v.listeners = "3 von 5";
  v.delay = "6,8 s";
  v.delay_detail = "Satzende 2,3 s";
  v.delay_value = 6800;
  v.translation = true;
  return v;
}

// The blocks change the same values step by step, so their order matters: each one inherits what
// the previous ones set.
TEST(ChannelDetailRowTexts, RowsByStateAndFigures) {
  ChannelDetailValues v = live_values();
  auto rows = channel_detail_row_texts(v);
  EXPECT_EQ(rows[0], (ChannelDetailRow{"Zuhörer", "3 von 5", "aktuell von höchstens", std::nullopt, palette::kText}));
  EXPECT_EQ(rows[1], (ChannelDetailRow{"Verzögerung typisch", "6,8 s", "Satzende 2,3 s", palette::kWarning, palette::kText}));
  EXPECT_EQ(rows[2], (ChannelDetailRow{"Letzter Text", "—", "noch kein Text", std::nullopt, palette::kFaint}));
  EXPECT_EQ(rows[3], (ChannelDetailRow{"KI-Kanal", "wartet", "noch keine Übersetzung", palette::kWarning, palette::kText}));

  v.last_text_age = 9;
  v.sections = 4;
  rows = channel_detail_row_texts(v);
  EXPECT_EQ(rows[2], (ChannelDetailRow{"Letzter Text", "vor 9 s", "4 Abschnitte empfangen", std::nullopt, palette::kText}));
  EXPECT_EQ(rows[3], (ChannelDetailRow{"KI-Kanal", "liefert Text", "Übersetzung kommt an", palette::kSuccess, palette::kText}));

  // The listener and delay figures are still set here; not being live overrides them, and both
  // rows fall back to a dash.
  v.live = false;
  rows = channel_detail_row_texts(v);
  EXPECT_EQ(rows[0], (ChannelDetailRow{"Zuhörer", "—", "ab Sendestart", std::nullopt, palette::kFaint}));
  EXPECT_EQ(rows[1], (ChannelDetailRow{"Verzögerung typisch", "—", "wird live gemessen", std::nullopt, palette::kFaint}));
  EXPECT_EQ(rows[3], (ChannelDetailRow{"KI-Kanal", "bereit", "startet mit der Übertragung", palette::kFaint, palette::kText}));

  v.translation = false;
  EXPECT_EQ(channel_detail_row_texts(v)[3], (ChannelDetailRow{"Quelle", "direkt", "ohne KI-Verarbeitung", std::nullopt, palette::kText}));
}

TEST(ChannelDetailValues, FromTheSnapshotFiguresAndTexts) {
  RuntimeSnapshot s = demo_snapshot();
  // Refers into the configuration held by s, so config_in_use must not be replaced while the test
  // runs.
  const auto& russian = s.config_in_use->channels[2];
  PeakListeners peaks;
  using Kind = DelayEntry::Kind;

  auto v = channel_detail_values(s, peaks, russian, DelayEntry{}, kTen);
  EXPECT_EQ(v.listeners, "–") << "no figures: an en dash";
  EXPECT_EQ(v.delay, "—") << "no delay: an em dash";
  EXPECT_EQ(v.delay_detail, "");
  EXPECT_FALSE(v.last_text_age);

  protocol::LiveListeners figures;
  // The figures belong to the running broadcast but list no channels yet, which reads the same as
  // having no figures.
  figures.broadcast_id = s.broadcast->id;
  s.listeners = figures;
  EXPECT_EQ(channel_detail_values(s, peaks, russian, DelayEntry{}, kTen).listeners, "–") << "not listed";
  s.listeners->channels = {{russian.id, 3}};
  sync_seen_keys(peaks, s.listeners);
  peaks.peaks[russian.id] = 5;
  EXPECT_EQ(channel_detail_values(s, peaks, russian, DelayEntry{}, kTen).listeners, "3 von 5");
  // The peak of 5 is still in the map, but the id no longer matches the broadcast, so it is left
  // out.
  peaks.broadcast_id = Uuid::new_v4();
  EXPECT_EQ(channel_detail_values(s, peaks, russian, DelayEntry{}, kTen).listeners, "3")
      << "peaks of an earlier broadcast show only the count";

  // The second to fourth fields are milliseconds: the total, the part after the sentence end and
  // the latest value. Without a total, the 2300 stands in for both the text and delay_value.
  v = channel_detail_values(s, peaks, russian, DelayEntry{Kind::measured, std::nullopt, 2300, std::nullopt, 3, false}, kTen);
  EXPECT_EQ(v.delay, "2,3 s") << "only the part after the sentence end";
  EXPECT_EQ(v.delay_detail, "Satzende 2,3 s");
  EXPECT_EQ(v.delay_value, 2300U);
  v = channel_detail_values(s, peaks, russian, DelayEntry{Kind::measured, 6800, 2300, 7400, 3, false}, kTen);
  EXPECT_EQ(v.delay_detail, "Satzende 2,3 s · zuletzt 7,4 s");

  auto page = std::make_shared<protocol::MonitorTexts>();
  // The newest text sits in the middle, 3900 ms before kTen, and its age is cut to 3 rather than
  // rounded to 4.
  page->items = {text("a", -12'500), text("b", -3'900), text("c", -8'000)};
  s.monitor_texts.insert_or_assign(russian.id, page);
  v = channel_detail_values(s, peaks, russian, DelayEntry{}, kTen);
  EXPECT_EQ(v.last_text_age, 3U) << "whole seconds since the newest, not the last";
  EXPECT_EQ(v.sections, 3U);
  // The snapshot shares this page, so new items show up without another insert. A text 5 s ahead
  // of "now" gives age 0, not a negative one.
  page->items = {text("future", 5'000)};
  EXPECT_EQ(channel_detail_values(s, peaks, russian, DelayEntry{}, kTen).last_text_age, 0U);
}

// The body in a window of the harness.
struct MonitorBody : ::testing::Test {
  MonitorBody() {
    f.snapshot() = demo_snapshot();
    f.app.local_zone = core::TimeZone::utc();
    // Reads f anew in each frame, so a test can change the snapshot or the selected channel after
    // construction, as long as it does so before calling frames.
    draw = [this] {
      ImGui::SetNextWindowPos(ImVec2(0.0F, 0.0F));
      ImGui::SetNextWindowSize(ImVec2(420.0F, 1400.0F));
      ImGui::Begin("monitor", nullptr, ImGuiWindowFlags_NoDecoration);
      const RuntimeSnapshot s = f.snapshot();
      monitor_channel_body(f.app, s);
      ImGui::End();
    };
  }
  WindowFixture f;
  test_support::UiHarness::Draw draw;
};

TEST_F(MonitorBody, AnOutOfRangeChannelShowsOnlyTheHint) {
  f.app.selected_channel = 9;
  f.ui.frames(2, draw);
  EXPECT_NE(f.ui.find("Wähle einen Sprachkanal."), nullptr);
  EXPECT_EQ(f.ui.find("Live-Text"), nullptr);
}

TEST_F(MonitorBody, SixLinesShowTheNewestFourNewestFirst) {
  f.app.selected_channel = 2;
  auto page = std::make_shared<protocol::MonitorTexts>();
  // Ten seconds apart is beyond the joining window, so each text stays a line of its own. The last
  // lies 50 s after kTen, hence "10:00:50" below.
  for (int i = 0; i < 6; ++i) page->items.push_back(text("Zeile " + std::to_string(i), i * 10'000));
  f.snapshot().monitor_texts.insert_or_assign(f.snapshot().config_in_use->channels[2].id, page);
  f.ui.frames(2, draw);
  EXPECT_EQ(f.ui.find("Zeile 1"), nullptr);
  const ui::WidgetInfo* newest = f.ui.find("Zeile 5");
  const ui::WidgetInfo* oldest_shown = f.ui.find("Zeile 2");
  ASSERT_NE(newest, nullptr) << f.ui.describe_records();
  ASSERT_NE(oldest_shown, nullptr);
  // ImGui's y grows downwards, so the smaller value is higher up.
  EXPECT_LT(newest->min.y, oldest_shown->min.y);
  EXPECT_GT(newest->max.y - newest->min.y, oldest_shown->max.y - oldest_shown->min.y) << "the newest is larger";
  EXPECT_NE(f.ui.find("10:00:50"), nullptr) << "the time in the window's zone";
  EXPECT_NE(f.ui.find("Audioausgang"), nullptr);
}

// The demo has no text for channel 0, so the empty notice appears. The previous test finds
// "Audioausgang" on channel 2, which shows that its absence here depends on the channel.
TEST_F(MonitorBody, AnOriginalChannelHasNoOutputOrPipelineSection) {
  f.app.selected_channel = 0;
  f.ui.frames(2, draw);
  EXPECT_NE(f.ui.find("Noch kein bestätigter Text empfangen."), nullptr);
  EXPECT_EQ(f.ui.find("Audioausgang"), nullptr);
  EXPECT_EQ(f.ui.find("KI-Pipeline"), nullptr);
}

}  // namespace
}  // namespace quarn::app
