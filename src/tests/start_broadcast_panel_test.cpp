/*
 * Tests the panel that assigns audio devices to an event's sources and starts a broadcast. The
 * first tests work on plain rows: a device format is chosen, channels are handed out, and the rows
 * are turned into selections in their saved order. The dialog tests put such a panel into the app,
 * draw frames and click buttons, then look at the commands sent and at whether the panel is still
 * open. The panel carries the context it was opened with, so it has to agree with the snapshot for
 * as long as the dialog stays open.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "quarn/app/administration/event_editor_lists.hpp"
#include "quarn/app/app/dialog_host.hpp"
#include "quarn/app/app/preview_snapshot.hpp"
#include "quarn/app/runtime/command_handler.hpp"
#include "quarn/app/runtime/connection_test_task.hpp"
#include "quarn/app/start_broadcast/start_broadcast_panel.hpp"
#include "window_fixture.hpp"

namespace quarn::app {
namespace {

using testing::WindowFixture;

// Host and sample format are fixed, so profiles built here differ only in device, rate and channel
// count.
protocol::DeviceProfile format(std::string device, std::uint32_t rate, std::uint16_t channels) {
  return protocol::DeviceProfile{"linux", "ALSA", std::move(device), {rate, channels}, "f32"};
}

// Each row gets a new source id, and a given selection is moved to that id so that row and
// selection belong together.
StartPanelRow row(std::uint16_t needed, std::optional<protocol::Selection> selection = std::nullopt) {
  StartPanelRow r;
  r.label = "Quelle";
  r.source_id = Uuid::new_v4();
  r.needed_channels = needed;
  if (selection) {
    selection->source_id = r.source_id;
    r.selection = std::move(selection);
  }
  return r;
}

// The empty id is a placeholder that row() overwrites. Channels count from 0.
protocol::Selection on(const protocol::DeviceProfile& profile, std::vector<std::uint16_t> channels) {
  return protocol::Selection{Uuid{}, profile, std::move(channels), 0};
}

TEST(StartBroadcastPanel, DeviceFormatChoice) {
  const auto four_a = format("mixer", 44100, 4);
  const auto four_b = format("mixer", 48000, 4);
  const auto two = format("mixer", 48000, 2);
  // The other row uses channels 3 and 4: only four-channel formats remain, and the one
  // that row already uses wins over the 48 kHz one.
  std::vector<StartPanelRow> rows{row(2), row(2, on(four_a, {2, 3}))};
  // Channels {2, 3} need a format with at least four channels, which rules out the stereo one. Of
  // the two left, 44.1 kHz wins only because the other row already uses it.
  EXPECT_EQ(choose_device_format(rows, 0, CaptureDevice{"Mixer", {two, four_b, four_a}}), four_a);

  const auto stereo_44 = format("usb", 44100, 2);
  const auto stereo_48 = format("usb", 48000, 2);
  const auto stereo_48_again = protocol::DeviceProfile{"linux", "ALSA", "usb", {48000, 2}, "s16"};
  std::vector<StartPanelRow> alone{row(2)};
  // With no other row to agree with, 48 kHz is preferred to 44.1 kHz.
  EXPECT_EQ(choose_device_format(alone, 0, CaptureDevice{"USB", {stereo_44, stereo_48}}), stereo_48);
  EXPECT_EQ(choose_device_format(alone, 0, CaptureDevice{"USB", {stereo_48, stereo_48_again}}), stereo_48_again)
      << "on equal keys the later format";
  // A stereo source still takes a one-channel device, when that is all there is.
  const auto mono = format("mic", 48000, 1);
  EXPECT_EQ(choose_device_format(alone, 0, CaptureDevice{"Mic", {mono}}), mono);
  // No format has the channels the other rows already use.
  std::vector<StartPanelRow> busy{row(1), row(1, on(format("mic", 48000, 8), {5}))};
  // Channel 5 counted from 0 needs six channels, so formats with one and four both drop out and
  // there is no result.
  EXPECT_FALSE(choose_device_format(busy, 0, CaptureDevice{"Mic", {mono, format("mic", 48000, 4)}}));
}

TEST(StartBroadcastPanel, AssigningADeviceTakesFreeChannelsAndSharesTheFormat) {
  const auto eight = format("desk", 48000, 8);
  std::vector<StartPanelRow> rows{row(2), row(2), row(1, on(format("desk", 44100, 8), {7}))};
  rows[2].selection->gain_db = -6;
  // The calls build on each other: row 0 gets channels 0 and 1, so row 1 finds these taken and
  // gets 2 and 3. Channel 7 is already held by the third row.
  assign_device(rows, 0, eight);
  assign_device(rows, 1, eight);
  EXPECT_EQ(rows[0].selection->input_channels, (std::vector<std::uint16_t>{0, 1}));
  EXPECT_EQ(rows[1].selection->input_channels, (std::vector<std::uint16_t>{2, 3}));
  // The text counts channels from 1, so {2, 3} reads as 3 + 4.
  EXPECT_EQ(start_channel_text(rows[1].selection->input_channels, 2), "Kanäle 3 + 4 (Stereo)");
  // The third row moved to the same format, keeping its channel and gain.
  EXPECT_EQ(rows[2].selection->profile, eight);
  EXPECT_EQ(rows[2].selection->input_channels, (std::vector<std::uint16_t>{7}));
  EXPECT_EQ(rows[2].selection->gain_db, -6);

  // Every channel of a stereo format taken: the first channels again.
  const auto two = format("usb", 48000, 2);
  std::vector<StartPanelRow> full{row(2, on(two, {0, 1})), row(2)};
  // Both channels belong to the first row, so the two rows end up sharing 0 and 1 instead of the
  // second getting none.
  assign_device(full, 1, two);
  EXPECT_EQ(full[1].selection->input_channels, (std::vector<std::uint16_t>{0, 1}));

  // A stereo source on a one-channel device plays that channel on both sides.
  std::vector<StartPanelRow> mono{row(2)};
  assign_device(mono, 0, format("mic", 48000, 1));
  // The second argument is the number of channels the source needs. It decides the wording: one
  // input channel is shown as playing on both sides for a stereo source, but as plain mono for a
  // source that needs one.
  EXPECT_EQ(start_channel_text(mono[0].selection->input_channels, 2), "Kanal 1 (Mono auf links und rechts)");
  EXPECT_EQ(start_channel_text({0}, 1), "Kanal 1 (Mono)");
  EXPECT_EQ(start_channel_text({}, 1), "Kanäle wählen");
}

// The sample event with its sources fed from this computer, nothing running.
RuntimeSnapshot local_sources() {
  RuntimeSnapshot s = testing::idle_signed_in();
  auto local = [](event_config::EventConfig& config) {
    // Network is the kind that earns a source a row in this panel.
    for (auto& source : config.sources) administration::set_source_kind(source, event_config::InputKind::Network);
  };
  // The configuration in use and the one inside each event space are separate objects, so both are
  // changed to keep them in agreement.
  local(*s.config_in_use);
  // The list is copied, changed and then swapped in, so whoever else shares the old list does not
  // see the change.
  auto spaces = std::make_shared<std::vector<protocol::EventSpace>>(*s.event_spaces);
  for (auto& space : *spaces) local(space.config);
  s.event_spaces = spaces;
  apply_preview_inputs(s);
  return s;
}

TEST(StartBroadcastPanel, RowsAndTheirOrder) {
  RuntimeSnapshot s = local_sources();
  const auto panel = start_broadcast_panel_state(s);
  ASSERT_TRUE(panel);
  ASSERT_EQ(panel->rows.size(), 2U);
  EXPECT_EQ(panel->rows[0].selection, s.selections[0]);

  // The choice follows the saved selections' order, not the rows'.
  std::vector<StartPanelRow> rows = panel->rows;
  // With the rows swapped, the first chosen selection must still be the first saved one.
  std::swap(rows[0], rows[1]);
  const auto chosen = chosen_selections(rows, s);
  ASSERT_EQ(chosen.size(), 2U);
  EXPECT_EQ(chosen[0].source_id, s.selections[0].source_id);
  EXPECT_TRUE(can_start_broadcast(s, chosen));
  // The same selections that were accepted a moment ago are refused while the runtime is busy.
  s.busy = true;
  EXPECT_FALSE(can_start_broadcast(s, chosen));

  // Sources of the server get no row; a live broadcast gives no panel at all.
  RuntimeSnapshot server = testing::idle_signed_in();
  ASSERT_TRUE(start_broadcast_panel_state(server));
  // An empty panel and no panel are different results: here the panel exists with no rows, while
  // the live demo state below yields none.
  EXPECT_TRUE(start_broadcast_panel_state(server)->rows.empty());
  EXPECT_FALSE(start_broadcast_panel_state(demo_snapshot()));
}

struct StartDialog : ::testing::Test {
  StartDialog() {
    f.snapshot() = local_sources();
    // The panel is put straight into the app, and the frames that follow draw it before a test
    // clicks anything.
    f.app.start_broadcast = start_broadcast_panel_state(f.snapshot());
    f.frame();
    f.frame();
  }
  WindowFixture f;
};

TEST_F(StartDialog, StartsWithTheChoice) {
  ASSERT_TRUE(f.window_shown("start-broadcast"));
  f.ui.click("Starten", f.draw());
  const auto sent = f.sent();
  ASSERT_EQ(WindowFixture::count_of<command::StartWithInputs>(sent), 1U);
  const auto& start = std::get<command::StartWithInputs>(sent.back());
  EXPECT_EQ(start.selections, f.snapshot().selections);
  // The command carries the context of the event, not just the selections.
  EXPECT_EQ(start.context, *start_broadcast_context(f.snapshot()));
  EXPECT_FALSE(start.confirmation);
  // Sending the command also closes the dialog.
  EXPECT_FALSE(f.app.start_broadcast);
}

TEST_F(StartDialog, ALowRateAsksFirstAndZurueckSendsNothing) {
  RuntimeSnapshot& s = f.snapshot();
  apply_preview_low_send_rate(s);
  f.ui.click("Starten", f.draw());
  // The first click sends nothing; it only adds a confirmation to the open panel.
  EXPECT_TRUE(f.sent().empty());
  ASSERT_TRUE(f.app.start_broadcast && f.app.start_broadcast->confirmation);
  f.frame();
  f.frame();
  ASSERT_NE(f.ui.find("Trotzdem starten", ui::WidgetRole::Button), nullptr) << f.ui.describe_records();
  f.ui.click("Zurück", f.draw());
  EXPECT_TRUE(f.sent().empty());
  ASSERT_TRUE(f.app.start_broadcast);
  // Going back removes the confirmation but keeps the panel, so the start can be tried again.
  EXPECT_FALSE(f.app.start_broadcast->confirmation);

  f.frame();
  f.frame();
  f.ui.click("Starten", f.draw());
  f.frame();
  f.frame();
  f.ui.click("Trotzdem starten", f.draw());
  const auto sent = f.sent();
  // Two clicks on "Starten" and one on "Trotzdem starten" add up to a single command.
  ASSERT_EQ(sent.size(), 1U);
  const auto& start = std::get<command::StartWithInputs>(sent[0]);
  ASSERT_TRUE(start.confirmation);
  // The confirmation names the connection test that it answers, which ties the consent to that one
  // result.
  EXPECT_EQ(start.confirmation->test_id, *s.connection_test.test_id);
}

TEST_F(StartDialog, ClosesWhenTheEventChanges) {
  auto spaces = std::make_shared<std::vector<protocol::EventSpace>>(*f.snapshot().event_spaces);
  // The panel still holds the context from before, so raising the revision by one makes the two
  // disagree, and the next frame drops the panel.
  spaces->front().revision += 1;
  f.snapshot().event_spaces = spaces;
  f.frame();
  EXPECT_FALSE(f.app.start_broadcast);
}

TEST_F(StartDialog, WhatTheBodyShows) {
  struct Case {
    std::string name;
    // Runs before the panel is handed to the app and may change the snapshot, the panel or both.
    std::function<void(RuntimeSnapshot&, StartBroadcastPanel&)> setup;
    std::string text;  // a line the body must show
    std::string primary;
    bool primary_enabled;
  };
  // Each case expects one line of text, the label of the main button and whether it can be
  // pressed. An inactive event is the only case that leaves it enabled, under a different label.
  // For "device gone" a changed sample rate is enough, since a device is matched by its format as
  // well.
  const Case cases[] = {
      {"no local source", [](RuntimeSnapshot&, StartBroadcastPanel& p) { p.rows.clear(); },
       "Diese Veranstaltung hat keine Quelle für die lokale Übertragung.", "Starten", false},
      {"no devices", [](RuntimeSnapshot& s, StartBroadcastPanel&) { s.input_devices.clear(); },
       "Kein unterstütztes Audiogerät verfügbar. Schließe ein Gerät an und lade die Liste neu.",
       "Starten", false},
      {"busy without devices",
       [](RuntimeSnapshot& s, StartBroadcastPanel&) {
         // The device list is as empty as in the case before; only the busy flag turns the message
         // from a missing device into loading.
         s.input_devices.clear();
         s.busy = true;
       },
       "Audiogeräte werden geladen …", "Starten", false},
      {"inactive", [](RuntimeSnapshot&, StartBroadcastPanel& p) { p.context.status = protocol::SpaceStatus::Inactive; },
       "Diese Veranstaltung ist inaktiv. Wenn du den Start bestätigst, wird sie nach der Audioprüfung wieder "
       "aktiviert und der Teilnehmerzugang wieder freigegeben.",
       "Aktivieren und starten", true},
      {"device gone",
       [](RuntimeSnapshot& s, StartBroadcastPanel&) { s.input_devices.front().profile.input.sample_rate = 44100; },
       "Prüfe, ob die gewählten Geräte und Kanäle für alle zugeordneten Quellen verfügbar sind.",
       "Starten", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The snapshot is rebuilt for each case, because the setup of the one before has changed it.
    f.snapshot() = local_sources();
    StartBroadcastPanel panel = *start_broadcast_panel_state(f.snapshot());
    c.setup(f.snapshot(), panel);
    // The panel keeps the context it was opened with; an inactive space is read from it.
    if (panel.context.status == protocol::SpaceStatus::Inactive) {
      // The snapshot is brought in line with the panel's context. A difference between the two can
      // close the dialog, as ClosesWhenTheEventChanges shows for the revision.
      auto spaces = std::make_shared<std::vector<protocol::EventSpace>>(*f.snapshot().event_spaces);
      spaces->front().status = protocol::SpaceStatus::Inactive;
      f.snapshot().event_spaces = spaces;
    }
    f.app.start_broadcast = panel;
    f.frame();
    f.frame();
    EXPECT_NE(f.ui.find(c.text), nullptr) << f.ui.describe_records();
    const auto* primary = f.ui.find(c.primary, ui::WidgetRole::Button);
    // Has to be an ASSERT, because the next line dereferences the pointer.
    ASSERT_NE(primary, nullptr) << f.ui.describe_records();
    EXPECT_EQ(primary->enabled, c.primary_enabled);
  }
}

}  // namespace
}  // namespace quarn::app
