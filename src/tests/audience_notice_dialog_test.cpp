// The dialog "Hinweis an Zuhörer" driven like an operator would, against a fake
// runtime: a fresh draft, typing and publishing, the replace and withdraw questions,
// templates, the display time, the closed broadcast and the end of the dialog's scope.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "quarn/app/app/action_guards.hpp"
#include "quarn/app/app/dialog_host.hpp"
#include "quarn/app/audience/audience_notice_dialog.hpp"
#include "quarn/ui/form.hpp"
#include "window_fixture.hpp"

namespace quarn::app {
namespace {

using core::Timestamp;
using testing::WindowFixture;
using ui::WidgetRole;

// Builds a NoticeDialog per scenario: its constructor fills a demo snapshot, opens the dialog and
// answers the first load, so a test starts with an idle, empty draft. From there a test clicks
// widgets by their label, draws frames through settle() and reads the requests with commands().
// The runtime's side is played by hand: answer() writes a result marker for the draft's current
// action into the snapshot, and the next frames carry it into the draft. The snapshot and the
// draft in app are therefore the two states to keep in step, and a command has to be sent before
// its answer is given.
constexpr std::string_view kPublish = "Veröffentlichen";
constexpr std::string_view kTextField = "Standardtext des Hinweises";

// Published 600 seconds ago, so an end or a withdrawal one or two minutes back still lies after
// the publication. Each call makes a new id, which is why tests keep the returned value and
// compare against that same object.
protocol::EventNotice notice(std::optional<Timestamp> expires_at, std::optional<Timestamp> withdrawn_at = {}) {
  const Timestamp now = Timestamp::now();
  return protocol::EventNotice{Uuid::new_v4(), {"Bitte Handys stumm schalten.", {}}, Timestamp{now.seconds - 600, 0},
                               expires_at, std::nullopt, withdrawn_at};
}
// Counts from the clock at the time of the call; a negative number gives the past, so -2 is 120
// seconds ago.
Timestamp in_minutes(std::int64_t minutes) { return Timestamp{Timestamp::now().seconds + minutes * 60, 0}; }

// A plain local object instead of a TEST_F fixture, so one test can open several dialogs side by
// side, each with its own current notice and templates.
struct NoticeDialog : WindowFixture {
  explicit NoticeDialog(std::optional<protocol::EventNotice> current = std::nullopt,
                        std::vector<event_config::NoticeTemplate> templates = {}) {
    // The demo snapshot comes first because it replaces everything; the notice and the templates
    // are then laid over its broadcast, all before the dialog opens and reads them.
    snapshot() = demo_snapshot();
    snapshot().broadcast->listener_notice = std::move(current);
    snapshot().broadcast->config.notice_templates = std::move(templates);
    // A fixed zone keeps the displayed times independent of the machine that runs the tests.
    app.local_zone = core::TimeZone::named("Europe/Berlin").value();
    open_audience_notice(app);
    // Opening must send one command, a Load. Taking it out of the list here lets a test count only
    // what its own clicks send.
    const auto loads = commands();
    EXPECT_EQ(loads.size(), 1U);
    // EXPECT does not stop the constructor, and ASSERT cannot be used in one, so the emptiness
    // check has to stand before front().
    EXPECT_TRUE(!loads.empty() && std::holds_alternative<audience_action::Load>(loads.front().action));
    answer_load(true);
  }
  // Valid only while the dialog is open. After a close, tests look at app.audience_notice itself;
  // answer(), type() and status() are not for that state either, or only if they do not reach the
  // draft.
  AudienceNoticeDraft& draft() { return *app.audience_notice; }
  // Picks the audience commands out of everything sent and drops the rest. A second call returns
  // only what came after the first, so reading the list also clears it for the next step.
  std::vector<command::Audience> commands() {
    std::vector<command::Audience> out;
    for (RuntimeCommand& c : sent()) {
      if (auto* a = std::get_if<command::Audience>(&c)) out.push_back(std::move(*a));
    }
    return out;
  }
  // Copies scope, space and broadcast from the draft, because a load counts only for the draft it
  // belongs to. Calling it again replaces the earlier answer, which is how a test turns support
  // off after the constructor turned it on.
  void answer_load(bool supported) {
    AudienceDialog state;
    state.scope = draft().scope;
    state.event_space_id = draft().space_id;
    state.broadcast_id = draft().event_id;
    state.loaded = state.checked = true;
    state.supported = supported;
    snapshot().audience = state;
    answer(true);
  }
  // The marker carries the draft's current action id, since an outcome with another id is ignored.
  // Without an error argument an older error text is cleared, and the final settle() lets the
  // dialog take the outcome in.
  void answer(bool succeeded, std::optional<std::string> error = std::nullopt) {
    snapshot().audience_result =
        succeeded ? ResultMarker::succeeded(draft().action_id) : ResultMarker::failed(draft().action_id);
    snapshot().error_text = std::move(error);
    snapshot().busy = false;
    settle();
  }
  // One frame is not enough: a click handled in one frame may change what is drawn only in a later
  // one, such as a question that opens or a button that becomes enabled.
  void settle() {
    for (int i = 0; i < 4; ++i) frame();
  }
  // The click gives the field the focus that the typed characters need.
  void type(std::string_view text) {
    ui.click(kTextField, draw(), WidgetRole::TextField);
    ui.type_text(text, draw());
    settle();
  }
  // Null means that the button is not drawn at all, which tests tell apart from a button that is
  // drawn but disabled.
  const ui::WidgetInfo* button(std::string_view label) { return ui.find(label, WidgetRole::Button); }
  bool enabled(std::string_view label) { return ui.get(label, WidgetRole::Button).enabled; }
  bool shows(std::string_view text) { return ui.find(text) != nullptr; }
  // A missing status and an empty one both come out as "", so comparing with "" means that the
  // footer says nothing.
  std::string status() { return std::string(audience_footer_status(draft()).value_or("")); }
};

TEST(AudienceNoticeDialog, AFreshDraftIsQuietTypingMakesItPublishableAndASuccessConfirmsIt) {
  NoticeDialog f;
  EXPECT_TRUE(f.shows("Gottesdienst · Für die aktuelle Übertragung")) << f.ui.describe_records();
  EXPECT_TRUE(f.shows("Zurzeit ist kein Hinweis veröffentlicht."));
  // The empty text cannot be published, yet an untouched draft is not blamed for it: the button is
  // off and the hint stays away.
  EXPECT_FALSE(f.shows(kNoticeInvalidHint));
  EXPECT_EQ(f.status(), "");
  EXPECT_FALSE(f.enabled(kPublish));
  EXPECT_EQ(f.button(ui::kDiscardLabel), nullptr);

  f.type("Kaffee im Saal");
  EXPECT_EQ(f.draft().text.primary, "Kaffee im Saal");
  EXPECT_EQ(f.status(), "Noch nicht veröffentlicht");
  EXPECT_NE(f.button(ui::kDiscardLabel), nullptr);
  // "Kaffee im Saal" has 6 + 1 + 2 + 1 + 4 = 14 characters, blanks included.
  EXPECT_TRUE(f.shows("14 / 200 Zeichen · Reiner Text"));
  ASSERT_TRUE(f.enabled(kPublish));

  f.ui.click(kPublish, f.draw(), WidgetRole::Button);
  auto sent = f.commands();
  ASSERT_EQ(sent.size(), 1U);
  const auto& publish = std::get<audience_action::Publish>(sent.front().action);
  EXPECT_EQ(publish.text.primary, "Kaffee im Saal");
  EXPECT_FALSE(publish.duration_minutes);
  EXPECT_FALSE(publish.seen);  // the broadcast has no notice to replace
  EXPECT_EQ(sent.front().request_id, f.draft().action_id);

  // Only the busy flag is cleared, with no result marker. The draft must go on waiting, because an
  // idle runtime does not say how this action ended.
  f.snapshot().busy = false;
  f.settle();
  EXPECT_EQ(f.status(), "Wird bestätigt …");
  EXPECT_FALSE(f.enabled("Schließen"));
  EXPECT_EQ(f.button(ui::kDiscardLabel), nullptr);
  f.ui.press_key(ImGuiKey_Escape, f.draw());
  f.settle();
  ASSERT_TRUE(f.app.audience_notice);  // pending: Escape keeps it open

  f.answer(true);
  EXPECT_EQ(f.status(), "Bestätigt");
  // The same text cannot be published a second time by another click.
  EXPECT_FALSE(f.enabled(kPublish));
  EXPECT_EQ(f.draft().text.primary, "Kaffee im Saal");  // the text stays in the dialog
  f.ui.click("Schließen", f.draw(), WidgetRole::Button);
  f.settle();
  EXPECT_FALSE(f.app.audience_notice);  // published: nothing to discard
}

// Whether the question appears depends on the notice still being active. Asking about one that has
// expired or was withdrawn would be pointless, as listeners no longer see it.
TEST(AudienceNoticeDialog, PublishingOverAnActiveNoticeAsksAnExpiredOneIsReplacedAtOnce) {
  struct Case {
    const char* name;
    protocol::EventNotice current;
    bool asks;
    std::string_view state_word;
  };
  const Case cases[] = {
      {"active without an end", notice(std::nullopt), true, "Veröffentlicht · "},
      {"active until later", notice(in_minutes(30)), true, "Veröffentlicht · "},
      {"expired", notice(in_minutes(-1)), false, "Abgelaufen · "},
      {"withdrawn", notice(std::nullopt, in_minutes(-2)), false, "Zurückgezogen · "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NoticeDialog f(c.current);
    // The expected line takes a slightly later clock reading than the case did. That is harmless
    // because every end and withdrawal lies at least a minute away from now.
    const std::string line = notice_status_line(c.current, f.app.local_zone, Timestamp::now());
    EXPECT_TRUE(line.starts_with(c.state_word)) << line;
    EXPECT_TRUE(f.shows(line)) << f.ui.describe_records();
    // Withdrawing is offered under the same condition as the replace question: only an active
    // notice can be taken back.
    EXPECT_EQ(f.button("Hinweis zurückziehen …") != nullptr, c.asks);
    f.type("Neu");
    f.ui.click(kPublish, f.draw(), WidgetRole::Button);
    f.settle();
    auto sent = f.commands();
    if (c.asks) {
      // The first click only opens the question. The list is read again after the second click, so
      // the checks below hold for both branches.
      EXPECT_TRUE(sent.empty());
      ASSERT_TRUE(f.draft().confirmation);
      EXPECT_NE(f.button("Ersetzen und veröffentlichen"), nullptr);
      f.ui.click("Ersetzen und veröffentlichen", f.draw(), WidgetRole::Button);
      f.settle();
      sent = f.commands();
      EXPECT_FALSE(f.draft().confirmation);
    }
    ASSERT_EQ(sent.size(), 1U);
    const auto& publish = std::get<audience_action::Publish>(sent.front().action);
    EXPECT_EQ(publish.seen, c.current);  // names the notice it replaces, active or not
    EXPECT_EQ(publish.text.primary, "Neu");
    EXPECT_EQ(f.draft().pending, AudiencePending::publish);
  }
}

// The question is opened twice: once to cancel it, once to confirm it. The command list is checked
// after the cancel, so the single Withdraw found later can only come from the second round.
TEST(AudienceNoticeDialog, WithdrawingAsksAndCancellingTheQuestionSendsNothing) {
  const protocol::EventNotice current = notice(in_minutes(20));
  NoticeDialog f(current);
  ASSERT_TRUE(f.enabled("Hinweis zurückziehen …"));
  f.ui.click("Hinweis zurückziehen …", f.draw(), WidgetRole::Button);
  f.settle();
  EXPECT_NE(f.button("Zurückziehen"), nullptr);
  f.ui.click("Zurück", f.draw(), WidgetRole::Button);
  f.settle();
  EXPECT_FALSE(f.draft().confirmation);
  EXPECT_TRUE(f.commands().empty());

  f.ui.click("Hinweis zurückziehen …", f.draw(), WidgetRole::Button);
  f.settle();
  f.ui.click("Zurückziehen", f.draw(), WidgetRole::Button);
  f.settle();
  const auto sent = f.commands();
  ASSERT_EQ(sent.size(), 1U);
  const auto& withdraw = std::get<audience_action::Withdraw>(sent.front().action);
  // The command carries the whole notice that the dialog showed, not just an order to withdraw
  // whatever is current.
  EXPECT_EQ(withdraw.seen, current);
  // A withdrawal shares the value "other" with a load; only a publication has its own, because
  // only its success marks the text as saved.
  EXPECT_EQ(f.draft().pending, AudiencePending::other);

  f.answer(false, "Der Hinweis wurde inzwischen geändert.");
  EXPECT_EQ(f.draft().message, "Der Hinweis wurde inzwischen geändert.");
  EXPECT_TRUE(f.shows("Der Hinweis wurde inzwischen geändert."));
  EXPECT_FALSE(error_banner_text(f.app, f.snapshot()));  // said once, in the dialog
  f.ui.click("Serverstand prüfen", f.draw(), WidgetRole::Button);
  const auto reload = f.commands();
  ASSERT_EQ(reload.size(), 1U);
  EXPECT_TRUE(std::holds_alternative<audience_action::Load>(reload.front().action));
  // Starting a new action clears the old failure text at once, before any answer arrives.
  EXPECT_FALSE(f.draft().message);
}

TEST(AudienceNoticeDialog, ATemplateFillsTheTextUntilTheDraftIsReset) {
  const std::vector<event_config::NoticeTemplate> templates = {
      {"Kollekte", {"Die Kollekte ist für die Jugend.", {{"en", "Collection for the youth."}}}},
      {"Kaffee", {"Kaffee im Saal.", {}}}};
  NoticeDialog f(std::nullopt, templates);
  ASSERT_NE(f.ui.find("Hinweisvorlage", WidgetRole::ComboBox), nullptr) << f.ui.describe_records();
  EXPECT_TRUE(f.ui.get("Hinweisvorlage", WidgetRole::ComboBox).enabled);

  f.ui.click("Hinweisvorlage", f.draw(), WidgetRole::ComboBox);
  f.settle();
  f.ui.click("Kollekte", f.draw(), WidgetRole::Selectable);
  f.settle();
  // Index 0 stands for no template, so the first entry of the list, templates[0], is index 1.
  EXPECT_EQ(f.draft().template_index, 1U);
  EXPECT_EQ(f.draft().text, templates[0].text);
  EXPECT_FALSE(f.ui.get("Hinweisvorlage", WidgetRole::ComboBox).enabled);  // changed: the row locks

  // Discarding resets the draft inside the open dialog, and the template row becomes usable again.
  f.ui.click(ui::kDiscardLabel, f.draw(), WidgetRole::Button);
  f.settle();
  EXPECT_EQ(f.draft().template_index, 0U);
  EXPECT_EQ(f.draft().text, event_config::LocalizedText{});
  EXPECT_EQ(f.draft().minutes, "5");
  EXPECT_TRUE(f.ui.get("Hinweisvorlage", WidgetRole::ComboBox).enabled);

  // Typing by hand locks the row just as picking a template does, so a pick cannot overwrite text
  // that is already there.
  f.type("x");
  EXPECT_FALSE(f.ui.get("Hinweisvorlage", WidgetRole::ComboBox).enabled);

  // Without templates the row is not drawn at all, rather than shown disabled.
  NoticeDialog none;
  EXPECT_EQ(none.ui.find("Hinweisvorlage", WidgetRole::ComboBox), nullptr);
}

TEST(AudienceNoticeDialog, TheMinutesFieldShowsOnlyWithAutoHideAndKeepsItsText) {
  NoticeDialog h;
  h.type("Pause");
  EXPECT_EQ(h.ui.find("Anzeigedauer in Minuten", WidgetRole::TextField), nullptr);
  h.ui.click("Automatisch ausblenden", h.draw());
  h.settle();
  ASSERT_TRUE(h.draft().auto_hide);
  ASSERT_NE(h.ui.find("Anzeigedauer in Minuten", WidgetRole::TextField), nullptr);
  h.ui.click("Anzeigedauer in Minuten", h.draw(), WidgetRole::TextField);
  // The field starts with "5", and typing goes to its end: "5" plus "0077" would be "50077", of
  // which four characters remain. 5007 lies above the limit of 1440, hence the hint.
  h.ui.type_text("0077", h.draw());
  h.settle();
  EXPECT_EQ(h.draft().minutes, "5007");  // four characters at most
  EXPECT_TRUE(h.shows(kNoticeInvalidHint));
  EXPECT_FALSE(h.enabled(kPublish));

  NoticeDialog f;
  f.type("Pause");
  f.ui.click("Automatisch ausblenden", f.draw());
  // Set in the draft before the field is clicked, because an active ImGui input works on its own
  // copy of the text. Adding "5" to "000" gives "0005", which still fits four characters and is
  // sent as the number 5.
  f.draft().minutes = "000";
  f.settle();
  f.ui.click("Anzeigedauer in Minuten", f.draw(), WidgetRole::TextField);
  f.ui.type_text("5", f.draw());
  f.settle();
  EXPECT_EQ(f.draft().minutes, "0005");
  EXPECT_FALSE(f.shows(kNoticeInvalidHint));
  ASSERT_TRUE(f.enabled(kPublish));
  f.ui.click(kPublish, f.draw(), WidgetRole::Button);
  const auto sent = f.commands();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(std::get<audience_action::Publish>(sent.front().action).duration_minutes, 5U);

  NoticeDialog g;
  g.draft().auto_hide = true;
  g.draft().minutes = "12";
  g.settle();
  // Switching off changes only the flag. The typed minutes stay in the draft and would be back on
  // the next switch.
  g.ui.click("Automatisch ausblenden", g.draw());
  g.settle();
  EXPECT_FALSE(g.draft().auto_hide);
  EXPECT_EQ(g.ui.find("Anzeigedauer in Minuten", WidgetRole::TextField), nullptr);
  EXPECT_EQ(g.draft().minutes, "12");
}

TEST(AudienceNoticeDialog, AClosedBroadcastOrAServerWithoutNoticesSaysSoAndPublishesNothing) {
  NoticeDialog unsupported;
  // The constructor has already answered with support, so this second answer overrides it.
  unsupported.answer_load(false);
  unsupported.type("Hallo");
  EXPECT_TRUE(unsupported.shows(kNoticeUnsupported));
  EXPECT_FALSE(unsupported.enabled(kPublish));

  NoticeDialog closed(notice(std::nullopt));
  // Any time in the past will do as an end. Support stays reported as present, so only the closed
  // broadcast can be what blocks the buttons.
  closed.snapshot().broadcast->ended_at = Timestamp{1, 0};
  closed.type("Hallo");
  ASSERT_TRUE(closed.app.audience_notice);  // the end of the broadcast does not close it
  EXPECT_TRUE(closed.shows(kNoticeBroadcastClosed));
  EXPECT_FALSE(closed.shows(kNoticeUnsupported));
  EXPECT_FALSE(closed.enabled(kPublish));
  // The notice has no end and still counts as active, so the button is drawn, but disabled.
  EXPECT_FALSE(closed.enabled("Hinweis zurückziehen …"));
  EXPECT_EQ(closed.draft().text.primary, "Hallo");  // the form stays editable while idle
}

TEST(AudienceNoticeDialog, ClosingWithTextAsksAndASignOutClosesWithoutAQuestion) {
  NoticeDialog f;
  f.type("Entwurf");
  f.ui.click("Schließen", f.draw(), WidgetRole::Button);
  f.settle();
  // With unsaved text the close button only raises this flag; the dialog goes away after the
  // second answer.
  ASSERT_TRUE(f.draft().discard_open);
  EXPECT_NE(f.button("Weiter bearbeiten"), nullptr);
  f.ui.click("Verwerfen und schließen", f.draw(), WidgetRole::Button);
  f.settle();
  EXPECT_FALSE(f.app.audience_notice);

  NoticeDialog g;
  g.type("Entwurf");
  // Removing the account ends the scope the draft was made for. The draft goes without a question
  // although it holds text, and nothing is sent on the way out.
  g.snapshot().account.reset();
  g.settle();
  EXPECT_FALSE(g.app.audience_notice);
  EXPECT_TRUE(g.commands().empty());
}

TEST(AudienceNoticeDialog, LanguageVersionsAreSwitchedOnAndOffAndKeepTheirText) {
  NoticeDialog f;
  f.type("Hallo");
  f.ui.click("Weitere Textfassungen", f.draw(), WidgetRole::Button);
  f.settle();
  f.ui.click("Englisch", f.draw(), WidgetRole::Checkbox);
  f.settle();
  // Ticking the box adds an empty entry at once, before anything is typed.
  ASSERT_TRUE(f.draft().text.translations.contains("en"));
  f.ui.click("Standardtext des Hinweises · Englisch", f.draw(), WidgetRole::TextField);
  f.ui.type_text("Hello", f.draw());
  f.settle();
  EXPECT_EQ(f.draft().text.translations.at("en"), "Hello");

  f.ui.click("Englisch", f.draw(), WidgetRole::Checkbox);
  f.settle();
  // The entry leaves the text that would be published, while the dialog keeps "Hello" aside and
  // puts it back when the box is ticked again.
  EXPECT_FALSE(f.draft().text.translations.contains("en"));
  f.ui.click("Englisch", f.draw(), WidgetRole::Checkbox);
  f.settle();
  EXPECT_EQ(f.draft().text.translations.at("en"), "Hello");

  // The primary text and the English version are filled, so the new empty Russian one is the only
  // reason for the hint.
  f.ui.click("Russisch", f.draw(), WidgetRole::Checkbox);
  f.settle();
  EXPECT_TRUE(f.shows(kNoticeInvalidHint));  // an empty version does not validate
  EXPECT_FALSE(f.enabled(kPublish));
}

}  // namespace
}  // namespace quarn::app
