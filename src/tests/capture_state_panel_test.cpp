/*
 * The capture panel is driven here through real ImGui frames: a test changes the snapshot or
 * clicks a widget, draws a frame, and then looks at the recorded widgets, the panel state and the
 * commands sent. The draw function reads the snapshot anew in each frame, so a change takes effect
 * only once another frame has been drawn. The tests play the runtime's part themselves by clearing
 * the busy flag or by putting saved values into the snapshot. Further tests cover the status texts
 * and the button that starts and stops a broadcast.
 */
#include <gtest/gtest.h>

#include <imgui.h>

#include <memory>
#include <functional>
#include <string>

#include "quarn/app/app/command_dispatch.hpp"
#include "quarn/app/app/preview_snapshot.hpp"
#include "quarn/app/start_broadcast/broadcast_status_strip.hpp"
#include "quarn/app/start_broadcast/capture_state_panel.hpp"
#include "window_fixture.hpp"

namespace quarn::app {
namespace {

using testing::WindowFixture;

// The capture block on its own, in a window of the harness.
struct CapturePanel : ::testing::Test {
  // The default capacity lets TEST_F build the fixture without arguments, while a derived fixture
  // can pass a smaller channel. The first frames are drawn here, so a test can look up widgets
  // right away.
  explicit CapturePanel(std::size_t capacity = kCommandChannelCapacity) : f(capacity) {
    f.snapshot() = testing::idle_signed_in();
    apply_preview_inputs(f.snapshot());  // mono sources on an eight-channel device
    draw = [this] {
      ImGui::SetNextWindowPos(ImVec2(0.0F, 0.0F));
      ImGui::SetNextWindowSize(ImVec2(320.0F, 780.0F));
      ImGui::Begin("capture", nullptr, ImGuiWindowFlags_NoDecoration);
      capture_state_panel(f.app, f.snapshot());
      ImGui::End();
    };
    f.ui.frames(2, draw);
  }
  // The rows of the picker exist only after the combo box has been opened and another frame drawn,
  // hence the frame between the two clicks. The last frame lets the panel show the new choice. A
  // failed ASSERT leaves only this helper, and the calling test goes on.
  void pick(std::string_view field, std::string_view row) {
    f.ui.click(field, draw, ui::WidgetRole::ComboBox);
    f.ui.frame(draw);
    ASSERT_NE(f.ui.find(row, ui::WidgetRole::Selectable), nullptr) << f.ui.describe_records();
    f.ui.click(row, draw, ui::WidgetRole::Selectable);
    f.ui.frame(draw);
  }
  const ui::WidgetInfo* find(std::string_view name) const { return f.ui.find(name); }
  // A stereo interface, so every channel row fits the picker's list without scrolling.
  void two_channel_device() {
    // The profile is held twice, in the device list and in each saved selection. Both copies are
    // changed, so that they go on describing the same interface.
    for (InputDeviceEntry& entry : f.snapshot().input_devices) entry.profile.input.channels = 2;
    for (protocol::Selection& selection : f.snapshot().selections) selection.profile.input.channels = 2;
    f.ui.frame(draw);
  }

  WindowFixture f;
  test_support::UiHarness::Draw draw;
};

TEST_F(CapturePanel, ASavedAssignmentIsShownAndCheckedAsItIs) {
  EXPECT_NE(find("Zuordnung gespeichert · Erfassung aus"), nullptr);
  EXPECT_FALSE(f.ui.get("Verstärkung dieser Quelle").enabled) << "no clean capture yet";
  f.ui.click("Signal prüfen", draw);
  // Reading the sent commands also removes them: a later call returns only what has been sent
  // since. This is why tests with two steps expect a size of 1 each time.
  const auto sent = f.sent();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(std::get<command::Preview>(sent[0]).selection, f.snapshot().selections.front());
}

// What is saved for the shown source can change under the panel (a start from the
// dialog saves the devices chosen there): the panel follows it, so the check and the
// texts name the device that is really used. Saving only the gain keeps a choice that
// the operator has not saved yet.
TEST_F(CapturePanel, ASelectionSavedElsewhereRefillsThePanel) {
  RuntimeSnapshot& s = f.snapshot();
  InputDeviceEntry second{"Zweites Pult", s.input_devices.front().profile};
  // The second device is a copy of the first, so its own id is what tells the two apart when the
  // panel looks for the saved device.
  second.profile.device_id = "second-input";
  second.profile.input.channels = 2;
  s.input_devices.push_back(second);
  f.ui.frame(draw);
  EXPECT_EQ(f.app.input_panel.device_index, 0U);

  s.selections.front().profile = second.profile;
  // Channels are stored counting from zero, so {1} is the second channel and left_channel becomes
  // 1.
  s.selections.front().input_channels = {1};
  f.ui.frame(draw);
  EXPECT_EQ(f.app.input_panel.device_index, 1U);
  EXPECT_EQ(f.app.input_panel.left_channel, 1U);
  f.ui.click("Signal prüfen", draw);
  auto sent = f.sent();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(std::get<command::Preview>(sent[0]).selection, s.selections.front());

  // The earlier check is reported as finished before the panel is used again.
  f.snapshot().busy = false;
  pick("Audiogerät", "Beispiel · X-USB");
  EXPECT_EQ(f.app.input_panel.device_index, 0U);
  // Only the gain of the saved selection changes. The panel has to take over the 6 dB without
  // going back to the saved device, which is still the second one.
  s.selections.front().gain_db = 6;
  f.ui.frame(draw);
  EXPECT_EQ(f.app.input_panel.device_index, 0U) << "the unsaved choice stays";
  EXPECT_EQ(f.app.input_panel.gain_db, 6);
}

TEST_F(CapturePanel, AStereoChoiceSavesTheFormatFirst) {
  two_channel_device();
  pick("Kanäle", "Kanäle 1 + 2 (Stereo)");
  EXPECT_NE(find("Der Eingang wird bei der Signalprüfung auf Stereo umgestellt."), nullptr)
      << f.ui.describe_records();
  f.ui.click("Signal prüfen", draw);
  auto sent = f.sent();
  ASSERT_EQ(sent.size(), 1U);
  // The source is not stereo yet, so the click first sends a save of the event configuration with
  // the new format and no Preview. The panel remembers that save in pending_format_save.
  const auto& admin = std::get<command::Admin>(sent[0]);
  const auto& save = std::get<admin_action::SaveEvent>(admin.action);
  EXPECT_EQ(save.config.sources.front().output_format, event_config::OutputFormat::Stereo);
  EXPECT_EQ(save.event_space_id, f.snapshot().selected_event_space_id);
  ASSERT_TRUE(f.app.input_panel.pending_format_save);
  f.snapshot().busy = false;  // the runtime has carried the save out, the new format is not in yet
  f.ui.frame(draw);
  EXPECT_FALSE(f.ui.get("Signal prüfen").enabled) << "waiting for the saved format";

  // The saved format arrives: the check starts with the pair.
  f.snapshot().config_in_use->sources.front().output_format = event_config::OutputFormat::Stereo;
  // No second click is needed: the frame that sees the stereo format in the configuration sends
  // the check by itself. The row "1 + 2" stands for the stored channels 0 and 1.
  f.ui.frame(draw);
  sent = f.sent();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(std::get<command::Preview>(sent[0]).selection.input_channels, (std::vector<std::uint16_t>{0, 1}));
  EXPECT_FALSE(f.app.input_panel.pending_format_save);
}

TEST_F(CapturePanel, AFailedFormatSaveUnlocksTheCheck) {
  two_channel_device();
  pick("Kanäle", "Kanäle 1 + 2 (Stereo)");
  f.ui.click("Signal prüfen", draw);
  f.snapshot().busy = false;
  // The failure is matched by the request id of the waiting save, so the test takes the id from
  // the panel itself.
  f.snapshot().admin_failure = f.app.input_panel.pending_format_save->request_id;
  f.ui.frame(draw);
  EXPECT_NE(find("Das Format konnte nicht gespeichert werden."), nullptr) << f.ui.describe_records();
  EXPECT_FALSE(f.app.input_panel.pending_format_save);
  // The button is read from the following frame, the first one drawn entirely without the pending
  // save.
  f.ui.frame(draw);
  EXPECT_TRUE(f.ui.get("Signal prüfen").enabled);
}

// With room for a single command, one unread command is enough to make the next hand-over fail.
struct FullChannel : CapturePanel {
  FullChannel() : CapturePanel(1) {}
};

TEST_F(FullChannel, AFormatSaveThatIsNotTakenDoesNotLockTheCheck) {
  send_command(f.app, command::RefreshDevices{});  // the one place is taken
  f.snapshot().busy = false;                        // and the runtime has not read it yet
  two_channel_device();
  pick("Kanäle", "Kanäle 1 + 2 (Stereo)");
  f.ui.click("Signal prüfen", draw);
  // Nothing would ever answer a save that was not taken, so remembering it as pending would keep
  // the check locked for good. The operator gets the notice instead and can press again.
  EXPECT_FALSE(f.app.input_panel.pending_format_save);
  ASSERT_TRUE(visible_notice(f.app));
  EXPECT_EQ(*visible_notice(f.app), kHandOverFailedNotice);
  f.ui.frame(draw);
  EXPECT_TRUE(f.ui.get("Signal prüfen").enabled);
}

TEST_F(CapturePanel, DuringTheSignalCheckOfABroadcastOnAir) {
  RuntimeSnapshot& s = f.snapshot();
  s.stream_status.status = "capturing";
  // Only the first saved selection gets a member. This unlocks the gain of that source, but it is
  // too little to send the local inputs once the broadcast is live.
  StreamMember member;
  member.state = "preview";
  member.source_id = s.selections.front().source_id;
  s.stream_status.summary = member;
  s.stream_status.members = {member};
  f.ui.frame(draw);
  EXPECT_NE(find("Signalprüfung stoppen"), nullptr);
  EXPECT_EQ(find("Lokale Eingänge senden"), nullptr) << "only while the broadcast is on air";
  EXPECT_TRUE(f.ui.get("Verstärkung dieser Quelle").enabled);
  EXPECT_NE(find("Lokale Eingänge werden erfasst"), nullptr);

  s.broadcast = demo_snapshot().broadcast;  // live
  f.ui.frame(draw);
  ASSERT_NE(find("Lokale Eingänge senden"), nullptr) << f.ui.describe_records();
  EXPECT_FALSE(f.ui.get("Lokale Eingänge senden").enabled) << "not every saved input is in the check";

  f.ui.click("Signalprüfung stoppen", draw);
  const auto sent = f.sent();
  EXPECT_EQ(WindowFixture::count_of<command::StopPreview>(sent), 1U);
}

TEST(CaptureStatusText, PerGroupStatus) {
  // The first argument decides before the status does: when it is false, even "capturing" gives
  // the text for a source fed in at the server. The empty status falls through to the text for a
  // saved assignment.
  EXPECT_EQ(capture_status_text(false, "capturing"), "Diese Quelle wird am Server zugespielt.");
  EXPECT_EQ(capture_status_text(true, "capturing"), "Lokale Eingänge werden erfasst");
  EXPECT_EQ(capture_status_text(true, "starting"), "Geräte werden geöffnet …");
  EXPECT_EQ(capture_status_text(true, "stopping"), "Audioerfassung wird beendet …");
  EXPECT_EQ(capture_status_text(true, "failed"), "Audioerfassung fehlgeschlagen");
  EXPECT_EQ(capture_status_text(true, ""), "Zuordnung gespeichert · Erfassung aus");
}

TEST(BroadcastStatus, PillText) {
  // The rows fix the order of precedence: the first flag beats the second, and the second beats
  // the third. With all three set the pill reads "Vorschau".
  EXPECT_EQ(status_pill_text(false, false, true), "Live");
  EXPECT_EQ(status_pill_text(false, false, false), "Bereit");
  EXPECT_EQ(status_pill_text(false, true, true), "Verarbeiten …");
  EXPECT_EQ(status_pill_text(true, true, true), "Vorschau");
}

TEST(BroadcastStatus, WhenTheStartStopButtonWorks) {
  WindowFixture f;
  struct Case {
    std::string name;
    std::function<void(ControlRoomApp&, RuntimeSnapshot&)> setup;
    bool enabled;
  };
  const auto end_requested = [](ControlRoomApp&, RuntimeSnapshot& s) { s.broadcast->end_requested_at = core::Timestamp{1, 0}; };
  // Each setup changes the demo snapshot, which has a broadcast on air. An open editor blocks only
  // the start and not the stop, so the same editor gives true on air and false when idle.
  const Case cases[] = {
      {"on air", [](ControlRoomApp&, RuntimeSnapshot&) {}, true},
      {"on air, editor open", [](ControlRoomApp& a, RuntimeSnapshot&) { a.event_editor = EventEditor{}; }, true},
      {"on air, busy", [](ControlRoomApp&, RuntimeSnapshot& s) { s.busy = true; }, false},
      {"on air, shutdown sent", [](ControlRoomApp& a, RuntimeSnapshot&) { a.shutdown_sent = true; }, false},
      {"end requested", end_requested, false},  // a start is not possible either
      {"idle", [](ControlRoomApp&, RuntimeSnapshot& s) { s.broadcast.reset(); }, true},
      {"idle, editor open",
       [](ControlRoomApp& a, RuntimeSnapshot& s) {
         s.broadcast.reset();
         a.event_editor = EventEditor{};
       },
       false},
      {"idle, a modal open",
       [](ControlRoomApp& a, RuntimeSnapshot& s) {
         s.broadcast.reset();
         a.modal_open = true;
       },
       false},
  };
  for (const Case& c : cases) {
    // App and snapshot are built anew for each row, so no setup leaks into the next one.
    ControlRoomApp app;
    RuntimeSnapshot s = demo_snapshot();
    c.setup(app, s);
    EXPECT_EQ(broadcast_toggle_enabled(app, s), c.enabled) << c.name;
  }
}

TEST(BroadcastStatus, TheStartButtonOpensTheDialogAndRefreshesDevicesLiveOnly) {
  for (const bool demo : {false, true}) {
    SCOPED_TRACE(demo ? "preview" : "live");
    WindowFixture f(kCommandChannelCapacity, demo);
    f.snapshot() = testing::idle_signed_in();
    f.frame();
    f.frame();
    f.ui.click(kStartBroadcastLabel, f.draw(), ui::WidgetRole::Button);
    EXPECT_TRUE(f.app.start_broadcast.has_value());
    // The dialog opens in both modes, but only live operation asks the runtime for a fresh device
    // list.
    EXPECT_EQ(WindowFixture::count_of<command::RefreshDevices>(f.sent()), demo ? 0U : 1U);
  }
}

}  // namespace
}  // namespace quarn::app
