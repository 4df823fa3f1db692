#pragma once

// The optional dialogs and workspaces of the main window. Each is absent until its open
// action creates it; the frame update, the main layout and the dialog host draw it only
// while it is present and drop it when it closes or its session no longer matches.
//
// The workspaces of the later screens (event editor, team, account, archive,
// statistics, glossaries, encoder access, notices, translation channels, the start
// dialog) carry only what the window's own rules read of them so far: their session,
// and the few markers the guards and the menu test. Their screens grow them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quarn/app/login/login_screen.hpp"
#include "quarn/app/statistics/statistics_workspace.hpp"
#include "quarn/app/runtime/runtime_command.hpp"
#include "quarn/core/uuid.hpp"
#include "quarn/protocol/diagnostic_log.hpp"
#include "quarn/protocol/event_space.hpp"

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

// ---- workspaces and dialogs of the later screens ----

struct EventEditor {
  SessionScope scope;
  std::optional<Uuid> event_id;  // none: a new event draft
  std::uint8_t page = 0;
  std::uint8_t section = 0;
  bool add_item = false;
  std::optional<Uuid> preselected;
  bool dirty = false;
  bool request_pending = false;
  bool discard_on_close = false;
  bool template_removal_pending = false;
};

struct TeamWorkspace {
  SessionScope scope;
  bool request_pending = false;
  bool form_has_text = false;
  bool confirmation_open = false;
  bool shows_setup_code = false;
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

struct ArchiveWorkspace {
  SessionScope scope;
  std::optional<Uuid> event_space_id;
  Uuid request_id;
  bool request_pending = false;
};

struct GlossaryWorkspace {
  SessionScope scope;
  bool has_changes = false;
  bool request_pending = false;
};

struct EncoderAccessDialog {
  SessionScope scope;
  Uuid event_space_id;
  bool password_changed = false;
  bool confirmation_open = false;
  bool request_pending = false;
  std::optional<std::string> message;
};

struct AudienceNoticeDialog {
  SessionScope scope;
  bool draft_changed = false;
  bool action_pending = false;
  bool confirmation_open = false;
};

struct LiveTranslationDialogState {
  SessionScope scope;
  bool dirty = false;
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

struct ComponentGalleryPage {
  float width = 0.0F;  // 0: the available width
};

}  // namespace quarn::app
