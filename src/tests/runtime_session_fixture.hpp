#pragma once

// A runtime state wired to a stand-in server, for the tests of sign-in, event selection
// and stopping activity: the state's executor is the fixture's io_context, its
// blocking pool a thread of its own, its credential store in memory, its audio system
// synthetic and its settings folder a fresh temporary folder. `run` drives one
// coroutine of the runtime to its end.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>

#include "quarn/app/runtime/runtime_loop.hpp"
#include "quarn/app/runtime/runtime_state.hpp"
#include "quarn/audio/synthetic_host.hpp"
#include "quarn/core/time.hpp"
#include "quarn/protocol/server_profiles.hpp"
#include "quarn/sender_client/api_client.hpp"
#include "quarn/sender_client/credential_store.hpp"
#include "quarn/sender_client/server_address.hpp"
#include "quarn/test_support/stand_in_server.hpp"
#include "test_ids.hpp"

namespace quarn::app::testkit {

namespace asio = boost::asio;
using core::ErrorKind;
using test_support::RecordedRequest;
using test_support::ScriptedResponse;
using test_support::StandInServer;

inline constexpr std::string_view kOrg = "11111111-2222-4333-8444-555555555555";
inline constexpr std::string_view kAnaId = "67e55044-10b1-426f-9247-bb680e5fe0c8";
inline constexpr std::string_view kSourceA = "9b2e4f4c-3c1a-4f5e-9d8e-1a2b3c4d5e6f";
inline constexpr std::string_view kSourceB = "5d0c6c2e-7f4b-4a5e-8e3c-2b1a0f9e8d7c";

inline std::string user_json(std::string_view display_name = "Ana") {
  return fmt::format(R"({{"id":"{}","organization_id":"{}","username":"ana","email":"ana@example.org",)"
                     R"("display_name":"{}","status":"active"}})",
                     kAnaId, kOrg, display_name);
}

inline std::string tokens_json(std::string_view access, std::string_view refresh) {
  const auto now = core::Timestamp::now();
  return fmt::format(R"({{"access_token":"{}","refresh_token":"{}","access_expires_at":"{}",)"
                     R"("refresh_expires_at":"{}"}})",
                     access, refresh, core::Timestamp{now.seconds + 3600, 0}.to_rfc3339(),
                     core::Timestamp{now.seconds + 86400, 0}.to_rfc3339());
}

// One source with one direct listener channel; `source` tells two configurations apart.
inline std::string config_json(std::string_view source) {
  return fmt::format(
      R"({{"sources":[{{"id":"{0}","label":"Bühne","language":"de","input_channels":[0],"gains":[1.0],)"
      R"("output_format":"mono"}}],"channels":[{{"id":"a3bb189e-8bf9-4888-9912-ace4e6543002","label":"Deutsch",)"
      R"("language":"de","route":{{"kind":"direct","source_id":"{0}"}}}}],)"
      R"("listener_archive":false,"listener_downloads":false}})",
      source);
}

struct SpaceRecord {
  core::Uuid id;
  std::string title = "Messe";
  std::string status = "active";
  std::optional<core::Uuid> broadcast;
  std::string source{kSourceA};
  std::string organization{kOrg};
};

inline std::string space_json(const SpaceRecord& record) {
  return fmt::format(R"({{"id":"{}","organization_id":"{}","title":"{}","status":"{}","revision":3,"config":{},)"
                     R"("access_mode":"public","next_scheduled_at":null,"current_broadcast_id":{}}})",
                     record.id.to_string(), record.organization, record.title, record.status,
                     config_json(record.source),
                     record.broadcast ? fmt::format("\"{}\"", record.broadcast->to_string()) : std::string("null"));
}

struct EventRecord {
  core::Uuid id;
  std::string status = "live";
  std::string source{kSourceB};
  std::string organization{kOrg};
  std::string extra;  // further members, each with a leading comma
};

inline std::string event_json(const EventRecord& record) {
  return fmt::format(
      R"({{"id":"{}","organization_id":"{}","title":"Gottesdienst","status":"{}","revision":4,"config":{},)"
      R"("ai_mode":"translation","access_mode":"public","started_at":"2024-03-05T08:00:00Z"{}}})",
      record.id.to_string(), record.organization, record.status, config_json(record.source), record.extra);
}

// "GET /api/v1/..." for each request, in arrival order.
inline std::vector<std::string> request_lines(const StandInServer& server) {
  std::vector<std::string> lines;
  for (const auto& request : server.requests()) lines.push_back(request.method + " " + request.target);
  return lines;
}

inline audio::SyntheticDeviceSpec synthetic_device(std::string id, bool capture) {
  audio::SyntheticDeviceSpec device;
  device.id = id;
  device.name = "Gerät " + id;
  device.capture = capture;
  device.playback = !capture;
  (capture ? device.input_ranges : device.output_ranges)
      .push_back(audio::ConfigRange{audio::SampleFormat::F32, 2, 48000, 48000});
  return device;
}

class RuntimeSessionTest : public ::testing::Test {
 protected:
  RuntimeSessionTest() {
    char folder_template[] = "/tmp/quarn-runtime-test-XXXXXX";
    const char* made = ::mkdtemp(folder_template);
    EXPECT_NE(made, nullptr);
    folder = made ? made : "/tmp";
    state.emplace(make_state());
  }

  ~RuntimeSessionTest() override {
    state.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  RuntimeState make_state() {
    RuntimeSetup setup;
    setup.executor = io.get_executor();
    setup.blocking = blocking.get_executor();
    setup.settings_folder = folder;
    setup.credential_store = store;
    setup.audio_system = audio_system;
    return new_runtime_state(std::move(setup));
  }

  // Runs `task` on the io_context until it has ended and hands back its value. The
  // context is stopped then, so work left behind on purpose cannot hold the test.
  template <class T>
  T run(asio::awaitable<T> task) {
    std::optional<T> value;
    std::exception_ptr failure;
    asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T result) {
      failure = e;
      if (!e) value.emplace(std::move(result));
      io.stop();
    });
    io.restart();
    io.run();
    if (failure) std::rethrow_exception(failure);
    EXPECT_TRUE(value.has_value());
    return std::move(*value);
  }

  void run(asio::awaitable<void> task) {
    bool ended = false;
    std::exception_ptr failure;
    asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) {
      failure = e;
      ended = true;
      io.stop();
    });
    io.restart();
    io.run();
    if (failure) std::rethrow_exception(failure);
    EXPECT_TRUE(ended);
  }

  // What the device listing answers in this build: the sign-in goes past it only when
  // it succeeds, so tests of the later steps expect either its failure or their own
  // outcome.
  std::expected<void, ErrorKind> device_listing() {
    RuntimeState probe = make_state();
    return run(refresh_device_lists(probe));
  }

  // The server's canonical address, the server key of its profile.
  std::string server_key(const StandInServer& on) const {
    return sender_client::normalize_server_url(on.base_url(), true).value().href();
  }

  static protocol::ServerProfiles profiles_for(const StandInServer& on, std::string name = "Lokal") {
    protocol::ServerProfiles profiles;
    profiles.active_id = core::Uuid::new_v4();
    profiles.profiles.push_back(protocol::ServerProfile{profiles.active_id, std::move(name), on.base_url()});
    return profiles;
  }

  void serve(StandInServer& on, std::string method, std::string path, unsigned status, std::string body) {
    on.route(std::move(method), "/api/v1/" + path,
             [status, body](const RecordedRequest&) { return ScriptedResponse::json(status, body); });
  }

  void serve_login(StandInServer& on, std::string access = "a1", std::string display_name = "Ana") {
    on.route("POST", "/api/v1/auth/login", [access, display_name](const RecordedRequest&) {
      return ScriptedResponse::json(
          200, fmt::format(R"({{"user":{},"tokens":{}}})", user_json(display_name), tokens_json(access, "r1")));
    });
  }

  // Signs the state in directly (as a finished sign-in leaves it), for the tests that
  // start after it.
  void sign_in(StandInServer& on) {
    auto base = sender_client::normalize_server_url(on.base_url(), true);
    ASSERT_TRUE(base);
    auto client = sender_client::ApiClient::create(io.get_executor(), blocking.get_executor(), *base, store);
    ASSERT_TRUE(client);
    serve_login(on);
    auto view = run(sign_in_through(*client));
    ASSERT_TRUE(view && view->account);
    state->api_client = *client;
    state->snapshot.account = view->account->user;
    state->snapshot.server_key = view->server;
  }

  static asio::awaitable<sender_client::ApiResult<sender_client::AccountView>> sign_in_through(
      sender_client::ApiClient client) {
    core::SecretString password("pw");
    auto view = co_await client.post_login("ana", password, false);
    co_return view;
  }

  asio::io_context io;
  asio::thread_pool blocking{1};
  std::shared_ptr<sender_client::MemoryCredentialStore> store =
      std::make_shared<sender_client::MemoryCredentialStore>();
  std::shared_ptr<audio::SyntheticAudioSystem> audio_system =
      audio::SyntheticAudioSystem::windows({synthetic_device("{mic}", true), synthetic_device("{desk}", false)});
  std::filesystem::path folder;
  StandInServer server;
  std::optional<RuntimeState> state;
};

}  // namespace quarn::app::testkit
