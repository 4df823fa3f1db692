#include "quarn/app/app/channel_figures.hpp"

#include <algorithm>
#include <variant>

#include <fmt/format.h>

namespace quarn::app {

namespace {

char fold_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_translation(const event_config::ListenerChannel& channel) {
  return std::holds_alternative<event_config::TranslationRoute>(channel.route);
}

}  // namespace

// Ignores case for the letters A to Z alone, so "de-AT" equals "DE-at" while bytes outside that
// range must match exactly. The size check comes first because std::equal reads b as far as a
// reaches.
bool same_language(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return fold_ascii(x) == fold_ascii(y); });
}

bool latency_matches(const protocol::ChannelLatency& entry, const event_config::ListenerChannel& channel) {
  return entry.channel_id == channel.id && same_language(entry.language, channel.language);
}

// The caller can pass the result of an earlier call as start to carry the search over several
// lists; an empty start begins afresh. Without any unassigned entry, start comes back unchanged.
std::optional<protocol::ChannelLatency> busiest_unassigned_latency(
    std::span<const protocol::ChannelLatency> entries, std::span<const event_config::ListenerChannel> channels,
    std::optional<protocol::ChannelLatency> start) {
  std::optional<protocol::ChannelLatency> best = std::move(start);
  for (const protocol::ChannelLatency& entry : entries) {
    const bool assigned = std::ranges::any_of(
        channels, [&](const event_config::ListenerChannel& channel) { return latency_matches(entry, channel); });
    if (assigned) continue;
    // On a tie the later entry wins: sample counts 5, 9, 9 give the third one.
    if (!best || entry.samples >= best->samples) best = entry;
  }
  return best;
}

// A channel's own entry comes first. A translation without one still gets a labelled row with no
// figures, so another channel's delay is never shown as its own. Other channels may borrow the
// busiest unassigned entry if the language agrees, and several channels can borrow the same one.
std::vector<std::optional<LatencyRowItem>> latency_row_items(
    std::span<const event_config::ListenerChannel> channels, std::span<const protocol::ChannelLatency> entries,
    const std::optional<protocol::ChannelLatency>& busiest) {
  std::vector<std::optional<LatencyRowItem>> rows;
  rows.reserve(channels.size());
  for (const event_config::ListenerChannel& channel : channels) {
    const std::string label = fmt::format("{} · {}", channel.language, channel.label);
    const auto own = std::ranges::find_if(
        entries, [&](const protocol::ChannelLatency& entry) { return latency_matches(entry, channel); });
    if (own != entries.end()) {
      rows.push_back(LatencyRowItem{own->from_start_median_ms, own->from_end_median_ms, own->from_start_last_ms, label,
                                    own->samples, false});
    } else if (is_translation(channel)) {
      rows.push_back(LatencyRowItem{std::nullopt, std::nullopt, std::nullopt, label, 0, false});
    } else if (busiest && same_language(busiest->language, channel.language)) {
      // The borrowed row leaves the from-end median empty and sets the last field to true, which
      // channel_delay_rows passes on as transcription.
      rows.push_back(LatencyRowItem{busiest->from_start_median_ms, std::nullopt, busiest->from_start_last_ms,
                                    fmt::format("{} · Transkription", busiest->language), busiest->samples, true});
    } else {
      rows.emplace_back();
    }
  }
  return rows;
}

std::vector<std::optional<LatencyRowItem>> channel_latency_rows(const RuntimeSnapshot& snapshot,
                                                                const event_config::EventConfig& config) {
  // Without latency figures the result still has one empty row per channel, which keeps the
  // indexes aligned.
  if (!snapshot.latency) return std::vector<std::optional<LatencyRowItem>>(config.channels.size());
  const auto& entries = snapshot.latency->channels;
  return latency_row_items(config.channels, entries, busiest_unassigned_latency(entries, config.channels));
}

std::vector<DelayEntry> channel_delay_rows(const std::optional<protocol::LiveLatency>& latency,
                                           std::span<const event_config::ListenerChannel> channels) {
  std::vector<DelayEntry> entries(channels.size());
  if (!latency) return entries;
  const auto rows =
      latency_row_items(channels, latency->channels, busiest_unassigned_latency(latency->channels, channels));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // A channel without a row keeps its default-constructed DelayEntry.
    if (!rows[i]) continue;
    const LatencyRowItem& row = *rows[i];
    entries[i] = DelayEntry{DelayEntry::Kind::measured, row.from_start_median_ms, row.from_end_median_ms,
                            row.from_start_last_ms, row.samples, row.transcription};
  }
  return entries;
}

// Peaks gathered for another broadcast count as unknown, not as zero. A channel that was seen with
// no listeners does return 0.
std::optional<std::uint32_t> PeakListeners::peak_for(const protocol::LiveListeners& figures,
                                                     const Uuid& channel_id) const {
  if (broadcast_id != figures.broadcast_id || peaks.empty()) return std::nullopt;
  const auto found = peaks.find(channel_id);
  if (found == peaks.end()) return std::nullopt;
  return found->second;
}

// Missing figures leave the peaks as they are, so a gap in reporting loses nothing. A new
// broadcast id clears them before the new counts are entered, otherwise the old broadcast's peaks
// would carry over.
void sync_seen_keys(PeakListeners& peaks, const std::optional<protocol::LiveListeners>& figures) {
  if (!figures) return;
  if (peaks.broadcast_id != figures->broadcast_id) {
    peaks.broadcast_id = figures->broadcast_id;
    peaks.peaks.clear();
  }
  for (const protocol::ChannelListeners& channel : figures->channels) {
    // try_emplace keeps an existing peak and starts a new channel at 0. Counts of 3, 7 and 5 in
    // turn therefore leave 7.
    std::uint32_t& peak = peaks.peaks.try_emplace(channel.channel_id, 0).first->second;
    peak = std::max(peak, channel.listeners);
  }
}

std::optional<std::uint32_t> channel_listener_count(const protocol::LiveListeners& figures, const Uuid& channel_id) {
  const auto found = std::ranges::find_if(
      figures.channels, [&](const protocol::ChannelListeners& channel) { return channel.channel_id == channel_id; });
  if (found == figures.channels.end()) return std::nullopt;
  return found->listeners;
}

}  // namespace quarn::app
