#pragma once

// The records of the server's monitor interface while a broadcast runs: live listener
// and latency figures, and the grant with which the monitor receiver joins the room
// service to listen to one channel. The application reads them and writes only the
// usage report it sends back.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/core/json/json.hpp"
#include "quarn/core/secret_string.hpp"
#include "quarn/core/uuid.hpp"

namespace quarn::protocol {

namespace json = core::json;

struct ChannelListeners {
  core::Uuid channel_id;
  std::uint32_t listeners = 0;
  friend bool operator==(const ChannelListeners&, const ChannelListeners&) = default;
};
constexpr auto json_schema(json::Tag<ChannelListeners>) {
  return json::record<ChannelListeners>("ChannelListeners", json::Unknown::Ignore,
                                        json::req("channel_id", &ChannelListeners::channel_id),
                                        json::req("listeners", &ChannelListeners::listeners));
}

struct LiveListeners {
  core::Uuid broadcast_id;
  std::uint32_t listeners = 0;  // listener sessions over all channels
  std::uint32_t devices = 0;    // distinct listening devices
  std::vector<ChannelListeners> channels;
  friend bool operator==(const LiveListeners&, const LiveListeners&) = default;
};
constexpr auto json_schema(json::Tag<LiveListeners>) {
  return json::record<LiveListeners>(
      "LiveListeners", json::Unknown::Ignore, json::req("broadcast_id", &LiveListeners::broadcast_id),
      json::req("listeners", &LiveListeners::listeners), json::req("devices", &LiveListeners::devices),
      json::req("channels", &LiveListeners::channels));
}

// Latency of one listener channel; strict, so a server that adds a figure makes the
// whole latency answer unreadable.
struct ChannelLatency {
  core::Uuid channel_id;
  std::string language;
  std::uint32_t samples = 0;
  std::optional<std::uint64_t> from_start_median_ms;
  std::optional<std::uint64_t> from_start_last_ms;
  std::optional<std::uint64_t> from_end_median_ms;
  std::optional<std::uint64_t> from_end_last_ms;
  friend bool operator==(const ChannelLatency&, const ChannelLatency&) = default;
};
constexpr auto json_schema(json::Tag<ChannelLatency>) {
  return json::record<ChannelLatency>(
      "ChannelLatency", json::Unknown::Refuse, json::req("channel_id", &ChannelLatency::channel_id),
      json::req("language", &ChannelLatency::language), json::req("samples", &ChannelLatency::samples),
      json::opt("from_start_median_ms", &ChannelLatency::from_start_median_ms),
      json::opt("from_start_last_ms", &ChannelLatency::from_start_last_ms),
      json::opt("from_end_median_ms", &ChannelLatency::from_end_median_ms),
      json::opt("from_end_last_ms", &ChannelLatency::from_end_last_ms));
}

struct LiveLatency {
  core::Uuid broadcast_id;
  std::uint32_t window_seconds = 0;
  std::vector<ChannelLatency> channels;
  friend bool operator==(const LiveLatency&, const LiveLatency&) = default;
};
constexpr auto json_schema(json::Tag<LiveLatency>) {
  return json::record<LiveLatency>(
      "LiveLatency", json::Unknown::Refuse, json::req("broadcast_id", &LiveLatency::broadcast_id),
      json::req("window_seconds", &LiveLatency::window_seconds), json::req("channels", &LiveLatency::channels));
}

// The room token is a credential: it goes to the room client and nowhere else, and
// its buffer is wiped when the grant is dropped.
struct MonitorGrant {
  std::string url;
  core::SecretString token;
  core::Uuid channel_id;
  std::string track_name;
  std::string publisher;
  std::optional<core::Uuid> usage_id;  // none: no usage reports are sent
  friend bool operator==(const MonitorGrant&, const MonitorGrant&) = default;
};
constexpr auto json_schema(json::Tag<MonitorGrant>) {
  return json::record<MonitorGrant>(
      "MonitorGrant", json::Unknown::Ignore, json::req("url", &MonitorGrant::url),
      json::req("token", &MonitorGrant::token), json::req("channel_id", &MonitorGrant::channel_id),
      json::req("track_name", &MonitorGrant::track_name), json::req("publisher", &MonitorGrant::publisher),
      json::opt("usage_id", &MonitorGrant::usage_id));
}

// The body of a monitor usage report, sent as a JSON value (keys in byte order).
struct MonitorUsageReport {
  bool active = false;  // false only for the final report
  core::Uuid broadcast_id;
  core::Uuid channel_id;
  core::Uuid usage_id;
  friend bool operator==(const MonitorUsageReport&, const MonitorUsageReport&) = default;
};
constexpr auto json_schema(json::Tag<MonitorUsageReport>) {
  return json::record<MonitorUsageReport>(
      "MonitorUsageReport", json::Unknown::Refuse, json::req("active", &MonitorUsageReport::active),
      json::req("broadcast_id", &MonitorUsageReport::broadcast_id),
      json::req("channel_id", &MonitorUsageReport::channel_id), json::req("usage_id", &MonitorUsageReport::usage_id));
}

// One answer each (object or array form, then only white space).
std::expected<LiveListeners, json::ReadError> read_live_listeners(std::string_view text);
std::expected<LiveLatency, json::ReadError> read_live_latency(std::string_view text);
std::expected<ChannelLatency, json::ReadError> read_channel_latency(std::string_view text);
std::expected<MonitorGrant, json::ReadError> read_monitor_grant(std::string_view text);

json::Value monitor_usage_report_to_value(const MonitorUsageReport& report);

}  // namespace quarn::protocol
