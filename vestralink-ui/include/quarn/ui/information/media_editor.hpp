#pragma once

// The media side of an event draft: its video sources (name, listener channels,
// original audio, timing) and the transport templates of its network inputs. Most
// edits land in the draft at once; removing a video source, removing a template and
// changing a template's profile wait for a confirmation (media_confirmations).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/core/uuid.hpp"
#include "quarn/event_config/event_config.hpp"

namespace quarn::ui {

using core::Uuid;

inline constexpr std::string_view kTemplateNotCreated = "Die Transportvorlage konnte nicht angelegt werden.";
inline constexpr std::string_view kMediaChanged =
    "Die Zuordnung hat sich geändert. Bitte zuerst die zugehörigen Transport- und Videoverweise prüfen.";

enum class MediaChangeKind : std::uint8_t { None, ChangeProfile, RemoveTemplate, RemoveVideo };

struct MediaChange {
  MediaChangeKind kind = MediaChangeKind::None;
  std::optional<event_config::ImportProfile> profile;  // the new one for ChangeProfile
  Uuid id;                                             // source or video source
};

struct MediaEditor {
  std::optional<std::string> message;
  std::optional<std::vector<event_config::ImportProfile>> offered_profiles;  // none: the server said nothing
  bool tab = false;
  std::optional<Uuid> video_selection;
  std::optional<Uuid> input_selection;
  MediaChange pending_change;
};

// --- rules without drawing ------------------------------------------------------------
std::string_view import_profile_label(std::optional<event_config::ImportProfile> profile);
std::string_view container_label(event_config::ImportContainer container);
// The rows of the profile select for a source: none first, then the profiles of its
// kind the server takes (Icecast always; all of the kind when the server said nothing).
std::vector<std::optional<event_config::ImportProfile>> profile_rows(
    bool video, const std::optional<std::vector<event_config::ImportProfile>>& offered);
// The source that couples this video source over RTMP, if any.
std::optional<Uuid> video_coupling_source(const event_config::EventConfig& config, const Uuid& video_id);
bool video_source_removable(const event_config::EventConfig& config, const Uuid& video_id);
// A selection that is among the candidates stays; otherwise the first candidate.
void keep_selection(std::optional<Uuid>& selection, const std::vector<Uuid>& candidates);
// A profile row picked on the network inputs page: applied at once for a source
// without template, else left waiting for the confirmation.
void pick_profile(MediaEditor& editor, event_config::EventConfig& config, const Uuid& source_id,
                  std::optional<event_config::ImportProfile> picked);
// The confirmed change, with the checks the confirmation makes again.
void apply_media_change(MediaEditor& editor, event_config::EventConfig& config, const MediaChange& change);
// The container changed: program and audio PID only stay for automatic or MPEG-TS.
void set_container(event_config::ImportSettings& settings, event_config::ImportContainer container);
// "Video · Stereo" and the like.
std::string transport_summary(const event_config::IngestTemplate& ingest);

// --- drawing ------------------------------------------------------------------------------
void video_picker(MediaEditor& editor, event_config::EventConfig& config);
void transport_picker(MediaEditor& editor, event_config::EventConfig& config);
void ingest_settings_fields(event_config::IngestTemplate& ingest, const std::vector<Uuid>& choices,
                            const event_config::EventConfig& config);
void media_confirmations(MediaEditor& editor, event_config::EventConfig& config, bool allow_confirm);

}  // namespace quarn::ui
