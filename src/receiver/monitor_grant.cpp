/*
 * Fetches the grant that lets a receiver join a room, checks it against what was asked for, and
 * reports the end of monitored use. request_monitor_grant() only fetches and parses, so its caller
 * must pass the result to validate_monitor_grant() before using the url or the token.
 * MonitorUsageGuard is built after that and spawns a final usage report from its destructor, so
 * the server is told however the holding scope is left.
 */
#include "quarn/app/receiver/monitor_grant.hpp"

#include <sodium.h>

#include <array>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>

#include "quarn/room_client/access_token.hpp"
#include "quarn/sender_client/endpoint_catalogue.hpp"
#include "quarn/sender_client/monitor_api.hpp"

namespace quarn::app::receiver {

namespace asio = boost::asio;
using core::ErrorKind;

namespace {

// A grant is a few names and a token of at most 8 KiB; nothing longer is read.
constexpr std::size_t kGrantAnswerLimit = 64 * 1024;

// The answer holds the room token in clear text; it goes before the buffer is freed.
void wipe(std::string& text) {
  // Zeroed before clear(), which sets the size to 0 and would leave nothing for the wipe to cover.
  if (!text.empty()) sodium_memzero(text.data(), text.size());
  text.clear();
}

// True for a host written as a loopback address. Host names are not resolved, so a name that
// points to this machine gives false.
bool loopback_literal(const core::Url& url) {
  if (url.host_kind() == core::HostKind::Ipv4) {
    const auto address = url.ipv4_address();
    // The top byte decides: 0x7F000001 shifted right by 24 is 0x7F, which is 127.
    return address && (*address >> 24) == 127;
  }
  if (url.host_kind() == core::HostKind::Ipv6) {
    constexpr std::array<std::uint16_t, 8> kLoopback{0, 0, 0, 0, 0, 0, 0, 1};
    return url.ipv6_address() == kLoopback;
  }
  return false;
}

}  // namespace

asio::awaitable<std::expected<MonitorGrant, ErrorKind>> request_monitor_grant(const sender_client::ApiClient& client,
                                                                               const core::Uuid& event_id,
                                                                               const core::Uuid& channel_id) {
  auto request = sender_client::endpoint_request(sender_client::endpoints::kMonitorGrant, {event_id});
  if (!request) co_return std::unexpected(ErrorKind::Invalid);
  request->body = core::json::Value(core::json::Object{{"channel_id", channel_id.to_string()}});
  auto answer = co_await client.send_authorized(*request);
  if (!answer) co_return std::unexpected(answer.error());
  if (auto kind = sender_client::error_for_status(answer->http.status())) co_return std::unexpected(*kind);
  bool ok = false;
  std::string body = co_await sender_client::read_whole_body(answer->http, kGrantAnswerLimit, ok);
  // A partly read body may already hold some of the token, so this path wipes it too.
  if (!ok) {
    wipe(body);
    co_return std::unexpected(ErrorKind::Server);
  }
  auto grant = protocol::read_monitor_grant(body);
  // The raw text is wiped as soon as it has been parsed and ahead of the check, so a parse failure
  // is covered as well.
  wipe(body);
  if (!grant) co_return std::unexpected(ErrorKind::Server);
  co_return std::move(*grant);
}

std::expected<void, ErrorKind> validate_monitor_grant(const MonitorGrant& grant, const core::Uuid& event_id,
                                                      const core::Uuid& channel_id, const core::Url& server) {
  const auto refused = std::unexpected(ErrorKind::Server);
  if (grant.channel_id != channel_id) return refused;
  if (grant.track_name != fmt::format("channel/{}", channel_id.to_string())) return refused;
  if (grant.publisher != fmt::format("vestralink-worker-{}", event_id.to_string())) return refused;
  auto url = core::Url::parse(grant.url);
  if (!url) return refused;
  const bool secure = url->scheme() == "wss";
  // Plain ws needs all three: a loopback host with an https server is refused, and so is a remote
  // host with an http one.
  const bool plain_to_loopback = url->scheme() == "ws" && server.scheme() == "http" && loopback_literal(*url);
  if (!secure && !plain_to_loopback) return refused;
  if (url->host_kind() == core::HostKind::None) return refused;
  if (!url->username().empty() || url->has_password()) return refused;
  if (url->path() != "/") return refused;
  if (url->query() || url->fragment()) return refused;
  if (grant.token.empty() || grant.token.size() > kMaxRoomTokenBytes) return refused;
  if (!room_client::sendable_access_token(grant.token.expose())) return refused;
  return {};
}

MonitorUsageGuard::MonitorUsageGuard(asio::any_io_executor executor, sender_client::ApiClient client,
                                     core::Uuid event_id, core::Uuid channel_id, std::optional<core::Uuid> usage_id)
    : executor_(std::move(executor)),
      client_(std::move(client)),
      event_id_(event_id),
      channel_id_(channel_id),
      usage_id_(usage_id) {}

// A destructor cannot await, so the report runs detached and on copies of the members. Without a
// usage id there is nothing to report.
MonitorUsageGuard::~MonitorUsageGuard() {
  if (!usage_id_) return;
  asio::co_spawn(executor_, send_final_usage_report(client_, event_id_, channel_id_, *usage_id_), asio::detached);
}

asio::awaitable<void> send_final_usage_report(sender_client::ApiClient client, core::Uuid event_id,
                                              core::Uuid channel_id, core::Uuid usage_id) {
  // Nobody waits for this answer: a failure (signed out meanwhile, server gone) changes
  // nothing and is not repeated.
  auto reported = co_await sender_client::report_monitor_usage(client, event_id, channel_id, usage_id, false);
  (void)reported;
}

}  // namespace quarn::app::receiver
