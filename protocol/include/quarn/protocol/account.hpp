#pragma once

// The account records the server sends about sign-in and the team administration: an
// account (`User`), the bearer token pair of a session (`Tokens`), the answer to a
// sign-in (`LoginResult`), an account with the state of its password set-up
// (`UserAccess`, which carries the `User` keys at its own level) and a freshly issued
// one-time setup code (`SetupCode`). The application only reads them.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/core/json/json.hpp"
#include "quarn/core/secret_string.hpp"
#include "quarn/core/time.hpp"
#include "quarn/core/uuid.hpp"

namespace quarn::protocol {

namespace json = core::json;

struct User {
  core::Uuid id;
  core::Uuid organization_id;
  std::string username;
  std::string email;
  std::string display_name;
  std::string status;  // "active", "blocked", "pending"; other texts are carried unchanged
  friend bool operator==(const User&, const User&) = default;
};
constexpr auto json_schema(json::Tag<User>) {
  return json::record<User>("User", json::Unknown::Ignore, json::req("id", &User::id),
                            json::req("organization_id", &User::organization_id),
                            json::req("username", &User::username), json::req("email", &User::email),
                            json::req("display_name", &User::display_name), json::req("status", &User::status));
}

// Both token texts are secrets: their buffers are wiped whenever a `Tokens` value is
// dropped, also the one a failed read leaves behind.
struct Tokens {
  core::SecretString access_token;
  core::SecretString refresh_token;
  core::Timestamp access_expires_at;
  core::Timestamp refresh_expires_at;
  friend bool operator==(const Tokens&, const Tokens&) = default;
};
// A token travels in a request header later: a byte outside visible ASCII could break
// the header, so such a token is refused when read (without quoting it).
const char* check_token_text(const core::SecretString& token);

constexpr auto json_schema(json::Tag<Tokens>) {
  return json::record<Tokens>("Tokens", json::Unknown::Ignore,
                              json::req("access_token", &Tokens::access_token).checked(check_token_text),
                              json::req("refresh_token", &Tokens::refresh_token).checked(check_token_text),
                              json::req("access_expires_at", &Tokens::access_expires_at),
                              json::req("refresh_expires_at", &Tokens::refresh_expires_at));
}

struct LoginResult {
  User user;
  Tokens tokens;
  friend bool operator==(const LoginResult&, const LoginResult&) = default;
};
constexpr auto json_schema(json::Tag<LoginResult>) {
  return json::record<LoginResult>("LoginResult", json::Unknown::Ignore, json::req("user", &LoginResult::user),
                                   json::req("tokens", &LoginResult::tokens));
}

// Read from an object only: the six `User` keys stand beside the three of its own;
// keys that neither record knows are dropped.
struct UserAccess {
  User user;
  std::optional<bool> password_ready;
  bool can_renew_setup = false;
  std::optional<core::Timestamp> setup_expires_at;
  friend bool operator==(const UserAccess&, const UserAccess&) = default;
};
constexpr auto json_schema(json::Tag<UserAccess>) {
  return json::record<UserAccess>("UserAccess", json::Unknown::Ignore, json::flatten(&UserAccess::user),
                                  json::opt("password_ready", &UserAccess::password_ready),
                                  json::def("can_renew_setup", &UserAccess::can_renew_setup),
                                  json::opt("setup_expires_at", &UserAccess::setup_expires_at));
}

struct SetupCode {
  User user;
  core::SecretString setup_code;
  core::Timestamp expires_at;
  friend bool operator==(const SetupCode&, const SetupCode&) = default;
};
constexpr auto json_schema(json::Tag<SetupCode>) {
  return json::record<SetupCode>("SetupCode", json::Unknown::Ignore, json::req("user", &SetupCode::user),
                                 json::req("setup_code", &SetupCode::setup_code),
                                 json::req("expires_at", &SetupCode::expires_at));
}

// One document each (object or array form where the record has one, then only white
// space).
std::expected<User, json::ReadError> read_user(std::string_view text);
std::expected<Tokens, json::ReadError> read_tokens(std::string_view text);
std::expected<LoginResult, json::ReadError> read_login_result(std::string_view text);
std::expected<UserAccess, json::ReadError> read_user_access(std::string_view text);
std::expected<SetupCode, json::ReadError> read_setup_code(std::string_view text);
// The team list answers: "admin/users/access" and its fallback "admin/users".
std::expected<std::vector<UserAccess>, json::ReadError> read_user_access_list(std::string_view text);
std::expected<std::vector<User>, json::ReadError> read_user_list(std::string_view text);

// An account from the plain team list, which carries no access state: no password
// state, no renewal, no expiry.
UserAccess user_access_from_user(User user);

}  // namespace quarn::protocol
