// Making the server ready for one network source fed by an outside encoder: a broadcast
// that can capture (opened when there is none), the source's ingest endpoint on it
// (created when missing), new credentials, and the endpoint started together with the
// broadcast. Every answer is checked before it is kept; the identities of the open and
// of the endpoint start survive a failed attempt, so a repeated start after a lost
// answer neither opens a second broadcast nor starts the endpoint twice.

#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "broadcast_actions.hpp"
#include "quarn/protocol/event_state.hpp"
#include "quarn/app/runtime/encoder_commands.hpp"
#include "quarn/event_config/config_lookups.hpp"
#include "quarn/protocol/ingest.hpp"
#include "quarn/sender_client/endpoint_catalogue.hpp"
#include "quarn/sender_client/event_spaces_api.hpp"

namespace quarn::app {

namespace asio = boost::asio;
namespace json = core::json;
using core::ErrorKind;
using event_config::ImportProfile;
using protocol::Event;
using protocol::EventStatus;
using sender_client::ApiClient;
using sender_client::ApiRequest;
using sender_client::Endpoint;

namespace {

constexpr std::size_t kMinPassphraseBytes = 10;
constexpr std::size_t kMaxPassphraseBytes = 79;

bool needs_rtp_sender(ImportProfile profile) {
  return profile == ImportProfile::RtpRawOpus || profile == ImportProfile::RtpOpus ||
         profile == ImportProfile::RtpMpa || profile == ImportProfile::RtpRawVp8;
}

bool issues_stream_key(ImportProfile profile) {
  return profile == ImportProfile::RtmpListen || profile == ImportProfile::RtmpsListen;
}

bool may_issue_srt_passphrase(ImportProfile profile) {
  return profile == ImportProfile::SrtListenAudio || profile == ImportProfile::SrtFetchAudio ||
         profile == ImportProfile::SrtListenVp8;
}

// The source's template among those a network input can be started for.
std::optional<ImportProfile> startable_profile(const event_config::EventConfig& config, const core::Uuid& source_id) {
  for (const auto* entry : event_config::filter_source_entries(config)) {
    if (entry->source_id == source_id) return entry->settings.profile;
  }
  return std::nullopt;
}

// One request and its answer read as T (status to kind; unreadable answer Server).
template <class T>
asio::awaitable<std::expected<T, ErrorKind>> exchange(const ApiClient& client, ApiRequest& request,
                                                      std::string_view secret_member) {
  auto answer = co_await client.send_authorized(request);
  // The secret's plain copy in the body is wiped once the request is done.
  if (request.body) request.body->wipe_string_member(secret_member);
  if (!answer) co_return std::unexpected(answer.error());
  auto record = co_await sender_client::read_json_response<T>(*answer);
  co_return record;
}

// The broadcast the server sent back must be one of the signed-in organisation.
bool broadcast_is_ours(const RuntimeState& state, const Event& event) {
  return !event.id.is_nil() && of_own_organisation(state, event.organization_id);
}

asio::awaitable<std::expected<Event, ErrorKind>> open_broadcast(RuntimeState& state, const ApiClient& client,
                                                                const core::Uuid& space_id) {
  auto request = sender_client::endpoint_request(sender_client::endpoints::kOpenBroadcast, {space_id});
  if (!request) co_return std::unexpected(ErrorKind::Invalid);
  // The same id until an open succeeds: a retry after a lost answer gets the broadcast
  // that answer carried instead of a second one.
  const core::Uuid request_id = identity_for(state.open_broadcast_request_ids, space_id);
  json::Object body;
  body.emplace("request_id", request_id.to_string());
  request->body = json::Value(std::move(body));
  auto opened = co_await exchange<Event>(client, *request, {});
  if (opened) state.open_broadcast_request_ids.erase(space_id);
  co_return opened;
}

asio::awaitable<std::expected<std::vector<protocol::ImportEndpointSummary>, ErrorKind>> list_endpoints(
    const ApiClient& client, const core::Uuid& event_id) {
  auto request = sender_client::endpoint_request(sender_client::endpoints::kIngestEndpoints, {event_id});
  if (!request) co_return std::unexpected(ErrorKind::Invalid);
  auto listed = co_await exchange<std::vector<protocol::ImportEndpointSummary>>(client, *request, {});
  if (!listed) co_return listed;
  std::unordered_set<core::Uuid, UuidHash> seen;
  for (const auto& endpoint : *listed) {
    if (endpoint.id.is_nil() || !seen.insert(endpoint.id).second) co_return std::unexpected(ErrorKind::Server);
  }
  co_return listed;
}

}  // namespace

std::optional<Event> keep_startable_broadcast(const std::optional<Event>& broadcast) {
  if (!broadcast || !protocol::broadcast_open(*broadcast)) return std::nullopt;
  return broadcast;
}

bool import_passphrase_invalid(const std::optional<core::SecretString>& passphrase) {
  if (!passphrase) return false;
  const std::string_view text = passphrase->expose();
  if (text.size() < kMinPassphraseBytes || text.size() > kMaxPassphraseBytes) return true;
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) > 127; });
}

std::string rtp_peer_text(const encoder_action::RtpSender& sender) {
  if (sender.address.is_v4()) return fmt::format("{}:{}", sender.address.to_v4().to_string(), sender.port);
  // The address is printed without its scope, which is then written as the number it
  // is: the library would put an interface name in its place for link-local addresses.
  auto v6 = sender.address.to_v6();
  const unsigned long scope = v6.scope_id();
  v6.scope_id(0);
  if (scope == 0) return fmt::format("[{}]:{}", v6.to_string(), sender.port);
  return fmt::format("[{}%{}]:{}", v6.to_string(), scope, sender.port);
}

asio::awaitable<std::expected<NetworkInputStart, ErrorKind>> run_encoder_command(
    RuntimeState& state, const ApiClient& client, const protocol::EventSpace& space, const core::Uuid& source_id,
    const std::optional<core::SecretString>& passphrase, const std::optional<encoder_action::RtpSender>& rtp_sender) {
  // 1-3. What can be started, checked before the server is asked anything.
  const auto profile = startable_profile(space.config, source_id);
  if (!profile) co_return std::unexpected(ErrorKind::Invalid);
  const auto& offered = state.snapshot.network_ingest_profiles;
  if (!offered || std::find(offered->begin(), offered->end(), *profile) == offered->end()) {
    co_return std::unexpected(ErrorKind::ServerUpdateRequired);
  }
  if (needs_rtp_sender(*profile) != rtp_sender.has_value()) co_return std::unexpected(ErrorKind::Invalid);
  if (passphrase && (*profile != ImportProfile::SrtFetchAudio || import_passphrase_invalid(passphrase))) {
    co_return std::unexpected(ErrorKind::Invalid);
  }

  // 4-5. A broadcast that can take the input: the one the runtime holds, fresh, or a
  // newly opened one. It becomes the runtime's at once.
  const auto kept = keep_startable_broadcast(state.snapshot.broadcast);
  std::expected<Event, ErrorKind> broadcast = std::unexpected(ErrorKind::Server);
  if (kept) {
    const core::Uuid kept_id = kept->id;
    broadcast = co_await sender_client::get_broadcast(client, space.id, kept_id);
  } else {
    broadcast = co_await open_broadcast(state, client, space.id);
  }
  if (!broadcast) co_return std::unexpected(broadcast.error());
  if (!broadcast_is_ours(state, *broadcast)) co_return std::unexpected(ErrorKind::Server);
  store_broadcast(state, *broadcast, false);
  const Event& event = *broadcast;

  // 6-7. It can capture, and its own configuration still feeds the source the same way.
  if (!keep_startable_broadcast(event)) co_return std::unexpected(ErrorKind::EventCannotCapture);
  if (startable_profile(event.config, source_id) != profile) co_return std::unexpected(ErrorKind::Conflict);

  // 8-10. The source's endpoint on this broadcast; a revoked one is not used again.
  if (event.id.is_nil()) co_return std::unexpected(ErrorKind::Invalid);
  const core::Uuid event_id = event.id;
  auto listed = co_await list_endpoints(client, event_id);
  if (!listed) co_return std::unexpected(listed.error());
  std::optional<protocol::ImportEndpointSummary> endpoint;
  for (const auto& entry : *listed) {
    if (entry.source_id == source_id && !entry.revoked_at) {
      endpoint = entry;
      break;
    }
  }
  if (!endpoint) {
    if (event.revision <= 0 || source_id.is_nil()) co_return std::unexpected(ErrorKind::Invalid);
    auto request = sender_client::endpoint_request(sender_client::endpoints::kCreateIngestEndpoint, {event_id});
    if (!request) co_return std::unexpected(ErrorKind::Invalid);
    json::Object body;
    body.emplace("expected_event_revision", event.revision);
    body.emplace("source_id", source_id.to_string());
    request->body = json::Value(std::move(body));
    auto created = co_await exchange<protocol::ImportEndpointSummary>(client, *request, {});
    if (!created) co_return std::unexpected(created.error());
    if (created->id.is_nil() || created->source_id != source_id) co_return std::unexpected(ErrorKind::Server);
    endpoint = std::move(*created);
  }
  if (endpoint->source_id != source_id) co_return std::unexpected(ErrorKind::Server);

  // 11. New credentials; from here on the encoder's old ones no longer work.
  if (endpoint->id.is_nil() || endpoint->revision <= 0 || import_passphrase_invalid(passphrase)) {
    co_return std::unexpected(ErrorKind::Invalid);
  }
  const core::Uuid endpoint_id = endpoint->id;
  std::optional<protocol::IssuedImportAccess> issued;
  {
    auto request =
        sender_client::endpoint_request(sender_client::endpoints::kRotateCredentials, {event_id, endpoint_id});
    if (!request) co_return std::unexpected(ErrorKind::Invalid);
    json::Object body;
    body.emplace("expected_revision", endpoint->revision);
    body.emplace("passphrase", passphrase ? json::Value(std::string(passphrase->expose())) : json::Value(nullptr));
    request->body = json::Value(std::move(body));
    auto rotated = co_await exchange<protocol::IssuedImportAccess>(client, *request, "passphrase");
    if (!rotated) co_return std::unexpected(rotated.error());
    if (rotated->credential_id.is_nil()) co_return std::unexpected(ErrorKind::Server);
    issued = std::move(*rotated);
  }

  // 12. The endpoint starts, and with it the broadcast.
  if (event.revision <= 0 || issued->endpoint_revision <= 0) co_return std::unexpected(ErrorKind::Invalid);
  protocol::StartedImport started;
  {
    auto request =
        sender_client::endpoint_request(sender_client::endpoints::kStartIngestEndpoint, {event_id, endpoint_id});
    if (!request) co_return std::unexpected(ErrorKind::Invalid);
    // The same key until a start of this endpoint succeeds, so a lost answer cannot
    // make the server start it a second time.
    const core::Uuid key = identity_for(state.endpoint_start_keys, endpoint->id);
    json::Object body;
    body.emplace("activate_broadcast", true);
    body.emplace("expected_event_revision", event.revision);
    body.emplace("expected_revision", issued->endpoint_revision);
    body.emplace("idempotency_key", key.to_string());
    body.emplace("rtp_peer", rtp_sender ? json::Value(rtp_peer_text(*rtp_sender)) : json::Value(nullptr));
    body.emplace("rtp_ssrc",
                 rtp_sender && rtp_sender->ssrc ? json::Value(*rtp_sender->ssrc) : json::Value(nullptr));
    request->body = json::Value(std::move(body));
    auto answer = co_await exchange<protocol::StartedImport>(client, *request, {});
    if (!answer) co_return std::unexpected(answer.error());
    state.endpoint_start_keys.erase(endpoint->id);
    if (answer->run.id.is_nil()) co_return std::unexpected(ErrorKind::Server);
    started = std::move(*answer);
  }

  // 13. What the operator must copy into the encoder; the rest of the credentials goes.
  NetworkInputStart result;
  result.source_id = source_id;
  result.profile = *profile;
  result.expires_at = issued->expires_at;
  if (issues_stream_key(*profile)) {
    if (!issued->rtmp_stream_key) co_return std::unexpected(ErrorKind::Server);
    result.secret = std::move(issued->rtmp_stream_key);
  } else if (may_issue_srt_passphrase(*profile) && !passphrase && issued->srt_passphrase) {
    result.secret = std::move(issued->srt_passphrase);
  }
  issued.reset();
  result.started = std::move(started);

  // 14. The broadcast as the start left it; without it the earlier copy stands.
  auto refreshed = co_await sender_client::get_broadcast(client, space.id, event_id);
  if (refreshed && broadcast_is_ours(state, *refreshed)) store_broadcast(state, std::move(*refreshed), false);

  co_return result;
}

}  // namespace quarn::app
