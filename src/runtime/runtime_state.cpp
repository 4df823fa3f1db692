#include "quarn/app/runtime/runtime_state.hpp"

namespace quarn::app {

RuntimeState new_runtime_state(std::filesystem::path settings_folder,
                               std::shared_ptr<const sender_client::CredentialStore> credential_store) {
  RuntimeState state;
  state.snapshot = snapshot_default();
  state.settings_folder = std::move(settings_folder);
  state.credential_store = std::move(credential_store);
  return state;
}

RuntimeSnapshot build_snapshot(const RuntimeState& state) { return state.snapshot; }

std::expected<sender_client::ApiClient, core::ErrorKind> clone_event_context(const RuntimeState& state) {
  if (!state.api_client) return std::unexpected(core::ErrorKind::Unauthorized);
  return *state.api_client;
}

}  // namespace quarn::app
