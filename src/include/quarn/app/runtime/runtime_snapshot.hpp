#pragma once

// The visible part of the runtime state: what the window draws. The runtime publishes a
// complete copy after every command and every tick; the window owns the copy it took.
// Big read-only results (connection-test result, statistics report, encoder access)
// are shared between copies instead of copied.
//
// Several fields hold the status of subsystems that are built later (audio devices,
// monitor receiver, routes, archive, the dialogs' data); their records here carry only
// what the runtime core itself reads and grow with those subsystems.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quarn/app/diagnostics/diagnostic_events.hpp"
#include "quarn/app/runtime/connection_test_status.hpp"
#include "quarn/app/runtime/runtime_command.hpp"
#include "quarn/app/streaming/stream_group_state.hpp"
#include "quarn/audio_output/output_devices.hpp"
#include "quarn/core/error_kind.hpp"
#include "quarn/core/secret_string.hpp"
#include "quarn/core/uuid.hpp"
#include "quarn/event_config/ai_catalog.hpp"
#include "quarn/event_config/enums.hpp"
#include "quarn/event_config/event_config.hpp"
#include "quarn/protocol/account.hpp"
#include "quarn/protocol/archive_detail.hpp"
#include "quarn/protocol/audio_settings.hpp"
#include "quarn/protocol/captions.hpp"
#include "quarn/protocol/diagnostic_log.hpp"
#include "quarn/protocol/encoder_access.hpp"
#include "quarn/protocol/enums.hpp"
#include "quarn/protocol/event.hpp"
#include "quarn/protocol/event_space.hpp"
#include "quarn/protocol/glossary.hpp"
#include "quarn/protocol/ingest.hpp"
#include "quarn/protocol/monitor.hpp"
#include "quarn/protocol/statistics.hpp"
#include "quarn/protocol/statistics_query.hpp"

namespace quarn::app {

// The answer slot of one dialog. A dialog acts on it only when `request_id` is the id
// of its own pending request.
struct ResultMarker {
  static constexpr std::uint8_t kFailed = 0;
  static constexpr std::uint8_t kSucceeded = 1;
  static constexpr std::uint8_t kNoOutcome = 2;

  Uuid request_id;
  std::uint8_t outcome = kNoOutcome;

  static ResultMarker failed(const Uuid& id) { return {id, kFailed}; }
  static ResultMarker succeeded(const Uuid& id) { return {id, kSucceeded}; }
  friend bool operator==(const ResultMarker&, const ResultMarker&) = default;
};

// Hash of map keys with random keys drawn when the map's hasher is made, so that
// outside ids cannot be chosen to collide.
class UuidHash {
 public:
  UuidHash();
  std::size_t operator()(const Uuid& id) const;

 private:
  std::uint64_t k0_;
  std::uint64_t k1_;
};

template <class T>
using UuidMap = std::unordered_map<Uuid, T, UuidHash>;

// One capture device with the profile that opens it. Filled by the audio engine's
// device enumeration; the engine's own description grows this record.
struct InputDeviceEntry {
  std::string name;
  protocol::DeviceProfile profile;
  friend bool operator==(const InputDeviceEntry&, const InputDeviceEntry&) = default;
};

// The monitor receiver's status copy. The receiver itself adds its audio timing later.
struct MonitorReceiverStatus {
  std::string status;  // the sentence shown to the operator
  std::string state;
  bool active = false;  // the receiver runs: its output is active and its task has not ended
  bool playing = false;  // it runs and its last audio was written at most 300 ms ago
  // When the last audio was written to the output, how many frames (samples per
  // channel) were written in all, and the peak meter (0 when not running or older than
  // 300 ms).
  std::optional<std::chrono::steady_clock::time_point> last_audio_at;
  std::uint64_t received_frames = 0;
  float peak_level = 0.0F;
  std::optional<core::ErrorKind> failure;  // why the receiver ended; none while it runs or after a clean end
  friend bool operator==(const MonitorReceiverStatus&, const MonitorReceiverStatus&) = default;
};

// One output route of a listener channel: the saved settings, a status text and the
// status of the receiver that plays it. The route handling fills in the rest.
struct RouteState {
  std::optional<protocol::Target> target;
  std::int16_t gain_db = 0;
  bool enabled = false;
  std::string status_text;
  std::optional<MonitorReceiverStatus> receiver;
  std::optional<core::ErrorKind> error;  // why the receiver could not start
  bool playing = false;                  // audio arrives on this output
  bool active = false;                   // the route's output runs (its receiver is attached)
  float level = 0.0F;                    // current level of the route's audio, linear amplitude
  std::uint64_t frames = 0;              // audio frames received for this output so far

  // Takes over what the route's receiver reports; none: no receiver plays the route.
  void follow_receiver(std::optional<MonitorReceiverStatus> status) {
    active = status && status->active;
    playing = status && status->playing;
    level = status ? status->peak_level : 0.0F;
    frames = status ? status->received_frames : 0;
    receiver = std::move(status);
  }
  friend bool operator==(const RouteState&, const RouteState&) = default;
};

struct ParticipantLinkView {
  std::string url;
  protocol::AccessMode access_mode = protocol::AccessMode::Public;
  friend bool operator==(const ParticipantLinkView&, const ParticipantLinkView&) = default;
};

struct PasswordResult {
  std::optional<std::string> server_key;
  Uuid request_id;
  std::optional<Uuid> account_id;
  std::uint8_t outcome = ResultMarker::kNoOutcome;
  // The command came from a signed-in dialog and nobody is signed in any longer: the
  // dialog closes and the sign-in screen takes over.
  bool signed_out = false;
  friend bool operator==(const PasswordResult&, const PasswordResult&) = default;
};

struct DiagnosticUploadResult {
  std::expected<protocol::DiagnosticLogSummary, core::ErrorKind> outcome;
  Uuid request_id;
};

// A duplicated event space as the dialog shows it, kept until the dialog dismisses it.
// `verified` is false when the server answered that it made the copy but the answer
// did not check out: the copy exists on the server and its one-time access code is
// shown all the same, since the operator has no other way to learn it.
struct DuplicateOutcome {
  std::string title;
  std::optional<core::SecretString> access_code;
  Uuid action_id;
  Uuid space_id;
  bool verified = true;
  friend bool operator==(const DuplicateOutcome&, const DuplicateOutcome&) = default;
};

struct AdminSuccess {
  Uuid request_id;
  Uuid event_space_id;
  friend bool operator==(const AdminSuccess&, const AdminSuccess&) = default;
};

// Dialog data of the live-translation dialog; the dialog's own code extends it.
struct LiveTranslationDialog {
  SessionScope scope;
  Uuid event_space_id;
  Uuid broadcast_id;
  bool live_translation_supported = false;
  bool catalog_loaded = false;
  // The capability check of this context has finished (set together with the catalogues).
  bool checked = false;
};

// Dialog data of the notice to listeners.
struct AudienceDialog {
  SessionScope scope;
  Uuid event_space_id;
  Uuid broadcast_id;
  std::optional<protocol::EventNotice> current_notice;
  bool loaded = false;
  // The server's notice capability has been checked for this context, and its answer.
  bool checked = false;
  bool supported = false;
};

// A network input the server was made ready for: the source, the profile of its
// template, the server's answer to the start, and the stream key or SRT passphrase the
// server issued with it (wiped when the record goes), valid until `expires_at`.
struct NetworkInputStart {
  Uuid source_id;
  event_config::ImportProfile profile = event_config::ImportProfile::RtpRawOpus;
  protocol::StartedImport started;
  std::optional<core::SecretString> secret;
  core::Timestamp expires_at;
};

// The loaded encoder access of an event space; the source states come with the
// encoder screen. One view describes one session, space and revision; the last network
// input start stays with it while the view is rebuilt for the same three.
struct EncoderAccessView {
  std::shared_ptr<const protocol::EncoderAccess> access;
  Uuid event_space_id;
  std::int64_t revision = 0;
  SessionScope scope;
  std::shared_ptr<const NetworkInputStart> network_start;
};

struct PendingSelect {
  Uuid request_id;
  Uuid event_space_id;
  std::uint8_t outcome = ResultMarker::kNoOutcome;
  friend bool operator==(const PendingSelect&, const PendingSelect&) = default;
};

struct GlossaryState {
  std::shared_ptr<const std::vector<protocol::GlossarySummary>> glossaries;
  std::optional<protocol::GlossaryPolicy> policy;
  std::shared_ptr<const protocol::Glossary> open;
  std::shared_ptr<const protocol::Glossary> version_view;
};

// The phases of an archive save. The first three mean it is still running; from
// `saved` on it has ended and nothing changes any more. `design_preview` is never set
// by a save: the design preview's sample data use it.
enum class ArchiveSavePhase : std::uint8_t {
  choosing_file = 0,  // the broadcast is checked, or the save dialog is open
  preparing = 1,      // the temporary file exists, no content yet (again for every package entry)
  writing = 2,        // content is being received and written
  saved = 3,
  cancelled = 4,
  save_failed = 5,
  design_preview = 6,
};
constexpr bool archive_save_phase_running(ArchiveSavePhase phase) { return phase < ArchiveSavePhase::saved; }

// The copy of a save's shared status that the snapshot carries (the cancel flag stays
// with the save).
struct ArchiveSaveView {
  std::optional<std::uint64_t> total_bytes;  // announced size of the current file (MP3 only)
  // While a package is written: the current entry counted from 1, and the number of
  // entries.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> package_file;
  std::uint64_t done_bytes = 0;
  bool release_failed = false;  // a presentation job the save made was not deleted
  ArchiveSavePhase phase = ArchiveSavePhase::choosing_file;
  std::optional<core::ErrorKind> error;  // none: no error
  friend bool operator==(const ArchiveSaveView&, const ArchiveSaveView&) = default;
};

// The phases of an archive player, in this order. The first four hold the output and
// block other audio work; `preview` only ever comes from the design preview's data.
enum class PlayerPhase : std::uint8_t { loading, playing, paused, buffering, ended, stopped, failed, preview };
constexpr bool archive_player_active(PlayerPhase phase) { return phase < PlayerPhase::ended; }

// The captions of the playing position as the player shows them: the frame (shared, so
// snapshot copies do not copy its cues), the last fetch's failure, and whether captions
// are switched on.
struct CaptionStatus {
  std::shared_ptr<const protocol::CaptionFrame> frame;
  std::optional<core::ErrorKind> error;
  bool enabled = false;
  friend bool operator==(const CaptionStatus&, const CaptionStatus&) = default;
};

// One reading of the archive player. Positions are 48 kHz samples of the recording;
// end_sample is 0 until the track has been loaded.
struct ArchivePlayerStatus {
  std::string label;
  CaptionStatus captions;
  Uuid broadcast_id;
  std::int64_t start_sample = 0;
  std::int64_t end_sample = 0;
  std::int64_t position = 0;
  ArchiveTrack track;
  bool paused = false;
  PlayerPhase phase = PlayerPhase::loading;
  std::optional<core::ErrorKind> error;
  friend bool operator==(const ArchivePlayerStatus&, const ArchivePlayerStatus&) = default;
};

// The archive workspace's data: the past broadcasts of the last list, the space whose
// archive was loaded last, the open broadcast page (shared between snapshot copies; a
// change replaces it whole) and the player's last reading (kept after the player went).
struct ArchiveView {
  std::optional<Uuid> open_broadcast_id;  // the open page's broadcast, kept with `detail`
  std::optional<ArchivePlayerStatus> player;
  std::shared_ptr<const std::vector<protocol::Event>> broadcasts;  // latest start first; null: not loaded
  std::optional<Uuid> space_id;
  std::shared_ptr<const protocol::ArchiveDetail> detail;  // null: no broadcast open
};

struct StatisticsState {
  std::optional<SessionScope> scope;
  std::optional<Uuid> request_id;  // of the task whose output this state waits for
  std::optional<protocol::StatisticsQuery> query;
  std::shared_ptr<const protocol::Report> report;
  bool loading = false;    // a report load is under way
  bool exporting = false;  // a CSV export is under way
  std::optional<std::string> export_path;  // the last CSV file saved for this report
  std::optional<core::ErrorKind> error;
};

struct RuntimeSnapshot {
  std::optional<protocol::User> account;
  bool login_stored = false;
  std::optional<PasswordResult> password_result;
  std::optional<DiagnosticUploadResult> diagnostic_upload;
  std::string server_key;
  // Big read-only parts are shared between snapshot copies; a change replaces the whole
  // part (copy on write), so a published copy never changes.
  std::shared_ptr<const std::vector<protocol::EventSpace>> event_spaces;  // null: none
  std::optional<Uuid> selected_event_space_id;
  std::optional<protocol::Event> broadcast;
  std::optional<event_config::EventConfig> config_in_use;
  std::vector<InputDeviceEntry> input_devices;
  // Each device with its display name and its channel pairs.
  std::vector<audio_output::OutputDevice> output_devices;
  std::vector<protocol::Selection> selections;
  StreamGroupState stream_status;
  std::optional<MonitorReceiverStatus> monitor_status;
  Uuid monitor_channel_id;
  std::optional<protocol::Target> monitor_target;
  UuidMap<RouteState> routes;
  UuidMap<std::shared_ptr<const protocol::MonitorTexts>> monitor_texts;
  std::optional<protocol::LiveLatency> latency;
  std::optional<protocol::LiveListeners> listeners;
  std::optional<ParticipantLinkView> participant_link;
  std::optional<std::string> error_text;
  bool busy = false;
  std::shared_ptr<const event_config::AiCatalog> ai_catalog;  // null: none
  std::optional<std::vector<event_config::ImportProfile>> network_ingest_profiles;
  std::shared_ptr<const event_config::VoiceCatalog> voice_catalog;  // null: none
  std::optional<AdminSuccess> admin_success;
  std::optional<Uuid> admin_failure;
  std::optional<LiveTranslationDialog> live_translation;
  ResultMarker live_translation_result;
  std::optional<AudienceDialog> audience;
  ResultMarker audience_result;
  std::optional<EncoderAccessView> encoder_access;
  ResultMarker encoder_result;
  std::optional<protocol::DuplicatedEventSpace> duplication;
  ResultMarker duplication_result;
  // The action id of a duplicate request that was sent and has not succeeded yet.
  std::optional<Uuid> duplicate_pending;
  std::optional<DuplicateOutcome> duplicate_outcome;
  PendingSelect pending_select;
  GlossaryState glossary_desk;
  ResultMarker glossary_result;
  std::vector<protocol::UserAccess> team_members;
  // Shared between snapshot copies, so a frame's copy does not duplicate the code's
  // text; the code is wiped when the last copy lets go of it.
  std::shared_ptr<const protocol::SetupCode> issued_setup_code;
  // The member list has been loaded, or a member entry updated, in this session.
  bool team_loaded = false;
  ResultMarker team_result;
  std::optional<ArchiveSaveView> archive_save;
  std::optional<ArchiveView> archive_view;
  ResultMarker archive_result;
  StatisticsState statistics;
  ConnectionTestStatus connection_test;
  bool quit = false;
  std::uint64_t failed_shutdowns = 0;

  // Out of line: the snapshot is copied and destroyed in most files of the window, and
  // generating those members in each of them costs more compile time than anything else.
  RuntimeSnapshot();
  RuntimeSnapshot(const RuntimeSnapshot&);
  RuntimeSnapshot(RuntimeSnapshot&&) noexcept;
  RuntimeSnapshot& operator=(const RuntimeSnapshot&);
  RuntimeSnapshot& operator=(RuntimeSnapshot&&) noexcept;
  ~RuntimeSnapshot();
};

// Every field at its default; each map gets fresh hashing keys.
RuntimeSnapshot snapshot_default();

}  // namespace quarn::app
