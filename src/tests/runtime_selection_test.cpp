#include "quarn/app/runtime/event_selection.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "quarn/app/profiles/audio_settings_file.hpp"
#include "runtime_session_fixture.hpp"

namespace quarn::app {
namespace {

using namespace testkit;
using namespace std::chrono_literals;

// Fixed ids, so that expected paths and map keys can be written out. kChannel has the same value
// as the channel id in the fixture's config_json.
const core::Uuid kChosenSpace = uuid("6ba7b810-9dad-41d1-80b4-00c04fd430c8");
const core::Uuid kOtherSpace = uuid("7d444840-9dc0-11d1-b245-5ffdce74fad2");
const core::Uuid kChosenBroadcast = uuid("0f8fad5b-d9cb-469f-a165-70867728950e");
const core::Uuid kOldBroadcast = uuid("e0f7c3a6-1b2d-4c5e-8f90-a1b2c3d4e5f6");
const core::Uuid kChannel = uuid("a3bb189e-8bf9-4888-9912-ace4e6543002");

// What the doubles saw, in order.
class Log {
 public:
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  // Returns a copy taken under the lock, so a test can compare the lines without holding the
  // mutex.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A task that runs until it is cancelled and says so.
asio::awaitable<std::monostate> until_cancelled(std::shared_ptr<Log> log, std::string name) {
  auto executor = co_await asio::this_coro::executor;
  // The hour merely has to outlast the test; the wait is meant to end by cancellation, not by
  // expiry.
  asio::steady_timer timer(executor, std::chrono::hours(1));
  boost::system::error_code ended;
  // With redirect_error the cancellation arrives as an error code instead of an exception. A
  // throwing wait would leave the coroutine here and the "ended" line would be missing from the
  // log.
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ended));
  log->add(name + " ended");
  co_return std::monostate{};
}

// Starts in the playing phase and holds a task supplied by the test, which may be empty.
class PlayerDouble final : public ArchivePlayer {
 public:
  PlayerDouble(std::shared_ptr<Log> log, VoidTask task) : log_(std::move(log)), task_(std::move(task)) {}
  ArchivePlayerStatus status() const override { return {.phase = phase_}; }
  // Changes the phase and logs, but does not touch the task. A "player task ended" line therefore
  // has to come from the caller cancelling the task it took.
  void stop() override {
    log_->add("player stop");
    phase_ = PlayerPhase::stopped;
  }
  // Hands ownership to the caller by moving the member out. The line is logged even when the task
  // is empty, so it proves the call and not that there was work to wait for.
  VoidTask take_task() override {
    log_->add("player task taken");
    return std::move(task_);
  }

 private:
  std::shared_ptr<Log> log_;
  VoidTask task_;
  PlayerPhase phase_ = PlayerPhase::playing;
};

// A receiver playing on `output`; it notes whether the output was still on when the
// runtime let go of it.
class ReceiverDouble final : public RoomReceiver {
 public:
  // `finished` defaults to true because an unfinished receiver makes select_event_space refuse
  // with ProfileSwitchBlocked; RefusalsChangeNothing passes false for just that purpose.
  ReceiverDouble(std::shared_ptr<Log> log, std::string name, std::shared_ptr<audio_output::RouteHandle> output,
                 bool finished = true)
      : log_(std::move(log)), name_(std::move(name)), output_(std::move(output)), finished_(finished) {}
  // The body runs before the members are destroyed, so this receiver still holds its share of the
  // output while it asks whether it is active. A null output is logged as "off".
  ~ReceiverDouble() override {
    log_->add(name_ + " released, outputs " + (output_ && output_->active() ? "on" : "off"));
  }
  MonitorReceiverStatus status_snapshot() const override { return {"verbunden", "playing", true}; }
  bool finished() const override { return finished_; }

 private:
  std::shared_ptr<Log> log_;
  std::string name_;
  std::shared_ptr<audio_output::RouteHandle> output_;
  bool finished_;
};

// The stream group's task: runs until its stop flag is set, then notes whether the
// outputs were already shut down.
asio::awaitable<std::monostate> group_until_stopped(std::shared_ptr<Log> log, StopFlag flag,
                                                    std::shared_ptr<audio_output::RouteHandle> output) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  // The flag is polled every millisecond, so the task ends soon after it is set, without being
  // cancelled. A cancelled wait would throw here, since it uses plain use_awaitable, and the line
  // below the loop would not be logged.
  while (!flag->load()) {
    timer.expires_after(1ms);
    co_await timer.async_wait(asio::use_awaitable);
  }
  log->add(std::string("group stopped, outputs ") + (output->active() ? "on" : "off"));
  co_return std::monostate{};
}

// Matches the "{desk}" playback device the fixture creates, which offers F32 with 2 channels at
// 48000 Hz.
protocol::Target desk_target() { return protocol::Target{"WASAPI", "wasapi:{desk}", 48000, 2, "f32", 0}; }

// Only the source varies, so two selections for the same source compare equal and tests can
// compare whole lists.
protocol::Selection selection_for(std::string_view source) {
  return protocol::Selection{
      uuid(source),
      protocol::DeviceProfile{"windows", "WASAPI", "{mic}", protocol::InputFormat{48000, 2}, "f32"},
      {0, 1},
      0};
}

class RuntimeSelection : public RuntimeSessionTest {
 protected:
  // The sign-in runs before each test body, which leaves a client, an account and a server key in
  // the state and one login request in the server's record.
  RuntimeSelection() { sign_in(server); }

  std::vector<std::string> requests_after_sign_in() const {
    auto lines = request_lines(server);
    // Drops the login made by the constructor, so the expected lists hold just the requests of the
    // code under test.
    std::erase(lines, "POST /api/v1/auth/login");
    return lines;
  }

  void serve_space(const SpaceRecord& record) { serve(server, "GET", space_path(record.id), 200, space_json(record)); }
  // The path is built under kChosenSpace whatever the record contains, so a broadcast is served
  // for that space alone.
  void serve_broadcast(const EventRecord& record) {
    serve(server, "GET", fmt::format("{}/broadcasts/{}", space_path(kChosenSpace), record.id.to_string()), 200,
          event_json(record));
  }
  // Leaves out "/api/v1/", which the fixture's `serve` puts in front.
  static std::string space_path(const core::Uuid& id) { return fmt::format("event-spaces/{}", id.to_string()); }

  // State of a previous selection that a new one must clear.
  void leave_previous_selection() {
    // The optional fields get an engaged value, even if a default one, so that a field the
    // selection forgets to clear differs from nullopt afterwards.
    RuntimeSnapshot& s = state->snapshot;
    s.selected_event_space_id = kOtherSpace;
    s.routes[kChannel] = RouteState{desk_target(), -3, true, "spielt", MonitorReceiverStatus{}};
    s.monitor_texts[kChannel] = std::make_shared<const protocol::MonitorTexts>();
    s.latency = protocol::LiveLatency{};
    s.listeners = protocol::LiveListeners{};
    s.participant_link = ParticipantLinkView{"https://example.org/p", protocol::AccessMode::Public};
    s.encoder_access = EncoderAccessView{};
    s.encoder_result = ResultMarker::succeeded(core::Uuid::new_v4());
    s.selections = {selection_for(kSourceA)};
    protocol::Event old;
    old.id = kOldBroadcast;
    s.broadcast = old;
    s.config_in_use = event_config::EventConfig{};
    // Route targets live in the output router and not in the snapshot, so they have to be set, and
    // later checked, separately.
    ASSERT_TRUE(audio_output::set_route_target(*state->output_router, kChannel, desk_target()));
  }

  // Leaves out the selected space, broadcast, configuration and selections, because a new
  // selection may fill these again; the tests check them on their own.
  void expect_previous_selection_cleared() {
    const RuntimeSnapshot& s = state->snapshot;
    EXPECT_TRUE(s.routes.empty());
    EXPECT_TRUE(s.monitor_texts.empty());
    EXPECT_EQ(s.latency, std::nullopt);
    EXPECT_EQ(s.listeners, std::nullopt);
    EXPECT_EQ(s.participant_link, std::nullopt);
    EXPECT_FALSE(s.encoder_access);
    EXPECT_EQ(s.encoder_result, ResultMarker{});
    EXPECT_TRUE(state->output_router->route_targets.empty());
  }

  void save_inputs(std::vector<protocol::Selection> inputs) {
    Preferences preferences;
    protocol::Scope scope;
    scope.inputs = std::move(inputs);
    // The key joins server, account and space. Inputs saved under another combination would not
    // belong to the selection being tested.
    preferences.scopes[scope_key(state->snapshot.server_key, uuid(kAnaId), kChosenSpace)] = scope;
    ASSERT_TRUE(save_audio_settings(preferences, folder / kAudioSettingsFileName));
  }

  // The target is set before the output is opened for the route. The handle is returned shared so
  // that several receivers and the group task can watch the same output.
  std::shared_ptr<audio_output::RouteHandle> open_desk_output(const core::Uuid& route) {
    auto& router = *state->output_router;
    EXPECT_TRUE(audio_output::set_route_target(router, route, desk_target()));
    auto handle = audio_output::open_route_output(router, route, 0);
    EXPECT_TRUE(handle);
    return std::make_shared<audio_output::RouteHandle>(std::move(*handle));
  }
};

TEST_F(RuntimeSelection, SelectsTheSpaceWithItsOpenBroadcastAndSavedInputs) {
  // The space is configured with source A and its broadcast with source B, so the source id found
  // in config_in_use tells which configuration was taken.
  serve_space({.id = kChosenSpace, .title = "Messe neu", .broadcast = kChosenBroadcast, .source = std::string(kSourceA)});
  serve_broadcast({.id = kChosenBroadcast, .status = "live", .source = std::string(kSourceB)});
  state->snapshot.event_spaces = std::make_shared<const std::vector<protocol::EventSpace>>(
      std::vector<protocol::EventSpace>{protocol::EventSpace{.id = kOtherSpace}, protocol::EventSpace{.id = kChosenSpace}});
  // Holds on to the old list, so the end of the test can show that it was not edited in place.
  const auto published = state->snapshot.event_spaces;
  leave_previous_selection();
  // The broadcast's configuration has only source B: the saved input of A goes.
  save_inputs({selection_for(kSourceA), selection_for(kSourceB)});

  auto result = run(select_event_space(*state, kChosenSpace));

  ASSERT_TRUE(result);
  // The order matters too: the path of the second request needs the current broadcast id from the
  // answer to the first.
  EXPECT_EQ(requests_after_sign_in(),
            (std::vector<std::string>{
                fmt::format("GET /api/v1/event-spaces/{}", kChosenSpace.to_string()),
                fmt::format("GET /api/v1/event-spaces/{}/broadcasts/{}", kChosenSpace.to_string(), kChosenBroadcast.to_string())}));
  const RuntimeSnapshot& s = state->snapshot;
  EXPECT_EQ(s.selected_event_space_id, kChosenSpace);
  ASSERT_TRUE(s.broadcast);
  EXPECT_EQ(s.broadcast->id, kChosenBroadcast);
  ASSERT_TRUE(s.config_in_use);
  ASSERT_EQ(s.config_in_use->sources.size(), 1u);
  EXPECT_EQ(s.config_in_use->sources[0].id, uuid(kSourceB));
  EXPECT_EQ(s.selections, std::vector<protocol::Selection>{selection_for(kSourceB)});
  expect_previous_selection_cleared();
  // The listed entry is replaced by the loaded one in a new list; the published list
  // stays as it was.
  ASSERT_EQ(s.event_spaces->size(), 2u);
  // The loaded space keeps its position at index 1. The old list's entry was built from an id
  // alone, hence its empty title.
  EXPECT_EQ((*s.event_spaces)[1].title, "Messe neu");
  EXPECT_EQ((*published)[1].title, "");
  // The file is left as it was.
  auto saved = load_audio_settings(folder / kAudioSettingsFileName);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->scopes.begin()->second.inputs.size(), 2u);
}

TEST_F(RuntimeSelection, TheBroadcastDecidesWhichConfigurationIsInUse) {
  // The space has source A and the broadcast source B in each case. A prepared or interrupted
  // broadcast brings its own configuration into use; one that is finalizing, or live with an end
  // requested, leaves the space's in use although the broadcast itself is still stored in the
  // snapshot.
  struct Case {
    const char* name;
    std::optional<std::string> status;  // none: the space has no current broadcast
    std::string extra;
    bool broadcast_config;
  };
  const Case cases[] = {
      {"no broadcast", std::nullopt, "", false},
      {"prepared", "prepared", "", true},
      {"interrupted", "interrupted", "", true},
      {"finalizing", "finalizing", "", false},
      {"end requested", "live", R"(,"end_requested_at":"2024-03-05T10:00:00Z")", false},
  };
  for (const Case& c : cases) {
    // The server's record grows across the cases, so each one counts from here: two requests with
    // a broadcast, one without.
    const std::size_t before = requests_after_sign_in().size();
    std::optional<core::Uuid> broadcast;
    if (c.status) broadcast = kChosenBroadcast;
    // All cases share one state and the same paths, so each relies on its own answers replacing
    // the earlier ones. Going from "interrupted" to "finalizing" also shows source B giving way to
    // A again.
    serve_space({.id = kChosenSpace, .broadcast = broadcast, .source = std::string(kSourceA)});
    if (c.status)
      serve_broadcast({.id = kChosenBroadcast, .status = *c.status, .source = std::string(kSourceB), .extra = c.extra});

    auto result = run(select_event_space(*state, kChosenSpace));

    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(requests_after_sign_in().size() - before, c.status ? 2u : 1u) << c.name;
    EXPECT_EQ(state->snapshot.broadcast.has_value(), c.status.has_value()) << c.name;
    ASSERT_TRUE(state->snapshot.config_in_use) << c.name;
    EXPECT_EQ(state->snapshot.config_in_use->sources.at(0).id, uuid(c.broadcast_config ? kSourceB : kSourceA))
        << c.name;
    EXPECT_TRUE(state->snapshot.selections.empty()) << c.name;  // no scope saved
  }
}

TEST_F(RuntimeSelection, SelectingTheSelectedSpaceAgainStopsAndReloadsEverything) {
  serve_space({.id = kChosenSpace});
  ASSERT_TRUE(run(select_event_space(*state, kChosenSpace)));
  auto log = std::make_shared<Log>();
  // This receiver counts as finished, so it does not block the selection, and its log line shows
  // that it was released. With a null output that line says "off".
  state->monitor_receiver = MonitorReceiverSlot{kChannel, std::make_unique<ReceiverDouble>(log, "monitor", nullptr)};
  state->snapshot.latency = protocol::LiveLatency{};

  ASSERT_TRUE(run(select_event_space(*state, kChosenSpace)));

  // One request per selection, as this space has no broadcast; a shortcut for an already selected
  // space would leave the count at 1.
  EXPECT_EQ(requests_after_sign_in().size(), 2u);
  EXPECT_EQ(log->lines(), std::vector<std::string>{"monitor released, outputs off"});
  EXPECT_EQ(state->snapshot.latency, std::nullopt);
  EXPECT_EQ(state->snapshot.selected_event_space_id, kChosenSpace);
}

TEST_F(RuntimeSelection, ASpaceNotInTheListIsSelectedAndTheListStays) {
  serve_space({.id = kChosenSpace});
  state->snapshot.event_spaces = std::make_shared<const std::vector<protocol::EventSpace>>(
      std::vector<protocol::EventSpace>{protocol::EventSpace{.id = kOtherSpace}});
  const auto listed = state->snapshot.event_spaces;

  ASSERT_TRUE(run(select_event_space(*state, kChosenSpace)));

  EXPECT_EQ(state->snapshot.selected_event_space_id, kChosenSpace);
  // Compares the shared pointers, so the list must be the very same object and not just an equal
  // copy.
  EXPECT_EQ(state->snapshot.event_spaces, listed);
}

TEST_F(RuntimeSelection, ABroadcastThatCannotBeLoadedLeavesNothingOfThePreviousSpace) {
  serve_space({.id = kChosenSpace, .broadcast = kChosenBroadcast});
  // The space itself loads and only its broadcast fails, which puts the error after the point
  // where the new space has been selected.
  serve(server, "GET", fmt::format("{}/broadcasts/{}", space_path(kChosenSpace), kChosenBroadcast.to_string()), 500, "{}");
  leave_previous_selection();

  auto result = run(select_event_space(*state, kChosenSpace));

  EXPECT_EQ(result, std::unexpected(ErrorKind::Server));
  EXPECT_EQ(state->snapshot.selected_event_space_id, kChosenSpace);
  EXPECT_EQ(state->snapshot.broadcast, std::nullopt);
  // After the failure there is no fallback to the space's own configuration, although that one was
  // loaded.
  EXPECT_EQ(state->snapshot.config_in_use, std::nullopt);
  expect_previous_selection_cleared();
  EXPECT_TRUE(state->snapshot.selections.empty());
}

TEST_F(RuntimeSelection, AnUnreadableSettingsFileFailsAfterTheBroadcastIsLoaded) {
  serve_space({.id = kChosenSpace});
  // A lone brace is incomplete JSON. The temporary stream closes at the end of the statement, so
  // the content is on disk before the selection runs.
  std::ofstream(folder / kAudioSettingsFileName) << "{";

  auto result = run(select_event_space(*state, kChosenSpace));

  EXPECT_EQ(result, std::unexpected(ErrorKind::PreferencesUnavailable));
  EXPECT_EQ(state->snapshot.selected_event_space_id, kChosenSpace);
  // The error does not undo what was done before the settings were read: the new space and its
  // configuration stay in the snapshot.
  EXPECT_TRUE(state->snapshot.config_in_use);
}

TEST_F(RuntimeSelection, RefusalsChangeNothing) {
  leave_previous_selection();
  // A copy, not a reference, so the comparisons below are made against the state before the three
  // refusals.
  const RuntimeSnapshot before = state->snapshot;
  auto log = std::make_shared<Log>();

  // Audio still running.
  state->monitor_receiver =
      MonitorReceiverSlot{kChannel, std::make_unique<ReceiverDouble>(log, "monitor", nullptr, false)};
  EXPECT_EQ(run(select_event_space(*state, kChosenSpace)), std::unexpected(ErrorKind::ProfileSwitchBlocked));
  EXPECT_TRUE(state->monitor_receiver);
  // The unfinished receiver has to go, or the next call would be refused for the same reason and
  // never reach the server.
  state->monitor_receiver.reset();

  // The space is gone on the server.
  EXPECT_EQ(run(select_event_space(*state, kChosenSpace)), std::unexpected(ErrorKind::NotFound));

  // Signed out.
  state->api_client.reset();
  EXPECT_EQ(run(select_event_space(*state, kChosenSpace)), std::unexpected(ErrorKind::Unauthorized));

  EXPECT_EQ(state->snapshot.selected_event_space_id, before.selected_event_space_id);
  EXPECT_EQ(state->snapshot.broadcast, before.broadcast);
  EXPECT_EQ(state->snapshot.routes, before.routes);
  EXPECT_EQ(state->snapshot.selections, before.selections);
  EXPECT_EQ(state->snapshot.latency, before.latency);
  EXPECT_FALSE(state->output_router->route_targets.empty());
  // Three calls but one request: the refusals for running audio and for a missing client come
  // before anything is sent, and only the NotFound case asks the server.
  EXPECT_EQ(requests_after_sign_in(),
            std::vector<std::string>{fmt::format("GET /api/v1/event-spaces/{}", kChosenSpace.to_string())});
}

TEST_F(RuntimeSelection, StopAllActivityStopsEverythingInItsFixedOrder) {
  auto log = std::make_shared<Log>();
  const std::string player_name = "player task";
  state->archive_player =
      std::make_unique<PlayerDouble>(log, VoidTask::spawn(io.get_executor(), until_cancelled(log, player_name)));
  state->snapshot.archive_view = ArchiveView{};

  // One output is shared by the three receivers and the group task, so each "on" or "off" in the
  // log describes the same device at a different moment.
  auto output = open_desk_output(kChannel);
  state->monitor_receiver = MonitorReceiverSlot{kChannel, std::make_unique<ReceiverDouble>(log, "monitor", output)};
  state->route_receivers[kChannel] = std::make_unique<ReceiverDouble>(log, "route", output);
  // kOtherSpace is just a second map key here. Both receivers are called "route", so the log does
  // not depend on the order in which the map releases them.
  state->route_receivers[kOtherSpace] = std::make_unique<ReceiverDouble>(log, "route", output);
  state->snapshot.monitor_status = MonitorReceiverStatus{"verbunden", "playing", true};
  state->snapshot.routes[kChannel] = RouteState{desk_target(), -3, true, "spielt", MonitorReceiverStatus{}};

  StreamGroup& group = state->stream_group;
  // The task gets the group's own stop flag, so it can finish only once the stop sets that flag.
  group.task = VoidTask::spawn(io.get_executor(), group_until_stopped(log, group.stop_flag, output));

  run(stop_all_activity(*state));

  // The player's task has ended before any receiver is released. The receivers go while the output
  // is still on, and the output is off by the time the group task ends.
  EXPECT_EQ(log->lines(), (std::vector<std::string>{"player stop", "player task taken", "player task ended",
                                                    "monitor released, outputs on", "route released, outputs on",
                                                    "route released, outputs on", "group stopped, outputs off"}));
  EXPECT_FALSE(state->archive_player);
  ASSERT_TRUE(state->snapshot.archive_view);
  ASSERT_TRUE(state->snapshot.archive_view->player);
  // The player object is gone, but its last status has been copied into the archive view, which
  // had been set to a default value before.
  EXPECT_EQ(state->snapshot.archive_view->player->phase, PlayerPhase::stopped);
  EXPECT_FALSE(state->monitor_receiver);
  EXPECT_TRUE(state->route_receivers.empty());
  EXPECT_FALSE(stream_group_running(state->stream_group));
  EXPECT_EQ(state->snapshot.monitor_status, std::nullopt);
  // The route map, the route targets and the routes' settings stay; only their status goes.
  EXPECT_EQ(state->snapshot.routes.at(kChannel), (RouteState{desk_target(), -3, true, "", std::nullopt}));
  EXPECT_TRUE(state->output_router->route_targets.contains(kChannel));
  EXPECT_TRUE(state->output_router->outputs.empty());
}

TEST_F(RuntimeSelection, StopAllActivityOnAnIdleRuntimeOnlyResetsTheRouteStatus) {
  // An error text is reset in the same way as a playing one, even though no receiver exists for
  // this route.
  state->snapshot.routes[kChannel] = RouteState{desk_target(), 0, false, "Fehler", MonitorReceiverStatus{}};
  state->snapshot.selected_event_space_id = kChosenSpace;

  run(stop_all_activity(*state));

  EXPECT_EQ(state->snapshot.routes.at(kChannel), (RouteState{desk_target(), 0, false, "", std::nullopt}));
  EXPECT_EQ(state->snapshot.selected_event_space_id, kChosenSpace);
  // Without an archive view beforehand, stopping does not create one.
  EXPECT_FALSE(state->snapshot.archive_view);
}

TEST_F(RuntimeSelection, AwaitPlayerTaskWithoutATaskOnlyStops) {
  auto log = std::make_shared<Log>();
  // An empty task stands for a player with nothing to wait for; the call must still return, and
  // after the same two steps in the same order.
  PlayerDouble player(log, VoidTask{});
  run(await_player_task(player));
  EXPECT_EQ(log->lines(), (std::vector<std::string>{"player stop", "player task taken"}));
  EXPECT_EQ(player.status().phase, PlayerPhase::stopped);
}

TEST_F(RuntimeSelection, LoadArchiveEventChecksAccountOrganisationAndArchive) {
  // The two texts differ in expires_at alone: 2099 lies ahead, 2024 has passed. That one member
  // turns the result from the event into Conflict.
  const std::string archived = R"(,"ended_at":"2024-03-05T09:00:00Z","expires_at":"2099-01-01T00:00:00Z")";
  const std::string expired = R"(,"ended_at":"2024-03-05T09:00:00Z","expires_at":"2024-04-01T00:00:00Z")";
  // Differs from kOrg in its first group, which is enough to make a space or broadcast belong to
  // someone else.
  const std::string foreign_org = "22222222-2222-4333-8444-555555555555";
  struct Case {
    const char* name;
    SpaceRecord space;
    std::optional<EventRecord> broadcast;  // none: the broadcast request is answered 404
    bool other_account;
    std::optional<ErrorKind> kind;
  };
  const Case cases[] = {
      {"available",
       {.id = kChosenSpace},
       EventRecord{.id = kChosenBroadcast, .status = "archived", .extra = archived},
       false,
       std::nullopt},
      {"expired",
       {.id = kChosenSpace},
       EventRecord{.id = kChosenBroadcast, .status = "archived", .extra = expired},
       false,
       ErrorKind::Conflict},
      {"other account",
       {.id = kChosenSpace},
       EventRecord{.id = kChosenBroadcast, .status = "archived", .extra = archived},
       true,
       ErrorKind::AccountChanged},
      {"space of another organisation",
       {.id = kChosenSpace, .organization = foreign_org},
       EventRecord{.id = kChosenBroadcast, .status = "archived", .extra = archived},
       false,
       ErrorKind::AccountChanged},
      {"broadcast of another organisation",
       {.id = kChosenSpace},
       EventRecord{.id = kChosenBroadcast, .status = "archived", .organization = foreign_org, .extra = archived},
       false,
       ErrorKind::AccountChanged},
      {"broadcast missing", {.id = kChosenSpace}, std::nullopt, false, ErrorKind::NotFound},
  };
  // The function under test takes a client and a session scope instead of the runtime state, so
  // the cases can vary the scope without touching the signed-in state.
  const sender_client::ApiClient client = *state->api_client;
  for (const Case& c : cases) {
    serve_space(c.space);
    if (c.broadcast) {
      serve_broadcast(*c.broadcast);
    } else {
      // The 404 is registered explicitly because the earlier cases have already given this path a
      // 200 answer.
      serve(server, "GET", fmt::format("{}/broadcasts/{}", space_path(kChosenSpace), kChosenBroadcast.to_string()), 404, "{}");
    }
    // Ana is the account signed in by the fixture. A fresh random id stands for a scope remembered
    // from another account, which must give AccountChanged even though both records are served
    // properly.
    const SessionScope scope{state->snapshot.server_key, c.other_account ? core::Uuid::new_v4() : uuid(kAnaId)};
    auto result = run(load_archive_event(client, scope, kChosenSpace, kChosenBroadcast));
    if (c.kind) {
      EXPECT_EQ(result, std::unexpected(*c.kind)) << c.name;
    } else {
      ASSERT_TRUE(result) << c.name;
      EXPECT_EQ(result->id, kChosenBroadcast);
    }
  }
}

}  // namespace
}  // namespace quarn::app
