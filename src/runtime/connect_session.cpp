#include "quarn/app/runtime/connect_session.hpp"

#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn/app/profiles/app_version.hpp"
#include "quarn/app/profiles/server_profiles.hpp"
#include "quarn/app/runtime/event_selection.hpp"
#include "quarn/app/runtime/runtime_loop.hpp"
#include "quarn/sender_client/ai_catalog_api.hpp"
#include "quarn/sender_client/capability_gates.hpp"
#include "quarn/sender_client/event_spaces_api.hpp"
#include "quarn/sender_client/server_address.hpp"

namespace quarn::app {

namespace {

using core::ErrorKind;
using sender_client::AccountView;
using sender_client::ApiClient;
using Result = std::expected<void, ErrorKind>;

// Wipes the password on every way out of the sequence, early refusals included.
class PasswordWipe {
 public:
  explicit PasswordWipe(std::optional<LoginCredentials>& credentials) : credentials_(credentials) {}
  PasswordWipe(const PasswordWipe&) = delete;
  PasswordWipe& operator=(const PasswordWipe&) = delete;
  ~PasswordWipe() { now(); }
  void now() {
    if (credentials_) credentials_->password.clear();
  }

 private:
  std::optional<LoginCredentials>& credentials_;
};

const protocol::ServerProfile* find_active_profile(const protocol::ServerProfiles& profiles) {
  auto it = std::find_if(profiles.profiles.begin(), profiles.profiles.end(),
                         [&](const auto& profile) { return profile.id == profiles.active_id; });
  return it == profiles.profiles.end() ? nullptr : &*it;
}

// The client for the server: for a restore the cached one (which may still hold a live
// session), otherwise a new one.
std::expected<ApiClient, ErrorKind> client_for(RuntimeState& state, const core::Url& base, const std::string& key,
                                               bool restore) {
  if (restore) {
    if (auto cached = state.client_cache.find(key); cached != state.client_cache.end()) return cached->second;
  }
  auto made = ApiClient::create(state.executor, state.blocking, base, state.credential_store);
  if (!made) return std::unexpected(made.error());
  return std::move(*made);
}

// Everything of the previous working context that the sign-in must not carry over. The
// previous client goes into the cache under the server it names, session and all.
boost::asio::awaitable<void> empty_runtime(RuntimeState& state) {
  clear_statistics_state(state);
  co_await stop_all_activity(state);
  if (state.archive_save_task) {
    state.archive_save_task->cancel();
    state.archive_save_task.reset();
  }
  if (state.api_client) {
    ApiClient previous = std::move(*state.api_client);
    state.api_client.reset();
    const AccountView view = co_await previous.current_account();
    state.client_cache.insert_or_assign(view.server, std::move(previous));
  }
  const bool busy = state.snapshot.busy;
  state.snapshot = snapshot_default();
  state.snapshot.busy = busy;
}

// Checks the server and loads what the screens need once signed in.
boost::asio::awaitable<Result> load_signed_in_context(RuntimeState& state, const ApiClient& client) {
  const std::string_view own_version = app_version();
  auto version = co_await sender_client::check_minimum_desktop_version(client, own_version);
  if (!version) co_return version;
  auto supported = co_await sender_client::event_spaces_supported(client);
  if (!supported) co_return std::unexpected(supported.error());
  if (!*supported) co_return std::unexpected(ErrorKind::ServerUpdateRequired);

  auto spaces = co_await sender_client::list_event_spaces(client);
  if (!spaces) co_return std::unexpected(spaces.error());
  state.snapshot.event_spaces = std::make_shared<const std::vector<protocol::EventSpace>>(std::move(*spaces));

  auto catalog = co_await sender_client::get_ai_catalog(client);
  if (!catalog) co_return std::unexpected(catalog.error());
  state.snapshot.ai_catalog =
      *catalog ? std::make_shared<const event_config::AiCatalog>(std::move(**catalog)) : nullptr;

  auto voices = co_await sender_client::get_ai_voices(client);
  if (!voices) co_return std::unexpected(voices.error());
  state.snapshot.voice_catalog =
      *voices ? std::make_shared<const event_config::VoiceCatalog>(std::move(**voices)) : nullptr;

  // The ingest profiles only decide what the network-input editor offers: a server that
  // cannot tell offers none, and the sign-in goes on.
  auto ingest = co_await sender_client::fetch_network_ingest_profiles(client);
  if (ingest) {
    state.snapshot.network_ingest_profiles = std::move(*ingest);
  } else {
    state.snapshot.network_ingest_profiles.reset();
  }

  // The runtime was emptied above, so the device lists are always made anew here.
  auto devices = co_await refresh_device_lists(state);
  if (!devices) co_return devices;

  const auto& listed = *state.snapshot.event_spaces;
  auto active = std::find_if(listed.begin(), listed.end(),
                             [](const auto& space) { return space.status == protocol::SpaceStatus::Active; });
  if (active == listed.end()) co_return Result{};
  const core::Uuid space_id = active->id;
  auto selected = co_await select_event_space(state, space_id);
  co_return selected;
}

}  // namespace

void clear_statistics_state(RuntimeState& state) {
  if (state.statistics_task) state.statistics_task->task.abort();
  state.statistics_task.reset();
  state.snapshot.statistics = StatisticsState{};
}

boost::asio::awaitable<std::expected<void, ErrorKind>> connect_session(RuntimeState& state,
                                                                       const protocol::ServerProfiles& profiles,
                                                                       std::optional<LoginCredentials>& credentials) {
  PasswordWipe wipe(credentials);
  const bool restore = !credentials.has_value();

  if (auto idle = check_runtime_idle(state); !idle) co_return idle;

  const protocol::ServerProfile* active = find_active_profile(profiles);
  if (!active) co_return std::unexpected(ErrorKind::ProfileInvalid);
  auto base = sender_client::normalize_server_url(active->server_url, true);
  if (!base) co_return std::unexpected(base.error());
  const std::string server_key = base->href();

  auto made = client_for(state, *base, server_key, restore);
  if (!made) co_return std::unexpected(made.error());
  const ApiClient client = std::move(*made);

  // Written before the sign-in, so the chosen profile stays active whatever the
  // server answers.
  auto saved = save_server_profiles(profiles, state.settings_folder / kServerProfilesFileName);
  if (!saved) co_return std::unexpected(saved.error());

  co_await empty_runtime(state);
  state.api_client = client;

  const AccountView held = co_await client.current_account();
  AccountView view;
  if (credentials) {
    auto signed_in = co_await client.post_login(credentials->username, credentials->password, credentials->remember);
    wipe.now();
    if (!signed_in) co_return std::unexpected(signed_in.error());
    view = std::move(*signed_in);
  } else if (held.account) {
    view = held;
  } else {
    auto restored = co_await client.restore_session();
    if (!restored) co_return std::unexpected(restored.error());
    view = std::move(*restored);
  }

  state.client_cache.insert_or_assign(server_key, client);
  state.snapshot.login_stored = view.account && view.account->remembered;
  if (view.account) state.snapshot.account = view.account->user;
  state.snapshot.server_key = view.server;
  // A restore without a stored sign-in: the operator sees the sign-in form.
  if (!view.account) co_return Result{};

  auto loaded = co_await load_signed_in_context(state, client);
  co_return loaded;
}

}  // namespace quarn::app
