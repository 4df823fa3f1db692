#pragma once

// The monitor grant: the server's permission to join the room service for one listener
// channel of the live event, and the usage reports that tell the server the monitor
// still listens. A grant is accepted only when every name in it is exactly the one this
// receiver expects; anything else is a server fault and nothing is joined.

#include <expected>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "quarn/core/error_kind.hpp"
#include "quarn/core/url.hpp"
#include "quarn/core/uuid.hpp"
#include "quarn/protocol/monitor.hpp"
#include "quarn/sender_client/api_client.hpp"

namespace quarn::app::receiver {

using protocol::MonitorGrant;

// The longest room token accepted, in bytes.
inline constexpr std::size_t kMaxRoomTokenBytes = 8192;

// POST "events/{event}/monitor/live" with {"channel_id": ...}; the status mapped to its
// kind, the whole body read strictly as one grant (unreadable: Server).
boost::asio::awaitable<std::expected<MonitorGrant, core::ErrorKind>> request_monitor_grant(
    const sender_client::ApiClient& client, const core::Uuid& event_id, const core::Uuid& channel_id);

// The ten checks in order; the first that fails gives Server. `server` is the address
// the client talks to: only a plain "http" server allows a "ws" room address, and only
// to a literal loopback address.
std::expected<void, core::ErrorKind> validate_monitor_grant(const MonitorGrant& grant, const core::Uuid& event_id,
                                                            const core::Uuid& channel_id, const core::Url& server);

// Held by the receiver from the accepted grant on. It does nothing while it lives; when
// it goes, and the grant carried a usage id, it starts the final report ("active"
// false) as a detached task on `executor`, whose result nobody looks at.
class MonitorUsageGuard {
 public:
  MonitorUsageGuard(boost::asio::any_io_executor executor, sender_client::ApiClient client, core::Uuid event_id,
                    core::Uuid channel_id, std::optional<core::Uuid> usage_id);
  ~MonitorUsageGuard();
  MonitorUsageGuard(const MonitorUsageGuard&) = delete;
  MonitorUsageGuard& operator=(const MonitorUsageGuard&) = delete;

 private:
  boost::asio::any_io_executor executor_;
  sender_client::ApiClient client_;
  core::Uuid event_id_;
  core::Uuid channel_id_;
  std::optional<core::Uuid> usage_id_;
};

// The final report on its own; the guard starts it.
boost::asio::awaitable<void> send_final_usage_report(sender_client::ApiClient client, core::Uuid event_id,
                                                     core::Uuid channel_id, core::Uuid usage_id);

}  // namespace quarn::app::receiver
