/*
 * Checks the German texts, the list of output pairs and the route comparison as plain functions,
 * then works the monitor and routing blocks as a user would, through the fixture's ImGui harness.
 * The plain tests build targets with desk_pair and compare whole results. The OutputBlocks tests
 * write a RuntimeSnapshot, draw a frame, click or drag, and read the commands the blocks sent. No
 * runtime answers here: a test plays its part by changing the snapshot, and the blocks show the
 * change in the next frame drawn.
 */
#include <gtest/gtest.h>

#include <imgui.h>

#include <string>
#include <vector>

#include "quarn/app/app/preview_snapshot.hpp"
#include "quarn/app/audience/output_pair_list.hpp"
#include "quarn/app/live_channels/monitor_output.hpp"
#include "window_fixture.hpp"

namespace quarn::app {
namespace {

using protocol::Target;
using testing::WindowFixture;

// `pair` counts stereo pairs from 0, so pair 1 starts at channel 3. The default of four channels
// gives the desk pairs 0 and 1; the device id tells them from the pair of the phones.
Target desk_pair(std::uint16_t pair, std::uint16_t channels = 4, std::string device = "desk") {
  return Target{"wasapi", std::move(device), 48000, channels, "f32", pair};
}

// Tests below index the entries built from this list by position, so a device or pair added here
// shifts them.
std::vector<audio_output::OutputDevice> desk_and_phones() {
  return {audio_output::OutputDevice{"Pult · WASAPI", {desk_pair(0), desk_pair(1)}},
          audio_output::OutputDevice{"Kopfhörer · WASAPI", {desk_pair(0, 2, "phones")}}};
}

TEST(OutputPairLabel, NamesOneOrTwoChannels) {
  EXPECT_EQ(output_pair_label(desk_pair(0, 2)), "OUT 1–2");
  EXPECT_EQ(output_pair_label(desk_pair(1, 4)), "OUT 3–4");
  // Pair 1 begins at channel 2 * 1 + 1 = 3, and a device of three channels has no fourth, so the
  // label names one channel.
  EXPECT_EQ(output_pair_label(desk_pair(1, 3)), "OUT 3");
}

TEST(OutputTargetText, ShowsTheDeviceNameOrThatItIsGone) {
  const auto devices = desk_and_phones();
  EXPECT_EQ(output_target_text(std::nullopt, devices), "Kein Audioausgang");
  EXPECT_EQ(output_target_text(desk_pair(1), devices), "Pult · WASAPI · OUT 3–4");
  // The id matches neither listed device, although both have a pair 0: the pair number alone must
  // not find a name.
  EXPECT_EQ(output_target_text(desk_pair(0, 2, "gone"), devices), "Gerät nicht verfügbar");
}

TEST(OutputPairEntries, MarkPairsOfOtherLanguagesAndOfTheMonitor) {
  const auto devices = desk_and_phones();
  const Uuid mine = sample_id(7);
  const Uuid other = sample_id(8);
  UuidMap<RouteState> routes;
  routes[mine].target = desk_pair(0);
  // Another language holds desk pair 1, saved with another format: still the same pair.
  Target held = desk_pair(1);
  // The device list has this pair as "f32", so a comparison of whole targets would miss it and
  // offer entry 2 below as free.
  held.format = "i16";
  routes[other].target = held;
  const std::optional<Target> monitor = desk_pair(0, 2, "phones");

  const auto entries = output_pair_entries(mine, desk_pair(0), devices, routes, monitor);
  // One entry for no output, then the pairs in the order of the device list: 1 + 2 + 1 = 4.
  ASSERT_EQ(entries.size(), 4U);
  // The two flags are enabled, then selected. No output can be chosen at any time, but this row
  // has a target, so the entry is not the selected one.
  EXPECT_EQ(entries[0], (OutputPairEntry{"Kein Audioausgang", std::nullopt, true, false}));
  EXPECT_EQ(entries[1], (OutputPairEntry{"Pult · WASAPI · OUT 1–2", desk_pair(0), true, true}))
      << "the row's own pair is neither taken nor disabled";
  EXPECT_EQ(entries[2], (OutputPairEntry{"Pult · WASAPI · OUT 3–4 · belegt", desk_pair(1), false, false}));
  EXPECT_EQ(entries[3], (OutputPairEntry{"Kopfhörer · WASAPI · OUT 1–2 · Hörmonitor",
                                         desk_pair(0, 2, "phones"), false, false}));

  // The monitor's pair stays the monitor's even for the language whose route names it.
  routes[other].target = desk_pair(0, 2, "phones");
  // With no current target passed in, the first entry is the selected one, although the route of
  // `other` names the phones: selection follows the argument, not the map.
  const auto for_other = output_pair_entries(other, std::nullopt, devices, routes, monitor);
  EXPECT_TRUE(for_other[0].selected);
  EXPECT_FALSE(for_other[3].enabled);
  EXPECT_TRUE(for_other[2].enabled) << "desk pair 1 is free again";

  // A saved target on a device that is gone selects no entry.
  const auto gone = output_pair_entries(mine, desk_pair(0, 2, "gone"), devices, routes, std::nullopt);
  // Not even the entry for no output is selected, or the row would look as if its target had been
  // removed.
  EXPECT_TRUE(std::ranges::none_of(gone, [](const OutputPairEntry& e) { return e.selected; }));
}

TEST(RouteCopy, DiffersOnlyByARealChange) {
  RouteState route;
  // The target has to be set, because six of the changes below write through the copy's target and
  // would otherwise dereference an empty optional.
  route.target = desk_pair(1);
  route.gain_db = -3;
  route.enabled = true;
  const RouteCopy same = route_copy(&route);
  EXPECT_FALSE(route_copy_differs(same, &route));
  struct Case {
    const char* what;
    void (*change)(RouteCopy&);
  };
  // Each case starts from a fresh copy and changes one field, so a failure names the field the
  // comparison overlooks.
  const std::vector<Case> changes{
      {"target removed", [](RouteCopy& c) { c.target.reset(); }},
      {"other pair", [](RouteCopy& c) { c.target->pair = 0; }},
      {"other device", [](RouteCopy& c) { c.target->device_id = "x"; }},
      {"other backend", [](RouteCopy& c) { c.target->backend = "asio"; }},
      {"other format", [](RouteCopy& c) { c.target->format = "i16"; }},
      {"other rate", [](RouteCopy& c) { c.target->rate = 44100; }},
      {"other channel count", [](RouteCopy& c) { c.target->channels = 2; }},
      {"switched off", [](RouteCopy& c) { c.enabled = false; }},
      {"other gain", [](RouteCopy& c) { c.gain_db = 0; }},
  };
  for (const Case& c : changes) {
    RouteCopy copy = same;
    c.change(copy);
    EXPECT_TRUE(route_copy_differs(copy, &route)) << c.what;
  }
  // Without a route only something other than the empty copy counts.
  EXPECT_FALSE(route_copy_differs(route_copy(nullptr), nullptr));
  // The fields are target, enabled and gain in dB. The empty copy has no target, is off and stands
  // at 0 dB; each of these three leaves it in one field.
  EXPECT_TRUE(route_copy_differs(RouteCopy{std::nullopt, false, -1}, nullptr));
  EXPECT_TRUE(route_copy_differs(RouteCopy{std::nullopt, true, 0}, nullptr));
  EXPECT_TRUE(route_copy_differs(RouteCopy{desk_pair(0), false, 0}, nullptr));
}

TEST(MonitorTexts, HoverAndRouteFigures) {
  EXPECT_EQ(monitor_button_hover_text(nullptr, false, false),
            "Monitor ausgeschaltet\nAnhören ist ab Sendestart möglich.\nWiedergabe über das "
            "Standardausgabegerät dieses Computers.\nKI-Ausgänge bleiben unabhängig vom Hörmonitor "
            "aktiv.");
  MonitorReceiverStatus status;
  status.status = "Verbinden …";
  // The extra character takes in the line break, so the status has to be a line of its own. Both
  // sizes count bytes, so the multi-byte ellipsis does not upset the comparison.
  EXPECT_EQ(monitor_button_hover_text(&status, false, true).substr(0, status.status.size() + 1),
            status.status + "\n");
  EXPECT_EQ(monitor_button_hover_text(&status, false, true).find("Sendestart"), std::string::npos);

  RouteState route;
  route.frames = 72000;
  // 72000 frames / 48000 Hz = 1.5 s.
  EXPECT_EQ(route_frames_text(route), "An diesem Ausgang empfangen: 1.5 s Audioframes") << "48000 Hz without a target";
  route.target = desk_pair(0);
  route.target->rate = 0;
  route.frames = 3;
  // 3 frames / 1 Hz = 3.0 s, so a target without a usable rate does not lead to a division by
  // zero.
  EXPECT_EQ(route_frames_text(route), "An diesem Ausgang empfangen: 3.0 s Audioframes") << "a rate of 0 counts as 1";
  EXPECT_EQ(route_level_text(route), "Empfangspegel: kein aktuelles Signal");
  route.level = 0.1F;
  // 20 * log10(0.1) = -20, so the level is linear with 1.0 as full scale.
  EXPECT_EQ(route_level_text(route), "Empfangspegel: -20 dBFS");
}

// Both blocks for the Russian channel of the running sample broadcast.
struct OutputBlocks : ::testing::Test {
  // The draw closure reads the fixture anew for each frame, so a test changes the snapshot or the
  // window state and then draws. Index 2 is the Russian channel and has to agree in
  // selected_channel, in the closure and in russian().
  OutputBlocks() {
    f.snapshot() = demo_snapshot();
    f.snapshot().output_devices = desk_and_phones();
    f.app.selected_channel = 2;
    draw = [this] {
      ImGui::SetNextWindowPos(ImVec2(0.0F, 0.0F));
      ImGui::SetNextWindowSize(ImVec2(420.0F, 900.0F));
      ImGui::Begin("blocks", nullptr, ImGuiWindowFlags_NoDecoration);
      // Both blocks draw from one copy, so a change a click makes to the fixture's snapshot
      // reaches them in the next frame.
      const RuntimeSnapshot s = f.snapshot();
      const auto& channel = s.config_in_use->channels[2];
      monitor_output_block(f.app, s, channel);
      output_routing_block(f.app, s, channel);
      ImGui::End();
    };
    // The blocks are drawn before a test body runs, so it can look widgets up straight away.
    f.ui.frames(2, draw);
  }
  Uuid russian() { return f.snapshot().config_in_use->channels[2].id; }
  // The runtime took the last command over: not busy any more.
  void runtime_done() { f.snapshot().busy = false; }
  // Opens the list, draws the frame in which its rows appear, then clicks one. `row` is the full
  // label, so a taken pair would need its suffix too. A failed ASSERT leaves this function but not
  // the calling test, which goes on.
  void pick(std::string_view row) {
    f.ui.click("Ausgabegerät und Kanäle", draw, ui::WidgetRole::ComboBox);
    f.ui.frame(draw);
    ASSERT_NE(f.ui.find(row, ui::WidgetRole::Selectable), nullptr) << f.ui.describe_records();
    f.ui.click(row, draw, ui::WidgetRole::Selectable);
  }
  // Presses the slider's handle, moves it by `dx` over several frames, lets go.
  std::vector<std::vector<RuntimeCommand>> drag(std::string_view slider, float dx) {
    // The start is worked out once, before the drag, so each step is an offset from the same point
    // and not from the last one.
    const ui::WidgetInfo& info = f.ui.get(slider, ui::WidgetRole::Slider);
    const ImVec2 start((info.min.x + info.max.x) / 2.0F, (info.min.y + info.max.y) / 2.0F);
    std::vector<std::vector<RuntimeCommand>> per_frame;
    // The pointer rests on the slider for a frame before the button goes down, so the press meets
    // a hovered widget.
    f.ui.move_mouse(start);
    f.ui.frame(draw);
    f.ui.set_mouse_button(0, true);
    f.ui.frame(draw);
    // sent() hands over what came since the last call, so each element holds the commands of one
    // step of the drag.
    per_frame.push_back(f.sent());
    // With dx = -120 the pointer stands 24, 48, 72, 96 and 120 pixels left of the start.
    for (int step = 1; step <= 5; ++step) {
      f.ui.move_mouse(ImVec2(start.x + dx * static_cast<float>(step) / 5.0F, start.y));
      f.ui.frame(draw);
      per_frame.push_back(f.sent());
    }
    f.ui.set_mouse_button(0, false);
    f.ui.frame(draw);
    // The result has eight elements: the press, five moves, this release and one idle frame. The
    // release is therefore at size() - 2 = 6, where the tests look for the command.
    per_frame.push_back(f.sent());
    // One more frame shows whether the value is sent again while the snapshot still holds the old
    // one.
    f.ui.frame(draw);
    per_frame.push_back(f.sent());
    return per_frame;
  }
  WindowFixture f;
  test_support::UiHarness::Draw draw;
};

// A total of 1 together with a command in the release frame proves that the moves sent nothing.
std::size_t total(const std::vector<std::vector<RuntimeCommand>>& frames) {
  std::size_t n = 0;
  for (const auto& sent : frames) n += sent.size();
  return n;
}

TEST_F(OutputBlocks, ChoosingAPairSendsOneRouteAndTheOldStateDoesNotResendIt) {
  EXPECT_FALSE(f.ui.get("Audio auf diesem Ausgang ausgeben").enabled) << "no target yet";
  pick("Pult · WASAPI · OUT 3–4");
  auto sent = f.sent();
  ASSERT_EQ(sent.size(), 1U);
  // The channel had no route, so the command is the empty copy with the target filled in: still
  // off and at 0 dB. Choosing a pair does not switch the output on.
  const auto& route = std::get<command::Route>(sent[0]);
  EXPECT_EQ(route.channel_id, russian());
  EXPECT_EQ(route.target, desk_pair(1));
  EXPECT_FALSE(route.enabled);
  EXPECT_EQ(route.gain_db, 0);

  // The runtime has not taken it over yet: the next frames draw the old state and send
  // nothing more.
  runtime_done();
  // busy is cleared first, so it cannot be a locked block that keeps further commands away.
  f.ui.frames(3, draw);
  EXPECT_TRUE(f.sent().empty());
}

TEST_F(OutputBlocks, ASwitchedOnOutputMustBeSwitchedOffBeforeItMoves) {
  // The reference points into the fixture's snapshot, so writing to it plays the runtime's answer.
  // It holds as long as the snapshot itself is not replaced.
  RouteState& route = f.snapshot().routes[russian()];
  route.target = desk_pair(0);
  route.enabled = true;
  f.ui.frame(draw);
  EXPECT_FALSE(f.ui.get("Ausgabegerät und Kanäle", ui::WidgetRole::ComboBox).enabled);

  f.ui.click("Audio auf diesem Ausgang ausgeben", draw);
  auto sent = f.sent();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_FALSE(std::get<command::Route>(sent[0]).enabled);
  runtime_done();
  route.enabled = false;  // the runtime's answer
  // Without this frame the combo box on record would still be the disabled one.
  f.ui.frame(draw);
  pick("Pult · WASAPI · OUT 3–4");
  sent = f.sent();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(std::get<command::Route>(sent[0]).target, desk_pair(1));
}

TEST_F(OutputBlocks, AGainDragSendsOneRouteWhenLetGo) {
  RouteState& route = f.snapshot().routes[russian()];
  route.target = desk_pair(0);
  f.ui.frame(draw);
  // Left is down: the gain starts at 0 dB and has to end below it.
  const auto frames = drag("Ausgangspegel", -120.0F);
  EXPECT_EQ(total(frames), 1U);
  ASSERT_EQ(frames[frames.size() - 2].size(), 1U) << "sent in the frame the slider was let go";
  const auto& sent = std::get<command::Route>(frames[frames.size() - 2][0]);
  EXPECT_LT(sent.gain_db, 0);
  EXPECT_EQ(sent.target, desk_pair(0));
  EXPECT_FALSE(f.app.monitor_output.held_gain);
}

TEST_F(OutputBlocks, AVolumeDragWhilePlayingSendsOneMonitorWhenLetGo) {
  f.snapshot().monitor_status = MonitorReceiverStatus{};
  // The status, its playing flag and the channel id set below together stand for a monitor that
  // plays this channel.
  f.snapshot().monitor_status->playing = true;
  f.snapshot().monitor_status->peak_level = 0.1F;
  f.snapshot().monitor_channel_id = russian();
  f.ui.frame(draw);
  EXPECT_NE(f.ui.find("■  Stopp"), nullptr) << f.ui.describe_records();
  const auto frames = drag("Monitorlautstärke", -120.0F);
  ASSERT_EQ(total(frames), 1U);
  // std::get also checks the kind of command: it throws if the drag sent a route instead.
  const auto& sent = std::get<command::Monitor>(frames[frames.size() - 2][0]);
  EXPECT_TRUE(sent.on);
  EXPECT_EQ(sent.channel_id, russian());
  EXPECT_LT(sent.volume_db, 0);
  // The window keeps the value it sent, so the slider and the receiver agree after the drag.
  EXPECT_EQ(sent.volume_db, f.app.monitor_volume_db);
}

TEST_F(OutputBlocks, ListenButtonStatesAndTheirCommands) {
  // Live, not listening: a click asks to listen at the window's volume.
  f.app.monitor_volume_db = -6;
  f.ui.click("▶  Anhören", draw);
  auto sent = f.sent();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_TRUE(std::get<command::Monitor>(sent[0]).on);
  EXPECT_EQ(std::get<command::Monitor>(sent[0]).volume_db, -6);
  EXPECT_FALSE(f.ui.get("Monitorlautstärke").enabled) << "nothing plays yet";

  // Requested but not playing, and the broadcast ended meanwhile: a reset stays possible.
  runtime_done();
  f.snapshot().monitor_status = MonitorReceiverStatus{};
  f.snapshot().monitor_channel_id = russian();
  // A requested end already counts as not live, although the broadcast is still in the snapshot.
  f.snapshot().broadcast->end_requested_at = core::Timestamp::now();
  f.ui.frame(draw);
  EXPECT_TRUE(f.ui.get("Zurücksetzen").enabled);
  f.ui.click("Zurücksetzen", draw);
  sent = f.sent();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_FALSE(std::get<command::Monitor>(sent[0]).on);

  // Not live and not listening: disabled.
  f.snapshot().monitor_status.reset();
  f.ui.frame(draw);
  EXPECT_FALSE(f.ui.get("▶  Anhören").enabled);
}

TEST_F(OutputBlocks, RouteStatusLinesAndTheMissingDevice) {
  EXPECT_EQ(f.ui.find("Ausgabe ausgeschaltet"), nullptr) << "no status lines without a route";
  RouteState& route = f.snapshot().routes[russian()];
  route.target = desk_pair(0);
  route.enabled = true;
  route.status_text = "Fehler";
  route.error = core::ErrorKind::AudioDevice;
  // The route keeps its target while the list is empty, so the blocks have to draw a route whose
  // device cannot be looked up.
  f.snapshot().output_devices.clear();
  f.ui.frame(draw);
  EXPECT_NE(f.ui.find("Fehler"), nullptr);
  EXPECT_NE(f.ui.find(core::error_kind_message(core::ErrorKind::AudioDevice)), nullptr);
  EXPECT_NE(f.ui.find("Kein unterstütztes Ausgabegerät verfügbar."), nullptr);
  // The level was never set, so its line falls back to the text for no signal.
  EXPECT_NE(f.ui.find("Empfangspegel: kein aktuelles Signal"), nullptr);
}

}  // namespace
}  // namespace quarn::app
