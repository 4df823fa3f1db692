// The dialog "Übersetzung hinzufügen" driven like an operator would, against a fake
// runtime: the support check, adding once, the language and voice pickers, the
// duplicate hint, the discard question and the end of the dialog's scope.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "quarn/app/app/action_guards.hpp"
#include "quarn/app/app/dialog_host.hpp"
#include "quarn/app/live_channels/live_channel_dialog.hpp"
#include "window_fixture.hpp"

namespace quarn::app {
namespace {

using event_config::TranslationRoute;
using testing::WindowFixture;
using ui::WidgetRole;

// Starts a test with the dialog already open on the sample broadcast. Opening it must send exactly
// one LiveTranslation command without a channel, which is the support check; the constructor takes
// that command out of the queue, so commands() later returns just what the test itself caused. The
// check is still unanswered afterwards, so a test that wants to add something calls answer_check
// first. The test plays the runtime by editing snapshot() and then drawing frames.
struct ChannelDialog : WindowFixture {
  ChannelDialog() {
    snapshot() = demo_snapshot();
    // The sample's device sources get their channels, so the configuration with a new
    // channel passes the configuration rules.
    for (event_config::InputSource& source : snapshot().broadcast->config.sources) {
      source.input_channels = {0};
      source.gains = {1.0F};
    }
    open_live_translation(app);
    const auto checks = commands();
    EXPECT_EQ(checks.size(), 1U);
    EXPECT_TRUE(!checks.empty() && !checks.front().channel);
    snapshot().busy = false;
    settle();
  }
  LiveChannelDraft& draft() { return *app.live_translation; }
  // Empties the queue of sent commands and keeps the LiveTranslation ones; commands of other kinds
  // are dropped. A second call therefore returns only what was sent since the first.
  std::vector<command::LiveTranslation> commands() {
    std::vector<command::LiveTranslation> out;
    for (RuntimeCommand& c : sent()) {
      if (auto* l = std::get_if<command::LiveTranslation>(&c)) out.push_back(std::move(*l));
    }
    return out;
  }
  // The runtime's answer to the pending command: a finished check, or an outcome.
  void answer_check(bool supported) {
    // The support result repeats the draft's own scope, space and event, so that it belongs to the
    // open dialog.
    snapshot().live_translation =
        LiveTranslationDialog{draft().scope, draft().space_id, draft().event_id, supported, true, true};
    answer(true);
  }
  // Ends the pending command. The marker carries the draft's current action_id, the value an add
  // command was sent with as request_id, so call this after the click that sends and before
  // another command starts.
  void answer(bool succeeded, std::optional<std::string> error = std::nullopt) {
    snapshot().live_translation_result =
        succeeded ? ResultMarker::succeeded(draft().action_id) : ResultMarker::failed(draft().action_id);
    snapshot().error_text = std::move(error);
    snapshot().busy = false;
    settle();
  }
  // Enabled states and texts are read from what was drawn last, so a change to the snapshot or the
  // draft shows after further frames; four leave room for popups that open or close over several
  // frames.
  void settle() {
    for (int i = 0; i < 4; ++i) frame();
  }
  bool enabled(std::string_view button) { return ui.get(button, WidgetRole::Button).enabled; }
  bool shows(std::string_view text) { return ui.find(text) != nullptr; }
  // The entries can be clicked only while the list is open, so the click on the picker has to take
  // effect before the entry is looked up.
  void choose(std::string_view picker, std::string_view entry) {
    ui.click(picker, draw(), WidgetRole::ComboBox);
    settle();
    ui.click(entry, draw(), WidgetRole::Selectable);
    settle();
  }
};

TEST(LiveChannelDialog, TheSupportCheckGatesAddingAndOneClickAddsOnce) {
  ChannelDialog f;
  EXPECT_TRUE(f.shows(kLiveChannelChecking)) << f.ui.describe_records();
  EXPECT_FALSE(f.enabled("Hinzufügen"));
  EXPECT_NE(f.ui.find("Gottesdienst · Laufende Übertragung"), nullptr) << f.ui.describe_records();

  f.answer_check(true);
  EXPECT_FALSE(f.shows(kLiveChannelChecking));
  f.snapshot().busy = true;  // another command: no adding, but leaving is fine
  f.settle();
  EXPECT_FALSE(f.enabled("Hinzufügen"));
  EXPECT_TRUE(f.enabled("Abbrechen"));
  f.snapshot().busy = false;
  f.settle();
  ASSERT_TRUE(f.enabled("Hinzufügen"));
  f.ui.click("Hinzufügen", f.draw(), WidgetRole::Button);
  auto sent = f.commands();
  ASSERT_EQ(sent.size(), 1U);
  ASSERT_TRUE(sent.front().channel);
  EXPECT_EQ(sent.front().channel->id, f.draft().channel.id);
  EXPECT_EQ(sent.front().channel->language, "en");
  EXPECT_EQ(sent.front().operation_id, f.draft().operation_id);
  EXPECT_EQ(sent.front().request_id, f.draft().action_id);
  EXPECT_EQ(f.draft().pending, LiveChannelPending::add);

  // Pending: a second click, Escape and "Abbrechen" do nothing.
  f.snapshot().busy = false;
  f.settle();
  EXPECT_FALSE(f.enabled("Hinzufügen"));
  EXPECT_FALSE(f.enabled("Abbrechen"));
  f.ui.click("Hinzufügen", f.draw(), WidgetRole::Button);
  f.ui.press_key(ImGuiKey_Escape, f.draw());
  f.settle();
  EXPECT_TRUE(f.commands().empty());
  ASSERT_TRUE(f.app.live_translation);

  f.answer(true);
  EXPECT_FALSE(f.app.live_translation);  // added: the channel is now the event's
}

TEST(LiveChannelDialog, WithoutSupportOrAfterAFailureARecheckIsOffered) {
  ChannelDialog f;
  f.answer_check(false);
  EXPECT_TRUE(f.shows(kLiveChannelUnsupported));
  EXPECT_FALSE(f.enabled("Hinzufügen"));
  f.ui.click("Erneut prüfen", f.draw(), WidgetRole::Button);
  auto sent = f.commands();
  ASSERT_EQ(sent.size(), 1U);
  // The recheck uses the same command as adding; the empty channel is what makes it a check.
  EXPECT_FALSE(sent.front().channel);
  EXPECT_EQ(f.draft().pending, LiveChannelPending::check);

  f.answer_check(true);
  f.ui.click("Hinzufügen", f.draw(), WidgetRole::Button);
  ASSERT_EQ(f.commands().size(), 1U);
  // The error also goes into the snapshot's error_text, which the window's banner could show a
  // second time; the dialog takes it over as its own message and stays open with the draft.
  f.answer(false, "Die Veranstaltung wurde inzwischen geändert.");
  ASSERT_TRUE(f.app.live_translation);
  EXPECT_EQ(f.draft().message, "Die Veranstaltung wurde inzwischen geändert.");
  EXPECT_TRUE(f.shows("Die Veranstaltung wurde inzwischen geändert."));
  EXPECT_FALSE(error_banner_text(f.app, f.snapshot()));  // said once, in the dialog
  EXPECT_TRUE(f.enabled("Erneut prüfen"));
  EXPECT_TRUE(f.enabled("Hinzufügen"));  // the draft is unchanged and can be sent again
}

// The label is replaced only while it still equals the automatic name of the language being left.
// "Englisch" is that name for "en", so leaving it clears the label; "Französisch (Gemeinde)" is
// not the name of "fr", so the switch to "es" keeps it.
TEST(LiveChannelDialog, AnAutomaticNameFollowsTheLanguageATypedOneStays) {
  ChannelDialog f;
  f.answer_check(true);
  EXPECT_EQ(f.draft().channel.label, "Englisch");
  f.choose("Zielsprache", "Andere Sprache …");
  EXPECT_TRUE(f.draft().other_language);
  EXPECT_EQ(f.draft().channel.language, "");
  EXPECT_EQ(f.draft().channel.label, "");
  ASSERT_NE(f.ui.find("Sprachcode", WidgetRole::TextField), nullptr) << f.ui.describe_records();
  f.ui.click("Sprachcode", f.draw(), WidgetRole::TextField);
  f.ui.type_text("ar", f.draw());
  f.settle();
  EXPECT_EQ(f.draft().channel.language, "ar");
  EXPECT_EQ(f.draft().channel.label, "");  // typing a code never renames

  f.choose("Zielsprache", "Französisch");
  EXPECT_FALSE(f.draft().other_language);
  EXPECT_EQ(f.draft().channel.language, "fr");
  EXPECT_EQ(f.draft().channel.label, "");  // "" was not the name of "ar"

  f.draft().channel.label = "Französisch (Gemeinde)";
  f.choose("Zielsprache", "Spanisch");
  EXPECT_EQ(f.draft().channel.language, "es");
  EXPECT_EQ(f.draft().channel.label, "Französisch (Gemeinde)");
}

TEST(LiveChannelDialog, TheDuplicateHintNamesOnlyATranslationOfTheSameInput) {
  ChannelDialog f;
  f.answer_check(true);
  struct Case {
    std::string_view entry;
    bool hint;
  };
  // The sample has Russian as a translation and German as a direct channel of the sermon.
  const Case cases[] = {{"Russisch", true}, {"Deutsch", false}, {"Spanisch", false}};
  // One dialog goes through the entries in turn, so the hint must also disappear again when the
  // language changes from Russian to German.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    f.choose("Zielsprache", c.entry);
    EXPECT_EQ(f.shows(kLiveChannelDuplicate), c.hint);
  }
}

TEST(LiveChannelDialog, AnotherVoiceIsTypedAsAnIdOfAtMost200Characters) {
  ChannelDialog f;
  f.answer_check(true);
  f.choose("Stimme", "Andere Stimme …");
  EXPECT_TRUE(f.draft().other_voice);
  EXPECT_EQ(std::get<TranslationRoute>(f.draft().channel.route).voice, "default");  // kept for editing
  ASSERT_NE(f.ui.find("Stimmenkennung", WidgetRole::TextField), nullptr) << f.ui.describe_records();
  f.ui.click("Stimmenkennung", f.draw(), WidgetRole::TextField);
  // 250 characters go in and 200 remain: the field cuts the text instead of refusing it.
  f.ui.type_text(std::string(250, 'x'), f.draw());
  f.settle();
  const std::string& voice = std::get<TranslationRoute>(f.draft().channel.route).voice;
  EXPECT_EQ(voice.size(), 200U) << voice;
}

// The first dialog is left as it was opened and closes on the first click. The second has a
// changed label, so "Abbrechen" and Escape both lead to the question: "Weiter bearbeiten" returns
// to the draft, and "Verwerfen und schließen" drops it without sending a command.
TEST(LiveChannelDialog, ClosingAnEditedDraftAsksFirst) {
  ChannelDialog f;
  f.answer_check(true);
  f.ui.click("Abbrechen", f.draw(), WidgetRole::Button);
  f.settle();
  EXPECT_FALSE(f.app.live_translation);  // unchanged: closes at once

  ChannelDialog g;
  g.answer_check(true);
  g.draft().channel.label = "Englisch (live)";
  g.settle();
  g.ui.click("Abbrechen", g.draw(), WidgetRole::Button);
  g.settle();
  ASSERT_TRUE(g.app.live_translation);
  EXPECT_TRUE(g.draft().discard_open);
  EXPECT_NE(g.ui.find("Verwerfen und schließen", WidgetRole::Button), nullptr);
  g.ui.click("Weiter bearbeiten", g.draw(), WidgetRole::Button);
  g.settle();
  EXPECT_FALSE(g.draft().discard_open);
  g.ui.press_key(ImGuiKey_Escape, g.draw());
  g.settle();
  ASSERT_TRUE(g.draft().discard_open);
  g.ui.click("Verwerfen und schließen", g.draw(), WidgetRole::Button);
  g.settle();
  EXPECT_FALSE(g.app.live_translation);
  EXPECT_TRUE(g.commands().empty());
}

TEST(LiveChannelDialog, LosingItsBroadcastOrSessionClosesItWithoutAQuestion) {
  struct Case {
    const char* name;
    std::function<void(RuntimeSnapshot&)> edit;
    std::string_view notice;
  };
  // An empty notice means the dialog goes silently, as after signing out or choosing another
  // event. The three cases about the broadcast itself explain the close.
  const Case cases[] = {
      {"signed out", [](RuntimeSnapshot& s) { s.account.reset(); }, ""},
      {"another event selected", [](RuntimeSnapshot& s) { s.selected_event_space_id = Uuid::new_v4(); }, ""},
      {"the broadcast ended", [](RuntimeSnapshot& s) { s.broadcast->ended_at = core::Timestamp{1, 0}; },
       kLiveChannelBroadcastGone},
      {"the end was requested",
       [](RuntimeSnapshot& s) { s.broadcast->end_requested_at = core::Timestamp{1, 0}; }, kLiveChannelBroadcastGone},
      {"the broadcast is no longer loaded", [](RuntimeSnapshot& s) { s.broadcast.reset(); },
       kLiveChannelBroadcastGone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No answer_check here: the dialog also has to close while its support check is unanswered.
    ChannelDialog f;
    f.draft().channel.label = "getippt";  // an edit would ask before a close by the operator
    f.settle();
    c.edit(f.snapshot());
    f.settle();
    EXPECT_FALSE(f.app.live_translation);
    EXPECT_EQ(visible_notice(f.app).value_or(""), c.notice);
  }
}

TEST(LiveChannelDialog, WithoutARunningBroadcastNothingOpensAndTheNoticeSaysWhy) {
  struct Case {
    const char* name;
    std::function<void(RuntimeSnapshot&)> edit;
  };
  const Case cases[] = {
      {"no broadcast loaded", [](RuntimeSnapshot& s) { s.broadcast.reset(); }},
      {"a prepared broadcast", [](RuntimeSnapshot& s) { s.broadcast->status = protocol::EventStatus::Prepared; }},
      {"no event selected", [](RuntimeSnapshot& s) { s.selected_event_space_id.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The plain fixture is used because ChannelDialog expects the opening to succeed and to send a
    // check. Here open_live_translation must leave the dialog closed, set the notice and send
    // nothing.
    WindowFixture f;
    f.snapshot() = demo_snapshot();
    c.edit(f.snapshot());
    open_live_translation(f.app);
    f.frame();
    f.frame();
    EXPECT_FALSE(f.app.live_translation);
    EXPECT_EQ(visible_notice(f.app).value_or(""), kSelectRunningBroadcastFirst);
    EXPECT_TRUE(f.sent().empty());
  }
}

TEST(LiveChannelDialog, ChoosingOwnModelsNeedsAllThreeBeforeAdding) {
  ChannelDialog f;
  f.answer_check(true);
  EXPECT_EQ(f.ui.find("Transkription", WidgetRole::ComboBox), nullptr);
  f.choose("Anbieterauswahl", "Anbieter auswählen");
  EXPECT_TRUE(f.draft().custom_pipeline);
  for (std::string_view row : {"Transkription", "Übersetzung", "Sprachausgabe"}) {
    EXPECT_NE(f.ui.find(row, WidgetRole::ComboBox), nullptr) << row;
  }
  // Own choices start from the catalogue's default pipeline, so adding is possible at once. The
  // sample must have such a default, or there is nothing to dereference here.
  EXPECT_EQ(f.draft().pipeline, *f.snapshot().ai_catalog->default_pipeline);  // kept from the default
  EXPECT_TRUE(f.enabled("Hinzufügen"));

  // One empty model is enough to block adding. The entry is then chosen through the picker to show
  // that the block lifts once the third model is back.
  f.draft().pipeline.tts.clear();
  f.settle();
  EXPECT_FALSE(f.enabled("Hinzufügen"));
  f.choose("Sprachausgabe", "Beispiel · Sprachausgabe");
  EXPECT_EQ(f.draft().pipeline.tts, f.snapshot().ai_catalog->default_pipeline->tts);
  EXPECT_TRUE(f.enabled("Hinzufügen"));
}

}  // namespace
}  // namespace quarn::app
