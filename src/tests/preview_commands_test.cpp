/*
 * Applies commands to sample snapshots through apply_preview_command and checks what the preview
 * answers in place of a real server, audio device or session. The return value tells whether the
 * general notice is to be shown; the outcome itself lies in the snapshot, often as a ResultMarker
 * made from the request's id. Each case works on a copy or a fresh snapshot, so none sees the
 * changes of another. Where a command must leave no trace, the snapshot is compared with the state
 * before it, field by field.
 */
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quarn/app/app/command_dispatch.hpp"
#include "quarn/app/app/preview_snapshot.hpp"
#include "quarn/app/runtime/connection_test_task.hpp"

namespace quarn::app {
namespace {

using core::SecretString;

// The parts of a preview snapshot that any command could change.
void expect_same_preview(const RuntimeSnapshot& a, const RuntimeSnapshot& b) {
  EXPECT_EQ(a.account, b.account);
  EXPECT_EQ(a.server_key, b.server_key);
  // The next line dereferences both lists. ASSERT leaves only this helper, so the calling test
  // goes on after a failure here.
  ASSERT_TRUE(a.event_spaces && b.event_spaces);
  EXPECT_EQ(*a.event_spaces, *b.event_spaces);
  EXPECT_EQ(a.selected_event_space_id, b.selected_event_space_id);
  EXPECT_EQ(a.broadcast, b.broadcast);
  EXPECT_EQ(a.config_in_use, b.config_in_use);
  EXPECT_EQ(a.input_devices, b.input_devices);
  EXPECT_EQ(a.selections, b.selections);
  EXPECT_EQ(a.stream_status, b.stream_status);
  EXPECT_EQ(a.listeners, b.listeners);
  EXPECT_EQ(a.latency, b.latency);
  EXPECT_EQ(a.error_text, b.error_text);
  EXPECT_EQ(a.busy, b.busy);
  EXPECT_EQ(a.password_result, b.password_result);
  // From here on several dialogs are compared by presence alone, so the check sees one opened or
  // closed but not an edit inside it.
  EXPECT_EQ(a.live_translation.has_value(), b.live_translation.has_value());
  EXPECT_EQ(a.live_translation_result, b.live_translation_result);
  EXPECT_EQ(a.audience.has_value(), b.audience.has_value());
  EXPECT_EQ(a.audience_result, b.audience_result);
  EXPECT_EQ(a.encoder_access.has_value(), b.encoder_access.has_value());
  EXPECT_EQ(a.encoder_result, b.encoder_result);
  EXPECT_EQ(a.duplication, b.duplication);
  EXPECT_EQ(a.duplication_result, b.duplication_result);
  EXPECT_EQ(a.pending_select, b.pending_select);
  // These are shared pointers: equal means the same object, so a glossary replaced by an equal
  // copy counts as a change.
  EXPECT_EQ(a.glossary_desk.open, b.glossary_desk.open);
  EXPECT_EQ(a.glossary_desk.version_view, b.glossary_desk.version_view);
  EXPECT_EQ(a.glossary_result, b.glossary_result);
  EXPECT_EQ(a.issued_setup_code, b.issued_setup_code);
  EXPECT_EQ(a.team_result, b.team_result);
  EXPECT_EQ(a.archive_view.has_value(), b.archive_view.has_value());
  EXPECT_EQ(a.archive_result, b.archive_result);
  EXPECT_EQ(a.statistics.report, b.statistics.report);
  EXPECT_EQ(a.statistics.loading, b.statistics.loading);
  EXPECT_EQ(a.connection_test.plan, b.connection_test.plan);
  EXPECT_EQ(a.connection_test.result, b.connection_test.result);
  EXPECT_EQ(a.connection_test.test_id, b.connection_test.test_id);
  EXPECT_EQ(a.connection_test.running, b.connection_test.running);
  EXPECT_EQ(a.connection_test.cancelled, b.connection_test.cancelled);
  EXPECT_EQ(a.quit, b.quit);
  EXPECT_EQ(a.failed_shutdowns, b.failed_shutdowns);
}

SessionScope preview_scope(const RuntimeSnapshot& s) { return SessionScope{s.server_key, s.account->id}; }

// The "sending" state: devices, selections, a test result and figures, so a command
// that wrongly touches any of them shows.
RuntimeSnapshot busy_preview() {
  RuntimeSnapshot s = demo_snapshot();
  apply_preview_sending(s);
  return s;
}

// Commands that would reach audio, the server or the session only show the notice;
// the statistics report is answered by its preview, silently.
TEST(PreviewCommand, CommandsThatChangeNothing) {
  const RuntimeSnapshot base = busy_preview();
  const SessionScope scope = preview_scope(base);
  const Uuid space = base.event_spaces->front().id;
  struct Case {
    const char* name;
    // A factory, so each case gets its command while it runs; the lambdas that capture by
    // reference read base, scope and space, which outlive the loop.
    std::function<RuntimeCommand()> make;
    bool notice;
  };
  // Several commands name a target the snapshot really has, such as the first space or the first
  // selection. A handler that acted on it would then change something the comparison sees: the
  // gain case asks for -12 on an input that stands at 0.
  const Case cases[] = {
      {"shutdown", [] { return RuntimeCommand{command::Shutdown{}}; }, true},
      {"select", [&] { return RuntimeCommand{command::Select{space, Uuid::new_v4()}}; }, true},
      {"start", [] { return RuntimeCommand{command::Start{}}; }, true},
      {"start_with_inputs", [&] { return RuntimeCommand{command::StartWithInputs{{}, base.selections, {}}}; }, true},
      {"stop", [] { return RuntimeCommand{command::Stop{}}; }, true},
      {"login",
       [] {
         command::Login login;
         login.username = "anna";
         login.password = SecretString("geheim");
         return RuntimeCommand{std::move(login)};
       },
       true},
      {"logout", [] { return RuntimeCommand{command::Logout{}}; }, true},
      {"refresh_devices", [] { return RuntimeCommand{command::RefreshDevices{}}; }, true},
      {"gain", [&] { return RuntimeCommand{command::Gain{base.selections[0].source_id, -12}}; }, true},
      {"monitor", [] { return RuntimeCommand{command::Monitor{sample_id(7), 0, true}}; }, true},
      {"duplicate", [&] { return RuntimeCommand{command::Duplicate{scope, "Kopie", space, 1, Uuid::new_v4()}}; },
       true},
      {"admin",
       [&] {
         return RuntimeCommand{command::Admin{scope, admin_action::SetState{space, 1, false}, Uuid::new_v4()}};
       },
       true},
      {"diagnostic_upload", [] { return RuntimeCommand{command::DiagnosticUpload{"Test", Uuid::new_v4()}}; }, true},
      {"statistics", [&] { return RuntimeCommand{command::Statistics{scope, std::nullopt, Uuid::new_v4(), false}}; },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeSnapshot s = base;
    RuntimeCommand command = c.make();
    EXPECT_EQ(apply_preview_command(s, command), c.notice);
    expect_same_preview(s, base);
  }
}

// Both kinds of password command get the same answer: a failed outcome that echoes server, request
// id and account, with nobody signed out.
TEST(PreviewCommand, PasswordGivesAnUnconfirmedOutcomeForTheCommand) {
  struct Case {
    const char* name;
    std::function<PasswordAction()> action;
    // Empty for a set-up, which happens before any sign-in; the result must echo it as it came,
    // not fill in the sample account.
    std::optional<Uuid> account_id;
  };
  const Case cases[] = {
      {"set-up from the sign-in screen",
       [] {
         return PasswordAction{password_action::Setup{{}, SecretString("CODE_0000"), SecretString("neu-und-lang")}};
       },
       std::nullopt},
      {"change from the account workspace",
       [] { return PasswordAction{password_action::Change{SecretString("alt"), SecretString("neu-und-lang")}}; },
       sample_id(10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeSnapshot s = demo_snapshot();
    const Uuid request = Uuid::new_v4();
    // The address differs from the server key of the sample, "Beispieldaten", so the result can
    // match only if it is taken from the command.
    RuntimeCommand command = command::Password{"https://server.example", c.action(), request, c.account_id};
    EXPECT_TRUE(apply_preview_command(s, command));
    ASSERT_TRUE(s.password_result);
    EXPECT_EQ(s.password_result->server_key, "https://server.example");
    EXPECT_EQ(s.password_result->request_id, request);
    EXPECT_EQ(s.password_result->account_id, c.account_id);
    EXPECT_EQ(s.password_result->outcome, ResultMarker::kFailed);
    EXPECT_FALSE(s.password_result->signed_out);
    EXPECT_TRUE(s.account);  // the session goes on
  }
}

TEST(PreviewCommand, TeamLoadAndDismissSucceedEverythingElseFails) {
  protocol::SetupCode code;
  code.user.id = sample_id(20);
  code.setup_code = SecretString("BEISPIEL_000");
  struct Case {
    const char* name;
    TeamAction action;
    bool succeeded;
    // Whether the issued code is still in the snapshot afterwards. Only dismissing drops it;
    // asking for a new code fails and must not lose the old one.
    bool code_kept;
  };
  const Case cases[] = {
      {"load", team_action::Load{}, true, true},
      {"dismiss the setup code", team_action::ForgetSetupCode{}, true, false},
      {"create an account", team_action::Create{"anna", "Anna"}, false, true},
      {"block a member", team_action::MemberAction{{}, MemberActionKind::Block}, false, true},
      {"issue a setup code", team_action::MemberAction{{}, MemberActionKind::RenewSetupCode}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeSnapshot s = demo_snapshot();
    s.issued_setup_code = std::make_shared<const protocol::SetupCode>(code);
    const Uuid request = Uuid::new_v4();
    RuntimeCommand command = command::Team{preview_scope(s), c.action, request};
    EXPECT_TRUE(apply_preview_command(s, command));
    EXPECT_EQ(s.team_result, c.succeeded ? ResultMarker::succeeded(request) : ResultMarker::failed(request));
    EXPECT_EQ(s.issued_setup_code != nullptr, c.code_kept);
  }
}

// Loading succeeds even with nothing open. Opening a glossary or a version succeeds only for the
// glossary the preview already has open; saving, restoring and the context limit fail.
TEST(PreviewCommand, GlossaryFirstThirdAndFourthKindsSucceedOnTheLoadedGlossary) {
  protocol::Glossary loaded;
  loaded.summary.id = sample_id(30);
  loaded.summary.name = "Kirchenbegriffe";
  loaded.summary.version = 4;
  auto open = std::make_shared<const protocol::Glossary>(loaded);
  // A separate object with version 2, on display before each command. Version 4 is another object,
  // so the pointer comparisons below can tell kept from loaded.
  protocol::Glossary older = loaded;
  older.summary.version = 2;
  auto shown_version = std::make_shared<const protocol::Glossary>(older);
  const Uuid other = sample_id(31);

  // What the command does to the version on display: left alone, closed, or replaced by the open
  // glossary.
  enum class View { Kept, Cleared, Loaded };
  struct Case {
    const char* name;
    GlossaryAction action;
    bool loaded;  // the preview has the glossary open
    bool succeeded;
    View view;
  };
  // Opening the loaded glossary also closes the version view. Asking for its version 2 puts the
  // open object itself on display, whose own version is 4; the preview makes no second glossary
  // for it.
  const Case cases[] = {
      {"load", glossary_action::Load{}, false, true, View::Kept},
      {"context limit", glossary_action::SetContextLimit{2000, 3000}, true, false, View::Kept},
      {"open the loaded glossary", glossary_action::Open{loaded.summary.id}, true, true, View::Cleared},
      {"open another glossary", glossary_action::Open{other}, true, false, View::Kept},
      {"open with nothing loaded", glossary_action::Open{loaded.summary.id}, false, false, View::Kept},
      {"version of the loaded glossary", glossary_action::OpenVersion{loaded.summary.id, 2}, true, true, View::Loaded},
      {"version of another glossary", glossary_action::OpenVersion{other, 2}, true, false, View::Kept},
      {"version with nothing loaded", glossary_action::OpenVersion{loaded.summary.id, 2}, false, false, View::Kept},
      {"save", glossary_action::Save{"Neu", "de", {}, 4, loaded.summary.id}, true, false, View::Kept},
      {"restore a version", glossary_action::RestoreVersion{loaded.summary.id, 2, 4}, true, false, View::Kept},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeSnapshot s = demo_snapshot();
    if (c.loaded) s.glossary_desk.open = open;
    s.glossary_desk.version_view = shown_version;
    const auto open_before = s.glossary_desk.open;
    const Uuid request = Uuid::new_v4();
    RuntimeCommand command = command::Glossary{preview_scope(s), c.action, request};
    EXPECT_TRUE(apply_preview_command(s, command));
    EXPECT_EQ(s.glossary_result, c.succeeded ? ResultMarker::succeeded(request) : ResultMarker::failed(request));
    EXPECT_EQ(s.glossary_desk.open, open_before);
    switch (c.view) {
      case View::Kept: EXPECT_EQ(s.glossary_desk.version_view, shown_version); break;
      case View::Cleared: EXPECT_FALSE(s.glossary_desk.version_view); break;
      case View::Loaded: EXPECT_EQ(s.glossary_desk.version_view, open); break;
    }
  }
}

TEST(PreviewCommand, LiveTranslationAddFailsLoadReplacesTheContext) {
  const Uuid space = sample_id(2);
  const Uuid broadcast = sample_id(3);
  // The empty channel makes this a load; the same command with a channel, as in the first block,
  // is an addition.
  auto load = [&](const RuntimeSnapshot& s, const Uuid& request) {
    return RuntimeCommand{command::LiveTranslation{preview_scope(s), space, broadcast, request, 1, std::nullopt,
                                                   Uuid::new_v4()}};
  };

  {
    SCOPED_TRACE("adding a channel");
    RuntimeSnapshot s = demo_snapshot();
    const Uuid request = Uuid::new_v4();
    // The channel is one the configuration already has, the third of five. The addition fails, and
    // the count below must still be 5.
    RuntimeCommand command = command::LiveTranslation{preview_scope(s), space, broadcast, request, 1,
                                                      s.config_in_use->channels[2], Uuid::new_v4()};
    // False although the addition failed: the command writes its own text to error_text, so the
    // general notice is not raised as well.
    EXPECT_FALSE(apply_preview_command(s, command));
    EXPECT_EQ(s.live_translation_result, ResultMarker::failed(request));
    EXPECT_EQ(s.error_text, "Gestaltungsvorschau · Der Kanal wird nicht am Server hinzugefügt.");
    EXPECT_EQ(s.broadcast->config.channels.size(), 5U);
  }
  struct Case {
    const char* name;
    std::optional<bool> before;  // availability of an earlier context; none: no context
    bool after;
  };
  // An earlier context passes on only its availability: true stays true, false stays false. With
  // none before, live translation counts as available.
  const Case cases[] = {
      {"no context before", std::nullopt, true},
      {"available before", true, true},
      {"unavailable before", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeSnapshot s = demo_snapshot();
    // Tests for presence, not for the value, so the false case also gets its earlier context.
    if (c.before) {
      LiveTranslationDialog earlier;
      // Another space than the command's, so that 77 left in place of 2 would show that the old
      // context was kept.
      earlier.event_space_id = sample_id(77);
      earlier.live_translation_supported = *c.before;
      s.live_translation = earlier;
    }
    const Uuid request = Uuid::new_v4();
    RuntimeCommand command = load(s, request);
    EXPECT_FALSE(apply_preview_command(s, command));
    EXPECT_EQ(s.live_translation_result, ResultMarker::succeeded(request));
    ASSERT_TRUE(s.live_translation);
    EXPECT_EQ(s.live_translation->scope, preview_scope(s));
    EXPECT_EQ(s.live_translation->event_space_id, space);
    EXPECT_EQ(s.live_translation->broadcast_id, broadcast);
    EXPECT_EQ(s.live_translation->live_translation_supported, c.after);
    EXPECT_TRUE(s.live_translation->checked);
    EXPECT_TRUE(s.live_translation->catalog_loaded);
    EXPECT_FALSE(s.error_text);
  }
}

TEST(PreviewCommand, ConnectionRunCancelAndAnotherPlan) {
  RuntimeSnapshot base = demo_snapshot();
  // The inputs go in before the plan is made, so the plan belongs to exactly the state that the
  // cases copy.
  apply_preview_inputs(base);
  const StartPlan own = *start_plan(base);
  StartPlan other = own;
  other.revision += 1;

  {
    SCOPED_TRACE("run for the preview's own plan");
    RuntimeSnapshot s = base;
    // Leftovers of an earlier run; a new run has to clear all three.
    s.connection_test.running = true;
    s.connection_test.cancelled = true;
    s.connection_test.error = core::ErrorKind::Network;
    const Uuid test_id = Uuid::new_v4();
    RuntimeCommand command = command::Connection{own, test_id, false};
    EXPECT_FALSE(apply_preview_command(s, command));
    const ConnectionTestStatus& t = s.connection_test;
    EXPECT_EQ(t.plan, own);
    EXPECT_EQ(t.test_id, test_id);
    EXPECT_FALSE(t.running);
    EXPECT_FALSE(t.cancelled);
    EXPECT_FALSE(t.error);
    ASSERT_TRUE(t.result);
    // The figures fit together: 4,000,000 bytes are 32,000,000 bits, and over 2000 ms that is
    // 16,000,000 bits per second, the same value as max_bps.
    const sender_client::TransferMeasurement fast{4'000'000, 2000, 16'000'000, true};
    EXPECT_DOUBLE_EQ(t.result->rtt_mean_ms, 18.5);
    EXPECT_DOUBLE_EQ(t.result->jitter_ms, 2.4);
    EXPECT_EQ(t.result->max_bps, 16'000'000U);
    EXPECT_EQ(t.result->upload, fast);
    EXPECT_EQ(t.result->download, fast);
    EXPECT_FALSE(low_rate_start_plan(s, own));
  }
  {
    SCOPED_TRACE("cancel for the preview's own plan");
    RuntimeSnapshot s = base;
    const Uuid test_id = Uuid::new_v4();
    RuntimeCommand run = command::Connection{own, test_id, false};
    // The run comes first so that there is a result for the cancel to remove.
    apply_preview_command(s, run);
    // The preview finishes a run at once and leaves running false, so it is set by hand to show
    // that the cancel clears it.
    s.connection_test.running = true;
    RuntimeCommand cancel = command::Connection{own, test_id, true};
    EXPECT_FALSE(apply_preview_command(s, cancel));
    EXPECT_FALSE(s.connection_test.result);
    EXPECT_FALSE(s.connection_test.running);
    EXPECT_TRUE(s.connection_test.cancelled);
  }
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancel for another plan" : "run for another plan");
    // The busy sample already holds a result and its plan. A command for another plan that stored,
    // cleared or cancelled anything would show against the copy.
    RuntimeSnapshot s = busy_preview();
    const RuntimeSnapshot before = s;
    RuntimeCommand command = command::Connection{other, Uuid::new_v4(), cancel};
    EXPECT_FALSE(apply_preview_command(s, command));
    expect_same_preview(s, before);
  }
}

}  // namespace
}  // namespace quarn::app
