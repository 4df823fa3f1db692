/*
 * Runs the glossary calls of the API client against a scripted server and checks both ends: what
 * the caller gets back and which requests went out. A test first registers answers with serve or a
 * route, then awaits the calls inside run, and afterwards reads the recorded requests from sent. A
 * call with writable input asks for the capabilities document before its own request, so tests
 * that want to reach a glossary route call offer_glossaries first. One canned summary and one
 * canned glossary feed the tests, and the numbers and names expected later come from them.
 * Registered answers and recorded requests last for the whole test, across several runs.
 */
#include "quarn/sender_client/glossary_api.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "signed_in_client.hpp"

namespace quarn::sender_client {
namespace {

using core::Uuid;
using protocol::Entry;
using protocol::Glossary;
using protocol::GlossaryChange;
using protocol::GlossaryPolicy;
using protocol::ImportColumn;
using protocol::NewGlossaryRequest;
using protocol::SaveGlossaryRequest;
using testkit::RecordedRequest;
using testkit::ScriptedResponse;

class GlossaryApiTest : public testkit::SignedInClientTest {
 protected:
  // Registers the answer that opens the gate. The integer 1 matters: the gate test shows that 1.0,
  // "1", true and 2 are turned down. Call it before run, or the calls end without touching a
  // glossary route.
  void offer_glossaries() { serve("GET", "capabilities", 200, R"({"glossary_version":1,"event_spaces_version":1})"); }
};

constexpr std::string_view kId = "6ba7b810-9dad-41d1-80b4-00c04fd430c8";
// The input has braces and upper-case digits while kId has neither. A request target that matches
// kId therefore shows that the client writes the id in its own form instead of repeating the text
// it was parsed from.
Uuid glossary_id() { return Uuid::parse("{6BA7B810-9DAD-41D1-80B4-00C04FD430C8}").value(); }

// Serves both as a list element and as the summary inside glossary_json. The second usage record
// has no target_language on purpose, because a test expects it to come back as an empty optional.
constexpr std::string_view kSummary =
    R"({"id":"6ba7b810-9dad-41d1-80b4-00c04fd430c8","name":"Messe","source_language":"de","version":3,)"
    R"("entry_count":1,"usage":[{"target_language":"en","characters":10,"limit":4000},{"characters":5,"limit":4000}],)"
    R"("context_limit":4000})";

// The extra text lands after the versions array and before the closing brace, so it has to bring
// its own leading comma: ,"locked":true adds one more top-level member. Doubled braces are literal
// braces to fmt; only the single pairs are filled in.
std::string glossary_json(std::string_view extra = "") {
  return fmt::format(
      R"({{"summary":{},"entries":[{{"source":"Halle","targets":{{"en":"hall"}}}}],)"
      R"("versions":[{{"version":3,"created_at":"2024-03-05T09:00:00Z","created_by":"67e55044-10b1-426f-9247-bb680e5fe0c8",)"
      R"("counts":{{"new":1,"changed":0,"removed":0}}}}]{}}})",
      kSummary, extra);
}

// Version and name are the same for each save, so two request bodies built from it differ in their
// change part alone. The expected bodies further down repeat the 3 and "Messe" set here.
SaveGlossaryRequest save_with(GlossaryChange change) {
  SaveGlossaryRequest save;
  save.expected_version = 3;
  save.name = "Messe";
  save.change = std::move(change);
  return save;
}

// Every operation once, each reporting only whether and how it failed.
using Operation = std::function<asio::awaitable<std::optional<ErrorKind>>(const ApiClient&)>;

// The operations return different result types. Wrapping each one so that it yields only its error
// kind, or nothing on success, lets them share one vector and one loop.
template <class F>
Operation operation(F f) {
  // A coroutine lambda reads f through its closure object, not from the coroutine frame. The
  // std::function that holds the closure must therefore live until the awaitable has finished.
  return [f](const ApiClient& client) -> asio::awaitable<std::optional<ErrorKind>> {
    auto result = co_await f(client);
    co_return testkit::failure(result);
  };
}

struct Named {
  const char* name;
  Operation run;
};

// The gate test loops over this list, so an operation that is not entered here is not checked for
// stopping at the gate.
std::vector<Named> all_operations() {
  // Being static, these need no capture and outlive the lambdas that pass them on. The awaitable
  // runs after its lambda has returned, so a local object of the lambda would be gone by then if
  // the call keeps a reference.
  static const SaveGlossaryRequest save = save_with(GlossaryChange::Restore{2});
  static const NewGlossaryRequest create{"Messe", "de", {}};
  static const GlossaryPolicy policy{4000};
  return {
      {"list_glossaries", operation([](const ApiClient& c) { return list_glossaries(c); })},
      {"get_glossary_policy", operation([](const ApiClient& c) { return get_glossary_policy(c); })},
      {"get_glossary", operation([](const ApiClient& c) { return get_glossary(c, glossary_id()); })},
      {"put_glossary", operation([](const ApiClient& c) { return put_glossary(c, glossary_id(), save); })},
      {"create_glossary", operation([](const ApiClient& c) { return create_glossary(c, create); })},
      {"get_glossary_version", operation([](const ApiClient& c) { return get_glossary_version(c, glossary_id(), 2); })},
      {"put_glossary_policy", operation([](const ApiClient& c) { return put_glossary_policy(c, policy); })},
  };
}

// Runs the seven operations against each of the ten capability answers, 70 calls in all. Each must
// fail with the kind of its case and leave exactly one new request behind.
TEST_F(GlossaryApiTest, GateRefusalSendsOnlyTheCapabilityRequest) {
  struct Case {
    const char* name;
    std::optional<unsigned> status;  // none: no capabilities document (404)
    std::string document;
    ErrorKind kind;
  };
  // Two groups of outcome: readable JSON that does not offer exactly the integer 1, or a 404,
  // means that the server is too old or too new, while a broken document, a 403 or a 500 is
  // reported as the failure it is.
  const Case cases[] = {
      {"member missing", 200, R"({"event_spaces_version":1})", ErrorKind::ServerUpdateRequired},
      {"written as 1.0", 200, R"({"glossary_version":1.0})", ErrorKind::ServerUpdateRequired},
      {"written as text", 200, R"({"glossary_version":"1"})", ErrorKind::ServerUpdateRequired},
      {"written as true", 200, R"({"glossary_version":true})", ErrorKind::ServerUpdateRequired},
      {"a later version", 200, R"({"glossary_version":2})", ErrorKind::ServerUpdateRequired},
      {"document not an object", 200, R"([{"glossary_version":1}])", ErrorKind::ServerUpdateRequired},
      {"no capabilities document", std::nullopt, "", ErrorKind::ServerUpdateRequired},
      {"document not JSON", 200, "{", ErrorKind::Server},
      {"capabilities forbidden", 403, "", ErrorKind::Unauthorized},
      {"capabilities server fault", 500, "", ErrorKind::Server},
  };
  // Glossary routes that would succeed, so that any request past the gate shows.
  server.route_prefix("", "/api/v1/glossar", [](const RecordedRequest&) {
    // The prefix ends at "glossar" because that is what "glossaries" and "glossary-policy" have in
    // common, so one route catches both families.
    return ScriptedResponse::json(200, glossary_json());
  });
  for (const Case& c : cases) {
    if (c.status) {
      serve("GET", "capabilities", *c.status, c.document);
    } else {
      server.route("GET", "/api/v1/capabilities", [](const RecordedRequest&) { return ScriptedResponse::text(404, ""); });
    }
    SCOPED_TRACE(c.name);
    // Built outside the coroutine so that the closures behind the operations stay alive until run
    // returns.
    const std::vector<Named> operations = all_operations();
    run([&](ApiClient client) -> asio::awaitable<void> {
      for (const Named& op : operations) {
        SCOPED_TRACE(op.name);
        // The record keeps growing over operations and cases, so the check compares with the count
        // just before the call instead of a fixed number.
        std::size_t before = sent().size();
        auto kind = co_await op.run(client);
        EXPECT_EQ(kind, c.kind);
        auto requests = sent();
        // One more request is the only right answer: a remembered refusal would add none, and a
        // call that went past the gate would add two.
        EXPECT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().target, "/api/v1/capabilities");
      }
    });
  }
}

TEST_F(GlossaryApiTest, ReadsAfterTheGate) {
  offer_glossaries();
  serve("GET", "glossaries", 200, fmt::format("[{}]", kSummary));
  serve("GET", fmt::format("glossaries/{}", kId), 200, glossary_json());
  // A negative version number goes into the path unchanged. The client does not judge its range,
  // which is left to the server.
  serve("GET", fmt::format("glossaries/{}/versions/-2", kId), 200, glossary_json());
  serve("GET", "glossary-policy", 200, R"({"context_characters":4000})");
  run([&](ApiClient client) -> asio::awaitable<void> {
    auto list = co_await list_glossaries(client);
    // EXPECT with an if is used in coroutine bodies, since the ASSERT macros leave a function by a
    // plain return, which a coroutine may not contain. The if keeps at(0) from throwing after a
    // failed check.
    EXPECT_TRUE(list && list->size() == 1);
    if (list && list->size() == 1) {
      EXPECT_EQ(list->at(0).name, "Messe");
      EXPECT_EQ(list->at(0).usage.at(1).target_language, std::nullopt);
    }
    Uuid id = glossary_id();
    auto glossary = co_await get_glossary(client, id);
    EXPECT_TRUE(glossary);
    if (glossary) {
      EXPECT_EQ(glossary->summary.version, 3);
      EXPECT_EQ(glossary->entries.at(0).targets.at("en"), "hall");
      EXPECT_EQ(glossary->versions.at(0).counts.new_, 1u);
    }
    auto version = co_await get_glossary_version(client, id, -2);
    EXPECT_TRUE(version);
    auto policy = co_await get_glossary_policy(client);
    EXPECT_TRUE(policy && policy->context_characters == 4000);
  });
  std::vector<std::string> targets;
  for (const auto& r : sent()) {
    // These checks cover the capability requests too, so the gate's own request must also be a GET
    // without a body that carries the bearer token.
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.header("authorization"), "Bearer a1");
    targets.push_back(r.target);
  }
  // The capability check is made anew before every call; ids are written lower-case.
  const std::string glossary = fmt::format("/api/v1/glossaries/{}", kId);
  // Four reads give eight targets. Comparing the whole list catches a request that is extra,
  // absent or out of order.
  EXPECT_EQ(targets, (std::vector<std::string>{"/api/v1/capabilities", "/api/v1/glossaries", "/api/v1/capabilities",
                                               glossary, "/api/v1/capabilities", glossary + "/versions/-2",
                                               "/api/v1/capabilities", "/api/v1/glossary-policy"}));
}

TEST_F(GlossaryApiTest, EmptyListAndStrictAnswers) {
  offer_glossaries();
  serve("GET", "glossaries", 200, "[]");
  // The additional member turns a good 200 answer into a failure: an unknown member is refused,
  // not skipped. The policy answer below is handled in the same way.
  serve("GET", fmt::format("glossaries/{}", kId), 200, glossary_json(R"(,"archived":false)"));
  serve("GET", "glossary-policy", 200, R"({"context_characters":4000,"maximum":8000})");
  run([&](ApiClient client) -> asio::awaitable<void> {
    auto list = co_await list_glossaries(client);
    EXPECT_TRUE(list && list->empty());
    Uuid id = glossary_id();
    auto glossary = co_await get_glossary(client, id);
    EXPECT_EQ(testkit::failure(glossary), ErrorKind::Server);
    auto policy = co_await get_glossary_policy(client);
    EXPECT_EQ(testkit::failure(policy), ErrorKind::Server);
  });
  struct Case {
    const char* name;
    unsigned status;
    std::string body;
    ErrorKind kind;
  };
  // The first body is an array whose summary holds just id and name out of the members in
  // kSummary, and that is already enough to refuse it. The 200 answers here fail on their content,
  // the others on their status alone.
  const Case cases[] = {
      {"summary member unknown", 200, R"([{"id":"6ba7b810-9dad-41d1-80b4-00c04fd430c8","name":"x"}])", ErrorKind::Server},
      {"not an array", 200, std::string(kSummary), ErrorKind::Server},
      {"empty body", 200, "", ErrorKind::Server},
      {"forbidden", 403, "", ErrorKind::Unauthorized},
      {"rate limited", 429, "", ErrorKind::RateLimited},
      {"bad gateway", 502, "", ErrorKind::Server},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Relies on the newest answer for a route taking the place of the one before; the route
    // answered "[]" in the first part of the test.
    serve("GET", "glossaries", c.status, c.body);
    run([&](ApiClient client) -> asio::awaitable<void> {
      auto list = co_await list_glossaries(client);
      EXPECT_EQ(testkit::failure(list), c.kind);
    });
  }
}

// Compares the written bodies as exact strings, so member order, escaping and spacing are all
// fixed. Members are sorted by the bytes of their names, which puts "change" before
// "expected_version" before "name".
TEST_F(GlossaryApiTest, WriteBodiesInByteOrder) {
  offer_glossaries();
  serve("PUT", fmt::format("glossaries/{}", kId), 200, glossary_json());
  serve("POST", "glossaries", 201, glossary_json());
  serve("PUT", "glossary-policy", 200, R"({"context_characters":6000})");

  protocol::GlossaryImportRequest import;
  import.text = "Halle;hall\n";
  import.columns = {ImportColumn::Source{}, ImportColumn::Target{"en"}, ImportColumn::Ignore{}};
  import.has_header = true;
  import.mode = protocol::ImportMode::Replace;
  // One save for each kind of change. The targets are given as fr, then en, and the expected body
  // has en first, so the order of the input must not show through.
  const SaveGlossaryRequest saves[] = {
      save_with(GlossaryChange::Entries{{Entry{"Halle", {{"fr", "salle"}, {"en", "hall"}}}}}),
      save_with(GlossaryChange::Import{import}),
      save_with(GlossaryChange::Restore{2}),
  };
  // The quotes in the name have to be escaped while ü stays as plain UTF-8. An entry without
  // targets is written with an empty object, not left out.
  const NewGlossaryRequest create{"Messe \"Süd\"", "de", {Entry{"Tor", {}}}};
  const GlossaryPolicy policy{6000};
  run([&](ApiClient client) -> asio::awaitable<void> {
    Uuid id = glossary_id();
    for (const SaveGlossaryRequest& save : saves) {
      auto saved = co_await put_glossary(client, id, save);
      EXPECT_TRUE(saved && saved->summary.name == "Messe");
    }
    auto created = co_await create_glossary(client, create);
    EXPECT_TRUE(created);
    auto changed = co_await put_glossary_policy(client, policy);
    EXPECT_TRUE(changed && changed->context_characters == 6000);
  });
  struct Expected {
    const char* method;
    std::string target;
    std::string body;
  };
  const std::string path = fmt::format("/api/v1/glossaries/{}", kId);
  // Listed in the order of sending: three saves, the creation, the policy. In the first body
  // "entries" precedes "kind" and in the second "kind" precedes "request", both by the byte order
  // rule.
  const Expected expected[] = {
      {"PUT", path,
       R"({"change":{"entries":[{"source":"Halle","targets":{"en":"hall","fr":"salle"}}],"kind":"entries"},)"
       R"("expected_version":3,"name":"Messe"})"},
      {"PUT", path,
       R"({"change":{"kind":"import","request":{"columns":[{"kind":"source"},{"kind":"target","language":"en"},)"
       R"({"kind":"ignore"}],"has_header":true,"mode":"replace","text":"Halle;hall\n"}},"expected_version":3,"name":"Messe"})"},
      {"PUT", path, R"({"change":{"kind":"restore","version":2},"expected_version":3,"name":"Messe"})"},
      {"POST", "/api/v1/glossaries", R"({"entries":[{"source":"Tor","targets":{}}],"name":"Messe \"Süd\"","source_language":"de"})"},
      {"PUT", "/api/v1/glossary-policy", R"({"context_characters":6000})"},
  };
  std::vector<RecordedRequest> writes;
  for (auto& r : sent()) {
    if (r.path() != "/api/v1/capabilities") writes.push_back(r);
  }
  // Stops the test when the counts differ, because the loop below uses one index for both arrays.
  ASSERT_EQ(writes.size(), std::size(expected));
  for (std::size_t i = 0; i < writes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(writes[i].method, expected[i].method);
    EXPECT_EQ(writes[i].target, expected[i].target);
    EXPECT_EQ(writes[i].body, expected[i].body);
    EXPECT_EQ(writes[i].header("content-type"), "application/json");
  }
}

TEST_F(GlossaryApiTest, SaveFailures) {
  offer_glossaries();
  const SaveGlossaryRequest save = save_with(GlossaryChange::Restore{2});
  struct Case {
    unsigned status;
    ErrorKind kind;
  };
  // The bodies are empty, so the kind can come from the status alone. Both 400 and 422 become
  // Invalid.
  const Case cases[] = {{404, ErrorKind::NotFound},    {409, ErrorKind::Conflict}, {400, ErrorKind::Invalid},
                        {422, ErrorKind::Invalid},     {403, ErrorKind::Unauthorized},
                        {429, ErrorKind::RateLimited}, {500, ErrorKind::Server}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    serve("PUT", fmt::format("glossaries/{}", kId), c.status, "");
    run([&](ApiClient client) -> asio::awaitable<void> {
      auto saved = co_await put_glossary(client, glossary_id(), save);
      EXPECT_EQ(testkit::failure(saved), c.kind);
    });
  }
  // The server says 200, yet the caller gets a Server failure because of the unknown member. A
  // failed result of a save therefore does not prove that nothing was stored.
  serve("PUT", fmt::format("glossaries/{}", kId), 200, glossary_json(R"(,"locked":true)"));
  run([&](ApiClient client) -> asio::awaitable<void> {
    auto saved = co_await put_glossary(client, glossary_id(), save);
    EXPECT_EQ(testkit::failure(saved), ErrorKind::Server);
  });
}

TEST_F(GlossaryApiTest, TextThatCannotBeWrittenAsJsonIsInvalidAndNothingIsSent) {
  offer_glossaries();
  SaveGlossaryRequest broken_name = save_with(GlossaryChange::Restore{2});
  // 0xC3 opens a two-byte UTF-8 sequence, and the text ends before its second byte.
  broken_name.name = "Messe\xC3";
  // 0xFF occurs nowhere in UTF-8. The literal is split because a hex escape takes all hex digits
  // that follow it, and the "a" of "all" would become part of the number.
  const SaveGlossaryRequest broken_target =
      save_with(GlossaryChange::Entries{{Entry{"Halle", {{"en", std::string("h\xFF" "all")}}}}});
  // Here the bad byte, a continuation byte with nothing before it to continue, sits in the
  // language tag. Member names have to be checked as well as values.
  const SaveGlossaryRequest broken_tag = save_with(GlossaryChange::Entries{{Entry{"Halle", {{"e\x80", "hall"}}}}});
  const NewGlossaryRequest broken_create{"Messe", "de", {Entry{"\xED\xA0\x80", {}}}};  // an encoded surrogate
  const SaveGlossaryRequest* broken[] = {&broken_name, &broken_target, &broken_tag};
  std::size_t before = server.request_count();
  run([&](ApiClient client) -> asio::awaitable<void> {
    Uuid id = glossary_id();
    for (const SaveGlossaryRequest* save : broken) {
      auto saved = co_await put_glossary(client, id, *save);
      EXPECT_EQ(testkit::failure(saved), ErrorKind::Invalid);
    }
    auto created = co_await create_glossary(client, broken_create);
    EXPECT_EQ(testkit::failure(created), ErrorKind::Invalid);
  });
  // Not even the capability request went out, so the text is checked before the gate. The count is
  // taken from the server itself because it includes the sign-in.
  EXPECT_EQ(server.request_count(), before + 1);  // the sign-in only
}

}  // namespace
}  // namespace quarn::sender_client
