#pragma once

// What the window sends to the runtime: one value per action, offered without waiting
// to the command channel and carried out one at a time by the runtime loop. A command
// has no reply path; its outcome comes back through later snapshots (error text, busy
// flag and, for commands with a request id, the result marker of the sending dialog).
//
// A command owns everything it carries. Secret texts are `core::SecretString`, whose
// whole buffer is zeroed when the command is dropped; the only shared part is the
// encoder-access record of `save_password` (read-only).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "quarn/core/secret_string.hpp"
#include "quarn/core/time.hpp"
#include "quarn/core/uuid.hpp"
#include "quarn/event_config/event_config.hpp"
#include "quarn/event_config/listener_information.hpp"
#include "quarn/event_config/pipeline_selection.hpp"
#include "quarn/protocol/account.hpp"
#include "quarn/protocol/audio_settings.hpp"
#include "quarn/protocol/encoder_access.hpp"
#include "quarn/protocol/event.hpp"
#include "quarn/protocol/enums.hpp"
#include "quarn/protocol/glossary.hpp"
#include "quarn/protocol/server_profiles.hpp"
#include "quarn/protocol/statistics_query.hpp"

namespace quarn::app {

using core::Uuid;

// The session a command was made for: the handler refuses a command whose scope is not
// the signed-in session's (AccountChanged), so nothing made before a sign-out or an
// account switch acts on the new session.
struct SessionScope {
  std::string server_key;
  Uuid account_id;
  friend bool operator==(const SessionScope&, const SessionScope&) = default;
};

// What a broadcast start would send. Two plans are equal when every field is.
struct StartPlan {
  SessionScope scope;
  Uuid event_space_id;
  std::vector<protocol::Selection> selections;
  std::int64_t revision = 0;
  friend bool operator==(const StartPlan&, const StartPlan&) = default;
};

// The head of `start_with_inputs`: the handler computes the same context from its own
// state and refuses the command when any field differs.
struct StartContext {
  SessionScope scope;
  Uuid event_space_id;
  std::int64_t revision = 0;
  protocol::SpaceStatus status = protocol::SpaceStatus::Inactive;  // as the list showed it
  std::optional<Uuid> broadcast_id;
  friend bool operator==(const StartContext&, const StartContext&) = default;
};

// The operator's explicit "Trotzdem starten" for a plan whose measured send rate was
// too low, naming the connection test that measured it.
struct LowRateConfirmation {
  StartPlan plan;
  Uuid test_id;
  friend bool operator==(const LowRateConfirmation&, const LowRateConfirmation&) = default;
};

// ---- inner actions -------------------------------------------------------------

namespace admin_action {
// Creates a new event space (no id) or updates the given one.
struct SaveEvent {
  std::string title;
  std::optional<core::Timestamp> next_scheduled_at;
  event_config::EventConfig config;
  std::int64_t expected_revision = 0;
  std::optional<Uuid> event_space_id;
};
// Without a code the participant access becomes public.
struct SetAccess {
  Uuid event_space_id;
  std::int64_t expected_revision = 0;
  std::optional<core::SecretString> access_code;
};
struct SetState {
  Uuid event_space_id;
  std::int64_t expected_revision = 0;
  bool active = false;
};
}  // namespace admin_action
using AdminAction = std::variant<admin_action::SaveEvent, admin_action::SetAccess, admin_action::SetState>;

namespace encoder_action {
struct Load {};
// An empty password removes the fixed encoder access.
struct SavePassword {
  core::SecretString password;
  std::shared_ptr<const protocol::EncoderAccess> shown;  // the record the dialog showed
};
// The sender of an RTP import profile: its socket address (an IPv6 address keeps its
// scope id) and, when the operator knows it, its RTP synchronisation source.
struct RtpSender {
  boost::asio::ip::address address;
  std::uint16_t port = 0;
  std::optional<std::uint32_t> ssrc;
};
struct StartNetworkInput {
  Uuid source_id;
  std::optional<RtpSender> rtp_sender;        // RTP import profiles
  std::optional<core::SecretString> srt_text;  // the SRT fetch profile: what the operator entered
};
struct Close {};
}  // namespace encoder_action
using EncoderAction = std::variant<encoder_action::Load, encoder_action::SavePassword,
                                   encoder_action::StartNetworkInput, encoder_action::Close>;

namespace audience_action {
struct Load {};
// The notice the operator saw travels with the action, so a notice that changed on the
// server meanwhile refuses it (Conflict).
struct Publish {
  event_config::LocalizedText text;
  std::optional<std::uint32_t> duration_minutes;  // none: shown until withdrawn
  std::optional<protocol::EventNotice> seen;
};
struct Withdraw {
  std::optional<protocol::EventNotice> seen;
};
}  // namespace audience_action
using AudienceAction = std::variant<audience_action::Load, audience_action::Publish, audience_action::Withdraw>;

namespace glossary_action {
struct Load {};
struct SetContextLimit {
  std::uint32_t expected_limit = 0;
  std::uint32_t new_limit = 0;
};
struct Open {
  Uuid glossary_id;
};
struct OpenVersion {
  Uuid glossary_id;
  std::int64_t version = 0;
};
// No id creates a new glossary.
struct Save {
  std::string name;
  std::string source_language;
  std::vector<protocol::Entry> entries;
  std::int64_t expected_version = 0;
  std::optional<Uuid> glossary_id;
};
struct RestoreVersion {
  Uuid glossary_id;
  std::int64_t version = 0;
  std::int64_t expected_version = 0;
};
}  // namespace glossary_action
using GlossaryAction = std::variant<glossary_action::Load, glossary_action::SetContextLimit, glossary_action::Open,
                                    glossary_action::OpenVersion, glossary_action::Save,
                                    glossary_action::RestoreVersion>;

enum class MemberActionKind : std::uint8_t { Block = 0, Activate = 1, RenewSetupCode = 2, ResetPassword = 3 };

namespace team_action {
struct Load {};
struct Create {
  std::string username;
  std::string display_name;
};
struct MemberAction {
  protocol::UserAccess member;  // as the list showed it
  MemberActionKind kind = MemberActionKind::Block;
};
struct ForgetSetupCode {};
}  // namespace team_action
using TeamAction = std::variant<team_action::Load, team_action::Create, team_action::MemberAction,
                                team_action::ForgetSetupCode>;

namespace password_action {
struct Setup {
  protocol::ServerProfiles profiles;
  core::SecretString setup_code;
  core::SecretString new_password;
};
struct Change {
  core::SecretString current_password;
  core::SecretString new_password;
};
}  // namespace password_action
using PasswordAction = std::variant<password_action::Setup, password_action::Change>;

enum class TextChunkKind : std::uint8_t { Original = 0, Translation = 1 };

namespace player_command {
struct Pause {};
struct Resume {};
struct Seek {
  std::uint64_t position = 0;  // 48 kHz samples inside the recording
};
struct Stop {};
struct Caption {
  std::uint8_t choice = 0;
};
}  // namespace player_command
using PlayerCommand = std::variant<player_command::Pause, player_command::Resume, player_command::Seek,
                                   player_command::Stop, player_command::Caption>;

// What a save writes: the MP3 or the SRT captions of one recorded track, one side of a
// transcript as TXT, a transcript's timeline as JSONL, or the whole broadcast as a ZIP
// package.
enum class ArchiveExportKind : std::uint8_t { Mp3 = 0, Srt = 1, Txt = 2, Jsonl = 3, Zip = 4 };
enum class TextSide : std::uint8_t { Original = 0, Translation = 1 };
// One recorded track of a broadcast.
struct ArchiveTrack {
  protocol::RecordingKind kind = protocol::RecordingKind::Input;
  Uuid track_id;
  friend bool operator==(const ArchiveTrack&, const ArchiveTrack&) = default;
};
struct TranscriptTarget {
  Uuid text_recording_id;
  TextSide side = TextSide::Original;
  friend bool operator==(const TranscriptTarget&, const TranscriptTarget&) = default;
};
struct TimelineTarget {
  Uuid text_recording_id;
  friend bool operator==(const TimelineTarget&, const TimelineTarget&) = default;
};
struct WholeBroadcast {
  friend bool operator==(const WholeBroadcast&, const WholeBroadcast&) = default;
};
// What the save is about; which alternative belongs to which kind is checked by the
// save before anything happens (mp3 and srt: a track; txt: a transcript side; jsonl: a
// timeline; zip: the whole broadcast).
using SaveTarget = std::variant<ArchiveTrack, TranscriptTarget, TimelineTarget, WholeBroadcast>;

namespace archive_action {
struct ListBroadcasts {};
struct OpenBroadcast {
  Uuid broadcast_id;
};
struct NextTextRecordings {
  Uuid broadcast_id;
  Uuid after_text_recording_id;  // the last one already listed
};
struct LoadTextChunks {
  TextChunkKind kind = TextChunkKind::Original;
  Uuid broadcast_id;
  Uuid text_recording_id;
  std::optional<std::int64_t> after;  // the ordinal the page starts after; none: the first page
};
struct Save {
  Uuid broadcast_id;  // the broadcast whose archive is saved
  ArchiveExportKind kind = ArchiveExportKind::Zip;
  SaveTarget target = WholeBroadcast{};
};
struct CancelSave {};
struct Play {
  std::uint8_t kind = 0;
  Uuid track_id;
  Uuid broadcast_id;
};
struct ControlPlayback {
  PlayerCommand command;
};
}  // namespace archive_action
using ArchiveAction = std::variant<archive_action::ListBroadcasts, archive_action::OpenBroadcast,
                                   archive_action::NextTextRecordings, archive_action::LoadTextChunks,
                                   archive_action::Save, archive_action::CancelSave, archive_action::Play,
                                   archive_action::ControlPlayback>;

// ---- the commands ----------------------------------------------------------------

namespace command {
struct Login {
  protocol::ServerProfiles profiles;  // the active profile names the server
  std::string username;
  core::SecretString password;
  bool remember = false;  // "Angemeldet bleiben"
};
struct Restore {
  protocol::ServerProfiles profiles;
};
struct Select {
  Uuid event_space_id;
  Uuid request_id;
};
struct Preview {
  protocol::Selection selection;
};
struct RefreshDevices {};
struct StopPreview {};
struct Gain {
  Uuid source_id;
  std::int16_t gain_db = 0;
};
struct ForgetInput {
  Uuid source_id;
};
struct Start {};
struct StartWithInputs {
  StartContext context;
  std::vector<protocol::Selection> selections;
  std::optional<LowRateConfirmation> confirmation;
};
struct StartAfterConnection {
  LowRateConfirmation confirmation;
};
struct Stop {};
struct Monitor {
  Uuid channel_id;
  std::int16_t volume_db = 0;
  bool on = false;
};
struct Route {
  std::optional<protocol::Target> target;
  Uuid channel_id;
  std::int16_t gain_db = 0;
  bool enabled = false;
};
struct ParticipantLink {};
struct Logout {};
struct Shutdown {};
struct Pipeline {
  std::optional<event_config::PipelineSelection> pipeline;  // none: the server's default pipeline
  Uuid channel_id;
};
struct Admin {
  SessionScope scope;
  AdminAction action;
  Uuid request_id;
};
struct LiveTranslation {
  SessionScope scope;
  Uuid event_space_id;
  Uuid broadcast_id;
  Uuid request_id;
  std::int64_t expected_revision = 0;
  std::optional<event_config::ListenerChannel> channel;  // none: load the dialog's data
  // Drawn once per draft of the new-channel dialog, so a repeated add is one operation.
  Uuid operation_id;
};
struct Audience {
  SessionScope scope;
  AudienceAction action;
  Uuid event_space_id;
  Uuid broadcast_id;
  Uuid request_id;
};
struct Encoder {
  SessionScope scope;
  EncoderAction action;
  Uuid event_space_id;
  std::int64_t revision = 0;
  Uuid request_id;
};
struct Duplicate {
  SessionScope scope;
  std::optional<std::string> title;  // none: only clear the duplication result
  Uuid event_space_id;
  std::int64_t revision = 0;
  Uuid request_id;
};
struct Glossary {
  SessionScope scope;
  GlossaryAction action;
  Uuid request_id;
};
struct Team {
  SessionScope scope;
  TeamAction action;
  Uuid request_id;
};
struct Password {
  std::string server_key;
  PasswordAction action;
  Uuid request_id;
  std::optional<Uuid> account_id;  // none for a set-up from the sign-in screen
};
struct Archive {
  ArchiveAction action;
  SessionScope scope;
  Uuid event_space_id;
  Uuid request_id;
};
struct Statistics {
  SessionScope scope;
  std::optional<protocol::StatisticsQuery> query;  // none: clear the statistics state
  Uuid request_id;
  bool export_csv = false;  // false: load the report; true: save the loaded one as CSV
};
struct Connection {
  StartPlan plan;
  Uuid test_id;
  bool cancel = false;
};
struct DiagnosticUpload {
  std::optional<std::string> description;
  Uuid request_id;
};
}  // namespace command

// The index of a variant is its identity; the order is fixed.
using RuntimeCommandVariant =
    std::variant<command::Login, command::Restore, command::Select, command::Preview, command::RefreshDevices,
                 command::StopPreview, command::Gain, command::ForgetInput, command::Start,
                 command::StartWithInputs, command::StartAfterConnection, command::Stop, command::Monitor,
                 command::Route, command::ParticipantLink, command::Logout, command::Shutdown, command::Pipeline,
                 command::Admin, command::LiveTranslation, command::Audience, command::Encoder,
                 command::Duplicate, command::Glossary, command::Team, command::Password, command::Archive,
                 command::Statistics, command::Connection, command::DiagnosticUpload>;

// A class rather than an alias: copying, moving and destroying a command are then
// compiled once, not again in every file that sends one (the variant holds them all).
struct RuntimeCommand : RuntimeCommandVariant {
  using RuntimeCommandVariant::RuntimeCommandVariant;
  using RuntimeCommandVariant::operator=;
  RuntimeCommand();
  RuntimeCommand(const RuntimeCommand&);
  RuntimeCommand(RuntimeCommand&&) noexcept;
  RuntimeCommand& operator=(const RuntimeCommand&);
  RuntimeCommand& operator=(RuntimeCommand&&) noexcept;
  ~RuntimeCommand();
};

inline constexpr std::size_t kRuntimeCommandCount = 30;
static_assert(std::variant_size_v<RuntimeCommandVariant> == kRuntimeCommandCount);

// The names used in the command log lines, by variant index.
inline constexpr std::array<std::string_view, kRuntimeCommandCount> kRuntimeCommandNames = {
    "login",    "restore",     "select",       "preview",
    "refresh_devices",         "stop_preview", "gain",
    "forget_input",            "start",        "start_with_inputs",
    "start_after_connection",  "stop",         "monitor",
    "route",    "participant_link",            "logout",
    "shutdown", "pipeline",    "admin",        "live_translation",
    "audience", "encoder",     "duplicate",    "glossary",
    "team",     "password",    "archive",      "statistics",
    "connection",              "diagnostic_upload"};

// The command's name, never its payload: log lines carry only this.
std::string_view command_name(const RuntimeCommand& command);

// `select`, `gain` and `statistics` are logged only when they fail.
bool is_quiet_command(const RuntimeCommand& command);

// `diagnostic_upload` always ends with success and logs its real outcome itself (the
// upload's success or the kind it failed with), so the loop writes no line of its own
// for it: a success line there would hide a failed upload.
bool logs_own_outcome(const RuntimeCommand& command);

}  // namespace quarn::app
