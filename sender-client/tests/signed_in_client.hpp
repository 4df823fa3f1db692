#pragma once

// A client signed in to a stand-in server, for the tests of the endpoint operations:
// `run` signs in first and then hands the client to the test's coroutine; the sign-in
// request is left out of `sent()`.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>

#include "quarn/core/time.hpp"
#include "quarn/sender_client/api_client.hpp"
#include "quarn/sender_client/server_address.hpp"
#include "quarn/test_support/stand_in_server.hpp"

namespace quarn::sender_client::testkit {

using test_support::RecordedRequest;
using test_support::ScriptedResponse;
using test_support::StandInServer;

inline constexpr std::int64_t kNow = 1'709'629'200;  // 2024-03-05T09:00:00Z

inline constexpr std::string_view kAna =
    R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","organization_id":"11111111-2222-4333-8444-555555555555",)"
    R"("username":"ana","email":"ana@example.org","display_name":"Ana","status":"active"})";

// The kind a call failed with; none for a success.
template <class T>
std::optional<ErrorKind> failure(const ApiResult<T>& result) {
  if (result) return std::nullopt;
  return result.error();
}

// The server's answer to Ana's sign-in: an access token for an hour, a refresh token for a day.
inline std::string login_json() {
  return fmt::format(R"({{"user":{},"tokens":{{"access_token":"a1","refresh_token":"r1",)"
                     R"("access_expires_at":"{}","refresh_expires_at":"{}"}}}})",
                     kAna, core::Timestamp{kNow + 3600, 0}.to_rfc3339(), core::Timestamp{kNow + 86400, 0}.to_rfc3339());
}

class SignedInClientTest : public ::testing::Test {
 protected:
  SignedInClientTest() {
    server.route("POST", "/api/v1/auth/login",
                 [](const RecordedRequest&) { return ScriptedResponse::json(200, login_json()); });
  }

  template <class Body>
  void run(Body&& body) {
    asio::io_context io;
    asio::thread_pool blocking(1);
    auto base = normalize_server_url(server.base_url(), true);
    ASSERT_TRUE(base);
    ApiClientOptions options;
    options.clock.system_now = [this] { return core::Timestamp{now.load(), 0}; };
    auto client = ApiClient::create(io.get_executor(), blocking.get_executor(), *base, store, options);
    ASSERT_TRUE(client);
    std::exception_ptr failure;
    auto signed_in = [&body](ApiClient api) -> asio::awaitable<void> {
      core::SecretString password("pw");
      auto view = co_await api.post_login("ana", password, false);
      EXPECT_TRUE(view);
      if (!view) co_return;
      co_await body(api);
    };
    asio::co_spawn(io, signed_in(*client), [&](std::exception_ptr e) { failure = e; });
    io.run();
    blocking.join();
    if (failure) std::rethrow_exception(failure);
  }

  // A route that always gives the same JSON answer.
  void serve(std::string method, std::string path, unsigned status, std::string body) {
    server.route(std::move(method), "/api/v1/" + path, [status, body](const RecordedRequest&) {
      return ScriptedResponse::json(status, body);
    });
  }

  // Every request after the sign-in, in arrival order.
  std::vector<RecordedRequest> sent() const {
    std::vector<RecordedRequest> out;
    for (auto& r : server.requests()) {
      if (r.path() != "/api/v1/auth/login") out.push_back(r);
    }
    return out;
  }

  std::size_t count(std::string_view path) const {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.path() == path;
    return n;
  }

  StandInServer server;
  std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
  std::atomic<std::int64_t> now{kNow};
};

}  // namespace quarn::sender_client::testkit
