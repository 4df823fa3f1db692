#pragma once

// A runtime state signed in to a stand-in server, for the tests of the command arms:
// `run_with_state` signs in, builds the state around the client (account, server key,
// client cache) and hands it to the test's coroutine.

#include <filesystem>
#include <memory>
#include <string>

#include <boost/asio/this_coro.hpp>

#include "quarn/app/runtime/command_handler.hpp"
#include "quarn/app/runtime/runtime_state.hpp"
#include "signed_in_client.hpp"

namespace quarn::app::testkit {

namespace asio = boost::asio;
using sender_client::testkit::kAna;

class SignedInRuntimeTest : public sender_client::testkit::SignedInClientTest {
 protected:
  SignedInRuntimeTest() {
    folder = std::filesystem::temp_directory_path() /
             ("quarn-runtime-" + core::Uuid::new_v4().to_string());
    std::filesystem::create_directories(folder);
  }
  ~SignedInRuntimeTest() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  template <class Body>
  void run_with_state(Body&& body) {
    auto with_state = [this, &body](sender_client::ApiClient api) -> asio::awaitable<void> {
      RuntimeSetup setup;
      setup.executor = co_await asio::this_coro::executor;
      setup.settings_folder = folder;
      setup.credential_store = store;
      RuntimeState state = new_runtime_state(std::move(setup));
      auto view = co_await api.current_account();
      EXPECT_TRUE(view.account);
      if (!view.account) co_return;
      state.snapshot.account = view.account->user;
      state.snapshot.server_key = view.server;
      state.api_client = api;
      state.client_cache.emplace(view.server, api);
      co_await body(state);
    };
    run(with_state);
  }

  std::filesystem::path folder;
};

// The command's result through the whole handler, guards included.
inline asio::awaitable<StepResult> handle(RuntimeState& state, RuntimeCommand command) {
  auto result = co_await handle_command(state, std::move(command));
  co_return result;
}

}  // namespace quarn::app::testkit
