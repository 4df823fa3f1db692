#include "quarn/app/team_state.hpp"

#include <gtest/gtest.h>

namespace quarn::app {
namespace {

using core::SecretString;
using core::Uuid;

TEST(NewAccountCheck, Table) {
  struct Case {
    const char* name;
    std::string username;
    std::string display_name;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"three letters", "abc", "Anna", true},
      {"letters with full stop, hyphen and low line", "a.b-c_d9", "Anna", true},
      {"64 letters", std::string(64, 'a'), "Anna", true},
      {"two letters", "ab", "Anna", false},
      {"65 letters", std::string(65, 'a'), "Anna", false},
      {"space in the user name", "an na", "Anna", false},
      {"umlaut in the user name", "j\u00fcrgen", "J\u00fcrgen", false},
      {"display name of 200 bytes", "anna", std::string(200, 'x'), true},
      {"display name of 201 bytes", "anna", std::string(201, 'x'), false},
      {"display name counted in bytes", "anna", std::string(100, 'x') + std::string(50, ' ') + "\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4x", false},
      {"display name of spaces only", "anna", "   \u3000", false},
      {"empty display name", "anna", "", false},
      {"tab in the display name", "anna", "An\tna", false},
      {"U+0085 in the display name", "anna", "An\u0085na", false},
      {"spaces around the display name", "anna", "  Anna  ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(validate_new_account(c.username, c.display_name), c.valid);
  }
}

protocol::User user(std::string_view id_text, std::string_view name) {
  return protocol::User{*Uuid::parse(id_text), *Uuid::parse("99999999-9999-4999-8999-999999999999"),
                        std::string(name), std::string(name) + "@example.org", std::string(name), "pending"};
}

protocol::SetupCode code_for(const protocol::User& u, std::string_view code, std::int64_t expires) {
  protocol::SetupCode c;
  c.user = u;
  c.setup_code = SecretString(code);
  c.expires_at = core::Timestamp{expires, 0};
  return c;
}

TEST(RecordSetupCode, UpdatesInPlaceOrAppends) {
  TeamState team;
  const auto anna = user("11111111-1111-4111-8111-111111111111", "anna");
  const auto ben = user("22222222-2222-4222-8222-222222222222", "ben");
  const auto cleo = user("33333333-3333-4333-8333-333333333333", "cleo");
  protocol::UserAccess anna_entry{anna, true, false, std::nullopt};
  protocol::UserAccess ben_entry{ben, std::nullopt, true, std::nullopt};
  team.members = {anna_entry, ben_entry};

  auto renamed = ben;
  renamed.display_name = "Ben B.";
  record_setup_code(team, code_for(renamed, "CODE-1", 1000));
  ASSERT_EQ(team.members.size(), 2U);
  EXPECT_EQ(team.members[1].user, renamed);                // same place, new user data
  EXPECT_EQ(team.members[1].password_ready, false);
  EXPECT_TRUE(team.members[1].can_renew_setup);            // anna carries a readiness value
  EXPECT_EQ(team.members[1].setup_expires_at, (core::Timestamp{1000, 0}));
  EXPECT_TRUE(team.loaded);
  ASSERT_TRUE(team.issued_code.has_value());
  EXPECT_EQ(team.issued_code->code.expose(), "CODE-1");
  EXPECT_EQ(team.issued_code->display_name, "Ben B.");

  record_setup_code(team, code_for(cleo, "CODE-2", 2000));
  ASSERT_EQ(team.members.size(), 3U);
  EXPECT_EQ(team.members[2].user, cleo);
  EXPECT_EQ(team.issued_code->code.expose(), "CODE-2");
  EXPECT_EQ(team.issued_code->expires_at, (core::Timestamp{2000, 0}));
}

TEST(RecordSetupCode, NoReadinessReportedMeansNoRenewal) {
  TeamState team;
  const auto anna = user("11111111-1111-4111-8111-111111111111", "anna");
  record_setup_code(team, code_for(anna, "C", 5));
  ASSERT_EQ(team.members.size(), 1U);
  EXPECT_FALSE(team.members[0].can_renew_setup);
  EXPECT_EQ(team.members[0].password_ready, false);
  // Once an entry carries a readiness value (the recorded one does), the next may renew.
  record_setup_code(team, code_for(user("22222222-2222-4222-8222-222222222222", "ben"), "D", 6));
  EXPECT_TRUE(team.members[1].can_renew_setup);
}

}  // namespace
}  // namespace quarn::app
