#pragma once

// Figures of the listener channels that the control room derives from the snapshot in
// every frame: one latency row and one delay figure per channel, and the highest
// listener count seen per channel during the current broadcast.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quarn/app/runtime/runtime_snapshot.hpp"
#include "quarn/event_config/event_config.hpp"
#include "quarn/protocol/monitor.hpp"

namespace quarn::app {

// One latency row of a listener channel.
struct LatencyRowItem {
  std::optional<std::uint64_t> from_start_median_ms;
  std::optional<std::uint64_t> from_end_median_ms;
  std::optional<std::uint64_t> from_start_last_ms;
  std::string label;  // "{language} · {label}", or "{language} · Transkription"
  std::uint32_t samples = 0;
  bool transcription = false;  // the figures were lent by the transcription entry
  friend bool operator==(const LatencyRowItem&, const LatencyRowItem&) = default;
};

// Language tags compared with the ASCII letters A–Z folded; lengths must be equal.
bool same_language(std::string_view a, std::string_view b);

// The entry belongs to the channel: same channel id and the same language.
bool latency_matches(const protocol::ChannelLatency& entry, const event_config::ListenerChannel& channel);

// The entry with the most samples among those that belong to no channel, scanning on
// from `start`; on an equal count the later entry wins. Without channels every entry
// is a candidate.
std::optional<protocol::ChannelLatency> busiest_unassigned_latency(
    std::span<const protocol::ChannelLatency> entries, std::span<const event_config::ListenerChannel> channels,
    std::optional<protocol::ChannelLatency> start = std::nullopt);

// One optional row per channel, in channel order: the channel's own entry; else an empty
// row for a translation channel; else the busiest unassigned entry when it has the
// direct channel's language; else no row.
std::vector<std::optional<LatencyRowItem>> latency_row_items(
    std::span<const event_config::ListenerChannel> channels, std::span<const protocol::ChannelLatency> entries,
    const std::optional<protocol::ChannelLatency>& busiest);

// The rows of the snapshot's figures for the configuration's channels; every row is
// absent when the snapshot has no latency figures.
std::vector<std::optional<LatencyRowItem>> channel_latency_rows(const RuntimeSnapshot& snapshot,
                                                                const event_config::EventConfig& config);

// The delay figure of one listener channel.
struct DelayEntry {
  enum class Kind : std::uint8_t { none, measured };
  Kind kind = Kind::none;
  std::optional<std::uint64_t> typical_ms;
  std::optional<std::uint64_t> after_end_ms;
  std::optional<std::uint64_t> last_ms;
  std::uint32_t samples = 0;
  bool from_text = false;
  friend bool operator==(const DelayEntry&, const DelayEntry&) = default;

  // typical_ms, else after_end_ms.
  std::optional<std::uint64_t> shown_ms() const { return typical_ms ? typical_ms : after_end_ms; }
};

std::vector<DelayEntry> channel_delay_rows(const std::optional<protocol::LiveLatency>& latency,
                                           std::span<const event_config::ListenerChannel> channels);

// The highest listener count seen per channel, for one broadcast.
struct PeakListeners {
  UuidMap<std::uint32_t> peaks;
  std::optional<Uuid> broadcast_id;

  // The peak of the channel when these peaks belong to the figures' broadcast.
  std::optional<std::uint32_t> peak_for(const protocol::LiveListeners& figures, const Uuid& channel_id) const;
};

// Brings the peaks up to the figures: figures of another broadcast start a new map; a
// drop in listeners never lowers a peak.
void sync_seen_keys(PeakListeners& peaks, const std::optional<protocol::LiveListeners>& figures);

// The channel's current count in the figures (none when it is not listed).
std::optional<std::uint32_t> channel_listener_count(const protocol::LiveListeners& figures, const Uuid& channel_id);

}  // namespace quarn::app
