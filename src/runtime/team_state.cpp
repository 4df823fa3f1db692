/*
 * Holds the rules for managed accounts: what a new account or password must look like, which
 * actions a member's state permits, and how a changed member or setup code enters the list. The
 * validators and comparisons leave all state alone; changes to the list go through
 * upsert_team_member. Recording a setup code derives the member entry from the existing list,
 * stores it, and then replaces the issued code.
 */
#include "quarn/app/runtime/team_state.hpp"

#include <algorithm>

#include "quarn/core/unicode.hpp"
#include "quarn/core/utf8.hpp"

namespace quarn::app {

namespace {

bool is_username_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_';
}

// Covers both control ranges and DEL: U+0085 is refused, while U+00A0 passes.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

bool validate_new_account(std::string_view username, std::string_view display_name) {
  if (username.size() < kMinUsernameBytes || username.size() > kMaxUsernameBytes) return false;
  if (!std::all_of(username.begin(), username.end(), is_username_byte)) return false;
  if (display_name.size() > kMaxDisplayNameBytes || !core::utf8::is_valid(display_name)) return false;
  // Trimming serves only this test; the name itself is not altered, and outer spaces count towards
  // the byte limit above.
  if (core::unicode::trim_white_space(display_name).empty()) return false;
  std::size_t pos = 0;
  while (pos < display_name.size()) {
    // Decoding moves pos past the character it read, which is what ends the loop.
    const auto c = core::utf8::decode(display_name, pos);
    if (!c || is_control(*c)) return false;
  }
  return true;
}

protocol::UserAccess setup_code_entry(const std::vector<protocol::UserAccess>& members,
                                      const protocol::SetupCode& code) {
  // One entry with a readiness value is enough. With an empty list, or one where no entry has the
  // value, the new entry cannot be renewed.
  const bool server_reports_readiness = std::any_of(
      members.begin(), members.end(), [](const protocol::UserAccess& m) { return m.password_ready.has_value(); });
  protocol::UserAccess entry;
  entry.user = code.user;
  entry.password_ready = false;
  entry.can_renew_setup = server_reports_readiness;
  entry.setup_expires_at = code.expires_at;
  return entry;
}

void record_setup_code(TeamState& team, const protocol::SetupCode& code) {
  // The entry is built before the insertion. Afterwards its own password_ready value would make
  // the readiness test in setup_code_entry true.
  upsert_team_member(team, setup_code_entry(team.members, code));
  // Resetting first wipes and releases the previous code before the new one is copied.
  team.issued_code.reset();
  team.issued_code = IssuedSetupCode{code.setup_code, code.user.display_name, code.expires_at};
}

bool team_action_allowed(MemberActionKind action, const protocol::UserAccess& member) {
  const std::string& status = member.user.status;
  switch (action) {
    case MemberActionKind::Block:
    case MemberActionKind::ResetPassword:
      // password_ready is optional, so an unknown value passes here as true does; RenewSetupCode
      // below needs an explicit false.
      return status == "active" && member.password_ready != false;
    case MemberActionKind::Activate:
      return status == "blocked";
    case MemberActionKind::RenewSetupCode:
      return (status == "active" || status == "pending") && member.password_ready == false &&
             member.can_renew_setup;
  }
  return false;
}

bool same_team_member(const protocol::UserAccess& a, const protocol::UserAccess& b) {
  // Compares whole microseconds, cut off rather than rounded: 1000 and 1999 nanoseconds are equal,
  // 1999 and 2000 are not.
  const auto same_micro = [](const core::Timestamp& x, const core::Timestamp& y) {
    return x.seconds == y.seconds && x.nanos / 1000 == y.nanos / 1000;
  };
  const bool same_expiry = a.setup_expires_at.has_value() == b.setup_expires_at.has_value() &&
                           (!a.setup_expires_at || same_micro(*a.setup_expires_at, *b.setup_expires_at));
  return a.user == b.user && a.password_ready == b.password_ready && a.can_renew_setup == b.can_renew_setup &&
         same_expiry;
}

void upsert_team_member(std::vector<protocol::UserAccess>& members, bool& loaded,
                        const protocol::UserAccess& member) {
  const auto it = std::find_if(members.begin(), members.end(),
                               [&](const protocol::UserAccess& m) { return m.user.id == member.user.id; });
  if (it != members.end()) {
    *it = member;
  } else {
    members.push_back(member);
  }
  // Even a single inserted member marks the list as loaded.
  loaded = true;
}

void upsert_team_member(TeamState& team, const protocol::UserAccess& member) {
  upsert_team_member(team.members, team.loaded, member);
}

// Length is counted in Unicode scalars, not bytes, so "ä" counts as one. Validity is tested first
// because the count needs well-formed text.
bool new_password_acceptable(std::string_view password, std::string_view repetition) {
  if (password != repetition || !core::utf8::is_valid(password)) return false;
  const std::size_t scalars = core::utf8::count_scalars(password);
  return scalars >= kMinPasswordScalars && scalars <= kMaxPasswordScalars;
}

bool new_password_acceptable(const core::SecretString& password, const core::SecretString& repetition) {
  return new_password_acceptable(password.expose(), repetition.expose());
}

}  // namespace quarn::app
