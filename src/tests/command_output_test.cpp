/*
 * Sends monitor and route commands through handle_command and checks their effect on the
 * receivers, the output router, the snapshot and the settings file. OutputCommands holds one
 * RuntimeState built on test doubles, and its run() completes a command before returning, so a
 * test is a sequence of steps on the same state. Setting the broadcast changes the snapshot alone
 * and starts nothing. The case tables build a new state for each row and then let the row's
 * `arrange` spoil one thing. A separate table covers target_differs.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "quarn/app/runtime/command_handler.hpp"
#include "quarn/app/runtime/output_commands.hpp"
#include "quarn/app/runtime/saved_routes.hpp"
#include "run_process.hpp"
#include "runtime_routes_support.hpp"
#include "file_text.hpp"

namespace quarn::app {
namespace {

namespace asio = boost::asio;
using core::ErrorKind;
using protocol::EventStatus;
using testing::kBroadcast;
using testing::kChannelA;
using testing::kChannelB;
using testing::kChannelDirect;
using testing::speaker_target;
using testing::test_broadcast;
using testing::test_id;

// The default id is the key under which the monitor's target sits in route_targets, beside the
// channel ids that the routes use as keys.
const core::Uuid kMonitorRoute{};

using testkit::read_file;

// Hands the result out through a reference, as the coroutine itself returns nothing. The command
// is taken by value and so lives in the coroutine frame; `state` and `out` are references and must
// outlive the run.
asio::awaitable<void> run_into(RuntimeState& state, RuntimeCommand command, StepResult& out) {
  auto result = co_await handle_command(state, std::move(command));
  out = result;
}

// The final true switches the monitor on; a default-made command::Monitor{} serves as the command
// to switch it off.
command::Monitor monitor_on(const core::Uuid& channel, std::int16_t gain_db) {
  return command::Monitor{channel, gain_db, true};
}

// Takes the channel first, whereas command::Route begins with the target.
command::Route route(const core::Uuid& channel, std::optional<Target> target, std::int16_t gain_db, bool enabled) {
  return command::Route{std::move(target), channel, gain_db, enabled};
}

// Most tests go through run() and then look at the members directly. stored_route() reads what
// reached the disk and playing_gain() what the output mixes, so the two can be compared with the
// snapshot.
class OutputCommands : public ::testing::Test {
 public:  // the case tables' arrangers are not members
  OutputCommands() : state(parts.make_state(temp.path(), "https://quarn.example.org/")) {
    parts.audio->set_default_output("wasapi", "{out}");
  }

  // `out` starts as an error, so a command that does not run to its end shows up as a failure and
  // not as a success.
  StepResult run(RuntimeCommand command) {
    StepResult out = std::unexpected(ErrorKind::RuntimeUnavailable);
    parts.run(run_into(state, std::move(command), out));
    return out;
  }

  // Changes the broadcast in the snapshot and nothing else. Routes that wait for the start need
  // restart_route_receivers afterwards.
  void go_on_air(EventStatus status = EventStatus::Live) { state.snapshot.broadcast = test_broadcast(status); }

  std::filesystem::path audio_file() const { return temp.path() / "audio.json"; }

  // Reads the file again on each call and does not consult the snapshot. A file that cannot be
  // loaded, a missing scope and a missing route all give nullopt.
  std::optional<SavedRoute> stored_route(const core::Uuid& channel) const {
    auto loaded = load_audio_settings(audio_file());
    if (!loaded) return std::nullopt;
    auto scope = loaded->scopes.find(scope_key(state.snapshot.server_key, testing::kUser, testing::kSpace));
    if (scope == loaded->scopes.end()) return std::nullopt;
    auto found = scope->second.routes.find(channel);
    if (found == scope->second.routes.end()) return std::nullopt;
    return found->second;
  }

  // The gain the speaker's output mixes in for the route playing on `pair`.
  std::optional<std::int16_t> playing_gain(std::uint16_t pair) {
    // Pair 0 serves just to form the key of the device; the wanted pair is matched against the
    // slots below. The pairs of the speaker share this one entry.
    auto entry = state.output_router->outputs.find(audio_output::device_key(speaker_target(0)));
    if (entry == state.output_router->outputs.end()) return std::nullopt;
    // Held while the slots are walked, as the list is shared with the output and guarded by this
    // mutex.
    std::lock_guard lock(entry->second.routes->mutex);
    for (const auto& slot : entry->second.routes->slots) {
      // Inactive slots are passed over, so a pair that was given back yields nullopt even if its
      // slot is still in the list.
      if (slot.pair == pair && slot.shared->active.load()) return slot.shared->gain_db.load();
    }
    return std::nullopt;
  }

  // Another route that keeps playing on `pair` although its target has gone.
  void hold_pair(std::uint16_t pair) {
    // An id used for no channel in the tests, so the holder cannot be mistaken for the route under
    // test.
    const core::Uuid other = test_id(0xB9);
    ASSERT_TRUE(audio_output::set_route_target(*state.output_router, other, speaker_target(pair)));
    auto held = audio_output::open_route_output(*state.output_router, other, 0);
    ASSERT_TRUE(held);
    // With the target gone, the pair is no longer chosen but still in use. A later request for it
    // then fails with AudioAlreadyActive and not with AudioRouting, which is the answer for a pair
    // that is merely chosen.
    state.output_router->route_targets.erase(other);
  }

  // `temp` and `parts` must stay declared before `state`: members are initialised in order of
  // declaration, and the constructor uses both to make the state.
  testing::TempFolder temp;
  testing::StateParts parts;
  RuntimeState state;
};

// ---- target_differs ----

TEST(TargetDiffers, ComparesEveryField) {
  // Pair 1, so that the last case can change it to 0 and produce a real difference.
  const Target base = speaker_target(1);
  RouteState with_target;
  with_target.target = base;
  const RouteState without_target;

  // Changes one field of a copy of `base`, so each such case shows that this field alone is enough
  // to make the targets differ.
  auto changed = [&](const std::function<void(Target&)>& change) {
    Target t = base;
    change(t);
    return t;
  };
  struct Case {
    const char* name;
    // Null means there is no saved route at all, which is not the same as a saved route without a
    // target.
    const RouteState* saved;
    std::optional<Target> requested;
    bool differs;
  };
  // Without a saved route nothing counts as different, even if a target is requested. With a saved
  // route, a target on one side only is a difference, and two absent targets are equal.
  const std::vector<Case> cases = {
      {"no saved route, no target", nullptr, std::nullopt, false},
      {"no saved route, a target", nullptr, base, false},
      {"both absent", &without_target, std::nullopt, false},
      {"equal", &with_target, base, false},
      {"saved absent", &without_target, base, true},
      {"requested absent", &with_target, std::nullopt, true},
      {"backend", &with_target, changed([](Target& t) { t.backend = "ASIO"; }), true},
      {"device", &with_target, changed([](Target& t) { t.device_id = "wasapi:{other}"; }), true},
      {"format", &with_target, changed([](Target& t) { t.format = "i16"; }), true},
      {"rate", &with_target, changed([](Target& t) { t.rate = 44100; }), true},
      {"channels", &with_target, changed([](Target& t) { t.channels = 2; }), true},
      {"pair", &with_target, changed([](Target& t) { t.pair = 0; }), true},
  };
  for (const Case& c : cases) EXPECT_EQ(target_differs(c.saved, c.requested), c.differs) << c.name;
}

// ---- monitor ----

TEST_F(OutputCommands, MonitorPlaysOnTheFirstPairOfTheDefaultOutput) {
  go_on_air(EventStatus::Prepared);  // a prepared broadcast can be listened to already
  ASSERT_TRUE(run(monitor_on(kChannelA, -3)));

  // Stops the test here if no receiver was started, since the next lines index the list.
  ASSERT_EQ(parts.receivers->started.size(), 1U);
  EXPECT_EQ(parts.receivers->started[0].broadcast_id, kBroadcast);
  EXPECT_EQ(parts.receivers->started[0].channel_id, kChannelA);
  EXPECT_EQ(parts.receivers->started[0].gain_db, -3);
  ASSERT_TRUE(state.monitor_receiver);
  EXPECT_EQ(state.monitor_receiver->channel_id, kChannelA);
  // The test names no output; this target comes from the default output set in the fixture's
  // constructor.
  EXPECT_EQ(state.output_router->route_targets.at(kMonitorRoute), speaker_target(0));
  EXPECT_EQ(state.snapshot.monitor_target, speaker_target(0));
  EXPECT_EQ(state.snapshot.monitor_channel_id, kChannelA);
  EXPECT_TRUE(state.snapshot.monitor_status);
  EXPECT_EQ(playing_gain(0), -3);
  // The monitor is not saved anywhere.
  EXPECT_FALSE(std::filesystem::exists(audio_file()));
}

// The gain may range from -60 to 6 dB, both ends included: 6 and -60 are accepted, 7 and -61
// refused. A refused gain on the channel already playing leaves the monitor running.
TEST_F(OutputCommands, MonitorOfTheSameChannelOnlyChangesTheGain) {
  go_on_air();
  ASSERT_TRUE(run(monitor_on(kChannelA, 0)));
  ASSERT_TRUE(run(monitor_on(kChannelA, 6)));
  EXPECT_EQ(playing_gain(0), 6);
  EXPECT_EQ(run(monitor_on(kChannelA, 7)).error(), ErrorKind::AudioGain);
  EXPECT_EQ(run(monitor_on(kChannelA, -61)).error(), ErrorKind::AudioGain);
  ASSERT_TRUE(run(monitor_on(kChannelA, -60)));

  EXPECT_EQ(playing_gain(0), -60);
  // One start and no release over five commands show that the gain was changed on the running
  // receiver and not by starting it again.
  EXPECT_EQ(parts.receivers->started.size(), 1U);
  EXPECT_TRUE(parts.receivers->released.empty());
  EXPECT_TRUE(state.monitor_receiver);
}

// One receiver serves the monitor, so a change of channel releases the old one and starts a
// second. Both use pair 0, which works because the first has let go of it.
TEST_F(OutputCommands, MonitorOfAnotherChannelReplacesTheReceiver) {
  go_on_air();
  ASSERT_TRUE(run(monitor_on(kChannelA, 0)));
  // A direct channel can be listened to as well; only routes need a translation.
  ASSERT_TRUE(run(monitor_on(kChannelDirect, -6)));
  ASSERT_EQ(parts.receivers->started.size(), 2U);
  EXPECT_EQ(parts.receivers->released, std::vector<core::Uuid>{kChannelA});
  EXPECT_EQ(state.monitor_receiver->channel_id, kChannelDirect);
  EXPECT_EQ(playing_gain(0), -6);  // the old attachment gave the pair back
}

// Switching off clears the receiver, the router target and the monitor fields of the snapshot, and
// it succeeds as well when no monitor is running.
TEST_F(OutputCommands, MonitorOffStopsAndForgetsTheOutput) {
  EXPECT_TRUE(run(command::Monitor{}));  // nothing to stop

  go_on_air();
  ASSERT_TRUE(run(monitor_on(kChannelA, 0)));
  ASSERT_TRUE(run(command::Monitor{}));
  EXPECT_FALSE(state.monitor_receiver);
  EXPECT_EQ(parts.receivers->released, std::vector<core::Uuid>{kChannelA});
  EXPECT_FALSE(state.output_router->route_targets.contains(kMonitorRoute));
  EXPECT_FALSE(state.snapshot.monitor_target);
  EXPECT_FALSE(state.snapshot.monitor_status);
  // The snapshot has no optional for the channel; a nil id says that none is monitored.
  EXPECT_TRUE(state.snapshot.monitor_channel_id.is_nil());
  EXPECT_EQ(playing_gain(0), std::nullopt);
}

// Covers refusals from different stages of the start. Whichever stage fails, no receiver and no
// claimed target may remain.
TEST_F(OutputCommands, MonitorRefusals) {
  struct Case {
    const char* name;
    std::function<void(OutputCommands&)> arrange;
    ErrorKind expected;
    // These defaults let a row that does not concern the channel or the gain leave them out.
    core::Uuid channel = kChannelA;
    std::int16_t gain = 0;
  };
  // The two rows about pairs differ in what holds pair 0: chosen for a route gives AudioRouting,
  // in use by an open output gives AudioAlreadyActive. Likewise a default output that does not
  // exist gives AudioDevice, and one absent from the device list gives AudioProfileChanged.
  const std::vector<Case> cases = {
      {"no broadcast", [](OutputCommands& t) { t.state.snapshot.broadcast.reset(); }, ErrorKind::AudioUnavailable},
      {"finalizing", [](OutputCommands& t) { t.go_on_air(EventStatus::Finalizing); }, ErrorKind::AudioUnavailable},
      {"end requested",
       [](OutputCommands& t) { t.state.snapshot.broadcast->end_requested_at = core::Timestamp{1, 0}; },
       ErrorKind::AudioUnavailable},
      {"unknown channel", [](OutputCommands&) {}, ErrorKind::NotFound, test_id(0xEE)},
      {"no configuration", [](OutputCommands& t) { t.state.snapshot.config_in_use.reset(); }, ErrorKind::NotFound},
      {"no default output", [](OutputCommands& t) { t.parts.audio->set_default_output("wasapi", std::nullopt); },
       ErrorKind::AudioDevice},
      {"default output not listed", [](OutputCommands& t) { t.state.snapshot.output_devices.clear(); },
       ErrorKind::AudioProfileChanged},
      {"pair chosen for a route",
       [](OutputCommands& t) {
         ASSERT_TRUE(audio_output::set_route_target(*t.state.output_router, kChannelB, speaker_target(0)));
       },
       ErrorKind::AudioRouting},
      {"pair playing another route", [](OutputCommands& t) { t.hold_pair(0); }, ErrorKind::AudioAlreadyActive},
      {"gain too high", [](OutputCommands&) {}, ErrorKind::AudioGain, kChannelA, 7},
      {"signed out", [](OutputCommands& t) { t.state.api_client.reset(); }, ErrorKind::Unauthorized},
      {"no receiver subsystem", [](OutputCommands& t) { t.state.services.start_monitor_receiver = {}; },
       ErrorKind::RuntimeUnavailable},
  };
  // The state is rebuilt before `arrange` runs, so what a row clears, such as the configuration or
  // the client, is back for the next one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state = parts.make_state(temp.path(), "https://quarn.example.org/");
    // Set again because the audio double belongs to `parts` and outlives the state; the row
    // without a default output would otherwise affect those after it.
    parts.audio->set_default_output("wasapi", "{out}");
    go_on_air();
    c.arrange(*this);
    EXPECT_EQ(run(monitor_on(c.channel, c.gain)).error(), c.expected);
    EXPECT_FALSE(state.monitor_receiver);
    // A monitor that did not start holds no output target.
    EXPECT_FALSE(state.output_router->route_targets.contains(kMonitorRoute));
    // The snapshot has to agree with the router, or it would show an output that is not in use.
    EXPECT_FALSE(state.snapshot.monitor_target);
  }
  EXPECT_TRUE(parts.receivers->started.empty());
}

// The command is refused for lack of a client, and the same command is then repeated with the
// client restored. It can succeed only if the first attempt kept no hold on pair 0.
TEST_F(OutputCommands, AMonitorThatCouldNotStartGivesItsPairBack) {
  go_on_air();
  // A copy, since reset() destroys the client held in the state.
  const sender_client::ApiClient client = *state.api_client;
  state.api_client.reset();
  EXPECT_EQ(run(monitor_on(kChannelA, 0)).error(), ErrorKind::Unauthorized);
  state.api_client = client;
  EXPECT_TRUE(run(monitor_on(kChannelA, 0)));  // not AudioAlreadyActive
}

// The old monitor is gone even though the new one was refused. This differs from a bad gain on the
// same channel, which leaves the running monitor in place.
TEST_F(OutputCommands, AFailedSwitchStopsTheOldMonitor) {
  go_on_air();
  ASSERT_TRUE(run(monitor_on(kChannelA, 0)));
  EXPECT_EQ(run(monitor_on(kChannelB, 7)).error(), ErrorKind::AudioGain);
  EXPECT_EQ(parts.receivers->released, std::vector<core::Uuid>{kChannelA});
  EXPECT_FALSE(state.monitor_receiver);
}

// ---- route ----

TEST_F(OutputCommands, RouteRefusalsStoreNothing) {
  struct Case {
    const char* name;
    std::function<void(OutputCommands&)> arrange;
    command::Route command;
    ErrorKind expected;
  };
  // Gain and pair conflicts are checked for a disabled route too: -61 is refused without a target,
  // and so is a pair chosen for channel B. A direct channel, which the monitor accepts, cannot be
  // routed.
  const std::vector<Case> cases = {
      {"gain too high", [](OutputCommands&) {}, route(kChannelA, speaker_target(0), 7, true), ErrorKind::AudioGain},
      {"gain too low, disabled", [](OutputCommands&) {}, route(kChannelA, std::nullopt, -61, false),
       ErrorKind::AudioGain},
      {"no configuration", [](OutputCommands& t) { t.state.snapshot.config_in_use.reset(); },
       route(kChannelA, speaker_target(0), 0, true), ErrorKind::AudioRouting},
      {"unknown channel", [](OutputCommands&) {}, route(test_id(0xEE), speaker_target(0), 0, true),
       ErrorKind::AudioRouting},
      {"direct channel", [](OutputCommands&) {}, route(kChannelDirect, speaker_target(0), 0, true),
       ErrorKind::AudioRouting},
      {"target not offered", [](OutputCommands&) {}, route(kChannelA, speaker_target(0, "{gone}"), 0, true),
       ErrorKind::AudioProfileChanged},
      {"pair chosen for another route",
       [](OutputCommands& t) {
         ASSERT_TRUE(audio_output::set_route_target(*t.state.output_router, kChannelB, speaker_target(0)));
       },
       route(kChannelA, speaker_target(0), 0, false), ErrorKind::AudioRouting},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The default output need not be set again as in the monitor table, because a route names its
    // target itself.
    state = parts.make_state(temp.path(), "https://quarn.example.org/");
    go_on_air();
    c.arrange(*this);
    EXPECT_EQ(run(c.command).error(), c.expected);
    // The folder is shared by the rows, so a file written by one row would also fail the later
    // ones.
    EXPECT_FALSE(std::filesystem::exists(audio_file()));
    EXPECT_FALSE(state.snapshot.routes.contains(c.command.channel_id));
    EXPECT_FALSE(state.output_router->route_targets.contains(c.command.channel_id));
  }
  EXPECT_TRUE(parts.receivers->started.empty());
}

// One enabled route with a target and one disabled route without, saved while no broadcast was set
// by the test.
TEST_F(OutputCommands, RoutesAreWrittenToTheAudioSettings) {
  ASSERT_TRUE(run(route(kChannelA, speaker_target(1), -6, true)));
  ASSERT_TRUE(run(route(kChannelB, std::nullopt, 0, false)));

  // Compared as text, so key order and indentation belong to the expectation. The scope key joins
  // the server address and two ids with colons. An absent target is written as null, and the
  // second command keeps the first route in the file.
  EXPECT_EQ(read_file(audio_file()), R"({
  "scopes": {
    "https://quarn.example.org/:11000000-0000-4000-8000-000000000000:22000000-0000-4000-8000-000000000000": {
      "inputs": [],
      "routes": {
        "a1000000-0000-4000-8000-000000000000": {
          "target": {
            "backend": "WASAPI",
            "device_id": "wasapi:{out}",
            "rate": 48000,
            "channels": 4,
            "format": "f32",
            "pair": 1
          },
          "gain": -6,
          "enabled": true
        },
        "a2000000-0000-4000-8000-000000000000": {
          "target": null,
          "gain": 0,
          "enabled": false
        }
      }
    }
  }
})");
  // The whole entry is compared, so fields not set here, such as the error, must still have their
  // default values.
  RouteState expected_a;
  expected_a.target = speaker_target(1);
  expected_a.gain_db = -6;
  expected_a.enabled = true;
  expected_a.status_text = std::string(kRoutePendingText);
  EXPECT_EQ(state.snapshot.routes.at(kChannelA), expected_a);
  // A disabled route without a target and with gain 0 cannot be told from a default entry, so it
  // has no status text either.
  EXPECT_EQ(state.snapshot.routes.at(kChannelB), RouteState{});
  EXPECT_EQ(state.output_router->route_targets.at(kChannelA), speaker_target(1));
  // A route without a target claims no pair, so the router has no entry for it.
  EXPECT_FALSE(state.output_router->route_targets.contains(kChannelB));
}

// A route waits until the broadcast is on air, whereas the monitor may already start while it is
// prepared. The command succeeds all the same: the route is remembered, and no receiver exists
// yet.
TEST_F(OutputCommands, ARouteEnabledBeforeTheBroadcastWaitsAndThenPlays) {
  go_on_air(EventStatus::Prepared);  // not yet on air
  ASSERT_TRUE(run(route(kChannelA, speaker_target(1), -6, true)));
  EXPECT_EQ(state.snapshot.routes.at(kChannelA).status_text, "Vorgemerkt · startet mit der Übertragung");
  EXPECT_TRUE(parts.receivers->started.empty());
  EXPECT_TRUE(state.route_receivers.empty());

  // The broadcast start restarts every waiting route.
  go_on_air(EventStatus::Live);
  // Called by hand, since go_on_air() just edits the snapshot.
  restart_route_receivers(state);
  ASSERT_EQ(parts.receivers->started.size(), 1U);
  EXPECT_EQ(parts.receivers->started[0].channel_id, kChannelA);
  // Target and gain come from the earlier command; nothing was passed in again at the restart.
  EXPECT_EQ(parts.receivers->started[0].gain_db, -6);
  EXPECT_TRUE(state.route_receivers.contains(kChannelA));
  EXPECT_EQ(state.snapshot.routes.at(kChannelA).status_text, "Verbindung wird aufgebaut");
  EXPECT_EQ(playing_gain(1), -6);
}

// An interrupted broadcast counts as on air, so the receiver starts within the command and no
// restart is needed.
TEST_F(OutputCommands, ARouteEnabledOnAirStartsAtOnce) {
  go_on_air(EventStatus::Interrupted);
  ASSERT_TRUE(run(route(kChannelA, speaker_target(0), 0, true)));
  ASSERT_EQ(parts.receivers->started.size(), 1U);
  EXPECT_TRUE(state.route_receivers.contains(kChannelA));
  EXPECT_EQ(state.snapshot.routes.at(kChannelA).error, std::nullopt);
}

// Here the route is valid and is saved before the output or receiver fails to open. The command
// returns the error, but the setting remains, unlike with the refusals above.
TEST_F(OutputCommands, ARouteThatCannotOpenFailsButStaysStored) {
  struct Case {
    const char* name;
    std::function<void(OutputCommands&)> arrange;
    ErrorKind expected;
  };
  const std::vector<Case> cases = {
      {"pair playing another route", [](OutputCommands& t) { t.hold_pair(0); }, ErrorKind::AudioAlreadyActive},
      {"signed out", [](OutputCommands& t) { t.state.api_client.reset(); }, ErrorKind::Unauthorized},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state = parts.make_state(temp.path(), "https://quarn.example.org/");
    go_on_air();
    c.arrange(*this);
    EXPECT_EQ(run(route(kChannelA, speaker_target(0), -3, true)).error(), c.expected);
    EXPECT_EQ(stored_route(kChannelA), (SavedRoute{speaker_target(0), -3, true}));
    // The entry stays enabled and carries the failure beside it, so the wish to play and the
    // reason it does not are both kept.
    const RouteState& entry = state.snapshot.routes.at(kChannelA);
    EXPECT_TRUE(entry.enabled);
    EXPECT_EQ(entry.status_text, kRouteFailedText);
    EXPECT_EQ(entry.error, c.expected);
    EXPECT_FALSE(state.route_receivers.contains(kChannelA));
  }
}

// While a route is running, its target is fixed: another pair and no target are both refused, and
// neither the file nor the router changes. It has to be switched off first, after which one
// command may move it and switch it on.
TEST_F(OutputCommands, ARunningRouteIsNotMovedButCanBeSwitchedOffAndBack) {
  go_on_air();
  ASSERT_TRUE(run(route(kChannelA, speaker_target(0), 0, true)));

  EXPECT_EQ(run(route(kChannelA, speaker_target(1), 0, true)).error(), ErrorKind::AudioAlreadyActive);
  EXPECT_EQ(run(route(kChannelA, std::nullopt, 0, true)).error(), ErrorKind::AudioAlreadyActive);
  EXPECT_EQ(stored_route(kChannelA), (SavedRoute{speaker_target(0), 0, true}));
  EXPECT_EQ(state.output_router->route_targets.at(kChannelA), speaker_target(0));

  ASSERT_TRUE(run(route(kChannelA, speaker_target(0), 0, false)));
  EXPECT_EQ(parts.receivers->released, std::vector<core::Uuid>{kChannelA});
  EXPECT_FALSE(state.route_receivers.contains(kChannelA));
  // Switching off keeps the target and gain in the file; just the flag changes.
  EXPECT_EQ(stored_route(kChannelA), (SavedRoute{speaker_target(0), 0, false}));
  EXPECT_FALSE(state.snapshot.routes.at(kChannelA).enabled);

  ASSERT_TRUE(run(route(kChannelA, speaker_target(1), 0, true)));
  // The second start comes from switching on again; the two refused moves added none.
  EXPECT_EQ(parts.receivers->started.size(), 2U);
  EXPECT_EQ(playing_gain(1), 0);
  // The old pair must fall silent, or the route would be heard on both.
  EXPECT_EQ(playing_gain(0), std::nullopt);
}

// A command that repeats the running target and differs only in gain takes effect without a new
// receiver: one start, no release, and the value 4 in the output, the file and the snapshot.
TEST_F(OutputCommands, TheGainOfARunningRouteChangesInPlace) {
  go_on_air();
  ASSERT_TRUE(run(route(kChannelA, speaker_target(0), 0, true)));
  ASSERT_TRUE(run(route(kChannelA, speaker_target(0), 4, true)));
  EXPECT_EQ(parts.receivers->started.size(), 1U);
  EXPECT_TRUE(parts.receivers->released.empty());
  EXPECT_EQ(playing_gain(0), 4);
  EXPECT_EQ(stored_route(kChannelA), (SavedRoute{speaker_target(0), 4, true}));
  EXPECT_EQ(state.snapshot.routes.at(kChannelA).gain_db, 4);
  EXPECT_TRUE(state.snapshot.routes.at(kChannelA).status_text.empty());
}

// If the settings cannot be saved, the route has to stay as it was everywhere, including a claim
// on pair 1 that the attempt may have made in the router.
TEST_F(OutputCommands, AnUnwritableFileLeavesTheRouteAsItWas) {
  // Saves a valid route first, so there is a file to spoil and an earlier state to return to.
  ASSERT_TRUE(run(route(kChannelA, speaker_target(0), 0, false)));
  // A copy and not a reference, as the entry in the map could change under the next command.
  const RouteState before = state.snapshot.routes.at(kChannelA);
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the next command reads it.
  std::ofstream(audio_file(), std::ios::trunc) << "[]";  // not a settings file any more

  EXPECT_EQ(run(route(kChannelA, speaker_target(1), -6, true)).error(), ErrorKind::PreferencesUnavailable);
  EXPECT_EQ(state.snapshot.routes.at(kChannelA), before);
  EXPECT_EQ(state.output_router->route_targets.at(kChannelA), speaker_target(0));
  // The pair it asked for stayed free.
  EXPECT_TRUE(audio_output::set_route_target(*state.output_router, kChannelB, speaker_target(1)));
}

// Archive playback blocks the start of a monitor or route but not switching one off, so a running
// route can still be silenced meanwhile.
TEST_F(OutputCommands, SwitchingOnWaitsForArchivePlaybackToEnd) {
  class Playing final : public ArchivePlayer {
   public:
    // Reports playing without end, and stop() does nothing, so the block cannot go away during the
    // test.
    ArchivePlayerStatus status() const override { return {.phase = PlayerPhase::playing}; }
    void stop() override {}
    VoidTask take_task() override { return {}; }
  };
  go_on_air();
  // Has to start before the player is installed; afterwards this command would be refused as well.
  ASSERT_TRUE(run(route(kChannelA, speaker_target(0), 0, true)));
  state.archive_player = std::make_unique<Playing>();
  EXPECT_EQ(run(monitor_on(kChannelB, 0)).error(), ErrorKind::ProfileSwitchBlocked);
  EXPECT_EQ(run(route(kChannelB, speaker_target(1), 0, true)).error(), ErrorKind::ProfileSwitchBlocked);
  // The same channel and target as the running route, with only the flag turned off.
  EXPECT_TRUE(run(route(kChannelA, speaker_target(0), 0, false)));
  EXPECT_FALSE(state.route_receivers.contains(kChannelA));
}

}  // namespace
}  // namespace quarn::app
