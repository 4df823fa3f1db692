#pragma once

// What the window asks before it opens a workspace or dialog or switches the event, and
// the open actions themselves. A refusal changes nothing and shows one guard sentence
// as the notice.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quarn/app/runtime/runtime_snapshot.hpp"
#include "quarn/app/updater/update_views.hpp"
#include "quarn/core/uuid.hpp"

namespace quarn::app {

struct ControlRoomApp;

inline constexpr std::string_view kSaveOrDiscardFirst = "Bitte zuerst speichern oder Änderungen verwerfen.";
inline constexpr std::string_view kSelectEventFirst = "Zuerst eine Veranstaltung links auswählen.";
inline constexpr std::string_view kStopArchivePlaybackFirst = "Bitte zuerst die Archivwiedergabe stoppen.";
inline constexpr std::string_view kFinishEditingFirst = "Bitte zuerst die Bearbeitung abschließen.";
inline constexpr std::string_view kFinishSavingFirst = "Bitte zuerst das Speichern abschließen oder abbrechen.";
inline constexpr std::string_view kSelectOpenBroadcastFirst =
    "Zuerst eine Veranstaltung mit einer offenen Übertragung auswählen.";
inline constexpr std::string_view kSelectRunningBroadcastFirst =
    "Eine laufende Übertragung mit geeignetem Originaleingang wählen.";
inline constexpr std::string_view kDuplicateNameSuffix = " · Kopie";
inline constexpr std::size_t kDuplicateTitleBytes = 190;


// Pages of the event editor (0 to 7; a higher number is taken as 7).
inline constexpr std::uint8_t kEditorPageGeneral = 0;
inline constexpr std::uint8_t kEditorPageSources = 1;
inline constexpr std::uint8_t kEditorPageChannels = 2;
inline constexpr std::uint8_t kEditorPageContact = 4;
inline constexpr std::uint8_t kEditorPageVideoSources = 6;
inline constexpr std::uint8_t kEditorPageNetworkInputs = 7;
// The section a page belongs to: the page itself, but 0 for page 3 and 4 for page 5.
std::uint8_t editor_section_of_page(std::uint8_t page);
// Sections 0, 2 and 4 are drawn as the modal "event-editor"; the others fill the main area.
bool editor_section_is_modal(std::uint8_t section);

// Readings of the snapshot.
bool capture_busy(const RuntimeSnapshot& snapshot);
bool archive_playback(const RuntimeSnapshot& snapshot);
bool archive_save_running(const RuntimeSnapshot& snapshot);
bool monitor_active(const RuntimeSnapshot& snapshot);
bool output_playing(const RuntimeSnapshot& snapshot);
// The loaded event is live or interrupted and no end was requested.
bool broadcast_live(const RuntimeSnapshot& snapshot);
// The frame update's word for the same reading of the current broadcast.
inline bool broadcast_running(const RuntimeSnapshot& snapshot) { return broadcast_live(snapshot); }
bool audio_in_use(const RuntimeSnapshot& snapshot);
bool can_run_connection_test(const RuntimeSnapshot& snapshot);
// Signed in, an event selected and its broadcast loaded and still open (not ended, not
// expired).
bool selected_event_is_open(const RuntimeSnapshot& snapshot);
// In the design preview always; else the runtime is idle, no audio is in use and no
// broadcast runs.
bool editing_free(const ControlRoomApp& app, const RuntimeSnapshot& snapshot);

bool has_unsaved_edits(const ControlRoomApp& app);
bool navigation_blocked(const ControlRoomApp& app);
// The guard sentence for the current blocking reason.
std::string_view navigation_blocked_reason(const ControlRoomApp& app);
void notify_navigation_blocked(ControlRoomApp& app);

// The reason an update cannot be installed now, first that applies; none: allowed.
std::optional<std::string_view> update_blocking_reason(const ControlRoomApp& app, const RuntimeSnapshot& snapshot);

// The title cut to 190 bytes on a character boundary, then " · Kopie".
std::string duplicate_draft_name(std::string_view title);

void select_event(ControlRoomApp& app, const RuntimeSnapshot& snapshot, const Uuid& event_id, bool open_editor);

void open_account_workspace(ControlRoomApp& app);
void open_archive_workspace(ControlRoomApp& app);
void open_encoder_access(ControlRoomApp& app);
void open_audience_notice(ControlRoomApp& app);
void open_live_translation(ControlRoomApp& app);
void open_connection_test(ControlRoomApp& app);
void open_glossary_desk(ControlRoomApp& app);
void open_log_upload(ControlRoomApp& app);
void open_statistics_workspace(ControlRoomApp& app);
void open_duplicate_event(ControlRoomApp& app);
void open_event_administration(ControlRoomApp& app);
void open_event_editor(ControlRoomApp& app, std::optional<Uuid> event_id, std::uint8_t page, bool add_item,
                       std::optional<Uuid> preselected = std::nullopt);
void open_team_workspace(ControlRoomApp& app);
// The design-preview switches prepare the preview snapshot; they do nothing live.
void open_start_broadcast(ControlRoomApp& app, bool no_devices = false, bool inactive_event = false);

// Closes the exclusive workspaces (and the settings page).
void close_workspaces(ControlRoomApp& app);

}  // namespace quarn::app
