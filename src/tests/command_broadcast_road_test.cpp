// The road to a broadcast: the start checks, the signal-check and input commands, and
// the start arms up to the point where they hand over to the server.

#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <boost/asio/thread_pool.hpp>

#include "step_result.hpp"
#include "../runtime/start_checks.hpp"
#include "quarn/core/json/json.hpp"
#include "quarn/app/runtime/broadcast_start.hpp"
#include "quarn/sender_client/http_transport.hpp"
#include "quarn/test_support/icecast_fixture.hpp"
#include "quarn/app/runtime/connection_test_task.hpp"
#include "quarn/app/runtime/saved_routes.hpp"
#include "quarn/app/runtime/signal_check.hpp"
#include "signed_in_runtime.hpp"
#include "streaming_group_fixtures.hpp"
#include "file_text.hpp"

namespace quarn::app {
namespace {

namespace asio = boost::asio;
using core::ErrorKind;
using protocol::Selection;

// Fixed ids let the scripted paths, the snapshot and the group status name the same space. A test
// that needs a mismatch makes a fresh random id with new_v4 instead.
const core::Uuid kRoadSpace = core::Uuid::parse("22222222-2222-4222-8222-222222222222").value();
const core::Uuid kRoadTest = core::Uuid::parse("44444444-2222-4222-8222-222222222222").value();

using testkit::failure_of;

using testkit::read_file;

// Revision and status are parameters because a start is tied to both: a stale revision is refused
// as a conflict, and an inactive space is activated before the prepare. The organisation id is
// constant, and road_event takes it from here so that events and spaces belong together.
protocol::EventSpace road_space(std::int64_t revision, protocol::SpaceStatus status) {
  protocol::EventSpace space;
  space.id = kRoadSpace;
  space.organization_id = core::Uuid::parse("11111111-2222-4333-8444-555555555555").value();
  space.title = "Sonntag";
  space.status = status;
  space.revision = revision;
  space.config = testing::streaming_config();
  return space;
}

// A snapshot signed in, working on the space, with one saved mono input.
RuntimeSnapshot planned_snapshot() {
  RuntimeSnapshot snapshot;
  protocol::User user;
  user.id = core::Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8").value();
  snapshot.account = user;
  snapshot.server_key = "https://vestralink.test";
  // The list is shared as const, so a test that needs another revision or status swaps in a new
  // one-element vector instead of editing the space in place.
  snapshot.event_spaces =
      std::make_shared<const std::vector<protocol::EventSpace>>(1, road_space(4, protocol::SpaceStatus::Active));
  snapshot.selected_event_space_id = kRoadSpace;
  snapshot.selections = {testing::selection(1, testing::mic_profile(), {0})};
  return snapshot;
}

// The last connection test measured `bps` for exactly the saved inputs.
void measured(RuntimeSnapshot& snapshot, std::uint64_t bps) {
  // The plan is taken from the snapshot as it is at this moment, so the space and the selections
  // must be set before this call. Inputs changed afterwards no longer match the stored plan, and
  // the measurement then says nothing about them.
  snapshot.connection_test.plan = start_plan(snapshot);
  snapshot.connection_test.test_id = kRoadTest;
  sender_client::ConnectionTestResult result;
  result.upload.bits_per_second = bps;
  snapshot.connection_test.result = std::make_shared<const sender_client::ConnectionTestResult>(result);
}

// One mono stream needs 128000 bit/s, so 128000 passes and 127999 is the first rate refused. A
// confirmation is valid only where it is needed: with no test, with enough rate, or for inputs
// other than the tested ones, sending one is a conflict, while sending none lets the start pass.
TEST(StartConfirmation, FollowsTheLastMeasurementOfExactlyThesePlans) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> rate;  // none: no test
    int confirmation;                   // 0 none, 1 the needed one, 2 another test id
    bool other_inputs;                  // the check is for other inputs than the tested ones
    std::optional<ErrorKind> expected;
  };
  const Case cases[] = {
      {"no test, no confirmation", std::nullopt, 0, false, std::nullopt},
      {"no test, confirmation", std::nullopt, 1, false, ErrorKind::Conflict},
      {"enough rate", 128000, 0, false, std::nullopt},
      {"enough rate, confirmation", 128000, 1, false, ErrorKind::Conflict},
      {"low rate, none", 127999, 0, false, ErrorKind::ConnectionInsufficient},
      {"low rate, confirmed", 127999, 1, false, std::nullopt},
      {"low rate, other test", 127999, 2, false, ErrorKind::Conflict},
      {"low rate of other inputs", 127999, 0, true, std::nullopt},
      {"low rate of other inputs, old confirmation", 127999, 1, true, ErrorKind::Conflict},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeSnapshot snapshot = planned_snapshot();
    // The measurement has to come before the confirmation and the extra input below, because both
    // are meant to relate to the plan that was measured.
    if (c.rate) measured(snapshot, *c.rate);
    std::optional<LowRateConfirmation> confirmation;
    if (c.confirmation != 0) {
      // Both kinds of confirmation carry the same plan and differ only in the test id, so the
      // "other test" case fails on the id alone. Dereferencing the plan relies on the snapshot
      // having a selected space with a revision above 0, which planned_snapshot gives it.
      confirmation = LowRateConfirmation{*start_plan(snapshot), c.confirmation == 1 ? kRoadTest : core::Uuid::new_v4()};
    }
    // The extra input goes into a copy that is handed to the check. The snapshot and its measured
    // plan keep one input, which is how the case gets a low rate that belongs to other inputs.
    std::vector<Selection> selections = snapshot.selections;
    if (c.other_inputs) selections.push_back(testing::selection(2, testing::mic_profile(), {0, 1}));
    const auto checked = check_start_confirmation(snapshot, selections, confirmation);
    // A passed check becomes an empty optional and a refusal becomes its error kind, so one
    // comparison covers both outcomes in the table.
    EXPECT_EQ(checked ? std::nullopt : std::optional<ErrorKind>(checked.error()), c.expected);
  }
}

// The first two selections take different channels of source 1 and count as one stream, and source
// 2 adds a second. That gives 2 x 128000 = 256000 bit/s; counting selections instead of sources
// would give 384000.
TEST(StartConfirmation, TwoSelectionsOfOneSourceNeedOneStream) {
  StartPlan plan;
  plan.selections = {testing::selection(1, testing::mic_profile(), {0}),
                     testing::selection(1, testing::mic_profile(), {1}),
                     testing::selection(2, testing::mic_profile(), {0, 1})};
  EXPECT_EQ(required_send_rate(plan), 256000U);
  RuntimeSnapshot unsaved = planned_snapshot();
  // A space at revision 0 yields no plan, even though the inputs and the selected space are still
  // in place.
  unsaved.event_spaces =
      std::make_shared<const std::vector<protocol::EventSpace>>(1, road_space(0, protocol::SpaceStatus::Active));
  EXPECT_FALSE(start_plan(unsaved).has_value());
}

// Builds the status that preview_matches_selections accepts for these selections; tests then spoil
// one part of it. The members copy the selections in order, and a next_frame above 0 stands for
// audio that has arrived. The other counters keep their defaults.
StreamGroupState clean_preview(const std::vector<Selection>& selections) {
  StreamGroupState status;
  status.status = "capturing";
  for (const Selection& s : selections) {
    StreamMember member;
    member.state = "preview";
    member.space_id = kRoadSpace;
    member.source_id = s.source_id;
    member.profile = s.profile;
    member.input_channels = s.input_channels;
    member.gain_db = s.gain_db;
    member.capture = CaptureCounters{.next_frame = 4800};
    status.members.push_back(member);
  }
  // The summary is a copy of the first member, so changing members[0] later does not change it.
  // With no selections it stays empty.
  if (!status.members.empty()) status.summary = status.members.front();
  return status;
}

// The "clean" row is the baseline, and each other row changes one thing in it, so a failing row
// points at the one condition that was not honoured. Some rows spoil the second member, which
// shows that looking at the first alone is not enough.
TEST(SignalCheckPredicate, OnlyACleanPreviewOfExactlyTheSelectionsCounts) {
  const std::vector<Selection> selections = {testing::selection(1, testing::mic_profile(), {0}),
                                             testing::selection(2, testing::mic_profile(), {0, 1})};
  struct Case {
    const char* name;
    // Changes a clean status in place. The lambdas index members[0] and members[1] without a
    // check, so they depend on the two selections above.
    std::function<void(StreamGroupState&)> spoil;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"clean", [](StreamGroupState&) {}, true},
      {"starting", [](StreamGroupState& s) { s.status = "starting"; }, false},
      {"group error", [](StreamGroupState& s) { s.error = ErrorKind::AudioInputSilent; }, false},
      {"no frames yet", [](StreamGroupState& s) { s.members[1].capture->next_frame = 0; }, false},
      {"no counters", [](StreamGroupState& s) { s.members[1].capture.reset(); }, false},
      {"dropped frames", [](StreamGroupState& s) { s.members[0].capture->dropped_frames = 1; }, false},
      {"misaligned", [](StreamGroupState& s) { s.members[0].capture->misaligned = true; }, false},
      {"stream error", [](StreamGroupState& s) { s.members[0].capture->stream_error = true; }, false},
      {"counter overflow", [](StreamGroupState& s) { s.members[0].capture->counter_overflow = true; }, false},
      {"sending member", [](StreamGroupState& s) { s.members[0].state = "sending"; }, false},
      {"other gain", [](StreamGroupState& s) { s.members[0].gain_db = 3; }, false},
      {"other channels", [](StreamGroupState& s) { s.members[1].input_channels = {1}; }, false},
      {"other space", [](StreamGroupState& s) { s.members[0].space_id = core::Uuid::new_v4(); }, false},
      {"extra member", [](StreamGroupState& s) { s.members.push_back(s.members[0]); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The status is rebuilt for each row so that one row's damage does not carry over into the
    // next.
    StreamGroupState status = clean_preview(selections);
    c.spoil(status);
    EXPECT_EQ(preview_matches_selections(status, kRoadSpace, selections), c.expected);
  }
  // An empty group and an empty selection list agree with each other, yet they do not count as a
  // signal check: there is no input that could have been heard.
  EXPECT_FALSE(preview_matches_selections(clean_preview({}), kRoadSpace, {}));
}

// The answer hangs on the summary's state. A group without a summary is not taken for a broadcast,
// a "preview" one is a signal check, and a "stopped" one is still a broadcast group, so the
// predicate is not a test for whether something is running.
TEST(SignalCheckPredicate, ABroadcastGroupIsNotASignalCheck) {
  StreamGroupState status;
  EXPECT_FALSE(group_is_not_signal_check(status));
  status.summary = StreamMember{};
  status.summary->state = "preview";
  EXPECT_FALSE(group_is_not_signal_check(status));
  status.summary->state = "stopped";  // a broadcast group that has ended
  EXPECT_TRUE(group_is_not_signal_check(status));
}

TEST(SelectionsAvailable, DevicesMustOfferTheSelectedProfile) {
  const std::vector<Selection> selections = {testing::selection(1, testing::mic_profile(), {0})};
  const std::vector<InputDeviceEntry> devices = {{"Mikrofon", testing::mic_profile()}};
  const auto config = testing::streaming_config();
  EXPECT_TRUE(check_selections_available(config, selections, devices));
  // With no devices listed the refusal is the same as for a device at another rate: the selected
  // profile is not on offer.
  EXPECT_EQ(check_selections_available(config, selections, {}).error(), ErrorKind::AudioProfileChanged);
  // The device keeps its name and differs only in the profile, so finding the name is not enough
  // to accept it.
  const std::vector<InputDeviceEntry> other_rate = {{"Mikrofon", testing::mic_profile(44100)}};
  EXPECT_EQ(check_selections_available(config, selections, other_rate).error(), ErrorKind::AudioProfileChanged);
  // The stream plan's refusal comes first.
  EXPECT_EQ(check_selections_available(config, {}, devices).error(), ErrorKind::AudioRouting);
}

// ---- arms through the handler ------------------------------------------------

class RoadCommands : public testkit::SignedInRuntimeTest {
 protected:
  // Puts the state where a signed-in user would be after choosing a space: Active at revision 4, a
  // configuration in use, one mono input at gain 0 and a device that offers its profile. It starts
  // no group and writes no file, so tests can check for audio.json afterwards.
  static void work_on_space(RuntimeState& state) {
    state.snapshot.event_spaces =
        std::make_shared<const std::vector<protocol::EventSpace>>(1, road_space(4, protocol::SpaceStatus::Active));
    state.snapshot.selected_event_space_id = kRoadSpace;
    state.snapshot.config_in_use = testing::streaming_config();
    state.snapshot.selections = {testing::selection(1, testing::mic_profile(), {0})};
    state.snapshot.input_devices = {{"Mikrofon", testing::mic_profile()}};
  }

  // A group task that runs until it is asked to stop, with a preview status.
  static asio::awaitable<std::monostate> preview_until_stopped(StopFlag stop) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // The flag is polled every 5 ms, so a stop takes effect within about one timer period. The
    // wait suspends the coroutine, which leaves the executor free for the command under test.
    while (!stop->load()) {
      timer.expires_after(std::chrono::milliseconds(5));
      co_await timer.async_wait(asio::use_awaitable);
    }
    co_return std::monostate{};
  }
  // Needs the selections in the snapshot, so work_on_space goes first. The group's selections and
  // status are filled in before the task is spawned, so that whoever sees a running group also
  // sees a matching status. The task ends only through the stop flag, so a test has to stop the
  // group itself or run a command that does.
  static void run_fake_preview(RuntimeState& state, const asio::any_io_executor& executor) {
    state.stream_group.selections = state.snapshot.selections;
    {
      // The status is shared with its readers under this mutex. The block keeps the lock short and
      // releases it before the task is spawned.
      std::lock_guard lock(state.stream_group.state->mutex);
      state.stream_group.state->state = clean_preview(state.snapshot.selections);
    }
    state.stream_group.task = VoidTask::spawn(executor, preview_until_stopped(state.stream_group.stop_flag));
  }

  // Answers with a single source whose id is that of input 1, so the format given here decides
  // whether a preview of that input is accepted. The doubled braces are fmt's way of writing one
  // literal brace.
  void serve_encoder_access(std::string_view format) {
    serve("GET", fmt::format("event-spaces/{}/icecast/encoder-access", kRoadSpace.to_string()), 200,
          fmt::format(R"({{"password":"geheim","listening":true,"sources":[{{"source_id":"{}","label":"Quelle 1",)"
                      R"("server_host":"127.0.0.1","server_port":8000,"tls":false,"mountpoint":"/q1.mp3",)"
                      R"("username":"source","format":"{}"}}]}})",
                      testing::source_uuid(1).to_string(), format));
  }
};

// Reports itself as not finished for as long as it exists, so a route holding it counts as playing
// until the test clears the map.
class FakeReceiver : public RoomReceiver {
 public:
  MonitorReceiverStatus status_snapshot() const override { return {}; }
  bool finished() const override { return false; }
};

// The accepted range is -24 to 36 dB, so 37 and -25 are the nearest values outside it. The third
// row has a legal gain but no running group and fails for that reason. In all three the saved gain
// stays 0 and no file appears, so a refusal leaves no half-stored change.
TEST_F(RoadCommands, GainIsCheckedBeforeAnythingIsStored) {
  struct Case {
    const char* name;
    std::int16_t gain;
    bool group;
    std::optional<ErrorKind> expected;
  };
  const Case cases[] = {
      {"37 dB", 37, true, ErrorKind::AudioGain},
      {"-25 dB", -25, true, ErrorKind::AudioGain},
      {"nothing captures", 6, false, ErrorKind::AudioInputNotReady},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
      work_on_space(state);
      const auto executor = co_await asio::this_coro::executor;
      if (c.group) run_fake_preview(state, executor);
      RuntimeCommand command_1 = command::Gain{testing::source_uuid(1), c.gain};
      auto result = co_await testkit::handle(state, std::move(command_1));
      EXPECT_EQ(failure_of(result), c.expected);
      EXPECT_EQ(state.snapshot.selections[0].gain_db, 0);
      EXPECT_FALSE(std::filesystem::exists(folder / "audio.json"));
      // This also runs in the row where no group was started, so stopping an idle group has to
      // succeed too.
      auto stopped = co_await stop_stream_group(state.stream_group);
      EXPECT_TRUE(stopped);
    });
  }
}

// Both ends of the range are legal values. An accepted gain must reach three places: the snapshot,
// the running group's own copy of the selections, and the file. If the group's copy were missed,
// the capture would go on with the old gain.
TEST_F(RoadCommands, AcceptedGainIsStoredAndApplied) {
  for (const std::int16_t gain : {std::int16_t{-24}, std::int16_t{36}}) {
    run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
      work_on_space(state);
      const auto executor = co_await asio::this_coro::executor;
      run_fake_preview(state, executor);
      RuntimeCommand command_2 = command::Gain{testing::source_uuid(1), gain};
      auto result = co_await testkit::handle(state, std::move(command_2));
      EXPECT_TRUE(result);
      EXPECT_EQ(state.snapshot.selections[0].gain_db, gain);
      EXPECT_EQ(state.stream_group.selections[0].gain_db, gain);
      EXPECT_TRUE(std::filesystem::exists(folder / "audio.json"));
      auto stopped = co_await stop_stream_group(state.stream_group);
      EXPECT_TRUE(stopped);
    });
  }
}

TEST_F(RoadCommands, ForgetInputCases) {
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    work_on_space(state);
    RuntimeCommand command_3 = command::ForgetInput{testing::source_uuid(2)};
    auto unknown = co_await testkit::handle(state, std::move(command_3));
    EXPECT_EQ(failure_of(unknown), ErrorKind::NotFound);

    // A receiver that plays: the check is stopped, the input stays saved.
    const auto executor = co_await asio::this_coro::executor;
      run_fake_preview(state, executor);
    // The random key is enough because the refusal depends on some receiver playing, not on which
    // route it belongs to.
    state.route_receivers.emplace(core::Uuid::new_v4(), std::make_unique<FakeReceiver>());
    RuntimeCommand command_4 = command::ForgetInput{testing::source_uuid(1)};
    auto blocked = co_await testkit::handle(state, std::move(command_4));
    EXPECT_EQ(failure_of(blocked), ErrorKind::ProfileSwitchBlocked);
    // The refused command has already stopped the signal check by the time it answers, so a caller
    // cannot assume that a failure leaves the group as it was. The saved input, in contrast, is
    // untouched.
    EXPECT_FALSE(stream_group_running(state.stream_group));
    EXPECT_EQ(state.snapshot.selections.size(), 1U);
    state.route_receivers.clear();

    // The same command succeeds once the receiver is gone, and it does so with no group running.
    // Forgetting the only input leaves an empty list.
    RuntimeCommand command_5 = command::ForgetInput{testing::source_uuid(1)};
    auto forgotten = co_await testkit::handle(state, std::move(command_5));
    EXPECT_TRUE(forgotten);
    EXPECT_TRUE(state.snapshot.selections.empty());
  });
}

// Only the summary is turned to "sending" here, while the members stay "preview". That is enough
// for both ForgetInput and StopPreview to refuse and to leave the group running, so a broadcast is
// not ended by commands meant for a signal check.
TEST_F(RoadCommands, ForgetInputRefusesWhileABroadcastGroupRuns) {
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    work_on_space(state);
    const auto executor = co_await asio::this_coro::executor;
      run_fake_preview(state, executor);
    {
      // The lock lives in its own block so that it is released before the command is awaited. Held
      // across that call, it would block a handler that reads the group's status.
      std::lock_guard lock(state.stream_group.state->mutex);
      state.stream_group.state->state.summary->state = "sending";
    }
    RuntimeCommand command_6 = command::ForgetInput{testing::source_uuid(1)};
    auto result = co_await testkit::handle(state, std::move(command_6));
    EXPECT_EQ(failure_of(result), ErrorKind::BroadcastActive);
    RuntimeCommand command_7 = command::StopPreview{};
    auto stop_preview = co_await testkit::handle(state, std::move(command_7));
    EXPECT_EQ(failure_of(stop_preview), ErrorKind::BroadcastActive);
    EXPECT_TRUE(stream_group_running(state.stream_group));
    auto stopped = co_await stop_stream_group(state.stream_group);
    EXPECT_TRUE(stopped);
  });
}

TEST_F(RoadCommands, RefusedPreviewLeavesTheRunningSignalCheckAlone) {
  struct Case {
    const char* name;
    std::string_view format;
    bool receiver;
    ErrorKind expected;
  };
  const Case cases[] = {
      {"encoder source not mp3", "aac_lc", false, ErrorKind::EncoderFormat},
      {"route receiver plays", "mp3", true, ErrorKind::ProfileSwitchBlocked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The answer has to be registered before the command runs, because the preview asks for the
    // encoder access and refuses a source that is not mp3.
    serve_encoder_access(c.format);
    run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
      work_on_space(state);
      const auto executor = co_await asio::this_coro::executor;
      run_fake_preview(state, executor);
      if (c.receiver) state.route_receivers.emplace(core::Uuid::new_v4(), std::make_unique<FakeReceiver>());
      // The requested preview uses channel 1 where the saved input uses channel 0. If the refused
      // command had stored anything, the selection checked below would show {1}.
      RuntimeCommand command_8 = command::Preview{testing::selection(1, testing::mic_profile(), {1})};
      auto result = co_await testkit::handle(state, std::move(command_8));
      EXPECT_EQ(failure_of(result), c.expected);
      EXPECT_TRUE(stream_group_running(state.stream_group));
      EXPECT_EQ(state.snapshot.selections[0].input_channels, std::vector<std::uint16_t>{0});
      EXPECT_FALSE(std::filesystem::exists(folder / "audio.json"));
      state.route_receivers.clear();
      auto stopped = co_await stop_stream_group(state.stream_group);
      EXPECT_TRUE(stopped);
    });
  }
}

TEST_F(RoadCommands, StartWithInputsOnAStaleContextIsAConflict) {
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    work_on_space(state);
    auto context = start_broadcast_context(state.snapshot);
    EXPECT_TRUE(context);
    // A fatal gtest assertion returns with a plain return statement, which a coroutine may not
    // contain. So the bodies here use EXPECT and then leave with co_return where the value is
    // needed further on.
    if (!context) co_return;
    context->revision = 3;  // the dialog was built before the last save
    // The inputs are those of the snapshot, so the revision, 3 against the space's 4, is the only
    // thing that does not fit.
    command::StartWithInputs start{*context, state.snapshot.selections, std::nullopt};
    auto result = co_await testkit::handle(state, std::move(start));
    EXPECT_EQ(failure_of(result), ErrorKind::Conflict);
  });
}

TEST_F(RoadCommands, LowRateStartNeedsTheConfirmationOfThatTest) {
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    work_on_space(state);
    // 64000 bit/s is half of what the one mono stream needs. The call follows work_on_space so
    // that the measured plan holds the saved input.
    measured(state.snapshot, 64000);
    RuntimeCommand command_9 = command::Start{};
    auto refused = co_await testkit::handle(state, std::move(command_9));
    EXPECT_EQ(failure_of(refused), ErrorKind::ConnectionInsufficient);

    // The confirmation is built while the gain is still 0 and keeps that plan by value. It is used
    // twice below, first for unchanged inputs and then for changed ones.
    const LowRateConfirmation confirmation{*start_plan(state.snapshot), kRoadTest};
    // Confirmed, the start goes on and ends only where the missing configuration stops it.
    state.snapshot.config_in_use.reset();
    RuntimeCommand command_10 = command::StartAfterConnection{confirmation};
    auto confirmed = co_await testkit::handle(state, std::move(command_10));
    EXPECT_EQ(failure_of(confirmed), ErrorKind::NotFound);

    // The inputs changed since: the old confirmation no longer fits.
    state.snapshot.selections[0].gain_db = 4;
    RuntimeCommand command_11 = command::StartAfterConnection{confirmation};
    auto stale = co_await testkit::handle(state, std::move(command_11));
    // The configuration is still missing at this point, yet the answer is Conflict and not
    // NotFound. The confirmation is therefore judged before the configuration is looked up. A
    // changed gain alone makes the plan a different one.
    EXPECT_EQ(failure_of(stale), ErrorKind::Conflict);
  });
}

// ---- what the start meets on its way to the server ---------------------------

const core::Uuid kRoadBroadcast = core::Uuid::parse("55555555-5555-4555-8555-555555555555").value();

// The id is the one in the ingest path and the organisation is that of road_space, so an event
// from here fits the prepared broadcast. The refusal cases overwrite one of these fields to break
// the match.
protocol::Event road_event(protocol::EventStatus status, std::int64_t revision) {
  protocol::Event event;
  event.id = kRoadBroadcast;
  event.organization_id = road_space(1, protocol::SpaceStatus::Active).organization_id;
  event.title = "Sonntag";
  event.status = status;
  event.revision = revision;
  event.config = testing::streaming_config();
  event.access_mode = "public";
  return event;
}

class StartOnTheServer : public RoadCommands {
 protected:
  // The path is relative because serve takes it that way, while the counting helpers below spell
  // out the full path with /api/v1/, as the recorded requests have it.
  std::string space_path() const { return "event-spaces/" + kRoadSpace.to_string(); }
  std::string prepare_path() const { return "/api/v1/" + space_path() + "/icecast/broadcasts/prepare"; }
  std::string ingest_path() const { return fmt::format("/api/v1/events/{}/ingest/start", kRoadBroadcast.to_string()); }

  void serve_prepare(const protocol::Event& event) {
    serve("POST", space_path() + "/icecast/broadcasts/prepare", 200, core::json::write_text(event));
  }
  // The password argument is a whole JSON fragment with key and trailing comma, not just the
  // value. Passing an empty one leaves the member out of the answer, which is how the case without
  // an encoder password is made.
  void serve_access(std::string_view password, std::string_view format) {
    serve("GET", space_path() + "/icecast/encoder-access", 200,
          fmt::format(R"({{{}"listening":true,"sources":[{{"source_id":"{}","label":"Quelle 1",)"
                      R"("server_host":"127.0.0.1","server_port":8000,"tls":false,"mountpoint":"/q1.mp3",)"
                      R"("username":"source","format":"{}"}}]}})",
                      password, testing::source_uuid(1).to_string(), format));
  }
  // The event in the body is independent of the id in the path, so a test can let the server
  // report an event other than the one asked for. fmt writes the bool as true or false, which is
  // valid JSON as it stands.
  void serve_ingest(const protocol::Event& event, bool ready) {
    serve("POST", fmt::format("events/{}/ingest/start", kRoadBroadcast.to_string()), 200,
          fmt::format(R"({{"event":{},"inputs":[{{"source_id":"{}","endpoint_id":"{}","ready":{}}}]}})",
                      core::json::write_text(event), testing::source_uuid(1).to_string(),
                      core::Uuid::new_v4().to_string(), ready));
  }
};

// Every answer that cannot carry the upload ends the start before a byte is sent: the
// signal check runs on and no upload group is started.
TEST_F(StartOnTheServer, RefusesWhatTheServerCannotBack) {
  using protocol::EventStatus;
  // The prepared event is the good answer from which the bad ones differ. Most rows keep it and
  // spoil the encoder access or the ingest answer instead, so each row has one reason to fail.
  const protocol::Event prepared = road_event(EventStatus::Prepared, 1);
  protocol::Event end_requested = prepared;
  end_requested.end_requested_at = core::Timestamp{sender_client::testkit::kNow, 0};
  protocol::Event foreign = road_event(EventStatus::Live, 2);
  foreign.organization_id = core::Uuid::new_v4();
  protocol::Event other_event = road_event(EventStatus::Live, 2);
  other_event.id = core::Uuid::new_v4();
  const std::string password = R"("password":"geheim",)";
  struct Case {
    const char* name;
    protocol::Event prepared;
    std::string password;
    std::string format;
    protocol::Event reported;
    bool ready;
    ErrorKind expected;
    // Marks how far the start gets. The first four rows fail on the prepare or the encoder access,
    // before the ingest start is requested; the last three fail on what the ingest start answers.
    bool ingest_sent;
  };
  const Case cases[] = {
      {"archived event", road_event(EventStatus::Archived, 3), password, "mp3", prepared, true,
       ErrorKind::EventCannotCapture, false},
      {"end already requested", end_requested, password, "mp3", prepared, true, ErrorKind::EventCannotCapture, false},
      {"no encoder password", prepared, "", "mp3", prepared, true, ErrorKind::EncoderNotConfigured, false},
      {"source not mp3", prepared, password, "aac_lc", prepared, true, ErrorKind::EncoderNotConfigured, false},
      {"input not ready", prepared, password, "mp3", road_event(EventStatus::Live, 2), false,
       ErrorKind::AudioUnavailable, true},
      {"another event reported", prepared, password, "mp3", other_event, true, ErrorKind::AudioUnavailable, true},
      {"another organisation", prepared, password, "mp3", foreign, true, ErrorKind::Server, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The server's request log runs on through the whole loop, so each row is measured as the
    // difference from the counts taken here.
    const std::size_t prepares = count(prepare_path());
    const std::size_t ingests = count(ingest_path());
    serve("GET", space_path(), 200, core::json::write_text(road_space(4, protocol::SpaceStatus::Active)));
    serve_prepare(c.prepared);
    serve_access(c.password, c.format);
    serve_ingest(c.reported, c.ready);
    run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
      work_on_space(state);
      const auto executor = co_await asio::this_coro::executor;
      run_fake_preview(state, executor);
      RuntimeCommand start = command::Start{};
      auto result = co_await testkit::handle(state, std::move(start));
      EXPECT_EQ(failure_of(result), c.expected);
      EXPECT_TRUE(stream_group_running(state.stream_group));
      // Running alone would also be true of an upload group. This second check shows that the
      // group is still the signal check from before the command.
      EXPECT_FALSE(group_is_not_signal_check(stream_group_status(state.stream_group)));
      auto stopped = co_await stop_stream_group(state.stream_group);
      EXPECT_TRUE(stopped);
    });
    // One prepare in each row also means that a refused answer is not asked for again within the
    // same start.
    EXPECT_EQ(count(prepare_path()) - prepares, 1U);
    EXPECT_EQ(count(ingest_path()) - ingests, c.ingest_sent ? 1U : 0U);
  }
}

// A start from the dialog on an inactive space activates it first and prepares at the
// revision the activation gave; an activation that did not take stops there.
TEST_F(StartOnTheServer, ActivatesAnInactiveSpaceFirst) {
  struct Case {
    const char* name;
    protocol::SpaceStatus answered;
    ErrorKind expected;
    std::size_t prepares;
  };
  const Case cases[] = {
      // The prepared event ends the start early; the prepare itself is what counts here.
      {"activated", protocol::SpaceStatus::Active, ErrorKind::EventCannotCapture, 1},
      {"still inactive", protocol::SpaceStatus::Inactive, ErrorKind::Conflict, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t prepares = count(prepare_path());
    serve("GET", space_path(), 200, core::json::write_text(road_space(4, protocol::SpaceStatus::Inactive)));
    // The activation answers with revision 5 where the space was at 4, so the two can be told
    // apart in the prepare request. In the second row the revision rises as well but the status
    // stays Inactive, and that is what stops the start.
    serve("POST", space_path() + "/state", 200, core::json::write_text(road_space(5, c.answered)));
    serve_prepare(road_event(protocol::EventStatus::Archived, 3));
    run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
      work_on_space(state);
      // work_on_space sets an Active space, so the list is replaced here. This has to happen
      // before the context is read, because the context carries the status that the start goes by.
      state.snapshot.event_spaces =
          std::make_shared<const std::vector<protocol::EventSpace>>(1, road_space(4, protocol::SpaceStatus::Inactive));
      const auto executor = co_await asio::this_coro::executor;
      run_fake_preview(state, executor);
      auto context = start_broadcast_context(state.snapshot);
      EXPECT_TRUE(context && context->status == protocol::SpaceStatus::Inactive);
      if (!context) co_return;
      command::StartWithInputs start{*context, state.snapshot.selections, std::nullopt};
      auto result = co_await testkit::handle(state, std::move(start));
      EXPECT_EQ(failure_of(result), c.expected);
      // After a successful activation the snapshot must hold the server's answer, status and
      // revision both. Otherwise the next start context would be built on revision 4.
      if (c.prepares == 1) {
        EXPECT_EQ(state.snapshot.event_spaces->front().status, protocol::SpaceStatus::Active);
        EXPECT_EQ(state.snapshot.event_spaces->front().revision, 5);
      }
      auto stopped = co_await stop_stream_group(state.stream_group);
      EXPECT_TRUE(stopped);
    });
    EXPECT_EQ(count(prepare_path()) - prepares, c.prepares);
    // The log holds the requests of earlier rows too. That does no harm here: a prepare in this
    // test is expected to carry revision 5, and the second row sends none. A value of 4 would mean
    // that the start used the revision from before the activation.
    const auto requests = sent();
    for (const auto& r : requests) {
      if (r.path() != prepare_path()) continue;
      auto body = core::json::parse(r.body);
      EXPECT_TRUE(body && body->is_object());
      if (!body || !body->is_object()) continue;
      auto revision = body->as_object().find("expected_space_revision");
      EXPECT_TRUE(revision != body->as_object().end() && revision->second == core::json::Value(std::int64_t{5}));
    }
  }
}

// A check that never gets clean is waited for only so long; then it is stopped and
// nothing is asked of the server.
TEST_F(StartOnTheServer, ASignalCheckThatNeverGetsCleanRunsOut) {
  serve("GET", space_path(), 200, core::json::write_text(road_space(4, protocol::SpaceStatus::Active)));
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    work_on_space(state);
    // Shortens the handler's wait for a clean check to 100 ms so that the test does not sit
    // through the normal limit.
    state.signal_check_wait = std::chrono::milliseconds(100);
    const auto executor = co_await asio::this_coro::executor;
    run_fake_preview(state, executor);
    {
      std::lock_guard lock(state.stream_group.state->mutex);
      // Without counters no member can show that frames arrived, and "starting" is refused as
      // well. The fake task does not touch the status, so the check stays unclean for the whole
      // wait.
      state.stream_group.state->state.status = "starting";
      for (auto& member : state.stream_group.state->state.members) member.capture.reset();
    }
    RuntimeCommand start = command::Start{};
    auto result = co_await testkit::handle(state, std::move(start));
    EXPECT_EQ(failure_of(result), ErrorKind::AudioInputNotReady);
    // No stop_stream_group is needed in this test, because the handler has stopped the group
    // itself when the wait ran out.
    EXPECT_FALSE(stream_group_running(state.stream_group));
  });
  EXPECT_EQ(count(prepare_path()), 0U);
}

// A group that cannot start after the file already names the new inputs: the file gets
// back what it held, so it and the inputs on screen agree.
TEST_F(RoadCommands, AFailedCheckStartPutsTheSavedInputsBack) {
  // An mp3 source gets the preview past the format check, so that it reaches the point where the
  // file is written and the group started.
  serve_encoder_access("mp3");
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    work_on_space(state);
    // Writes the file with channel 0 first, so there is earlier content to return to. Its text is
    // then kept for the comparison after the failed preview.
    EXPECT_TRUE(store_audio_routes(state, state.snapshot.selections, std::nullopt));
    const std::string before = read_file(folder / "audio.json");
    state.stream_environment = StreamEnvironment{};  // no executors: the group refuses to start
    RuntimeCommand preview = command::Preview{testing::selection(1, testing::mic_profile(), {1})};
    auto result = co_await testkit::handle(state, std::move(preview));
    EXPECT_EQ(failure_of(result), ErrorKind::AudioDevice);
    EXPECT_EQ(state.snapshot.selections[0].input_channels, std::vector<std::uint16_t>{0});
    // The text is compared as a whole, so a file that names the right input but lost or changed
    // something else would fail too.
    EXPECT_EQ(read_file(folder / "audio.json"), before);
  });
}

// Asking the hosts anew drops the old entries first, so capture hosts that fail leave
// nothing stale to pick.
TEST_F(RoadCommands, RefreshDevicesWithFailingCaptureHostsLeavesNoStaleEntry) {
  // Both capture hosts are made to fail, so the refresh cannot fill the list from one of them and
  // hide the failure of the other.
  auto system = testing::synthetic_devices();
  system->set_enumeration_fails("wasapi", true);
  system->set_enumeration_fails("asio", true);
  // The pool is declared outside the runtime body so that it outlives the state that holds its
  // executor; the join at the end waits for work still on it.
  asio::thread_pool blocking(1);
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    work_on_space(state);
    state.audio_system = system;
    state.blocking = blocking.get_executor();
    RuntimeCommand refresh = command::RefreshDevices{};
    auto result = co_await testkit::handle(state, std::move(refresh));
    EXPECT_EQ(failure_of(result), ErrorKind::AudioDevice);
    // work_on_space had put a device into the list. An empty list therefore means that the refresh
    // removed it, not that there was nothing to remove.
    EXPECT_TRUE(state.snapshot.input_devices.empty());
  });
  blocking.join();
}


// ---- the whole road against icecast2 -----------------------------------------

constexpr const char* kRoadPassword = "Quell-Pass-Strasse";
// A GET on the Icecast port, read whole (at most 1 MiB).
asio::awaitable<std::string> icecast_get(const std::uint16_t& port, const std::string& path) {
  // Port and path are references, and a coroutine keeps them as such across its suspensions. The
  // caller's variables must therefore live until the result has been awaited.
  const auto executor = co_await asio::this_coro::executor;
  const sender_client::HttpClientOptions options;
  auto client = sender_client::HttpClient::create(executor, options);
  if (!client) co_return std::string{};
  sender_client::HttpRequest request;
  request.target = {.tls = false, .host = "127.0.0.1", .port = port, .target = path};
  request.timeout = std::chrono::seconds(10);
  auto answer = co_await client->send(request);
  if (!answer) co_return std::string{};
  std::string body;
  while (body.size() < (1U << 20)) {
    auto piece = co_await answer->read_piece(std::chrono::seconds(5));
    // A failed read and the end of the body both leave the loop, and what was read up to then is
    // returned. The size limit is tested between pieces.
    if (!piece || !*piece) break;
    body.append((*piece)->begin(), (*piece)->end());
  }
  co_return body;
}

asio::awaitable<void> pause_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

// The waits of the road only guard against a hang: a starved machine may need long
// for each step.
constexpr std::chrono::seconds kRoadHangLimit{60};

// Plays a tone into the newest microphone stream once the capture has opened it, at
// the pace of the group's upload.
asio::awaitable<bool> play_into_microphone(audio::SyntheticAudioSystem& system, const StreamGroup& group) {
  // The capture opens its stream on its own time, so the newest stream is looked up again every 10
  // ms until one is playing. The pause is what lets the capture proceed on the same executor.
  // After a new group has started, this has to be called again, because the tone belongs to one
  // stream.
  const auto give_up = std::chrono::steady_clock::now() + kRoadHangLimit;
  while (std::chrono::steady_clock::now() < give_up) {
    auto stream = system.last_stream("wasapi", "{mic}", audio::StreamDirection::Input);
    if (stream && stream->playing()) {
      // A 1000 Hz sine at 48000 frames per second repeats every 48 frames. At frame 12 the angle
      // is pi/2 and the sample is 0.25, the peak. The channel argument is ignored, so all channels
      // carry the same tone.
      stream->run_realtime([](std::uint64_t frame, std::uint16_t) {
        return static_cast<float>(0.25 * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(frame) / 48000.0));
      }, 480, testing::upload_pace(group));
      co_return true;
    }
    co_await pause_for(std::chrono::milliseconds(10));
  }
  co_return false;
}

// Polls until the group passes as a clean check of the inputs in the snapshot. They are read anew
// in each round, and false means that the time ran out.
asio::awaitable<bool> wait_for_clean_check(RuntimeState& state) {
  const auto give_up = std::chrono::steady_clock::now() + kRoadHangLimit;
  while (std::chrono::steady_clock::now() < give_up) {
    if (check_signal_checked(state.stream_group, kRoadSpace, state.snapshot.selections)) co_return true;
    co_await pause_for(std::chrono::milliseconds(20));
  }
  co_return false;
}

// Stands in for the real measurement and does not use the client. At 20,000,000 bit/s it is far
// above the 128000 that one stream needs, so the starts in this test carry no low-rate
// confirmation.
asio::awaitable<sender_client::ApiResult<sender_client::ConnectionTestResult>> fast_connection(
    const sender_client::ApiClient&) {
  sender_client::ConnectionTestResult result;
  result.upload.bits_per_second = 20'000'000;
  co_return result;
}

// Returns an empty string if the body is not JSON, is not an object, lacks the member or holds
// something other than a string. A caller that compares two results has to rule out the empty case
// first.
std::string body_member(const std::string& body, std::string_view name) {
  auto value = core::json::parse(body);
  if (!value || !value->is_object()) return {};
  auto found = value->as_object().find(name);
  if (found == value->as_object().end() || !found->second.is_string()) return {};
  return found->second.as_string();
}

// What the runtime loop does when the automatic test has ended: collect it.
asio::awaitable<void> finish_automatic_test(RuntimeState& state) {
  // The loop ends when the task has finished, when there is no task, or at the time limit. The
  // collecting step runs in each of these cases. It is this step, not the end of the test itself,
  // that clears the pending mark and lets the signal check start.
  const auto give_up = std::chrono::steady_clock::now() + kRoadHangLimit;
  while (std::chrono::steady_clock::now() < give_up && state.connection_test_task &&
         !state.connection_test_task->handle.finished()) {
    co_await pause_for(std::chrono::milliseconds(10));
  }
  co_await maintain_connection_test(state);
}

class BroadcastRoad : public RoadCommands {
 protected:
  void serve_road(std::uint16_t icecast_port) {
    const std::string space = kRoadSpace.to_string();
    const std::string broadcast = kRoadBroadcast.to_string();
    protocol::EventSpace listed = road_space(4, protocol::SpaceStatus::Active);
    listed.current_broadcast_id = kRoadBroadcast;  // what the group's broadcast check asks for
    serve("GET", "event-spaces/" + space, 200, core::json::write_text(listed));
    serve("GET", fmt::format("event-spaces/{}/icecast/encoder-access", space), 200,
          fmt::format(R"({{"password":"{}","listening":true,"sources":[{{"source_id":"{}","label":"Quelle 1",)"
                      R"("server_host":"127.0.0.1","server_port":{},"tls":false,"mountpoint":"/road/q1.mp3",)"
                      R"("username":"source","format":"mp3"}}]}})",
                      kRoadPassword, testing::source_uuid(1).to_string(), icecast_port));
    serve("POST", fmt::format("event-spaces/{}/icecast/broadcasts/prepare", space), 200,
          core::json::write_text(road_event(protocol::EventStatus::Prepared, 1)));
    // The ended event is copied into both handlers, because they answer requests long after this
    // function has returned.
    protocol::Event ended = road_event(protocol::EventStatus::Archived, 3);
    ended.end_requested_at = core::Timestamp{sender_client::testkit::kNow, 0};
    // The times are kept in a sensible order: started 60 s before kNow, end requested at kNow,
    // ended 1 s later and expiring a day (86400 s) after it.
    ended.started_at = core::Timestamp{sender_client::testkit::kNow - 60, 0};
    ended.ended_at = core::Timestamp{sender_client::testkit::kNow + 1, 0};
    ended.expires_at = core::Timestamp{sender_client::testkit::kNow + 86400, 0};
    // The broadcast is prepared until an ingest start is answered, live until its end.
    server.route("GET", fmt::format("/api/v1/event-spaces/{}/broadcasts/{}", space, broadcast),
                 [this, ended](const auto&) {
                   // The phase is read for each request, so the same route reports Prepared, then
                   // Live, then the ended event, as the other two handlers move it on.
                   const int phase = broadcast_phase.load();
                   const protocol::Event event = phase == 0   ? road_event(protocol::EventStatus::Prepared, 1)
                                                 : phase == 1 ? road_event(protocol::EventStatus::Live, 2)
                                                              : ended;
                   return test_support::ScriptedResponse::json(200, core::json::write_text(event));
                 });
    server.route("POST", fmt::format("/api/v1/event-spaces/{}/broadcasts/{}/end", space, broadcast),
                 [this, ended](const auto&) {
                   // The phase changes before the answer is built, so a client that has received
                   // this answer does not see the broadcast as live in a later request.
                   broadcast_phase = 2;
                   return test_support::ScriptedResponse::json(200, core::json::write_text(ended));
                 });
    // The first answer is lost; later starts are answered, the third refused.
    server.route("POST", fmt::format("/api/v1/events/{}/ingest/start", broadcast), [this](const auto&) {
      // The counter is raised first, so attempts count from 1: the first gets 503, the second 200
      // and the third 409. Only the second moves the phase to live, so after the lost answer the
      // broadcast is still reported as prepared.
      const int attempt = ++ingest_attempts;
      if (attempt == 1) return test_support::ScriptedResponse::json(503, "{}");
      if (attempt >= 3) return test_support::ScriptedResponse::json(409, "{}");
      broadcast_phase = 1;
      return test_support::ScriptedResponse::json(
          200, fmt::format(R"({{"event":{},"inputs":[{{"source_id":"{}","endpoint_id":"{}","ready":true}}]}})",
                           core::json::write_text(road_event(protocol::EventStatus::Live, 2)),
                           testing::source_uuid(1).to_string(), core::Uuid::new_v4().to_string()));
    });
  }

  // Gives one entry for each matching request, in the order they were sent. A body without the
  // member yields an empty string instead of being skipped, so the index stays the number of the
  // attempt.
  std::vector<std::string> bodies_of(std::string_view path, std::string_view member) const {
    std::vector<std::string> out;
    for (const auto& r : sent()) {
      if (r.path() == path) out.push_back(body_member(r.body, member));
    }
    return out;
  }

  // The sign-in and the lists loaded after it. The tokens run from the real clock: the
  // runtime makes its own client, which reads it.
  void serve_sign_in() {
    server.route("POST", "/api/v1/auth/login", [](const auto&) {
      // The time is taken when the login is answered. The access token then has an hour left and
      // the refresh token a day, so neither runs out during the test.
      const std::int64_t now = core::Timestamp::now().seconds;
      return test_support::ScriptedResponse::json(
          200, fmt::format(R"({{"user":{},"tokens":{{"access_token":"a1","refresh_token":"r1",)"
                           R"("access_expires_at":"{}","refresh_expires_at":"{}"}}}})",
                           testkit::kAna, core::Timestamp{now + 3600, 0}.to_rfc3339(),
                           core::Timestamp{now + 86400, 0}.to_rfc3339()));
    });
    serve("GET", "capabilities", 200, R"({"event_spaces_version":1})");
    // Must name the same current broadcast as the single-space answer in serve_road, since the
    // sign-in picks up the prepared broadcast through this list.
    protocol::EventSpace listed = road_space(4, protocol::SpaceStatus::Active);
    listed.current_broadcast_id = kRoadBroadcast;
    serve("GET", "event-spaces", 200, "[" + core::json::write_text(listed) + "]");
  }

  // The active id and the id of the only profile are the same, which makes the scripted server the
  // one that the login talks to.
  protocol::ServerProfiles road_profiles() const {
    protocol::ServerProfiles profiles;
    profiles.active_id = core::Uuid::new_v4();
    profiles.profiles.push_back(protocol::ServerProfile{profiles.active_id, "Gemeinde", server.base_url()});
    return profiles;
  }

  // A runtime that has not signed in yet, on an io_context of its own.
  template <class Body>
  void run_signed_out(RuntimeSetup setup, Body&& body) {
    // The state is created inside the coroutine because its executor has to be that of this
    // context. It lives in the coroutine's frame, so the body may hold a reference to it until it
    // returns.
    asio::io_context io;
    auto with_state = [&]() -> asio::awaitable<void> {
      setup.executor = co_await asio::this_coro::executor;
      RuntimeState state = new_runtime_state(std::move(setup));
      co_await body(state);
    };
    // An exception in the coroutine reaches only the completion handler. It is kept here and
    // thrown again after the context has run out of work, so that it fails the test instead of
    // getting lost.
    std::exception_ptr failure;
    asio::co_spawn(io, with_state(), [&](std::exception_ptr e) { failure = e; });
    io.run();
    if (failure) std::rethrow_exception(failure);
  }

  // Both counters are touched only by the route handlers. Being atomic, they do not depend on
  // which thread the server answers from.
  std::atomic<int> ingest_attempts{0};
  std::atomic<int> broadcast_phase{0};  // prepared, live, ended
};

// The road has three starts: one whose ingest answer is lost, a repeat that goes live and is
// stopped, and one after the stop that the server refuses. The bodies recorded on the way are
// compared at the end, so adding or removing a start here changes the expected counts and indices
// there.
TEST_F(BroadcastRoad, FromSignInToIcecastAndBack) {
  auto icecast = test_support::IcecastServer::start(kRoadPassword);
  // Nothing below can run without the server, and this is still outside the coroutine, so a fatal
  // assertion is possible here.
  ASSERT_TRUE(icecast.has_value()) << icecast.error();
  const std::uint16_t port = (*icecast)->port();
  serve_road(port);
  serve_sign_in();
  asio::thread_pool blocking(4);
  // The listener reads stand for another machine: off the runtime's thread, where the
  // setup of their HTTP client (loading the system's CA certificates) would hold the
  // member up past the 500 ms a queued piece may wait.
  asio::thread_pool listener(1);
  auto system = testing::synthetic_devices();
  RuntimeSetup setup;
  setup.blocking = blocking.get_executor();
  setup.settings_folder = folder;
  setup.credential_store = store;
  setup.audio_system = system;

  run_signed_out(std::move(setup), [&](RuntimeState& state) -> asio::awaitable<void> {
    state.auto_test_runner = fast_connection;
    RuntimeCommand login = command::Login{road_profiles(), "ana", core::SecretString("pw"), false};
    auto signed_in = co_await testkit::handle(state, std::move(login));
    EXPECT_TRUE(signed_in) << (signed_in ? "" : core::error_kind_name(signed_in.error()));
    if (!signed_in) co_return;
    // The sign-in lists the devices and selects the only active space with its
    // prepared broadcast; nothing captures yet.
    EXPECT_EQ(state.snapshot.selected_event_space_id, kRoadSpace);
    EXPECT_TRUE(state.snapshot.broadcast && state.snapshot.broadcast->status == protocol::EventStatus::Prepared);
    EXPECT_FALSE(state.snapshot.input_devices.empty());
    EXPECT_FALSE(stream_group_running(state.stream_group));

    // An earlier session saved one input for this space. Selecting the space resumes it
    // without a measurement: the automatic test runs first, and when the loop collects
    // it the signal check starts.
    const std::vector<Selection> saved_inputs = {testing::selection(1, testing::mic_profile(), {0})};
    // This writes the file only. The snapshot takes the inputs over when the space is selected,
    // which the comparison below checks.
    EXPECT_TRUE(store_audio_routes(state, saved_inputs, std::nullopt));
    RuntimeCommand select = command::Select{kRoadSpace, core::Uuid::new_v4()};
    auto selected = co_await testkit::handle(state, std::move(select));
    EXPECT_TRUE(selected) << (selected ? "" : core::error_kind_name(selected.error()));
    EXPECT_EQ(state.snapshot.selections, saved_inputs);
    // Pending with no group running is the state between the selection and the collected
    // measurement. If the check started already here, it would compete with the measurement for
    // the connection.
    EXPECT_TRUE(state.auto_test_pending);
    EXPECT_FALSE(stream_group_running(state.stream_group));
    co_await finish_automatic_test(state);
    EXPECT_FALSE(state.auto_test_pending);
    EXPECT_TRUE(state.snapshot.connection_test.result);
    EXPECT_TRUE(stream_group_running(state.stream_group));
    const bool playing = co_await play_into_microphone(*system, state.stream_group);
    EXPECT_TRUE(playing) << testing::describe(stream_group_status(state.stream_group));
    const bool clean = co_await wait_for_clean_check(state);
    EXPECT_TRUE(clean) << testing::describe(stream_group_status(state.stream_group));
    if (!clean) co_return;

    // The ingest start's answer is lost: the prepared broadcast stays, the check runs on.
    auto context = start_broadcast_context(state.snapshot);
    EXPECT_TRUE(context);
    if (!context) co_return;
    command::StartWithInputs first{*context, state.snapshot.selections, std::nullopt};
    auto lost = co_await testkit::handle(state, std::move(first));
    // The 503 comes back as a server error. The snapshot must not turn to live on it, because the
    // client has no word on whether the ingest was started.
    EXPECT_EQ(failure_of(lost), ErrorKind::Server);
    EXPECT_EQ(state.snapshot.broadcast->status, protocol::EventStatus::Prepared);
    EXPECT_FALSE(group_is_not_signal_check(stream_group_status(state.stream_group)));

    // The context is built again for the repeat, from the snapshot as the failed start left it, so
    // a change made by that attempt cannot turn the repeat into a conflict.
    context = start_broadcast_context(state.snapshot);
    EXPECT_TRUE(context);
    if (!context) co_return;
    command::StartWithInputs again{*context, state.snapshot.selections, std::nullopt};
    auto started = co_await testkit::handle(state, std::move(again));
    EXPECT_TRUE(started) << (started ? "" : core::error_kind_name(started.error()));
    if (!started) co_return;
    EXPECT_EQ(state.snapshot.broadcast->status, protocol::EventStatus::Live);
    // The upload group opened the microphone anew.
    const bool uploading = co_await play_into_microphone(*system, state.stream_group);
    EXPECT_TRUE(uploading) << testing::describe(stream_group_status(state.stream_group));

    // Until `bytes` have gone out (false on an error or at the hang limit, printed).
    const auto wait_for_bytes = [&](std::uint64_t bytes) -> asio::awaitable<bool> {
      const auto give_up = std::chrono::steady_clock::now() + kRoadHangLimit;
      for (;;) {
        // The status is fetched once per round, so the byte count, the error and the printed text
        // all describe the same moment. Testing the error first also keeps at(0) from being
        // reached on a group that failed.
        const auto status = stream_group_status(state.stream_group);
        if (!status.error && status.members.at(0).bytes_sent >= bytes) co_return true;
        if (status.error || std::chrono::steady_clock::now() > give_up) {
          ADD_FAILURE() << "waiting for " << bytes << " bytes: " << testing::describe(status) << "\n"
                        << (*icecast)->diagnostics();
          co_return false;
        }
        co_await pause_for(std::chrono::milliseconds(20));
      }
    };
    // At 128000 bit/s one second of the stream is 128000 / 8 = 16000 bytes, so this waits for
    // about a second of upload before the listing is asked for.
    const bool first_second = co_await wait_for_bytes(16000);
    if (!first_second) co_return;
    // Taken before the listing is read. A single byte beyond it then shows that the upload went on
    // while a listener asked the server.
    const std::uint64_t before = stream_group_status(state.stream_group).members.at(0).bytes_sent;
    const std::string status_path = "/status-json.xsl";
    const std::string listing =
        co_await asio::co_spawn(listener, icecast_get(port, status_path), asio::use_awaitable);
    EXPECT_NE(listing.find("/road/q1.mp3"), std::string::npos) << listing;
    const bool more = co_await wait_for_bytes(before + 1);
    EXPECT_TRUE(more);

    RuntimeCommand command_12 = command::Stop{};
    auto stopped = co_await testkit::handle(state, std::move(command_12));
    EXPECT_TRUE(stopped) << (stopped ? "" : core::error_kind_name(stopped.error()));
    // The snapshot has to carry the end request from the server's answer, not just a stopped
    // group.
    EXPECT_TRUE(state.snapshot.broadcast->end_requested_at);
    bool gone = false;
    std::string after;
    for (const auto give_up = std::chrono::steady_clock::now() + kRoadHangLimit;
         !gone && std::chrono::steady_clock::now() < give_up;) {
      // The mount may stay listed for a while after the upload has ended, so the listing is read
      // again every 50 ms until the mount is missing from it.
      after = co_await asio::co_spawn(listener, icecast_get(port, status_path), asio::use_awaitable);
      gone = after.find("/road/q1.mp3") == std::string::npos;
      if (!gone) co_await pause_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(gone) << after;

    // The stop dropped the measurement, so the automatic test runs again before the
    // signal check comes back; a new start then gets new identities.
    EXPECT_TRUE(state.auto_test_pending);
    co_await finish_automatic_test(state);
    EXPECT_TRUE(stream_group_running(state.stream_group));
    const bool playing_again = co_await play_into_microphone(*system, state.stream_group);
    EXPECT_TRUE(playing_again) << testing::describe(stream_group_status(state.stream_group));
    const bool clean_again = co_await wait_for_clean_check(state);
    EXPECT_TRUE(clean_again) << testing::describe(stream_group_status(state.stream_group));
    context = start_broadcast_context(state.snapshot);
    if (!context) {
      ADD_FAILURE() << "no start context after the stop";
      co_return;
    }
    command::StartWithInputs third{*context, state.snapshot.selections, std::nullopt};
    auto refused = co_await testkit::handle(state, std::move(third));
    // The third ingest start is answered with 409, which arrives as Conflict. The refusal is
    // intended: this start is there to send its identities, not to go live.
    EXPECT_EQ(failure_of(refused), ErrorKind::Conflict);
    auto last = co_await stop_stream_group(state.stream_group);
    EXPECT_TRUE(last);
  });

  const std::string prepare = fmt::format("/api/v1/event-spaces/{}/icecast/broadcasts/prepare", kRoadSpace.to_string());
  const std::string ingest = fmt::format("/api/v1/events/{}/ingest/start", kRoadBroadcast.to_string());
  const auto request_ids = bodies_of(prepare, "request_id");
  const auto keys = bodies_of(ingest, "idempotency_key");
  // The sizes are asserted before indexing. Each of the three starts is expected to send one
  // prepare and one ingest start, so a silent retry inside a start would show up here.
  ASSERT_EQ(request_ids.size(), 3U);
  ASSERT_EQ(keys.size(), 3U);
  // Two missing members would both read as empty strings and compare as equal, so the first id is
  // checked for content before the comparison.
  EXPECT_FALSE(request_ids[0].empty());
  EXPECT_EQ(request_ids[0], request_ids[1]);  // repeated after the lost answer
  EXPECT_EQ(keys[0], keys[1]);
  EXPECT_NE(request_ids[2], request_ids[0]);  // after the stop
  EXPECT_NE(keys[2], keys[0]);
  // Only the second start went live, and its stop ends the broadcast on the server exactly once.
  // Neither the lost start nor the refused one may send an end.
  EXPECT_EQ(count(fmt::format("/api/v1/event-spaces/{}/broadcasts/{}/end", kRoadSpace.to_string(),
                              kRoadBroadcast.to_string())),
            1U);
}

}  // namespace
}  // namespace quarn::app
