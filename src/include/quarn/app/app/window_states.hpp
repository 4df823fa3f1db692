#pragma once

// The optional dialogs and workspaces of the main window. Each is absent until its open
// action creates it; the frame update, the main layout and the dialog host draw it only
// while it is present and drop it when it closes or its session no longer matches.
//
// The workspaces (event editor, team, account, archive, statistics, glossaries) and
// the dialogs (encoder access, notices, translation channels, the start dialog) hold
// their drafts, their pending request ids and their session, so that an answer for
// another session or an older request is recognised and dropped.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quarn/app/administration/event_editor_draft.hpp"
#include "quarn/app/archive/archive_workspace.hpp"
#include "quarn/app/audience/audience_notice_draft.hpp"
#include "quarn/app/glossaries/glossary_desk.hpp"
#include "quarn/app/live_channels/live_channel_draft.hpp"
#include "quarn/app/login/login_screen.hpp"
#include "quarn/app/statistics/statistics_workspace.hpp"
#include "quarn/app/runtime/runtime_command.hpp"
#include "quarn/core/secret_string.hpp"
#include "quarn/core/uuid.hpp"
#include "quarn/protocol/account.hpp"
#include "quarn/protocol/diagnostic_log.hpp"
#include "quarn/protocol/event_space.hpp"
#include "quarn/ui/team/team_view.hpp"

namespace quarn::app {

using core::Uuid;
using StartConfirmation = LowRateConfirmation;

// The session of a workspace or dialog: equal to the snapshot's only while a user is
// signed in with exactly this server key and account id.
struct RuntimeSnapshot;
bool session_scope_matches(const SessionScope& scope, const RuntimeSnapshot& snapshot);

// ---- dialogs of the window itself ----

struct ConnectionTestDialog {
  StartPlan plan;
  std::optional<Uuid> started_request;  // the test this dialog started
  bool closing = false;
};

struct LogUploadDialog {
  std::string description;
  std::optional<protocol::DiagnosticLogSummary> summary;
  std::optional<std::string> message;
  std::optional<Uuid> waiting_request;  // set while an upload of this dialog is on its way
  bool waiting() const { return waiting_request.has_value(); }
};

enum class DuplicatePending : std::uint8_t { None, Duplicate, Close };

struct DuplicateDialog {
  SessionScope scope;
  protocol::EventSpace source;
  std::string draft_name;
  std::string initial_name;
  std::optional<std::string> message;
  std::optional<protocol::DuplicatedEventSpace> result;
  std::optional<Uuid> pending_request;
  DuplicatePending pending = DuplicatePending::None;
  bool confirm_duplicate = false;
  bool confirm_close = false;
  bool write_unconfirmed = false;
};

struct PendingRemoval {
  SessionScope scope;
  Uuid event_id;
  std::int64_t revision = 0;
  std::string title;
};

// ---- workspaces and dialogs ----

// The event editor's draft with its page, pending request and editor states.
using EventEditor = administration::EventEditorDraft;

// The account being created, as typed.
struct TeamCreateForm {
  std::string username;
  std::string display_name;
  bool has_text() const { return !username.empty() || !display_name.empty(); }
};

// The member and action waiting for the operator's confirmation.
struct TeamActionTarget {
  protocol::UserAccess member;  // as the list showed it
  MemberActionKind kind = MemberActionKind::Block;
};

struct TeamWorkspace {
  SessionScope scope;
  ui::TeamView view;
  std::optional<TeamCreateForm> create_form;     // present while the create dialog is open
  std::optional<TeamActionTarget> action_target;  // present while the confirmation is open
  // The code shown once, shared with the snapshot that brought it (never copied); its
  // text is wiped when the last holder lets go.
  std::shared_ptr<const protocol::SetupCode> issued_code;
  std::optional<std::string> message;  // last failure
  bool pending = false;                // a request was sent and its outcome not seen yet
  Uuid request_id;                     // of the last request sent
  bool discard_confirmation = false;   // "Eingaben verwerfen?" of the create dialog is open
};

// Dropping the workspace or its form wipes the typed passwords (the form's secrets
// wipe themselves).
struct AccountWorkspace {
  SessionScope scope;
  std::optional<PasswordForm> password_form;  // present while the password dialog is open
  bool request_pending = false;               // a change was sent and its outcome not seen yet
  Uuid request_id;                            // of the last change sent
  bool discard_confirmation = false;          // "Eingaben verwerfen?" is open
};

// What the operator entered to start one network source (created empty when the
// source's start section is first drawn).
struct NetworkStartInputs {
  std::string rtp_sender;
  std::string ssrc;
  core::SecretString srt_passphrase;
};

// Request states of the encoder dialog.
inline constexpr std::uint8_t kEncoderWaitingOther = 0;
inline constexpr std::uint8_t kEncoderWaitingSave = 1;
inline constexpr std::uint8_t kEncoderIdle = 2;

struct EncoderAccessDialog {
  SessionScope scope;
  Uuid space_id;
  std::int64_t space_revision = 0;  // when opened or last reloaded
  core::SecretString password_draft;
  core::SecretString saved_password;  // as last loaded; draft != saved: unsaved change
  std::optional<std::string> message;
  std::map<Uuid, NetworkStartInputs> network_inputs;
  bool reveal_password = false;
  bool loaded = false;  // an access was loaded from the server
  bool save_confirmation = false;
  std::optional<Uuid> start_confirmation;  // the source whose start is being confirmed
  bool reveal_issued_secret = false;
  Uuid request_id;  // of the last request sent
  std::uint8_t request_state = kEncoderIdle;
  bool discard_confirmation = false;

  bool idle() const { return request_state == kEncoderIdle; }
  bool draft_changed() const { return !(password_draft == saved_password); }
};

// One source the start dialog offers: a source this computer feeds, with its local
// assignment (none: fed at the server) and the channels its output format needs.
struct StartPanelRow {
  std::string label;
  std::optional<protocol::Selection> selection;
  Uuid source_id;
  std::uint16_t needed_channels = 1;
  friend bool operator==(const StartPanelRow&, const StartPanelRow&) = default;
};

struct StartBroadcastPanel {
  StartContext context;
  std::optional<StartConfirmation> confirmation;  // a low-rate start waiting for "Trotzdem starten"
  std::vector<StartPanelRow> rows;
};

}  // namespace quarn::app
