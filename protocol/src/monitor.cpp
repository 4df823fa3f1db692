/*
 * Reads listener, latency and monitor grant records from JSON text through json::read, passing a
 * ReadError back to the caller, and turns a usage report into a JSON value for the opposite
 * direction.
 */
#include "quarn/protocol/monitor.hpp"

namespace quarn::protocol {

std::expected<LiveListeners, json::ReadError> read_live_listeners(std::string_view text) {
  return json::read<LiveListeners>(text);
}

std::expected<LiveLatency, json::ReadError> read_live_latency(std::string_view text) {
  return json::read<LiveLatency>(text);
}

std::expected<ChannelLatency, json::ReadError> read_channel_latency(std::string_view text) {
  return json::read<ChannelLatency>(text);
}

std::expected<MonitorGrant, json::ReadError> read_monitor_grant(std::string_view text) {
  return json::read<MonitorGrant>(text);
}

json::Value monitor_usage_report_to_value(const MonitorUsageReport& report) { return json::to_value(report); }

}  // namespace quarn::protocol
