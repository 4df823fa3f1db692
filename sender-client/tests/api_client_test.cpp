#include "quarn/sender_client/api_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "quarn/sender_client/server_address.hpp"
#include "quarn/test_support/stand_in_server.hpp"
#include "signed_in_client.hpp"

namespace quarn::sender_client {
namespace {

using namespace std::chrono_literals;
using core::Timestamp;
using test_support::RecordedRequest;
using test_support::ScriptedResponse;
using test_support::StandInServer;

using testkit::kAna;
using testkit::kNow;

// Lets the tests write expiries as kNow plus some seconds while the JSON gets RFC 3339 text.
std::string stamp(std::int64_t seconds) { return Timestamp{seconds, 0}.to_rfc3339(); }

std::string tokens_json(std::string_view access, std::string_view refresh, std::int64_t access_expires,
                        std::int64_t refresh_expires) {
  return fmt::format(R"({{"access_token":"{}","refresh_token":"{}","access_expires_at":"{}","refresh_expires_at":"{}"}})",
                     access, refresh, stamp(access_expires), stamp(refresh_expires));
}

// The refresh token is fixed as r1 with a day (86400 seconds) to live, so a test that varies the
// access expiry does not run into an expired refresh token. The user goes in as ready JSON, hence
// no quotes around its placeholder.
std::string login_json(std::string_view access, std::int64_t access_expires) {
  return fmt::format(R"({{"user":{},"tokens":{}}})", kAna, tokens_json(access, "r1", access_expires, kNow + 86400));
}

// Coroutine arguments stay named lvalues or trivial views: g++ 12 destroys temporaries
// of a co_await expression twice.
asio::awaitable<ApiResult<ApiResponse>> call(const ApiClient& client, HttpMethod method, std::string_view path) {
  ApiRequest request{method, std::string(path)};
  // Methods other than GET carry an empty JSON object; a GET goes out without a body.
  if (method != HttpMethod::Get) request.body = core::json::Value(core::json::Object{});
  auto answer = co_await client.send_authorized(request);
  co_return answer;
}

asio::awaitable<ApiResult<ApiResponse>> get(const ApiClient& client, std::string_view path) {
  auto answer = co_await call(client, HttpMethod::Get, path);
  co_return answer;
}

asio::awaitable<ApiResult<AccountView>> login(const ApiClient& client, bool remember, std::string_view password = "pw") {
  // A named local lives in this coroutine's frame until post_login has finished with it.
  core::SecretString secret(password);
  auto view = co_await client.post_login("ana", secret, remember);
  co_return view;
}

// One client against one stand-in server, with a fixed wall clock and the memory store.
class ApiClientTest : public ::testing::Test {
 protected:
  // Runs the body on a new client and returns once the io_context has no work left, which includes
  // coroutines the body spawned and did not wait for. A failed ASSERT in here leaves only this
  // function: the body does not run, but the calling test goes on.
  template <class Body>
  void run(Body&& body) {
    asio::io_context io;
    asio::thread_pool blocking(1);
    auto base = normalize_server_url(server.base_url(), true);
    ASSERT_TRUE(base);
    ApiClientOptions options;
    // Reads the fixture's value at each call, so expiry depends on the test's own clock and not on
    // the machine's.
    options.clock.system_now = [this] { return Timestamp{now.load(), 0}; };
    auto client = ApiClient::create(io.get_executor(), blocking.get_executor(), *base, store, options);
    ASSERT_TRUE(client);
    std::exception_ptr failure;
    // A lambda coroutine reads its captures through the closure, so the body must outlive it; the
    // parameter of run does, until io.run() returns. An exception that leaves the coroutine is
    // only kept here and is rethrown after the pool has been joined.
    asio::co_spawn(io, body(*client), [&](std::exception_ptr e) { failure = e; });
    io.run();
    blocking.join();
    if (failure) std::rethrow_exception(failure);
  }

  // Counts over all runs of a test, since the server keeps its record between them. The comparison
  // adds 1 for a match and 0 otherwise.
  std::size_t count(std::string_view path) {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.path() == path;
    return n;
  }

  // The handler outlives this call, so it holds copies of both arguments. An hour is far above the
  // 30 seconds at which a request refreshes first, so the default causes no refresh up front.
  void serve_login(std::string access = "a1", std::int64_t access_expires = kNow + 3600) {
    server.route("POST", "/api/v1/auth/login", [=](const RecordedRequest&) {
      return ScriptedResponse::json(200, login_json(access, access_expires));
    });
  }

  StandInServer server;
  // Shared by the clients of one test, which is how a later run finds a token that an earlier one
  // stored.
  std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
  std::atomic<std::int64_t> now{kNow};
};

TEST_F(ApiClientTest, SignInSendsTheBodyInOrderAndInstallsTheSession) {
  serve_login();
  server.route("GET", "/api/v1/things", [](const RecordedRequest&) { return ScriptedResponse::json(200, "[]"); });
  run([&](ApiClient client) -> asio::awaitable<void> {
    auto view = co_await login(client, false, "pw\"1");
    EXPECT_TRUE(view);
    EXPECT_EQ(view->server, server.base_url());
    EXPECT_TRUE(view && view->account);
    if (!view || !view->account) co_return;
    EXPECT_EQ(view->account->user.username, "ana");
    EXPECT_FALSE(view->account->remembered);
    // A session already exists, so a further sign-in is a Conflict until the first one is signed
    // out.
    auto again = co_await login(client, false);
    EXPECT_EQ(again.error(), ErrorKind::Conflict);
    auto answer = co_await get(client, "things");
    EXPECT_TRUE(answer);
  });
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);  // the second sign-in sent nothing
  // Compared as raw text: a change in member order or in the escaping of the quote fails here,
  // even where the JSON would mean the same.
  EXPECT_EQ(requests[0].body, R"({"username":"ana","password":"pw\"1"})");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_FALSE(requests[0].header("authorization"));
  EXPECT_EQ(requests[1].target, "/api/v1/things");
  EXPECT_EQ(requests[1].header("authorization"), "Bearer a1");
}

TEST_F(ApiClientTest, RememberingStoresAndForgettingDeletesTheEntry) {
  serve_login();
  server.route("POST", "/api/v1/auth/logout", [](const RecordedRequest&) { return ScriptedResponse::text(204, ""); });
  run([&](ApiClient client) -> asio::awaitable<void> {
    auto view = co_await login(client, true);
    EXPECT_TRUE(view && view->account->remembered);
    // The entry is found under a key made from the server's base URL and holds the refresh token
    // r1, not the access token a1.
    auto stored = store->load_credential(credential_key(client.base_url_text()));
    EXPECT_TRUE(stored && *stored && (*stored)->expose() == "r1");
    auto out = co_await client.logout_session();
    EXPECT_TRUE(out);
    // Signing in without remembering must not bring the entry back; the count after the run is
    // still 0.
    auto view2 = co_await login(client, false);
    EXPECT_TRUE(view2);
  });
  EXPECT_EQ(store->entry_count(), 0u);
}

TEST_F(ApiClientTest, StatusMapping) {
  struct Case {
    unsigned status;
    ErrorKind kind;
  };
  // A redirect and an informational status map to Server too, so neither can pass for a success. A
  // 204, checked below, yields no error.
  const Case cases[] = {{400, ErrorKind::Invalid},  {422, ErrorKind::Invalid},     {403, ErrorKind::Unauthorized},
                        {404, ErrorKind::NotFound}, {409, ErrorKind::Conflict},    {429, ErrorKind::RateLimited},
                        {302, ErrorKind::Server},   {500, ErrorKind::Server},      {101, ErrorKind::Server}};
  for (const Case& c : cases) EXPECT_EQ(error_for_status(c.status), c.kind) << c.status;
  EXPECT_FALSE(error_for_status(204));

  serve_login();
  // The Location names a host under the reserved .invalid domain, so following it could not
  // succeed. The expected Server comes from the 302 itself.
  server.route("GET", "/api/v1/moved", [](const RecordedRequest&) {
    ScriptedResponse r = ScriptedResponse::text(302, "");
    r.headers.push_back({"Location", "https://elsewhere.invalid/"});
    return r;
  });
  server.route("GET", "/api/v1/forbidden", [](const RecordedRequest&) { return ScriptedResponse::text(403, ""); });
  server.route("GET", "/api/v1/empty", [](const RecordedRequest&) { return ScriptedResponse::text(204, ""); });
  run([&](ApiClient client) -> asio::awaitable<void> {
    auto view = co_await login(client, false);
    EXPECT_TRUE(view);
    auto moved = co_await get(client, "moved");
    EXPECT_EQ(moved.error(), ErrorKind::Server);
    auto forbidden = co_await get(client, "forbidden");
    EXPECT_EQ(forbidden.error(), ErrorKind::Unauthorized);
    auto account = co_await client.current_account();
    EXPECT_TRUE(account.account);  // a 403 keeps the session
    // A 204 is a success for the call. Only reading a record from its empty body fails, and that
    // counts as Server.
    auto empty = co_await get(client, "empty");
    EXPECT_TRUE(empty);
    auto record = co_await read_json_response<protocol::User>(*empty);
    EXPECT_EQ(record.error(), ErrorKind::Server);
  });
}

// The Date of the answer decides what a 401 means. Here the token is still valid by it, so the 401
// is not put down to expiry: no refresh is tried, the session and its remembered entry go, and the
// caller gets Unauthorized.
TEST_F(ApiClientTest, Final401EndsTheSessionWithoutRefreshWhileTheTokenIsValid) {
  serve_login();
  server.route("GET", "/api/v1/things", [](const RecordedRequest&) {
    ScriptedResponse r = ScriptedResponse::text(401, "");
    r.date = "Tue, 05 Mar 2024 09:00:00 GMT";  // the token has an hour left by this clock
    return r;
  });
  run([&](ApiClient client) -> asio::awaitable<void> {
    auto view = co_await login(client, true);
    EXPECT_TRUE(view);
    auto answer = co_await get(client, "things");
    EXPECT_EQ(answer.error(), ErrorKind::Unauthorized);
    auto account = co_await client.current_account();
    EXPECT_FALSE(account.account);
    auto after = co_await get(client, "things");
    EXPECT_EQ(after.error(), ErrorKind::Unauthorized);
  });
  EXPECT_EQ(count("/api/v1/auth/refresh"), 0u);
  EXPECT_EQ(count("/api/v1/things"), 1u);  // signed out: the second call sent nothing
  EXPECT_EQ(store->entry_count(), 0u);
}

TEST_F(ApiClientTest, ExpiredGetIsRefreshedAndSentOnceMorePostNever) {
  serve_login("a1", kNow + 3600);
  server.route("POST", "/api/v1/auth/refresh", [](const RecordedRequest&) {
    return ScriptedResponse::json(200, tokens_json("a2", "r2", kNow + 7200, kNow + 86400));
  });
  // The empty method lets one handler answer both the POST and the GET. It accepts only a2, so a
  // success proves that the refreshed token was used.
  server.route("", "/api/v1/things", [](const RecordedRequest& r) {
    ScriptedResponse answer = ScriptedResponse::text(401, "");
    answer.date = "Tue, 05 Mar 2024 11:00:00 GMT";  // by the server's clock a1 has expired
    if (r.header("authorization") == "Bearer a2") answer = ScriptedResponse::json(200, "{}");
    return answer;
  });
  run([&](ApiClient client) -> asio::awaitable<void> {
    auto view = co_await login(client, false);
    EXPECT_TRUE(view);
    // By the client's clock a1 has an hour left, so nothing is refreshed up front and the request
    // goes out. Its 401 is final although the Date shows the token as expired: sending a POST
    // again could apply its effect twice.
    auto post = co_await call(client, HttpMethod::Post, "things");
    EXPECT_EQ(post.error(), ErrorKind::Unauthorized);
  });
  EXPECT_EQ(count("/api/v1/auth/refresh"), 0u);
  EXPECT_EQ(count("/api/v1/things"), 1u);

  run([&](ApiClient client) -> asio::awaitable<void> {
    auto view = co_await login(client, false);
    EXPECT_TRUE(view);
    auto answer = co_await get(client, "things");
    EXPECT_TRUE(answer);
  });
  EXPECT_EQ(count("/api/v1/auth/refresh"), 1u);
  // The count covers both runs: the single POST, then the GET with a1 and its repeat with a2,
  // which makes 3.
  EXPECT_EQ(count("/api/v1/things"), 3u);
  EXPECT_EQ(server.requests().back().header("authorization"), "Bearer a2");
}

TEST_F(ApiClientTest, RefreshBeforeRequestAtThirtySecondsButNotThirtyOne) {
  // The limit includes 30: with 30 seconds left the token is renewed before the request goes out,
  // with 31 it is used as it stands.
  for (std::int64_t left : {30, 31}) {
    serve_login("a1", kNow + left);
    server.route("POST", "/api/v1/auth/refresh", [](const RecordedRequest&) {
      return ScriptedResponse::json(200, tokens_json("a2", "r2", kNow + 3600, kNow + 86400));
    });
    server.route("GET", "/api/v1/things", [](const RecordedRequest&) { return ScriptedResponse::json(200, "{}"); });
    // Requests of the first round stay on record, so the second has to count from here.
    std::size_t before = count("/api/v1/auth/refresh");
    run([&](ApiClient client) -> asio::awaitable<void> {
      auto view = co_await login(client, false);
      EXPECT_TRUE(view);
      auto answer = co_await get(client, "things");
      EXPECT_TRUE(answer);
    });
    EXPECT_EQ(count("/api/v1/auth/refresh") - before, left == 30 ? 1u : 0u) << left;
    EXPECT_EQ(server.requests().back().header("authorization"), left == 30 ? "Bearer a2" : "Bearer a1");
  }
}

TEST_F(ApiClientTest, RefreshOutcomes) {
  // The refresh token expires exactly now: no request, session cleared.
  server.route("POST", "/api/v1/auth/login", [](const RecordedRequest&) {
    // The access token has 10 seconds left, within the 30-second limit, so a refresh is due. The
    // refresh token's expiry equals the current time, and that already counts as expired.
    return ScriptedResponse::json(
        200, fmt::format(R"({{"user":{},"tokens":{}}})", kAna, tokens_json("a1", "r1", kNow + 10, kNow)));
  });
  run([&](ApiClient client) -> asio::awaitable<void> {
    auto view = co_await login(client, false);
    EXPECT_TRUE(view);
    auto answer = co_await get(client, "things");
    EXPECT_EQ(answer.error(), ErrorKind::Unauthorized);
  });
  EXPECT_EQ(count("/api/v1/auth/refresh"), 0u);

  struct Case {
    unsigned status;
    ErrorKind kind;
    bool session_kept;
  };
  // A 403 refuses the refresh token and ends the session. A 500 or 429 says nothing about the
  // token, so the session stays for a later try. In each case the caller gets the error of the
  // refresh instead of an answer to its own request.
  for (const Case& c : {Case{403, ErrorKind::Unauthorized, false}, Case{500, ErrorKind::Server, true},
                        Case{429, ErrorKind::RateLimited, true}}) {
    // With 5 seconds left, the request below has to refresh first.
    serve_login("a1", kNow + 5);
    server.route("POST", "/api/v1/auth/refresh", [c](const RecordedRequest&) { return ScriptedResponse::text(c.status, ""); });
    run([&](ApiClient client) -> asio::awaitable<void> {
      auto view = co_await login(client, false);
      EXPECT_TRUE(view);
      auto answer = co_await get(client, "things");
      EXPECT_EQ(answer.error(), c.kind) << c.status;
      auto account = co_await client.current_account();
      EXPECT_EQ(account.account.has_value(), c.session_kept) << c.status;
    });
  }
}

TEST_F(ApiClientTest, RememberedRefreshThatCannotBeStoredRevokesTheNewTokens) {
  serve_login("a1", kNow + 5);
  server.route("POST", "/api/v1/auth/refresh", [](const RecordedRequest&) {
    return ScriptedResponse::json(200, tokens_json("a2", "r2", kNow + 3600, kNow + 86400));
  });
  server.route("POST", "/api/v1/auth/logout", [](const RecordedRequest&) { return ScriptedResponse::text(204, ""); });
  run([&](ApiClient client) -> asio::awaitable<void> {
    auto view = co_await login(client, true);
    EXPECT_TRUE(view);
    // The store fails only after the sign-in has saved r1, so the failure hits the saving of r2.
    store->set_unavailable(true);
    auto answer = co_await get(client, "things");
    // The server did issue new tokens, but a remembered session whose new token cannot be saved is
    // given up: the caller gets Vault and is signed out.
    EXPECT_EQ(answer.error(), ErrorKind::Vault);
    auto account = co_await client.current_account();
    EXPECT_FALSE(account.account);
  });
  ASSERT_EQ(count("/api/v1/auth/logout"), 1u);
  for (const auto& r : server.requests()) {
    if (r.path() == "/api/v1/auth/logout") {
      // The header shows that the logout is sent for the pair just received, not for the a1 it
      // replaced.
      EXPECT_EQ(r.header("authorization"), "Bearer a2");
    }
  }
}

TEST_F(ApiClientTest, RestoreOutcomes) {
  // Gives the key the client derives from its own address, so a token stored under it is the one
  // restore_session finds.
  auto key = [&] { return credential_key(server.base_url()); };
  // No stored entry: signed out, nothing sent.
  run([&](ApiClient client) -> asio::awaitable<void> {
    auto view = co_await client.restore_session();
    EXPECT_TRUE(view && !view->account);
  });
  EXPECT_EQ(server.request_count(), 0u);

  // The server refuses the stored token: the entry goes, StoredSession.
  ASSERT_TRUE(store->store_credential(key(), core::SecretString("old")));
  server.route("POST", "/api/v1/auth/refresh", [](const RecordedRequest&) { return ScriptedResponse::text(401, ""); });
  run([&](ApiClient client) -> asio::awaitable<void> {
    auto view = co_await client.restore_session();
    // A refused stored token has its own error, so a caller can tell it from the Unauthorized of
    // an ordinary call.
    EXPECT_EQ(view.error(), ErrorKind::StoredSession);
  });
  EXPECT_EQ(store->entry_count(), 0u);
  EXPECT_EQ(server.requests().back().body, R"({"refresh_token":"old"})");

  // auth/me unreachable: Network, the entry keeps the rotated token.
  ASSERT_TRUE(store->store_credential(key(), core::SecretString("old")));
  server.route("POST", "/api/v1/auth/refresh", [](const RecordedRequest&) {
    return ScriptedResponse::json(200, tokens_json("a2", "r2", kNow + 3600, kNow + 86400));
  });
  server.route("GET", "/api/v1/auth/me", [](const RecordedRequest&) {
    ScriptedResponse r;
    r.close_without_answer = true;
    return r;
  });
  // The refresh succeeds and only the question for the account fails, so the error is Network and
  // not StoredSession.
  run([&](ApiClient client) -> asio::awaitable<void> {
    auto view = co_await client.restore_session();
    EXPECT_EQ(view.error(), ErrorKind::Network);
  });
  auto rotated = store->load_credential(key());
  ASSERT_TRUE(rotated && *rotated);
  // The rotated token is saved even though the restore as a whole failed. Were the entry still
  // old, the next restore would present a token that has already been exchanged.
  EXPECT_EQ((*rotated)->expose(), "r2");

  // Everything answers: a remembered session with the account from auth/me.
  server.route("GET", "/api/v1/auth/me", [](const RecordedRequest& r) {
    return r.header("authorization") == "Bearer a2" ? ScriptedResponse::json(200, std::string(kAna))
                                                    : ScriptedResponse::text(401, "");
  });
  // Starts from the r2 that the failed run left in the store. The refresh route still hands out
  // a2, the one token auth/me accepts here.
  run([&](ApiClient client) -> asio::awaitable<void> {
    auto view = co_await client.restore_session();
    EXPECT_TRUE(view && view->account);
    if (!view || !view->account) co_return;
    EXPECT_TRUE(view->account->remembered);
    EXPECT_EQ(view->account->user.display_name, "Ana");
  });
}

TEST_F(ApiClientTest, SignOutOutcomes) {
  // Already signed out: nothing sent, entry deleted, success.
  ASSERT_TRUE(store->store_credential(credential_key(server.base_url()), core::SecretString("old")));
  // Signing out without a session still has to clear the entry, or the next restore would find the
  // old token and try to sign in with it.
  run([&](ApiClient client) -> asio::awaitable<void> {
    auto out = co_await client.logout_session();
    EXPECT_TRUE(out);
  });
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(store->entry_count(), 0u);

  struct Case {
    bool unreachable;
    unsigned status;
    std::optional<ErrorKind> kind;
  };
  // The session and the entry go in all four cases; only the result differs. A 401 counts as
  // success, as the server no longer accepts the token anyway. A dropped connection or a 500 gives
  // OfflineLogout: signed out on this side, without the server's confirmation.
  for (const Case& c : {Case{true, 0, ErrorKind::OfflineLogout}, Case{false, 401, std::nullopt},
                        Case{false, 500, ErrorKind::OfflineLogout}, Case{false, 204, std::nullopt}}) {
    serve_login();
    server.route("POST", "/api/v1/auth/logout", [c](const RecordedRequest&) {
      ScriptedResponse r = ScriptedResponse::text(c.status, "");
      // When the connection closes without an answer the status plays no part, hence the 0 in the
      // first case.
      r.close_without_answer = c.unreachable;
      return r;
    });
    run([&](ApiClient client) -> asio::awaitable<void> {
      auto view = co_await login(client, true);
      EXPECT_TRUE(view);
      auto out = co_await client.logout_session();
      if (c.kind) {
        EXPECT_EQ(out.error(), *c.kind);
      } else {
        EXPECT_TRUE(out);
      }
      auto account = co_await client.current_account();
      EXPECT_FALSE(account.account);
    });
    EXPECT_EQ(store->entry_count(), 0u);
  }
}

TEST_F(ApiClientTest, Passwords) {
  server.route("POST", "/api/v1/auth/password/setup", [](const RecordedRequest&) { return ScriptedResponse::text(200, ""); });
  serve_login();
  server.route("POST", "/api/v1/auth/password/change", [](const RecordedRequest&) { return ScriptedResponse::text(204, ""); });
  run([&](ApiClient client) -> asio::awaitable<void> {
    core::SecretString code("CODE-1"), old_password("alt"), new_password("neu");
    // Setting a password up works while signed out, because the setup code takes the place of a
    // session. Changing one without a session is Unauthorized.
    auto setup = co_await client.setup_password(code, new_password);
    EXPECT_TRUE(setup);
    auto signed_out = co_await client.change_password(old_password, new_password);
    EXPECT_EQ(signed_out.error(), ErrorKind::Unauthorized);
    auto view = co_await login(client, true, "alt");
    EXPECT_TRUE(view);
    // A successful change also ends the session and removes the remembered entry, so the next use
    // needs a new sign-in.
    auto changed = co_await client.change_password(old_password, new_password);
    EXPECT_TRUE(changed);
    auto account = co_await client.current_account();
    EXPECT_FALSE(account.account);
  });
  auto requests = server.requests();
  EXPECT_EQ(requests[0].body, R"({"setup_code":"CODE-1","password":"neu"})");
  EXPECT_EQ(requests.back().body, R"({"previous_password":"alt","password":"neu"})");
  EXPECT_EQ(requests.back().header("authorization"), "Bearer a1");
  EXPECT_EQ(store->entry_count(), 0u);
}

TEST_F(ApiClientTest, BodyLimits) {
  serve_login();
  // Exactly 100 bytes against a limit of 100 still pass; the limit is the largest size allowed.
  server.route("GET", "/api/v1/exact", [](const RecordedRequest&) { return ScriptedResponse::sized(100); });
  // The head announces 101 bytes and no body follows, so the refusal has to rest on the declared
  // length. A reader that first waited for the bytes would be stuck here.
  server.route("GET", "/api/v1/declared", [](const RecordedRequest&) {
    ScriptedResponse r = ScriptedResponse::sized(0);
    r.declared_length = 101;
    r.stall_after_head = true;
    return r;
  });
  // A chunked body announces no total, so the limit can only take effect during the read: ten
  // chunks of 10 bytes reach 100, and the one byte left goes over.
  server.route("GET", "/api/v1/chunked", [](const RecordedRequest&) {
    ScriptedResponse r = ScriptedResponse::sized(101);
    r.chunked = true;
    r.chunk_size = 10;
    return r;
  });
  run([&](ApiClient client) -> asio::awaitable<void> {
    auto view = co_await login(client, false);
    EXPECT_TRUE(view);
    auto exact = co_await get(client, "exact");
    auto body = co_await read_body_limited(*exact, 100);
    EXPECT_EQ(body.value().size(), 100u);
    auto declared = co_await get(client, "declared");
    auto refused = co_await read_body_limited(*declared, 100);
    EXPECT_EQ(refused.error(), ErrorKind::Server);
    auto chunked = co_await get(client, "chunked");
    auto over = co_await read_body_limited(*chunked, 100);
    EXPECT_EQ(over.error(), ErrorKind::Server);
  });
}

#if defined(__SANITIZE_ADDRESS__)
// After sign-out the session's token buffers are freed wiped. (ASan keeps freed blocks
// in quarantine; their first 16 bytes are its own bookkeeping and are skipped.)
TEST_F(ApiClientTest, SignOutLeavesNoTokenInFreedMemory) {
  // The text has 40 characters, so 24 are left to check once the first 16 are skipped.
  const std::string access = "access-token-0123456789-abcdefghijklmnop";
  serve_login(access);
  server.route("POST", "/api/v1/auth/logout", [](const RecordedRequest&) { return ScriptedResponse::text(204, ""); });
  const char* access_buffer = nullptr;
  run([&](ApiClient client) -> asio::awaitable<void> {
    auto view = co_await login(client, false);
    EXPECT_TRUE(view);
    {
      // The inner scope releases the lock before logout_session, which works on the same session.
      SessionLock lock = co_await client.lock_session();
      if (!lock.slot()) co_return;
      // Only the address is kept. The buffer is looked at after the run, when it has been freed.
      access_buffer = lock.slot()->access_token.data();
    }
    auto out = co_await client.logout_session();
    EXPECT_TRUE(out);
  });
  // Also catches the early return above, where no session was found and the rest of the check
  // would read from null.
  ASSERT_NE(access_buffer, nullptr);
  // A freed block is poisoned, and reading it would be reported as an error. It is opened for the
  // copy and poisoned again afterwards, so later stray reads are still caught.
  auto tail = [](const char* buffer, std::size_t size) {
    __asan_unpoison_memory_region(buffer, size);
    std::string text(buffer + 16, size - 16);
    __asan_poison_memory_region(buffer, size);
    return text;
  };
  EXPECT_EQ(tail(access_buffer, access.size()), std::string(access.size() - 16, '\0'));
}
#endif

TEST_F(ApiClientTest, WholeAnswersHaveACeiling) {
  serve_login();
  server.route("GET", "/api/v1/huge", [](const RecordedRequest&) {
    ScriptedResponse r = ScriptedResponse::sized(0);
    // One byte over the limit and no body after the head: the refusal must come from the declared
    // length, without reading that much.
    r.declared_length = kRecordAnswerLimit + 1;
    r.stall_after_head = true;
    return r;
  });
  run([&](ApiClient client) -> asio::awaitable<void> {
    auto view = co_await login(client, false);
    EXPECT_TRUE(view);
    auto answer = co_await get(client, "huge");
    // The call succeeds as soon as the head is in, since the body is read later. The ceiling
    // applies only when the record is read from the answer.
    EXPECT_TRUE(answer);
    if (!answer) co_return;
    auto record = co_await read_json_response<protocol::User>(*answer);
    EXPECT_EQ(record.error(), ErrorKind::Server);
  });
}

TEST_F(ApiClientTest, CallsOfOneServerAreSentOneAfterTheOther) {
  serve_login();
  std::atomic<int> in_flight{0};
  std::atomic<int> most{0};
  std::atomic<int> done{0};
  server.route("GET", "/api/v1/slow", [&](const RecordedRequest&) {
    // Counts the handlers running at the same moment. Each stays for 50 ms, long enough for calls
    // sent in parallel to meet and push the highest count above 1.
    int n = ++in_flight;
    most = std::max(most.load(), n);
    std::this_thread::sleep_for(50ms);
    --in_flight;
    return ScriptedResponse::json(200, "{}");
  });
  run([&](ApiClient client) -> asio::awaitable<void> {
    auto view = co_await login(client, false);
    EXPECT_TRUE(view);
    auto executor = co_await asio::this_coro::executor;
    for (int i = 0; i < 3; ++i) {
      // The lambda itself is passed, not the coroutine it returns: Asio then keeps the closure,
      // and with it the captured client, alive while the coroutine runs. Calling a temporary
      // lambda here would leave its captures dangling after this statement.
      asio::co_spawn(
          executor,
          [client, &done]() -> asio::awaitable<void> {
            auto answer = co_await get(client, "slow");
            EXPECT_TRUE(answer);
            ++done;
          },
          asio::detached);
    }
    // The body ends while the three calls are still under way. run returns only after the
    // io_context has finished them, so the checks below see the final counts.
    co_return;
  });
  EXPECT_EQ(done.load(), 3);
  EXPECT_EQ(count("/api/v1/slow"), 3u);
  EXPECT_EQ(most.load(), 1);
}

}  // namespace
}  // namespace quarn::sender_client
