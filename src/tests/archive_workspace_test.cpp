// The archive workspace in the window: its context and numbered requests, the
// overview, the broadcast page's buttons and the player block, first over the design
// preview's answers (which the workspace drives itself), then over a fake runtime
// whose snapshot the test writes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn/app/app/action_guards.hpp"
#include "quarn/app/archive/archive_preview.hpp"
#include "quarn/app/archive/archive_workspace.hpp"
#include "quarn/app/archive/player.hpp"
#include "window_fixture.hpp"

namespace quarn::app::testing {
namespace {

using archive::collect_archive_entries;

// Copies, so they outlive the list of sent commands they came from.
std::vector<command::Archive> archive_commands(const std::vector<RuntimeCommand>& sent) {
  std::vector<command::Archive> out;
  for (const auto& c : sent) {
    // get_if gives null for commands of another kind, so those are skipped and the archive
    // commands keep the order in which they were sent.
    if (const auto* a = std::get_if<command::Archive>(&c)) out.push_back(*a);
  }
  return out;
}

// Walks one context through its whole life: built from the selection, numbered twice, kept while
// the event stays the same, moved to another event, and finally refused once nothing is selected.
TEST(ArchiveContext, RequestsAreNumberedAndFollowTheSelectedEvent) {
  RuntimeSnapshot s = idle_signed_in();
  auto context = archive_context_for_selection(s);
  ASSERT_TRUE(context);
  EXPECT_EQ(context->event_space_id, s.selected_event_space_id);
  EXPECT_FALSE(context->request_pending);
  EXPECT_TRUE(archive_context_matches(*context, s));

  // Building a command also changes the context: it becomes pending and stores the new request's
  // number. Command and context must carry the same number, because an answer is later matched by
  // it.
  const command::Archive first = archive_command_with_new_request(*context, archive_action::ListBroadcasts{});
  EXPECT_TRUE(context->request_pending);
  EXPECT_EQ(first.request_id, context->request_id);
  EXPECT_EQ(first.scope, context->scope);
  // A second command is built while the first is still unanswered. It must get its own number, or
  // an answer to the first could not be told from an answer to the second.
  const command::Archive second = archive_command_with_new_request(*context, archive_action::CancelSave{});
  EXPECT_NE(first.request_id, second.request_id);

  // The same event again: nothing. Another event: a list for it, with the page state reset.
  EXPECT_FALSE(refresh_archive_on_event_change(*context, s));
  // Search, filter and tab are all moved off their defaults first, so the checks after the switch
  // prove a real reset and not just untouched values.
  context->list.search = "bibel";
  context->list.filter = 3;
  context->tab = 1;
  const Uuid other = Uuid::new_v4();
  s.selected_event_space_id = other;
  // The refresh returns a ready command only when the selected event differs from the context's,
  // and it updates the context in the same step. Here that gives a ListBroadcasts for the new
  // event.
  auto moved = refresh_archive_on_event_change(*context, s);
  ASSERT_TRUE(moved);
  EXPECT_TRUE(std::holds_alternative<archive_action::ListBroadcasts>(moved->action));
  EXPECT_EQ(moved->event_space_id, other);
  EXPECT_EQ(context->list.search, "");
  EXPECT_EQ(context->list.filter, 0);
  EXPECT_EQ(context->tab, 0);

  // Without a selected event an existing context no longer matches, and no new one can be built.
  s.selected_event_space_id.reset();
  EXPECT_FALSE(archive_context_matches(*context, s));
  EXPECT_FALSE(archive_context_for_selection(s));
  s = idle_signed_in();
  s.account.reset();
  EXPECT_FALSE(archive_context_matches(*context, s));
}

TEST(ArchivePreviewData, OutputRecordingsAreNumberedFrom510) {
  std::vector<event_config::ListenerChannel> channels(2);
  channels[0].id = Uuid::new_v4();
  channels[1].id = Uuid::new_v4();
  const core::Timestamp start{1'700'000'000, 0};
  // Asks for up to 3 entries starting at channel 0, but only 2 channels exist, so 2 entries come
  // back. Their ids count up from 510 in the last digits: 510 is hex 1fe, 511 is hex 1ff.
  const auto plain = collect_archive_entries(channels, 3, 0, start, std::nullopt, false);
  ASSERT_EQ(plain.size(), 2U);
  EXPECT_EQ(plain[0].id.to_string(), "00000000-0000-0000-0000-0000000001fe");
  EXPECT_EQ(plain[1].id.to_string(), "00000000-0000-0000-0000-0000000001ff");
  EXPECT_EQ(plain[1].channel_id, channels[1].id);
  EXPECT_EQ(plain[0].dropped_frames, 0);
  // At 48,000 samples a second this is 4,020 seconds, or 1:07:00, the same length the preview's
  // player bar shows.
  EXPECT_EQ(plain[0].recorded_samples, 192'960'000);
  EXPECT_EQ(plain[0].stored_segments, 2008);
  // One entry starting at channel index 1. The id still begins at 510, so numbering follows the
  // position in the result and not the channel's index, while channel_id does point to the second
  // channel.
  const auto gaps = collect_archive_entries(channels, 1, 1, start, start, true);
  ASSERT_EQ(gaps.size(), 1U);
  EXPECT_EQ(gaps[0].id.to_string(), "00000000-0000-0000-0000-0000000001fe");
  EXPECT_EQ(gaps[0].channel_id, channels[1].id);
  EXPECT_EQ(gaps[0].dropped_frames, 12);
  std::vector<event_config::ListenerChannel> three(3);
  // The third entry is number 512, hex 200, which checks the carry from 1ff into the next digit.
  EXPECT_EQ(collect_archive_entries(three, 3, 0, start, start, false)[2].id.to_string(),
            "00000000-0000-0000-0000-000000000200");
}

// ---- through the design preview's answers ------------------------------------------------

class ArchivePreviewWorkspace : public ::testing::Test {
 protected:
  // Opening the workspace sends its first request, and the frames let the preview answer it and
  // the window draw the result. The tests start from a loaded overview, with no waiting line left
  // on screen.
  ArchivePreviewWorkspace() : window(kCommandChannelCapacity, true) {
    open_archive_workspace(window.app);
    window.frame();
    window.frame();
  }
  const ui::WidgetInfo& get(std::string_view name) { return window.ui.get(name); }
  bool shows(std::string_view name) { return window.ui.find(name) != nullptr; }
  // Clicks while drawing, then runs one more frame so that the effect of the click is on screen
  // before the test looks for it.
  void click(std::string_view name) {
    window.ui.click(name, window.draw());
    window.frame();
  }
  // Reads through both archive_view and player without a check, so a test must first make sure
  // that playback was started, and must not call this after stopping.
  const ArchivePlayerStatus& player() { return *window.app.preview->archive_view->player; }
  WindowFixture window;
};

TEST_F(ArchivePreviewWorkspace, TheOverviewShowsTheSampleBroadcastsAndOpensOne) {
  EXPECT_TRUE(shows("Aufnahmen & Transkripte"));
  EXPECT_EQ(window.ui.find_all("Ansehen").size(), 4U);
  EXPECT_FALSE(shows("Serverbestätigung wird abgewartet …"));
  click("Ansehen");
  EXPECT_TRUE(shows("Sonntagsgottesdienst · Beispieldaten"));
  EXPECT_TRUE(shows("Zur Übersicht"));
  EXPECT_TRUE(shows("Sprachkanäle"));
  EXPECT_TRUE(get("Archivpaket (ZIP) speichern").enabled);
  // Saving in the preview only shows its line; the answer releases the workspace.
  click("Archivpaket (ZIP) speichern");
  // The save never reaches a writing phase here. The request must still be answered, because a
  // workspace left pending would keep its buttons off.
  EXPECT_EQ(window.app.preview->archive_save->phase, ArchiveSavePhase::design_preview);
  EXPECT_FALSE(window.app.archive->request_pending);
  click("Zur Übersicht");
  EXPECT_EQ(window.ui.find_all("Ansehen").size(), 4U);
}

TEST_F(ArchivePreviewWorkspace, ExpiredFinalizingAndGappyBroadcastsSayWhy) {
  struct Case {
    // Zero-based position among the overview's buttons labelled \"Ansehen\".
    std::size_t row;
    std::string_view status;
    std::string_view line;
    bool dates_open;  // the server has given neither end nor expiry yet
  };
  const std::vector<Case> cases = {
      {1, "Abgeschlossen · Lücken", "Die Aufnahme enthält gemeldete Lücken.", false},
      {2, "Nachbereitung",
       "Diese Übertragung ist noch nicht archiviert. Medien und Texte stehen nach dem Abschluss zur "
       "Verfügung.",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // Looked up again in every round, since the round before opened a page and came back, and the
    // buttons were drawn anew. The count also proves that the return to the overview worked.
    const auto buttons = window.ui.find_all("Ansehen");
    ASSERT_EQ(buttons.size(), 4U);
    // All four buttons share one label, so a name cannot pick a certain row. The click goes to the
    // middle of the wanted button's rectangle instead.
    window.ui.click(ImVec2((buttons[c.row]->min.x + buttons[c.row]->max.x) / 2,
                           (buttons[c.row]->min.y + buttons[c.row]->max.y) / 2),
                    window.draw());
    window.frame();
    bool status_seen = false;
    for (const auto& record : window.ui.records()) {
      // Only the end of the line is compared, because the text before the separator differs from
      // broadcast to broadcast. One matching record is enough.
      status_seen |= record.name.ends_with(std::string(" · ") + std::string(c.status));
    }
    EXPECT_TRUE(status_seen);
    EXPECT_TRUE(shows(c.line));
    // Comparing with the flag checks both directions: the line must be there for the broadcast
    // still being finalized and must be missing for the archived one.
    EXPECT_EQ(shows("Ende: Noch nicht bestätigt · Archivfrist: Noch nicht bestätigt"), c.dates_open);
    // Only the archived broadcast in row 1 offers audio tracks. The one in row 2 shows its
    // explanation instead.
    EXPECT_EQ(shows("Audiospuren"), c.row == 1);
    click("Zur Übersicht");
  }
}

TEST_F(ArchivePreviewWorkspace, PlayingShowsTheBarAndCaptionsFollowTheSeek) {
  click("Ansehen");
  click("Anhören");
  ASSERT_TRUE(window.app.preview->archive_view->player);
  EXPECT_EQ(player().phase, PlayerPhase::preview);
  EXPECT_TRUE(shows("Gestaltungsvorschau · Keine Audioausgabe"));
  EXPECT_TRUE(shows("Deutsch · de"));
  // Playback is prepared but paused, so the button offers to resume, and the position stays at
  // 0:00 until it is pressed.
  EXPECT_TRUE(shows("Fortsetzen"));
  EXPECT_TRUE(shows("0:00 / 1:07:00"));
  click("Fortsetzen");
  EXPECT_FALSE(player().paused);
  EXPECT_TRUE(shows("Pause"));

  click("Untertitel anzeigen");
  ASSERT_TRUE(player().captions.enabled);
  ASSERT_TRUE(player().captions.frame);
  EXPECT_TRUE(shows("Herzlich willkommen zum Gottesdienst. · Beispieltext ohne Audioausgabe"));

  // A drag to the very end lands on the last sample, and the cue moves with it.
  const auto& slider = get("Wiedergabeposition");
  // The drag is played step by step, with a frame after each change, because the interface reads
  // the mouse once per frame. The press must land inside the slider to grab it, hence 2 pixels in
  // from its left edge.
  window.ui.move_mouse(ImVec2(slider.min.x + 2, (slider.min.y + slider.max.y) / 2));
  window.frame();
  window.ui.set_mouse_button(0, true);
  window.frame();
  // 40 pixels past the right edge, so the value has to be clamped to the end of the range.
  window.ui.move_mouse(ImVec2(slider.max.x + 40, (slider.min.y + slider.max.y) / 2));
  window.frame();
  window.ui.set_mouse_button(0, false);
  window.frame();
  window.frame();
  // end_sample is exclusive, so the last position that can be played is one below it. The caption
  // frame must have been fetched for that same sample.
  EXPECT_EQ(player().position, player().end_sample - 1);
  EXPECT_EQ(player().captions.frame->at_sample, player().end_sample - 1);

  click("Stoppen");
  // Stopping removes the player altogether instead of leaving one in a stopped phase.
  EXPECT_FALSE(window.app.preview->archive_view->player);
}

TEST_F(ArchivePreviewWorkspace, TranscriptsPageThroughTheirTexts) {
  click("Ansehen");
  click("Transkripte");
  // Tab 1 is the transcripts page; tab 0 is what a reset context returns to.
  EXPECT_EQ(window.app.archive->tab, 1);
  EXPECT_TRUE(get("Original als TXT").enabled);
  click("Texte ansehen");
  EXPECT_TRUE(shows("Willkommen zu unserer Gestaltungsvorschau. Dieser Text ist ein Beispiel."));
  EXPECT_TRUE(shows("Original · de · Abschnitt 0"));
  EXPECT_FALSE(shows("Zum Textanfang")) << "a first page";
  EXPECT_FALSE(shows("Nächste Textabschnitte")) << "fewer than 32 chunks";
}

// ---- over a fake runtime -----------------------------------------------------------------

class ArchiveLiveWorkspace : public ::testing::Test {
 protected:
  ArchiveLiveWorkspace() {
    // The signed-in snapshot has to be in place before the workspace opens, since the context and
    // its first request are built from the selected event.
    window.snapshot() = idle_signed_in();
    window.frame();
    open_archive_workspace(window.app);
    window.frame();
    auto sent = archive_commands(commands = window.sent());
    // An ASSERT cannot be used in a constructor because it returns from the function, so this only
    // records the failure and the next line guards against an empty list.
    EXPECT_EQ(sent.size(), 1U);
    if (!sent.empty()) first = sent.front();
  }
  // The runtime's answer: the command is done (not busy) and names its request.
  void answer(const Uuid& id, bool ok) {
    window.snapshot().busy = false;
    window.snapshot().archive_result = ok ? ResultMarker::succeeded(id) : ResultMarker::failed(id);
    window.frame();
  }
  bool shows(std::string_view name) { return window.ui.find(name) != nullptr; }

  // The overview loaded with one broadcast whose page is open with one input and one
  // output track.
  void open_page(std::int64_t input_segments, std::int64_t output_segments) {
    ArchiveView view;
    protocol::Event broadcast = *demo_snapshot().broadcast;
    broadcast.status = protocol::EventStatus::Archived;
    // Started two hours ago, ended one hour ago and expiring in a day. Taking the times from the
    // current clock keeps the archive period open whenever the test runs.
    broadcast.started_at = core::Timestamp{core::Timestamp::now().seconds - 7200, 0};
    broadcast.ended_at = core::Timestamp{core::Timestamp::now().seconds - 3600, 0};
    broadcast.expires_at = core::Timestamp{core::Timestamp::now().seconds + 86'400, 0};
    view.broadcasts = std::make_shared<const std::vector<protocol::Event>>(std::vector{broadcast});
    // The view must belong to the event that the first request was sent for.
    view.space_id = first.event_space_id;
    protocol::ArchiveDetail detail;
    detail.broadcast = broadcast;
    detail.media = protocol::MediaAvailability{1, true, true, true, true, true};
    protocol::InputRecordings inputs;
    protocol::InputRecording input;
    input.id = Uuid::new_v4();
    input.source_id = broadcast.config.sources.front().id;
    input.channels = 1;
    input.segment_count = input_segments;
    input.recorded_samples = 96'000;
    input.last_sample = 96'000;
    input.accepted_end_sample = 96'000;
    inputs.tracks = {input};
    detail.inputs = inputs;
    // One entry from channel 0. Its segment count is then replaced by the caller's, so a test can
    // switch the output track's buttons on or off independently of the input's.
    auto outputs = collect_archive_entries(broadcast.config.channels, 1, 0, *broadcast.started_at,
                                           broadcast.ended_at, false);
    outputs[0].stored_segments = output_segments;
    detail.outputs = outputs;
    detail.texts = std::vector<protocol::TextRecording>{};
    view.detail = std::make_shared<const protocol::ArchiveDetail>(detail);
    window.snapshot().archive_view = view;
    // Comes last because answer() draws a frame, which must already find the complete view. It
    // also ends the first request, which would otherwise hold the page's buttons off.
    answer(first.request_id, true);
  }

  WindowFixture window;
  std::vector<RuntimeCommand> commands;
  command::Archive first;
};

TEST_F(ArchiveLiveWorkspace, OnlyTheLatestAnswerReleasesTheWorkspace) {
  EXPECT_TRUE(std::holds_alternative<archive_action::ListBroadcasts>(first.action));
  EXPECT_TRUE(shows("Serverbestätigung wird abgewartet …"));
  EXPECT_TRUE(shows("Aufnahmen werden geladen …"));
  EXPECT_FALSE(window.ui.get("Aktualisieren").enabled);
  answer(Uuid::new_v4(), true);  // an older request's answer
  EXPECT_TRUE(window.app.archive->request_pending);
  answer(first.request_id, false);  // a failure releases like a success
  EXPECT_FALSE(window.app.archive->request_pending);
  EXPECT_TRUE(shows("Die Archivübersicht konnte nicht geladen werden. Bitte aktualisieren."));
  EXPECT_TRUE(window.ui.get("Aktualisieren").enabled);
  // With the workspace released the button works again and sends a fresh list request under a new
  // number, so a late answer to the failed one cannot be mistaken for it.
  window.ui.click("Aktualisieren", window.draw());
  const auto again = archive_commands(window.sent());
  ASSERT_EQ(again.size(), 1U);
  EXPECT_TRUE(std::holds_alternative<archive_action::ListBroadcasts>(again.front().action));
  EXPECT_NE(again.front().request_id, first.request_id);
}

TEST_F(ArchiveLiveWorkspace, TrackButtonsFollowSegmentsAndARunningSave) {
  open_page(0, 2);
  // The input track has no segments: all three of its buttons are off; the output's on.
  const auto listen = window.ui.find_all("Anhören");
  ASSERT_EQ(listen.size(), 2U);
  EXPECT_TRUE(listen[0]->enabled);   // output, listed first
  EXPECT_FALSE(listen[1]->enabled);  // input without segments
  EXPECT_FALSE(window.ui.find_all("MP3 speichern")[1]->enabled);
  EXPECT_FALSE(window.ui.find_all("SRT speichern")[1]->enabled);

  // A save a quarter done, 250 of 1000 bytes. While it is writing, even the output track that was
  // playable before is switched off, and cancelling is the action left on.
  ArchiveSaveView save;
  save.phase = ArchiveSavePhase::writing;
  save.total_bytes = 1000;
  save.done_bytes = 250;
  window.snapshot().archive_save = save;
  window.frame();
  for (const auto* b : window.ui.find_all("Anhören")) EXPECT_FALSE(b->enabled);
  EXPECT_FALSE(window.ui.get("Archivpaket (ZIP) speichern").enabled);
  EXPECT_TRUE(window.ui.get("Speichern abbrechen").enabled);
  window.ui.click("Speichern abbrechen", window.draw());
  const auto cancel = archive_commands(window.sent());
  ASSERT_EQ(cancel.size(), 1U);
  EXPECT_TRUE(std::holds_alternative<archive_action::CancelSave>(cancel.front().action));
}

TEST_F(ArchiveLiveWorkspace, PlayerControlsBecomeControlRequests) {
  open_page(2, 2);
  ArchivePlayerStatus player;
  player.label = "Deutsch · de";
  player.track.kind = protocol::RecordingKind::Output;
  player.broadcast_id = window.snapshot().archive_view->detail->broadcast.id;
  // The track starts at sample 960, not 0, and the bar counts from there: the position lies 48,000
  // * 30 samples after the start, shown as 0:30, and the end 48,000 * 90 after it, shown as 1:30.
  player.start_sample = 960;
  player.end_sample = 960 + 48'000 * 90;
  player.position = 960 + 48'000 * 30;
  player.phase = PlayerPhase::playing;
  window.snapshot().archive_view->player = player;
  window.frame();
  EXPECT_TRUE(shows("Sprachspur · Standardausgang"));
  EXPECT_TRUE(shows("0:30 / 1:30"));
  // The button does not touch the player status itself. It sends a ControlPlayback request, and
  // the snapshot remains the only source of what the bar shows.
  window.ui.click("Pause", window.draw());
  auto sent = archive_commands(window.sent());
  ASSERT_EQ(sent.size(), 1U);
  const auto* control = std::get_if<archive_action::ControlPlayback>(&sent.front().action);
  ASSERT_TRUE(control);
  EXPECT_TRUE(std::holds_alternative<player_command::Pause>(control->command));

  // Waiting for that answer: the bar is off.
  window.frame();
  EXPECT_FALSE(window.ui.get("Stoppen").enabled);
  answer(sent.front().request_id, true);
  EXPECT_TRUE(window.ui.get("Stoppen").enabled);

  // Captions: capable through the open page's availability; off again always possible.
  EXPECT_TRUE(window.ui.get("Untertitel anzeigen").enabled);
  window.ui.click("Untertitel anzeigen", window.draw());
  sent = archive_commands(window.sent());
  ASSERT_EQ(sent.size(), 1U);
  const auto* captions = std::get_if<archive_action::ControlPlayback>(&sent.front().action);
  ASSERT_TRUE(captions);
  // The caption choice travels as a number, here 1. std::get throws if the click produced a
  // different player command, which fails the test.
  EXPECT_EQ(std::get<player_command::Caption>(captions->command).choice, 1);

  // The phases that end playing leave only the status lines.
  answer(sent.front().request_id, true);
  // The status stays in the snapshot with a failed phase, so this checks that the phase alone
  // takes the controls away while the reason is still shown.
  window.snapshot().archive_view->player->phase = PlayerPhase::failed;
  window.snapshot().archive_view->player->error = core::ErrorKind::NotFound;
  window.frame();
  EXPECT_FALSE(shows("Stoppen"));
  EXPECT_FALSE(shows("Untertitel anzeigen"));
  EXPECT_TRUE(shows("Wiedergabe unterbrochen: " + std::string(core::error_kind_message(core::ErrorKind::NotFound))));
}

// Steps one player through the caption panel's states by editing the snapshot between frames:
// enabled with neither error nor frame means loading, then an error, then a frame with a cue.
TEST_F(ArchiveLiveWorkspace, CaptionPanelTellsLoadingErrorsAndIncompleteCues) {
  open_page(2, 2);
  ArchivePlayerStatus player;
  player.broadcast_id = window.snapshot().archive_view->detail->broadcast.id;
  player.end_sample = 48'000;
  player.phase = PlayerPhase::playing;
  player.captions.enabled = true;
  window.snapshot().archive_view->player = player;
  window.frame();
  EXPECT_TRUE(shows("Untertitel werden geladen …"));
  window.snapshot().archive_view->player->captions.error = core::ErrorKind::AudioUnavailable;
  window.frame();
  EXPECT_TRUE(shows("Untertitel nicht verfügbar: " +
                    std::string(core::error_kind_message(core::ErrorKind::AudioUnavailable))));
  protocol::CaptionFrame frame{0, 48'000, {}};
  // The cue is added before the frame is copied into a shared const object, which can no longer be
  // changed. Its last value, false, brings up the line about incomplete output below the text.
  frame.cues.push_back({0, 48'000, "مرحبا", "ar", "translation", false});
  // The earlier error is cleared so that the frame alone decides what the panel shows.
  window.snapshot().archive_view->player->captions.error.reset();
  window.snapshot().archive_view->player->captions.frame = std::make_shared<const protocol::CaptionFrame>(frame);
  window.frame();
  EXPECT_TRUE(shows("مرحبا"));
  EXPECT_TRUE(shows("Ausgabe unvollständig · Der Text kann noch nicht ausgesprochene Teile enthalten."));
}

}  // namespace
}  // namespace quarn::app::testing
