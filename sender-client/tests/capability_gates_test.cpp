/*
 * Runs the capability gates through a real ApiClient against a local scripted HTTP server. A test
 * scripts the reply for the capabilities path, then check_all signs in, awaits the gates one after
 * another and returns their results together. The fixture's server outlives each client, so a test
 * can change the reply and call check_all again. Across the tests, an unmet requirement, a
 * transport or server failure and a missing sign-in must stay distinguishable.
 */
#include "quarn/sender_client/capability_gates.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>

#include "quarn/sender_client/server_address.hpp"
#include "quarn/test_support/stand_in_server.hpp"
#include "signed_in_client.hpp"

namespace quarn::sender_client {
namespace {

using core::Timestamp;
using event_config::ImportProfile;
using test_support::RecordedRequest;
using test_support::ScriptedResponse;
using test_support::StandInServer;

using testkit::kNow;
using testkit::login_json;

// Every gate's outcome for one capabilities answer, so one table row checks them all.
struct Outcomes {
  ApiResult<void> glossary;
  ApiResult<void> event_information;
  ApiResult<void> event_information_preroll;
  ApiResult<bool> event_spaces;
  ApiResult<bool> live_translation;
  ApiResult<bool> diagnostic_logs;
  ApiResult<void> minimum_154;
  ApiResult<void> minimum_153;
  ApiResult<std::vector<ImportProfile>> profiles;
};

class CapabilityGatesTest : public ::testing::Test {
 protected:
  // Login has to be routed before check_all runs, since it signs in by default; the capabilities
  // route is left to each test.
  void SetUp() override {
    server.route("POST", "/api/v1/auth/login",
                 [](const RecordedRequest&) { return ScriptedResponse::json(200, login_json()); });
  }

  // The handler holds its own copy of the response and gives it to every request, so all gates in
  // one run see the same reply. Tests that loop call this again for the same path and rely on the
  // newest route winning.
  void answer(ScriptedResponse response) {
    server.route("GET", "/api/v1/capabilities", [response](const RecordedRequest&) { return response; });
  }
  void document(std::string body) { answer(ScriptedResponse::json(200, std::move(body))); }

  // Builds a fresh client and credential store on each call, so no sign-in carries over from an
  // earlier run in the same test. With sign_in false the gates run without a session.
  Outcomes check_all(bool sign_in = true) {
    std::optional<Outcomes> out;
    asio::io_context io;
    asio::thread_pool blocking(1);
    auto base = normalize_server_url(server.base_url(), true);
    // EXPECT is used throughout this function because gtest's ASSERT macros expand to a plain
    // return, which neither a function returning Outcomes nor a coroutine can contain.
    EXPECT_TRUE(base);
    ApiClientOptions options;
    options.clock.system_now = [] { return Timestamp{kNow, 0}; };  // the tokens' time
    auto client = ApiClient::create(io.get_executor(), blocking.get_executor(), *base,
                                    std::make_shared<MemoryCredentialStore>(), options);
    EXPECT_TRUE(client);
    // The coroutine captures locals by reference, so they must stay alive until io.run() has
    // returned.
    auto body = [&]() -> asio::awaitable<void> {
      const ApiClient& c = *client;
      if (sign_in) {
        core::SecretString password("pw");
        auto view = co_await c.post_login("ana", password, false);
        EXPECT_TRUE(view);
      }
      // The gates are awaited strictly in turn, and out is filled only after the last one. An
      // exception on the way therefore leaves it empty.
      auto glossary = co_await require_glossary_capability(c);
      auto information = co_await require_event_information_capability(c);
      auto preroll = co_await require_event_information_capability(c, true);
      auto spaces = co_await event_spaces_supported(c);
      auto live = co_await live_translation_supported(c);
      auto logs = co_await diagnostic_logs_supported(c);
      auto minimum_154 = co_await check_minimum_desktop_version(c, "1.5.4");
      auto minimum_153 = co_await check_minimum_desktop_version(c, "1.5.3");
      auto profiles = co_await fetch_network_ingest_profiles(c);
      out = Outcomes{glossary, information, preroll, spaces, live, logs, minimum_154, minimum_153, profiles};
    };
    std::exception_ptr failure;
    asio::co_spawn(io, body, [&](std::exception_ptr e) { failure = e; });
    // Nothing in the coroutine proceeds until this call, which drives it to completion on the
    // test's own thread.
    io.run();
    blocking.join();
    // Must come before the dereference below: if the coroutine threw, out holds no value, and
    // rethrowing lets gtest report the real cause.
    if (failure) std::rethrow_exception(failure);
    return *out;
  }

  std::size_t capability_requests() const {
    std::size_t n = 0;
    // The comparison adds 1 or 0, so login requests are left out of the total.
    for (const auto& r : server.requests()) n += r.path() == "/api/v1/capabilities";
    return n;
  }

  StandInServer server;
};

TEST_F(CapabilityGatesTest, AFullDocumentOpensEveryGate) {
  document(R"({"glossary_version":1,"event_information_version":1,"translation_preroll_version":1,)"
           R"("event_spaces_version":1,"translation_demand_version":1,"live_translation_add_version":1,)"
           R"("diagnostic_logs_version":1,"minimum_desktop_version":"1.5.4","future_feature":{"x":[1,2]},)"
           R"("network_ingest_version":1,"network_ingest_profiles":["rtp_opus","rtp_opus","icecast_listen",)"
           R"("no_such_profile",7,"rtp_mpa",{"srt_listen_audio":null},"rtp_opus"]})");
  const Outcomes out = check_all();
  EXPECT_TRUE(out.glossary);
  EXPECT_TRUE(out.event_information);
  EXPECT_TRUE(out.event_information_preroll);
  // The yes/no gates are compared with true because a successful result can also hold false.
  EXPECT_EQ(out.event_spaces, true);
  EXPECT_EQ(out.live_translation, true);
  EXPECT_EQ(out.diagnostic_logs, true);
  EXPECT_TRUE(out.minimum_154);
  // The document's minimum is 1.5.4, so a desktop at exactly 1.5.4 passes and 1.5.3 is told to
  // update.
  EXPECT_EQ(out.minimum_153.error(), ErrorKind::UpdateUnavailable);
  EXPECT_EQ(out.profiles, (std::vector<ImportProfile>{ImportProfile::RtpOpus, ImportProfile::RtpMpa,
                                                      ImportProfile::SrtListenAudio, ImportProfile::RtpOpus}));
  // Nothing is cached: every gate asked the server again.
  EXPECT_EQ(capability_requests(), 9u);
  // Capability requests must carry the signed-in session's bearer token; the login request is
  // skipped.
  for (const auto& r : server.requests()) {
    if (r.path() == "/api/v1/capabilities") {
      EXPECT_EQ(r.method, "GET");
      EXPECT_EQ(r.header("authorization"), "Bearer a1");
    }
  }
}

TEST_F(CapabilityGatesTest, OnlyTheIntegerOneMeetsARequirement) {
  // These are raw JSON fragments pasted into the document, so "\"1\"" arrives as a string and
  // "1.0" as a non-integer number.
  const std::vector<std::string> values = {"1.0", "\"1\"", "true", "2", "0", "-1", "null", "[1]"};
  for (const std::string& v : values) {
    SCOPED_TRACE(v);
    // Doubled braces are fmt's escape for literal ones, and {0} puts the same value into every
    // version member.
    document(fmt::format(R"({{"glossary_version":{0},"event_information_version":{0},"event_spaces_version":{0},)"
                         R"("translation_demand_version":{0},"live_translation_add_version":{0},)"
                         R"("diagnostic_logs_version":{0},"network_ingest_version":{0},)"
                         R"("network_ingest_profiles":["rtp_opus"]}})",
                         v));
    const Outcomes out = check_all();
    EXPECT_EQ(out.glossary.error(), ErrorKind::ServerUpdateRequired);
    EXPECT_EQ(out.event_information.error(), ErrorKind::ServerUpdateRequired);
    // An unmet requirement shows in two ways: the require functions fail with
    // ServerUpdateRequired, while the yes/no gates succeed and answer false.
    EXPECT_EQ(out.event_spaces, false);
    EXPECT_EQ(out.live_translation, false);
    EXPECT_EQ(out.diagnostic_logs, false);
    // The profile list itself is valid here; the wrong network_ingest_version alone empties it.
    EXPECT_EQ(out.profiles, std::vector<ImportProfile>{});
    EXPECT_TRUE(out.minimum_153);  // no minimum set
  }
}

TEST_F(CapabilityGatesTest, LiveTranslationNeedsBothMembersAndPrerollIsOnlyAskedWhenWanted) {
  // translation_demand_version is met but live_translation_add_version is 2, so live translation
  // is off. The preroll member is absent, which must fail only the call that passes true.
  document(R"({"event_information_version":1,"translation_demand_version":1,"live_translation_add_version":2})");
  Outcomes out = check_all();
  EXPECT_EQ(out.live_translation, false);
  EXPECT_TRUE(out.event_information);
  EXPECT_EQ(out.event_information_preroll.error(), ErrorKind::ServerUpdateRequired);
}

TEST_F(CapabilityGatesTest, DocumentsThatAreNotObjectsMeetNothing) {
  // All of these are valid JSON, so they count as documents offering nothing, unlike unparsable
  // bodies, which are a Server error.
  for (std::string body : {"[]", "1", "\"glossary_version\"", "null"}) {
    SCOPED_TRACE(body);
    document(body);
    const Outcomes out = check_all();
    EXPECT_EQ(out.glossary.error(), ErrorKind::ServerUpdateRequired);
    EXPECT_EQ(out.event_spaces, false);
    EXPECT_TRUE(out.minimum_153);
    EXPECT_EQ(out.profiles, std::vector<ImportProfile>{});
  }
}

TEST_F(CapabilityGatesTest, MinimumDesktopVersion) {
  struct Case {
    std::string member;
    // nullopt means the check passes for that desktop version; otherwise it holds the expected
    // error.
    std::optional<ErrorKind> own_154;
    std::optional<ErrorKind> own_153;
  };
  // Components compare as numbers from the left: 1.4.99 is below 1.5.3 because 4 < 5, so both
  // versions pass. A member that is present but not a strict three-part version string gives
  // Server, and that includes null, which is not treated as an absent minimum.
  const std::vector<Case> cases = {
      {R"("1.5.4")", std::nullopt, ErrorKind::UpdateUnavailable},
      {R"("1.4.99")", std::nullopt, std::nullopt},
      {R"("1.5.5")", ErrorKind::UpdateUnavailable, ErrorKind::UpdateUnavailable},
      {R"("0.0.0")", std::nullopt, std::nullopt},
      {"2", ErrorKind::Server, ErrorKind::Server},
      {R"("1.5")", ErrorKind::Server, ErrorKind::Server},
      {R"("1.05.4")", ErrorKind::Server, ErrorKind::Server},
      {R"("v1.5.4")", ErrorKind::Server, ErrorKind::Server},
      {"null", ErrorKind::Server, ErrorKind::Server},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    document(fmt::format(R"({{"minimum_desktop_version":{}}})", c.member));
    const Outcomes out = check_all();
    if (c.own_154) {
      EXPECT_EQ(out.minimum_154.error(), *c.own_154);
    } else {
      EXPECT_TRUE(out.minimum_154);
    }
    if (c.own_153) {
      EXPECT_EQ(out.minimum_153.error(), *c.own_153);
    } else {
      EXPECT_TRUE(out.minimum_153);
    }
  }
}

TEST_F(CapabilityGatesTest, AServerWithoutTheDocumentIsAnOldServer) {
  // A 404 gives the same outcomes as a document with no members: requirements fail, yes/no gates
  // answer false, and no minimum applies.
  answer(ScriptedResponse::text(404, "not found"));
  const Outcomes out = check_all();
  EXPECT_EQ(out.glossary.error(), ErrorKind::ServerUpdateRequired);
  EXPECT_EQ(out.event_information.error(), ErrorKind::ServerUpdateRequired);
  EXPECT_EQ(out.event_spaces, false);
  EXPECT_EQ(out.live_translation, false);
  EXPECT_EQ(out.diagnostic_logs, false);
  EXPECT_TRUE(out.minimum_153);
  EXPECT_EQ(out.profiles, std::vector<ImportProfile>{});
}

TEST_F(CapabilityGatesTest, OtherFailuresPassThroughEveryGate) {
  struct Case {
    ScriptedResponse response;
    ErrorKind kind;
  };
  ScriptedResponse cut;
  // Closes the connection with no HTTP reply, which has to surface as Network and not as a server
  // error.
  cut.close_without_answer = true;
  // The two 200 replies carry bodies that are not valid JSON, one cut off before its closing
  // brace, and both must map to Server.
  const std::vector<Case> cases = {
      {ScriptedResponse::text(409, ""), ErrorKind::Conflict},
      {ScriptedResponse::text(429, ""), ErrorKind::RateLimited},
      {ScriptedResponse::text(422, ""), ErrorKind::Invalid},
      {ScriptedResponse::text(503, ""), ErrorKind::Server},
      {ScriptedResponse::json(200, R"({"glossary_version":1)"), ErrorKind::Server},
      {ScriptedResponse::text(200, "plain text"), ErrorKind::Server},
      {cut, ErrorKind::Network},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::error_kind_name(c.kind));
    answer(c.response);
    const Outcomes out = check_all();
    EXPECT_EQ(out.glossary.error(), c.kind);
    EXPECT_EQ(out.event_information.error(), c.kind);
    // The yes/no gates must return the error here; answering false would make an outage look like
    // a server lacking the feature.
    EXPECT_EQ(out.event_spaces.error(), c.kind);
    EXPECT_EQ(out.live_translation.error(), c.kind);
    EXPECT_EQ(out.diagnostic_logs.error(), c.kind);
    EXPECT_EQ(out.minimum_154.error(), c.kind);
    EXPECT_EQ(out.profiles.error(), c.kind);
  }
}

TEST_F(CapabilityGatesTest, SignedOutGatesSendNothing) {
  // The document would satisfy the glossary gate, so Unauthorized can only come from the absent
  // session. The zero request count below shows the gates fail before contacting the server.
  document(R"({"glossary_version":1})");
  const Outcomes out = check_all(false);
  EXPECT_EQ(out.glossary.error(), ErrorKind::Unauthorized);
  EXPECT_EQ(out.event_spaces.error(), ErrorKind::Unauthorized);
  EXPECT_EQ(out.minimum_154.error(), ErrorKind::Unauthorized);
  EXPECT_EQ(out.profiles.error(), ErrorKind::Unauthorized);
  EXPECT_EQ(capability_requests(), 0u);
}

}  // namespace
}  // namespace quarn::sender_client
