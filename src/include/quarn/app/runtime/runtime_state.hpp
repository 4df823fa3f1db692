#pragma once

// Everything the runtime knows and owns. It lives on the runtime thread and is touched
// only by the main loop and the command it runs, so it needs no lock. The visible part
// is `snapshot`; the rest (server client, audio engine, tasks and their slots) never
// leaves the thread. Tasks get copies and report through their handles.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "quarn/app/runtime/runtime_services.hpp"
#include "quarn/app/runtime/runtime_snapshot.hpp"
#include "quarn/app/streaming/stream_group.hpp"
#include "quarn/app/tasks/task_handle.hpp"
#include "quarn/audio/device_layer.hpp"
#include "quarn/audio_output/output_router.hpp"
#include "quarn/core/error_kind.hpp"
#include "quarn/protocol/event.hpp"
#include "quarn/protocol/monitor.hpp"
#include "quarn/sender_client/api_client.hpp"
#include "quarn/sender_client/connection_test.hpp"
#include "quarn/sender_client/credential_store.hpp"

namespace quarn::app {

// What the monitor poll brings back; each part is applied on its own. `space_id` is the
// event space the poll was made for, so that a result that outlived a change of space is
// recognised and dropped.
struct MonitorPollResult {
  core::Uuid space_id;
  std::expected<protocol::Event, core::ErrorKind> broadcast = std::unexpected(core::ErrorKind::Network);
  std::optional<std::expected<protocol::LiveLatency, core::ErrorKind>> latency;
  std::optional<std::expected<protocol::LiveListeners, core::ErrorKind>> listeners;
  std::vector<std::pair<core::Uuid, std::expected<protocol::MonitorTexts, core::ErrorKind>>> texts;
};

// The routes refresh of one event space: a failure, no running broadcast in the space
// (none), or that broadcast.
struct RoutesRefreshResult {
  core::Uuid space_id;
  std::expected<std::optional<protocol::Event>, core::ErrorKind> outcome = std::nullopt;
};

using ConnectionTestOutput = std::expected<sender_client::ConnectionTestResult, core::ErrorKind>;

// The running connection test; at most one.
struct ConnectionTestTask {
  StartPlan plan;
  std::chrono::steady_clock::time_point started_at;
  TaskHandle<ConnectionTestOutput> handle;
  core::Uuid test_id;
};

// How the runtime is set up when its loop starts.
struct RuntimeSetup {
  boost::asio::any_io_executor executor;
  boost::asio::any_io_executor blocking;  // for jobs that block a thread
  std::filesystem::path settings_folder;  // where "audio.json" lives
  std::shared_ptr<const sender_client::CredentialStore> credential_store;
  std::shared_ptr<audio::AudioSystem> audio_system;
  RuntimeServices services;
};

struct RuntimeState {
  RuntimeSnapshot snapshot;

  boost::asio::any_io_executor executor;
  boost::asio::any_io_executor blocking;
  RuntimeServices services;
  std::shared_ptr<audio::AudioSystem> audio_system;

  std::unique_ptr<ArchivePlayer> archive_player;
  StreamGroup stream_group;
  std::filesystem::path settings_folder;
  std::optional<sender_client::ApiClient> api_client;  // none while signed out
  std::optional<ConnectionTestTask> connection_test_task;
  std::optional<std::chrono::steady_clock::time_point> texts_poll_deadline;
  std::unique_ptr<audio_output::OutputRouter> output_router;  // never null
  UuidMap<ReceiverHandle> route_receivers;
  std::optional<MonitorReceiverSlot> monitor_receiver;
  TaskHandle<MonitorPollResult> monitor_job;
  TaskHandle<RoutesRefreshResult> routes_job;
  std::size_t texts_channel_cursor = 0;
  std::unique_ptr<ArchiveSaveTask> archive_save_task;
  // How long closing the window waits for a save that was told to cancel.
  std::chrono::milliseconds archive_save_shutdown_wait{30'000};
  bool input_sync_after_test = false;
  // A connection test that the signal check started on its own; a start cancels it.
  bool auto_test_pending = false;
  // The clients the runtime has connected with, by server key, for a later `restore`.
  std::unordered_map<std::string, sender_client::ApiClient> client_cache;
  // Handed to every new client.
  std::shared_ptr<const sender_client::CredentialStore> credential_store;
  std::optional<StatisticsTask> statistics_task;
  // Request identities of a broadcast start, kept across failed attempts so that a
  // repeated start after a lost answer presents the same identity to the server: the
  // prepare request id by event space, the ingest start key by broadcast.
  UuidMap<core::Uuid> prepare_request_ids;
  UuidMap<core::Uuid> ingest_start_keys;
  // The same for a network input start: the broadcast open request id by event space,
  // the endpoint start key by ingest endpoint. Each is dropped once its request
  // succeeded, so the next start is a new one.
  UuidMap<core::Uuid> open_broadcast_request_ids;
  UuidMap<core::Uuid> endpoint_start_keys;
  // How long a start waits for a clean signal check of its inputs.
  std::chrono::milliseconds signal_check_wait{8'000};
  // Where stream groups run; made on first use from the executors and the audio system
  // when not set (tests set it for loopback ingest).
  std::optional<StreamEnvironment> stream_environment;
  // The measurement of a connection test that the signal check starts on its own; null:
  // the real one. Tests replace it.
  std::function<boost::asio::awaitable<sender_client::ApiResult<sender_client::ConnectionTestResult>>(
      const sender_client::ApiClient&)>
      auto_test_runner;
};

// The default snapshot, an idle stream group, an empty output router, no client, no
// tasks.
RuntimeState new_runtime_state(RuntimeSetup setup);
// A state without executors or audio devices, for code that only looks at the state.
RuntimeState new_runtime_state(std::filesystem::path settings_folder,
                               std::shared_ptr<const sender_client::CredentialStore> credential_store);

// A deep copy of the visible part; shared results stay shared.
RuntimeSnapshot build_snapshot(const RuntimeState& state);

// ConnectionTesting, ExportActive or ProfileSwitchBlocked while a connection test, a
// statistics task, archive playback or an archive save is under way.
std::expected<void, core::ErrorKind> check_no_background_jobs(const RuntimeState& state);
// `check_no_background_jobs`, then ProfileSwitchBlocked while a receiver or the stream
// group runs.
std::expected<void, core::ErrorKind> check_runtime_idle(const RuntimeState& state);
// A receiver task or the stream group task exists and has not finished.
bool audio_activity_running(const RuntimeState& state);

// A cheap copy of the signed-in client for a task that must not borrow the state;
// Unauthorized while signed out.
std::expected<sender_client::ApiClient, core::ErrorKind> clone_event_context(const RuntimeState& state);

}  // namespace quarn::app
