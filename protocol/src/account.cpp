/*
 * Turns JSON text into the account records through the shared JSON reader, each function naming
 * only the type to read, so a failed read comes back as a ReadError value.
 */
#include "quarn/protocol/account.hpp"

#include <utility>

namespace quarn::protocol {

// Returns nullptr when no character is refused, which includes an empty token, and otherwise a
// fixed message.
const char* check_token_text(const core::SecretString& token) {
  for (char c : token.expose()) {
    // The message carries a placeholder, so the secret's text never reaches an error. Space
    // (0x20), control characters and bytes above 0x7e are refused.
    if (c < 0x21 || c > 0x7e) return "invalid value: string \"[entfernt]\", expected a token of visible ASCII characters";
  }
  return nullptr;
}

std::expected<User, json::ReadError> read_user(std::string_view text) { return json::read<User>(text); }

std::expected<Tokens, json::ReadError> read_tokens(std::string_view text) { return json::read<Tokens>(text); }

std::expected<LoginResult, json::ReadError> read_login_result(std::string_view text) {
  return json::read<LoginResult>(text);
}

std::expected<UserAccess, json::ReadError> read_user_access(std::string_view text) {
  return json::read<UserAccess>(text);
}

std::expected<SetupCode, json::ReadError> read_setup_code(std::string_view text) { return json::read<SetupCode>(text); }

std::expected<std::vector<UserAccess>, json::ReadError> read_user_access_list(std::string_view text) {
  return json::read<std::vector<UserAccess>>(text);
}

std::expected<std::vector<User>, json::ReadError> read_user_list(std::string_view text) {
  return json::read<std::vector<User>>(text);
}

// Only the user is filled in; the other members keep the defaults of UserAccess.
UserAccess user_access_from_user(User user) {
  UserAccess access;
  access.user = std::move(user);
  return access;
}

}  // namespace quarn::protocol
