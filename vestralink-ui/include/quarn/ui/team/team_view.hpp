#pragma once

// The member list of the team workspace: a search field, a status filter and, per
// account, the management actions that fit its state. The widget only draws and reads
// input; the caller carries out what it returns.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn/core/time.hpp"
#include "quarn/core/time_zone.hpp"
#include "quarn/core/uuid.hpp"

namespace quarn::ui {

// The fields of one account the list reads, borrowed from the caller's member record
// for the frame.
struct TeamMember {
  core::Uuid id;
  std::string_view username;
  std::string_view display_name;
  std::string_view status;  // "active", "pending", "blocked"; anything else is unrecognised
  std::optional<core::Timestamp> setup_expires_at;
  bool can_renew_setup = false;
  std::optional<bool> password_ready;
};

enum class TeamAction : std::uint8_t { block = 0, activate = 1, renew_setup_code = 2, reset_password = 3 };

// What the caller keeps between frames. `filter` indexes kTeamFilterOptions; only the
// filter select writes it.
struct TeamView {
  std::string search;
  std::uint8_t filter = 0;
};

struct TeamViewResponse {
  bool create_clicked = false;
  bool refresh_clicked = false;
  std::optional<std::pair<core::Uuid, TeamAction>> action;  // at most one per frame
};

inline constexpr std::string_view kTeamFilterOptions[] = {"Alle", "Aktiv", "Einrichtung offen", "Gesperrt"};

// "Gesperrt" for a blocked account; "Einrichtung offen" while the password is known to
// be unset; otherwise by status: "Aktiv", "Einrichtung offen" or "Unbekannt".
std::string_view member_status_label(const TeamMember& member);

// The title of an action: its menu entry, and the dialog title that confirms it.
std::string_view team_action_title(TeamAction action);

// The actions the account-actions select offers, in menu order.
std::vector<TeamAction> offered_team_actions(const TeamMember& member);

// The search text lower-cased (full Unicode lower case) and split at Unicode white
// space, empty pieces dropped.
std::vector<std::string> team_search_words(std::string_view search);

// The member passes the filter (0: every member; else its status label is the option's
// text) and every word occurs in "<display name> <user name>", lower-cased.
bool team_member_matches(const TeamMember& member, std::uint8_t filter, std::span<const std::string> words);

// The whole list view, top to bottom in the caller's layout. Expiry times are written
// in `zone`.
TeamViewResponse team_view(TeamView& view, std::span<const TeamMember> members, const core::Uuid& own_account,
                           bool loaded, bool enabled, const core::TimeZone& zone);

}  // namespace quarn::ui
