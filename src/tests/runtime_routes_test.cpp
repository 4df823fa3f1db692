/*
 * Checks how audio routes are stored in audio.json, merged into the runtime state and turned into
 * running receivers, using a synthetic audio host and a receiver double. Saved routes are grouped
 * in scopes, keyed by server, user and space. A route lives both in the snapshot's route map and
 * in the router's target map, so the merge tests look at both. Tests arrange the state by hand,
 * call the function under test, then read the returned error, the maps, the file text or the
 * receiver log. The last group aligns the state with an event space: outdated parts are dropped
 * first, then the saved file is merged.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "quarn/app/runtime/saved_routes.hpp"
#include "quarn/audio_output/output_error.hpp"
#include "run_process.hpp"
#include "runtime_routes_support.hpp"
#include "file_text.hpp"

namespace quarn::app {
namespace {

using core::ErrorKind;
using protocol::EventStatus;
using testing::held_receiver;
using testing::kBroadcast;
using testing::kChannelA;
using testing::kChannelB;
using testing::kChannelDirect;
using testing::kSpace;
using testing::kUser;
using testing::speaker_target;
using testing::test_broadcast;
using testing::test_config;
using testing::test_id;

using testkit::read_file;

class RuntimeRoutes : public ::testing::Test {
 public:  // the case tables' arrangers are not members
  // Building the state reads both temp and parts, so those two members have to stay declared ahead
  // of state. Destruction then runs the other way round: the state and the receivers it holds go
  // first, while the io context and thread pool in parts still exist.
  RuntimeRoutes() : state(parts.make_state(temp.path(), "https://quarn.example.org/")) {}

  // make_state passes the same folder as settings_folder, so this is the file the stored and
  // applied routes go through.
  std::filesystem::path audio_file() const { return temp.path() / "audio.json"; }
  // User and space are the fixed constants, not the snapshot's current values. A test that selects
  // another space has to build its own key.
  std::string own_key() const { return scope_key(state.snapshot.server_key, kUser, kSpace); }

  // A failed ASSERT in these void helpers returns from the helper alone; the calling test carries
  // on with the failure recorded.
  void save(const Preferences& preferences) { ASSERT_TRUE(save_audio_settings(preferences, audio_file())); }

  // Replaces the whole broadcast, so an end_requested_at set earlier is gone afterwards. Despite
  // the name, any status can be passed, including ones that do not count as on air.
  void go_on_air(EventStatus status = EventStatus::Live) { state.snapshot.broadcast = test_broadcast(status); }

  // A route as the merge would have put it: state entry and router target.
  void add_route(const core::Uuid& channel, std::optional<Target> target, std::int16_t gain, bool enabled) {
    // The router is asked first: if it refuses the target, the assertion returns and no state
    // entry is left without its router half. The target is also moved from two lines further down,
    // so this call cannot come later.
    ASSERT_TRUE(audio_output::set_route_target(*state.output_router, channel, target));
    RouteState route;
    route.target = std::move(target);
    route.gain_db = gain;
    route.enabled = enabled;
    // Assigning over an existing entry lets a test replace a route it arranged before, as the
    // restart failure cases do for channel A.
    state.snapshot.routes.insert_or_assign(channel, route);
  }

  // A missing channel makes at() throw, which fails the test instead of quietly creating an empty
  // route as operator[] would.
  const RouteState& route(const core::Uuid& channel) const { return state.snapshot.routes.at(channel); }

  // Declaration order matters here: state is built from temp and parts and must be destroyed
  // before them.
  testing::TempFolder temp;
  testing::StateParts parts;
  RuntimeState state;
};

// ---- storing ----

TEST_F(RuntimeRoutes, StoreKeepsTheFileAt256Scopes) {
  Preferences full;
  // Indexing alone creates an empty scope. The counter runs from 0 to 254 and gives 255 scopes; a
  // bound of 256 would never be reached by a uint8_t. The 0x60 space below makes it 256.
  for (std::uint8_t i = 0; i < 255; ++i) full.scopes[scope_key(state.snapshot.server_key, kUser, test_id(0x50, i))];
  full.scopes[scope_key(state.snapshot.server_key, kUser, test_id(0x60))];
  save(full);
  const std::string before = read_file(audio_file());

  const RouteUpdate update{kChannelA, SavedRoute{speaker_target(0), 0, true}};
  // The selected space is still kSpace, which is not among the saved ones, so this store would
  // need scope number 257 and is refused.
  EXPECT_EQ(store_audio_routes(state, std::nullopt, update).error(), ErrorKind::PreferencesUnavailable);
  // Comparing the whole text shows that the refusal left the file as it was, not merely the number
  // of scopes.
  EXPECT_EQ(read_file(audio_file()), before);

  // The limit applies to new scopes: a scope already in the full file can still be changed, and
  // the count stays at 256.
  state.snapshot.selected_event_space_id = test_id(0x60);  // one of the 256
  ASSERT_TRUE(store_audio_routes(state, std::nullopt, update));
  auto loaded = load_audio_settings(audio_file());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->scopes.size(), 256U);
  EXPECT_EQ(loaded->scopes.at(scope_key(state.snapshot.server_key, kUser, test_id(0x60))).routes.at(kChannelA),
            update.second);
}

TEST_F(RuntimeRoutes, StoreWritesTheCurrentScopeAndDropsTheLegacyInput) {
  // An older file with the single input of this scope.
  Preferences older;
  older.scopes[own_key()].input =
      Selection{test_id(0x77), DeviceProfile{"windows", "ASIO", "Focusrite", InputFormat{48000, 8}, "i32"}, {3}, -6};
  save(older);

  const Selection selection{
      testing::kSource, DeviceProfile{"windows", "WASAPI", "{mic}", InputFormat{48000, 2}, "f32"}, {0, 1}, 3};
  // Each call passes one half and nullopt for the other. The second call must keep the inputs
  // written by the first, which is why the expected file holds both.
  ASSERT_TRUE(store_audio_routes(state, std::vector<Selection>{selection}, std::nullopt));
  ASSERT_TRUE(store_audio_routes(state, std::nullopt, RouteUpdate{kChannelA, SavedRoute{speaker_target(1), -6, true}}));

  // The exact text pins the format on disk, including key order and indentation. The scope key
  // shows the ids from test_id: 0x11 as first byte, then 0x40 and 0x80 in bytes 6 and 8, gives
  // 11000000-0000-4000-8000-000000000000. The old single input no longer appears.
  EXPECT_EQ(read_file(audio_file()), R"({
  "scopes": {
    "https://quarn.example.org/:11000000-0000-4000-8000-000000000000:22000000-0000-4000-8000-000000000000": {
      "inputs": [
        {
          "source_id": "44000000-0000-4000-8000-000000000000",
          "profile": {
            "platform": "windows",
            "backend": "WASAPI",
            "device_id": "{mic}",
            "input": {
              "sample_rate": 48000,
              "channels": 2
            },
            "sample_format": "f32"
          },
          "input_channels": [
            0,
            1
          ],
          "gain_db": 3
        }
      ],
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
        }
      }
    }
  }
})");
  // Storing never touches the state.
  EXPECT_TRUE(state.snapshot.routes.empty());
}

TEST_F(RuntimeRoutes, StoreNeedsAccountAndSelectedSpace) {
  const RouteUpdate update{kChannelA, SavedRoute{std::nullopt, 0, false}};
  state.snapshot.selected_event_space_id.reset();
  EXPECT_EQ(store_audio_routes(state, std::nullopt, update).error(), ErrorKind::NotFound);
  // Space and account are now both missing, and the error changes from NotFound to Unauthorized,
  // so the account is checked before the space.
  state.snapshot.account.reset();
  EXPECT_EQ(store_audio_routes(state, std::nullopt, update).error(), ErrorKind::Unauthorized);
  // Neither refused call may leave a file behind.
  EXPECT_FALSE(std::filesystem::exists(audio_file()));

  // An unreadable file is reported before anything else.
  std::ofstream(audio_file()) << "{";
  EXPECT_EQ(store_audio_routes(state, std::nullopt, update).error(), ErrorKind::PreferencesUnavailable);
}

// ---- merging ----

TEST_F(RuntimeRoutes, MergeAddsOnlyNewTranslationRoutesOfTheScope) {
  const core::Uuid unknown = test_id(0xA9);
  Preferences saved;
  auto& routes = saved.scopes[own_key()].routes;
  routes[kChannelA] = SavedRoute{speaker_target(0), -3, true};
  // Disabled, yet its target still has to reach the router below; enabled affects the status text,
  // not whether the pair is reserved.
  routes[kChannelB] = SavedRoute{speaker_target(1), 2, false};
  routes[kChannelDirect] = SavedRoute{speaker_target(1, "{x}"), 0, true};  // not a translation channel
  routes[unknown] = SavedRoute{speaker_target(0, "{y}"), 0, true};         // not in the configuration
  // Another account's scope of the same space is not ours.
  saved.scopes[scope_key(state.snapshot.server_key, test_id(0x19), kSpace)].routes[kChannelB] =
      SavedRoute{std::nullopt, 0, true};

  ASSERT_TRUE(merge_saved_routes(state, saved));
  ASSERT_EQ(state.snapshot.routes.size(), 2U);
  EXPECT_EQ(route(kChannelA).target, speaker_target(0));
  EXPECT_EQ(route(kChannelA).gain_db, -3);
  EXPECT_TRUE(route(kChannelA).enabled);
  // An enabled route waits with the pending text until a receiver starts; the disabled channel B
  // gets an empty text.
  EXPECT_EQ(route(kChannelA).status_text, kRoutePendingText);
  EXPECT_FALSE(route(kChannelA).playing);
  EXPECT_FALSE(route(kChannelB).enabled);
  EXPECT_EQ(route(kChannelB).status_text, "");
  EXPECT_EQ(state.output_router->route_targets.at(kChannelA), speaker_target(0));
  EXPECT_EQ(state.output_router->route_targets.at(kChannelB), speaker_target(1));
  EXPECT_FALSE(state.output_router->route_targets.contains(kChannelDirect));
  EXPECT_FALSE(state.output_router->route_targets.contains(unknown));

  // The first merge wins: a changed file applies only to routes no longer in the map.
  routes[kChannelA] = SavedRoute{speaker_target(1, "{z}"), 6, false};
  // Only the state entry is removed; the router still holds pair 1 for channel B from the first
  // merge.
  state.snapshot.routes.erase(kChannelB);
  routes[kChannelB] = SavedRoute{std::nullopt, -60, true};
  ASSERT_TRUE(merge_saved_routes(state, saved));
  EXPECT_EQ(route(kChannelA).target, speaker_target(0));
  EXPECT_EQ(route(kChannelA).gain_db, -3);
  EXPECT_EQ(route(kChannelB).target, std::nullopt);
  EXPECT_EQ(route(kChannelB).gain_db, -60);
  // Merging a route without a target has to clear the router's leftover entry, not just skip it.
  EXPECT_FALSE(state.output_router->route_targets.contains(kChannelB));
}

TEST_F(RuntimeRoutes, MergeWithoutSavedScopeOrContext) {
  Preferences saved;
  // Same server and user but another space, so the lookup finds no scope for the current one. That
  // counts as success with nothing to merge.
  saved.scopes[scope_key(state.snapshot.server_key, kUser, test_id(0x29))].routes[kChannelA] =
      SavedRoute{speaker_target(0), 0, true};
  EXPECT_TRUE(merge_saved_routes(state, saved));
  EXPECT_TRUE(state.snapshot.routes.empty());

  state.snapshot.selected_event_space_id.reset();
  EXPECT_EQ(merge_saved_routes(state, saved).error(), ErrorKind::NotFound);
  state.snapshot.account.reset();
  EXPECT_EQ(merge_saved_routes(state, saved).error(), ErrorKind::Unauthorized);
}

TEST_F(RuntimeRoutes, MergeStopsAtARouterRefusalAndKeepsEarlierRoutes) {
  Preferences saved;
  auto& routes = saved.scopes[own_key()].routes;
  routes[kChannelA] = SavedRoute{speaker_target(1), 0, true};
  // Channel A is merged first and takes pair 1, so channel B is refused. The merge is not rolled
  // back: A stays, and B gets no state entry.
  routes[kChannelB] = SavedRoute{speaker_target(1), 0, true};  // the same pair
  EXPECT_EQ(merge_saved_routes(state, saved).error(), ErrorKind::AudioRouting);
  EXPECT_TRUE(state.snapshot.routes.contains(kChannelA));
  EXPECT_FALSE(state.snapshot.routes.contains(kChannelB));

  // Both maps have to be emptied. With channel A still in the state, the merge would skip it and
  // the bad format would go unnoticed.
  state.snapshot.routes.clear();
  state.output_router->route_targets.clear();
  routes.erase(kChannelB);
  routes[kChannelA].target->format = "f64";
  EXPECT_EQ(merge_saved_routes(state, saved).error(), ErrorKind::AudioFormat);
  EXPECT_TRUE(state.snapshot.routes.empty());
}

// ---- receivers ----

TEST_F(RuntimeRoutes, ReceiversStartForEnabledRoutesOnlyWhileOnAir) {
  add_route(kChannelA, speaker_target(0), -6, true);
  add_route(kChannelB, speaker_target(1), 0, false);

  for (EventStatus status : {EventStatus::Prepared, EventStatus::Finalizing, EventStatus::Archived}) {
    go_on_air(status);
    restart_route_receivers(state);
  }
  go_on_air(EventStatus::Live);
  // A live broadcast stops counting as on air as soon as its end has been requested.
  state.snapshot.broadcast->end_requested_at = core::Timestamp{1'709'629'200, 0};
  restart_route_receivers(state);
  state.snapshot.broadcast.reset();
  restart_route_receivers(state);
  // Covers all five calls above: three statuses, the requested end and the missing broadcast.
  EXPECT_TRUE(parts.receivers->started.empty());
  EXPECT_TRUE(state.route_receivers.empty());

  // An interrupted broadcast still counts as on air, so the enabled route gets its receiver while
  // the disabled one does not.
  go_on_air(EventStatus::Interrupted);
  restart_route_receivers(state);
  ASSERT_EQ(parts.receivers->started.size(), 1U);
  EXPECT_EQ(parts.receivers->started[0].channel_id, kChannelA);
  EXPECT_EQ(parts.receivers->started[0].broadcast_id, kBroadcast);
  // The gain is read from the opened output handle, which shows that the route's gain travelled
  // through the router to the receiver.
  EXPECT_EQ(parts.receivers->started[0].gain_db, -6);
  EXPECT_TRUE(state.route_receivers.contains(kChannelA));
  EXPECT_EQ(route(kChannelA).status_text, "Verbindung wird aufgebaut");
  EXPECT_EQ(route(kChannelA).error, std::nullopt);
  EXPECT_EQ(route(kChannelB).status_text, "");

  // A route with a receiver is left alone.
  restart_route_receivers(state);
  EXPECT_EQ(parts.receivers->started.size(), 1U);
  EXPECT_TRUE(parts.receivers->released.empty());
}

TEST_F(RuntimeRoutes, RestartReplacesTheRunningReceiver) {
  add_route(kChannelA, speaker_target(0), 0, true);
  go_on_air();
  ASSERT_TRUE(restart_route_receiver(state, kChannelA));
  // The old receiver is released first, so its output pair is free again.
  ASSERT_TRUE(restart_route_receiver(state, kChannelA));
  EXPECT_EQ(parts.receivers->started.size(), 2U);
  ASSERT_EQ(parts.receivers->released.size(), 1U);
  EXPECT_EQ(parts.receivers->released[0], kChannelA);
  EXPECT_EQ(state.route_receivers.size(), 1U);
}

TEST_F(RuntimeRoutes, RestartFailuresShowInTheRoute) {
  struct Case {
    const char* name;
    std::function<void(RuntimeRoutes&)> arrange;
    ErrorKind expected;
  };
  const std::vector<Case> cases = {
      {"not on air", [](RuntimeRoutes& t) { t.go_on_air(EventStatus::Prepared); }, ErrorKind::AudioUnavailable},
      {"end requested",
       [](RuntimeRoutes& t) {
         // Dereferencing is fine because the loop calls go_on_air before arrange.
         t.state.snapshot.broadcast->end_requested_at = core::Timestamp{1, 0};
       },
       ErrorKind::AudioUnavailable},
      {"no target", [](RuntimeRoutes& t) { t.add_route(kChannelA, std::nullopt, 0, true); }, ErrorKind::AudioRouting},
      {"device gone", [](RuntimeRoutes& t) { t.state.snapshot.output_devices.clear(); },
       ErrorKind::AudioProfileChanged},
      {"signed out", [](RuntimeRoutes& t) { t.state.api_client.reset(); }, ErrorKind::Unauthorized},
      {"no receiver subsystem", [](RuntimeRoutes& t) { t.state.services.start_monitor_receiver = {}; },
       ErrorKind::RuntimeUnavailable},
      {"gain out of range", [](RuntimeRoutes& t) { t.add_route(kChannelA, speaker_target(0), 7, true); },
       ErrorKind::AudioGain},
      {"pair taken by the monitor",
       [](RuntimeRoutes& t) {
         // The nil id is the monitor's key in the router. Its output is opened on pair 1 and its
         // target then erased, so add_route can claim the same pair without a conflict between
         // targets. The clash therefore surfaces when the restart opens the output, as
         // AudioAlreadyActive.
         ASSERT_TRUE(audio_output::set_route_target(*t.state.output_router, core::Uuid{}, speaker_target(1)));
         auto monitor = audio_output::open_route_output(*t.state.output_router, core::Uuid{}, 0);
         ASSERT_TRUE(monitor);
         t.state.output_router->route_targets.erase(core::Uuid{});  // the router still plays it
         t.add_route(kChannelA, speaker_target(1), 0, true);
       },
       ErrorKind::AudioAlreadyActive},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Arrangers remove devices, the API client or the receiver service, so each case needs a fresh
    // state. The parts are shared, so the receiver log spans all cases and one check after the
    // loop is enough.
    state = parts.make_state(temp.path(), "https://quarn.example.org/");
    add_route(kChannelA, speaker_target(0), 0, true);
    go_on_air();
    c.arrange(*this);
    EXPECT_EQ(restart_route_receiver(state, kChannelA).error(), c.expected);
    EXPECT_EQ(route(kChannelA).status_text, kRouteFailedText);
    // The same error is returned to the caller and kept in the route, where it can be shown.
    EXPECT_EQ(route(kChannelA).error, c.expected);
    EXPECT_EQ(route(kChannelA).receiver, std::nullopt);
    EXPECT_FALSE(route(kChannelA).playing);
    EXPECT_FALSE(state.route_receivers.contains(kChannelA));
  }
  EXPECT_TRUE(parts.receivers->started.empty());

  // A channel without a route has nowhere to show the failure, so the error is only returned and
  // no entry is created for it.
  EXPECT_EQ(restart_route_receiver(state, test_id(0xEE)).error(), ErrorKind::NotFound);
  EXPECT_FALSE(state.snapshot.routes.contains(test_id(0xEE)));
}

TEST_F(RuntimeRoutes, ARouteWhoseDeviceVanishedDoesNotHoldUpTheOthers) {
  // The router accepts a target whose device is not in the output list; the missing device is
  // noticed when the receiver is started.
  add_route(kChannelA, speaker_target(0, "{gone}"), 0, true);
  add_route(kChannelB, speaker_target(1), 0, true);
  go_on_air();
  restart_route_receivers(state);
  EXPECT_EQ(route(kChannelA).error, ErrorKind::AudioProfileChanged);
  EXPECT_EQ(route(kChannelA).status_text, kRouteFailedText);
  EXPECT_TRUE(state.route_receivers.contains(kChannelB));
  EXPECT_FALSE(state.route_receivers.contains(kChannelA));
}

// ---- aligning with an event space ----

class ApplySavedRoutes : public RuntimeRoutes {
 protected:
  // The space after an edit that dropped channel B.
  void publish_space(const event_config::EventConfig& config) {
    protocol::EventSpace space;
    space.id = kSpace;
    space.organization_id = testing::kOrganizationId;
    space.title = "Hauptkirche";
    space.config = config;
    // The snapshot points to a constant list, so a change means putting a new list in place. Until
    // this runs there is no list at all, which the NotFound test relies on.
    state.snapshot.event_spaces =
        std::make_shared<const std::vector<protocol::EventSpace>>(std::vector<protocol::EventSpace>{space});
  }
  static event_config::EventConfig without_b() {
    auto config = test_config();
    std::erase_if(config.channels, [](const auto& channel) { return channel.id == kChannelB; });
    return config;
  }
};

TEST_F(ApplySavedRoutes, DropsWhatTheNewConfigurationLostAndMergesTheFile) {
  publish_space(without_b());
  add_route(kChannelB, speaker_target(1), 0, true);
  state.route_receivers[kChannelB] = held_receiver(parts.receivers, kChannelB);
  // A second, separate receiver for channel B: route and monitor each own one, hence the two
  // releases expected below.
  state.monitor_receiver = MonitorReceiverSlot{kChannelB, held_receiver(parts.receivers, kChannelB)};
  state.snapshot.monitor_status = MonitorReceiverStatus{"Wiedergabe", "", true};
  ASSERT_TRUE(audio_output::set_route_target(*state.output_router, core::Uuid{}, speaker_target(0)));
  state.snapshot.monitor_texts[kChannelA] = std::make_shared<const protocol::MonitorTexts>();
  state.snapshot.monitor_texts[kChannelB] = std::make_shared<const protocol::MonitorTexts>();
  Preferences saved;
  // Channel A wants pair 1, which channel B's route holds at this point. The merge can succeed
  // only if B is dropped from the router first.
  saved.scopes[own_key()].routes[kChannelA] = SavedRoute{speaker_target(1), 0, true};
  // Must be ignored, since channel B is missing from the new configuration even though the file
  // still lists it.
  saved.scopes[own_key()].routes[kChannelB] = SavedRoute{speaker_target(0), 0, true};
  save(saved);

  ASSERT_TRUE(apply_saved_audio_routes(state, kSpace));
  EXPECT_EQ(parts.receivers->released.size(), 2U);  // route receiver and monitor
  EXPECT_FALSE(state.monitor_receiver);
  EXPECT_FALSE(state.snapshot.monitor_status);
  EXPECT_FALSE(state.output_router->route_targets.contains(core::Uuid{}));
  EXPECT_TRUE(state.route_receivers.empty());
  EXPECT_FALSE(state.snapshot.monitor_texts.contains(kChannelB));
  EXPECT_TRUE(state.snapshot.monitor_texts.contains(kChannelA));
  // No broadcast is set, so the configuration comes from the event space.
  EXPECT_EQ(state.snapshot.config_in_use, without_b());
  // Channel B's pair was freed, so channel A's saved route could take it.
  ASSERT_EQ(state.snapshot.routes.size(), 1U);
  EXPECT_EQ(route(kChannelA).target, speaker_target(1));
  EXPECT_EQ(state.output_router->route_targets.at(kChannelA), speaker_target(1));
}

TEST_F(ApplySavedRoutes, AnOpenBroadcastKeepsItsOwnConfiguration) {
  publish_space(without_b());
  // A prepared broadcast is not on air, yet it is open and its configuration takes precedence over
  // the edited space.
  go_on_air(EventStatus::Prepared);
  state.monitor_receiver = MonitorReceiverSlot{kChannelB, held_receiver(parts.receivers, kChannelB)};
  ASSERT_TRUE(apply_saved_audio_routes(state, kSpace));
  EXPECT_EQ(state.snapshot.config_in_use, test_config());
  EXPECT_TRUE(state.monitor_receiver);  // its channel is still in the broadcast

  // Once archived, the broadcast no longer holds the configuration. The space's version applies,
  // and the monitor on channel B is released with it.
  go_on_air(EventStatus::Archived);
  ASSERT_TRUE(apply_saved_audio_routes(state, kSpace));
  EXPECT_EQ(state.snapshot.config_in_use, without_b());
  EXPECT_FALSE(state.monitor_receiver);
}

TEST_F(ApplySavedRoutes, UnknownSpaceOrUnreadableFile) {
  EXPECT_EQ(apply_saved_audio_routes(state, kSpace).error(), ErrorKind::NotFound);  // no list loaded
  publish_space(test_config());
  EXPECT_EQ(apply_saved_audio_routes(state, test_id(0x29)).error(), ErrorKind::NotFound);
  // Well-formed JSON, but an array where the settings need an object; it is reported just like
  // broken text.
  std::ofstream(audio_file()) << "[]";
  EXPECT_EQ(apply_saved_audio_routes(state, kSpace).error(), ErrorKind::PreferencesUnavailable);
}

}  // namespace
}  // namespace quarn::app
