#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/app/runtime/runtime_command.hpp"
#include "quarn/core/secret_string.hpp"
#include "quarn/core/time.hpp"
#include "quarn/protocol/account.hpp"

namespace quarn::app {

inline constexpr std::size_t kMinUsernameBytes = 3;
inline constexpr std::size_t kMaxUsernameBytes = 64;
inline constexpr std::size_t kMaxDisplayNameBytes = 200;
inline constexpr std::size_t kMinPasswordScalars = 8;
inline constexpr std::size_t kMaxPasswordScalars = 128;
inline constexpr std::string_view kUsernameHint =
    "3–64 ASCII-Buchstaben, Ziffern, Punkt, Bindestrich oder Unterstrich.";

// A setup code issued in this session, kept for one display. The code text is a
// SecretString, so its whole buffer is zeroed when it is replaced or released.
struct IssuedSetupCode {
  core::SecretString code;
  std::string display_name;
  core::Timestamp expires_at;
};

// The runtime's state of the team workspace.
struct TeamState {
  std::vector<protocol::UserAccess> members;
  std::optional<IssuedSetupCode> issued_code;
  bool loaded = false;
};

// User name: 3 to 64 bytes of ASCII letters, digits, ".", "-" and "_". Display name: at
// most 200 bytes, not empty after trimming white space, no control characters.
bool validate_new_account(std::string_view username, std::string_view display_name);

// The member entry of a setup code's account: it waits for its first password, and its
// code can be renewed only when the server reports password readiness for the list.
protocol::UserAccess setup_code_entry(const std::vector<protocol::UserAccess>& members,
                                      const protocol::SetupCode& code);

// Puts the code's account into the member list (in place when its id is listed, else at
// the end), marks the list loaded and keeps the code in place of the previous one.
void record_setup_code(TeamState& team, const protocol::SetupCode& code);

// Whether an action fits the member's state as the list shows it:
// Block and ResetPassword: "active" and the password is not known to be unset;
// Activate: "blocked"; RenewSetupCode: "active" or "pending", the password known to be
// unset, and the server allows a renewal.
bool team_action_allowed(MemberActionKind action, const protocol::UserAccess& member);

// Equal in every member; setup expiries count as equal to the microsecond, since the
// server keeps no finer digits.
bool same_team_member(const protocol::UserAccess& a, const protocol::UserAccess& b);

// Replaces the entry with the member's id, or appends the member when none has it;
// then marks the list loaded.
void upsert_team_member(std::vector<protocol::UserAccess>& members, bool& loaded,
                        const protocol::UserAccess& member);
void upsert_team_member(TeamState& team, const protocol::UserAccess& member);

// Both texts equal byte for byte, and 8 to 128 Unicode scalar values long. Text that
// is not UTF-8 is never acceptable.
bool new_password_acceptable(std::string_view password, std::string_view repetition);
bool new_password_acceptable(const core::SecretString& password, const core::SecretString& repetition);

}  // namespace quarn::app
