/*
 * Checks which commands the guards of handle_command_with_arms stop, and with which error. The
 * real command arms are replaced by one stub with a fixed error, so seeing that error means that
 * the guards let the command through. The guard tests take a signed-in state, add an obstacle such
 * as a running connection test or an active player, run a command to its end and compare the error
 * kind. The start context has a table of its own, because a start command can carry one and it is
 * compared with the current state ahead of the other guards.
 */
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "quarn/app/runtime/command_handler.hpp"
#include "quarn/app/runtime/runtime_state.hpp"

namespace quarn::app {
namespace {

namespace asio = boost::asio;
using core::ErrorKind;

// The arms here only say "the guards let it through".
constexpr ErrorKind kPassed = ErrorKind::RuntimeUnavailable;

// Touches neither the state nor the command, so a result of kPassed depends on the guards alone.
asio::awaitable<StepResult> passed_arm(RuntimeState&, RuntimeCommand&) { co_return std::unexpected(kPassed); }
// Lives at namespace scope and so outlasts each coroutine that is handed it.
const ArmRunner kPassedArms = passed_arm;

// Reports the phase it was built with for its whole life. Since stop() does nothing and
// take_task() gives an empty task, a guard sees the same phase however often it asks.
class FakePlayer : public ArchivePlayer {
 public:
  explicit FakePlayer(PlayerPhase phase) : phase_(phase) {}
  ArchivePlayerStatus status() const override { return {.phase = phase_}; }
  void stop() override {}
  VoidTask take_task() override { return {}; }

 private:
  PlayerPhase phase_;
};

// Runs one command synchronously. The state is passed by reference, so whatever the handler
// changes in it stays visible to the caller, while the command is moved into the coroutine.
StepResult run_handler(RuntimeState& state, RuntimeCommand command) {
  asio::io_context io;
  std::optional<StepResult> out;
  asio::co_spawn(io, handle_command_with_arms(state, std::move(command), kPassedArms), [&out](std::exception_ptr failure, StepResult r) {
    // If the coroutine ended with an exception, the result is left unset, and the expectation
    // below reports it.
    if (!failure) out = r;
  });
  // Returns once the coroutine has finished, so the handler's reference to the local result stays
  // valid for as long as it is needed.
  io.run();
  EXPECT_TRUE(out.has_value());
  // The fallback lets the test go on after a failed expectation instead of throwing on an empty
  // optional.
  return out.value_or(std::unexpected(ErrorKind::Server));
}

// Success is mapped to a kind that no test here expects, so a command that succeeds by surprise
// fails the comparison.
ErrorKind kind_of(const StepResult& result) { return result ? ErrorKind::InvalidServer : result.error(); }

// A signed-in state with one selected event space whose configuration is loaded.
RuntimeState signed_in_state() {
  RuntimeState state = new_runtime_state("/tmp/quarn-frame-test", nullptr);
  protocol::User user;
  user.id = core::Uuid::parse("11111111-1111-4111-8111-111111111111").value();
  state.snapshot.account = user;
  state.snapshot.server_key = "https://vestralink.test/";
  protocol::EventSpace space;
  space.id = core::Uuid::parse("22222222-2222-4222-8222-222222222222").value();
  // The tests rely on this number: a context with revision 6 counts as stale against it.
  space.revision = 7;
  space.status = protocol::SpaceStatus::Inactive;
  // Builds a list holding one copy of the space, so the fields have to be set before this line.
  state.snapshot.event_spaces = std::make_shared<const std::vector<protocol::EventSpace>>(1, space);
  state.snapshot.selected_event_space_id = space.id;
  state.snapshot.config_in_use = space.config;
  return state;
}

// The state must allow a start at this moment, because value() throws when there is no context.
// Tests call it before they add an obstacle or remove the selection.
command::StartWithInputs start_with_context(const RuntimeState& state) {
  command::StartWithInputs start;
  start.context = start_broadcast_context(state.snapshot).value();
  return start;
}

TEST(StartBroadcastContext, NeedsSessionSelectionConfigurationAndNoRunningBroadcast) {
  auto state = signed_in_state();
  const auto context = start_broadcast_context(state.snapshot);
  ASSERT_TRUE(context);
  EXPECT_EQ(context->revision, 7);
  EXPECT_EQ(context->status, protocol::SpaceStatus::Inactive);
  EXPECT_FALSE(context->broadcast_id);

  struct Case {
    const char* name;
    // A plain function pointer is enough, since none of the lambdas in the table captures
    // anything.
    void (*change)(RuntimeSnapshot&);
    bool has_context;
  };
  // An existing broadcast does not block a start by itself. Prepared is fine until an end has been
  // requested, and Archived and Expired are over; Live, Interrupted and Finalizing still stand in
  // the way.
  const std::vector<Case> cases = {
      {"signed out", [](RuntimeSnapshot& s) { s.account.reset(); }, false},
      {"no server key", [](RuntimeSnapshot& s) { s.server_key.clear(); }, false},
      {"nothing selected", [](RuntimeSnapshot& s) { s.selected_event_space_id.reset(); }, false},
      {"selection not listed",
       [](RuntimeSnapshot& s) { s.selected_event_space_id = core::Uuid::parse("33333333-3333-4333-8333-333333333333").value(); },
       false},
      {"no configuration", [](RuntimeSnapshot& s) { s.config_in_use.reset(); }, false},
      {"prepared broadcast",
       [](RuntimeSnapshot& s) {
         s.broadcast.emplace();
         s.broadcast->status = protocol::EventStatus::Prepared;
       },
       true},
      {"prepared with end request",
       [](RuntimeSnapshot& s) {
         s.broadcast.emplace();
         s.broadcast->status = protocol::EventStatus::Prepared;
         s.broadcast->end_requested_at = core::Timestamp{};
       },
       false},
      {"live", [](RuntimeSnapshot& s) { s.broadcast.emplace().status = protocol::EventStatus::Live; }, false},
      {"interrupted", [](RuntimeSnapshot& s) { s.broadcast.emplace().status = protocol::EventStatus::Interrupted; }, false},
      {"finalizing", [](RuntimeSnapshot& s) { s.broadcast.emplace().status = protocol::EventStatus::Finalizing; }, false},
      {"archived", [](RuntimeSnapshot& s) { s.broadcast.emplace().status = protocol::EventStatus::Archived; }, true},
      {"expired", [](RuntimeSnapshot& s) { s.broadcast.emplace().status = protocol::EventStatus::Expired; }, true},
  };
  for (const auto& c : cases) {
    // Each case changes its own copy, so that a cleared account, for example, does not carry over
    // into the next case.
    auto snapshot = state.snapshot;
    c.change(snapshot);
    EXPECT_EQ(start_broadcast_context(snapshot).has_value(), c.has_context) << c.name;
  }
}

// The connection test runs throughout, so a Conflict proves that the context was compared first,
// and ConnectionTesting proves that the context matched.
TEST(CommandHandlerFrame, StartContextIsCheckedBeforeEveryOtherGuard) {
  auto state = signed_in_state();
  auto matching = start_with_context(state);
  state.connection_test_task.emplace();  // a running test would refuse it otherwise

  auto stale = matching;
  // One below the current revision 7, as if the space had been changed after the user pressed
  // start.
  stale.context.revision = 6;
  EXPECT_EQ(kind_of(run_handler(state, stale)), ErrorKind::Conflict);

  auto other_broadcast = matching;
  // The state has no broadcast, so a context that names one cannot match.
  other_broadcast.context.broadcast_id = core::Uuid::parse("44444444-4444-4444-8444-444444444444").value();
  EXPECT_EQ(kind_of(run_handler(state, other_broadcast)), ErrorKind::Conflict);

  // The matching context goes on to the connection-test guard.
  EXPECT_EQ(kind_of(run_handler(state, matching)), ErrorKind::ConnectionTesting);

  // Without a selection there is no current context to compare with. The context that matched a
  // moment ago is now refused as a conflict.
  state.snapshot.selected_event_space_id.reset();
  EXPECT_EQ(kind_of(run_handler(state, matching)), ErrorKind::Conflict);
}

// The same command type can fall on either side: Connection passes when it cancels and is refused
// when it would start another test. Stop is refused too, although active playback lets it through.
TEST(CommandHandlerFrame, RunningConnectionTestLetsOnlyDevicesShutdownAndItsCancelThrough) {
  struct Case {
    const char* name;
    RuntimeCommand command;
    ErrorKind expected;
  };
  command::Connection cancel;
  cancel.cancel = true;
  command::Connection start_test;
  std::vector<Case> cases;
  cases.push_back({"refresh_devices", command::RefreshDevices{}, kPassed});
  cases.push_back({"shutdown", command::Shutdown{}, kPassed});
  cases.push_back({"connection cancel", cancel, kPassed});
  cases.push_back({"connection start", start_test, ErrorKind::ConnectionTesting});
  cases.push_back({"logout", command::Logout{}, ErrorKind::ConnectionTesting});
  cases.push_back({"start_after_connection", command::StartAfterConnection{}, ErrorKind::ConnectionTesting});
  cases.push_back({"select", command::Select{}, ErrorKind::ConnectionTesting});
  cases.push_back({"stop", command::Stop{}, ErrorKind::ConnectionTesting});
  for (auto& c : cases) {
    auto state = signed_in_state();
    // An empty task is enough, because a test counts as running as soon as the optional holds a
    // value.
    state.connection_test_task.emplace();
    EXPECT_EQ(kind_of(run_handler(state, c.command)), c.expected) << c.name;
  }
}

// Monitor and Route are judged by their flag: switching on is refused, switching off passes.
// Commands that stop something or only adjust it stay available during playback.
TEST(CommandHandlerFrame, ActivePlaybackBlocksWhatWouldStartAudio) {
  command::Monitor monitor_on;
  monitor_on.on = true;
  command::Route route_on;
  route_on.enabled = true;
  struct Case {
    const char* name;
    RuntimeCommand command;
    ErrorKind expected;
  };
  std::vector<Case> cases;
  cases.push_back({"preview", command::Preview{}, ErrorKind::ProfileSwitchBlocked});
  cases.push_back({"start", command::Start{}, ErrorKind::ProfileSwitchBlocked});
  cases.push_back({"start_after_connection", command::StartAfterConnection{}, ErrorKind::ProfileSwitchBlocked});
  cases.push_back({"monitor on", monitor_on, ErrorKind::ProfileSwitchBlocked});
  cases.push_back({"monitor off", command::Monitor{}, kPassed});
  cases.push_back({"route on", route_on, ErrorKind::ProfileSwitchBlocked});
  cases.push_back({"route off", command::Route{}, kPassed});
  cases.push_back({"refresh_devices", command::RefreshDevices{}, kPassed});
  cases.push_back({"stop_preview", command::StopPreview{}, kPassed});
  cases.push_back({"gain", command::Gain{}, kPassed});
  cases.push_back({"forget_input", command::ForgetInput{}, kPassed});
  cases.push_back({"stop", command::Stop{}, kPassed});
  cases.push_back({"logout", command::Logout{}, kPassed});
  // Loading, buffering and paused count as active just like playing. With 13 commands and 4 phases
  // this makes 52 runs, each on a fresh state.
  for (const auto active : {PlayerPhase::loading, PlayerPhase::buffering, PlayerPhase::paused, PlayerPhase::playing}) {
    for (auto& c : cases) {
      auto state = signed_in_state();
      state.archive_player = std::make_unique<FakePlayer>(active);
      EXPECT_EQ(kind_of(run_handler(state, c.command)), c.expected)
          << c.name << " with player state " << static_cast<int>(active);
    }
  }

  auto state = signed_in_state();
  // The context is valid, so the context check lets the command pass and the refusal comes from
  // the playback guard.
  auto start = start_with_context(state);
  state.archive_player = std::make_unique<FakePlayer>(PlayerPhase::playing);
  EXPECT_EQ(kind_of(run_handler(state, start)), ErrorKind::ProfileSwitchBlocked);

  // The player object is still there in these phases. What blocks is its phase, not its presence,
  // so a preview may start without the player being removed first.
  for (const auto ended : {PlayerPhase::ended, PlayerPhase::stopped, PlayerPhase::failed}) {
    auto done = signed_in_state();
    done.archive_player = std::make_unique<FakePlayer>(ended);
    EXPECT_EQ(kind_of(run_handler(done, command::Preview{})), kPassed) << static_cast<int>(ended);
  }
}

}  // namespace
}  // namespace quarn::app
