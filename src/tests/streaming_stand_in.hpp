/*
 * Scripts the answers a streaming group gets when it asks about its space and broadcast. A test
 * builds a BroadcastServer, takes a signed-in client from it, and then edits the script while
 * requests arrive. Handlers copy the script under a mutex, so an edit takes effect from the next
 * request that is answered. The request counts come from the server's own record and let a test
 * see that polling has happened.
 */
#pragma once

// The server side of the broadcast check for streaming tests: a stand-in server that
// signs a client in and answers "event-spaces/{space}" and
// "event-spaces/{space}/broadcasts/{broadcast}" from a state the test changes while the
// group runs (space status, current broadcast, broadcast status, a requested end, a
// delay before the answer).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>

#include "quarn/app/streaming/stream_group_state.hpp"
#include "quarn/core/time.hpp"
#include "quarn/sender_client/api_client.hpp"
#include "quarn/sender_client/credential_store.hpp"
#include "quarn/sender_client/server_address.hpp"
#include "quarn/test_support/stand_in_server.hpp"
#include "streaming_test_support.hpp"

namespace quarn::app::testing {

using test_support::RecordedRequest;
using test_support::ScriptedResponse;

// Used for both the signed-in user and every space and broadcast, so the organization ids in the
// answers agree.
inline constexpr std::string_view kOrganization = "11111111-2222-4333-8444-555555555555";
// Inserted as a format argument, so its braces stay single here; fmt does not parse the text of
// arguments.
inline constexpr std::string_view kEmptyConfig =
    R"({"sources":[],"channels":[],"listener_archive":false,"listener_downloads":false})";

// The defaults describe a live broadcast in an active space with no end requested, so a test sets
// only what differs.
struct BroadcastScript {
  std::string space_status = "active";
  // Starts empty, and an empty id is sent as JSON null, so a test that needs its broadcast to be
  // the current one has to set it.
  std::optional<core::Uuid> current_broadcast_id;  // the broadcast's own id unless changed
  std::string event_status = "live";
  bool end_requested = false;
  std::chrono::milliseconds delay{0};
  // Applies to the space request only. Any value but 200 returns a short error body at once,
  // without the delay; broadcast requests still get 200.
  unsigned space_http_status = 200;
};

// The route handler keeps a pointer to this object, so it must stay where it was built; the mutex
// member already rules out copying and moving.
class BroadcastServer {
 public:
  BroadcastServer() {
    // Name and password are not looked at: every login succeeds. The expiry times are computed per
    // request, one hour and one day ahead, so the client receives tokens that are still valid.
    server.route("POST", "/api/v1/auth/login", [](const RecordedRequest&) {
      const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
      const std::string expires = core::Timestamp{now + 3600, 0}.to_rfc3339();
      const std::string refresh_expires = core::Timestamp{now + 86400, 0}.to_rfc3339();
      // Doubled braces come out as single ones in the JSON. The plain {} are filled in order:
      // organization, access expiry, refresh expiry.
      return ScriptedResponse::json(
          200, fmt::format(R"({{"user":{{"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","organization_id":"{}",)"
                           R"("username":"ana","email":"ana@example.org","display_name":"Ana","status":"active"}},)"
                           R"("tokens":{{"access_token":"a1","refresh_token":"r1",)"
                           R"("access_expires_at":"{}","refresh_expires_at":"{}"}}}})",
                           kOrganization, expires, refresh_expires));
    });
    server.route_prefix("GET", "/api/v1/event-spaces/", [this](const RecordedRequest& request) {
      return answer(request);
    });
  }

  BroadcastScript script() const {
    std::lock_guard lock(mutex_);
    return script_;
  }
  void set(const BroadcastScript& script) {
    std::lock_guard lock(mutex_);
    script_ = script;
  }
  // Edits the script in place under one lock, so no other update is lost between reading and
  // writing, as could happen with script() followed by set(). The callback must not call script(),
  // set() or change() itself: the mutex is not recursive.
  template <class Change>
  void change(Change&& change) {
    std::lock_guard lock(mutex_);
    change(script_);
  }

  // Requests for the space and for the broadcast so far.
  std::size_t space_requests() const { return count(false); }
  std::size_t broadcast_requests() const { return count(true); }

  // A client signed in to this server; its requests run on `io`.
  sender_client::ApiClient signed_in_client(boost::asio::io_context& io, boost::asio::thread_pool& blocking) {
    auto base = sender_client::normalize_server_url(server.base_url(), true);
    EXPECT_TRUE(base.has_value());
    auto client = sender_client::ApiClient::create(io.get_executor(), blocking.get_executor(), *base,
                                                   std::make_shared<sender_client::MemoryCredentialStore>());
    EXPECT_TRUE(client.has_value());
    auto sign_in = [&]() -> boost::asio::awaitable<void> {
      core::SecretString password("pw");
      auto view = co_await client->post_login("ana", password, false);
      EXPECT_TRUE(view.has_value());
    };
    // Drives `io` from the calling thread until the login is done, so the references the coroutine
    // captured stay valid for its whole run.
    run_on_io(io, sign_in);
    return *client;
  }

  // The same for a client whose requests run on a pool that is already running.
  sender_client::ApiClient signed_in_client(const boost::asio::any_io_executor& executor,
                                            const boost::asio::any_io_executor& blocking) {
    auto base = sender_client::normalize_server_url(server.base_url(), true);
    EXPECT_TRUE(base.has_value());
    auto client = sender_client::ApiClient::create(executor, blocking, *base,
                                                   std::make_shared<sender_client::MemoryCredentialStore>());
    EXPECT_TRUE(client.has_value());
    // Takes the client by value, so the coroutine frame owns its copy. The login happens on that
    // copy while *client is returned, so this relies on copies sharing the session. The result is
    // handed back so that the check runs in the calling thread.
    auto sign_in = [](sender_client::ApiClient api) -> boost::asio::awaitable<bool> {
      core::SecretString password("pw");
      auto view = co_await api.post_login("ana", password, false);
      co_return view.has_value();
    };
    // get() blocks until the login ends. Calling this from the executor's only thread would wait
    // forever.
    EXPECT_TRUE(boost::asio::co_spawn(executor, sign_in(*client), boost::asio::use_future).get());
    return *client;
  }

  test_support::StandInServer server;

 private:
  std::size_t count(bool broadcasts) const {
    std::size_t n = 0;
    for (const auto& r : server.requests()) {
      if (!r.path().starts_with("/api/v1/event-spaces/")) continue;
      // Adds 1 when the kind of path matches the kind asked for. A path with "/broadcasts/" adds 1
      // for count(true) and 0 for count(false); logins were skipped above.
      n += (r.path().find("/broadcasts/") != std::string_view::npos) == broadcasts;
    }
    return n;
  }

  ScriptedResponse answer(const RecordedRequest& request) {
    // One copy serves the whole answer, so a change made meanwhile cannot mix two states in one
    // body.
    const BroadcastScript s = script();
    // "/api/v1/event-spaces/{space}" or ".../{space}/broadcasts/{broadcast}"
    const std::string_view path = request.path().substr(std::string_view("/api/v1/event-spaces/").size());
    const std::size_t slash = path.find('/');
    // Without a slash, find() gives npos and substr() takes the whole rest as the space id. For
    // "S/broadcasts/B" the id is "S". Ids are echoed back and not checked, so any space or
    // broadcast exists.
    const std::string space_id(path.substr(0, slash));
    std::string body;
    ScriptedResponse response;
    if (slash == std::string_view::npos) {
      if (s.space_http_status != 200) return ScriptedResponse::json(s.space_http_status, R"({"error":"no"})");
      // The last placeholder has no quotes in the format, so the argument brings its own or is a
      // bare null.
      body = fmt::format(
          R"({{"id":"{}","organization_id":"{}","title":"Messe","status":"{}","revision":3,"config":{},)"
          R"("access_mode":"public","next_scheduled_at":null,"current_broadcast_id":{}}})",
          space_id, kOrganization, s.space_status, kEmptyConfig,
          s.current_broadcast_id ? fmt::format("\"{}\"", s.current_broadcast_id->to_string()) : std::string("null"));
    } else {
      const std::string broadcast_id(path.substr(path.rfind('/') + 1));
      body = fmt::format(
          R"({{"id":"{}","organization_id":"{}","title":"Gottesdienst","status":"{}","revision":1,"config":{},)"
          R"("ai_mode":"translation","access_mode":"public","end_requested_at":{}}})",
          broadcast_id, kOrganization, s.event_status, kEmptyConfig,
          s.end_requested ? std::string(R"("2024-03-05T09:00:00Z")") : std::string("null"));
    }
    response = ScriptedResponse::json(200, body);
    response.delay_before_head = s.delay;
    return response;
  }

  // Mutable so that the const script() can lock it.
  mutable std::mutex mutex_;
  BroadcastScript script_;
};

}  // namespace quarn::app::testing
