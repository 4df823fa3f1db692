/*
 * Runs the add and open forms of command::LiveTranslation against a scripted server and checks the
 * returned result, the runtime snapshot and the requests that went out. The fixture sets up
 * default answers; a test replaces some of them, loads a broadcast into the state and awaits
 * testkit::handle inside run_with_state. Broadcast reads alternate between `fetched` and
 * `reloaded` by a shared counter, so a test with several reading runs resets it in between.
 * Request counts are not reset with it and add up over a test's runs.
 */
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "step_result.hpp"
#include "broadcast_fixtures.hpp"
#include "signed_in_runtime.hpp"

namespace quarn::app {
namespace {

namespace asio = boost::asio;
using core::ErrorKind;
using protocol::Event;
using test_support::RecordedRequest;
using test_support::ScriptedResponse;
using testkit::kEventId;
using testkit::kSpaceId;

using testkit::failure_of;

using testkit::kBroadcastPath;
// Kept without the /api/v1/ prefix, which is how serve() takes a path; server.route() and count()
// are given the prefixed form.
const std::string kAddPath = kBroadcastPath + "/translations";
// Fixed, so that the posted body can be compared as text, and not nil, because an add with a nil
// operation id is refused.
const Uuid kOperationId = testkit::uuid("d0000000-0000-4000-8000-000000000001");

// What the server holds after the add: one revision on, the channel appended.
Event added(const event_config::ListenerChannel& channel) {
  // A new copy per call, so callers may alter the result. The commands below expect revision 7, so
  // a matching answer carries 8.
  Event event = testkit::live_event();
  ++event.revision;
  // The position matters: an answer with the same channel at the front is rejected as not
  // matching.
  event.config.channels.push_back(channel);
  return event;
}

// GoogleTest builds a new fixture object for each TEST_F, so changes to `fetched`, `reloaded` and
// the read counter end with the test that made them.
class LiveTranslationCommand : public testkit::SignedInRuntimeTest {
 protected:
  // Sets up what an add needs apart from the answer to the POST, which a test that expects one
  // supplies itself. The broadcast handler captures `this` and looks at the members when a request
  // arrives, so assigning to `fetched` or `reloaded` later in a test still takes effect.
  LiveTranslationCommand() {
    // The first read is the copy the command checks against; later reads (after an
    // answer that does not match) give `reloaded`.
    server.route("GET", "/api/v1/" + kBroadcastPath, [this](const RecordedRequest&) {
      // fetch_add returns the old value: reads 0 and 2 give `fetched`, reads 1 and 3 give
      // `reloaded`. A run that stops after one read leaves the counter odd, and the next run would
      // then start with `reloaded` unless reset_reads is called.
      const bool first = broadcast_reads.fetch_add(1) % 2 == 0;
      return ScriptedResponse::json(200, testkit::json_text(first ? fetched : reloaded));
    });
    // Both versions are the integer 1, the one combination the capability tests below accept.
    serve_live_capability(R"({"translation_demand_version":1,"live_translation_add_version":1})");
    serve("GET", "ai/catalog", 200, testkit::json_text(testkit::catalog()));
    serve("GET", "ai/voices", 200, R"({"voices":{"voice":[{"id":"anna","label":"Anna","language":"en"}]}})");
    // The upper-case language is deliberate input: it has to match a source language written in
    // lower case.
    serve("GET", fmt::format("glossaries/{}", testkit::kGlossaryId.to_string()), 200,
          testkit::json_text(testkit::glossary(testkit::kGlossaryId, "DE", 3)));
  }

  // Cuts off the closing brace of the body and appends the glossary version, so {"a":1} becomes
  // {"a":1,"glossary_version":1}. The body must therefore be an object with at least one member
  // and end in its brace. An empty body is sent as {}, without the glossary version.
  void serve_live_capability(std::string body, unsigned status = 200) {
    serve("GET", "capabilities", status,
          body.empty() ? std::string("{}") : body.substr(0, body.size() - 1) + R"(,"glossary_version":1})");
  }

  // The channel at the end is what makes this an add; open() passes nullopt there. The 7 is the
  // expected revision, which the request tests overwrite to provoke a conflict. The operation id
  // is not part of the brace list and is set separately.
  static command::LiveTranslation add(const RuntimeState& state, const event_config::ListenerChannel& channel) {
    command::LiveTranslation command{testkit::scope_of(state), kSpaceId, kEventId, Uuid::new_v4(), 7, channel};
    command.operation_id = kOperationId;
    return command;
  }
  // Has no channel and leaves the operation id at its default, since opening posts nothing.
  static command::LiveTranslation open(const RuntimeState& state) {
    return command::LiveTranslation{testkit::scope_of(state), kSpaceId, kEventId, Uuid::new_v4(), 7, std::nullopt};
  }

  // One reading per run of the command, so that every run starts from `fetched`.
  void reset_reads() { broadcast_reads = 0; }

  // What the server returns on the first read of a run. The local copy is loaded separately
  // through load_broadcast, so a test can let the two differ and see which one the command went
  // by.
  Event fetched = testkit::live_event();
  Event reloaded = testkit::live_event();
  // Counts broadcast reads as well as choosing the answer: one read means the check before the
  // POST, two mean that a reload followed. Being atomic, it may be touched by the server's handler
  // and the test from different threads.
  std::atomic<int> broadcast_reads{0};
};

// The plain success path with a full pipeline: the stored broadcast must become the server's
// answer, and the body must match to the character.
TEST_F(LiveTranslationCommand, AddPostsTheRequestAndStoresTheAnswer) {
  const auto channel = testkit::new_channel(std::nullopt, event_config::PipelineSelection{"asr", "mt", "voice-uk"});
  serve("POST", kAddPath, 200, testkit::json_text(added(channel)));
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    testkit::load_broadcast(state, testkit::live_event());
    auto command = add(state, channel);
    auto result = co_await testkit::handle(state, command);
    EXPECT_TRUE(result);
    // The state was loaded with the broadcast before the add, so equality here means the answer
    // replaced it as a whole, revision and new channel included.
    EXPECT_EQ(state.snapshot.broadcast, added(channel));
    EXPECT_EQ(state.snapshot.config_in_use, added(channel).config);
    EXPECT_EQ(state.snapshot.live_translation_result, ResultMarker::succeeded(command.request_id));
  });
  const auto requests = sent();
  // Has to stop the test here, because back() on an empty list is undefined behaviour.
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().method, "POST");
  // Compared as text, so key order counts too. The doubled braces are fmt escapes for single ones.
  // An unset glossary is sent as an explicit null and is not left out.
  EXPECT_EQ(requests.back().body,
            fmt::format(R"({{"channel":{{"id":"{}","label":"Ukrainisch","language":"uk","route":{{"glossary_id":null,)"
                        R"("kind":"translation","pipeline":{{"stt":"asr","translation":"mt","tts":"voice-uk"}},)"
                        R"("source_id":"{}","voice":"anna"}}}},"expected_revision":7,"operation_id":"{}"}})",
                        testkit::kNewChannelId.to_string(), testkit::kSourceId.to_string(), kOperationId.to_string()));
}

// The server accepts the POST with status 200, but its answer differs from what the add should
// have produced. The command must then report a failure and still take over the state from a
// second read, since the server may have changed the broadcast.
TEST_F(LiveTranslationCommand, AnAcceptedAddWithAnotherAnswerFailsAsServerAndReloadsTheBroadcast) {
  const auto channel = testkit::new_channel();
  struct Case {
    const char* name;
    std::string answer;
  };
  std::vector<Case> cases;
  // Starts from a correct answer and spoils it in one respect, so a case that passes by mistake
  // points to the one comparison that is lacking.
  auto add_case = [&](const char* name, auto change) {
    Event answer = added(channel);
    change(answer);
    cases.push_back({name, testkit::json_text(answer)});
  };
  // added() has already raised the revision once, so from 7 this gives 9; the decrement in the
  // next case brings it back to 7.
  add_case("revision raised by two", [](Event& e) { ++e.revision; });
  add_case("revision unchanged", [](Event& e) { --e.revision; });
  // The set of channels stays complete and only their order changes, which shows that the
  // comparison is by position.
  add_case("new channel at another place", [&](Event& e) {
    e.config.channels.pop_back();
    e.config.channels.insert(e.config.channels.begin(), channel);
  });
  add_case("channel missing", [](Event& e) { e.config.channels.pop_back(); });
  add_case("another organisation", [](Event& e) { e.organization_id = testkit::kOtherOrganization; });
  add_case("another title", [](Event& e) { e.title = "Andacht"; });
  // The status stays live in this case, so the end request alone has to be noticed.
  add_case("end requested", [](Event& e) { e.end_requested_at = core::Timestamp{sender_client::testkit::kNow, 0}; });
  add_case("no longer live", [](Event& e) { e.status = protocol::EventStatus::Finalizing; });
  cases.push_back({"answer that is no broadcast", R"({"ok":true})"});

  // Gets a title of its own, so a snapshot equal to `reloaded` can only have come from the second
  // read and not from the POST answer.
  reloaded = added(channel);
  reloaded.title = "Gottesdienst (neu geladen)";
  for (const auto& c : cases) {
    // Relies on a later serve() for the same method and path taking the place of the earlier one.
    serve("POST", kAddPath, 200, c.answer);
    reset_reads();
    run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
      testkit::load_broadcast(state, testkit::live_event());
      auto command = add(state, channel);
      auto result = co_await testkit::handle(state, command);
      EXPECT_EQ(failure_of(result), ErrorKind::Server) << c.name;
      EXPECT_EQ(state.snapshot.broadcast, reloaded) << c.name;
      EXPECT_EQ(state.snapshot.config_in_use, reloaded.config) << c.name;
      // The marker says failed although the reload worked and the snapshot is up to date: it
      // reports on the command, not on the state.
      EXPECT_EQ(state.snapshot.live_translation_result, ResultMarker::failed(command.request_id)) << c.name;
    });
    // One read for the check before the POST and one for the reload; a third would mean a retry.
    EXPECT_EQ(broadcast_reads.load(), 2) << c.name;
  }
}

// Two limits of the reload. A refusal by status 409 changed nothing that would need reading again,
// and a reload that belongs to another organisation is dropped, leaving the local broadcast as it
// was.
TEST_F(LiveTranslationCommand, RefusedAddsAreNotReloadedAndAReloadOfAnotherOrganisationIsNotKept) {
  const auto channel = testkit::new_channel();
  serve("POST", kAddPath, 409, "{}");
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    testkit::load_broadcast(state, testkit::live_event());
    auto command = add(state, channel);
    auto result = co_await testkit::handle(state, command);
    EXPECT_EQ(failure_of(result), ErrorKind::Conflict);
  });
  // Checked before reset_reads below, so the number covers just the refused add.
  EXPECT_EQ(broadcast_reads.load(), 1);

  Event wrong = added(channel);
  // From 7 the answer carries 13 instead of 8, which forces the command into the reload.
  wrong.revision += 5;
  serve("POST", kAddPath, 200, testkit::json_text(wrong));
  reloaded = added(channel);
  reloaded.organization_id = testkit::kOtherOrganization;
  reset_reads();
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    testkit::load_broadcast(state, testkit::live_event());
    auto command = add(state, channel);
    auto result = co_await testkit::handle(state, command);
    EXPECT_EQ(failure_of(result), ErrorKind::Server);
    // Neither the wrong answer nor the foreign reload was stored: the snapshot still equals what
    // load_broadcast put in.
    EXPECT_EQ(state.snapshot.broadcast, testkit::live_event());
  });
}

// Checks the conditions the command tests itself. Each case departs from a valid add in one value,
// and the POST count at the end shows that none of them reached the server.
TEST_F(LiveTranslationCommand, RequestsThatDoNotFitAreRefusedBeforeThePost) {
  struct Case {
    const char* name;
    event_config::ListenerChannel channel;
    std::int64_t expected_revision;
    Uuid operation_id;
    ErrorKind kind;
  };
  auto direct = testkit::new_channel();
  direct.route = event_config::DirectRoute{testkit::kSourceId};
  auto unknown_source = testkit::new_channel();
  // std::get throws if the route is of another kind, so this needs new_channel() to return a
  // translation route.
  std::get<event_config::TranslationRoute>(unknown_source.route).source_id = Uuid::new_v4();
  auto repeated = testkit::new_channel();
  // Takes the id of a channel that the broadcast already contains.
  repeated.id = testkit::kTranslatedChannelId;
  // Differs from the accepted pipeline of the first test only in the last model: "voice" instead
  // of "voice-uk" for a channel whose language is uk.
  auto unsupported_language = testkit::new_channel(std::nullopt, event_config::PipelineSelection{"asr", "mt", "voice"});
  auto unknown_model = testkit::new_channel(std::nullopt, event_config::PipelineSelection{"asr", "mt", "nope"});
  // The stale revision, 6 against the broadcast's 7, is the one case reported as Conflict; the
  // others are faults in the request itself and give Invalid.
  const std::vector<Case> cases = {
      {"revision moved on", testkit::new_channel(), 6, kOperationId, ErrorKind::Conflict},
      {"nil operation", testkit::new_channel(), 7, Uuid{}, ErrorKind::Invalid},
      {"direct route", direct, 7, kOperationId, ErrorKind::Invalid},
      {"unknown source", unknown_source, 7, kOperationId, ErrorKind::Invalid},
      {"channel id already there", repeated, 7, kOperationId, ErrorKind::Invalid},
      {"synthesis without the channel's language", unsupported_language, 7, kOperationId, ErrorKind::Invalid},
      {"model not in the catalogue", unknown_model, 7, kOperationId, ErrorKind::Invalid},
  };
  for (const auto& c : cases) {
    reset_reads();
    run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
      testkit::load_broadcast(state, testkit::live_event());
      auto command = add(state, c.channel);
      command.expected_revision = c.expected_revision;
      command.operation_id = c.operation_id;
      auto result = co_await testkit::handle(state, command);
      EXPECT_EQ(failure_of(result), c.kind) << c.name;
      EXPECT_EQ(state.snapshot.broadcast, testkit::live_event()) << c.name;
    });
  }
  // The count runs over all the cases, so a single stray POST in one of them fails here.
  EXPECT_EQ(count("/api/v1/" + kAddPath), 0u);
}

// The languages are compared as whole tags without regard to case: DE matches de, while de-AT does
// not, although it begins with the same language.
TEST_F(LiveTranslationCommand, GlossaryMustBeForTheSourceLanguageIgnoringCase) {
  struct Case {
    const char* name;
    std::string glossary_language;
    // nullopt stands for success, as failure_of() yields it for a result without an error.
    std::optional<ErrorKind> kind;
  };
  const std::vector<Case> cases = {
      {"DE for de", "DE", std::nullopt},
      {"de for de", "de", std::nullopt},
      {"en for de", "en", ErrorKind::Invalid},
      {"de-AT for de", "de-AT", ErrorKind::Invalid},
  };
  // The same channel is used in all cases; what varies is the language in the glossary the server
  // returns for it.
  const auto channel = testkit::new_channel(testkit::kGlossaryId);
  serve("POST", kAddPath, 200, testkit::json_text(added(channel)));
  for (const auto& c : cases) {
    serve("GET", fmt::format("glossaries/{}", testkit::kGlossaryId.to_string()), 200,
          testkit::json_text(testkit::glossary(testkit::kGlossaryId, c.glossary_language, 3)));
    reset_reads();
    run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
      testkit::load_broadcast(state, testkit::live_event());
      auto command = add(state, channel);
      auto result = co_await testkit::handle(state, command);
      EXPECT_EQ(failure_of(result), c.kind) << c.name;
    });
  }

  // A glossary answer for another glossary is not taken for the one named.
  serve("GET", fmt::format("glossaries/{}", testkit::kGlossaryId.to_string()), 200,
        testkit::json_text(testkit::glossary(Uuid::new_v4(), "de", 3)));
  reset_reads();
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    testkit::load_broadcast(state, testkit::live_event());
    auto command = add(state, channel);
    auto result = co_await testkit::handle(state, command);
    // The language fits this time, so the refusal comes from the id in the answer, which is not
    // the one the channel names.
    EXPECT_EQ(failure_of(result), ErrorKind::Invalid);
  });
}

TEST_F(LiveTranslationCommand, OneGlossaryRequestWhenTwoChannelsUseTheGlossary) {
  // The broadcast already has a channel with the glossary; the add reads the glossary
  // of its own channel once, not once per channel and not once per check.
  fetched = testkit::live_event();
  // std::get throws unless the second channel of the broadcast has a translation route.
  std::get<event_config::TranslationRoute>(fetched.config.channels[1].route).glossary_id = testkit::kGlossaryId;
  const auto channel = testkit::new_channel(testkit::kGlossaryId);
  // Built from `fetched` and not with added(), which starts from a broadcast without the glossary
  // on its second channel and would be rejected as a different configuration.
  Event answer = fetched;
  ++answer.revision;
  answer.config.channels.push_back(channel);
  serve("POST", kAddPath, 200, testkit::json_text(answer));
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    testkit::load_broadcast(state, fetched);
    auto command = add(state, channel);
    auto result = co_await testkit::handle(state, command);
    EXPECT_TRUE(result);
    EXPECT_EQ(state.snapshot.broadcast, answer);
  });
  // The exact count catches a repeated read; a count of zero would mean the glossary was not
  // checked.
  EXPECT_EQ(count(fmt::format("/api/v1/glossaries/{}", testkit::kGlossaryId.to_string())), 1u);
}

// A 404 for the catalogue means the server has none. Models cannot be looked up then, so a route
// that names a pipeline is refused, while one without needs no lookup and passes.
TEST_F(LiveTranslationCommand, WithoutCatalogueOnlyRoutesWithoutPipelinePass) {
  server.route("GET", "/api/v1/ai/catalog", [](const RecordedRequest&) { return ScriptedResponse::json(404, "{}"); });
  const auto plain = testkit::new_channel();
  // The pipeline accepted in the first test, so the missing catalogue is what makes it fail here.
  const auto with_pipeline =
      testkit::new_channel(std::nullopt, event_config::PipelineSelection{"asr", "mt", "voice-uk"});
  serve("POST", kAddPath, 200, testkit::json_text(added(plain)));
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    testkit::load_broadcast(state, testkit::live_event());
    auto command = add(state, plain);
    auto result = co_await testkit::handle(state, command);
    EXPECT_TRUE(result);
  });
  reset_reads();
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    testkit::load_broadcast(state, testkit::live_event());
    auto command = add(state, with_pipeline);
    auto result = co_await testkit::handle(state, command);
    EXPECT_EQ(failure_of(result), ErrorKind::ServerUpdateRequired);
  });
  // The one POST belongs to the plain channel of the first run; the second run must not add to it.
  EXPECT_EQ(count("/api/v1/" + kAddPath), 1u);
}

// Both versions have to be the JSON integer 1. The values 1.0, "1" and 2 count as an unsupported
// server, as does a 404, whereas a 500 says nothing about support and is passed on as a server
// failure.
TEST_F(LiveTranslationCommand, AddNeedsTheLiveTranslationCapability) {
  struct Case {
    const char* name;
    unsigned status;
    std::string body;
    std::optional<ErrorKind> kind;
  };
  const std::vector<Case> cases = {
      {"both 1", 200, R"({"translation_demand_version":1,"live_translation_add_version":1})", std::nullopt},
      {"1.0", 200, R"({"translation_demand_version":1,"live_translation_add_version":1.0})",
       ErrorKind::ServerUpdateRequired},
      {"\"1\"", 200, R"({"translation_demand_version":"1","live_translation_add_version":1})",
       ErrorKind::ServerUpdateRequired},
      {"2", 200, R"({"translation_demand_version":1,"live_translation_add_version":2})",
       ErrorKind::ServerUpdateRequired},
      {"404", 404, "", ErrorKind::ServerUpdateRequired},
      {"server failure", 500, "", ErrorKind::Server},
  };
  const auto channel = testkit::new_channel();
  serve("POST", kAddPath, 200, testkit::json_text(added(channel)));
  for (const auto& c : cases) {
    serve_live_capability(c.body, c.status);
    // Counts go on rising from case to case, so the expectation is made relative to the number
    // before this run.
    const auto posts_before = count("/api/v1/" + kAddPath);
    reset_reads();
    run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
      testkit::load_broadcast(state, testkit::live_event());
      auto command = add(state, channel);
      auto result = co_await testkit::handle(state, command);
      EXPECT_EQ(failure_of(result), c.kind) << c.name;
    });
    // An engaged `kind` means a refusal and adds no POST; nullopt means success and adds one.
    EXPECT_EQ(count("/api/v1/" + kAddPath), posts_before + (c.kind ? 0 : 1)) << c.name;
  }
}

// Unlike the add, opening does not fail when the capability is absent or of another version. It
// succeeds and records the feature as checked but not supported.
TEST_F(LiveTranslationCommand, OpenLoadsCapabilityAndCataloguesAndTheFreshBroadcast) {
  struct Case {
    const char* name;
    unsigned status;
    std::string body;
    bool supported;
  };
  const std::vector<Case> cases = {
      {"both 1", 200, R"({"translation_demand_version":1,"live_translation_add_version":1})", true},
      {"1.0", 200, R"({"translation_demand_version":1.0,"live_translation_add_version":1})", false},
      {"\"1\"", 200, R"({"translation_demand_version":1,"live_translation_add_version":"1"})", false},
      {"2", 200, R"({"translation_demand_version":2,"live_translation_add_version":1})", false},
      {"one missing", 200, R"({"translation_demand_version":1})", false},
      {"no capability document", 404, "", false},
  };
  // Changed in the server's copy alone, so finding this title in the snapshot proves that the
  // broadcast was read anew.
  fetched.title = "Gottesdienst am Sonntag";
  for (const auto& c : cases) {
    serve_live_capability(c.body, c.status);
    reset_reads();
    run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
      testkit::load_broadcast(state, testkit::live_event());
      auto command = open(state);
      auto result = co_await testkit::handle(state, command);
      EXPECT_TRUE(result) << c.name;
      EXPECT_TRUE(state.snapshot.live_translation) << c.name;
      // EXPECT does not end the test body, and the ASSERT macros use a plain return, which a
      // coroutine does not allow. This leaves before the pointer is used.
      if (!state.snapshot.live_translation) co_return;
      EXPECT_TRUE(state.snapshot.live_translation->checked) << c.name;
      EXPECT_EQ(state.snapshot.live_translation->live_translation_supported, c.supported) << c.name;
      EXPECT_EQ(state.snapshot.live_translation->broadcast_id, kEventId);
      // Compares the catalogues by content; the first operand keeps a null pointer from being
      // dereferenced.
      EXPECT_TRUE(state.snapshot.ai_catalog && *state.snapshot.ai_catalog == testkit::catalog()) << c.name;
      EXPECT_TRUE(state.snapshot.voice_catalog) << c.name;
      EXPECT_EQ(state.snapshot.broadcast->title, "Gottesdienst am Sonntag") << c.name;
      EXPECT_EQ(state.snapshot.live_translation_result, ResultMarker::succeeded(command.request_id));
    });
  }

  // A server without catalogues leaves both absent; a failing catalogue ends the open
  // before anything is marked as checked.
  server.route("GET", "/api/v1/ai/catalog", [](const RecordedRequest&) { return ScriptedResponse::json(404, "{}"); });
  server.route("GET", "/api/v1/ai/voices", [](const RecordedRequest&) { return ScriptedResponse::json(404, "{}"); });
  reset_reads();
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    testkit::load_broadcast(state, testkit::live_event());
    // Puts in a catalogue from an earlier time, so the check below shows that a 404 clears the old
    // one and does not merely leave the field alone.
    state.snapshot.ai_catalog = std::make_shared<const event_config::AiCatalog>(testkit::catalog());
    auto command = open(state);
    auto result = co_await testkit::handle(state, command);
    EXPECT_TRUE(result);
    EXPECT_FALSE(state.snapshot.ai_catalog);
    EXPECT_FALSE(state.snapshot.voice_catalog);
  });
  // A 503 is a failure and not a sign that the server has no catalogue, so the open must end with
  // an error.
  server.route("GET", "/api/v1/ai/catalog", [](const RecordedRequest&) { return ScriptedResponse::json(503, "{}"); });
  reset_reads();
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    testkit::load_broadcast(state, testkit::live_event());
    auto command = open(state);
    auto result = co_await testkit::handle(state, command);
    EXPECT_EQ(failure_of(result), ErrorKind::Server);
    // The entry exists but is not marked as checked, which keeps a half-finished open apart from a
    // completed one.
    EXPECT_TRUE(state.snapshot.live_translation && !state.snapshot.live_translation->checked);
    // The server's copy has the Sunday title, so equality with the loaded broadcast shows that the
    // fresh read was not stored.
    EXPECT_EQ(state.snapshot.broadcast, testkit::live_event());
  });
}

// The local copy is live throughout; the refusal has to come from the state the server reports.
TEST_F(LiveTranslationCommand, BroadcastsThatAreNotOnAirAreRefusedForOpenAndAdd) {
  struct Case {
    const char* name;
    protocol::EventStatus status;
    bool end_requested;
  };
  const std::vector<Case> cases = {
      {"prepared", protocol::EventStatus::Prepared, false},
      {"finalizing", protocol::EventStatus::Finalizing, false},
      {"live with end requested", protocol::EventStatus::Live, true},
  };
  for (const auto& c : cases) {
    fetched = testkit::live_event();
    fetched.status = c.status;
    // Status Live together with a requested end is refused in the same way as a broadcast that is
    // not live.
    if (c.end_requested) fetched.end_requested_at = core::Timestamp{sender_client::testkit::kNow, 0};
    for (bool adding : {false, true}) {
      reset_reads();
      run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
        testkit::load_broadcast(state, testkit::live_event());
        auto command = adding ? add(state, testkit::new_channel()) : open(state);
        auto result = co_await testkit::handle(state, command);
        EXPECT_EQ(failure_of(result), ErrorKind::BroadcastStopped) << c.name << (adding ? " add" : " open");
        EXPECT_FALSE(state.snapshot.live_translation);
      });
    }
  }
  EXPECT_EQ(count("/api/v1/" + kAddPath), 0u);
  // Zero capability requests show the order of the checks: the broadcast is judged before the
  // capability is asked for.
  EXPECT_EQ(count("/api/v1/capabilities"), 0u);
}

// A command whose account or space is not the one of the current session is turned away before any
// request, so not even the broadcast is read.
TEST_F(LiveTranslationCommand, CommandsOfAnotherSessionSendNothing) {
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    testkit::load_broadcast(state, testkit::live_event());
    auto command = open(state);
    command.scope.account_id = Uuid::new_v4();
    auto result = co_await testkit::handle(state, command);
    EXPECT_EQ(failure_of(result), ErrorKind::AccountChanged);
    // Although nothing was sent, the failure is recorded under the request id, so whoever waits
    // for this command sees it end.
    EXPECT_EQ(state.snapshot.live_translation_result, ResultMarker::failed(command.request_id));

    auto elsewhere = open(state);
    elsewhere.event_space_id = Uuid::new_v4();
    auto other_space = co_await testkit::handle(state, elsewhere);
    EXPECT_EQ(failure_of(other_space), ErrorKind::AccountChanged);
  });
  EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace quarn::app
