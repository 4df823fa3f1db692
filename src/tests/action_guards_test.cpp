/*
 * Tests the guards that decide whether the control room may open a workspace, switch events, run a
 * connection test or go ahead with an update. Most tests walk a table: a row edits a fresh window
 * or snapshot, the guard or action runs, and the outcome is compared through return values, the
 * notice shown, the commands sent and the workspaces left open. Helpers at the top build drafts
 * whose saved baseline matches their content, so a row can add a single reason to be blocked.
 * Steps that share one window depend on order, because sent() hands out the commands since its
 * last call.
 */
#include "quarn/app/app/action_guards.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>

#include "window_fixture.hpp"
#include "quarn/app/app/control_room_app.hpp"

namespace quarn::app {
namespace {

using namespace testing;
using protocol::EventStatus;

using SnapshotEdit = std::function<void(RuntimeSnapshot&)>;

// Takes the phase as a plain number, so a row can pick a phase without its enumerator. The cast
// checks no range. In the tables below phases 0, 1 and 2 hold something back, while 3 and 4 count
// as finished.
ArchiveSaveView save_view(int phase, std::uint64_t done) {
  ArchiveSaveView view;
  view.phase = static_cast<ArchiveSavePhase>(phase);
  view.done_bytes = done;
  return view;
}
using AppEdit = std::function<void(ControlRoomApp&)>;

// Drafts as their dialogs open them: nothing typed yet.
AudienceNoticeDraft& untouched_notice(ControlRoomApp& a) {
  // The new draft replaces one that was there before and lives inside the app. Callers edit it
  // further through the returned reference, which is valid until the draft is reset or replaced.
  AudienceNoticeDraft& d = a.audience_notice.emplace();
  // Taken from the draft itself, so baseline and content agree. A row that then sets text.primary
  // to "H" differs from it and counts as unsaved.
  d.saved_snapshot = audience_notice_snapshot(d);
  return d;
}
LiveChannelDraft& untouched_channel(ControlRoomApp& a) {
  LiveChannelDraft& d = a.live_translation.emplace();
  d.channel.route = event_config::TranslationRoute{};
  // Must come after the route is set. Taken earlier, the baseline could miss the route, and the
  // untouched draft might already look edited.
  d.saved_snapshot = live_channel_draft_snapshot(d);
  return d;
}
// An editor as loading an event leaves it: nothing typed, nothing waiting.
EventEditor untouched_editor() {
  EventEditor editor;
  // The editor counts as dirty by comparison with this text, so it is produced by the same
  // function from the same untouched state.
  editor.saved_text = administration::editor_snapshot_text(editor);
  return editor;
}
EventEditor edited_editor() {
  EventEditor editor = untouched_editor();
  // Changed after saved_text was taken, so the baseline still describes the old title and the
  // editor is dirty. Setting the title before the baseline would make the edit invisible.
  editor.title = "Geändert";
  return editor;
}

void set_broadcast(RuntimeSnapshot& s, EventStatus status, bool end_requested = false) {
  // Needs a snapshot that holds a broadcast: the optional is dereferenced unchecked, so this must
  // not follow a broadcast.reset().
  s.broadcast->status = status;
  // Without the flag the field keeps what it had; an end requested earlier is not cleared.
  if (end_requested) s.broadcast->end_requested_at = core::Timestamp{1'700'000'000, 0};
}

// Passing nullopt still creates the archive view but leaves it without a player, which is a
// different state from having no view at all. A view from an earlier call is replaced.
void play_archive(RuntimeSnapshot& s, std::optional<PlayerPhase> phase) {
  s.archive_view.emplace();
  if (phase) s.archive_view->player = ArchivePlayerStatus{.phase = *phase};
}

// Has the signature of SnapshotEdit, so the table can name it directly instead of wrapping it in a
// lambda.
void playing_route(RuntimeSnapshot& s) {
  RouteState route;
  route.playing = true;
  s.routes.emplace(kSourceA, route);
}

// The two answers are not opposites. In these rows audio in use rules out a connection test, but a
// statistics export, a running archive save or a live broadcast also rule it out while no local
// audio is in use.
TEST(ActionGuards, AudioInUseAndConnectionTestReadTheSnapshot) {
  struct Case {
    const char* name;
    SnapshotEdit edit;
    bool audio_in_use;
    bool can_test;
  };
  // A paused or loading archive player still counts as using audio; an ended or failed one does
  // not. A capture counts from "starting" until it reaches "stopped", so "stopping" is still in
  // use.
  const Case cases[] = {
      {"idle with a prepared broadcast", [](RuntimeSnapshot&) {}, false, true},
      {"capture starting", [](RuntimeSnapshot& s) { s.stream_status.status = "starting"; }, true, false},
      {"capture running", [](RuntimeSnapshot& s) { s.stream_status.status = "capturing"; }, true, false},
      {"capture stopping", [](RuntimeSnapshot& s) { s.stream_status.status = "stopping"; }, true, false},
      {"capture stopped", [](RuntimeSnapshot& s) { s.stream_status.status = "stopped"; }, false, true},
      {"archive player loading", [](RuntimeSnapshot& s) { play_archive(s, PlayerPhase::loading); }, true, false},
      {"archive paused", [](RuntimeSnapshot& s) { play_archive(s, PlayerPhase::paused); }, true, false},
      {"archive playback ended", [](RuntimeSnapshot& s) { play_archive(s, PlayerPhase::ended); }, false, true},
      {"archive player failed", [](RuntimeSnapshot& s) { play_archive(s, PlayerPhase::failed); }, false, true},
      {"no player ever", [](RuntimeSnapshot& s) { play_archive(s, std::nullopt); }, false, true},
      {"monitor active", [](RuntimeSnapshot& s) { s.monitor_status = MonitorReceiverStatus{"", "", true}; }, true,
       false},
      {"monitor finished", [](RuntimeSnapshot& s) { s.monitor_status = MonitorReceiverStatus{"", "", false}; },
       false, true},
      {"an output plays", playing_route, true, false},
      {"statistics export", [](RuntimeSnapshot& s) { s.statistics.exporting = true; }, false, false},
      {"archive save phase 2", [](RuntimeSnapshot& s) { s.archive_save = save_view(2, 0); }, false,
       false},
      {"archive save phase 3 (done)", [](RuntimeSnapshot& s) { s.archive_save = save_view(3, 0); },
       false, true},
      {"broadcast live", [](RuntimeSnapshot& s) { set_broadcast(s, EventStatus::Live); }, false, false},
      // Still running on the server, whatever end was asked for.
      {"broadcast live, end requested", [](RuntimeSnapshot& s) { set_broadcast(s, EventStatus::Live, true); },
       false, false},
      {"broadcast finalizing", [](RuntimeSnapshot& s) { set_broadcast(s, EventStatus::Finalizing); }, false, false},
      {"broadcast archived", [](RuntimeSnapshot& s) { set_broadcast(s, EventStatus::Archived); }, false, true},
      {"no broadcast loaded", [](RuntimeSnapshot& s) { s.broadcast.reset(); }, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, so one edit cannot leak into the next. Both guards read the
    // snapshot alone, which is why no window is needed here.
    RuntimeSnapshot snapshot = signed_in_snapshot();
    c.edit(snapshot);
    EXPECT_EQ(audio_in_use(snapshot), c.audio_in_use);
    EXPECT_EQ(can_run_connection_test(snapshot), c.can_test);
  }
}

// Covers more than typed text: an open confirmation, a request under way or a result still on
// display also counts as something the user could lose.
TEST(ActionGuards, UnsavedEditsOfEveryDialogAndWorkspace) {
  struct Case {
    const char* name;
    AppEdit edit;
    bool unsaved;
  };
  // Builds a password form with one field filled. The untouched row uses an empty PasswordForm, so
  // the typed text is what makes the difference.
  auto form_with_text = [] {
    PasswordForm form;
    form.new_password = core::SecretString("geheim");
    return form;
  };
  // Rows come in contrasting pairs. For example, an open team form without text is not unsaved,
  // but the same form with "A" in its second field is; an opened encoder dialog is not, but one
  // with a password draft is.
  const Case cases[] = {
      {"nothing open", [](ControlRoomApp&) {}, false},
      {"untouched dialogs and workspaces",
       [](ControlRoomApp& a) {
         a.encoder_access.emplace();
         untouched_notice(a);
         untouched_channel(a);
         a.event_editor = untouched_editor();
         a.glossary_desk.emplace();
         a.team.emplace();
         a.account = AccountWorkspace{session(), PasswordForm{}, false};
         // Both names are equal, so nothing was typed. The later row with draft "B" against
         // initial "A · Kopie" is the counterpart that counts as unsaved.
         a.duplicate = DuplicateDialog{.draft_name = "A · Kopie", .initial_name = "A · Kopie"};
         a.login.setup_mode = true;  // the set-up form without text
       },
       false},
      {"encoder password changed", [](ControlRoomApp& a) { a.encoder_access.emplace().password_draft = core::SecretString("neu"); },
       true},
      {"encoder confirmation", [](ControlRoomApp& a) { a.encoder_access.emplace().save_confirmation = true; }, true},
      {"encoder request", [](ControlRoomApp& a) { a.encoder_access.emplace().request_state = kEncoderWaitingSave; }, true},
      {"encoder start confirmation", [](ControlRoomApp& a) { a.encoder_access.emplace().start_confirmation = Uuid{}; },
       true},
      {"encoder discard question", [](ControlRoomApp& a) { a.encoder_access.emplace().discard_confirmation = true; },
       true},
      {"duplicate name typed",
       [](ControlRoomApp& a) { a.duplicate = DuplicateDialog{.draft_name = "B", .initial_name = "A · Kopie"}; }, true},
      {"duplicate pending",
       [](ControlRoomApp& a) { a.duplicate.emplace().pending = DuplicatePending::Duplicate; }, true},
      {"duplicate write unconfirmed", [](ControlRoomApp& a) { a.duplicate.emplace().write_unconfirmed = true; },
       true},
      {"duplicate shows its result",
       [](ControlRoomApp& a) { a.duplicate.emplace().result = protocol::DuplicatedEventSpace{}; }, true},
      {"duplicate confirmation", [](ControlRoomApp& a) { a.duplicate.emplace().confirm_close = true; }, true},
      {"notice text typed", [](ControlRoomApp& a) { untouched_notice(a).text.primary = "H"; }, true},
      {"notice action pending", [](ControlRoomApp& a) { untouched_notice(a).pending = AudiencePending::publish; },
       true},
      {"notice question waiting",
       [](ControlRoomApp& a) { untouched_notice(a).confirmation = AudienceAction{audience_action::Withdraw{}}; }, true},
      {"new channel typed", [](ControlRoomApp& a) { untouched_channel(a).channel.label = "E"; }, true},
      {"new channel check pending",
       [](ControlRoomApp& a) { untouched_channel(a).pending = LiveChannelPending::check; }, true},
      {"glossary changed", [](ControlRoomApp& a) { a.glossary_desk.emplace().draft = new_glossary_draft(); }, true},
      {"glossary request", [](ControlRoomApp& a) { a.glossary_desk.emplace().pending = true; }, true},
      {"editor dirty", [](ControlRoomApp& a) { a.event_editor = edited_editor(); }, true},
      {"editor saving",
       [](ControlRoomApp& a) {
         a.event_editor = untouched_editor();
         // The text is unchanged here, so the pending request alone has to make the editor count
         // as unsaved.
         a.event_editor->pending_request = Uuid::new_v4();
       },
       true},
      {"team create text", [](ControlRoomApp& a) { a.team.emplace().create_form = TeamCreateForm{"", "A"}; }, true},
      {"team shows a setup code", [](ControlRoomApp& a) { a.team.emplace().issued_code = std::make_shared<const protocol::SetupCode>(); }, true},
      {"team request", [](ControlRoomApp& a) { a.team.emplace().pending = true; }, true},
      {"team empty create form", [](ControlRoomApp& a) { a.team.emplace().create_form = TeamCreateForm{}; }, false},
      {"team member confirmation", [](ControlRoomApp& a) { a.team.emplace().action_target = TeamActionTarget{}; }, true},
      {"account password typed",
       [&](ControlRoomApp& a) { a.account = AccountWorkspace{session(), form_with_text(), false}; }, true},
      {"account request", [](ControlRoomApp& a) { a.account = AccountWorkspace{session(), std::nullopt, true}; },
       true},
      {"login set-up typed",
       [](ControlRoomApp& a) {
         // Needed for the code to count: the row below fills the same field without set-up mode
         // and expects no unsaved edits.
         a.login.setup_mode = true;
         a.login.setup_form.code = core::SecretString("ABC123");
       },
       true},
      // Text left in a form that is not shown does not count.
      {"set-up text while signing in",
       [](ControlRoomApp& a) { a.login.setup_form.code = core::SecretString("ABC123"); }, false},
      {"login set-up sent", [](ControlRoomApp& a) { a.login.pending_setup = PendingSetup{Uuid::new_v4(), "x"}; },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestWindow window;
    c.edit(window.app);
    EXPECT_EQ(has_unsaved_edits(window.app), c.unsaved);
    // Unsaved input always blocks navigation.
    EXPECT_EQ(navigation_blocked(window.app), c.unsaved);
  }
}

// Asks two things separately: whether navigation is blocked, and which sentence the notice gives.
// The sentence follows playback and saving first, and falls back to kFinishEditingFirst for the
// rest.
TEST(ActionGuards, NavigationBlockedAndItsSentence) {
  struct Case {
    const char* name;
    AppEdit app_edit;
    SnapshotEdit snapshot_edit;
    bool blocked;
    std::string_view sentence;
  };
  // Neutral edits for rows that change just one side. The table calls both functions in each row,
  // and calling an empty std::function would throw.
  const auto none_app = [](ControlRoomApp&) {};
  const auto none_snapshot = [](RuntimeSnapshot&) {};
  const auto archive_open = [](ControlRoomApp& a) { a.archive.emplace(); };
  // The archive rows need both halves, an open archive workspace and activity in the snapshot. The
  // connection test dialog blocks once it carries a request id, not by merely being open.
  const Case cases[] = {
      {"idle", none_app, none_snapshot, false, kFinishEditingFirst},
      {"connection test running", none_app, [](RuntimeSnapshot& s) { s.connection_test.running = true; }, true,
       kFinishEditingFirst},
      {"the dialog started a test",
       [](ControlRoomApp& a) { a.connection_test = ConnectionTestDialog{StartPlan{}, Uuid::new_v4(), false}; },
       none_snapshot, true, kFinishEditingFirst},
      {"the dialog is open, no test started",
       [](ControlRoomApp& a) { a.connection_test = ConnectionTestDialog{}; }, none_snapshot, false,
       kFinishEditingFirst},
      {"statistics export", none_app, [](RuntimeSnapshot& s) { s.statistics.exporting = true; }, true,
       kFinishEditingFirst},
      {"archive request pending", [](ControlRoomApp& a) { a.archive.emplace().request_pending = true; },
       none_snapshot, true, kFinishEditingFirst},
      {"archive paused", archive_open, [](RuntimeSnapshot& s) { play_archive(s, PlayerPhase::paused); }, true,
       kStopArchivePlaybackFirst},
      {"archive saving", archive_open, [](RuntimeSnapshot& s) { s.archive_save = save_view(1, 10); },
       true, kFinishSavingFirst},
      {"archive save finished", archive_open,
       [](RuntimeSnapshot& s) { s.archive_save = save_view(4, 20); }, false, kFinishEditingFirst},
      // Playback and saving only hold the archive workspace itself.
      {"playback without the archive workspace", none_app, [](RuntimeSnapshot& s) { play_archive(s, PlayerPhase::playing); },
       false, kStopArchivePlaybackFirst},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestWindow window;
    c.app_edit(window.app);
    c.snapshot_edit(window.snapshot());
    EXPECT_EQ(navigation_blocked(window.app), c.blocked);
    // Called even when nothing blocks, so it does not check by itself: the idle row still gets
    // kFinishEditingFirst. Callers have to ask navigation_blocked first.
    notify_navigation_blocked(window.app);
    EXPECT_EQ(window.notice(), c.sentence);
  }
}

// Every guarded open action refuses alike: nothing opens, nothing is sent.
TEST(ActionGuards, PausedArchivePlaybackRefusesEveryGuardedAction) {
  struct Case {
    const char* name;
    std::function<void(ControlRoomApp&)> action;
    // The sentence depends on the action as well as the state. The same paused playback gives
    // kStopArchivePlaybackFirst in the first nine rows and kSaveOrDiscardFirst in the last four.
    std::string_view sentence;
  };
  const Case cases[] = {
      {"account", open_account_workspace, kStopArchivePlaybackFirst},
      {"archive", open_archive_workspace, kStopArchivePlaybackFirst},
      {"encoder", open_encoder_access, kStopArchivePlaybackFirst},
      {"notice", open_audience_notice, kStopArchivePlaybackFirst},
      {"translation", open_live_translation, kStopArchivePlaybackFirst},
      {"connection test", open_connection_test, kStopArchivePlaybackFirst},
      {"statistics", open_statistics_workspace, kStopArchivePlaybackFirst},
      {"duplicate", open_duplicate_event, kStopArchivePlaybackFirst},
      {"team", open_team_workspace, kStopArchivePlaybackFirst},
      {"glossaries", open_glossary_desk, kSaveOrDiscardFirst},
      {"administration", open_event_administration, kSaveOrDiscardFirst},
      {"editor", [](ControlRoomApp& a) { open_event_editor(a, kEventA, 2, false); }, kSaveOrDiscardFirst},
      {"select", [](ControlRoomApp& a) { select_event(a, current_snapshot(a), kEventB, false); },
       kSaveOrDiscardFirst},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestWindow window;
    // Playback blocks navigation only together with the open archive workspace, so leaving this
    // out would let the actions through.
    window.app.archive.emplace();
    play_archive(window.snapshot(), PlayerPhase::paused);
    c.action(window.app);
    EXPECT_EQ(window.notice(), c.sentence);
    EXPECT_TRUE(window.sent().empty());
    // A refusal must come before any clean-up: the workspace that was open has to survive the
    // refused action, including the row that opens the archive again.
    EXPECT_TRUE(window.app.archive);
    // Checks all other workspaces in each row, so an action that opens the wrong one is noticed
    // too. The pending selection is included for the select row.
    EXPECT_FALSE(window.app.account || window.app.statistics || window.app.team || window.app.glossary_desk ||
                 window.app.event_editor || window.app.encoder_access || window.app.audience_notice ||
                 window.app.live_translation || window.app.connection_test || window.app.duplicate ||
                 window.app.pending_selection);
  }
}

// The results fit a limit of 190 bytes for the kept part of the name. The suffix takes 9 bytes, as
// the middle dot is two bytes in UTF-8, so the longest draft name is 199 bytes.
TEST(ActionGuards, DuplicateDraftNameCutsOnACharacterBoundary) {
  const std::string euro = "€";  // three bytes
  // 188 bytes, then a character whose bytes are 189 to 191, then more up to 200 bytes.
  const std::string cut_inside = std::string(188, 'a') + euro + std::string(9, 'b');
  // Makes sure the literal really has three bytes: 188 + 3 + 9 = 200. With another source encoding
  // the cases below would test a different boundary.
  ASSERT_EQ(cut_inside.size(), 200U);
  // A plain cut at 190 bytes would keep two of the three bytes of the euro sign. The cut therefore
  // moves back to byte 188 and drops the whole character.
  EXPECT_EQ(duplicate_draft_name(cut_inside), std::string(188, 'a') + " · Kopie");

  const std::string exact = std::string(189, 'a') + "ä" + "rest";  // the umlaut ends on byte 191
  // The same with a two-byte character: the umlaut takes bytes 190 and 191, so a cut at 190 would
  // split it, and 189 bytes remain.
  EXPECT_EQ(duplicate_draft_name(exact), std::string(189, 'a') + " · Kopie");
  // Exactly 190 single-byte characters are kept whole, which pins the limit from the other side.
  EXPECT_EQ(duplicate_draft_name(std::string(190, 'x')), std::string(190, 'x') + " · Kopie");
  EXPECT_EQ(duplicate_draft_name("Gottesdienst"), "Gottesdienst · Kopie");
  // An empty name is not replaced by a default; the suffix stands alone, with its leading space.
  EXPECT_EQ(duplicate_draft_name(""), " · Kopie");
}

// Selecting an event that is not the current one is a request, not a change: it records a pending
// selection and sends one command. Later clicks may only alter the editor wish of that pending
// selection.
TEST(ActionGuards, SelectingAnotherEventWaitsForTheRuntime) {
  TestWindow window;
  select_event(window.app, current_snapshot(window.app), kEventB, false);
  ASSERT_TRUE(window.app.pending_selection);
  // A copy, so that the later clicks can be compared with the state after the first one.
  const PendingSelection pending = *window.app.pending_selection;
  EXPECT_EQ(pending.scope, session());
  EXPECT_EQ(pending.event_space_id, kEventB);
  EXPECT_FALSE(pending.open_editor);
  auto sent = window.sent();
  ASSERT_EQ(sent.size(), 1U);
  const auto& select = std::get<command::Select>(sent.front());
  EXPECT_EQ(select.event_space_id, kEventB);
  // The command and the pending selection share one id, which ties the runtime's work to the
  // selection that waits for it.
  EXPECT_EQ(select.request_id, pending.request_id);

  // A second click on the same event while it waits adds the editor wish, once and for good.
  window.snapshot().busy = false;
  // The busy flag was cleared just before, because a busy runtime makes select_event do nothing
  // and the wish would never be added. The call after this one passes false and must not take the
  // wish back.
  select_event(window.app, current_snapshot(window.app), kEventB, true);
  select_event(window.app, current_snapshot(window.app), kEventB, false);
  EXPECT_TRUE(window.app.pending_selection->open_editor);
  // An unchanged id shows that the waiting request was kept and not replaced by a new one.
  EXPECT_EQ(window.app.pending_selection->request_id, pending.request_id);
  // Another event while one waits changes nothing.
  select_event(window.app, current_snapshot(window.app), kEventA, true);
  EXPECT_EQ(window.app.pending_selection->event_space_id, kEventB);
  // The first command was already taken by the earlier sent() call, so an empty result means that
  // none of the three later clicks sent anything.
  EXPECT_TRUE(window.sent().empty());
  EXPECT_FALSE(window.app.event_editor);
}

// These refusals are silent, unlike the ones for blocked navigation: no selection, no command and
// no notice.
TEST(ActionGuards, SelectingDoesNothingWhileTheEventIsOccupied) {
  struct Case {
    const char* name;
    SnapshotEdit edit;
  };
  const Case cases[] = {
      {"runtime busy", [](RuntimeSnapshot& s) { s.busy = true; }},
      {"audio in use", [](RuntimeSnapshot& s) { s.stream_status.status = "capturing"; }},
      {"signed out", [](RuntimeSnapshot& s) { s.account.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestWindow window;
    c.edit(window.snapshot());
    select_event(window.app, current_snapshot(window.app), kEventB, true);
    EXPECT_FALSE(window.app.pending_selection);
    EXPECT_TRUE(window.sent().empty());
    EXPECT_TRUE(window.notice().empty());
  }
}

// Clicking the event that is already selected never leaves a pending selection here. It either
// opens the editor at once or does nothing.
TEST(ActionGuards, ASecondClickOnTheSelectedEventOpensItsEditor) {
  struct Case {
    const char* name;
    bool preview;
    // The open_editor argument of select_event; without it a click on the selected event has no
    // effect.
    bool wish;
    SnapshotEdit edit;
    bool opens;
  };
  const auto none = [](RuntimeSnapshot&) {};
  // A live broadcast keeps the editor shut, but not once its end was requested. That differs from
  // the connection test, which stays refused in that state. The design preview opens the editor
  // even on air.
  const Case cases[] = {
      {"without the wish", false, false, none, false},
      {"with the wish", false, true, none, true},
      {"busy", false, true, [](RuntimeSnapshot& s) { s.busy = true; }, false},
      {"on air", false, true, [](RuntimeSnapshot& s) { set_broadcast(s, EventStatus::Live); }, false},
      {"on air, end requested", false, true, [](RuntimeSnapshot& s) { set_broadcast(s, EventStatus::Live, true); },
       true},
      {"design preview on air", true, true, [](RuntimeSnapshot& s) { set_broadcast(s, EventStatus::Live); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestWindow window(c.preview);
    c.edit(window.snapshot());
    select_event(window.app, current_snapshot(window.app), kEventA, c.wish);
    EXPECT_FALSE(window.app.pending_selection);
    // An ASSERT because the lines below dereference the editor. When it fails it leaves the whole
    // test, so later rows do not run.
    ASSERT_EQ(window.app.event_editor.has_value(), c.opens);
    if (c.opens) {
      EXPECT_EQ(window.app.event_editor->event_id, kEventA);
      EXPECT_EQ(window.app.event_editor->page, 0);
    }
  }
}

// Which workspaces an open action leaves, what it opens and what it sends.
TEST(ActionGuards, OpenActionsCloseTheOtherWorkspaces) {
  // One bit for each workspace or dialog, so that the whole set of open ones can be compared as a
  // single number. After the account action it is 4 + 128 + 256 = 388.
  enum Open : unsigned {
    kEditor = 1,
    kTeam = 2,
    kAccount = 4,
    kArchive = 8,
    kStatistics = 16,
    kGlossary = 32,
    kSettings = 64,
    kNotice = 128,
    kTranslation = 256,
    kEncoder = 512,
    kDuplicate = 1024,
  };
  // The seven workspaces, together 127. Notice, translation, encoder and duplicate are left out
  // because they are dialogs that the actions treat separately.
  constexpr unsigned kAllWorkspaces = kEditor | kTeam | kAccount | kArchive | kStatistics | kGlossary | kSettings;
  struct Case {
    const char* name;
    std::function<void(ControlRoomApp&)> action;
    unsigned open_after;
    std::optional<std::size_t> command;  // variant index of the one command sent
  };
  // Taking the parameter as RuntimeCommand converts the plain command into the variant, whose
  // index then names its type. The table thus compares which command was sent, not its content.
  const auto index_of = [](RuntimeCommand command) { return command.index(); };
  // Most workspace actions leave notice and translation open, but the editor closes the notice and
  // the duplicate dialog closes everything else. The encoder keeps all workspaces and closes both
  // dialogs. The notice closes the editor and the translation: 127 - 1 + 128 = 254.
  const Case cases[] = {
      {"account", open_account_workspace, kAccount | kNotice | kTranslation, std::nullopt},
      {"archive", open_archive_workspace, kArchive | kNotice | kTranslation,
       index_of(command::Archive{})},
      {"statistics", open_statistics_workspace, kStatistics | kNotice | kTranslation,
       index_of(command::Statistics{})},
      {"glossaries", open_glossary_desk, kGlossary | kNotice | kTranslation, index_of(command::Glossary{})},
      {"team", open_team_workspace, kTeam | kNotice | kTranslation, index_of(command::Team{})},
      {"administration", open_event_administration, kEditor | kNotice | kTranslation, std::nullopt},
      {"editor", [](ControlRoomApp& a) { open_event_editor(a, kEventA, 1, false); }, kEditor | kTranslation,
       std::nullopt},
      {"duplicate", open_duplicate_event, kDuplicate, std::nullopt},
      {"encoder", open_encoder_access, kAllWorkspaces | kEncoder, index_of(command::Encoder{})},
      {"notice", open_audience_notice, (kAllWorkspaces & ~kEditor) | kNotice, index_of(command::Audience{})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestWindow window;
    ControlRoomApp& app = window.app;
    // Everything is opened without edits, requests or playback. One unsaved draft would block
    // navigation, and the row would then test the refusal instead of the closing.
    app.event_editor = untouched_editor();
    app.team.emplace();
    app.account = AccountWorkspace{session(), std::nullopt, false};
    app.archive.emplace();
    app.statistics.emplace();
    app.glossary_desk.emplace();
    app.settings_open = true;
    untouched_notice(app);
    untouched_channel(app);
    c.action(app);
    // An empty notice shows that the action was not refused; if it was, the sentence is printed
    // with the failure.
    EXPECT_TRUE(window.notice().empty()) << window.notice();
    // Rebuilds the set from the app's real state, in the same bits as the table. A new workspace
    // needs a bit in the enum and a term here, or its closing goes unnoticed.
    const unsigned open = (app.event_editor ? kEditor : 0U) | (app.team ? kTeam : 0U) |
                          (app.account ? kAccount : 0U) | (app.archive ? kArchive : 0U) |
                          (app.statistics ? kStatistics : 0U) | (app.glossary_desk ? kGlossary : 0U) |
                          (app.settings_open ? kSettings : 0U) | (app.audience_notice ? kNotice : 0U) |
                          (app.live_translation ? kTranslation : 0U) | (app.encoder_access ? kEncoder : 0U) |
                          (app.duplicate ? kDuplicate : 0U);
    EXPECT_EQ(open, c.open_after);
    const auto sent = window.sent();
    // Has to hold before sent.front() is read below, since front() on an empty container is
    // undefined.
    ASSERT_EQ(sent.size(), c.command ? 1U : 0U);
    if (c.command) {
      EXPECT_EQ(sent.front().index(), *c.command);
    }
  }
}

// Runs several open actions in a row on one window, so each step has to undo what would hold back
// the next: a pending archive request or the busy flag.
TEST(ActionGuards, OpenActionsBuildTheirStateAndLoadRequest) {
  TestWindow window;
  ControlRoomApp& app = window.app;

  open_archive_workspace(app);
  ASSERT_TRUE(app.archive);
  auto sent = window.sent();
  ASSERT_EQ(sent.size(), 1U);
  const auto& archive = std::get<command::Archive>(sent.front());
  EXPECT_TRUE(std::holds_alternative<archive_action::ListBroadcasts>(archive.action));
  EXPECT_EQ(archive.scope, session());
  EXPECT_EQ(archive.event_space_id, kEventA);
  // The workspace keeps the id of the request it sent, so both sides name the same load.
  EXPECT_EQ(archive.request_id, app.archive->request_id);
  EXPECT_EQ(app.archive->event_space_id, kEventA);
  EXPECT_TRUE(app.archive->request_pending);

  // Until its answer comes, the archive's pending request holds the window on it.
  app.archive->request_pending = false;
  // An open action may do nothing while the runtime is busy, as the second encoder call below
  // shows, so the flag is cleared between the steps.
  window.snapshot().busy = false;
  open_statistics_workspace(app);
  // Reusing the variable ends the life of the command that the archive reference points to. Checks
  // on a command belong before the next assignment to sent.
  sent = window.sent();
  ASSERT_EQ(sent.size(), 1U);
  const auto& statistics = std::get<command::Statistics>(sent.front());
  ASSERT_TRUE(statistics.query);
  EXPECT_EQ(statistics.query->event_space_id, kEventA);
  EXPECT_LT(statistics.query->from, statistics.query->to);
  // Together with the check above, the default range is not empty and spans at most 7 * 86400 =
  // 604800 seconds, which is seven days.
  EXPECT_LE(statistics.query->to.seconds - statistics.query->from.seconds, 7 * 86400);
  EXPECT_FALSE(statistics.export_csv);
  EXPECT_EQ(app.statistics->event_space_id, kEventA);

  window.snapshot().busy = false;
  open_encoder_access(app);
  sent = window.sent();
  ASSERT_EQ(sent.size(), 1U);
  const auto& encoder = std::get<command::Encoder>(sent.front());
  EXPECT_TRUE(std::holds_alternative<encoder_action::Load>(encoder.action));
  EXPECT_EQ(encoder.event_space_id, kEventA);
  EXPECT_EQ(encoder.revision, 3);
  EXPECT_EQ(app.encoder_access->scope, session());

  // The encoder access waits while the runtime works; it says nothing.
  app.encoder_access.reset();
  // The dialog was reset before this, so the check that follows can only find one that this call
  // opened.
  window.snapshot().busy = true;
  open_encoder_access(app);
  EXPECT_FALSE(app.encoder_access);
  EXPECT_TRUE(window.sent().empty());

  window.snapshot().busy = false;
  open_audience_notice(app);
  sent = window.sent();
  ASSERT_EQ(sent.size(), 1U);
  const auto& audience = std::get<command::Audience>(sent.front());
  EXPECT_TRUE(std::holds_alternative<audience_action::Load>(audience.action));
  EXPECT_EQ(audience.event_space_id, kEventA);
  EXPECT_EQ(audience.broadcast_id, kBroadcastA);
}

// Each row takes away one thing the action needs, and the refusal must name it. Nothing may be
// opened or sent on the way.
TEST(ActionGuards, OpenActionsWithoutTheirEventSayWhy) {
  struct Case {
    const char* name;
    std::function<void(ControlRoomApp&)> action;
    SnapshotEdit edit;
    std::string_view sentence;
  };
  const Case cases[] = {
      {"archive without a selection", open_archive_workspace,
       [](RuntimeSnapshot& s) { s.selected_event_space_id.reset(); }, kSelectEventFirst},
      {"administration without a selection", open_event_administration,
       [](RuntimeSnapshot& s) { s.selected_event_space_id.reset(); }, kSelectEventFirst},
      {"notice without a broadcast", open_audience_notice, [](RuntimeSnapshot& s) { s.broadcast.reset(); },
       kSelectOpenBroadcastFirst},
      {"notice after the end was requested", open_audience_notice,
       [](RuntimeSnapshot& s) { set_broadcast(s, EventStatus::Live, true); }, kSelectOpenBroadcastFirst},
      {"notice on an expired broadcast", open_audience_notice,
       [](RuntimeSnapshot& s) { s.broadcast->expires_at = core::Timestamp{1, 0}; }, kSelectOpenBroadcastFirst},
      {"translation on a prepared broadcast", open_live_translation, [](RuntimeSnapshot&) {},
       kSelectRunningBroadcastFirst},
      {"translation without an input", open_live_translation,
       [](RuntimeSnapshot& s) {
         // Set to live first, so that the missing source is the only reason left. A prepared
         // broadcast would be refused with the same sentence and hide the difference.
         set_broadcast(s, EventStatus::Live);
         s.broadcast->config.sources.clear();
       },
       kSelectRunningBroadcastFirst},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestWindow window;
    c.edit(window.snapshot());
    c.action(window.app);
    EXPECT_EQ(window.notice(), c.sentence);
    EXPECT_TRUE(window.sent().empty());
    EXPECT_FALSE(window.app.archive || window.app.event_editor || window.app.audience_notice ||
                 window.app.live_translation);
  }

  TestWindow window;
  // An interrupted broadcast still counts as running for the translation dialog, in contrast to
  // the prepared one in the table.
  set_broadcast(window.snapshot(), EventStatus::Interrupted);
  open_live_translation(window.app);
  EXPECT_TRUE(window.app.live_translation);
  const auto sent = window.sent();
  ASSERT_EQ(sent.size(), 1U);
  const auto& load = std::get<command::LiveTranslation>(sent.front());
  EXPECT_FALSE(load.channel);  // the dialog's data, no channel yet
  EXPECT_EQ(load.broadcast_id, kBroadcastA);
  EXPECT_EQ(load.expected_revision, 5);
}

TEST(ActionGuards, ConnectionTestOpensOnlyForAPlanThatMayRun) {
  struct Case {
    const char* name;
    SnapshotEdit edit;
    bool opens;
    // Empty by default, because most refusals here are silent. Only the row that blocks navigation
    // brings a sentence.
    std::string_view notice = {};
  };
  const Case cases[] = {
      {"prepared broadcast", [](RuntimeSnapshot&) {}, true},
      {"finalizing", [](RuntimeSnapshot& s) { set_broadcast(s, EventStatus::Finalizing); }, false},
      {"busy", [](RuntimeSnapshot& s) { s.busy = true; }, false},
      // A running test blocks navigation: the guard says so.
      {"a test runs", [](RuntimeSnapshot& s) { s.connection_test.running = true; }, false, kFinishEditingFirst},
      {"never saved (revision 0)",
       [](RuntimeSnapshot& s) {
         // The snapshot shares its list as const, so the row copies it, changes the copy and puts
         // a new list in its place.
         auto spaces = *s.event_spaces;
         spaces.front().revision = 0;
         s.event_spaces = std::make_shared<const std::vector<protocol::EventSpace>>(std::move(spaces));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestWindow window;
    c.edit(window.snapshot());
    open_connection_test(window.app);
    ASSERT_EQ(window.app.connection_test.has_value(), c.opens);
    EXPECT_EQ(window.notice(), c.notice);
    // Refused rows end here, as there is no dialog whose plan could be read.
    if (!c.opens) continue;
    EXPECT_EQ(window.app.connection_test->plan.event_space_id, kEventA);
    EXPECT_EQ(window.app.connection_test->plan.revision, 3);
    // Opening the dialog starts nothing yet. That matters for navigation, which a dialog with a
    // started request would block.
    EXPECT_FALSE(window.app.connection_test->started_request);
  }
}

// Page and section are separate numbers: page 3 belongs to section 0 and page 5 to section 4,
// while page 2 has section 2. A page past the end is limited, so 9 becomes page 7 in section 7.
TEST(ActionGuards, EventEditorPagesAndTheGlossaryLoad) {
  struct Case {
    const char* name;
    std::optional<Uuid> event;
    std::uint8_t page;
    bool add;
    bool glossaries_listed;
    // An id that is not in the event list does not fail: the editor falls back to the selected
    // event. A new event draft has no id at all.
    std::optional<Uuid> editor_event;
    std::uint8_t editor_page;
    std::uint8_t section;
    // Only the channels page asks for the glossaries, and only when the snapshot lists none yet.
    bool loads_glossaries;
  };
  const Case cases[] = {
      {"general", kEventB, 0, false, false, kEventB, 0, 0, false},
      {"access page", kEventB, 3, false, false, kEventB, 3, 0, false},
      {"templates page", kEventB, 5, false, false, kEventB, 5, 4, false},
      {"beyond the last page", kEventB, 9, false, false, kEventB, 7, 7, false},
      {"channels without glossaries", kEventB, 2, false, false, kEventB, 2, 2, true},
      {"channels with glossaries", kEventB, 2, false, true, kEventB, 2, 2, false},
      {"unlisted event: the selected one", fixture_id(2, 9), 6, false, false, kEventA, 6, 6, false},
      {"new event draft", std::nullopt, 0, true, false, std::nullopt, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestWindow window;
    if (c.glossaries_listed) {
      window.snapshot().glossary_desk.glossaries =
          std::make_shared<const std::vector<protocol::GlossarySummary>>(std::vector<protocol::GlossarySummary>(1));
    }
    // Set beforehand so the check below proves that opening an editor closes a discard question
    // left from before.
    window.app.event_discard_confirm_open = true;
    open_event_editor(window.app, c.event, c.page, c.add);
    ASSERT_TRUE(window.app.event_editor);
    EXPECT_EQ(window.app.event_editor->event_id, c.editor_event);
    EXPECT_EQ(window.app.event_editor->page, c.editor_page);
    EXPECT_EQ(window.app.event_editor->section, c.section);
    EXPECT_EQ(window.app.event_editor->scope, session());
    EXPECT_FALSE(window.app.event_discard_confirm_open);
    const auto sent = window.sent();
    ASSERT_EQ(sent.size(), c.loads_glossaries ? 1U : 0U);
    if (c.loads_glossaries) {
      const auto& load = std::get<command::Glossary>(sent.front());
      EXPECT_TRUE(std::holds_alternative<glossary_action::Load>(load.action));
      EXPECT_EQ(load.scope, session());
    }
  }
}

TEST(ActionGuards, DuplicateDialogStartsFromTheSelectedEvent) {
  TestWindow window;
  open_duplicate_event(window.app);
  ASSERT_TRUE(window.app.duplicate);
  EXPECT_EQ(window.app.duplicate->source.id, kEventA);
  EXPECT_EQ(window.app.duplicate->draft_name, "Gottesdienst · Kopie");
  EXPECT_FALSE(has_unsaved_edits(window.app));  // the untouched name is nothing to lose

  // Live, not while the broadcast is on air; the design preview does not mind.
  for (const bool preview : {false, true}) {
    SCOPED_TRACE(preview ? "preview" : "live");
    TestWindow on_air(preview);
    // The fixture's event is otherwise free to duplicate, as the first half shows, so being on air
    // is the only change.
    set_broadcast(on_air.snapshot(), EventStatus::Live);
    open_duplicate_event(on_air.app);
    EXPECT_EQ(on_air.app.duplicate.has_value(), preview);
  }
}

// Opening the panel asks for a fresh device list. The design preview opens it as well but sends no
// command.
TEST(ActionGuards, StartBroadcastPanel) {
  TestWindow window;
  open_start_broadcast(window.app);
  ASSERT_TRUE(window.app.start_broadcast);
  EXPECT_EQ(window.app.start_broadcast->context.event_space_id, kEventA);
  EXPECT_EQ(window.app.start_broadcast->context.broadcast_id, kBroadcastA);
  auto sent = window.sent();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_TRUE(std::holds_alternative<command::RefreshDevices>(sent.front()));

  // Nothing to start while the broadcast runs.
  TestWindow on_air;
  set_broadcast(on_air.snapshot(), EventStatus::Live);
  open_start_broadcast(on_air.app);
  EXPECT_FALSE(on_air.app.start_broadcast);
  EXPECT_TRUE(on_air.sent().empty());

  // The preview's switches prepare its snapshot first; live they do nothing.
  TestWindow preview(true);
  // Fills the preview with a live broadcast, a selection and a device first. Otherwise the checks
  // for emptiness below could pass without the switches having done anything.
  set_broadcast(preview.snapshot(), EventStatus::Live);
  preview.snapshot().selections.push_back(protocol::Selection{});
  preview.snapshot().input_devices.push_back(InputDeviceEntry{});
  open_start_broadcast(preview.app, true, true);
  ASSERT_TRUE(preview.app.start_broadcast);
  EXPECT_FALSE(preview.snapshot().broadcast);
  EXPECT_TRUE(preview.snapshot().selections.empty());
  EXPECT_TRUE(preview.snapshot().input_devices.empty());
  EXPECT_EQ(preview.snapshot().event_spaces->front().status, protocol::SpaceStatus::Inactive);
  // The panel's context must show the status after the preparation, so the snapshot has to be
  // changed before the context is built from it.
  EXPECT_EQ(preview.app.start_broadcast->context.status, protocol::SpaceStatus::Inactive);
  EXPECT_TRUE(preview.sent().empty());

  TestWindow live;
  live.snapshot().input_devices.push_back(InputDeviceEntry{});
  // The same switches on a live window must leave the real snapshot alone: the device stays listed
  // and the event stays active.
  open_start_broadcast(live.app, true, true);
  EXPECT_EQ(live.snapshot().input_devices.size(), 1U);
  EXPECT_EQ(live.snapshot().event_spaces->front().status, protocol::SpaceStatus::Active);
}

TEST(ActionGuards, UpdateBlockingReasonFirstThatApplies) {
  struct Case {
    const char* name;
    AppEdit app_edit;
    SnapshotEdit snapshot_edit;
    // No value means that nothing stands in the way of the update.
    std::optional<std::string_view> reason;
  };
  const auto none_app = [](ControlRoomApp&) {};
  const auto none_snapshot = [](RuntimeSnapshot&) {};
  // The second row sets a shutdown, a live broadcast and an export at once and expects the
  // shutdown's reason. An archive save counts here even without its workspace, unlike for
  // navigation, and a live broadcast stops counting once its end was requested.
  const Case cases[] = {
      {"nothing in the way", none_app, none_snapshot, std::nullopt},
      {"shutting down wins", [](ControlRoomApp& a) { a.shutdown_sent = true; },
       [](RuntimeSnapshot& s) {
         set_broadcast(s, EventStatus::Live);
         s.statistics.exporting = true;
       },
       kUpdateGuardClosing},
      // The broadcast on the server counts even with no local audio.
      {"live broadcast", none_app, [](RuntimeSnapshot& s) { set_broadcast(s, EventStatus::Live); },
       kUpdateGuardAudio},
      {"live broadcast ending", none_app, [](RuntimeSnapshot& s) { set_broadcast(s, EventStatus::Live, true); },
       std::nullopt},
      {"monitor", none_app, [](RuntimeSnapshot& s) { s.monitor_status = MonitorReceiverStatus{"", "", true}; },
       kUpdateGuardAudio},
      {"start dialog open", [](ControlRoomApp& a) { a.start_broadcast.emplace(); }, none_snapshot,
       kUpdateGuardPending},
      {"archive save without the workspace", none_app,
       [](RuntimeSnapshot& s) { s.archive_save = save_view(0, 0); }, kUpdateGuardPending},
      {"unsaved editor", [](ControlRoomApp& a) { a.event_editor = edited_editor(); }, none_snapshot,
       kUpdateGuardPending},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestWindow window;
    c.app_edit(window.app);
    c.snapshot_edit(window.snapshot());
    EXPECT_EQ(update_blocking_reason(window.app, window.snapshot()), c.reason);
  }
}

}  // namespace
}  // namespace quarn::app
