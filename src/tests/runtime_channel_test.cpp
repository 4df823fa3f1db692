/*
 * Exercises the two-way traffic between a window's handle and the runtime loop, with the test
 * itself standing in for the loop. Commands go in through submit_command, which either queues them
 * in a bounded channel or writes the refusal into the handle's own snapshot. Snapshots come back
 * through a slot that holds just the newest one until take_snapshot fetches it. What a refusal
 * records depends on whether the channel is full or its receiver is gone, so the record checks run
 * under both conditions. The last tests pin the default snapshot, what built snapshots share with
 * the state, and the error of a signed-out state.
 */
#include <atomic>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "quarn/app/runtime/command_channel.hpp"
#include "quarn/app/runtime/runtime_handle.hpp"
#include "quarn/app/runtime/runtime_state.hpp"
#include "quarn/app/runtime/snapshot_slot.hpp"
#include "quarn/core/error_kind.hpp"

namespace quarn::app {
namespace {

// Spelled out here instead of being read from the library, so a changed wording of the message
// makes the closed-channel test fail.
constexpr std::string_view kUnavailableText =
    "Die Quarn-Steuerung ist nicht mehr verfügbar. Bitte die App erneut starten.";

// A handle wired to a channel without a runtime thread, so the test plays the loop.
struct Wired {
  CommandChannel channel = make_command_channel(kCommandChannelCapacity);
  RuntimeHandle handle;
  // The handle gets its own copy of the sender while channel.sender stays usable, so a test can go
  // through submit_command or call try_send directly on the same queue.
  Wired() {
    handle.command_sender = channel.sender;
    handle.slot = std::make_shared<SharedSnapshotSlot>();
  }
  // ASSERT_TRUE returns from the enclosing function and therefore needs one that returns void,
  // which rules out doing this in the constructor. Afterwards the queue holds exactly
  // kCommandChannelCapacity stops and the next send is refused.
  void fill() {
    for (std::size_t i = 0; i < kCommandChannelCapacity; ++i) ASSERT_TRUE(submit_command(handle, command::Stop{}));
  }
  // Moving the receiver into a local destroys it at the end of the call, which is what senders
  // then see as Closed. channel.receiver is moved-from afterwards and must not be read again.
  void close() { CommandReceiver dropped(std::move(channel.receiver)); }
};

// Every call draws new ids, so two plans with the same revision still differ. A test that needs a
// matching plan has to keep one and pass that same value again.
StartPlan plan_of(std::int64_t revision) {
  return StartPlan{SessionScope{"https://quarn.example/", Uuid::new_v4()}, Uuid::new_v4(), {}, revision};
}

TEST(CommandChannel, SeventeenthSendIsFullUntilTheLoopTakesOne) {
  Wired w;
  w.fill();
  EXPECT_TRUE(w.handle.snapshot.busy);
  // The accepted stops left busy set. Clearing it by hand shows that the refused logout does not
  // set it again.
  w.handle.snapshot.busy = false;
  EXPECT_FALSE(submit_command(w.handle, command::Logout{}));
  EXPECT_EQ(w.handle.snapshot.error_text, std::string(kCommandChannelFullText));
  EXPECT_FALSE(w.handle.snapshot.busy);

  // Taking one stop frees one place, so the second logout fits. The queue now holds capacity minus
  // one stops followed by that logout, which is why the loop below counts from 1.
  ASSERT_TRUE(w.channel.receiver.try_receive().has_value());
  EXPECT_TRUE(submit_command(w.handle, command::Logout{}));
  EXPECT_TRUE(w.handle.snapshot.busy);
  // Commands come out in the order they went in; the refused one never arrives.
  for (std::size_t i = 1; i < kCommandChannelCapacity; ++i) {
    auto next = w.channel.receiver.try_receive();
    ASSERT_TRUE(next);
    EXPECT_EQ(command_name(*next), "stop");
  }
  auto last = w.channel.receiver.try_receive();
  ASSERT_TRUE(last);
  EXPECT_EQ(command_name(*last), "logout");
  // Two logouts were submitted but one came out; an empty queue here proves that the refused one
  // was not kept for later.
  EXPECT_FALSE(w.channel.receiver.try_receive());
}

TEST(CommandChannel, SendAfterTheReceiverIsGoneIsClosed) {
  Wired w;
  ASSERT_TRUE(submit_command(w.handle, command::Stop{}));
  w.close();
  RuntimeCommand command = command::Shutdown{};
  EXPECT_EQ(w.channel.sender.try_send(command), SendOutcome::Closed);
  EXPECT_FALSE(submit_command(w.handle, command::Shutdown{}));
  EXPECT_EQ(w.handle.snapshot.error_text, std::string(kUnavailableText));
  EXPECT_EQ(w.handle.snapshot.error_text, std::string(core::error_kind_message(core::ErrorKind::RuntimeUnavailable)));
}

TEST(CommandChannel, ReceiverSeesTheEndWhenEverySenderIsGone) {
  CommandChannel channel = make_command_channel(4);
  CommandSender second = channel.sender;
  RuntimeCommand command = command::Stop{};
  ASSERT_EQ(second.try_send(command), SendOutcome::Queued);
  channel.sender.reset();
  // The end needs two things at once: no sender left and nothing queued. Here the copy in second
  // still counts as a sender, although channel.sender was reset.
  EXPECT_FALSE(channel.receiver.finished());
  second.reset();
  EXPECT_FALSE(channel.receiver.finished());  // one command still waits
  ASSERT_TRUE(channel.receiver.try_receive());
  EXPECT_TRUE(channel.receiver.finished());
}

// The records a refused submission writes, for a full and a closed channel.
TEST(SubmitCommand, FailureRecordsByCommand) {
  for (bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "closed" : "full");
    // The error kind separates the two refusals: Network when the queue is full,
    // RuntimeUnavailable when no receiver is left. The upload outcome and the connection test
    // error further down must both carry it.
    const core::ErrorKind kind = closed ? core::ErrorKind::RuntimeUnavailable : core::ErrorKind::Network;
    Wired w;
    if (closed) {
      w.close();
    } else {
      w.fill();
    }
    // A reference, because each refused submission edits the handle's snapshot in place and the
    // checks read the result straight after it.
    auto& s = w.handle.snapshot;
    const Uuid request = Uuid::new_v4();
    const Uuid space = Uuid::new_v4();

    EXPECT_FALSE(submit_command(w.handle, command::Select{space, request}));
    EXPECT_EQ(s.pending_select, (PendingSelect{request, space, ResultMarker::kFailed}));

    EXPECT_FALSE(submit_command(w.handle, command::Admin{{}, admin_action::SetState{}, request}));
    EXPECT_EQ(s.admin_failure, request);
    // Any other refused command clears it.
    EXPECT_FALSE(submit_command(w.handle, command::Stop{}));
    EXPECT_FALSE(s.admin_failure.has_value());

    struct MarkerCase {
      RuntimeCommand command;
      // A pointer to member lets one loop check a different snapshot field for each command. All
      // cases share the id r2, so a marker written to the wrong field leaves the expected one
      // without r2 and the case fails.
      ResultMarker RuntimeSnapshot::*marker;
    };
    const Uuid r2 = Uuid::new_v4();
    MarkerCase cases[] = {
        {command::LiveTranslation{{}, space, {}, r2, 0, std::nullopt}, &RuntimeSnapshot::live_translation_result},
        {command::Audience{{}, audience_action::Load{}, space, {}, r2}, &RuntimeSnapshot::audience_result},
        {command::Encoder{{}, encoder_action::Load{}, space, 0, r2}, &RuntimeSnapshot::encoder_result},
        {command::Duplicate{{}, std::nullopt, space, 0, r2}, &RuntimeSnapshot::duplication_result},
        {command::Glossary{{}, glossary_action::Load{}, r2}, &RuntimeSnapshot::glossary_result},
        {command::Team{{}, team_action::Load{}, r2}, &RuntimeSnapshot::team_result},
        {command::Archive{archive_action::ListBroadcasts{}, {}, space, r2}, &RuntimeSnapshot::archive_result},
    };
    for (auto& c : cases) {
      // Copied before the submission, since the command is moved away there and can't be asked for
      // its name afterwards.
      const std::string name(command_name(c.command));
      EXPECT_FALSE(submit_command(w.handle, std::move(c.command))) << name;
      EXPECT_EQ(s.*c.marker, ResultMarker::failed(r2)) << name;
    }

    const Uuid account = Uuid::new_v4();
    EXPECT_FALSE(submit_command(
        w.handle, command::Password{"https://quarn.example/", password_action::Change{}, request, account}));
    ASSERT_TRUE(s.password_result);
    EXPECT_EQ(*s.password_result,
              (PasswordResult{std::string("https://quarn.example/"), request, account, ResultMarker::kFailed}));

    EXPECT_FALSE(submit_command(w.handle, command::DiagnosticUpload{std::nullopt, request}));
    ASSERT_TRUE(s.diagnostic_upload);
    EXPECT_EQ(s.diagnostic_upload->request_id, request);
    ASSERT_FALSE(s.diagnostic_upload->outcome.has_value());
    EXPECT_EQ(s.diagnostic_upload->outcome.error(), kind);

    const StartPlan plan = plan_of(7);
    const Uuid test = Uuid::new_v4();
    // Leftovers of an earlier test. The refused start must overwrite them, so elapsed_secs goes
    // from 9 to 0 and both flags drop, while the new plan and id are recorded next to the error.
    s.connection_test.running = true;
    s.connection_test.cancelled = true;
    s.connection_test.elapsed_secs = 9;
    // The last field tells a start (false) from a cancel (true); the next test covers refused
    // cancels.
    EXPECT_FALSE(submit_command(w.handle, command::Connection{plan, test, false}));
    EXPECT_EQ(s.connection_test.plan, plan);
    EXPECT_EQ(s.connection_test.test_id, test);
    EXPECT_EQ(s.connection_test.elapsed_secs, 0u);
    EXPECT_FALSE(s.connection_test.running);
    EXPECT_FALSE(s.connection_test.cancelled);
    EXPECT_FALSE(s.connection_test.result);
    EXPECT_EQ(s.connection_test.error, kind);
  }
}

TEST(SubmitCommand, RefusedCancelChangesTheTestOnlyWhenClosedAndItMatches) {
  const StartPlan plan = plan_of(3);
  const Uuid test = Uuid::new_v4();
  auto running = [&] {
    ConnectionTestStatus status;
    status.plan = plan;
    status.test_id = test;
    status.running = true;
    status.elapsed_secs = 4;
    // An empty result object is enough: a non-null pointer shows whether the refusal left the
    // result alone or cleared it.
    status.result = std::make_shared<const sender_client::ConnectionTestResult>();
    return status;
  };
  {
    Wired w;
    w.fill();
    w.handle.snapshot.connection_test = running();
    // With a full channel even a matching cancel leaves the test as it was: still running, not
    // cancelled, result kept and no error.
    EXPECT_FALSE(submit_command(w.handle, command::Connection{plan, test, true}));
    const auto& t = w.handle.snapshot.connection_test;
    EXPECT_TRUE(t.running);
    EXPECT_FALSE(t.cancelled);
    EXPECT_TRUE(t.result);
    EXPECT_FALSE(t.error);
  }
  {
    Wired w;
    w.close();
    w.handle.snapshot.connection_test = running();
    // Another test id or another plan: nothing changes.
    EXPECT_FALSE(submit_command(w.handle, command::Connection{plan, Uuid::new_v4(), true}));
    EXPECT_FALSE(submit_command(w.handle, command::Connection{plan_of(4), test, true}));
    EXPECT_TRUE(w.handle.snapshot.connection_test.running);
    // Plan and id both match and the receiver is gone, so the test is closed locally: running
    // ends, cancelled is set, the result is dropped and the error names the cause.
    EXPECT_FALSE(submit_command(w.handle, command::Connection{plan, test, true}));
    const auto& t = w.handle.snapshot.connection_test;
    EXPECT_FALSE(t.running);
    EXPECT_TRUE(t.cancelled);
    EXPECT_FALSE(t.result);
    EXPECT_EQ(t.error, core::ErrorKind::RuntimeUnavailable);
    EXPECT_EQ(t.test_id, test);
  }
}

TEST(SnapshotSlot, PublishingReplacesAnUntakenSnapshotAndAsksForRepaint) {
  std::atomic<int> repaints = 0;
  SharedSnapshotSlot slot([&] { ++repaints; });
  EXPECT_FALSE(slot.take());

  RuntimeSnapshot first = snapshot_default();
  first.server_key = "first";
  RuntimeSnapshot second = snapshot_default();
  second.server_key = "second";
  slot.publish(std::move(first));
  slot.publish(std::move(second));
  // Repaint is requested once per publication, even though the first snapshot was replaced before
  // anyone took it.
  EXPECT_EQ(repaints, 2);

  auto taken = slot.take();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->server_key, "second");
  EXPECT_FALSE(slot.take());
}

TEST(TakeSnapshot, KeepsTheLastTakenCopyAndItsLocalEditsUntilANewOneIsPublished) {
  Wired w;
  RuntimeSnapshot published = snapshot_default();
  published.server_key = "https://quarn.example/";
  published.busy = false;
  w.handle.slot->publish(std::move(published));
  take_snapshot(w.handle);
  EXPECT_EQ(w.handle.snapshot.server_key, "https://quarn.example/");

  // A failed submission edits the window's copy; without a new publication it stays.
  w.close();
  EXPECT_FALSE(submit_command(w.handle, command::Admin{{}, admin_action::SetState{}, Uuid::new_v4()}));
  // The slot was emptied by the first take, so this call finds nothing and must leave the handle's
  // copy untouched.
  take_snapshot(w.handle);
  EXPECT_EQ(w.handle.snapshot.server_key, "https://quarn.example/");
  EXPECT_TRUE(w.handle.snapshot.admin_failure);
  EXPECT_TRUE(w.handle.snapshot.error_text);

  // The next publication replaces the whole copy, local edits included.
  w.handle.slot->publish(snapshot_default());
  take_snapshot(w.handle);
  EXPECT_EQ(w.handle.snapshot.server_key, "");
  EXPECT_FALSE(w.handle.snapshot.admin_failure);
  EXPECT_FALSE(w.handle.snapshot.error_text);
}

TEST(RuntimeSnapshot, DefaultsAndSharedResults) {
  const RuntimeSnapshot s = snapshot_default();
  EXPECT_FALSE(s.account);
  EXPECT_FALSE(s.busy);
  EXPECT_FALSE(s.quit);
  EXPECT_EQ(s.failed_shutdowns, 0u);
  EXPECT_EQ(s.stream_status.status, "idle");
  EXPECT_FALSE(s.stream_status.error);
  EXPECT_TRUE(s.monitor_channel_id.is_nil());
  EXPECT_EQ(s.pending_select.outcome, ResultMarker::kNoOutcome);
  EXPECT_EQ(s.team_result, ResultMarker{});
  EXPECT_TRUE(s.team_result.request_id.is_nil());
  EXPECT_EQ(s.archive_result.outcome, ResultMarker::kNoOutcome);

  RuntimeState state = new_runtime_state("/tmp/settings", nullptr);
  state.snapshot.connection_test.result = std::make_shared<const sender_client::ConnectionTestResult>();
  state.snapshot.routes[Uuid::new_v4()].status_text = "aktiv";
  const RuntimeSnapshot a = build_snapshot(state);
  const RuntimeSnapshot b = build_snapshot(state);
  // Equal addresses show that both snapshots point to one result object instead of each holding a
  // copy of it.
  EXPECT_EQ(a.connection_test.result.get(), b.connection_test.result.get());
  state.snapshot.routes.begin()->second.status_text = "gestoppt";
  state.snapshot.connection_test.result.reset();
  // Routes are copied by value, so changing the state to "gestoppt" does not reach a snapshot
  // built earlier. The result survives the reset because each snapshot holds its own shared
  // reference.
  EXPECT_EQ(a.routes.begin()->second.status_text, "aktiv");
  EXPECT_TRUE(b.connection_test.result);
}

TEST(RuntimeState, SignedOutStateHasNoEventContext) {
  const RuntimeState state = new_runtime_state("/tmp/settings", nullptr);
  auto context = clone_event_context(state);
  ASSERT_FALSE(context);
  EXPECT_EQ(context.error(), core::ErrorKind::Unauthorized);
  EXPECT_FALSE(state.api_client);
}

}  // namespace
}  // namespace quarn::app
