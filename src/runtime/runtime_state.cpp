/*
 * Assembles the runtime state and answers whether it is quiet enough for a command to go ahead.
 * The checks build on each other: the idle check asks for background jobs first and for running
 * audio second, and each refusal carries the error kind that names its cause. They only read the
 * state, so a yes holds just until something else starts.
 */
#include "quarn/app/runtime/runtime_state.hpp"

#include <utility>

namespace quarn::app {

RuntimeState new_runtime_state(RuntimeSetup setup) {
  RuntimeState state;
  state.snapshot = snapshot_default();
  state.executor = std::move(setup.executor);
  state.blocking = std::move(setup.blocking);
  state.services = std::move(setup.services);
  state.audio_system = std::move(setup.audio_system);
  state.settings_folder = std::move(setup.settings_folder);
  state.credential_store = std::move(setup.credential_store);
  // Reads the state's audio_system, not the setup's, which was moved from above; the member must
  // be filled before this line.
  state.output_router = std::make_unique<audio_output::OutputRouter>(state.audio_system);
  return state;
}

RuntimeState new_runtime_state(std::filesystem::path settings_folder,
                               std::shared_ptr<const sender_client::CredentialStore> credential_store) {
  RuntimeSetup setup;
  setup.settings_folder = std::move(settings_folder);
  setup.credential_store = std::move(credential_store);
  return new_runtime_state(std::move(setup));
}

RuntimeSnapshot build_snapshot(const RuntimeState& state) { return state.snapshot; }

std::expected<void, core::ErrorKind> check_no_background_jobs(const RuntimeState& state) {
  if (state.connection_test_task) return std::unexpected(core::ErrorKind::ConnectionTesting);
  // Loading statistics is reported with the same error as exporting them.
  if (state.snapshot.statistics.loading || state.snapshot.statistics.exporting) return std::unexpected(core::ErrorKind::ExportActive);
  if (state.archive_player && archive_player_active(state.archive_player->status().phase)) {
    return std::unexpected(core::ErrorKind::ProfileSwitchBlocked);
  }
  if (state.archive_save_task && state.archive_save_task->status().running) {
    return std::unexpected(core::ErrorKind::ExportActive);
  }
  return {};
}

bool audio_activity_running(const RuntimeState& state) {
  // A receiver that has finished but is still held in the state does not count as running.
  if (state.monitor_receiver && state.monitor_receiver->receiver && !state.monitor_receiver->receiver->finished()) {
    return true;
  }
  for (const auto& [id, receiver] : state.route_receivers) {
    if (receiver && !receiver->finished()) return true;
  }
  return stream_group_running(state.stream_group);
}

std::expected<void, core::ErrorKind> check_runtime_idle(const RuntimeState& state) {
  if (auto jobs = check_no_background_jobs(state); !jobs) return jobs;
  if (audio_activity_running(state)) return std::unexpected(core::ErrorKind::ProfileSwitchBlocked);
  return {};
}

// Hands out a copy, so the caller's client outlives a later reset of state.api_client.
std::expected<sender_client::ApiClient, core::ErrorKind> clone_event_context(const RuntimeState& state) {
  if (!state.api_client) return std::unexpected(core::ErrorKind::Unauthorized);
  return *state.api_client;
}

}  // namespace quarn::app
