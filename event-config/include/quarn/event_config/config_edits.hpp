#pragma once

// Building, editing and comparing an event configuration in memory. Edits stay within
// the limits that validation enforces (at most 2 video sources, at most 34 ingest
// templates) and never give a source a template its kind would be refused for; a
// refused edit leaves the configuration unchanged.

#include <cstdint>
#include <optional>
#include <vector>

#include "quarn/core/uuid.hpp"
#include "quarn/event_config/event_config.hpp"

namespace quarn::event_config {

using core::Uuid;

// The configuration of a new event: one network source "Eingang 1" (German, mono) with
// an Icecast template, one direct channel "Deutsch · Original" from it, which is also
// the original source.
EventConfig default_event_config();

// Appends "Video N" (N the count after the addition); none when 2 already exist.
std::optional<Uuid> add_video_source(EventConfig& config);
// Removes every video source with this id, nothing else (templates and couplings that
// name it stay).
void remove_video_source(std::vector<VideoSource>& video_sources, const Uuid& id);
// Removes every template of this source.
void remove_ingest_templates(std::vector<IngestTemplate>& templates, const Uuid& source_id);

// The starting template of a profile; VP8 profiles always carry 1 channel.
IngestTemplate default_ingest_template(const Uuid& source_id, std::uint16_t channels, ImportProfile profile);

// Chooses, changes (to the profile's default template, appended at the end) or, with
// no profile, drops the template of a video source or a network audio source. True
// when applied or nothing was to do; false when refused (nothing changed).
bool set_source_ingest_profile(EventConfig& config, const Uuid& source_id, std::optional<ImportProfile> profile);

// The video sources (in their order) that an "audio_video" RTMP template of this
// source may couple.
std::vector<Uuid> rtmp_video_source_choices(const std::vector<VideoSource>& video_sources, const Uuid& source_id,
                                            const std::vector<IngestTemplate>& templates);

// Equal value forms (lists in order; numbers by value).
bool event_configs_equal(const EventConfig& a, const EventConfig& b);

// Whether `other` is `self` with every identifier of its sources, channels and video
// sources replaced by a fresh one (both must validate; no id may be shared).
bool same_config_except_ids(const EventConfig& self, const EventConfig& other);

}  // namespace quarn::event_config
