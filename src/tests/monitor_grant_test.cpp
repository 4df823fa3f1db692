// The monitor grant: the request and its strict reading, the checks a grant must pass
// before anything is joined, and the final usage report its guard leaves behind.

#include "quarn/app/receiver/monitor_grant.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "quarn/test_support/monitor_routes.hpp"
#include "signed_in_client.hpp"
#include "monitor_ids.hpp"

namespace quarn::app::receiver {
namespace {

using core::ErrorKind;
using core::Uuid;
using sender_client::testkit::SignedInClientTest;
using test_support::GrantFields;
using test_support::grant_json;
using test_support::MonitorRoutes;

using testkit::monitor::kEvent;
using testkit::monitor::kChannel;
// Stands in for a foreign id in two cases: as the grant's channel and as the event in the worker's
// name.
constexpr std::string_view kOtherChannel = "c56a4180-65aa-42ec-a945-5fd21dec0538";
using testkit::monitor::kUsage;


// Track and publisher names are built from the same kChannel and kEvent that the checks are later
// given. They have to agree, or the unchanged grant would be refused and the cases that edit one
// field would prove nothing.
GrantFields good_fields(std::string url = "wss://rooms.example.org") {
  return GrantFields{std::move(url), "room-token-good", std::string(kChannel), fmt::format("channel/{}", kChannel),
                     fmt::format("vestralink-worker-{}", kEvent), std::string(kUsage)};
}

// Goes through the real reader, so the checks start from a grant as a client would hold it.
// value() throws if the JSON cannot be read, which fails the test at the cause.
MonitorGrant good_grant(std::string url = "wss://rooms.example.org") {
  return protocol::read_monitor_grant(grant_json(good_fields(std::move(url)))).value();
}

core::Url server(std::string_view text) { return core::Url::parse(text).value(); }

TEST(ValidateMonitorGrant, EveryCheckInOrder) {
  // A track name with capital hex digits. Names must match as exact text, so letter case counts
  // here as it does for the worker's name. The case captures this string by reference, so it has
  // to outlive the table.
  const std::string upper_track = fmt::format("channel/{}", "A3BB189E-8BF9-4888-9912-ACE4E6543002");
  struct Case {
    const char* name;
    // Edits an otherwise good grant, so a refusal can only come from this change or from the
    // server beside it.
    std::function<void(MonitorGrant&)> change;
    std::string server;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"the grant as issued", [](MonitorGrant&) {}, "https://vestralink.example.org/", true},
      {"another channel of the event", [](MonitorGrant& g) { g.channel_id = testkit::uuid(kOtherChannel); }, "https://s/", false},
      {"track name in upper case", [&](MonitorGrant& g) { g.track_name = upper_track; }, "https://s/", false},
      {"another event's worker",
       [](MonitorGrant& g) { g.publisher = fmt::format("vestralink-worker-{}", kOtherChannel); }, "https://s/", false},
      {"worker name in another case",
       [](MonitorGrant& g) { g.publisher = fmt::format("Vestralink-worker-{}", kEvent); }, "https://s/", false},
      {"not a URL", [](MonitorGrant& g) { g.url = "wss://exa mple.org"; }, "https://s/", false},
      {"relative URL", [](MonitorGrant& g) { g.url = "/rtc"; }, "https://s/", false},
      {"https room address", [](MonitorGrant& g) { g.url = "https://rooms.example.org"; }, "https://s/", false},
      {"wss with a port", [](MonitorGrant& g) { g.url = "wss://rooms.example.org:7880/"; }, "https://s/", true},
      {"ws to 127.0.0.1 from http", [](MonitorGrant& g) { g.url = "ws://127.0.0.1:7880"; }, "http://127.0.0.1:8080/", true},
      {"ws to 127.3.2.1 from http", [](MonitorGrant& g) { g.url = "ws://127.3.2.1:7880"; }, "http://127.0.0.1:8080/", true},
      {"ws to ::1 from http", [](MonitorGrant& g) { g.url = "ws://[::1]:7880"; }, "http://[::1]:8080/", true},
      {"ws to localhost from http", [](MonitorGrant& g) { g.url = "ws://localhost:7880"; }, "http://127.0.0.1/", false},
      {"ws to another address from http", [](MonitorGrant& g) { g.url = "ws://10.0.0.1"; }, "http://127.0.0.1/", false},
      {"ws to ::2 from http", [](MonitorGrant& g) { g.url = "ws://[::2]"; }, "http://127.0.0.1/", false},
      {"ws to 127.0.0.1 from https", [](MonitorGrant& g) { g.url = "ws://127.0.0.1:7880"; }, "https://127.0.0.1/", false},
      {"user name", [](MonitorGrant& g) { g.url = "wss://ana@rooms.example.org"; }, "https://s/", false},
      {"password", [](MonitorGrant& g) { g.url = "wss://:pw@rooms.example.org"; }, "https://s/", false},
      {"path segment", [](MonitorGrant& g) { g.url = "wss://rooms.example.org/rtc"; }, "https://s/", false},
      {"empty query", [](MonitorGrant& g) { g.url = "wss://rooms.example.org/?"; }, "https://s/", false},
      {"query", [](MonitorGrant& g) { g.url = "wss://rooms.example.org/?room=1"; }, "https://s/", false},
      {"fragment", [](MonitorGrant& g) { g.url = "wss://rooms.example.org/#x"; }, "https://s/", false},
      {"empty token", [](MonitorGrant& g) { g.token = core::SecretString(""); }, "https://s/", false},
      {"token of 8192 bytes", [](MonitorGrant& g) { g.token = core::SecretString(std::string(8192, 't')); },
       "https://s/", true},
      {"token of 8193 bytes", [](MonitorGrant& g) { g.token = core::SecretString(std::string(8193, 't')); },
       "https://s/", false},
      {"token with CR LF and a header",
       [](MonitorGrant& g) { g.token = core::SecretString("a\r\nX-Injected: yes"); }, "https://s/", false},
      {"token with a lone LF", [](MonitorGrant& g) { g.token = core::SecretString("a\nb"); }, "https://s/", false},
      {"token with NUL", [](MonitorGrant& g) { g.token = core::SecretString(std::string("a\0b", 3)); }, "https://s/",
       false},
      {"token with a space", [](MonitorGrant& g) { g.token = core::SecretString("a b"); }, "https://s/", false},
      {"token with a tab", [](MonitorGrant& g) { g.token = core::SecretString("a\tb"); }, "https://s/", false},
      {"token with DEL", [](MonitorGrant& g) { g.token = core::SecretString("a\x7f"); }, "https://s/", false},
      {"token with a UTF-8 letter", [](MonitorGrant& g) { g.token = core::SecretString("a\xc3\xa4"); }, "https://s/",
       false},
      {"token of every visible byte",
       [](MonitorGrant& g) {
         std::string all;
         // Both ends are included, 94 characters in all. The neighbours just outside, space (0x20)
         // and DEL (0x7F), have refused cases of their own.
         for (int c = 0x21; c <= 0x7E; ++c) all.push_back(static_cast<char>(c));
         g.token = core::SecretString(all);
       },
       "https://s/", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so no change carries over into the next.
    MonitorGrant grant = good_grant();
    c.change(grant);
    auto checked = validate_monitor_grant(grant, testkit::uuid(kEvent), testkit::uuid(kChannel), server(c.server));
    if (c.accepted) {
      EXPECT_TRUE(checked.has_value());
    } else {
      // Leaves the whole test on failure, since error() may only be read when there is no value;
      // the cases after it then do not run.
      ASSERT_FALSE(checked.has_value());
      // Each refusal has the same kind, so a caller cannot tell from it which check failed.
      EXPECT_EQ(checked.error(), ErrorKind::Server);
    }
  }
}

class MonitorGrantRequest : public SignedInClientTest {
 protected:
  // Runs one request and carries its result out of the coroutine. The lambda writes to a local by
  // reference, so run must not return before the coroutine has ended.
  std::expected<MonitorGrant, ErrorKind> ask() {
    // A kind that no case expects, so a coroutine that never reaches its assignment cannot pass
    // for an answer.
    std::expected<MonitorGrant, ErrorKind> out = std::unexpected(ErrorKind::RuntimeUnavailable);
    run([&](sender_client::ApiClient client) -> boost::asio::awaitable<void> {
      out = co_await request_monitor_grant(client, testkit::uuid(kEvent), testkit::uuid(kChannel));
    });
    return out;
  }
  // Inside the class, server is the inherited member and hides the function of that name above.
  // The base is built first, so it is ready when routes takes it.
  MonitorRoutes routes{server, std::string(kEvent)};
};

TEST_F(MonitorGrantRequest, PostsTheChannelAndReadsTheGrant) {
  routes.set_grant(200, grant_json(good_fields()));
  auto grant = ask();
  ASSERT_TRUE(grant.has_value());
  EXPECT_EQ(grant->token.expose(), "room-token-good");
  EXPECT_EQ(grant->usage_id, testkit::uuid(kUsage));
  auto requests = sent();
  // Exactly one request: the grant is asked for once, with nothing sent before or after it.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, fmt::format("/api/v1/events/{}/monitor/live", kEvent));
  // Doubled braces are fmt's way to write one literal brace. The body is compared as text and
  // holds the channel alone; the event is in the path.
  EXPECT_EQ(requests[0].body, fmt::format(R"({{"channel_id":"{}"}})", kChannel));
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer a1");
}

TEST_F(MonitorGrantRequest, AnswersAndBodiesMapToTheirKinds) {
  const std::string good = grant_json(good_fields());
  // A grant without a usage id is still accepted; it only means that the guard has nothing to
  // report at the end.
  GrantFields null_usage = good_fields();
  null_usage.usage_id.reset();
  struct Case {
    unsigned status;
    std::string body;
    // Empty means that the grant must be read successfully.
    std::optional<ErrorKind> kind;
  };
  // Cutting the last character removes the closing brace, so a further field can be appended.
  // Trailing white space and an unknown field pass, while trailing text, a repeated key, missing
  // fields or an empty body give Server. The status counts before the body: 400 and 418 fail
  // although their body is a good grant, and 418, which has no kind of its own, ends up as Server
  // like 503.
  const std::vector<Case> cases = {
      {200, good + " \n\t", std::nullopt},
      {201, good.substr(0, good.size() - 1) + R"(,"room":{"name":"x"}})", std::nullopt},
      {200, grant_json(null_usage), std::nullopt},
      {200, good + " x", ErrorKind::Server},
      {200, good.substr(0, good.size() - 1) + R"(,"token":"again"})", ErrorKind::Server},
      {200, R"({"url":"wss://r.example.org","token":"t"})", ErrorKind::Server},
      {200, "", ErrorKind::Server},
      {200, good.substr(0, good.size() - 1) + R"(,"usage_id":7})", ErrorKind::Server},
      {400, good, ErrorKind::Invalid},
      {422, "", ErrorKind::Invalid},
      {401, "", ErrorKind::Unauthorized},
      {403, "", ErrorKind::Unauthorized},
      {404, "", ErrorKind::NotFound},
      {409, "", ErrorKind::Conflict},
      {429, "", ErrorKind::RateLimited},
      {418, good, ErrorKind::Server},
      {503, "", ErrorKind::Server},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.status, c.body));
    // Has to come before ask(), as it sets what the next request is answered with.
    routes.set_grant(c.status, c.body);
    auto grant = ask();
    if (c.kind) {
      ASSERT_FALSE(grant.has_value());
      EXPECT_EQ(grant.error(), *c.kind);
    } else {
      EXPECT_TRUE(grant.has_value());
    }
  }
}

class MonitorUsageGuardTest : public SignedInClientTest {
 protected:
  MonitorRoutes routes{server, std::string(kEvent)};
};

TEST_F(MonitorUsageGuardTest, TheFinalReportGoesOutOnlyWithAUsageId) {
  run([&](sender_client::ApiClient client) -> boost::asio::awaitable<void> {
    // A destructor cannot co_await, so the guard is given the executor on which its report can run
    // after it is gone.
    auto executor = co_await boost::asio::this_coro::executor;
    { MonitorUsageGuard without(executor, client, testkit::uuid(kEvent), testkit::uuid(kChannel), std::nullopt); }
    { MonitorUsageGuard with(executor, client, testkit::uuid(kEvent), testkit::uuid(kChannel), testkit::uuid(kUsage)); }
    // Nothing is awaited since the guards ended, so this shows that the destructor does not wait
    // for the report to be delivered.
    EXPECT_TRUE(routes.usage_reports().empty()) << "the guard only starts the report";
  });
  // The io_context ran until the detached report was answered.
  const auto reports = routes.usage_reports();
  // Two guards but one report: the guard without a usage id sent nothing.
  ASSERT_EQ(reports.size(), 1u);
  // active is false because the report closes the usage, and the event's id travels as
  // broadcast_id. The comparison is by text, so the order of the keys matters too.
  EXPECT_EQ(reports[0], fmt::format(R"({{"active":false,"broadcast_id":"{}","channel_id":"{}","usage_id":"{}"}})",
                                    kEvent, kChannel, kUsage));
}

}  // namespace
}  // namespace quarn::app::receiver
