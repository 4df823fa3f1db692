/*
 * Runs connect_session against scripted HTTP servers and checks the requests it sends, the runtime
 * state it leaves, the stored credential and the profiles file. An engaged LoginCredentials takes
 * the password path, an empty one the restore path; once an account is signed in, both load
 * capabilities, event spaces, the AI lists and ingest profiles in the same order. The tests share
 * a RuntimeState, a credential store and a server through the fixture, so routes and stored tokens
 * have to be set up before the coroutine runs. Expectations that involve audio devices follow what
 * device_listing reports in the running build.
 */
#include "quarn/app/runtime/connect_session.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quarn/app/profiles/server_profiles.hpp"
#include "runtime_session_fixture.hpp"

namespace quarn::app {
namespace {

using namespace testkit;

const core::Uuid kInactive = uuid("c56a4180-65aa-42ec-a945-5fd21dec0538");
const core::Uuid kSpaceA = uuid("6ba7b810-9dad-41d1-80b4-00c04fd430c8");
const core::Uuid kSpaceB = uuid("7d444840-9dc0-11d1-b245-5ffdce74fad2");
const core::Uuid kConnectedBroadcast = uuid("0f8fad5b-d9cb-469f-a165-70867728950e");

// A receiver that is already over (so it does not hold the sign-in back) and notes
// when the runtime lets go of it.
class EndedReceiver final : public RoomReceiver {
 public:
  // The flag is shared and not owned by the receiver alone, because the test reads it after the
  // runtime has destroyed the receiver.
  explicit EndedReceiver(std::shared_ptr<std::atomic<bool>> released) : released_(std::move(released)) {}
  ~EndedReceiver() override { *released_ = true; }
  MonitorReceiverStatus status_snapshot() const override { return {}; }
  bool finished() const override { return true; }

 private:
  std::shared_ptr<std::atomic<bool>> released_;
};

// A save that has ended (so it does not hold the sign-in back); notes its cancellation
// and its release.
class EndedSave final : public ArchiveSaveTask {
 public:
  // The list keeps the order of the two events, which separate flags could not show: a save has to
  // be cancelled before it is released.
  explicit EndedSave(std::shared_ptr<std::vector<std::string>> seen) : seen_(std::move(seen)) {}
  ~EndedSave() override { seen_->push_back("released"); }
  Status status() const override { return {}; }
  void cancel() override { seen_->push_back("cancelled"); }
  VoidTask take_task() override { return {}; }

 private:
  std::shared_ptr<std::vector<std::string>> seen_;
};

class RuntimeConnect : public RuntimeSessionTest {
 protected:
  // Event spaces in the order inactive, active A, active B; A has a live broadcast.
  void serve_signed_in_server(StandInServer& on) {
    // One route answers all the capabilities requests of a sign-in with the same body; a test that
    // needs one of them to fail installs its own handler instead.
    serve(on, "GET", "capabilities", 200, R"({"event_spaces_version":1})");
    // The inactive space stands first on purpose: code that took the first entry, and not the
    // first active one, would select kInactive and fail the test.
    serve(on, "GET", "event-spaces", 200,
          fmt::format("[{},{},{}]", space_json({.id = kInactive, .status = "inactive"}),
                      space_json({.id = kSpaceA, .broadcast = kConnectedBroadcast}), space_json({.id = kSpaceB})));
    // The title differs from the list entry for the same space, so a test can tell whether the
    // single reload really replaced that entry in the snapshot.
    serve(on, "GET", fmt::format("event-spaces/{}", kSpaceA.to_string()), 200,
          space_json({.id = kSpaceA, .title = "Messe neu", .broadcast = kConnectedBroadcast}));
    serve(on, "GET", fmt::format("event-spaces/{}/broadcasts/{}", kSpaceA.to_string(), kConnectedBroadcast.to_string()), 200,
          event_json({.id = kConnectedBroadcast}));
  }

  // What every complete sign-in asks after the sign-in itself; the selection of the
  // first active space only when this build can list the audio devices.
  std::vector<std::string> loading_requests(bool devices_listed) const {
    // Capabilities are asked three times: twice before the event spaces, and once at the end for
    // the network ingest profiles. The comparison is exact, so an added, dropped or reordered
    // request fails the tests that use this list.
    std::vector<std::string> lines{"GET /api/v1/capabilities", "GET /api/v1/capabilities", "GET /api/v1/event-spaces",
                                   "GET /api/v1/ai/catalog",   "GET /api/v1/ai/voices",    "GET /api/v1/capabilities"};
    // Without a device listing the sign-in ends before it selects a space, so the two requests for
    // the space and its broadcast are not expected.
    if (devices_listed) {
      lines.push_back(fmt::format("GET /api/v1/event-spaces/{}", kSpaceA.to_string()));
      lines.push_back(
          fmt::format("GET /api/v1/event-spaces/{}/broadcasts/{}", kSpaceA.to_string(), kConnectedBroadcast.to_string()));
    }
    return lines;
  }

  // Returns the optional that connect_session takes. Callers keep it in a variable, as the
  // coroutine empties the password in the caller's own object and the tests look at that
  // afterwards.
  std::optional<LoginCredentials> login(std::string password = "pw", bool remember = true) {
    return LoginCredentials{"ana", core::SecretString(password), remember};
  }

  std::filesystem::path profiles_file() const { return folder / kServerProfilesFileName; }
};

TEST_F(RuntimeConnect, SignInMakesItsRequestsInOrderAndSelectsTheFirstActiveSpace) {
  // Taken before the sign-in as the expected outcome: connect_session hands back the same value or
  // the same error, so the test holds with and without audio support.
  const auto listing = device_listing();
  serve_login(server);
  serve_signed_in_server(server);
  const auto profiles = profiles_for(server);
  auto credentials = login();
  // Set beforehand to show that the reset of the snapshot during the sign-in spares this one flag.
  state->snapshot.busy = true;

  auto result = run(connect_session(*state, profiles, credentials));

  std::vector<std::string> expected{"POST /api/v1/auth/login"};
  for (auto& line : loading_requests(listing.has_value())) expected.push_back(line);
  EXPECT_EQ(request_lines(server), expected);
  EXPECT_EQ(result, listing);
  // The secret must not stay in the caller's credentials once it has been used, here after a
  // success and in other tests after a failure.
  EXPECT_TRUE(credentials->password.empty());

  const RuntimeSnapshot& snapshot = state->snapshot;
  EXPECT_TRUE(snapshot.busy);
  ASSERT_TRUE(snapshot.account);
  EXPECT_EQ(snapshot.account->id, uuid(kAnaId));
  EXPECT_TRUE(snapshot.login_stored);
  EXPECT_EQ(snapshot.server_key, server_key(server));
  ASSERT_TRUE(snapshot.event_spaces);
  ASSERT_EQ(snapshot.event_spaces->size(), 3u);
  EXPECT_EQ(snapshot.ai_catalog, nullptr);  // the stand-in offers no catalogue
  EXPECT_EQ(snapshot.voice_catalog, nullptr);
  // An empty list means that the query was answered and there are no profiles; a failed query
  // leaves nullopt, as the test with the failing query shows.
  EXPECT_EQ(snapshot.network_ingest_profiles, std::vector<event_config::ImportProfile>{});
  EXPECT_EQ(store->entry_count(), 1u);  // remembered
  ASSERT_TRUE(state->api_client);
  EXPECT_TRUE(state->client_cache.contains(server_key(server)));

  auto saved = load_server_profiles(profiles_file());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->active_id, profiles.active_id);

  // Selecting a space depends on the device listing, while everything checked above holds in
  // either case.
  if (listing) {
    EXPECT_EQ(snapshot.selected_event_space_id, kSpaceA);
    ASSERT_TRUE(snapshot.broadcast);
    EXPECT_EQ(snapshot.broadcast->id, kConnectedBroadcast);
    EXPECT_EQ((*snapshot.event_spaces)[1].title, "Messe neu");  // the reloaded entry
    EXPECT_FALSE(snapshot.input_devices.empty());
  } else {
    EXPECT_EQ(snapshot.selected_event_space_id, std::nullopt);
  }
}

TEST_F(RuntimeConnect, RestoreRefreshesTheStoredTokenAndLoadsLikeASignIn) {
  const auto listing = device_listing();
  const std::string key = sender_client::credential_key(server_key(server));
  // The token has to lie under the key derived from this server's key, otherwise the restore would
  // find nothing and send no request at all.
  ASSERT_TRUE(store->store_credential(key, core::SecretString("r0")));
  // Both tokens change: r0 is exchanged for a2 and r2. The checks below can therefore tell a fresh
  // token from the old one by its text.
  serve(server, "POST", "auth/refresh", 200, tokens_json("a2", "r2"));
  serve(server, "GET", "auth/me", 200, user_json());
  serve_signed_in_server(server);
  const auto profiles = profiles_for(server);
  std::optional<LoginCredentials> none;

  auto result = run(connect_session(*state, profiles, none));

  std::vector<std::string> expected{"POST /api/v1/auth/refresh", "GET /api/v1/auth/me"};
  for (auto& line : loading_requests(listing.has_value())) expected.push_back(line);
  EXPECT_EQ(request_lines(server), expected);
  EXPECT_EQ(server.requests().front().body, R"({"refresh_token":"r0"})");
  // The account query has to carry the access token that the refresh just delivered, so it cannot
  // be sent earlier or in parallel.
  EXPECT_EQ(server.requests()[1].header("authorization"), "Bearer a2");
  EXPECT_EQ(result, listing);
  ASSERT_TRUE(state->snapshot.account);
  EXPECT_TRUE(state->snapshot.login_stored);
  auto stored = store->load_credential(key);
  // Two levels are checked: the load itself succeeded, and it found an entry. Only then may the
  // token be read.
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->expose(), "r2");  // rotated
}

TEST_F(RuntimeConnect, RestoreWithoutStoredLoginSendsNothing) {
  const auto profiles = profiles_for(server);
  // An empty optional asks for the restore path. It is a variable because the credentials are
  // passed as an object that the coroutine may change.
  std::optional<LoginCredentials> none;

  auto result = run(connect_session(*state, profiles, none));

  // Having no stored login is an ordinary start and no error. The result is a success even in a
  // build that cannot list devices, since the loading steps are not reached.
  EXPECT_TRUE(result);
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(state->snapshot.account, std::nullopt);
  EXPECT_FALSE(state->snapshot.login_stored);
  EXPECT_EQ(state->snapshot.server_key, server_key(server));
  EXPECT_EQ(state->snapshot.event_spaces, nullptr);
  ASSERT_TRUE(state->api_client);
  // The client is cached although nobody is signed in, in contrast to a refused password, after
  // which the new client stays out of the cache.
  EXPECT_TRUE(state->client_cache.contains(server_key(server)));
  EXPECT_TRUE(std::filesystem::exists(profiles_file()));
}

TEST_F(RuntimeConnect, RestoreWhoseTokenTheServerRefusesForgetsIt) {
  const std::string key = sender_client::credential_key(server_key(server));
  ASSERT_TRUE(store->store_credential(key, core::SecretString("r0")));
  serve(server, "POST", "auth/refresh", 401, R"({"error":"expired"})");
  std::optional<LoginCredentials> none;
  const auto profiles = profiles_for(server);

  auto result = run(connect_session(*state, profiles, none));

  // The 401 from the refresh is reported as StoredSession and not as Unauthorized, which is the
  // kind a wrong password gives. The refused token leaves the store, so the next restore does not
  // send it again.
  EXPECT_EQ(result, std::unexpected(ErrorKind::StoredSession));
  EXPECT_EQ(store->entry_count(), 0u);
  EXPECT_EQ(state->snapshot.account, std::nullopt);
  EXPECT_EQ(request_lines(server), std::vector<std::string>{"POST /api/v1/auth/refresh"});
}

TEST_F(RuntimeConnect, WrongPasswordWhileSignedInElsewhereLeavesTheRuntimeStoppedAndSignedOut) {
  // Signed in to a first server, with a receiver and some visible state of that session.
  StandInServer previous;
  sign_in(previous);
  const std::string previous_key = server_key(previous);
  auto released = std::make_shared<std::atomic<bool>>(false);
  // A receiver that has finished still occupies its slot. It passes the check that blocks a
  // switch, and the runtime has to drop it during the sign-in.
  state->monitor_receiver = MonitorReceiverSlot{core::Uuid::new_v4(), std::make_unique<EndedReceiver>(released)};
  state->snapshot.event_spaces =
      std::make_shared<const std::vector<protocol::EventSpace>>(std::vector<protocol::EventSpace>(1));
  // These fields get values other than their defaults so that the checks below can see the reset;
  // a field left at its default would prove nothing.
  state->snapshot.selected_event_space_id = kSpaceA;
  state->snapshot.routes[core::Uuid::new_v4()] = RouteState{};
  state->snapshot.error_text = "alt";
  state->snapshot.statistics.report = std::make_shared<const protocol::Report>();
  state->snapshot.busy = true;
  auto save_seen = std::make_shared<std::vector<std::string>>();
  state->archive_save_task = std::make_unique<EndedSave>(save_seen);
  state->statistics_task = StatisticsTask{};
  // Remembered to show later that leaving the first server sends it nothing, in particular no
  // sign-out.
  const std::size_t requests_before = previous.request_count();

  server.route("POST", "/api/v1/auth/login",
               [](const RecordedRequest&) { return ScriptedResponse::json(401, R"({"error":"invalid"})"); });
  const auto profiles = profiles_for(server, "Web");
  auto credentials = login("falsch");

  auto result = run(connect_session(*state, profiles, credentials));

  // The failure comes after the old session has been taken down: the receiver, the save and the
  // visible state are gone even though the new sign-in did not succeed.
  EXPECT_EQ(result, std::unexpected(ErrorKind::Unauthorized));
  EXPECT_TRUE(credentials->password.empty());
  EXPECT_TRUE(*released);
  EXPECT_FALSE(state->monitor_receiver);
  EXPECT_EQ(*save_seen, (std::vector<std::string>{"cancelled", "released"}));
  EXPECT_FALSE(state->archive_save_task);
  EXPECT_FALSE(state->statistics_task);
  // The visible state is the default one; only `busy` stays as the command left it.
  const RuntimeSnapshot& snapshot = state->snapshot;
  EXPECT_TRUE(snapshot.busy);
  EXPECT_EQ(snapshot.account, std::nullopt);
  EXPECT_EQ(snapshot.server_key, "");
  EXPECT_EQ(snapshot.event_spaces, nullptr);
  EXPECT_EQ(snapshot.selected_event_space_id, std::nullopt);
  EXPECT_TRUE(snapshot.routes.empty());
  EXPECT_EQ(snapshot.error_text, std::nullopt);
  EXPECT_EQ(snapshot.statistics.report, nullptr);

  // The choice of profile is written to disk even though the password was refused, so the file
  // already names the newly chosen server as active.
  auto saved = load_server_profiles(profiles_file());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->active_id, profiles.active_id);
  EXPECT_EQ(request_lines(server), std::vector<std::string>{"POST /api/v1/auth/login"});
  EXPECT_EQ(previous.request_count(), requests_before);  // no sign-out at the first server

  // The first server's client waits in the cache with its session; the runtime holds
  // the new client, which has none.
  ASSERT_TRUE(state->client_cache.contains(previous_key));
  // Only the earlier client, which still has a session, is in the cache. The refused one is held
  // by the runtime alone.
  EXPECT_FALSE(state->client_cache.contains(server_key(server)));
  auto cached = run(state->client_cache.at(previous_key).current_account());
  ASSERT_TRUE(cached.account);
  EXPECT_EQ(cached.account->user.id, uuid(kAnaId));
  ASSERT_TRUE(state->api_client);
  auto current = run(state->api_client->current_account());
  EXPECT_EQ(current.server, server_key(server));
  EXPECT_EQ(current.account, std::nullopt);
}

TEST_F(RuntimeConnect, SigningInAgainReplacesTheCachedClientWithoutSignOut) {
  serve_login(server, "a1", "Ana");
  serve(server, "GET", "capabilities", 200, R"({"event_spaces_version":1})");
  serve(server, "GET", "event-spaces", 200, "[]");
  const auto profiles = profiles_for(server);
  auto first = login();
  auto ignored = run(connect_session(*state, profiles, first));
  (void)ignored;  // the device listing of this build decides; the sign-in is what counts here

  // Scripts the route again with another token and display name, so the two sign-ins at the same
  // server can be told apart by their answers.
  serve_login(server, "a2", "Ana Neu");
  auto second = login();
  auto result = run(connect_session(*state, profiles, second));
  (void)result;

  // Both sign-ins share one server key, so the second must overwrite the entry. An insertion that
  // keeps an existing entry would also leave the size at 1, but the name would still be "Ana".
  ASSERT_EQ(state->client_cache.size(), 1u);
  auto cached = run(state->client_cache.at(server_key(server)).current_account());
  ASSERT_TRUE(cached.account);
  EXPECT_EQ(cached.account->user.display_name, "Ana Neu");
  for (const auto& line : request_lines(server)) EXPECT_EQ(line.find("logout"), std::string::npos) << line;
}

TEST_F(RuntimeConnect, ServerWithoutCapabilitiesSignsInButRefusesTheEventSpaces) {
  serve_login(server);
  const auto profiles = profiles_for(server);
  auto credentials = login();

  auto result = run(connect_session(*state, profiles, credentials));

  // No capabilities route is scripted here. The loading stops after the second capabilities
  // request and before the event spaces, yet the account stays signed in.
  EXPECT_EQ(result, std::unexpected(ErrorKind::ServerUpdateRequired));
  EXPECT_EQ(request_lines(server), (std::vector<std::string>{"POST /api/v1/auth/login", "GET /api/v1/capabilities",
                                                             "GET /api/v1/capabilities"}));
  ASSERT_TRUE(state->snapshot.account);
  EXPECT_EQ(state->snapshot.event_spaces, nullptr);
}

TEST_F(RuntimeConnect, FailedIngestProfilesQueryDoesNotStopTheSignIn) {
  const auto listing = device_listing();
  serve_login(server);
  // Held jointly by the test and the route's handler, which stays registered after this function
  // has returned. It is atomic because the count is made where the handler runs.
  auto calls = std::make_shared<std::atomic<int>>(0);
  server.route("GET", "/api/v1/capabilities", [calls](const RecordedRequest&) {
    // The increment comes before the comparison, so calls 1 and 2 get the version and call 3, the
    // one for the ingest profiles, gets the 500.
    return ++*calls == 3 ? ScriptedResponse::json(500, "{}")
                         : ScriptedResponse::json(200, R"({"event_spaces_version":1})");
  });
  serve(server, "GET", "event-spaces", 200, "[]");
  const auto profiles = profiles_for(server);
  auto credentials = login();

  auto result = run(connect_session(*state, profiles, credentials));

  EXPECT_EQ(*calls, 3);
  EXPECT_EQ(result, listing);  // no active space: the device listing has the last word
  // Nullopt marks the list as not known; a successful query without profiles would leave an empty
  // list.
  EXPECT_EQ(state->snapshot.network_ingest_profiles, std::nullopt);
  ASSERT_TRUE(state->snapshot.event_spaces);
  EXPECT_TRUE(state->snapshot.event_spaces->empty());
  EXPECT_EQ(state->snapshot.selected_event_space_id, std::nullopt);
}

TEST_F(RuntimeConnect, RefusalsBeforeTheSignInChangeNothing) {
  // Each case spoils one precondition, either in the state or in the profiles, and names the error
  // expected for it. The lambdas capture nothing, which is what lets them convert to plain
  // function pointers.
  struct Case {
    const char* name;
    void (*prepare)(RuntimeState&, protocol::ServerProfiles&);
    ErrorKind kind;
  };
  const Case cases[] = {
      {"statistics running", [](RuntimeState& s, protocol::ServerProfiles&) { s.snapshot.statistics.loading = true; },
       ErrorKind::ExportActive},
      {"receiver running",
       [](RuntimeState& s, protocol::ServerProfiles&) {
         // Unlike EndedReceiver, this one reports that it is still going, which is enough to
         // refuse the switch.
         class Running final : public RoomReceiver {
          public:
           MonitorReceiverStatus status_snapshot() const override { return {}; }
           bool finished() const override { return false; }
         };
         s.monitor_receiver = MonitorReceiverSlot{core::Uuid::new_v4(), std::make_unique<Running>()};
       },
       ErrorKind::ProfileSwitchBlocked},
      {"address refused",
       [](RuntimeState&, protocol::ServerProfiles& p) { p.profiles[0].server_url = "http://example.org/"; },
       ErrorKind::InvalidServer},
      {"no active profile", [](RuntimeState&, protocol::ServerProfiles& p) { p.active_id = core::Uuid::new_v4(); },
       ErrorKind::ProfileInvalid},
  };
  for (const Case& c : cases) {
    // A state of its own for each case keeps an obstacle from leaking into the next one.
    RuntimeState fresh = make_state();
    // A marker for the reset: a sign-in that got as far as clearing the snapshot would leave
    // another server key here.
    fresh.snapshot.server_key = "vorher";
    auto profiles = profiles_for(server);
    c.prepare(fresh, profiles);
    auto credentials = login();
    auto result = run(connect_session(fresh, profiles, credentials));
    EXPECT_EQ(result, std::unexpected(c.kind)) << c.name;
    EXPECT_EQ(fresh.snapshot.server_key, "vorher") << c.name;
    EXPECT_FALSE(fresh.api_client) << c.name;
    EXPECT_TRUE(credentials->password.empty()) << c.name;
  }
  // Checked once after the loop, as the server and the folder are shared by the cases: none of
  // them may have sent a request or written the profiles file.
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_FALSE(std::filesystem::exists(profiles_file()));
}

TEST_F(RuntimeConnect, ClearStatisticsStateAbortsTheTaskAndResetsTheView) {
  StatisticsTask task;
  // The lambda captures nothing, so the coroutine does not depend on the closure object, which is
  // gone at the end of this statement.
  task.task = TaskHandle<StatisticsOutput>::spawn(
      io.get_executor(), []() -> asio::awaitable<StatisticsOutput> { co_return StatisticsOutput{std::monostate{}}; }());
  state->statistics_task = std::move(task);
  state->snapshot.statistics.loading = true;
  state->snapshot.statistics.error = ErrorKind::Network;

  clear_statistics_state(*state);

  EXPECT_FALSE(state->statistics_task);
  EXPECT_FALSE(state->snapshot.statistics.loading);
  EXPECT_EQ(state->snapshot.statistics.error, std::nullopt);
}

}  // namespace
}  // namespace quarn::app
