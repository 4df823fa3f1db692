/*
 * Answers lookup questions about an EventConfig by scanning its lists from the front. Results are
 * pointers to elements inside the config passed in, so they hold only while that config lives and
 * its lists stay unchanged. A missing id gives a null pointer, which callers must test for.
 */
#include "quarn/event_config/config_lookups.hpp"

#include <algorithm>

namespace quarn::event_config {

const InputSource* find_source(const EventConfig& config, const core::Uuid& id) {
  auto found = std::find_if(config.sources.begin(), config.sources.end(), [&](const auto& s) { return s.id == id; });
  return found == config.sources.end() ? nullptr : &*found;
}

const ListenerChannel* find_channel(const EventConfig& config, const core::Uuid& id) {
  auto found = std::find_if(config.channels.begin(), config.channels.end(), [&](const auto& c) { return c.id == id; });
  return found == config.channels.end() ? nullptr : &*found;
}

// An engaged listener_contact counts even if its fields are blank, because the contents are not
// looked at here.
bool has_listener_information(const EventConfig& config) {
  return !config.notice_templates.empty() || config.listener_contact.has_value();
}

// Joins templates to sources by id and keeps the template order. A template whose source_id
// matches no network source is dropped silently.
std::vector<const IngestTemplate*> filter_source_entries(const EventConfig& config) {
  std::vector<const IngestTemplate*> out;
  for (const auto& entry : config.ingest_templates) {
    const ImportProfile profile = entry.settings.profile;
    // The VP8 profiles carry video and Icecast has its own fixed access.
    if (profile == ImportProfile::RtpRawVp8 || profile == ImportProfile::SrtListenVp8 ||
        profile == ImportProfile::IcecastListen) {
      continue;
    }
    const bool network_source =
        std::any_of(config.sources.begin(), config.sources.end(), [&](const InputSource& source) {
          return source.id == entry.source_id && source.input_kind == InputKind::Network;
        });
    if (!network_source) continue;
    if (out.empty()) out.reserve(4);  // a configuration rarely has more than a few
    out.push_back(&entry);
  }
  return out;
}

}  // namespace quarn::event_config
