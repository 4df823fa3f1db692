#include <map>
#include <set>
#include <utility>
#include <vector>

#include "quarn/event_config/config_edits.hpp"
#include "quarn/event_config/validation.hpp"

namespace quarn::event_config {

namespace {

using IdMap = std::map<Uuid, Uuid>;

// The ids of all sources, channels and video sources.
std::set<Uuid> collect_config_ids(const EventConfig& config) {
  std::set<Uuid> ids;
  for (const auto& s : config.sources) ids.insert(s.id);
  for (const auto& c : config.channels) ids.insert(c.id);
  for (const auto& v : config.video_sources) ids.insert(v.id);
  return ids;
}

// (id in other, id in self) for the i-th source, channel and video source of each;
// the lists have equal lengths.
std::vector<std::pair<Uuid, Uuid>> pair_config_ids(const EventConfig& self, const EventConfig& other) {
  std::vector<std::pair<Uuid, Uuid>> pairs;
  for (std::size_t i = 0; i < other.sources.size(); ++i) pairs.emplace_back(other.sources[i].id, self.sources[i].id);
  for (std::size_t i = 0; i < other.channels.size(); ++i) {
    pairs.emplace_back(other.channels[i].id, self.channels[i].id);
  }
  for (std::size_t i = 0; i < other.video_sources.size(); ++i) {
    pairs.emplace_back(other.video_sources[i].id, self.video_sources[i].id);
  }
  return pairs;
}

// Replaces an id through the map. A reference that names nothing of the
// configuration cannot pass validation; should one slip through, the comparison
// fails instead of keeping a foreign id.
bool remap(const IdMap& map, Uuid& id) {
  auto found = map.find(id);
  if (found == map.end()) return false;
  id = found->second;
  return true;
}

bool remap(const IdMap& map, std::optional<Uuid>& id) { return !id || remap(map, *id); }

bool remap_config(const IdMap& map, EventConfig& config) {
  for (auto& s : config.sources) {
    if (!remap(map, s.id)) return false;
  }
  for (auto& c : config.channels) {
    if (!remap(map, c.id)) return false;
    bool ok = std::visit([&](auto& route) { return remap(map, route.source_id); },
                         static_cast<std::variant<DirectRoute, TranslationRoute>&>(c.route));
    if (!ok) return false;
  }
  for (auto& v : config.video_sources) {
    if (!remap(map, v.id) || !remap(map, v.original_audio_source_id)) return false;
    for (auto& channel : v.listener_channels) {
      if (!remap(map, channel)) return false;
    }
  }
  for (auto& t : config.ingest_templates) {
    if (!remap(map, t.source_id)) return false;
    if (t.rtmp) {
      if (auto* av = std::get_if<AudioVideo>(&t.rtmp->mode); av && !remap(map, av->video_source_id)) return false;
    }
  }
  return remap(map, config.original_source_id);
}

}  // namespace

bool event_configs_equal(const EventConfig& a, const EventConfig& b) {
  return event_config_to_value(a) == event_config_to_value(b);
}

bool same_config_except_ids(const EventConfig& self, const EventConfig& other) {
  if (validate_event_config(self) || validate_event_config(other)) return false;
  if (self.sources.size() != other.sources.size() || self.channels.size() != other.channels.size() ||
      self.video_sources.size() != other.video_sources.size()) {
    return false;
  }
  std::set<Uuid> own_ids = collect_config_ids(self);
  auto pairs = pair_config_ids(self, other);
  IdMap map;
  for (const auto& [from, to] : pairs) map.emplace(from, to);
  if (map.size() < pairs.size()) return false;  // an id occurs twice in other
  for (const auto& [from, to] : map) {
    if (from.is_nil() || own_ids.contains(from)) return false;
  }
  EventConfig copy = other;
  if (!remap_config(map, copy)) return false;
  return event_configs_equal(self, copy);
}

}  // namespace quarn::event_config
