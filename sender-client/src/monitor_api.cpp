/*
 * Sends authorized requests for encoder access, an event's state, usage reports and live latency
 * or listener figures, and turns the outcome into a result or an error kind. Each request is built
 * from an endpoint and one id, and fails with Invalid if it cannot be built; send and decoding
 * errors pass through unchanged. A decoded answer that contradicts the question becomes Server,
 * while an event that is not running or lacks the channel becomes Conflict. Nothing is remembered
 * between calls, and the two report checks at the end are plain functions that need no client.
 */
#include "quarn/sender_client/monitor_api.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "quarn/protocol/event.hpp"
#include "quarn/sender_client/endpoint_catalogue.hpp"

namespace quarn::sender_client {
namespace {

using protocol::EventStatus;

// A failed send returns before any decoding, so the caller sees the send error itself. Both
// parameters are references held across suspension points, so they must outlive the await; the
// callers here await at once on a request in their own frame.
template <class T>
asio::awaitable<ApiResult<T>> exchange(const ApiClient& client, const ApiRequest& request) {
  auto answer = co_await client.send_authorized(request);
  if (!answer) co_return std::unexpected(answer.error());
  auto record = co_await read_json_response<T>(*answer);
  co_return record;
}

}  // namespace

asio::awaitable<ApiResult<protocol::EncoderAccess>> get_encoder_access(const ApiClient& client,
                                                                       core::Uuid space_id) {
  // A nil id is refused here, so no request is built or sent for it.
  if (space_id.is_nil()) co_return std::unexpected(ErrorKind::Invalid);
  auto request = endpoint_request(endpoints::kEncoderAccess, {space_id});
  if (!request) co_return std::unexpected(ErrorKind::Invalid);
  auto access = co_await exchange<protocol::EncoderAccess>(client, *request);
  co_return access;
}

// Success carries no data: it says only that the event passed every check below at the moment the
// answer was read.
asio::awaitable<ApiResult<void>> get_monitor_event(const ApiClient& client, core::Uuid event_id,
                                                   core::Uuid channel_id) {
  auto request = endpoint_request(endpoints::kMonitorEvent, {event_id});
  if (!request) co_return std::unexpected(ErrorKind::Invalid);
  auto event = co_await exchange<protocol::Event>(client, *request);
  if (!event) co_return std::unexpected(event.error());
  // This comes before the state checks so that an answer about another event is reported as a
  // server error, not as a conflict.
  if (event->id != event_id) co_return std::unexpected(ErrorKind::Server);
  // An interrupted event still counts as running; a requested end rules it out even while the
  // status is Live.
  bool running = event->status == EventStatus::Live || event->status == EventStatus::Interrupted;
  if (!running || event->end_requested_at) co_return std::unexpected(ErrorKind::Conflict);
  // The expiry instant itself is already too late: an event expiring at 12:00:00 is refused when
  // the client's clock reads exactly that. An event without an expiry passes.
  if (event->expires_at && *event->expires_at <= client.clock().system_now()) {
    co_return std::unexpected(ErrorKind::Conflict);
  }
  const auto& channels = event->config.channels;
  // An empty channel list also ends in Conflict, because none_of is true for an empty range.
  if (std::none_of(channels.begin(), channels.end(), [&](const auto& c) { return c.id == channel_id; })) {
    co_return std::unexpected(ErrorKind::Conflict);
  }
  co_return ApiResult<void>{};
}

asio::awaitable<ApiResult<void>> report_monitor_usage(const ApiClient& client, core::Uuid event_id,
                                                      core::Uuid channel_id, core::Uuid usage_id, bool active) {
  auto request = endpoint_request(endpoints::kMonitorUsage, {event_id});
  if (!request) co_return std::unexpected(ErrorKind::Invalid);
  // The fields are filled by position and three of them are ids of the same type, so swapping two
  // would still compile.
  request->body = protocol::monitor_usage_report_to_value(
      protocol::MonitorUsageReport{active, event_id, channel_id, usage_id});
  // send_authorized hands back only 2xx answers; the status is the whole answer.
  auto answer = co_await client.send_authorized(*request);
  if (!answer) co_return std::unexpected(answer.error());
  co_return ApiResult<void>{};
}

asio::awaitable<ApiResult<protocol::LiveLatency>> get_live_latency(const ApiClient& client,
                                                                   core::Uuid broadcast_id) {
  auto request = endpoint_request(endpoints::kMonitorLatency, {broadcast_id});
  if (!request) co_return std::unexpected(ErrorKind::Invalid);
  auto latency = co_await exchange<protocol::LiveLatency>(client, *request);
  // A failed exchange skips the check and is returned below with its own error.
  if (latency && !check_latency_report(*latency, broadcast_id)) co_return std::unexpected(ErrorKind::Server);
  co_return latency;
}

asio::awaitable<ApiResult<protocol::LiveListeners>> get_live_listeners(const ApiClient& client,
                                                                       core::Uuid broadcast_id) {
  auto request = endpoint_request(endpoints::kMonitorListeners, {broadcast_id});
  if (!request) co_return std::unexpected(ErrorKind::Invalid);
  auto listeners = co_await exchange<protocol::LiveListeners>(client, *request);
  if (listeners && !check_listeners_report(*listeners, broadcast_id)) co_return std::unexpected(ErrorKind::Server);
  co_return listeners;
}

bool check_latency_report(const protocol::LiveLatency& latency, core::Uuid broadcast_id) {
  if (latency.broadcast_id != broadcast_id) return false;
  if (latency.channels.size() > kMonitorMaxChannels) return false;
  // A missing figure passes; only a present one is held to the limit, which is itself allowed.
  auto within = [](const std::optional<std::uint64_t>& ms) { return !ms || *ms <= kLatencyMaxMilliseconds; };
  return std::all_of(latency.channels.begin(), latency.channels.end(), [&](const protocol::ChannelLatency& c) {
    return c.language.size() <= kLatencyLanguageMaxBytes && within(c.from_start_median_ms) &&
           within(c.from_start_last_ms) && within(c.from_end_median_ms) && within(c.from_end_last_ms);
  });
}

bool check_listeners_report(const protocol::LiveListeners& listeners, core::Uuid broadcast_id) {
  if (listeners.broadcast_id != broadcast_id) return false;
  // Equal counts are accepted, but devices may not outnumber listeners.
  if (listeners.devices > listeners.listeners) return false;
  if (listeners.channels.size() > kMonitorMaxChannels) return false;
  // 64 channels of 32-bit counts cannot overflow 64 bits.
  std::uint64_t sum = 0;
  for (const auto& channel : listeners.channels) sum += channel.listeners;
  // Channels with 3 and 4 listeners require a total of exactly 7, and an empty channel list
  // requires 0.
  return sum == listeners.listeners;
}

}  // namespace quarn::sender_client
