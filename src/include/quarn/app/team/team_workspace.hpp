#pragma once

// The page "Team" for administrators: the member list with its actions, the dialog
// that creates an account, the confirmation of a member action and the one-time
// display of a setup code the server issued. Every change is one `team` command; the
// page waits for the server's confirmation (the snapshot's team outcome) before it
// takes the next one.

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "quarn/app/app/window_states.hpp"
#include "quarn/app/runtime/runtime_command.hpp"
#include "quarn/core/time_zone.hpp"
#include "quarn/protocol/account.hpp"

namespace quarn::app {

struct ControlRoomApp;
struct RuntimeSnapshot;

inline constexpr std::string_view kTeamActionNotConfirmed = "Teamaktion nicht bestätigt. Bitte erneut versuchen.";

// Title (dialog title and button label) and explanation of a member action.
std::string_view member_action_title(MemberActionKind kind);
std::string_view member_action_explanation(MemberActionKind kind);

// A fresh request id (UUID v4): the workspace waits for it, its message goes.
command::Team team_create_request(TeamWorkspace& workspace, TeamAction action);

// Takes the snapshot's team outcome when it answers the pending request: a failure
// keeps forms and target open with the message; a success closes them and takes the
// snapshot's issued setup code (shared, not copied).
void sync_team_outcome(TeamWorkspace& workspace, const RuntimeSnapshot& snapshot);

// The page content below the panel header; a request to send, when one was asked for.
std::optional<command::Team> team_workspace_body(TeamWorkspace& workspace, const RuntimeSnapshot& snapshot,
                                                 const core::TimeZone& zone);

// The create dialog, its discard question, the member-action confirmation and the
// one-time code, drawn every frame while the workspace exists. At most one request.
std::optional<command::Team> team_create_dialog(TeamWorkspace& workspace, const RuntimeSnapshot& snapshot,
                                                const core::TimeZone& zone);

// The design preview's team: the signed-in user first, then three sample members
// (ids ending in 61, 62, 63): active; active awaiting its password with a renewable
// code expiring a day after `now`; blocked.
std::vector<protocol::UserAccess> demo_team_members(const protocol::User& current,
                                                    std::chrono::system_clock::time_point now =
                                                        std::chrono::system_clock::now());

// The design preview's page "team-code": an issued sample code, then the team page.
void preview_team_code(ControlRoomApp& app);

}  // namespace quarn::app
