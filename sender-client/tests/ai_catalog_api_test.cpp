/*
 * Checks how get_ai_catalog and get_ai_voices turn server answers into a value, an empty optional
 * or an ErrorKind. A test scripts a route, runs a coroutine with a signed-in client against it and
 * compares the result; the first one also looks at the requests that were sent. Small builders
 * produce the model catalogue's JSON, so a catalogue meant to be refused can differ from a valid
 * one in a single detail.
 */
#include "quarn/sender_client/ai_catalog_api.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "signed_in_client.hpp"

namespace quarn::sender_client {
namespace {

using event_config::AiCatalog;
using event_config::VoiceCatalog;

class AiCatalogApiTest : public testkit::SignedInClientTest {};

// Doubled braces are fmt's escape for literal ones. The arguments go in unescaped, so a label can
// carry a ready JSON escape, as the control character case does.
std::string model(std::string_view id, std::string_view label = "Modell", bool available = true) {
  return fmt::format(R"({{"id":"{}","label":"{}","adapter":"cloud","model":"m-1","languages":["de","en"],"available":{}}})",
                     id, label, available);
}

// The default pipeline names asr, mt and voice, and only the stt list is up to the caller: it
// needs an available model with the id asr for the default to hold. The extra text lands before
// the closing brace and has to start with a comma.
std::string catalog(std::string_view stt, std::string_view extra = "") {
  return fmt::format(R"({{"stt":[{}],"translation":[{}],"tts":[{}],"default":{{"stt":"asr","translation":"mt","tts":"voice"}}{}}})",
                     stt, model("mt"), model("voice"), extra);
}

const std::string kVoices = R"({"voices":{"voice":[{"id":"anna","label":"Anna","language":"de"}]}})";

TEST_F(AiCatalogApiTest, A404IsNoCatalogueAndTheOtherDocumentStillReads) {
  serve("GET", "ai/voices", 200, kVoices);  // "ai/catalog" has no route: 404
  run([&](ApiClient client) -> asio::awaitable<void> {
    auto models = co_await get_ai_catalog(client);
    EXPECT_TRUE(models);
    // The outer result says the call succeeded; the inner optional is empty because the server has
    // no such document.
    EXPECT_TRUE(models && !models->has_value());
    auto voices = co_await get_ai_voices(client);
    EXPECT_TRUE(voices && voices->has_value());
    // EXPECT does not stop the coroutine, so it has to leave by itself before the dereferences
    // below. ASSERT cannot be used here, as it expands to a plain return.
    if (!voices || !*voices) co_return;
    const auto& list = (*voices)->voices;
    EXPECT_EQ(list.size(), 1u);
    EXPECT_TRUE(list.contains("voice") && list.at("voice").at(0).label == "Anna");
  });
  auto requests = sent();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/api/v1/ai/catalog");
  EXPECT_EQ(requests[1].target, "/api/v1/ai/voices");
  for (const auto& r : requests) {
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.header("authorization"), "Bearer a1");
  }
}

TEST_F(AiCatalogApiTest, AcceptedCatalogueComesBackUnchanged) {
  serve("GET", "ai/catalog", 200, catalog(model("asr", "Spracherkennung")));
  run([&](ApiClient client) -> asio::awaitable<void> {
    auto models = co_await get_ai_catalog(client);
    EXPECT_TRUE(models && models->has_value());
    if (!models || !*models) co_return;
    const AiCatalog& got = **models;
    EXPECT_EQ(got.stt.size(), 1u);
    EXPECT_EQ(got.stt.at(0).label, "Spracherkennung");
    EXPECT_EQ(got.tts.at(0).id, "voice");
    EXPECT_TRUE(got.default_pipeline && got.default_pipeline->translation == "mt");
  });
}

TEST_F(AiCatalogApiTest, RefusedCataloguesAndStatuses) {
  std::string many;
  // Builds 33 entries with distinct ids, the first being asr so that the default still resolves.
  // That leaves their number as the reason for the refusal.
  for (int i = 0; i < 33; ++i) many += (i ? "," : "") + model(i == 0 ? "asr" : fmt::format("asr-{}", i));
  struct Case {
    const char* name;
    unsigned status;
    std::string body;
    ErrorKind kind;
  };
  // A 200 whose body is no acceptable record counts as Server, just like a 503. The label case is
  // valid JSON; its control character appears only once the escape is decoded.
  const Case cases[] = {
      {"member the record does not declare", 200, catalog(model("asr"), R"(,"beta":true)"), ErrorKind::Server},
      {"too many adapters", 200, catalog(many), ErrorKind::Server},
      {"label with a control character", 200, catalog(model("asr", "Zeile\\u0007")), ErrorKind::Server},
      {"default names an unavailable model", 200, catalog(model("asr", "Modell", false)), ErrorKind::Server},
      {"empty body", 200, "", ErrorKind::Server},
      {"not JSON", 200, "<html>", ErrorKind::Server},
      {"forbidden", 403, "", ErrorKind::Unauthorized},
      {"bad request", 400, "", ErrorKind::Invalid},
      {"unprocessable", 422, "", ErrorKind::Invalid},
      {"conflict", 409, "", ErrorKind::Conflict},
      {"rate limited", 429, "", ErrorKind::RateLimited},
      {"server fault", 503, "", ErrorKind::Server},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round relies on this answer taking the place of the one before.
    serve("GET", "ai/catalog", c.status, c.body);
    run([&](ApiClient client) -> asio::awaitable<void> {
      auto models = co_await get_ai_catalog(client);
      EXPECT_EQ(testkit::failure(models), c.kind);
    });
  }
}

TEST_F(AiCatalogApiTest, RefusedVoiceCatalogues) {
  struct Case {
    const char* name;
    unsigned status;
    std::string body;
    ErrorKind kind;
  };
  // Apart from the empty body, the 200 answers are well-formed JSON, so the refusal comes from the
  // record's own rules: undeclared members on two levels, d3 as a language, Voice! as a model id,
  // and one voice id twice under the same model.
  const Case cases[] = {
      {"member the record does not declare", 200, R"({"voices":{},"default":"anna"})", ErrorKind::Server},
      {"voice member the record does not declare", 200,
       R"({"voices":{"voice":[{"id":"anna","label":"Anna","language":"de","gender":"f"}]}})", ErrorKind::Server},
      {"language that is no tag", 200, R"({"voices":{"voice":[{"id":"anna","label":"Anna","language":"d3"}]}})",
       ErrorKind::Server},
      {"model id that is no identifier", 200, R"({"voices":{"Voice!":[]}})", ErrorKind::Server},
      {"voice repeated", 200,
       R"({"voices":{"voice":[{"id":"anna","label":"Anna","language":"de"},{"id":"anna","label":"Anna","language":"de"}]}})",
       ErrorKind::Server},
      {"empty body", 200, "", ErrorKind::Server},
      {"forbidden", 403, "", ErrorKind::Unauthorized},
      {"server fault", 500, "", ErrorKind::Server},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve("GET", "ai/voices", c.status, c.body);
    run([&](ApiClient client) -> asio::awaitable<void> {
      auto voices = co_await get_ai_voices(client);
      EXPECT_EQ(testkit::failure(voices), c.kind);
    });
  }
}

TEST_F(AiCatalogApiTest, ConnectionDroppedIsNetwork) {
  // The route is set on the server directly, with its full path, because the connection has to
  // close without an answer and there is no status or body to script.
  server.route("GET", "/api/v1/ai/catalog", [](const testkit::RecordedRequest&) {
    testkit::ScriptedResponse r;
    r.close_without_answer = true;
    return r;
  });
  run([&](ApiClient client) -> asio::awaitable<void> {
    auto models = co_await get_ai_catalog(client);
    EXPECT_EQ(testkit::failure(models), ErrorKind::Network);
  });
}

}  // namespace
}  // namespace quarn::sender_client
