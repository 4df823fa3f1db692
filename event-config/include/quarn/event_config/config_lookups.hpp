#pragma once

// Read-only lookups over an event configuration. They return pointers into the
// configuration they are given, valid while it is neither changed nor dropped; they
// change nothing.

#include <vector>

#include "quarn/core/uuid.hpp"
#include "quarn/event_config/event_config.hpp"

namespace quarn::event_config {

// The source or listener channel with the id; null when the configuration has none.
const InputSource* find_source(const EventConfig& config, const core::Uuid& id);
const ListenerChannel* find_channel(const EventConfig& config, const core::Uuid& id);

// The configuration carries listener information: notice templates or a contact.
bool has_listener_information(const EventConfig& config);

// The network inputs that are started one by one from the encoder access: in template
// order, every ingest template whose profile is neither rtp_raw_vp8, srt_listen_vp8
// nor icecast_listen and whose source_id names a network InputSource of the same
// configuration (templates of video sources and of device sources are left out).
std::vector<const IngestTemplate*> filter_source_entries(const EventConfig& config);

}  // namespace quarn::event_config
