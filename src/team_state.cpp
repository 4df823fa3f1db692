/*
 * Checks the input for a new account and enters a newly issued setup code into the cached team.
 * The check reads no state and can run in every frame; `record_setup_code` updates the member's
 * entry, the loaded flag and the code to show.
 */
#include "quarn/app/team_state.hpp"

#include <algorithm>

#include "quarn/core/unicode.hpp"
#include "quarn/core/utf8.hpp"

namespace quarn::app {

namespace {

bool is_username_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_';
}

// Tab (0x09), DEL (0x7F) and the C1 range up to 0x9F count; a space (0x20) does not.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

bool validate_new_account(std::string_view username, std::string_view display_name) {
  // Sizes are bytes. For the username that equals characters, since only ASCII passes the next
  // check.
  if (username.size() < kMinUsernameBytes || username.size() > kMaxUsernameBytes) return false;
  if (!std::all_of(username.begin(), username.end(), is_username_byte)) return false;
  if (display_name.size() > kMaxDisplayNameBytes || !core::utf8::is_valid(display_name)) return false;
  if (core::unicode::trim_white_space(display_name).empty()) return false;
  std::size_t pos = 0;
  while (pos < display_name.size()) {
    // `decode` moves `pos` past the character it read, which is what ends the loop.
    const auto c = core::utf8::decode(display_name, pos);
    if (!c || is_control(*c)) return false;
  }
  return true;
}

void record_setup_code(TeamState& team, const protocol::SetupCode& code) {
  // Has to be worked out before the new entry goes in: the entry sets `password_ready` itself and
  // would make the answer true every time.
  const bool server_reports_readiness = std::any_of(team.members.begin(), team.members.end(),
                                                    [](const protocol::UserAccess& m) { return m.password_ready.has_value(); });
  protocol::UserAccess entry;
  entry.user = code.user;
  entry.password_ready = false;
  entry.can_renew_setup = server_reports_readiness;
  entry.setup_expires_at = code.expires_at;

  const auto it = std::find_if(team.members.begin(), team.members.end(),
                               [&](const protocol::UserAccess& m) { return m.user.id == code.user.id; });
  if (it != team.members.end()) {
    *it = std::move(entry);
  } else {
    // A member not in the list yet, such as a newly created account, is appended; a known one is
    // replaced whole above.
    team.members.push_back(std::move(entry));
  }
  team.loaded = true;
  // Resetting first wipes and releases the previous code before the new one is copied.
  team.issued_code.reset();
  team.issued_code = IssuedSetupCode{code.setup_code, code.user.display_name, code.expires_at};
}

}  // namespace quarn::app
