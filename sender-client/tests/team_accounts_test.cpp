/*
 * Checks the team account operations against a scripted HTTP server: the requests they send, how
 * they read the answers and which error kind a refusal turns into. A test sets its routes first,
 * then gives `run` a coroutine that awaits the operations on a freshly signed-in client, and
 * compares the recorded requests afterwards. The server, its routes and its request log live as
 * long as the test, so a loop of `run` calls still sees the routes and requests of earlier rounds.
 */
#include "quarn/sender_client/team_accounts.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "signed_in_client.hpp"

namespace quarn::sender_client {
namespace {

using core::Timestamp;
using core::Uuid;
using protocol::SetupCode;
using protocol::User;
using protocol::UserAccess;
using testkit::kAna;
using testkit::RecordedRequest;
using testkit::ScriptedResponse;

class TeamAccountsTest : public testkit::SignedInClientTest {};

constexpr std::string_view kBoId = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view kBo =
    R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","organization_id":"11111111-2222-4333-8444-555555555555",)"
    R"("username":"bo","email":"bo@example.org","display_name":"Bo","status":"blocked"})";

Uuid bo_id() { return Uuid::parse(kBoId).value(); }

// The user text goes in unquoted, so it has to be a complete JSON object such as `kBo`. Doubled
// braces are fmt's escape for literal ones. The `extra` member is there so that an answer with an
// unknown field has to be accepted, and the expiry carries an offset so that it has to be
// converted to UTC.
std::string setup_code_json(std::string_view user) {
  return fmt::format(R"({{"user":{},"setup_code":"K7-QX-93","expires_at":"2024-03-06T10:00:00+01:00","extra":1}})",
                     user);
}

TEST_F(TeamAccountsTest, AccessListingKeepsOrderAndReadsAbsentStatesAsNone) {
  // The raw literals join into one array of two accounts. Ana has all three state fields plus an
  // unknown `team`. Bo has null for two of them and lacks `can_renew_setup` altogether, so null
  // and a missing field are both covered.
  serve("GET", "admin/users/access", 200,
        R"([{"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","organization_id":"11111111-2222-4333-8444-555555555555",)"
        R"("username":"ana","email":"ana@example.org","display_name":"Ana","status":"active",)"
        R"("password_ready":true,"can_renew_setup":true,"setup_expires_at":"2024-03-05T12:00:00+02:00","team":"x"},)"
        R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","organization_id":"11111111-2222-4333-8444-555555555555",)"
        R"("username":"bo","email":"bo@example.org","display_name":"Bo","status":"suspended",)"
        R"("password_ready":null,"setup_expires_at":null}])");
  run([&](ApiClient client) -> asio::awaitable<void> {
    auto users = co_await list_team_users(client);
    EXPECT_TRUE(users);
    // ASSERT macros expand to a plain `return`, which a coroutine may not contain, so the checks
    // here are an EXPECT followed by `co_return`. Without the early exit the next lines would read
    // a result that is not there.
    if (!users) co_return;
    EXPECT_EQ(users->size(), 2u);
    if (users->size() != 2) co_return;
    const UserAccess& ana = (*users)[0];
    EXPECT_EQ(ana.user.username, "ana");
    EXPECT_EQ(ana.password_ready, true);
    EXPECT_TRUE(ana.can_renew_setup);
    EXPECT_EQ(ana.setup_expires_at, (Timestamp{testkit::kNow + 3600, 0}));  // 12:00+02:00 is 10:00Z
    const UserAccess& bo = (*users)[1];
    EXPECT_EQ(bo.user.status, "suspended");  // an unknown status is carried, not refused
    EXPECT_EQ(bo.password_ready, std::nullopt);
    EXPECT_FALSE(bo.can_renew_setup);
    EXPECT_EQ(bo.setup_expires_at, std::nullopt);
  });
  auto requests = sent();
  // A single request also proves that the plain user list was not asked once the access listing
  // had succeeded.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/api/v1/admin/users/access");
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer a1");
}

// Runs one listing per table row and checks both the result and whether `admin/users` was asked.
// The plain list may step in when the access listing is unknown to the server (404), but must not
// hide a refusal, a fault or a malformed answer.
TEST_F(TeamAccountsTest, PlainListIsTheFallbackOnlyForA404) {
  struct Case {
    const char* name;
    unsigned access_status;
    std::string access_body;
    std::optional<unsigned> users_status;  // none: no route, the stand-in answers 404
    std::string users_body;
    std::optional<ErrorKind> kind;  // none: success
    std::size_t accounts;
    bool fallback_asked;
  };
  // Two accounts without any access state, as the plain list gives them; the state fields of the
  // result must then be none or false.
  const std::string pair = fmt::format("[{},{}]", kAna, kBo);
  // In the rows that expect no fallback the plain list would still answer with two accounts, so a
  // wrong fallback shows up in the result as well as in the count. The empty listing is the subtle
  // one: 200 with `[]` is a valid answer with 0 accounts and no reason to ask further. One broken
  // account fails the whole list instead of being dropped.
  const Case cases[] = {
      {"fallback gives accounts without state", 404, "", 200, pair, std::nullopt, 2, true},
      {"fallback refused too", 404, "", std::nullopt, "", ErrorKind::NotFound, 0, true},
      {"fallback answer not an array", 404, "", 200, std::string(kAna), ErrorKind::Server, 0, true},
      {"fallback answer with a broken account", 404, "", 200, R"([{"id":"x"}])", ErrorKind::Server, 0, true},
      {"fallback failure is the result", 404, "", 409, "", ErrorKind::Conflict, 0, true},
      {"forbidden listing", 403, "", 200, pair, ErrorKind::Unauthorized, 0, false},
      {"server fault", 500, "", 200, pair, ErrorKind::Server, 0, false},
      {"rate limited", 429, "", 200, pair, ErrorKind::RateLimited, 0, false},
      {"empty listing", 200, "[]", 200, pair, std::nullopt, 0, false},
      {"listing not an array", 200, "{}", 200, pair, ErrorKind::Server, 0, false},
      {"listing empty body", 200, "", 200, pair, ErrorKind::Server, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve("GET", "admin/users/access", c.access_status, c.access_body);
    if (c.users_status) {
      serve("GET", "admin/users", *c.users_status, c.users_body);
    } else {
      // The 404 is set as a route of its own because the row before left a 200 answer on this
      // path, and the server is the same for all rows.
      server.route("GET", "/api/v1/admin/users", [](const RecordedRequest&) { return ScriptedResponse::text(404, ""); });
    }
    // The log grows over the rows, so the fallback is counted as a difference. After the first row
    // the total is 1; the second row starts from 1, ends at 2 and so counts one request. Paths are
    // compared whole, which keeps `admin/users/access` out of the count.
    std::size_t before = count("/api/v1/admin/users");
    run([&](ApiClient client) -> asio::awaitable<void> {
      auto users = co_await list_team_users(client);
      if (c.kind) {
        // `failure` gives none for a success, so a call that unexpectedly succeeds fails this
        // comparison too.
        EXPECT_EQ(testkit::failure(users), c.kind);
        co_return;
      }
      EXPECT_TRUE(users);
      if (!users) co_return;
      EXPECT_EQ(users->size(), c.accounts);
      for (const UserAccess& entry : *users) {
        EXPECT_EQ(entry.password_ready, std::nullopt);
        EXPECT_FALSE(entry.can_renew_setup);
        EXPECT_EQ(entry.setup_expires_at, std::nullopt);
      }
      if (users->size() == 2) {
        EXPECT_EQ((*users)[0].user.username, "ana");
        EXPECT_EQ((*users)[1].user.username, "bo");
      }
    });
    EXPECT_EQ(count("/api/v1/admin/users") - before, c.fallback_asked ? 1u : 0u);
  }
}

// Calls the four changing operations, the status change in both directions, and then compares the
// five recorded requests in order with the expected method, path, body and headers.
TEST_F(TeamAccountsTest, RequestBodiesAndPaths) {
  serve("POST", "admin/users", 201, setup_code_json(kBo));
  // The answer is fixed and says "blocked" whichever status was asked for. That is why unblocking
  // is checked below for success alone, while the status it sent is checked in the recorded body.
  serve("PATCH", std::string("admin/users/") + std::string(kBoId), 200, std::string(kBo));
  serve("POST", fmt::format("admin/users/{}/setup-code", kBoId), 200, setup_code_json(kBo));
  serve("POST", fmt::format("admin/users/{}/password-reset", kBoId), 200, setup_code_json(kBo));
  // Received in upper case, written in the path in lower case.
  Uuid id = Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E").value();
  run([&](ApiClient client) -> asio::awaitable<void> {
    // The quotes in the display name must arrive escaped in the JSON body.
    auto created = co_await create_team_user(client, "Bo \"Berg\"", "bo");
    EXPECT_TRUE(created);
    if (created) {
      EXPECT_EQ(created->user.username, "bo");
      EXPECT_EQ(created->setup_code.expose(), "K7-QX-93");
      EXPECT_EQ(created->expires_at, (Timestamp{testkit::kNow + 86400, 0}));  // 10:00+01:00 is 09:00Z
    }
    auto blocked = co_await set_team_user_status(client, id, false);
    EXPECT_TRUE(blocked && blocked->status == "blocked");
    auto unblocked = co_await set_team_user_status(client, id, true);
    EXPECT_TRUE(unblocked);
    auto reissued = co_await reissue_setup_code(client, id);
    EXPECT_TRUE(reissued && reissued->setup_code.expose() == "K7-QX-93");
    auto reset = co_await reset_team_user_password(client, id);
    EXPECT_TRUE(reset && reset->user.id == bo_id());
  });
  struct Expected {
    const char* method;
    std::string target;
    std::string body;
  };
  const std::string user_path = fmt::format("/api/v1/admin/users/{}", kBoId);
  const Expected expected[] = {
      {"POST", "/api/v1/admin/users", R"({"display_name":"Bo \"Berg\"","username":"bo"})"},
      {"PATCH", user_path, R"({"status":"blocked"})"},
      {"PATCH", user_path, R"({"status":"active"})"},
      {"POST", user_path + "/setup-code", ""},
      {"POST", user_path + "/password-reset", ""},
  };
  auto requests = sent();
  // Has to be an ASSERT: the loop indexes `expected` by the number of requests, so a sixth request
  // would read past its end.
  ASSERT_EQ(requests.size(), std::size(expected));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(requests[i].method, expected[i].method);
    EXPECT_EQ(requests[i].target, expected[i].target);
    EXPECT_EQ(requests[i].body, expected[i].body);
    // A request without a body must not name a content type either; the setup code and password
    // reset requests are the two such cases.
    EXPECT_EQ(requests[i].header("content-type"),
              expected[i].body.empty() ? std::nullopt : std::optional<std::string_view>("application/json"));
    EXPECT_EQ(requests[i].header("authorization"), "Bearer a1");
  }
}

// Gives the same answer to creating, resetting and blocking, and expects the same error kind from
// all three. An answer with status 200 that cannot be read counts as a server error, just like a
// 502.
TEST_F(TeamAccountsTest, FailuresAndUnexpectedAnswers) {
  struct Case {
    const char* name;
    unsigned status;
    std::string body;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"setup code missing", 200, fmt::format(R"({{"user":{},"expires_at":"2024-03-06T09:00:00Z"}})", kAna),
       ErrorKind::Server},
      {"expiry not a date", 200, fmt::format(R"({{"user":{},"setup_code":"c","expires_at":"morgen"}})", kAna),
       ErrorKind::Server},
      {"not an object", 200, "[]", ErrorKind::Server},
      {"user name taken", 409, "", ErrorKind::Conflict},
      {"refused input", 422, "", ErrorKind::Invalid},
      {"bad request", 400, "", ErrorKind::Invalid},
      {"not an administrator", 403, "", ErrorKind::Unauthorized},
      {"gateway", 502, "", ErrorKind::Server},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve("POST", "admin/users", c.status, c.body);
    serve("POST", fmt::format("admin/users/{}/password-reset", kBoId), c.status, c.body);
    // This operation reads a bare user, not a user with a setup code. For the 200 rows it
    // therefore gets an empty object, which lacks every field of a user and has to fail as
    // unreadable as well.
    serve("PATCH", fmt::format("admin/users/{}", kBoId), c.status, c.status == 200 ? "{}" : c.body);
    run([&](ApiClient client) -> asio::awaitable<void> {
      auto created = co_await create_team_user(client, "Bo", "bo");
      EXPECT_EQ(testkit::failure(created), c.kind);
      auto reset = co_await reset_team_user_password(client, bo_id());
      EXPECT_EQ(testkit::failure(reset), c.kind);
      auto status = co_await set_team_user_status(client, bo_id(), false);
      EXPECT_EQ(testkit::failure(status), c.kind);
    });
  }
  // An unknown account.
  run([&](ApiClient client) -> asio::awaitable<void> {
    // This test sets no route for the setup code path, so the server's own 404 is what has to
    // become NotFound.
    auto reissued = co_await reissue_setup_code(client, bo_id());
    EXPECT_EQ(testkit::failure(reissued), ErrorKind::NotFound);
  });
}

}  // namespace
}  // namespace quarn::sender_client
