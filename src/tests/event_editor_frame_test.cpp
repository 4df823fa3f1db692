// The event editor in the window: its modal and workspace, the footer's save rules,
// following the request's outcome, discarding, the state question and the preview.

#include "quarn/app/administration/event_editor_frame.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/app/administration/access_dialogs.hpp"
#include "quarn/app/administration/event_editor_host.hpp"
#include "quarn/app/app/action_guards.hpp"
#include "quarn/event_config/config_edits.hpp"
#include "quarn/ui/form.hpp"
#include "window_fixture.hpp"

namespace quarn::app::administration {
namespace {

using app::testing::WindowFixture;
using ui::WidgetRole;

// Puts the editor into a test window on an event that passes the save rules. Tests change the
// draft or the snapshot, draw frames so the window takes the change in, then click and look at the
// commands sent.
struct EditorWindow {
  // The signed-in snapshot goes in first, because replacing it later would undo the cleared audio
  // status and the new event list. In demo mode the fixture's own snapshot stays. The first
  // frame's commands are taken at the end, so that tests count only what they cause themselves.
  explicit EditorWindow(bool demo = false) : f(kCommandChannelCapacity, demo) {
    if (!demo) f.snapshot() = app::testing::idle_signed_in();
    f.snapshot().stream_status.status.clear();
    // A configuration the save rules accept.
    protocol::EventSpace space = listed();
    space.config = event_config::default_event_config();
    list({space});
    f.frame();
    f.sent();
  }
  // Needs a selected event in the snapshot, since the optional is read without a check.
  Uuid space() { return *f.snapshot().selected_event_space_id; }
  // With add set, page 0 starts a new event and page 2 a new channel. The editor has been drawn by
  // the time this returns.
  void open(unsigned page, bool add = false) {
    open_event_editor(f.app, space(), static_cast<std::uint8_t>(page), add);
    settle();
  }
  // The runtime took what was sent (a glossary load for the channels page) and
  // published again: the window's copy is no longer busy.
  void settle() {
    f.sent();
    f.snapshot().busy = false;
    f.ui.frames(2, f.draw());
  }
  // Looks at the widget as last drawn, so after changing the draft or the snapshot a test has to
  // draw a frame before asking.
  bool enabled(std::string_view name, WidgetRole role = WidgetRole::Button) { return f.ui.get(name, role).enabled; }
  void click(std::string_view name, WidgetRole role = WidgetRole::Button) { f.ui.click(name, f.draw(), role); }
  // Takes everything sent so far and keeps only the admin commands, dropping the rest. Keep the
  // result, because the commands are not there for a second call.
  std::vector<command::Admin> admin_sent() {
    std::vector<command::Admin> out;
    for (RuntimeCommand& c : f.sent()) {
      if (auto* admin = std::get_if<command::Admin>(&c)) out.push_back(std::move(*admin));
    }
    return out;
  }
  void list(std::vector<protocol::EventSpace> spaces) {
    f.snapshot().event_spaces = std::make_shared<const std::vector<protocol::EventSpace>>(std::move(spaces));
  }
  // Returns a copy of the first event, so a test can alter it without touching the list. The list
  // must not be empty, and tests that add events keep the original in front.
  protocol::EventSpace listed() { return f.snapshot().event_spaces->front(); }

  WindowFixture f;
};

TEST(EventEditorFrame, PagesOpenInTheModalOrTheMainArea) {
  struct Case {
    unsigned asked;
    std::uint8_t page;
    bool modal;
  };
  // Pages 1, 6 and 7 open in the main area, the others in the modal. Numbers above 7 are clamped
  // first, so 9 and 200 land on page 7 and thus in the main area.
  const Case cases[] = {{0, 0, true}, {1, 1, false}, {2, 2, true}, {3, 3, true},   {4, 4, true},
                        {5, 5, true}, {6, 6, false}, {7, 7, false}, {9, 7, false}, {200, 7, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    EditorWindow w;
    w.open(c.asked);
    ASSERT_TRUE(w.f.app.event_editor);
    EXPECT_EQ(w.f.app.event_editor->page, c.page);
    EXPECT_EQ(w.f.window_shown("event-editor"), c.modal);
    EXPECT_NE(w.f.ui.find("Speichern", WidgetRole::Button), nullptr) << "the frame is drawn on either host";
  }
}

TEST(EventEditorFrame, ANewEventIsSavedOnceAndTheEditorSwitchesToIt) {
  EditorWindow w;
  w.open(0, true);
  ASSERT_TRUE(w.f.app.event_editor);
  EXPECT_FALSE(w.f.app.event_editor->event_id);
  EXPECT_TRUE(w.enabled("Speichern")) << "a new draft counts as unsaved at once";
  w.click("Speichern");
  std::vector<command::Admin> sent = w.admin_sent();
  ASSERT_EQ(sent.size(), 1U);
  const auto* save = std::get_if<admin_action::SaveEvent>(&sent[0].action);
  ASSERT_NE(save, nullptr);
  EXPECT_FALSE(save->event_space_id) << "absent: create";
  EXPECT_EQ(save->title, kNewEventTitle);
  // One more frame, so that the buttons are drawn with the pending request in place.
  w.f.ui.frames(1, w.f.draw());
  EXPECT_FALSE(w.enabled("Speichern")) << "nothing more while the request waits";
  EXPECT_FALSE(w.enabled("Abbrechen"));

  // The runtime reports the created event, which the list now holds.
  protocol::EventSpace created = w.listed();
  // The created event takes a fresh id and the draft's own title and configuration. The reloaded
  // draft should match what was saved and count as clean.
  created.id = Uuid::new_v4();
  created.title = std::string(kNewEventTitle);
  created.config = w.f.app.event_editor->config;
  created.revision = 1;
  // The list has to hold the event by the time the success is followed. Otherwise the draft would
  // keep its fields and only report that the saved event is not listed.
  w.list({w.listed(), created});
  w.f.snapshot().admin_success = AdminSuccess{sent[0].request_id, created.id};
  w.f.snapshot().busy = false;
  w.f.ui.frames(2, w.f.draw());
  EXPECT_EQ(w.f.app.event_editor->event_id, created.id);
  EXPECT_FALSE(w.f.app.event_editor->pending_request);
  EXPECT_FALSE(event_editor_dirty(*w.f.app.event_editor));
  // Disabled for another reason than before: the wait is over, but the reloaded draft has no
  // changes.
  EXPECT_FALSE(w.enabled("Speichern"));
}

TEST(EventEditorFrame, AFailedRequestEndsTheWaitAndShowsTheRuntimeText) {
  EditorWindow w;
  w.open(0);
  w.f.app.event_editor->title = "Umbenannt";
  w.f.ui.frames(1, w.f.draw());
  w.click("Speichern");
  const std::vector<command::Admin> sent = w.admin_sent();
  ASSERT_EQ(sent.size(), 1U);
  // Reusing the id of the sent request is what ties this failure to the editor's wait.
  w.f.snapshot().admin_failure = sent[0].request_id;
  w.f.snapshot().error_text = "Die Veranstaltung wurde inzwischen geändert.";
  w.f.snapshot().busy = false;
  w.f.ui.frames(2, w.f.draw());
  EXPECT_FALSE(w.f.app.event_editor->pending_request);
  EXPECT_EQ(w.f.app.event_editor->status, "Die Veranstaltung wurde inzwischen geändert.");
  EXPECT_EQ(w.f.app.event_editor->title, "Umbenannt") << "the draft is kept";
  // The kept title still differs from the saved event and nothing is pending, so the user can try
  // again at once.
  EXPECT_TRUE(w.enabled("Speichern"));
}

TEST(EventEditorFrame, TheAccessPageSavesOnlyAccessChanges) {
  EditorWindow w;
  w.open(3);
  EventEditor& editor = *w.f.app.event_editor;
  editor.title = "Umbenannt";
  editor.code_required = true;
  w.f.ui.frames(1, w.f.draw());
  EXPECT_FALSE(w.enabled("Speichern")) << "the title waits for the other page";
  // Putting the saved title back leaves the access setting as the only change, which page 3 can
  // save by itself.
  editor.title = w.listed().title;
  w.f.ui.frames(1, w.f.draw());
  ASSERT_TRUE(w.enabled("Speichern"));
  w.click("Speichern");
  // The button is enabled although a code is required and none was typed. The code is checked only
  // on the click, which then sends nothing and leaves the message in the status.
  EXPECT_TRUE(w.admin_sent().empty());
  EXPECT_EQ(w.f.app.event_editor->status, std::string(kInvalidAccessCode));
  w.f.app.event_editor->new_code = core::SecretString("AB12c");
  w.f.ui.frames(1, w.f.draw());
  w.click("Speichern");
  const std::vector<command::Admin> sent = w.admin_sent();
  ASSERT_EQ(sent.size(), 1U);
  const auto* access = std::get_if<admin_action::SetAccess>(&sent[0].action);
  ASSERT_NE(access, nullptr);
  ASSERT_TRUE(access->access_code);
  EXPECT_EQ(access->access_code->expose(), "AB12c");
  EXPECT_EQ(w.f.app.event_editor->new_code.size(), 0U) << "the typed code is gone after the request";
}

TEST(EventEditorFrame, DiscardReloadsInPlaceOrAsksInTheModal) {
  {  // Signal paths: in place, the saved event again.
    EditorWindow w;
    w.open(1);
    w.f.app.event_editor->config.sources.front().label = "Anders";
    w.f.ui.frames(1, w.f.draw());
    // Page 1 lives in the main area, so the click reloads the saved event at once, with no
    // question in between.
    w.click(ui::kDiscardLabel);
    EXPECT_EQ(w.f.app.event_editor->config.sources.front().label, w.listed().config.sources.front().label);
  }
  {  // The modal asks; yes reloads and keeps the editor open.
    EditorWindow w;
    w.open(0);
    w.f.app.event_editor->title = "Anders";
    w.f.ui.frames(1, w.f.draw());
    w.click(ui::kDiscardLabel);
    w.f.ui.frames(2, w.f.draw());
    // The first click only opens the question. The typed title is given up by the second one,
    // "Verwerfen".
    ASSERT_TRUE(w.f.app.event_discard_confirm_open);
    w.click("Verwerfen");
    ASSERT_TRUE(w.f.app.event_editor);
    EXPECT_EQ(w.f.app.event_editor->title, w.listed().title);
    w.f.ui.frames(2, w.f.draw());
    EXPECT_TRUE(w.f.window_shown("event-editor"));
  }
  {  // Opened to add a channel: discarding drops the editor.
    EditorWindow w;
    // No further edit is needed: an editor opened to add a channel can be discarded straight away.
    w.open(2, true);
    ASSERT_TRUE(w.f.app.event_editor && w.f.app.event_editor->adding_channel);
    w.click(ui::kDiscardLabel);
    w.f.ui.frames(2, w.f.draw());
    w.click("Verwerfen");
    EXPECT_FALSE(w.f.app.event_editor);
  }
}

TEST(EventEditorFrame, DisabledBodyWhileAudioRuns) {
  EditorWindow w;
  w.open(0);
  EXPECT_TRUE(w.enabled("Veranstaltungsname", WidgetRole::TextField));
  // The stream has no members here. Capturing alone is enough to lock the fields of page 0.
  w.f.snapshot().stream_status.status = "capturing";
  w.f.ui.frames(1, w.f.draw());
  EXPECT_FALSE(w.enabled("Veranstaltungsname", WidgetRole::TextField));
}

TEST(EventEditorFrame, TheStatusMenuAsksBeforeDeactivating) {
  EditorWindow w;
  w.open(0);
  // The status menu's button is the editor's "···", drawn after the event list's.
  const auto menus = w.f.ui.find_all("···", WidgetRole::Button);
  ASSERT_FALSE(menus.empty());
  // Both menus carry the same label, so a click by name could not tell them apart. The list is in
  // drawing order, so the last entry is the editor's, and it is clicked at its centre: edges at 10
  // and 30 would give 20.
  const ui::WidgetInfo* menu = menus.back();
  w.f.ui.click(ImVec2((menu->min.x + menu->max.x) / 2, (menu->min.y + menu->max.y) / 2), w.f.draw());
  w.f.ui.frames(1, w.f.draw());
  w.click("Deaktivieren …");
  // Choosing the menu entry only notes the intended change in the draft. The request is built when
  // the question is answered.
  ASSERT_EQ(w.f.app.event_editor->state_change, StateChange::Deactivate);
  w.f.ui.frames(2, w.f.draw());
  EXPECT_TRUE(w.f.window_shown("event-state")) << "the question stands in for the editor";
  EXPECT_FALSE(w.f.window_shown("event-editor"));
  EXPECT_TRUE(w.admin_sent().empty()) << "nothing before the answer";
  // The question appears a frame after the editor's modal went; one more frame places it.
  w.f.ui.frames(1, w.f.draw());
  w.click("Deaktivieren");
  const std::vector<command::Admin> sent = w.admin_sent();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_TRUE(std::holds_alternative<admin_action::SetState>(sent[0].action));
  w.f.ui.frames(2, w.f.draw());
  EXPECT_TRUE(w.f.window_shown("event-editor")) << "the editor comes back, waiting for the outcome";
}

TEST(EventEditorFrame, TheStateQuestionAnswersWithOneRequest) {
  struct Case {
    StateChange change;
    std::string_view confirm;
    bool active;
  };
  for (const Case c : {Case{StateChange::Deactivate, "Deaktivieren", false}, Case{StateChange::Activate, "Aktivieren", true}}) {
    // Runs the dialog alone in a bare harness, without the window around it, so the one request
    // can only come from the dialog itself.
    test_support::UiHarness ui{test_support::UiHarnessOptions{.window = false}};
    RuntimeSnapshot s = app::testing::idle_signed_in();
    // The event comes from the snapshot, and the check that follows guards the later read of its
    // id.
    EventEditorDraft draft = new_event_editor(s, SessionScope{}, core::TimeZone::utc());
    ASSERT_TRUE(draft.event_id);
    draft.state_change = c.change;
    std::vector<command::Admin> sent;
    // The dialog is drawn every frame and returns a request only when it is answered. Collecting
    // the results over all frames shows that it answers once.
    const auto draw = [&] {
      if (auto request = event_state_dialog(draft, s)) sent.push_back(std::move(*request));
    };
    ui.frames(2, draw);
    ui.click(c.confirm, draw, WidgetRole::Button);
    ASSERT_EQ(sent.size(), 1U) << c.confirm;
    const auto* state = std::get_if<admin_action::SetState>(&sent[0].action);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->active, c.active);
    EXPECT_EQ(state->event_space_id, *draft.event_id);
    EXPECT_EQ(draft.state_change, StateChange::None);
    // Answering starts the same wait as a save, with the request's id kept in the draft.
    EXPECT_EQ(draft.pending_request, sent[0].request_id);
  }
}

TEST(EventEditorFrame, TheDesignPreviewKeepsTheDraftAndSendsNothing) {
  // Demo mode keeps the fixture's own snapshot, and saving there ends in a notice instead of a
  // command.
  EditorWindow w(true);
  w.open(0);
  w.f.app.event_editor->title = "Vorschau";
  w.f.ui.frames(1, w.f.draw());
  w.click("Speichern");
  EXPECT_TRUE(w.admin_sent().empty());
  // Nothing was sent, so a pending id would leave the editor waiting for an outcome that never
  // comes.
  EXPECT_FALSE(w.f.app.event_editor->pending_request);
  EXPECT_EQ(w.f.app.event_editor->status, std::string(kPreviewSaved));
  EXPECT_EQ(w.f.app.event_editor->title, "Vorschau");
}

// The preview pages open the editor on the demo event as it is sampled (plus the
// pages' sample content): the save rules accept it, so "Speichern" reaches the
// preview's notice on every page that saves the event.
TEST(EventEditorFrame, TheDesignPreviewsSampleEventPassesTheSaveRules) {
  for (const std::string_view page : {"events", "sources", "channels", "channel-add", "listener-contact",
                                      "notice-templates", "video-sources", "network-inputs"}) {
    SCOPED_TRACE(page);
    WindowFixture f(kCommandChannelCapacity, true);
    preview_event_editor(f.app, page);
    ASSERT_TRUE(f.app.event_editor.has_value());
    // The changed title makes the draft dirty. Without it "Speichern" could be disabled and the
    // click would not reach the save rules.
    f.app.event_editor->title = "Gottesdienst am Sonntag";
    f.ui.frames(2, f.draw());
    f.ui.click("Speichern", f.draw(), WidgetRole::Button);
    EXPECT_EQ(f.app.event_editor->status, std::string(kPreviewSaved));
    // Checked fatally because the notice is dereferenced on the next line.
    ASSERT_TRUE(f.app.notice.has_value());
    EXPECT_EQ(f.app.notice->text, kPreviewEditorNotice);
  }
}

TEST(EventEditorFrame, AnUntouchedEditorFollowsTheSelection) {
  EditorWindow w;
  protocol::EventSpace other = w.listed();
  other.id = Uuid::new_v4();
  other.title = "Andere";
  // Both events are listed before the editor opens, so that the later change of selection finds
  // the other one to load.
  w.list({w.listed(), other});
  w.open(1);
  // The draft has no changes yet, so switching to the newly selected event loses nothing.
  w.f.snapshot().selected_event_space_id = other.id;
  w.f.ui.frames(1, w.f.draw());
  ASSERT_TRUE(w.f.app.event_editor);
  EXPECT_EQ(w.f.app.event_editor->event_id, other.id);
  EXPECT_EQ(w.f.app.event_editor->page, 1) << "on the same page";
  // With unsaved changes it stays on its event.
  w.f.app.event_editor->title = "Geändert";
  // The selection goes back to the first event, but loading it now would overwrite the changed
  // title, so the editor stays where it is.
  w.f.snapshot().selected_event_space_id = w.listed().id;
  w.f.ui.frames(1, w.f.draw());
  EXPECT_EQ(w.f.app.event_editor->event_id, other.id);
}

}  // namespace
}  // namespace quarn::app::administration
