#pragma once

// The page "Profileinstellungen": who is signed in, on which server, whether the login
// is kept in the credential store, and the dialog that changes the own password. The
// dialog sends one `password` change, waits for the server's answer in the snapshot and
// closes itself when the change went through.

#include <optional>

#include "quarn/app/app/window_states.hpp"
#include "quarn/app/runtime/runtime_command.hpp"

namespace quarn::app {

struct ControlRoomApp;
struct RuntimeSnapshot;

inline constexpr std::string_view kChangeNotConfirmed =
    "Die Passwortänderung wurde nicht bestätigt. Bitte erneut eingeben.";

// No audio in use, and no current broadcast that is live, interrupted or finalizing.
bool password_change_allowed(const RuntimeSnapshot& snapshot);

// Matches the snapshot's password outcome with the pending change: on the workspace's
// request id, server and account the wait ends; success closes the dialog, a failure
// leaves the snapshot's error text (or a fixed sentence) in the form.
void sync_password_outcome(AccountWorkspace& workspace, const RuntimeSnapshot& snapshot);

// The page body, inside the workspace's scroll area.
void profile_settings_view(AccountWorkspace& workspace, const RuntimeSnapshot& snapshot, bool change_allowed);
// The page body with the permission worked out from the snapshot; nothing without a workspace.
void account_page(std::optional<AccountWorkspace>& workspace, const RuntimeSnapshot& snapshot);

// The modal "account-password" (drawn only while the workspace has a form) and its
// discard confirmation; the change request to send, when one was built this frame.
std::optional<command::Password> account_password_dialog(AccountWorkspace& workspace, const RuntimeSnapshot& snapshot,
                                                         bool change_allowed);

// ---- the change-mode pieces of the password form ----

// (The checks, the fields and the request are the shared password form's:
// check_password_form, password_change_fields and build_change_request.)

struct PasswordChangeClicks {
  bool change = false;
  bool cancel = false;
};
// The fields and the footer ("Abbrechen", "Passwort ändern"); everything is disabled
// while not editable.
PasswordChangeClicks password_change_footer(PasswordForm& form, bool editable, bool change_enabled);

// The design preview's page "account": no broadcast, no audio, the account page open.
void preview_account(ControlRoomApp& app);

}  // namespace quarn::app
