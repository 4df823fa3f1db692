/*
 * Drives glossary commands through testkit::handle against scripted server answers and checks the
 * returned result, the glossary desk in the runtime snapshot and the requests that were sent. The
 * fixture's constructor serves a consistent baseline, and a test serves a route again to change
 * one answer before it runs a command. Each command runs in a lambda passed to run_with_state,
 * which may first prepare the desk. The request log keeps growing within a test, so tests that
 * loop over cases compare counts from before and after each command.
 */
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
using protocol::Glossary;
using protocol::GlossarySummary;
using test_support::RecordedRequest;
using test_support::ScriptedResponse;
using testkit::kGlossaryId;

using testkit::failure_of;

// Relative to the API root: serve() takes this short form, while count() and server.route() need
// "/api/v1/" in front.
const std::string kGlossaryPath = fmt::format("glossaries/{}", kGlossaryId.to_string());
// Has no route in the baseline. It serves as the id of a newly created glossary and as the wrong
// id in answers that must be refused.
const Uuid kOtherGlossaryId = testkit::uuid("b0000000-0000-4000-8000-000000000002");

std::string list_of(const std::vector<GlossarySummary>& list) { return testkit::json_text(list); }

class GlossaryCommand : public testkit::SignedInRuntimeTest {
 protected:
  // The list and the single glossary both say version 5, and the limit is 4000. A command that
  // expects version 5 or limit 4000 therefore agrees with the server, and other expectations
  // conflict.
  GlossaryCommand() {
    serve("GET", "capabilities", 200, R"({"glossary_version":1})");
    serve_policy(4000);
    serve("GET", "glossaries", 200, list_of({testkit::glossary(kGlossaryId, "de", 5).summary}));
    serve("GET", kGlossaryPath, 200, testkit::json_text(testkit::glossary(kGlossaryId, "de", 5)));
  }
  // Doubled braces are literal braces for fmt, so a limit of 20 gives {"context_characters":20}.
  void serve_policy(std::uint64_t limit) {
    serve("GET", "glossary-policy", 200, fmt::format(R"({{"context_characters":{}}})", limit));
  }
  // The scope is taken from the state, so the command belongs to the current session unless a test
  // changes it. The fresh request id is what the result marker in the snapshot is compared with.
  static command::Glossary make(const RuntimeState& state, GlossaryAction action) {
    return command::Glossary{testkit::scope_of(state), std::move(action), Uuid::new_v4()};
  }
  // With an id the save changes that glossary through PUT; without one it creates a glossary
  // through POST, and the tests then pass 0 as the expected version.
  static glossary_action::Save save_of(std::optional<Uuid> id, std::int64_t expected_version,
                                       std::string language = "de") {
    return glossary_action::Save{
        "Liturgie", std::move(language), {{"Abendmahl", {{"en", "Communion"}}}}, expected_version, id};
  }
  std::size_t writes() const {
    std::size_t n = 0;
    // The comparison adds 1 for each request that is not a GET, so POST and PUT both count as
    // writes.
    for (const auto& r : sent()) n += r.method != "GET";
    return n;
  }
};

// The allowed range is 1 to 10000 with both ends included, so the cases sit on each edge and one
// step outside it.
TEST_F(GlossaryCommand, LoadTakesOnlyLimitsInRange) {
  struct Case {
    std::uint64_t limit;
    std::optional<ErrorKind> kind;
  };
  for (const Case& c : std::vector<Case>{
           {0, ErrorKind::Invalid}, {10001, ErrorKind::Invalid}, {1, std::nullopt}, {10000, std::nullopt}}) {
    serve_policy(c.limit);
    run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
      auto command = make(state, glossary_action::Load{});
      auto result = co_await testkit::handle(state, command);
      EXPECT_EQ(failure_of(result), c.kind) << c.limit;
      const auto& desk = state.snapshot.glossary_desk;
      // A refused limit must leave the list out of the desk too, although the server does offer
      // one. The failed marker carries the id of this very command.
      if (c.kind) {
        EXPECT_FALSE(desk.policy) << c.limit;
        EXPECT_FALSE(desk.glossaries) << c.limit;
        EXPECT_EQ(state.snapshot.glossary_result, ResultMarker::failed(command.request_id));
      } else {
        EXPECT_EQ(desk.policy, protocol::GlossaryPolicy{c.limit});
        EXPECT_TRUE(desk.glossaries && desk.glossaries->size() == 1);
        EXPECT_EQ(state.snapshot.glossary_result, ResultMarker::succeeded(command.request_id));
      }
    });
  }
}

// The desk starts with version 4 open while the server holds 5. Loading must replace the open
// glossary as well, not just the policy and the list.
TEST_F(GlossaryCommand, LoadRefreshesTheOpenGlossary) {
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    state.snapshot.glossary_desk.open = std::make_shared<const Glossary>(testkit::glossary(kGlossaryId, "de", 4));
    auto command = make(state, glossary_action::Load{});
    auto result = co_await testkit::handle(state, command);
    EXPECT_TRUE(result);
    EXPECT_EQ(state.snapshot.glossary_desk.open->summary.version, 5);
  });
}

// Three limits meet here: the one the user last saw (expected), the new one (wanted) and the 4000
// that the server reports. The second must be in range and cover the usage, and the first must
// equal the third.
TEST_F(GlossaryCommand, ContextLimitIsCheckedAgainstTheSeenLimitAndTheUsage) {
  auto with_usage = [](std::uint64_t characters) {
    auto summary = testkit::glossary(kGlossaryId, "de", 5).summary;
    // Only the "en" row varies. With 500 in it the rows add up to 20 + 500 + 30 = 550, yet a limit
    // of 500 is accepted, so each row is measured on its own and not the sum.
    summary.usage = {{std::nullopt, 20, 4000}, {std::string("en"), characters, 4000}, {std::string("uk"), 30, 4000}};
    return summary;
  };
  struct Case {
    const char* name;
    std::uint32_t expected;
    std::uint32_t wanted;
    std::uint64_t usage;
    std::uint64_t answered;
    std::optional<ErrorKind> kind;
  };
  // The policy route keeps answering 4000 even after a successful PUT, so each case starts from
  // the same server limit. A seen limit of 3000 is a valid number that differs from it, hence
  // Conflict, while 0 is out of range and therefore Invalid.
  const std::vector<Case> cases = {
      {"usage 501 above 500", 4000, 500, 501, 500, ErrorKind::Invalid},
      {"usage 500 fits 500", 4000, 500, 500, 500, std::nullopt},
      {"server holds another limit", 3000, 500, 100, 500, ErrorKind::Conflict},
      {"new limit 0", 4000, 0, 100, 0, ErrorKind::Invalid},
      {"new limit 10001", 4000, 10001, 100, 10001, ErrorKind::Invalid},
      {"seen limit 0", 0, 500, 100, 500, ErrorKind::Invalid},
      {"server answers another limit", 4000, 500, 100, 600, ErrorKind::Server},
  };
  for (const auto& c : cases) {
    serve("GET", "glossaries", 200, list_of({with_usage(c.usage)}));
    serve("PUT", "glossary-policy", 200, fmt::format(R"({{"context_characters":{}}})", c.answered));
    const auto writes_before = writes();
    run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
      auto& desk = state.snapshot.glossary_desk;
      desk.open = std::make_shared<const Glossary>(testkit::glossary(kGlossaryId, "de", 5));
      desk.version_view = std::make_shared<const Glossary>(testkit::glossary(kGlossaryId, "de", 2));
      auto command = make(state, glossary_action::SetContextLimit{c.expected, c.wanted});
      auto result = co_await testkit::handle(state, command);
      EXPECT_EQ(failure_of(result), c.kind) << c.name;
      if (c.kind) {
        // Even when the server answers the PUT with 600, neither the policy nor the open glossary
        // may take over a new limit.
        EXPECT_FALSE(desk.policy) << c.name;
        EXPECT_EQ(desk.open->summary.context_limit, 4000u) << c.name;
        // Leaves only this coroutine; the checks on the sent requests below still run for the
        // failed case.
        co_return;
      }
      EXPECT_EQ(desk.policy, protocol::GlossaryPolicy{500});
      // The new limit has to reach the list, the open glossary and the previewed version,
      // including each usage row, or the desk would show 500 and 4000 side by side.
      for (const auto* summary : {&desk.glossaries->front(), &desk.open->summary, &desk.version_view->summary}) {
        EXPECT_EQ(summary->context_limit, 500u);
        for (const auto& usage : summary->usage) EXPECT_EQ(usage.limit, 500u);
      }
    });
    // Invalid and Conflict are decided before anything is written. Server is the one failure that
    // comes after the PUT, because it is the answer of 600 to a request for 500 that is refused.
    const bool sent_put = !c.kind || c.kind == ErrorKind::Server;
    EXPECT_EQ(writes(), writes_before + (sent_put ? 1 : 0)) << c.name;
    if (sent_put) {
      // Taking the last request also demands that no read follows the PUT. Both cases that get
      // this far ask for 500, so the body can be a fixed text.
      EXPECT_EQ(sent().back().body, R"({"context_characters":500})") << c.name;
    }
  }
}

// The save expects version 4 and the server holds 5. The conflict is found by reading, so no write
// goes out, and the desk moves on to version 5 so that the user sees what changed.
TEST_F(GlossaryCommand, SaveOfAnOlderVersionConflictsAndShowsTheServersVersion) {
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    state.snapshot.glossary_desk.open = std::make_shared<const Glossary>(testkit::glossary(kGlossaryId, "de", 4));
    auto command = make(state, save_of(kGlossaryId, 4));
    auto result = co_await testkit::handle(state, command);
    EXPECT_EQ(failure_of(result), ErrorKind::Conflict);
    EXPECT_EQ(state.snapshot.glossary_desk.open->summary.version, 5);
  });
  EXPECT_EQ(writes(), 0u);
}

// The PUT succeeds with version 6 but the list request that belongs to the save fails with 503.
// The save still counts as successful, since the change is already stored on the server.
TEST_F(GlossaryCommand, SaveSendsTheNormalisedEntriesAndShowsTheResultEvenWhenTheListFails) {
  auto saved = testkit::glossary(kGlossaryId, "de", 6);
  serve("PUT", kGlossaryPath, 200, testkit::json_text(saved));
  serve("GET", "glossaries", 503, "{}");
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    auto& desk = state.snapshot.glossary_desk;
    desk.version_view = std::make_shared<const Glossary>(testkit::glossary(kGlossaryId, "de", 2));
    auto save = save_of(kGlossaryId, 5);
    // Spaces around source and target are to be trimmed and the language key lowered from "EN" to
    // "en"; the body checked below shows the outcome.
    save.entries = {{"  Abendmahl ", {{"EN", " Communion"}}}};
    auto command = make(state, save);
    auto result = co_await testkit::handle(state, command);
    EXPECT_TRUE(result);
    EXPECT_EQ(*desk.open, saved);
    // Saving closes the preview of version 2. The list stays empty because its request failed,
    // while the limit of 4000 is still shown.
    EXPECT_FALSE(desk.version_view);
    EXPECT_FALSE(desk.glossaries);
    EXPECT_EQ(desk.policy, protocol::GlossaryPolicy{4000});
  });
  // One local copy of the log, so that begin, end and the found iterator all belong to the same
  // container.
  const auto requests = sent();
  const auto put = std::find_if(requests.begin(), requests.end(), [](const auto& r) { return r.method == "PUT"; });
  ASSERT_NE(put, requests.end());
  // The comparison is on the exact text, so key order and spacing count as well. The source
  // language is not part of an update.
  EXPECT_EQ(put->body,
            R"({"change":{"entries":[{"source":"Abendmahl","targets":{"en":"Communion"}}],"kind":"entries"},)"
            R"("expected_version":5,"name":"Liturgie"})");
}

TEST_F(GlossaryCommand, NewGlossaryNeedsAValidNameAndSourceLanguage) {
  // The scripted answer is the same whatever is posted, so a bad name or language has to be caught
  // before the request.
  serve("POST", "glossaries", 200, testkit::json_text(testkit::glossary(kOtherGlossaryId, "pt-BR", 1)));
  struct Case {
    const char* name;
    std::string glossary_name;
    std::string language;
    std::optional<ErrorKind> kind;
  };
  // A hyphen may join the parts of a language tag but an underscore may not, and both 1 and 17
  // letters are refused. A name made only of spaces counts as empty.
  const std::vector<Case> cases = {
      {"pt-BR", "Liturgie", "pt-BR", std::nullopt},
      {"pt_BR", "Liturgie", "pt_BR", ErrorKind::Invalid},
      {"single letter", "Liturgie", "p", ErrorKind::Invalid},
      {"17 letters", "Liturgie", std::string(17, 'a'), ErrorKind::Invalid},
      {"blank name", "   ", "de", ErrorKind::Invalid},
      {"control character in name", "Litur\ngie", "de", ErrorKind::Invalid},
  };
  for (const auto& c : cases) {
    const auto writes_before = writes();
    run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
      auto save = save_of(std::nullopt, 0, c.language);
      save.name = c.glossary_name;
      auto command = make(state, save);
      auto result = co_await testkit::handle(state, command);
      EXPECT_EQ(failure_of(result), c.kind) << c.name;
      if (!c.kind) {
        EXPECT_EQ(state.snapshot.glossary_desk.open->summary.id, kOtherGlossaryId);
      }
    });
    // The accepted case makes exactly one POST, and the refused ones make no write at all.
    EXPECT_EQ(writes(), writes_before + (c.kind ? 0 : 1)) << c.name;
  }
}

TEST_F(GlossaryCommand, SaveRefusesEntriesOverTheLimitAndAChangedSourceLanguage) {
  serve_policy(20);  // "Communion" pairs take more than 20 characters
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    auto command = make(state, save_of(kGlossaryId, 5));
    auto result = co_await testkit::handle(state, command);
    EXPECT_EQ(failure_of(result), ErrorKind::Invalid);
  });
  // Back to a limit that the entries fit, so the only thing left to refuse is the source language
  // "en" against the server's "de".
  serve_policy(4000);
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    auto command = make(state, save_of(kGlossaryId, 5, "en"));
    auto result = co_await testkit::handle(state, command);
    EXPECT_EQ(failure_of(result), ErrorKind::Invalid);
  });
  EXPECT_EQ(writes(), 0u);
}

// The preview starts at version 2 and may change to 3 only if the capability matches and the
// answer carries the requested id. In the other cases the old preview must survive.
TEST_F(GlossaryCommand, ShowVersionKeepsThePreviewWhenTheAnswerIsForAnotherGlossary) {
  const std::string version_path = kGlossaryPath + "/versions/3";
  struct Case {
    const char* name;
    std::string capabilities;
    unsigned capability_status;
    Uuid answered_id;
    std::optional<ErrorKind> kind;
  };
  // The capability has to be the JSON integer 1. The number 1.0, the string "1", the integer 2 and
  // a 404 are all treated as a server that needs an update.
  const std::vector<Case> cases = {
      {"capability 1", R"({"glossary_version":1})", 200, kGlossaryId, std::nullopt},
      {"another glossary", R"({"glossary_version":1})", 200, kOtherGlossaryId, ErrorKind::Invalid},
      {"capability 1.0", R"({"glossary_version":1.0})", 200, kGlossaryId, ErrorKind::ServerUpdateRequired},
      {"capability \"1\"", R"({"glossary_version":"1"})", 200, kGlossaryId, ErrorKind::ServerUpdateRequired},
      {"capability 2", R"({"glossary_version":2})", 200, kGlossaryId, ErrorKind::ServerUpdateRequired},
      {"no capability document", "{}", 404, kGlossaryId, ErrorKind::ServerUpdateRequired},
  };
  const auto shown = std::make_shared<const Glossary>(testkit::glossary(kGlossaryId, "de", 2));
  for (const auto& c : cases) {
    serve("GET", "capabilities", c.capability_status, c.capabilities);
    serve("GET", version_path, 200, testkit::json_text(testkit::glossary(c.answered_id, "de", 3)));
    const auto reads_before = count("/api/v1/" + version_path);
    run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
      state.snapshot.glossary_desk.version_view = shown;
      auto command = make(state, glossary_action::OpenVersion{kGlossaryId, 3});
      auto result = co_await testkit::handle(state, command);
      EXPECT_EQ(failure_of(result), c.kind) << c.name;
      const auto& preview = state.snapshot.glossary_desk.version_view;
      EXPECT_EQ(preview->summary.version, c.kind ? 2 : 3) << c.name;
    });
    // Invalid means that the version was fetched and its id then refused, so that read is counted.
    // ServerUpdateRequired stops before the version is requested.
    const bool reached = !c.kind || c.kind == ErrorKind::Invalid;
    EXPECT_EQ(count("/api/v1/" + version_path), reads_before + (reached ? 1 : 0)) << c.name;
  }
}

// All four commands share one state, so their order matters: each step checks the desk that the
// previous one left behind.
TEST_F(GlossaryCommand, OpenAndRestore) {
  serve("PUT", kGlossaryPath, 200, testkit::json_text(testkit::glossary(kGlossaryId, "de", 6)));
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    auto& desk = state.snapshot.glossary_desk;
    desk.version_view = std::make_shared<const Glossary>(testkit::glossary(kGlossaryId, "de", 2));
    auto opening = make(state, glossary_action::Open{kGlossaryId});
    auto opened = co_await testkit::handle(state, opening);
    EXPECT_TRUE(opened);
    EXPECT_EQ(desk.open->summary.version, 5);
    EXPECT_FALSE(desk.version_view);

    // Expects version 4 while the server holds 5. The single write counted at the end shows that
    // this attempt sent nothing.
    auto stale = make(state, glossary_action::RestoreVersion{kGlossaryId, 2, 4});
    auto refused = co_await testkit::handle(state, stale);
    EXPECT_EQ(failure_of(refused), ErrorKind::Conflict);

    auto restoring = make(state, glossary_action::RestoreVersion{kGlossaryId, 2, 5});
    auto restored = co_await testkit::handle(state, restoring);
    EXPECT_TRUE(restored);
    EXPECT_EQ(desk.open->summary.version, 6);

    auto elsewhere = make(state, glossary_action::Open{kOtherGlossaryId});
    // Answers a request for the second glossary with the first one's id. The open command must
    // refuse it and keep version 6 on the desk.
    server.route("GET", "/api/v1/glossaries/" + kOtherGlossaryId.to_string(), [](const RecordedRequest&) {
      return ScriptedResponse::json(200, testkit::json_text(testkit::glossary(kGlossaryId, "de", 5)));
    });
    auto wrong = co_await testkit::handle(state, elsewhere);
    EXPECT_EQ(failure_of(wrong), ErrorKind::Invalid);
    EXPECT_EQ(desk.open->summary.version, 6);
  });
  const auto requests = sent();
  const auto put = std::find_if(requests.begin(), requests.end(), [](const auto& r) { return r.method == "PUT"; });
  ASSERT_NE(put, requests.end());
  // A restore uses the same PUT as a save; only the change object differs, naming version 2
  // instead of carrying entries.
  EXPECT_EQ(put->body, R"({"change":{"kind":"restore","version":2},"expected_version":5,"name":"Liturgie"})");
  EXPECT_EQ(writes(), 1u);
}

TEST_F(GlossaryCommand, CommandsOfAnotherSessionSendNothing) {
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    auto command = make(state, glossary_action::Load{});
    // A random account id makes the command look like one left over from another session. It is
    // refused before even the capabilities are read, yet its request id still gets a failed
    // marker.
    command.scope.account_id = Uuid::new_v4();
    auto result = co_await testkit::handle(state, command);
    EXPECT_EQ(failure_of(result), ErrorKind::AccountChanged);
    EXPECT_EQ(state.snapshot.glossary_result, ResultMarker::failed(command.request_id));
  });
  EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace quarn::app
