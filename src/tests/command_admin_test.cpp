/*
 * Admin commands (saving an event, changing its access, switching it on or off) run here against a
 * scripted HTTP server and a signed-in runtime state. A typical test arranges the server's
 * answers, fills the snapshot, awaits the handler, and then checks the error kind, the published
 * event list, the selection and the requests sent. A change normally loads the space first and
 * compares its revision, sends a single write, checks the answer, stores it and may then load the
 * space again to select it. Creating a space skips the first load. Table tests give each row a
 * server and a state of its own.
 */
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "step_result.hpp"
#include "broadcast_fixtures.hpp"
#include "quarn/app/streaming/stream_group.hpp"
#include "signed_in_runtime.hpp"

namespace quarn::app {
namespace {

namespace asio = boost::asio;
using core::ErrorKind;
using protocol::EventSpace;
using protocol::SpaceStatus;
using test_support::RecordedRequest;
using test_support::ScriptedResponse;
using testkit::json_text;
using testkit::kSpaceId;

// These ids only have to differ from the fixture's own space id and from each other. One of them
// also serves as a foreign account id.
const core::Uuid kOtherSpaceId = testkit::uuid("44444444-4444-4444-8444-444444444444");
const core::Uuid kNewSpaceId = testkit::uuid("55555555-5555-4555-8555-555555555555");
const core::Uuid kRequestId = testkit::uuid("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb");

using testkit::failure_of;

// The id and the organisation come from the fixture's record, so only the revision, the status and
// the configuration vary. Two calls with equal arguments give equal records, which lets tests
// compare whole spaces.
EventSpace space_of(std::int64_t revision, SpaceStatus status = SpaceStatus::Active,
                    const event_config::EventConfig& config = testkit::base_config()) {
  EventSpace space = testkit::space_record(config);
  space.revision = revision;
  space.status = status;
  return space;
}

// The gain is part of the sources, so this configuration counts as changed sources although the
// rest is the same.
event_config::EventConfig config_with_other_gain() {
  auto config = testkit::base_config();
  config.sources[0].gains = {0.5F};
  return config;
}

// A stream group task that runs until it is asked to stop, as a signal check (first
// member in "preview") or an upload ("sending").
asio::awaitable<std::monostate> capture_until_stopped(StopFlag stop) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!stop->load()) {
    timer.expires_after(std::chrono::milliseconds(5));
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return std::monostate{};
}

// The shared status is filled in before the task is spawned, so the handler sees a group that is
// already capturing. The member state decides what the group counts as: "preview" is a signal
// check, "sending" an upload.
asio::awaitable<void> run_group(RuntimeState& state, std::string member_state) {
  StreamMember member;
  member.state = std::move(member_state);
  member.space_id = kSpaceId;
  member.source_id = testkit::kSourceId;
  {
    // The lock lives in a block of its own, so that it is released before the co_await below. A
    // mutex held across a suspension could block whoever needs the status next.
    std::lock_guard lock(state.stream_group.state->mutex);
    state.stream_group.state->state.status = "capturing";
    state.stream_group.state->state.members = {member};
    state.stream_group.state->state.summary = member;
  }
  auto executor = co_await asio::this_coro::executor;
  state.stream_group.task = VoidTask::spawn(executor, capture_until_stopped(state.stream_group.stop_flag));
}

// The stop is requested first and then awaited, otherwise the polling task would never finish.
// Tests also call this when no group was started.
asio::awaitable<void> end_group(RuntimeState& state) {
  request_group_stop(state.stream_group);
  auto stopped = co_await stop_stream_group(state.stream_group);
  (void)stopped;
}

class AdminCommand : public testkit::SignedInRuntimeTest {
 public:  // the case tables arrange the server and the state through these
  using testkit::SignedInRuntimeTest::count;
  using testkit::SignedInRuntimeTest::run_with_state;
  using testkit::SignedInRuntimeTest::sent;
  using testkit::SignedInRuntimeTest::serve;

  // By default the server offers the needed capabilities and the catalogue and holds the space at
  // revision 3, the revision the action builders below expect. A test that wants something else
  // serves the same route again.
  AdminCommand() {
    serve("GET", "capabilities", 200, R"({"event_information_version":1,"glossary_version":1})");
    serve("GET", "ai/catalog", 200, json_text(testkit::catalog()));
    serve_loaded(space_of(3));
  }

  static std::string space_path(const core::Uuid& id = kSpaceId) { return "event-spaces/" + id.to_string(); }
  static std::string full(std::string_view path) { return "/api/v1/" + std::string(path); }

  // Answers in turn; the last one stays.
  void serve_in_turn(std::string method, std::string path, std::vector<std::string> bodies, unsigned status = 200) {
    // The counter is shared, because the handler may be copied and must still count on across the
    // calls. It is atomic, as requests are answered outside the test's own flow.
    auto calls = std::make_shared<std::atomic<std::size_t>>(0);
    server.route(std::move(method), full(path), [calls, bodies, status](const RecordedRequest&) {
      const std::size_t n = calls->fetch_add(1);
      // With two bodies the first request gets index 0, the second index 1, and each later one
      // index 1 again. The list must not be empty, since size() - 1 would wrap around.
      return ScriptedResponse::json(status, bodies[std::min(n, bodies.size() - 1)]);
    });
  }
  // The path is built from the record's own id. A test that wants a record with the wrong id under
  // the right path has to call serve directly.
  void serve_loaded(const EventSpace& space) { serve("GET", space_path(space.id), 200, json_text(space)); }
  void serve_patch(const EventSpace& answer) { serve("PATCH", space_path(answer.id), 200, json_text(answer)); }
  void serve_state(const EventSpace& answer) { serve("POST", space_path(answer.id) + "/state", 200, json_text(answer)); }
  void serve_access(const EventSpace& answer) {
    serve("POST", space_path(answer.id) + "/access", 200, json_text(answer));
  }
  void serve_create(const EventSpace& answer) { serve("POST", "event-spaces", 201, json_text(answer)); }

  // Only the exact path counts, so requests for the broadcasts below a space are not included.
  std::size_t loads(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : sent()) n += r.method == "GET" && r.path() == full(path);
    return n;
  }
  std::optional<RecordedRequest> request_to(const std::string& method, const std::string& path) const {
    for (const auto& r : sent()) {
      if (r.method == method && r.path() == full(path)) return r;
    }
    return std::nullopt;
  }

  // Requests that change something on the server.
  std::size_t changes_sent() const {
    std::size_t n = 0;
    for (const auto& r : sent()) n += r.method != "GET";
    return n;
  }

  static void list_spaces(RuntimeState& state, std::vector<EventSpace> spaces) {
    // The list is replaced as a whole and never edited in place, so a snapshot taken earlier keeps
    // its own version.
    state.snapshot.event_spaces = std::make_shared<const std::vector<EventSpace>>(std::move(spaces));
  }
  static void select(RuntimeState& state, const core::Uuid& id = kSpaceId) {
    state.snapshot.selected_event_space_id = id;
    state.snapshot.config_in_use = testkit::base_config();
  }
  // The pointer leads into the list held by the snapshot and is good only until that list is
  // replaced. Both a missing list and an unknown id give null.
  static const EventSpace* listed(const RuntimeState& state, const core::Uuid& id) {
    if (!state.snapshot.event_spaces) return nullptr;
    for (const auto& s : *state.snapshot.event_spaces) {
      if (s.id == id) return &s;
    }
    return nullptr;
  }

  static RuntimeCommand admin(const RuntimeState& state, AdminAction action) {
    // The scope is taken from the current state, so the command belongs to the signed-in account
    // unless a test changes it afterwards.
    return command::Admin{testkit::scope_of(state), std::move(action), kRequestId};
  }
  // Without an id the action creates a space, with an id it updates that one.
  static AdminAction save(std::optional<core::Uuid> id = kSpaceId,
                          event_config::EventConfig config = testkit::base_config(), std::string title = "Sonntag") {
    admin_action::SaveEvent s;
    s.title = std::move(title);
    s.config = std::move(config);
    s.expected_revision = 3;
    s.event_space_id = id;
    return s;
  }
  // No code means public access. An empty string is still a code, and a refused one, so the two
  // must not be mixed up.
  static AdminAction access(std::optional<std::string> code, const core::Uuid& id = kSpaceId) {
    admin_action::SetAccess a;
    a.event_space_id = id;
    a.expected_revision = 3;
    if (code) a.access_code = core::SecretString(*code);
    return a;
  }
  static AdminAction switch_to(bool active, const core::Uuid& id = kSpaceId) {
    return admin_action::SetState{id, 3, active};
  }
};

// One case of a table, on a server and a state of its own.
class AdminCase final : public AdminCommand {
  void TestBody() override {}
};

// ---- refusals before any change is sent -------------------------------------------

struct RefusalCase {
  std::string name;
  std::function<void(AdminCommand&)> arrange_server;
  std::function<asio::awaitable<void>(RuntimeState&)> arrange_state;
  std::function<AdminAction()> action;
  ErrorKind expected;
  bool other_scope = false;
};

asio::awaitable<void> nothing(RuntimeState&) { co_return; }
// This is the usual starting point: the space is in the list at revision 3, it is selected, and
// nothing is captured.
asio::awaitable<void> selected_idle(RuntimeState& state) {
  AdminCommand::list_spaces(state, {space_of(3)});
  AdminCommand::select(state);
  co_return;
}
asio::awaitable<void> selected_signal_check(RuntimeState& state) {
  co_await selected_idle(state);
  co_await run_group(state, "preview");
}
asio::awaitable<void> selected_upload(RuntimeState& state) {
  co_await selected_idle(state);
  co_await run_group(state, "sending");
}

TEST_F(AdminCommand, RefusalsSendNoChange) {
  // The space points to a current broadcast, and the broadcast is served with the wanted status.
  // The state has no capture group here, so the refusal can only come from what the server
  // reports.
  const auto with_broadcast = [](protocol::EventStatus status) {
    return [status](AdminCommand& t) {
      auto space = space_of(3);
      space.current_broadcast_id = testkit::kEventId;
      t.serve_loaded(space);
      auto event = testkit::live_event();
      event.status = status;
      t.serve("GET", space_path() + "/broadcasts/" + testkit::kEventId.to_string(), 200, json_text(event));
    };
  };
  const auto no_server = [](AdminCommand&) {};
  // A local signal check gives ProfileSwitchBlocked, while a running upload or a broadcast that is
  // live, interrupted or finalizing gives BroadcastActive. The remaining rows fail on the input
  // itself, on a foreign account or on a space that is gone. The codes show the limits: seven
  // characters are too long, and a hyphen is not allowed.
  const std::vector<RefusalCase> cases = {
      {"dialog of another account", no_server, nothing, [] { return save(); }, ErrorKind::AccountChanged, true},
      {"access change while a signal check runs", no_server, selected_signal_check,
       [] { return access(std::nullopt); }, ErrorKind::ProfileSwitchBlocked},
      {"deactivating the selected space while a signal check runs", no_server, selected_signal_check,
       [] { return switch_to(false); }, ErrorKind::ProfileSwitchBlocked},
      {"saving another space while a signal check runs", no_server, selected_signal_check,
       [] { return save(kOtherSpaceId); }, ErrorKind::ProfileSwitchBlocked},
      {"creating a space while a signal check runs", no_server, selected_signal_check,
       [] { return save(std::nullopt); }, ErrorKind::ProfileSwitchBlocked},
      {"saving the selected space while a broadcast uploads", no_server, selected_upload, [] { return save(); },
       ErrorKind::BroadcastActive},
      {"changed sources while a signal check runs", no_server, selected_signal_check,
       [] { return save(kSpaceId, config_with_other_gain()); }, ErrorKind::ProfileSwitchBlocked},
      {"deactivating while the broadcast is live", with_broadcast(protocol::EventStatus::Live), nothing,
       [] { return switch_to(false); }, ErrorKind::BroadcastActive},
      {"saving while the broadcast is interrupted", with_broadcast(protocol::EventStatus::Interrupted), nothing,
       [] { return save(); }, ErrorKind::BroadcastActive},
      {"access change while the broadcast finalizes", with_broadcast(protocol::EventStatus::Finalizing), nothing,
       [] { return access(std::nullopt); }, ErrorKind::BroadcastActive},
      {"access code with a hyphen", no_server, nothing, [] { return access("AB-12"); }, ErrorKind::Invalid},
      {"empty access code", no_server, nothing, [] { return access(""); }, ErrorKind::Invalid},
      {"access code of seven characters", no_server, nothing, [] { return access("ABCDEFG"); }, ErrorKind::Invalid},
      {"configuration that breaks a rule", no_server, nothing,
       [] {
         auto config = testkit::base_config();
         config.sources.push_back(config.sources[0]);  // the same source id twice
         return save(kSpaceId, config);
       },
       ErrorKind::Invalid},
      {"blank title of a new space", no_server, nothing, [] { return save(std::nullopt, testkit::base_config(), "  "); },
       ErrorKind::Invalid},
      {"title of an update that breaks the label rule", no_server, nothing,
       [] { return save(kSpaceId, testkit::base_config(), std::string(201, 'x')); }, ErrorKind::Invalid},
      {"loaded space gone on the server",
       [](AdminCommand& t) { t.serve("GET", space_path(), 404, R"({"error":"not_found"})"); }, nothing,
       [] { return switch_to(false); }, ErrorKind::NotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AdminCase t;
    c.arrange_server(t);
    t.run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
      co_await c.arrange_state(state);
      // This copies the shared pointer, not the list. The comparison after the command therefore
      // also fails if an equal list was published anew.
      const auto before = state.snapshot.event_spaces;
      auto command = admin(state, c.action());
      // Only the account in the scope is replaced, as if the dialog had been opened before another
      // sign-in.
      if (c.other_scope) std::get<command::Admin>(command).scope.account_id = kOtherSpaceId;
      auto result = co_await testkit::handle(state, std::move(command));
      EXPECT_EQ(failure_of(result), c.expected);
      EXPECT_EQ(state.snapshot.event_spaces, before);
      EXPECT_FALSE(state.snapshot.admin_success);
      // The group has to end in every row, also in the refused ones, or the task would keep
      // polling its flag.
      co_await end_group(state);
    });
    EXPECT_EQ(t.changes_sent(), 0U);
    // A command of another account is refused before anything is asked, so not even a GET may
    // reach the server. The other rows may load, but not change.
    if (c.other_scope) {
      EXPECT_TRUE(t.sent().empty());
    }
  }
}

TEST_F(AdminCommand, ABroadcastThatHasEndedDoesNotStopTheChange) {
  // A broadcast that is only prepared passes as well: what blocks the change is one that is
  // running or being finalized, not the mere presence of a current broadcast.
  for (auto status : {protocol::EventStatus::Prepared, protocol::EventStatus::Archived,
                      protocol::EventStatus::Expired}) {
    AdminCase t;
    auto space = space_of(3);
    space.current_broadcast_id = testkit::kEventId;
    t.serve_loaded(space);
    auto event = testkit::live_event();
    event.status = status;
    t.serve("GET", space_path() + "/broadcasts/" + testkit::kEventId.to_string(), 200, json_text(event));
    t.serve_state(space_of(4, SpaceStatus::Inactive));
    t.run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
      auto result = co_await testkit::handle(state, admin(state, switch_to(false)));
      EXPECT_TRUE(result);
    });
    EXPECT_EQ(t.count(full(space_path() + "/state")), 1U);
  }
}

// ---- optimistic concurrency -----------------------------------------------------------

TEST_F(AdminCommand, AMovedRevisionEndsInConflictAndListsTheServersCopy) {
  // The save expects revision 3, but the server already has 4. The handler must notice this from
  // the loaded record, before it writes.
  auto newer = space_of(4);
  newer.title = "Sonntag (neu)";
  serve_loaded(newer);
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    auto other = space_of(9);
    other.id = kOtherSpaceId;
    list_spaces(state, {other, space_of(3)});
    auto result = co_await testkit::handle(state, admin(state, save()));
    EXPECT_EQ(failure_of(result), ErrorKind::Conflict);
    // Only the entry of the changed space is replaced. The other space keeps its record and its
    // place at the front.
    EXPECT_EQ(*state.snapshot.event_spaces, (std::vector<EventSpace>{other, newer}));
    EXPECT_FALSE(state.snapshot.admin_success);
  });
  EXPECT_EQ(changes_sent(), 0U);
}

TEST_F(AdminCommand, ConflictRefreshTouchesOnlyAListedSpaceAndOnlyTheOwnRecord) {
  struct Case {
    std::string name;
    EventSpace loaded;
    bool listed;
    ErrorKind expected;
  };
  // Both records carry the newer revision 4, which would be a conflict. The wrong organisation or
  // id has to be found first, so the error is Server and the record never gets into the list.
  auto foreign = space_of(4);
  foreign.organization_id = testkit::kOtherOrganization;
  auto elsewhere = space_of(4);
  elsewhere.id = kOtherSpaceId;
  const std::vector<Case> cases = {
      {"not listed", space_of(4), false, ErrorKind::Conflict},
      {"record of another organisation", foreign, true, ErrorKind::Server},
      {"record of another space", elsewhere, true, ErrorKind::Server},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AdminCase t;
    t.serve("GET", space_path(), 200, json_text(c.loaded));
    t.run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
      // In the row without a list the pointer stays null: a conflict refreshes an existing entry
      // but does not add one.
      if (c.listed) list_spaces(state, {space_of(3)});
      const auto before = state.snapshot.event_spaces;
      auto result = co_await testkit::handle(state, admin(state, switch_to(false)));
      EXPECT_EQ(failure_of(result), c.expected);
      EXPECT_EQ(state.snapshot.event_spaces, before);
    });
    EXPECT_EQ(t.changes_sent(), 0U);
  }
}

// ---- server answers are checked before they are stored --------------------------------

TEST_F(AdminCommand, AnAnswerThatIsNotTheRequestedRecordIsNotStored) {
  struct Case {
    std::string name;
    std::function<AdminAction()> action;
    std::function<void(AdminCommand&)> answer;
  };
  // The base answer is what a correct deactivation returns, revision 4 and inactive. Each edit
  // then breaks a single property, so the refusal can be traced to it.
  const auto changed = [](auto&& edit) {
    auto space = space_of(4, SpaceStatus::Inactive);
    edit(space);
    return space;
  };
  const std::vector<Case> cases = {
      {"state answer of another organisation", [] { return switch_to(false); },
       [&](AdminCommand& t) {
         t.serve_state(changed([](EventSpace& s) { s.organization_id = testkit::kOtherOrganization; }));
       }},
      {"state answer for another space", [] { return switch_to(false); },
       [&](AdminCommand& t) {
         auto answer = changed([](EventSpace& s) { s.id = kOtherSpaceId; });
         // Served by hand under the requested path, because serve_state would use the path of the
         // wrong id and the request would find no answer.
         t.serve("POST", space_path() + "/state", 200, json_text(answer));
       }},
      {"state answer still active", [] { return switch_to(false); },
       [&](AdminCommand& t) { t.serve_state(space_of(4, SpaceStatus::Active)); }},
      {"access answer public after a code", [] { return access("K7Q2"); },
       [&](AdminCommand& t) { t.serve_access(space_of(4)); }},
      {"access answer with a code after public", [] { return access(std::nullopt); },
       [&](AdminCommand& t) {
         auto answer = space_of(4);
         answer.access_mode = protocol::AccessMode::Code;
         t.serve_access(answer);
       }},
      {"new space with a nil id", [] { return save(std::nullopt); },
       [&](AdminCommand& t) { t.serve_create(changed([](EventSpace& s) { s.id = core::Uuid{}; })); }},
      {"new space with an id already listed", [] { return save(std::nullopt); },
       [&](AdminCommand& t) { t.serve_create(space_of(1)); }},
      {"update answer of another organisation", [] { return save(); },
       [&](AdminCommand& t) {
         auto answer = space_of(4);
         answer.organization_id = testkit::kOtherOrganization;
         t.serve_patch(answer);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AdminCase t;
    c.answer(t);
    t.run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
      list_spaces(state, {space_of(3)});
      const auto before = state.snapshot.event_spaces;
      auto result = co_await testkit::handle(state, admin(state, c.action()));
      EXPECT_EQ(failure_of(result), ErrorKind::Server);
      EXPECT_EQ(state.snapshot.event_spaces, before);
      EXPECT_FALSE(state.snapshot.admin_success);
    });
    // The write itself did go out. What is refused is taking over an answer that cannot be the
    // requested record.
    EXPECT_EQ(t.changes_sent(), 1U);
  }
}

// ---- the requests ---------------------------------------------------------------------

TEST_F(AdminCommand, AccessBodiesCarryTheCodeUnchangedOrPublicAccess) {
  struct Case {
    std::optional<std::string> code;
    std::string body;
  };
  // The bodies are compared as text, so the order of the keys counts too. "000000" shows that the
  // code stays a string: as a number it would lose its zeros.
  const std::vector<Case> cases = {
      {"Ab3x9", R"({"access":{"code":"Ab3x9","kind":"code"},"revision":3})"},
      {"000000", R"({"access":{"code":"000000","kind":"code"},"revision":3})"},
      {std::nullopt, R"({"access":{"kind":"public"},"revision":3})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    AdminCase t;
    auto answer = space_of(4, SpaceStatus::Inactive);  // not selected afterwards
    // The answer has to carry the access mode that was asked for, otherwise it would be refused as
    // a wrong record.
    answer.access_mode = c.code ? protocol::AccessMode::Code : protocol::AccessMode::Public;
    t.serve_access(answer);
    t.run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
      list_spaces(state, {space_of(3)});
      auto result = co_await testkit::handle(state, admin(state, access(c.code)));
      EXPECT_TRUE(result);
      EXPECT_EQ(*listed(state, kSpaceId), answer);
      // The success names both the request and the space, so a dialog can tell its own command
      // from another one.
      EXPECT_EQ(state.snapshot.admin_success, (AdminSuccess{kRequestId, kSpaceId}));
    });
    const auto request = t.request_to("POST", space_path() + "/access");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->body, c.body);
    EXPECT_EQ(t.changes_sent(), 1U);
  }
}

TEST_F(AdminCommand, CreatingSendsOneRecordWithoutAccessCodeAndListsTheNewSpace) {
  // The record is inactive, so it is not selected and no load follows the POST.
  auto created = space_of(1, SpaceStatus::Inactive);
  created.id = kNewSpaceId;
  created.title = "Neu";
  serve_create(created);
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    list_spaces(state, {space_of(3)});
    auto result = co_await testkit::handle(state, admin(state, save(std::nullopt, testkit::base_config(), "Neu")));
    EXPECT_TRUE(result);
    // The new space is added behind the listed ones, which stay as they are.
    EXPECT_EQ(*state.snapshot.event_spaces, (std::vector<EventSpace>{space_of(3), created}));
    EXPECT_EQ(state.snapshot.admin_success, (AdminSuccess{kRequestId, kNewSpaceId}));
    EXPECT_FALSE(state.snapshot.selected_event_space_id);  // inactive: not selected
  });
  const auto requests = sent();
  ASSERT_FALSE(requests.empty());
  // The POST is the last request of all, so a request sent after it would make this check fail.
  const auto& post = requests.back();
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.path(), "/api/v1/event-spaces");
  EXPECT_TRUE(post.body.starts_with(R"({"access_code":null,"config":{)"));
  EXPECT_TRUE(post.body.ends_with(R"(},"next_scheduled_at":null,"title":"Neu"})"));
  EXPECT_EQ(loads(space_path()), 0U);  // a create loads nothing first
}

TEST_F(AdminCommand, SaveChecksGlossariesAndPipelinesOfTheChannels) {
  // Builds the base configuration plus translation channels that share the given glossary and, if
  // wanted, a pipeline. The second channel gets another id, language and label, so that the two
  // are not duplicates.
  const auto with_routes = [](std::optional<core::Uuid> glossary, bool pipeline, int channels) {
    auto config = testkit::base_config();
    for (int i = 0; i < channels; ++i) {
      auto channel = testkit::new_channel(
          glossary, pipeline ? std::optional(event_config::PipelineSelection{"asr", "mt", "voice-uk"}) : std::nullopt);
      // The number fills the last two digits of the id, so 20 + i has to stay below 100 for the id
      // to be well formed.
      channel.id = testkit::uuid(fmt::format("a0000000-0000-4000-8000-0000000000{}", 20 + i));
      if (i > 0) {
        channel.language = "fr";
        channel.label = "Französisch";
      }
      config.channels.push_back(channel);
    }
    return config;
  };
  struct Case {
    std::string name;
    event_config::EventConfig config;
    std::string glossary_language;
    bool catalog_offered;
    std::optional<ErrorKind> expected;
    std::size_t glossary_requests;
  };
  // A glossary is fetched once even if two channels use it, and its language is compared without
  // regard to case. The catalogue matters only when a channel names a pipeline: without one, a
  // missing catalogue does not stop the save.
  const std::vector<Case> cases = {
      {"two channels share one glossary; its language differs only in case", with_routes(testkit::kGlossaryId, false, 2),
       "DE", true, std::nullopt, 1},
      {"glossary of another language", with_routes(testkit::kGlossaryId, false, 1), "en", true, ErrorKind::Invalid, 1},
      {"pipeline without catalogue", with_routes(std::nullopt, true, 1), "de", false, ErrorKind::ServerUpdateRequired,
       0},
      {"no pipeline: a missing catalogue is harmless", with_routes(std::nullopt, false, 1), "de", false, std::nullopt,
       0},
      {"pipeline the catalogue offers", with_routes(std::nullopt, true, 1), "de", true, std::nullopt, 0},
      {"pipeline whose voice lacks the listener language",
       [&] {
         auto config = with_routes(std::nullopt, true, 1);
         // The voice "voice-uk" is exchanged for one that the catalogue does not offer for the
         // channel's language. The other parts of the pipeline stay valid.
         std::get<event_config::TranslationRoute>(config.channels.back().route).pipeline->tts = "voice";
         return config;
       }(),
       "de", true, ErrorKind::Invalid, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AdminCase t;
    if (!c.catalog_offered) t.serve("GET", "ai/catalog", 404, R"({"error":"not_found"})");
    // The glossary is served in every row, so a count of 0 means that it was not asked for and not
    // that it was missing.
    t.serve("GET", "glossaries/" + testkit::kGlossaryId.to_string(), 200,
            json_text(testkit::glossary(testkit::kGlossaryId, c.glossary_language, 2)));
    auto answer = space_of(4, SpaceStatus::Active, c.config);
    t.serve_patch(answer);
    t.run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
      list_spaces(state, {space_of(3)});
      auto result = co_await testkit::handle(state, admin(state, save(kSpaceId, c.config)));
      EXPECT_EQ(failure_of(result), c.expected);
    });
    EXPECT_EQ(t.count(full("glossaries/" + testkit::kGlossaryId.to_string())), c.glossary_requests);
    // The left side is true only if the space was loaded and exactly one write followed, which has
    // to coincide with the rows that expect no error.
    EXPECT_EQ(t.count(full(space_path())) > 0 && t.changes_sent() == 1, !c.expected.has_value());
  }
}

TEST_F(AdminCommand, ListenerInformationNeedsTheServersCapability) {
  struct Case {
    std::string name;
    bool in_new;
    bool in_loaded;
    std::optional<ErrorKind> expected;
  };
  // A notice that stands only in the loaded configuration blocks the save too, since the save
  // would take it away on a server that lacks the capability.
  const std::vector<Case> cases = {
      {"in the new configuration", true, false, ErrorKind::ServerUpdateRequired},
      {"only in the loaded configuration", false, true, ErrorKind::ServerUpdateRequired},
      {"nowhere", false, false, std::nullopt},
  };
  const auto with_notice = [](bool notice) {
    auto config = testkit::base_config();
    if (notice) config.notice_templates.push_back({"Pause", {"Kurze Pause", {}}});
    return config;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AdminCase t;
    // This replaces the constructor's answer, which has version 1. Version 2 does not count as the
    // capability the command needs.
    t.serve("GET", "capabilities", 200, R"({"event_information_version":2})");
    t.serve_loaded(space_of(3, SpaceStatus::Active, with_notice(c.in_loaded)));
    t.serve_patch(space_of(4, SpaceStatus::Active, with_notice(c.in_new)));
    t.run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
      auto result = co_await testkit::handle(state, admin(state, save(kSpaceId, with_notice(c.in_new))));
      EXPECT_EQ(failure_of(result), c.expected);
    });
    EXPECT_EQ(t.changes_sent(), c.expected ? 0U : 1U);
  }
}

// ---- the selection after the change ---------------------------------------------------

TEST_F(AdminCommand, TheSelectionFollowsTheChange) {
  struct Case {
    std::string name;
    std::function<void(AdminCommand&)> arrange_server;
    std::optional<core::Uuid> selected;
    std::function<AdminAction()> action;
    std::optional<core::Uuid> selected_after;
    std::size_t space_loads;  // GET of the changed space: the check, and a new selection
  };
  auto created = space_of(1);
  created.id = kNewSpaceId;
  // Only an active space can become the selection, and only if none is selected or it is already
  // the selected one. A selected space that is deactivated leaves nothing selected. Two loads mean
  // the revision check and then the new selection; a created space needs only the second.
  const std::vector<Case> cases = {
      {"deactivating the selected space while idle leaves no event selected",
       [](AdminCommand& t) { t.serve_state(space_of(4, SpaceStatus::Inactive)); }, kSpaceId,
       [] { return switch_to(false); }, std::nullopt, 1},
      {"activating a space while none is selected selects it",
       [](AdminCommand& t) {
         // The first load must still show the old inactive state at revision 3, or the command
         // would end in a conflict. The second load, made for the selection, shows the activated
         // record.
         t.serve_in_turn("GET", space_path(), {json_text(space_of(3, SpaceStatus::Inactive)), json_text(space_of(4))});
         t.serve_state(space_of(4));
       },
       std::nullopt, [] { return switch_to(true); }, kSpaceId, 2},
      {"deactivating another space leaves the selection alone",
       [](AdminCommand& t) {
         auto other = space_of(3);
         other.id = kOtherSpaceId;
         t.serve_loaded(other);
         other.revision = 4;
         other.status = SpaceStatus::Inactive;
         t.serve_state(other);
       },
       kSpaceId, [] { return switch_to(false, kOtherSpaceId); }, kSpaceId, 0},
      {"an active new space becomes the selection when none is selected",
       [created](AdminCommand& t) {
         t.serve_create(created);
         t.serve_loaded(created);
       },
       std::nullopt, [] { return save(std::nullopt); }, kNewSpaceId, 1},
      {"an active new space leaves another selection alone", [created](AdminCommand& t) { t.serve_create(created); },
       kSpaceId, [] { return save(std::nullopt); }, kSpaceId, 0},
      {"saving the selected space while idle loads it again",
       [](AdminCommand& t) {
         t.serve_in_turn("GET", space_path(), {json_text(space_of(3)), json_text(space_of(4))});
         t.serve_patch(space_of(4));
       },
       kSpaceId, [] { return save(); }, kSpaceId, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AdminCase t;
    c.arrange_server(t);
    t.run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
      auto other = space_of(3);
      other.id = kOtherSpaceId;
      list_spaces(state, {space_of(3), other});
      if (c.selected) {
        select(state, *c.selected);
        // One entry is put in, so that emptying the list becomes visible in the row that loses its
        // selection.
        state.snapshot.selections = {protocol::Selection{}};
      }
      auto result = co_await testkit::handle(state, admin(state, c.action()));
      EXPECT_TRUE(result) << (result ? "" : core::error_kind_name(result.error()));
      EXPECT_EQ(state.snapshot.selected_event_space_id, c.selected_after);
      if (!c.selected_after) {
        EXPECT_FALSE(state.snapshot.config_in_use);
        EXPECT_FALSE(state.snapshot.broadcast);
        EXPECT_TRUE(state.snapshot.selections.empty());
        EXPECT_TRUE(state.snapshot.routes.empty());
      }
      EXPECT_TRUE(state.snapshot.admin_success);
    });
    // Without a selection afterwards, the changed space is the fixture's own one.
    const auto changed_id = c.selected_after.value_or(kSpaceId);
    // A 0 in the table means that the loads are not checked, not that there must be none:
    // deactivating the other space does load that space for its revision check.
    if (c.space_loads > 0) {
      EXPECT_EQ(t.loads(space_path(changed_id)), c.space_loads);
    }
  }
}

TEST_F(AdminCommand, SavingTheSelectedSpaceDuringASignalCheckKeepsItRunning) {
  auto saved = space_of(4);
  saved.title = "Sonntag (neu)";
  serve_patch(saved);
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    co_await selected_signal_check(state);
    // The sources are the same as those in use, so the save is allowed during the check. Only the
    // title differs.
    auto result = co_await testkit::handle(state, admin(state, save(kSpaceId, testkit::base_config(), saved.title)));
    EXPECT_TRUE(result) << (result ? "" : core::error_kind_name(result.error()));
    // Selecting the space anew would go through a second load. The check must go on with the
    // selection it has, so only the list entry is updated.
    EXPECT_TRUE(stream_group_running(state.stream_group));
    EXPECT_EQ(state.snapshot.selected_event_space_id, kSpaceId);
    EXPECT_EQ(*listed(state, kSpaceId), saved);
    EXPECT_EQ(state.snapshot.admin_success, (AdminSuccess{kRequestId, kSpaceId}));
    co_await end_group(state);
  });
  EXPECT_EQ(loads(space_path()), 1U);  // the check only; not selected anew
}

TEST_F(AdminCommand, AFailedReselectionKeepsTheStoredChange) {
  // The second answer also comes with status 200 but is no event space, so the new selection fails
  // after the change has been stored on the server.
  serve_in_turn("GET", space_path(), {json_text(space_of(3)), R"({"error":"gone"})"});
  serve_patch(space_of(4));
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    co_await selected_idle(state);
    auto result = co_await testkit::handle(state, admin(state, save()));
    EXPECT_EQ(failure_of(result), ErrorKind::Server);
    // The change is real on the server, so it is kept in the list and reported as a success
    // although the command as a whole returns an error.
    EXPECT_EQ(listed(state, kSpaceId)->revision, 4);
    EXPECT_EQ(state.snapshot.admin_success, (AdminSuccess{kRequestId, kSpaceId}));
  });
}

}  // namespace
}  // namespace quarn::app
