#pragma once

// Everything the runtime knows and owns. It lives on the runtime thread and is touched
// only by the main loop and the command it runs, so it needs no lock. The visible part
// is `snapshot`; the rest (server client, caches, task slots) never leaves the thread.
//
// The task handles of later subsystems (archive player and save, stream group, output
// router, receivers, background jobs, connection-test and statistics tasks) join this
// record with those subsystems.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "quarn/app/runtime/runtime_snapshot.hpp"
#include "quarn/core/error_kind.hpp"
#include "quarn/sender_client/api_client.hpp"
#include "quarn/sender_client/credential_store.hpp"

namespace quarn::app {

struct RuntimeState {
  RuntimeSnapshot snapshot;

  std::filesystem::path settings_folder;  // where "audio.json" lives
  std::optional<sender_client::ApiClient> api_client;  // none while signed out
  // The clients the runtime has connected with, by server key, for a later `restore`.
  std::unordered_map<std::string, sender_client::ApiClient> client_cache;
  // Handed to every new client.
  std::shared_ptr<const sender_client::CredentialStore> credential_store;
  std::optional<std::chrono::steady_clock::time_point> texts_poll_deadline;
  std::size_t texts_channel_cursor = 0;
  bool input_sync_after_test = false;
};

// The default snapshot, no client, no tasks.
RuntimeState new_runtime_state(std::filesystem::path settings_folder,
                               std::shared_ptr<const sender_client::CredentialStore> credential_store);

// A deep copy of the visible part; shared results stay shared.
RuntimeSnapshot build_snapshot(const RuntimeState& state);

// A cheap copy of the signed-in client for a task that must not borrow the state;
// Unauthorized while signed out.
std::expected<sender_client::ApiClient, core::ErrorKind> clone_event_context(const RuntimeState& state);

}  // namespace quarn::app
