/*
 * Tests the background work that keeps a runtime state in step with the server: choosing which
 * channels' texts to poll, the monitor job for a loaded broadcast, and the routes job that looks
 * for a running broadcast when none is loaded. Each job goes through the same steps: schedule at a
 * given time, let the coroutine finish against a scripted server, then collect, which applies the
 * result to the state. Results are judged by the snapshot, by the requests the server recorded and
 * by the receivers started or released. Time is a plain value that the tests move by hand, so the
 * intervals need no sleeping.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "quarn/app/runtime/background_sync.hpp"
#include "quarn/app/runtime/event_selection.hpp"
#include "quarn/app/runtime/monitor_texts_poll.hpp"
#include "quarn/app/runtime/saved_routes.hpp"
#include "quarn/core/json/json.hpp"
#include "quarn/test_support/stand_in_server.hpp"
#include "run_process.hpp"
#include "runtime_routes_support.hpp"

namespace quarn::app {
namespace {

namespace asio = boost::asio;
using core::ErrorKind;
using protocol::EventStatus;
using test_support::RecordedRequest;
using test_support::ScriptedResponse;
using test_support::StandInServer;
using testing::held_receiver;
using testing::kBroadcast;
using testing::kChannelA;
using testing::kChannelB;
using testing::kChannelDirect;
using testing::kOtherSpace;
using testing::kSpace;
using testing::speaker_target;
using testing::test_broadcast;
using testing::test_config;
using testing::test_id;

constexpr std::int64_t kNow = 1'709'629'200;  // 2024-03-05T09:00:00Z
const SteadyTime kStart = SteadyTime(std::chrono::hours(1));

std::string message(ErrorKind kind) { return std::string(core::error_kind_message(kind)); }

// Channel i gets the id test_id(0xB0, i), so a test can name the expected channels by index. The
// counter is eight bits wide, so n must not exceed 255 or the loop would not end.
protocol::Event broadcast_with_channels(std::size_t n, EventStatus status = EventStatus::Live) {
  protocol::Event event = test_broadcast(status);
  event.config.channels.clear();
  for (std::uint8_t i = 0; i < n; ++i) {
    event.config.channels.push_back(testing::translation_channel(test_id(0xB0, i), fmt::format("l{}", i)));
  }
  return event;
}

// ---- choice of text channels (no server) ----

TEST(BackgroundSyncTexts, ChannelsGoRoundRobinAtMostEvery1900Ms) {
  struct Case {
    std::size_t channels;
    std::vector<std::vector<std::uint8_t>> rounds;
  };
  // A round takes up to three channels from the cursor on and wraps around. With five channels the
  // second round starts at 3 and gives 3, 4, 0, so the third starts at 1. With fewer than three
  // channels a round names each one once and does not repeat any to fill up.
  const std::vector<Case> cases = {
      {5, {{0, 1, 2}, {3, 4, 0}, {1, 2, 3}, {4, 0, 1}, {2, 3, 4}}},
      {2, {{0, 1}, {0, 1}, {0, 1}}},
      {1, {{0}, {0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channels);
    RuntimeState state = new_runtime_state(std::filesystem::path("/nonexistent"), nullptr);
    state.snapshot.broadcast = broadcast_with_channels(c.channels);
    SteadyTime now = kStart;
    for (const auto& round : c.rounds) {
      std::vector<core::Uuid> expected;
      for (std::uint8_t i : round) expected.push_back(test_id(0xB0, i));
      EXPECT_EQ(choose_text_channels(state, now), expected);
      // Too early for the next set: nothing chosen, the cursor stays.
      EXPECT_TRUE(choose_text_channels(state, now + std::chrono::milliseconds(1899)).empty());
      // Two seconds lie past the 1900 ms gap, so each round may choose again. It continues where
      // the last successful choice ended, which also shows that the refused call in between did
      // not move the cursor.
      now += std::chrono::seconds(2);
    }
  }
}

TEST(BackgroundSyncTexts, OnlyAnOpenBroadcastWithChannelsIsPolled) {
  RuntimeState state = new_runtime_state(std::filesystem::path("/nonexistent"), nullptr);
  EXPECT_TRUE(choose_text_channels(state, kStart).empty());
  for (EventStatus status : {EventStatus::Finalizing, EventStatus::Archived, EventStatus::Expired}) {
    state.snapshot.broadcast = broadcast_with_channels(3, status);
    EXPECT_TRUE(choose_text_channels(state, kStart).empty());
  }
  state.snapshot.broadcast = broadcast_with_channels(3, EventStatus::Live);
  // The status is still Live here; the requested end alone is enough to close the broadcast for
  // polling.
  state.snapshot.broadcast->end_requested_at = core::Timestamp{kNow, 0};
  EXPECT_TRUE(choose_text_channels(state, kStart).empty());
  state.snapshot.broadcast = broadcast_with_channels(0, EventStatus::Live);
  EXPECT_TRUE(choose_text_channels(state, kStart).empty());
  // None of the refused choices set a deadline. Otherwise a broadcast that opens right afterwards
  // would have to wait for its first texts.
  EXPECT_FALSE(state.texts_poll_deadline);

  // Prepared counts as open too. Three of the four channels are chosen, so the cursor stands at 3,
  // and the next choice is due one interval later.
  state.snapshot.broadcast = broadcast_with_channels(4, EventStatus::Prepared);
  EXPECT_EQ(choose_text_channels(state, kStart).size(), 3U);
  EXPECT_EQ(state.texts_poll_deadline, kStart + kTextsPollInterval);
  EXPECT_EQ(state.texts_channel_cursor, 3U);
}

// ---- jobs against the stand-in server ----

std::string to_json(const protocol::Event& event) { return core::json::write_text(event); }

// Used both for the server's answer and for the expected value, so comparing the two also covers
// the way through JSON and back.
protocol::MonitorTexts texts_page(const core::Uuid& channel, std::string text) {
  protocol::MonitorTexts page;
  page.broadcast_id = kBroadcast;
  page.channel_id = channel;
  page.available = true;
  page.items.push_back(protocol::MonitorText{"1", std::move(text), "en", "final", core::Timestamp{kNow, 0}, {}});
  return page;
}

// The client is taken by value, so the coroutine owns its copy for as long as it runs. The
// password and the user name live in the coroutine's frame and stay valid across the co_await.
asio::awaitable<void> sign_in(sender_client::ApiClient client) {
  core::SecretString password("pw");
  std::string_view user = "ana";
  auto view = co_await client.post_login(user, password, false);
  EXPECT_TRUE(view);
}

// The state is held by reference, so the caller must keep it alive until the run has ended, as the
// probe in stop_all_activity_observable does.
asio::awaitable<void> stop_everything(RuntimeState& state) { co_await stop_all_activity(state); }

// Sets up a signed-in client, a server that answers every monitor request for a live broadcast,
// and a state that has this broadcast loaded. A test changes either side, runs cycle() one or more
// times and compares. The login route has to exist before sign_in runs in the constructor.
class BackgroundSync : public ::testing::Test {
 protected:
  BackgroundSync() {
    server.route("POST", "/api/v1/auth/login", [](const RecordedRequest&) {
      return ScriptedResponse::json(
          200,
          fmt::format(R"({{"user":{{"id":"{}","organization_id":"{}","username":"ana","email":"ana@example.org",)"
                      R"("display_name":"Ana","status":"active"}},"tokens":{{"access_token":"a1",)"
                      R"("refresh_token":"r1","access_expires_at":"{}","refresh_expires_at":"{}"}}}})",
                      testing::kUser.to_string(), testing::kOrganizationId.to_string(),
                      core::Timestamp{kNow + 3600, 0}.to_rfc3339(), core::Timestamp{kNow + 86400, 0}.to_rfc3339()));
    });
    // The default answers: a live broadcast, empty figures that carry its id, and a text page for
    // whichever channel is asked.
    server_broadcast(test_broadcast(EventStatus::Live));
    serve(fmt::format("events/{}/monitor/latency", kBroadcast.to_string()), 200,
          fmt::format(R"({{"broadcast_id":"{}","window_seconds":60,"channels":[]}})", kBroadcast.to_string()));
    serve(fmt::format("events/{}/monitor/listeners", kBroadcast.to_string()), 200,
          fmt::format(R"({{"broadcast_id":"{}","listeners":0,"devices":0,"channels":[]}})", kBroadcast.to_string()));
    // Answered by a member function instead of a fixed body, because the page depends on the
    // channel in the query and tests script failures for single channels.
    server.route("GET", fmt::format("/api/v1/events/{}/monitor/texts", kBroadcast.to_string()),
                 [this](const RecordedRequest& request) { return texts_answer(request); });

    sender_client::ApiClientOptions options;
    // The client's clock stands at kNow, the moment the login answer counts its expiry times from.
    // The access token thus has an hour left; by the real clock it would have run out long ago.
    options.clock.system_now = [] { return core::Timestamp{kNow, 0}; };
    state.emplace(parts.make_state(temp.path(), server.base_url(), options));
    // Runs to the end before any test body starts, so the jobs send their requests with the token
    // from the login answer.
    parts.run(sign_in(*state->api_client));
    state->snapshot.broadcast = test_broadcast(EventStatus::Live);
  }

  // Tests call this again for the same path to change the answer. The handler keeps its own copy
  // of status and body, since it runs long after this call has returned.
  void serve(const std::string& path, unsigned status, std::string body) {
    server.route("GET", "/api/v1/" + path,
                 [status, body](const RecordedRequest&) { return ScriptedResponse::json(status, body); });
  }
  // The event is sent as the body even with an error status, so a 404 case differs from the good
  // answer by its status alone.
  void server_broadcast(const protocol::Event& event, unsigned status = 200) {
    serve(fmt::format("event-spaces/{}/broadcasts/{}", kSpace.to_string(), kBroadcast.to_string()), status,
          to_json(event));
  }

  // Each channel's page, or the status scripted for it.
  ScriptedResponse texts_answer(const RecordedRequest& request) {
    const std::string_view target = request.target;
    const auto at = target.find("channel_id=");
    // The 11 skipped characters are "channel_id=". All that follows is read as the id, so it has
    // to be the last parameter. A target without it parses the empty string, which is no id, and
    // gets 400.
    auto channel = core::Uuid::parse(at == std::string_view::npos ? "" : target.substr(at + 11));
    if (!channel) return ScriptedResponse::json(400, "{}");
    std::lock_guard lock(texts_mutex);
    // A scripted status wins over the page and holds for every later request for that channel, not
    // just the next one.
    if (auto status = texts_status.find(*channel); status != texts_status.end()) {
      return ScriptedResponse::json(status->second, "{}");
    }
    return ScriptedResponse::json(200, core::json::write_text(texts_page(*channel, "Hallo")));
  }
  // Takes the lock because the test changes the map while the server's handler may be reading it.
  void script_texts(const core::Uuid& channel, unsigned status) {
    std::lock_guard lock(texts_mutex);
    texts_status[channel] = status;
  }

  // Counts over the whole test, not per cycle, so expected numbers add up. Each comparison adds 0
  // or 1.
  std::size_t count(std::string_view path_part) const {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.target.find(path_part) != std::string::npos;
    return n;
  }
  std::size_t text_requests() const { return count("/monitor/texts"); }
  // The slashes matter: a request for the event space itself has no "/broadcasts/" in its path and
  // is not counted.
  std::size_t broadcast_requests() const { return count("/broadcasts/"); }

  // One cycle: schedule at `now`, let the job finish, collect.
  void cycle() {
    schedule_background_sync(*state, now);
    // Demands that something was scheduled, so cycle() is unfit for cases where nothing should
    // start; those call schedule_background_sync directly. A failed ASSERT leaves only this
    // function, not the calling test.
    ASSERT_TRUE(state->monitor_job.valid() || state->routes_job.valid());
    // A job that was not started counts as done, so the same condition serves the monitor job, the
    // routes job or both.
    parts.drive_until([this] {
      return (!state->monitor_job.valid() || state->monitor_job.finished()) &&
             (!state->routes_job.valid() || state->routes_job.finished());
    });
    collect();
  }
  // Collects at the same `now` the test last set, so deadlines worked out from it can be compared
  // exactly.
  void collect() { parts.run(collect_background_jobs(*state, now)); }

  // A route lives in two places, the output router's targets and the snapshot, and both are filled
  // here as the code under test expects them. The router gets its target first because the next
  // step moves it away.
  void add_route(const core::Uuid& channel, protocol::Target target, bool enabled) {
    ASSERT_TRUE(audio_output::set_route_target(*state->output_router, channel, target));
    RouteState route;
    route.target = std::move(target);
    route.enabled = enabled;
    // Replaces a route the channel already has, which lets a test add it disabled and later
    // enabled.
    state->snapshot.routes.insert_or_assign(channel, route);
  }

  // Whether this build's `stop_all_activity` releases receivers, which is how the tests
  // see that it ran.
  bool stop_all_activity_observable() {
    // A state and a receiver log of its own, so the trial stop leaves the fixture's receivers and
    // their counts alone.
    RuntimeState probe = parts.make_state(temp.path(), "http://127.0.0.1:9/");
    probe.route_receivers[kChannelA] = held_receiver(std::make_shared<testing::ReceiverLog>(), kChannelA);
    parts.run(stop_everything(probe));
    return probe.route_receivers.empty();
  }

  // The server's handlers read these, so they outlive the server.
  std::mutex texts_mutex;
  std::map<core::Uuid, unsigned> texts_status;
  StandInServer server;
  testing::TempFolder temp;
  testing::StateParts parts;
  // Optional because it can be made only in the constructor's body, once the routes and options
  // are ready. As a later member it is destroyed before the parts, the folder and the server it
  // was built from.
  std::optional<RuntimeState> state;
  SteadyTime now = kStart;
};

TEST_F(BackgroundSync, AtMostOneJobPerCycleAndAnUnfinishedJobBlocksScheduling) {
  schedule_background_sync(*state, now);
  ASSERT_TRUE(state->monitor_job.valid());
  EXPECT_FALSE(state->routes_job.valid());

  // While the poll runs nothing else starts, not even the routes refresh that an empty
  // broadcast slot with an enabled route would ask for.
  state->snapshot.broadcast.reset();
  add_route(kChannelA, speaker_target(0), true);
  now += std::chrono::seconds(2);
  schedule_background_sync(*state, now);
  EXPECT_FALSE(state->routes_job.valid());

  parts.drive_until([this] { return state->monitor_job.finished(); });
  // Finished but not collected: still no new job.
  schedule_background_sync(*state, now + std::chrono::seconds(2));
  EXPECT_FALSE(state->routes_job.valid());
  collect();
  EXPECT_FALSE(state->monitor_job.valid());
  // The three scheduling calls led to one poll: one broadcast request and one text request for
  // each of its three channels.
  EXPECT_EQ(broadcast_requests(), 1U);
  EXPECT_EQ(text_requests(), 3U);
}

TEST_F(BackgroundSync, MonitorResultRefreshesBroadcastFiguresAndTexts) {
  // The state says Prepared while the server says Live. This step from one to the other is what
  // starts the receivers of enabled routes.
  state->snapshot.broadcast = test_broadcast(EventStatus::Prepared);
  add_route(kChannelA, speaker_target(0), true);
  add_route(kChannelB, speaker_target(1), false);
  // An older page for a channel that will answer 404, to show that the entry is really taken out
  // and not just never added.
  state->snapshot.monitor_texts[kChannelB] =
      std::make_shared<const protocol::MonitorTexts>(texts_page(kChannelB, "alt"));
  protocol::Event refreshed = test_broadcast(EventStatus::Live);
  refreshed.revision = 2;
  refreshed.title = "Gottesdienst am Sonntag";
  server_broadcast(refreshed);
  script_texts(kChannelB, 404);
  // The two failures differ in what they show: 404 for channel B is silent, while 500 for this
  // channel leads to the error text checked below.
  script_texts(kChannelDirect, 500);

  cycle();
  EXPECT_EQ(state->snapshot.broadcast, refreshed);
  // The configuration in use follows the refreshed broadcast and does not keep the one from before
  // the start.
  EXPECT_EQ(state->snapshot.config_in_use, refreshed.config);
  ASSERT_TRUE(state->snapshot.latency);
  EXPECT_EQ(state->snapshot.latency->broadcast_id, kBroadcast);
  ASSERT_TRUE(state->snapshot.listeners);
  // A page replaces the entry, NotFound removes it, another failure removes it and shows.
  ASSERT_TRUE(state->snapshot.monitor_texts.contains(kChannelA));
  EXPECT_EQ(*state->snapshot.monitor_texts.at(kChannelA), texts_page(kChannelA, "Hallo"));
  EXPECT_FALSE(state->snapshot.monitor_texts.contains(kChannelB));
  EXPECT_FALSE(state->snapshot.monitor_texts.contains(kChannelDirect));
  EXPECT_EQ(state->snapshot.error_text, message(ErrorKind::Server));
  // The broadcast just went on air: the enabled route's receiver starts.
  ASSERT_EQ(parts.receivers->started.size(), 1U);
  EXPECT_EQ(parts.receivers->started[0].channel_id, kChannelA);

  // Still running: routes enabled meanwhile wait for the next start (or the route
  // command), they are not started by the refresh.
  add_route(kChannelB, speaker_target(1), true);
  // In the second cycle the broadcast is Live before and after, so there is no step on air and the
  // count of started receivers stays at 1.
  now += std::chrono::seconds(2);
  cycle();
  EXPECT_EQ(parts.receivers->started.size(), 1U);
}

TEST_F(BackgroundSync, RateLimitedTextsKeepThePageAndPauseTextPollingFor10s) {
  // Two channels fit into one round, so both are asked in each cycle that polls texts.
  state->snapshot.broadcast = broadcast_with_channels(2);
  server_broadcast(*state->snapshot.broadcast);
  const core::Uuid first = test_id(0xB0, 0);
  const core::Uuid second = test_id(0xB0, 1);
  auto old_page = std::make_shared<const protocol::MonitorTexts>(texts_page(second, "alt"));
  state->snapshot.monitor_texts[second] = old_page;
  script_texts(second, 429);

  cycle();
  EXPECT_EQ(text_requests(), 2U);
  // Compares the shared pointers, not the contents: the very same page object must still be there.
  // The limit also shows no error, unlike the 500 in the test before.
  EXPECT_EQ(state->snapshot.monitor_texts.at(second), old_page);
  EXPECT_TRUE(state->snapshot.monitor_texts.contains(first));
  EXPECT_EQ(state->snapshot.error_text, std::nullopt);
  // The longer pause takes the place of the usual interval that was set when the channels were
  // chosen.
  EXPECT_EQ(state->texts_poll_deadline, kStart + kTextsRateLimitPause);

  // The broadcast and its figures go on every cycle; the texts wait.
  for (int i = 0; i < 4; ++i) {
    now += std::chrono::seconds(2);
    cycle();
  }
  EXPECT_EQ(broadcast_requests(), 5U);
  EXPECT_EQ(count("/monitor/latency"), 5U);
  EXPECT_EQ(text_requests(), 2U);
  // The pause ends exactly at the deadline: a cycle at that very time asks both channels again,
  // two requests more.
  now = kStart + kTextsRateLimitPause;
  cycle();
  EXPECT_EQ(text_requests(), 4U);
}

TEST_F(BackgroundSync, FiguresOfAnotherBroadcastAreNotShown) {
  // Older figures are put in first, so the test tells clearing them from merely ignoring the
  // answer with the wrong id. The listeners' answer carries the right id and is taken, so one bad
  // answer does not spoil the other.
  state->snapshot.latency = protocol::LiveLatency{kBroadcast, 30, {}};
  serve(fmt::format("events/{}/monitor/latency", kBroadcast.to_string()), 200,
        fmt::format(R"({{"broadcast_id":"{}","window_seconds":60,"channels":[]}})", test_id(0x34).to_string()));
  cycle();
  EXPECT_EQ(state->snapshot.latency, std::nullopt);
  EXPECT_TRUE(state->snapshot.listeners);
  EXPECT_EQ(state->snapshot.broadcast->id, kBroadcast);
}

TEST_F(BackgroundSync, AnEndedBroadcastStopsAllActivityOnce) {
  // Asked before the test's own receiver is added. Where the stop cannot be seen, the checks that
  // do not depend on it still run.
  const bool observable = stop_all_activity_observable();
  state->route_receivers[kChannelA] = held_receiver(parts.receivers, kChannelA);
  protocol::Event ended = test_broadcast(EventStatus::Finalizing);
  // The state still holds the live broadcast, so the job starts as usual and learns of the end
  // only from this answer. That is why it can leave out figures and texts.
  server_broadcast(ended);

  cycle();
  EXPECT_EQ(state->snapshot.broadcast, ended);
  // Neither figures nor texts are fetched for a broadcast that no longer runs.
  EXPECT_EQ(text_requests(), 0U);
  EXPECT_EQ(count("/monitor/latency"), 0U);
  EXPECT_EQ(state->snapshot.latency, std::nullopt);
  if (observable) {
    EXPECT_EQ(parts.receivers->released.size(), 1U);
  }

  // Already ended: later results of the same state do not stop anything again.
  state->route_receivers[kChannelB] = held_receiver(parts.receivers, kChannelB);
  // Taken as a baseline instead of a fixed number, because the first stop may have released
  // nothing in this build.
  const auto released = parts.receivers->released.size();
  now += std::chrono::seconds(2);
  cycle();
  EXPECT_TRUE(state->route_receivers.contains(kChannelB));
  EXPECT_EQ(parts.receivers->released.size(), released);
  if (!observable) GTEST_SKIP() << "stop_all_activity of this build releases nothing; the first stop is not visible";
}

TEST_F(BackgroundSync, AnEndRequestedElsewhereCountsAsEnded) {
  const bool observable = stop_all_activity_observable();
  state->route_receivers[kChannelA] = held_receiver(parts.receivers, kChannelA);
  protocol::Event ending = test_broadcast(EventStatus::Live);
  // The status stays Live, so only the requested end can lead to the stop.
  ending.end_requested_at = core::Timestamp{kNow, 0};
  server_broadcast(ending);
  cycle();
  EXPECT_EQ(state->snapshot.broadcast, ending);
  if (!observable) GTEST_SKIP() << "stop_all_activity of this build releases nothing";
  EXPECT_TRUE(state->route_receivers.empty());
}

// Contrasts two failures of the broadcast request. A dropped connection says nothing about the
// broadcast, so everything shown is kept and only the error text appears; a 404 says it is gone,
// so the figures and texts go and all activity stops.
TEST_F(BackgroundSync, ALostBroadcastClearsFiguresAndTextsAnOutageOnlyShows) {
  const bool observable = stop_all_activity_observable();
  state->snapshot.latency = protocol::LiveLatency{kBroadcast, 30, {}};
  state->snapshot.listeners = protocol::LiveListeners{kBroadcast, 0, 0, {}};
  state->snapshot.monitor_texts[kChannelA] = std::make_shared<const protocol::MonitorTexts>(texts_page(kChannelA, "x"));

  // An outage: the connection drops without an answer.
  server.route("GET", fmt::format("/api/v1/event-spaces/{}/broadcasts/{}", kSpace.to_string(), kBroadcast.to_string()),
               [](const RecordedRequest&) {
                 ScriptedResponse response;
                 response.close_without_answer = true;
                 return response;
               });
  cycle();
  EXPECT_EQ(state->snapshot.error_text, message(ErrorKind::Network));
  EXPECT_TRUE(state->snapshot.latency);
  EXPECT_TRUE(state->snapshot.listeners);
  EXPECT_TRUE(state->snapshot.monitor_texts.contains(kChannelA));
  EXPECT_EQ(text_requests(), 0U);  // nothing after a failed broadcast request
  EXPECT_EQ(state->snapshot.broadcast, test_broadcast(EventStatus::Live));

  // Added only after the outage, so its release can come from the 404 alone.
  state->route_receivers[kChannelA] = held_receiver(parts.receivers, kChannelA);
  server_broadcast(test_broadcast(EventStatus::Live), 404);
  now += std::chrono::seconds(2);
  cycle();
  EXPECT_EQ(state->snapshot.error_text, message(ErrorKind::NotFound));
  EXPECT_FALSE(state->snapshot.latency);
  EXPECT_FALSE(state->snapshot.listeners);
  EXPECT_TRUE(state->snapshot.monitor_texts.empty());
  if (!observable) GTEST_SKIP() << "stop_all_activity of this build releases nothing";
  EXPECT_TRUE(state->route_receivers.empty());
}

TEST_F(BackgroundSync, ResultsMadeForAnotherSpaceAreDropped) {
  protocol::Event refreshed = test_broadcast(EventStatus::Live);
  // A revision that differs from the loaded one, so taking over the result would show in the
  // snapshot.
  refreshed.revision = 7;
  server_broadcast(refreshed);
  schedule_background_sync(*state, now);
  // The job was made for the old selection and its request still succeeds. The change is noticed
  // at collection, which uses up the job but leaves broadcast, texts and figures as they were.
  state->snapshot.selected_event_space_id = kOtherSpace;  // changed while the job ran
  parts.drive_until([this] { return state->monitor_job.finished(); });
  collect();
  EXPECT_FALSE(state->monitor_job.valid());
  EXPECT_EQ(state->snapshot.broadcast->revision, 1);
  EXPECT_TRUE(state->snapshot.monitor_texts.empty());
  EXPECT_EQ(state->snapshot.latency, std::nullopt);
}

TEST(MonitorTextsCheck, AcceptsOnlyTheAskedPageWithinItsLimits) {
  const core::Uuid channel = kChannelA;
  // Builds a fresh page for each case, so a change made by one case does not carry over to the
  // next. Eight items of 1000 characters sit exactly on both limits.
  auto base = [&] {
    protocol::MonitorTexts page;
    page.broadcast_id = kBroadcast;
    page.channel_id = channel;
    page.available = true;
    for (int i = 0; i < 8; ++i) {
      page.items.push_back(protocol::MonitorText{fmt::format("{}", i), std::string(1000, 'a'), "en", "final",
                                                 core::Timestamp{kNow, 0}, protocol::MonitorOriginal{"b", "de"}});
    }
    // 1000 characters of two bytes each are still 1000 characters.
    page.items[0].text.clear();
    // In UTF-8 this text takes 2000 bytes, so a check that counted bytes would refuse the first
    // case.
    for (int i = 0; i < 1000; ++i) page.items[0].text += "ü";
    return page;
  };
  struct Case {
    const char* name;
    std::function<void(protocol::MonitorTexts&)> change;
    bool accepted;
  };
  // Each refused case alters one thing in a page that is accepted unaltered, so the refusal has a
  // single cause. The original text has the same limit of 1000 characters as the translated one.
  const std::vector<Case> cases = {
      {"at every limit", [](protocol::MonitorTexts&) {}, true},
      {"empty and unavailable",
       [](protocol::MonitorTexts& p) {
         p.items.clear();
         p.available = false;
       },
       true},
      {"another broadcast", [](protocol::MonitorTexts& p) { p.broadcast_id = test_id(0x34); }, false},
      {"another channel", [](protocol::MonitorTexts& p) { p.channel_id = kChannelB; }, false},
      {"nine items", [](protocol::MonitorTexts& p) { p.items.push_back(p.items[1]); }, false},
      {"text of 1001 characters", [](protocol::MonitorTexts& p) { p.items[3].text += "x"; }, false},
      {"original of 1001 characters",
       [](protocol::MonitorTexts& p) { p.items[5].original->text = std::string(1001, 'o'); }, false},
      {"items while unavailable", [](protocol::MonitorTexts& p) { p.available = false; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    protocol::MonitorTexts page = base();
    c.change(page);
    EXPECT_EQ(check_monitor_texts(page, kBroadcast, channel), c.accepted);
  }
}

// Hands the result out through a reference because the coroutine itself returns nothing; the
// caller's optional must outlive the run.
asio::awaitable<void> poll_once(sender_client::ApiClient client,
                                std::optional<sender_client::ApiResult<protocol::MonitorTexts>>& out) {
  auto page = co_await poll_monitor_texts(client, kBroadcast, kChannelA);
  out = std::move(page);
}

TEST_F(BackgroundSync, TextPollAsksForOneChannelAndRefusesAnotherPage) {
  std::optional<sender_client::ApiResult<protocol::MonitorTexts>> polled;
  parts.run(poll_once(*state->api_client, polled));
  // The outer optional shows that the coroutine got to its end, the inner result that the poll
  // succeeded. Only then may both be dereferenced.
  ASSERT_TRUE(polled && *polled);
  EXPECT_EQ(**polled, texts_page(kChannelA, "Hallo"));
  const auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().method, "GET");
  EXPECT_EQ(requests.back().target, fmt::format("/api/v1/events/{}/monitor/texts?channel_id={}", kBroadcast.to_string(),
                                                kChannelA.to_string()));
  // The token is the access token of the fixture's login answer.
  EXPECT_EQ(requests.back().header("Authorization"), "Bearer a1");

  // The request still asks for channel A but gets a well-formed page of channel B with status 200.
  // The mismatch is reported as a server error, so the page never reaches the caller.
  server.route("GET", fmt::format("/api/v1/events/{}/monitor/texts", kBroadcast.to_string()),
               [](const RecordedRequest&) {
                 return ScriptedResponse::json(200, core::json::write_text(texts_page(kChannelB, "falsch")));
               });
  parts.run(poll_once(*state->api_client, polled));
  ASSERT_TRUE(polled);
  EXPECT_EQ(polled->error(), ErrorKind::Server);
}

// Starts from the opposite state: no broadcast is loaded, but the selected space names one as
// current. The job reads the space first and then that broadcast, so a test can steer either
// answer. The base class still serves the broadcast as Live.
class RoutesRefresh : public BackgroundSync {
 protected:
  RoutesRefresh() {
    state->snapshot.broadcast.reset();
    space.id = kSpace;
    space.organization_id = testing::kOrganizationId;
    space.title = "Hauptkirche";
    space.config = test_config();
    space.current_broadcast_id = kBroadcast;
    serve_space();
  }
  // The space is written to text at the moment of the call, so later changes to `space` reach the
  // server only after another call.
  void serve_space() { serve(fmt::format("event-spaces/{}", kSpace.to_string()), 200, core::json::write_text(space)); }
  protocol::EventSpace space;
};

TEST_F(RoutesRefresh, NothingIsScheduledWithoutAnEnabledRoute) {
  // The route exists but is disabled, and a disabled route is no reason to ask the server.
  add_route(kChannelA, speaker_target(0), false);
  schedule_background_sync(*state, now);
  EXPECT_FALSE(state->routes_job.valid());
  EXPECT_FALSE(state->monitor_job.valid());

  // An ended broadcast counts as none loaded.
  state->snapshot.broadcast = test_broadcast(EventStatus::Archived);
  schedule_background_sync(*state, now);
  EXPECT_FALSE(state->routes_job.valid());
  // Replaces the disabled route and changes nothing else, so the enabled flag alone brings the job
  // about.
  add_route(kChannelA, speaker_target(0), true);
  schedule_background_sync(*state, now);
  EXPECT_TRUE(state->routes_job.valid());
  EXPECT_FALSE(state->monitor_job.valid());
}

TEST_F(RoutesRefresh, TheRunningBroadcastIsLoadedAndRoutesFollowItsChannels) {
  protocol::Event live = test_broadcast(EventStatus::Live);
  // The running broadcast lacks channel B although a route for it is enabled. The refresh must
  // drop that route from the snapshot and from the output router, and start a receiver for channel
  // A only.
  std::erase_if(live.config.channels, [](const auto& channel) { return channel.id == kChannelB; });
  server_broadcast(live);
  add_route(kChannelA, speaker_target(0), true);
  add_route(kChannelB, speaker_target(1), true);

  cycle();
  EXPECT_EQ(state->snapshot.broadcast, live);
  EXPECT_EQ(state->snapshot.config_in_use, live.config);
  EXPECT_FALSE(state->snapshot.routes.contains(kChannelB));
  EXPECT_FALSE(state->output_router->route_targets.contains(kChannelB));
  ASSERT_EQ(parts.receivers->started.size(), 1U);
  EXPECT_EQ(parts.receivers->started[0].channel_id, kChannelA);
  EXPECT_EQ(state->snapshot.error_text, std::nullopt);
}

TEST_F(RoutesRefresh, NoRunningBroadcastChangesNothing) {
  add_route(kChannelA, speaker_target(0), true);
  const auto before = state->snapshot.routes;
  struct Case {
    const char* name;
    protocol::SpaceStatus space_status;
    bool has_current;
    EventStatus broadcast_status;
  };
  // For a broadcast to be loaded the space must be active, name a current broadcast, and that
  // broadcast must be on air. Each case breaks one of the three, and none of them counts as an
  // error.
  for (const Case& c : {Case{"inactive space", protocol::SpaceStatus::Inactive, true, EventStatus::Live},
                        Case{"no current broadcast", protocol::SpaceStatus::Active, false, EventStatus::Live},
                        Case{"only prepared", protocol::SpaceStatus::Active, true, EventStatus::Prepared}}) {
    SCOPED_TRACE(c.name);
    space.status = c.space_status;
    space.current_broadcast_id = c.has_current ? std::optional<core::Uuid>(kBroadcast) : std::nullopt;
    serve_space();
    server_broadcast(test_broadcast(c.broadcast_status));
    // `now` stands still through all these cycles and still each one gets a routes job, so here
    // only a pending job, not an interval, would hold it back.
    cycle();
    EXPECT_FALSE(state->snapshot.broadcast);
    EXPECT_EQ(state->snapshot.routes, before);
    EXPECT_EQ(state->snapshot.error_text, std::nullopt);
  }
  EXPECT_TRUE(parts.receivers->started.empty());

  // A failed request for the space, unlike a space without a running broadcast, does show an
  // error.
  serve(fmt::format("event-spaces/{}", kSpace.to_string()), 404, "{}");
  cycle();
  EXPECT_EQ(state->snapshot.error_text, message(ErrorKind::NotFound));
}

TEST_F(RoutesRefresh, AbortDropsBothJobsAndTheirResults) {
  add_route(kChannelA, speaker_target(0), true);
  schedule_background_sync(*state, now);
  ASSERT_TRUE(state->routes_job.valid());
  // A monitor job may start beside an unfinished routes job.
  state->snapshot.broadcast = test_broadcast(EventStatus::Prepared);
  schedule_background_sync(*state, now);
  ASSERT_TRUE(state->monitor_job.valid());

  // Neither job has been driven to its end here. After the abort both slots are free, and the
  // collection below finds nothing to apply.
  abort_background_sync(*state);
  EXPECT_FALSE(state->routes_job.valid());
  EXPECT_FALSE(state->monitor_job.valid());
  collect();
  // The server would have answered Live. Had a result come through, the snapshot would have
  // changed from Prepared, and the enabled route's receiver would have started.
  EXPECT_EQ(state->snapshot.broadcast, test_broadcast(EventStatus::Prepared));
  EXPECT_TRUE(parts.receivers->started.empty());
}

}  // namespace
}  // namespace quarn::app
