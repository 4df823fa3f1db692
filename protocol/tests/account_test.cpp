/*
 * Pins down how account records are read from JSON: users, tokens, login results, user access and
 * setup codes. Shared helpers build one valid account as JSON and as the expected record, and the
 * tests vary the text around it. Accepted forms are compared with whole records or single fields,
 * refused ones mostly by their exact error message, so a change of wording in the reader shows up
 * here. The cases also cover which records accept the array form and that secrets stay out of
 * formatted text and errors.
 */
#include "quarn/protocol/account.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quarn;
using namespace quarn::protocol;

namespace {

constexpr const char* kId = "0f8c2a4e-6b1d-4c3e-9a7f-1b2c3d4e5f60";
constexpr const char* kOrg = "a1b2c3d4-e5f6-4711-8899-aabbccddeeff";

// The six account keys in table order.
std::string user_keys(const char* status = "active") {
  // Returns the members without the surrounding braces, so that a test can append further keys,
  // repeat one, or embed the account in a larger object.
  return std::string(R"("id":")") + kId + R"(","organization_id":")" + kOrg +
         R"(","username":"mara","email":"mara@example.org","display_name":"Mara K.","status":")" + status + "\"";
}

// The counterpart of user_keys: both must carry the same values, or the accepted cases fail. The
// dereferences rely on the fixed ids being valid UUIDs.
User expected_user(const char* status = "active") {
  return User{*core::Uuid::parse(kId), *core::Uuid::parse(kOrg), "mara", "mara@example.org", "Mara K.", status};
}

core::Timestamp at(const char* text) { return *core::Timestamp::parse_rfc3339(text); }

// Gives the error message of a failed read. If the text is accepted after all, the result is the
// word `read`, so the comparison fails visibly instead of touching an absent error.
template <class T>
std::string refusal(std::string_view text) {
  auto r = json::read<T>(text);
  return r ? "read" : r.error().message;
}

// An account may come as an object in any key order or as an array of its six values in table
// order. The second case also writes one id without hyphens in upper case and the other in braces,
// and both must equal the plain spelling.
TEST(UserRecord, AcceptedForms) {
  struct Case {
    const char* name;
    std::string text;
    User expected;
  };
  const std::vector<Case> cases = {
      {"table order", "{" + user_keys() + "}", expected_user()},
      {"any order with unknown keys of every type",
       std::string(
           R"({"status":"active","x":[{"q":[1,{"r":null}]}],"display_name":"Mara K.","email":"mara@example.org",)") +
           R"("username":"mara","role":{"admin":true},"organization_id":"A1B2C3D4E5F647118899AABBCCDDEEFF","id":"{)" +
           kId + R"(}"})",
       expected_user()},
      {"unknown status word kept as it came", "{" + user_keys("suspended-for-review") + "}",
       expected_user("suspended-for-review")},
      {"array of six values",
       std::string(R"([")") + kId + R"(",")" + kOrg + R"(","mara","mara@example.org","Mara K.","active"])",
       expected_user()},
  };
  for (const auto& c : cases) {
    auto user = read_user(c.text);
    ASSERT_TRUE(user) << c.name << ": " << user.error().to_string();
    EXPECT_EQ(*user, c.expected) << c.name;
  }
}

// An absent key and a null one are told apart: without `email` the field is missing, while a null
// `email` is a wrong type. The array form has no names to report, so five values give a length
// error instead.
TEST(UserRecord, RefusedForms) {
  struct Case {
    std::string text;
    const char* message;
  };
  const std::vector<Case> cases = {
      {std::string(R"({"id":")") + kId + R"(","organization_id":")" + kOrg +
           R"(","username":"m","display_name":"M","status":"active"})",
       "missing field `email`"},
      {std::string(R"({"id":")") + kId + R"(","organization_id":")" + kOrg +
           R"(","username":"m","email":null,"display_name":"M","status":"active"})",
       "invalid type: null, expected a string"},
      {"{}", "missing field `id`"},
      {"{" + user_keys() + R"(,"username":"again"})", "duplicate field `username`"},
      {std::string(R"([")") + kId + R"(",")" + kOrg + R"(","mara","mara@example.org","Mara K."])",
       "invalid length 5, expected struct User with 6 elements"},
      {"null", "invalid type: null, expected struct User"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal<User>(c.text), c.message) << c.text;
}

TEST(TokensRecord, ReadsBothSecretsAndExpiries) {
  auto tokens = read_tokens(
      R"({"access_token":"acc\"ess","refresh_token":"re\u0066resh","access_expires_at":"2024-03-05T10:00:00+01:00",)"
      R"("refresh_expires_at":"2024-04-05 09:00:00.5Z","scope":"ignored"})");
  ASSERT_TRUE(tokens) << tokens.error().to_string();
  EXPECT_EQ(tokens->access_token.expose(), "acc\"ess");
  EXPECT_EQ(tokens->refresh_token.expose(), "refresh");
  EXPECT_EQ(tokens->access_expires_at, at("2024-03-05T09:00:00Z"));
  EXPECT_EQ(tokens->refresh_expires_at, at("2024-04-05T09:00:00.500Z"));

  // The array form takes the four values by position, both tokens first and then both expiries.
  auto array = read_tokens(R"(["a","r","2024-03-05T09:00:00Z","2024-04-05T09:00:00.5Z"])");
  ASSERT_TRUE(array) << array.error().to_string();
  EXPECT_EQ(array->access_token.expose(), "a");
}

// The integer case quotes the offending 7 in its message, which is acceptable for a number; text
// tokens are covered by a separate test at the end.
TEST(TokensRecord, Refusals) {
  struct Case {
    const char* text;
    const char* message;
  };
  const std::vector<Case> cases = {
      {R"({"access_token":"a","refresh_token":"r","refresh_expires_at":"2024-04-05T09:00:00Z"})",
       "missing field `access_expires_at`"},
      {R"({"access_token":7,"refresh_token":"r","access_expires_at":"2024-03-05T09:00:00Z",)"
       R"("refresh_expires_at":"2024-04-05T09:00:00Z"})",
       "invalid type: integer `7`, expected a string"},
      {R"(["a","r","2024-03-05T09:00:00Z"])", "invalid length 3, expected struct Tokens with 4 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal<Tokens>(c.text), c.message) << c.text;
  // A moment without an offset is no RFC 3339 date and time.
  EXPECT_FALSE(read_tokens(R"({"access_token":"a","refresh_token":"r","access_expires_at":"2024-03-05T09:00:00",)"
                           R"("refresh_expires_at":"2024-04-05T09:00:00Z"})"));
}

TEST(LoginResultRecord, ReadsAccountAndTokens) {
  const std::string tokens =
      R"({"access_token":"a","refresh_token":"r","access_expires_at":"2024-03-05T09:00:00Z","refresh_expires_at":"2024-04-05T09:00:00Z"})";
  // Tokens stand before the user here and an unknown key follows, so neither order nor extra keys
  // may matter.
  auto result = read_login_result(R"({"tokens":)" + tokens + R"(,"user":{)" + user_keys() + R"(},"motd":"hi"})");
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->user, expected_user());
  EXPECT_EQ(result->tokens.refresh_token.expose(), "r");

  // The outer array holds two objects, which shows that each level chooses between array and
  // object form on its own.
  auto array = read_login_result("[{" + user_keys() + "}," + tokens + "]");
  ASSERT_TRUE(array) << array.error().to_string();
  EXPECT_EQ(*array, *result);

  EXPECT_EQ(refusal<LoginResult>(R"({"user":{)" + user_keys() + "}}"), "missing field `tokens`");
  EXPECT_EQ(
      refusal<LoginResult>(R"({"user":{)" + user_keys() + R"(},"tokens":)" + tokens + R"(,"tokens":)" + tokens + "}"),
      "duplicate field `tokens`");
  // A fault inside the account is the fault of the whole answer.
  EXPECT_EQ(refusal<LoginResult>(R"({"user":{"id":"nope"},"tokens":)" + tokens + "}").rfind("UUID parsing failed: ", 0),
            0u);
}

// The account keys lie at the same level as the access keys, not in a nested object. Absent and
// null both leave `password_ready` and `setup_expires_at` empty, while an absent `can_renew_setup`
// reads as false.
TEST(UserAccessRecord, ReadsFlattenedAccount) {
  struct Case {
    const char* name;
    std::string text;
    UserAccess expected;
  };
  // The record expected when no access key says anything: two empty optionals and false for the
  // renewal.
  const UserAccess bare{expected_user(), std::nullopt, false, std::nullopt};
  const std::vector<Case> cases = {
      {"account keys only", "{" + user_keys() + "}", bare},
      {"own keys null, renewal absent", "{" + user_keys() + R"(,"password_ready":null,"setup_expires_at":null})", bare},
      {"keys mixed in any order with unknown keys",
       std::string(R"({"setup_expires_at":"2024-05-01T12:00:00+02:00","status":"active","note":{"deep":[1,[2]]},)") +
           R"("display_name":"Mara K.","can_renew_setup":true,"email":"mara@example.org","username":"mara",)" +
           R"("password_ready":false,"organization_id":")" + kOrg + R"(","id":")" + kId + R"("})",
       UserAccess{expected_user(), false, true, at("2024-05-01T10:00:00Z")}},
      {"unknown status word", "{" + user_keys("invited") + "}",
       UserAccess{expected_user("invited"), std::nullopt, false, std::nullopt}},
  };
  for (const auto& c : cases) {
    auto access = read_user_access(c.text);
    ASSERT_TRUE(access) << c.name << ": " << access.error().to_string();
    EXPECT_EQ(*access, c.expected) << c.name;
  }
}

// Flattening must not weaken the checks: a missing or repeated account key is still reported by
// name. The array form that a plain User accepts is refused here, and `can_renew_setup` may be
// absent but not null.
TEST(UserAccessRecord, Refusals) {
  // Balanced brackets 200 levels deep, so the text is valid JSON and the nesting alone causes the
  // refusal.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  struct Case {
    std::string text;
    const char* message;
  };
  const std::vector<Case> cases = {
      {std::string(R"({"id":")") + kId + R"(","organization_id":")" + kOrg +
           R"(","username":"m","display_name":"M","status":"active","password_ready":true})",
       "missing field `email`"},
      {std::string(R"({"id":")") + kId + R"(","organization_id":")" + kOrg +
           R"(","username":"m","email":"e","display_name":"M"})",
       "missing field `status`"},
      {"{" + user_keys() + R"(,"username":"again"})", "duplicate field `username`"},
      {"{" + user_keys() + R"(,"id":")" + kId + "\"}", "duplicate field `id`"},
      {"{" + user_keys() + R"(,"can_renew_setup":true,"can_renew_setup":false})", "duplicate field `can_renew_setup`"},
      {"{" + user_keys() + R"(,"can_renew_setup":null})", "invalid type: null, expected a boolean"},
      {std::string(R"([")") + kId + R"(",")" + kOrg + R"(","mara","mara@example.org","Mara K.","active"])",
       "invalid type: sequence, expected struct UserAccess"},
      // An unknown member is kept for the account and so counts toward the nesting limit.
      {"{" + user_keys() + R"(,"x":)" + deep + "}", "recursion limit exceeded"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal<UserAccess>(c.text), c.message) << c.text;
}

TEST(UserAccessRecord, TeamListsAndFallback) {
  auto list = read_user_access_list("[{" + user_keys() + R"(,"password_ready":true},{)" + user_keys("pending") + "}]");
  ASSERT_TRUE(list) << list.error().to_string();
  // Asserted rather than expected, because the lines below index both elements.
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].password_ready, true);
  EXPECT_EQ((*list)[1].user.status, "pending");
  EXPECT_TRUE(read_user_access_list("[]")->empty());
  // One faulty element, here the empty object, refuses the whole list even though the first
  // element is valid.
  EXPECT_FALSE(read_user_access_list("[{" + user_keys() + "},{}]"));

  auto users = read_user_list("[{" + user_keys() + "}]");
  ASSERT_TRUE(users) << users.error().to_string();
  // An access record made from a plain account equals one read from account keys alone, so callers
  // can treat both sources alike.
  EXPECT_EQ(user_access_from_user((*users)[0]), (UserAccess{expected_user(), std::nullopt, false, std::nullopt}));
}

// The account is nested under `user` here, unlike in UserAccess. An unknown key ahead of the known
// ones is ignored.
TEST(SetupCodeRecord, ReadsCodeForAccount) {
  auto code = read_setup_code(R"({"extra":1,"setup_code":"K7-Q2-ZZ","expires_at":"2024-05-01T12:00:00Z","user":{)" +
                              user_keys() + "}}");
  ASSERT_TRUE(code) << code.error().to_string();
  EXPECT_EQ(code->user, expected_user());
  EXPECT_EQ(code->setup_code.expose(), "K7-Q2-ZZ");
  EXPECT_EQ(code->expires_at, at("2024-05-01T12:00:00Z"));
  // The code is secret text: formatting never shows it.
  EXPECT_EQ(fmt::format("{}", code->setup_code), "[entfernt]");

  EXPECT_EQ(refusal<SetupCode>(R"({"setup_code":"c","user":{)" + user_keys() + "}}"), "missing field `expires_at`");
  // A gap inside the nested account is reported under its own field name, `organization_id`,
  // without naming the enclosing `user`.
  EXPECT_EQ(refusal<SetupCode>(R"({"setup_code":"c","expires_at":"2024-05-01T12:00:00Z","user":{"id":")" +
                               std::string(kId) + R"("}})"),
            "missing field `organization_id`");
}

}  // namespace

TEST(TokensText, BytesOutsideVisibleAsciiAreRefusedWithoutQuotingTheToken) {
  // The doubled backslashes leave JSON escapes in the text, so the reader meets a tab, a newline,
  // U+00E9 and U+007F only after unescaping. The first token holds a plain space, which is refused
  // as well.
  for (std::string_view token : {"a b", "tab\\tx", "nl\\nx", "caf\\u00e9", "del\\u007f"}) {
    std::string text = "{\"access_token\":\"" + std::string(token) +
                       "\",\"refresh_token\":\"r\",\"access_expires_at\":\"2024-03-05T09:00:00Z\","
                       "\"refresh_expires_at\":\"2024-03-05T09:00:00Z\"}";
    auto tokens = quarn::protocol::read_tokens(text);
    ASSERT_FALSE(tokens) << token;
    // The error must carry the placeholder in place of the token, and the next check confirms that
    // the token as written in the JSON text does not appear.
    EXPECT_NE(tokens.error().message.find("[entfernt]"), std::string::npos);
    EXPECT_EQ(tokens.error().message.find(std::string(token)), std::string::npos);
  }
  // Punctuation is fine: `!` and `~` are the first and last visible ASCII characters, so both ends
  // of the range are tried.
  auto ok = quarn::protocol::read_tokens(
      R"({"access_token":"eyJ.a-b_c~","refresh_token":"r!","access_expires_at":"2024-03-05T09:00:00Z","refresh_expires_at":"2024-03-05T09:00:00Z"})");
  EXPECT_TRUE(ok);
}
