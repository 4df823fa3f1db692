#pragma once

// What the monitoring of a running broadcast and the external encoders ask the server:
// the encoder access of a space, whether a monitored channel is still on air, the
// usage reports of the monitor receiver, and the live latency and listener figures.
// The figures are checked before they are shown; a figure that fails its check is
// dropped as a server fault.

#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "quarn/core/uuid.hpp"
#include "quarn/protocol/encoder_access.hpp"
#include "quarn/protocol/monitor.hpp"
#include "quarn/sender_client/api_client.hpp"

namespace quarn::sender_client {

inline constexpr std::size_t kMonitorMaxChannels = 64;
inline constexpr std::size_t kLatencyLanguageMaxBytes = 64;
inline constexpr std::uint64_t kLatencyMaxMilliseconds = 86'400'000;  // 24 hours

// The encoder access of a space, passed on as read. The nil space id is Invalid and
// nothing is sent.
asio::awaitable<ApiResult<protocol::EncoderAccess>> get_encoder_access(const ApiClient& client, core::Uuid space_id);

// Success while the event runs (live or interrupted), its end has not been asked for,
// it has not expired by the client's clock and its configuration still has the
// channel; Conflict otherwise. A record of another event is Server; a failed request
// is its own kind.
asio::awaitable<ApiResult<void>> get_monitor_event(const ApiClient& client, core::Uuid event_id,
                                                   core::Uuid channel_id);

// Tells the server that the monitor still listens (active) or has stopped. Any 2xx
// is success; the answer body is not read.
asio::awaitable<ApiResult<void>> report_monitor_usage(const ApiClient& client, core::Uuid event_id,
                                                      core::Uuid channel_id, core::Uuid usage_id, bool active);

// The latency figures of the broadcast; an answer that fails `check_latency_report` is
// Server.
asio::awaitable<ApiResult<protocol::LiveLatency>> get_live_latency(const ApiClient& client,
                                                                   core::Uuid broadcast_id);

// The listener figures of the broadcast; an answer that fails
// `check_listeners_report` is Server.
asio::awaitable<ApiResult<protocol::LiveListeners>> get_live_listeners(const ApiClient& client,
                                                                       core::Uuid broadcast_id);

// The broadcast asked for; at most 64 channels; languages of at most 64 bytes; every
// millisecond figure present at most 24 hours.
bool check_latency_report(const protocol::LiveLatency& latency, core::Uuid broadcast_id);

// The broadcast asked for; no more devices than listeners; at most 64 channels whose
// listeners add up (in 64 bits) to the total.
bool check_listeners_report(const protocol::LiveListeners& listeners, core::Uuid broadcast_id);

}  // namespace quarn::sender_client
