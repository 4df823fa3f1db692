/*
 * Pins down the rules behind the team page without drawing anything: which account data and
 * passwords are accepted, which actions a member's state permits, when two member entries count as
 * equal, and how the member list takes in a new entry or setup code. Most rules are checked as
 * tables whose rows sit on both sides of a limit. The list tests instead apply several updates to
 * one `TeamState` in sequence, so their later expectations depend on the earlier calls. Both
 * blocks of the file share one unnamed namespace, so helper names must stay distinct across them.
 */
#include "quarn/app/runtime/team_state.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quarn::app {
namespace {

using core::SecretString;
using core::Uuid;

// The user name is limited by length, 3 to 64 letters, and by its characters, while the display
// name is limited to 200 bytes and must contain something other than blanks and no control
// characters.
TEST(NewAccountCheck, Table) {
  struct Case {
    const char* name;
    std::string username;
    std::string display_name;
    bool valid;
  };
  // In the row counted in bytes, 150 ASCII characters are followed by umlauts that take two bytes
  // each in UTF-8. The name passes 200 bytes while it still has fewer than 200 characters, so
  // counting characters would wrongly accept it.
  const std::vector<Case> cases = {
      {"three letters", "abc", "Anna", true},
      {"letters with full stop, hyphen and low line", "a.b-c_d9", "Anna", true},
      {"64 letters", std::string(64, 'a'), "Anna", true},
      {"two letters", "ab", "Anna", false},
      {"65 letters", std::string(65, 'a'), "Anna", false},
      {"space in the user name", "an na", "Anna", false},
      {"umlaut in the user name", "jürgen", "Jürgen", false},
      {"display name of 200 bytes", "anna", std::string(200, 'x'), true},
      {"display name of 201 bytes", "anna", std::string(201, 'x'), false},
      {"display name counted in bytes", "anna", std::string(100, 'x') + std::string(50, ' ') + "äääääääääääääääääääääääääx", false},
      {"display name of spaces only", "anna", "   \u3000", false},  // U+3000 ideographic space
      {"empty display name", "anna", "", false},
      {"tab in the display name", "anna", "An\tna", false},
      {"U+0085 in the display name", "anna", "An\u0085na", false},  // U+0085 next line
      {"spaces around the display name", "anna", "  Anna  ", true},
  };
  for (const auto& c : cases) {
    // The rows share one assertion, so the trace is what tells which of them failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(validate_new_account(c.username, c.display_name), c.valid);
  }
}

// Builds a pending user of one fixed organisation, with `name` serving as user name, display name
// and start of the address. The parsed ids are dereferenced unchecked, so `id_text` must be a
// well-formed UUID.
protocol::User user(std::string_view id_text, std::string_view name) {
  return protocol::User{*Uuid::parse(id_text), *Uuid::parse("99999999-9999-4999-8999-999999999999"),
                        std::string(name), std::string(name) + "@example.org", std::string(name), "pending"};
}

// `expires` is in whole seconds; the nanoseconds are zero.
protocol::SetupCode code_for(const protocol::User& u, std::string_view code, std::int64_t expires) {
  protocol::SetupCode c;
  c.user = u;
  c.setup_code = SecretString(code);
  c.expires_at = core::Timestamp{expires, 0};
  return c;
}

// Follows one list through both outcomes: a code for a member who is already listed refreshes that
// entry, and a code for an unknown member adds one at the end.
TEST(RecordSetupCode, UpdatesInPlaceOrAppends) {
  TeamState team;
  const auto anna = user("11111111-1111-4111-8111-111111111111", "anna");
  const auto ben = user("22222222-2222-4222-8222-222222222222", "ben");
  const auto cleo = user("33333333-3333-4333-8333-333333333333", "cleo");
  protocol::UserAccess anna_entry{anna, true, false, std::nullopt};
  // Ben starts without a readiness value, so the `false` expected after recording must come from
  // `record_setup_code`.
  protocol::UserAccess ben_entry{ben, std::nullopt, true, std::nullopt};
  team.members = {anna_entry, ben_entry};

  // Only the display name differs, so the entry has to be found by something other than comparing
  // the whole user.
  auto renamed = ben;
  renamed.display_name = "Ben B.";
  record_setup_code(team, code_for(renamed, "CODE-1", 1000));
  ASSERT_EQ(team.members.size(), 2U);
  EXPECT_EQ(team.members[1].user, renamed);                // same place, new user data
  // A member who has just been issued a setup code is recorded as having no password ready, which
  // is a known `false` and no longer an unknown.
  EXPECT_EQ(team.members[1].password_ready, false);
  EXPECT_TRUE(team.members[1].can_renew_setup);            // anna carries a readiness value
  EXPECT_EQ(team.members[1].setup_expires_at, (core::Timestamp{1000, 0}));
  EXPECT_TRUE(team.loaded);
  // Stops the test if no code was kept, since the next lines dereference it.
  ASSERT_TRUE(team.issued_code.has_value());
  EXPECT_EQ(team.issued_code->code.expose(), "CODE-1");
  EXPECT_EQ(team.issued_code->display_name, "Ben B.");

  record_setup_code(team, code_for(cleo, "CODE-2", 2000));
  ASSERT_EQ(team.members.size(), 3U);
  EXPECT_EQ(team.members[2].user, cleo);
  // Only one issued code is held, so Cleo's replaces Ben's.
  EXPECT_EQ(team.issued_code->code.expose(), "CODE-2");
  EXPECT_EQ(team.issued_code->expires_at, (core::Timestamp{2000, 0}));
}

TEST(RecordSetupCode, NoReadinessReportedMeansNoRenewal) {
  TeamState team;
  const auto anna = user("11111111-1111-4111-8111-111111111111", "anna");
  record_setup_code(team, code_for(anna, "C", 5));
  ASSERT_EQ(team.members.size(), 1U);
  // The recorded entry itself carries a readiness value of `false`, yet renewal stays off. The
  // decision must therefore rest on the entries that were present before this call.
  EXPECT_FALSE(team.members[0].can_renew_setup);
  EXPECT_EQ(team.members[0].password_ready, false);
  // Once an entry carries a readiness value (the recorded one does), the next may renew.
  record_setup_code(team, code_for(user("22222222-2222-4222-8222-222222222222", "ben"), "D", 6));
  // The first entry's readiness is `false`, and that is enough: what counts is that a value is
  // present, not that it is true.
  EXPECT_TRUE(team.members[1].can_renew_setup);
}

}  // namespace
}  // namespace quarn::app

namespace quarn::app {
namespace {

// Every member built here has the same id, so a test that needs two different members must replace
// the id of one.
protocol::UserAccess member(std::string status, std::optional<bool> password_ready, bool can_renew_setup) {
  protocol::UserAccess m;
  m.user = protocol::User{*core::Uuid::parse("11111111-1111-4111-8111-111111111111"),
                          *core::Uuid::parse("99999999-9999-4999-8999-999999999999"), "anna", "anna@example.org",
                          "Anna", std::move(status)};
  m.password_ready = password_ready;
  m.can_renew_setup = can_renew_setup;
  return m;
}

TEST(TeamActionAllowed, Table) {
  using A = MemberActionKind;
  struct Case {
    const char* status;
    std::optional<bool> password_ready;
    bool can_renew;
    bool block;  // block and reset_password go together
    bool unblock;
    bool renew;
  };
  // Read together, the rows say this: blocking needs status `active` and a readiness that is not
  // known to be false, so an unknown one passes. Unblocking needs only `blocked`. Renewal needs a
  // readiness known to be false, the renewal flag, and a status of `active` or `pending`. The
  // status is compared exactly, so `Active` permits nothing.
  const std::vector<Case> cases = {
      {"active", true, false, true, false, false},
      {"active", std::nullopt, true, true, false, false},
      {"active", false, true, false, false, true},
      {"active", false, false, false, false, false},
      {"pending", false, true, false, false, true},
      {"pending", std::nullopt, true, false, false, false},
      {"pending", true, true, false, false, false},
      {"blocked", true, true, false, true, false},
      {"blocked", false, true, false, true, false},
      {"Active", true, true, false, false, false},
      {"", std::nullopt, false, false, false, false},
  };
  for (const auto& c : cases) {
    // Readiness has three states, and the trace must keep unknown apart from false because the
    // expectations differ between them.
    const char* ready = c.password_ready ? (*c.password_ready ? "true" : "false") : "unknown";
    SCOPED_TRACE(::testing::Message() << c.status << ", password ready " << ready << ", renew " << c.can_renew);
    const auto m = member(c.status, c.password_ready, c.can_renew);
    EXPECT_EQ(team_action_allowed(A::Block, m), c.block);
    EXPECT_EQ(team_action_allowed(A::ResetPassword, m), c.block);
    EXPECT_EQ(team_action_allowed(A::Activate, m), c.unblock);
    EXPECT_EQ(team_action_allowed(A::RenewSetupCode, m), c.renew);
  }
}

TEST(SameTeamMember, EveryMemberCountsButDigitsBelowTheMicrosecond) {
  auto base = member("active", false, true);
  // The base needs an expiry, because several changes below write through the optional. Its
  // 123,456,000 ns are exactly 123,456 µs: 123,456,999 ns still cuts down to that value, though
  // rounding would give 123,457, and 123,457,000 ns is the next microsecond.
  base.setup_expires_at = core::Timestamp{1'700'000'000, 123'456'000};
  struct Case {
    const char* name;
    std::function<void(protocol::UserAccess&)> change;
    bool same;
  };
  const std::vector<Case> cases = {
      {"unchanged", [](auto&) {}, true},
      {"expiry differs below the microsecond", [](auto& m) { m.setup_expires_at->nanos = 123'456'999; }, true},
      {"expiry differs by a microsecond", [](auto& m) { m.setup_expires_at->nanos = 123'457'000; }, false},
      {"expiry differs by a second", [](auto& m) { m.setup_expires_at->seconds += 1; }, false},
      {"expiry gone", [](auto& m) { m.setup_expires_at.reset(); }, false},
      {"readiness unknown", [](auto& m) { m.password_ready.reset(); }, false},
      {"readiness true", [](auto& m) { m.password_ready = true; }, false},
      {"renewal flag", [](auto& m) { m.can_renew_setup = false; }, false},
      {"status", [](auto& m) { m.user.status = "blocked"; }, false},
      {"display name", [](auto& m) { m.user.display_name = "Anna B."; }, false},
      {"user name", [](auto& m) { m.user.username = "anna2"; }, false},
      {"e-mail", [](auto& m) { m.user.email = "a@example.org"; }, false},
      {"organisation", [](auto& m) { m.user.organization_id = core::Uuid(); }, false},
      {"id", [](auto& m) { m.user.id = core::Uuid(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto other = base;
    c.change(other);
    EXPECT_EQ(same_team_member(base, other), c.same);
    // The comparison has to give the same answer with its arguments swapped, which matters for the
    // rows where only one side has an expiry or a readiness value.
    EXPECT_EQ(same_team_member(other, base), c.same);
  }
  // Two missing expiries count as equal, while the table shows that a missing one differs from a
  // set one.
  auto no_expiry = base;
  no_expiry.setup_expires_at.reset();
  EXPECT_TRUE(same_team_member(no_expiry, no_expiry));
}

TEST(UpsertTeamMember, ReplacesByIdOrAppendsAndMarksLoaded) {
  TeamState team;
  auto anna = member("active", true, false);
  auto ben = member("pending", false, true);
  // Without an id of his own, Ben would replace Anna in the list instead of joining it.
  ben.user.id = *core::Uuid::parse("22222222-2222-4222-8222-222222222222");

  upsert_team_member(team, anna);
  EXPECT_TRUE(team.loaded);
  upsert_team_member(team, ben);
  ASSERT_EQ(team.members.size(), 2U);

  auto blocked = anna;
  blocked.user.status = "blocked";
  upsert_team_member(team, blocked);
  ASSERT_EQ(team.members.size(), 2U);
  EXPECT_EQ(team.members[0], blocked);  // in place, not moved to the end
  EXPECT_EQ(team.members[1], ben);

  // The second overload works on a bare list and flag instead of a `TeamState`, and has to set the
  // flag as well.
  std::vector<protocol::UserAccess> list;
  bool loaded = false;
  upsert_team_member(list, loaded, ben);
  EXPECT_TRUE(loaded);
  EXPECT_EQ(list, std::vector<protocol::UserAccess>{ben});
}

TEST(NewPasswordAcceptable, Table) {
  // Repeats a piece of any byte length, so `n` counts characters and not bytes.
  const auto times = [](std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  struct Case {
    const char* name;
    std::string password;
    std::string repetition;
    bool acceptable;
  };
  // Length runs from 8 to 128 code points. Seven umlauts fill 14 bytes and are still too short,
  // while 128 emoji take 512 bytes, or 256 UTF-16 units, and fit. The repetition must match
  // exactly: composed and decomposed accents look alike but are refused, as no normalisation takes
  // place. Text that is not valid UTF-8 fails even when both entries agree.
  const std::vector<Case> cases = {
      {"8 letters", "abcdefgh", "abcdefgh", true},
      {"7 letters", "abcdefg", "abcdefg", false},
      {"128 letters", times("a", 128), times("a", 128), true},
      {"129 letters", times("a", 129), times("a", 129), false},
      {"8 umlauts (16 bytes)", times("ä", 8), times("ä", 8), true},
      {"7 umlauts (14 bytes)", times("ä", 7), times("ä", 7), false},
      {"128 umlauts (256 bytes)", times("ä", 128), times("ä", 128), true},
      {"129 umlauts", times("ä", 129), times("ä", 129), false},
      {"128 four-byte scalars", times("😀", 128), times("😀", 128), true},
      {"trailing blank in the repetition", "abcdefgh", "abcdefgh ", false},
      {"letter case differs", "abcdefgh", "abcdefgH", false},
      {"precomposed against decomposed", "cafécafé", "cafe\u0301cafe\u0301", false},  // U+0301 combining acute accent
      {"empty", "", "", false},
      {"bytes that are not UTF-8", "abcdefg\xff", "abcdefg\xff", false},
      {"blanks count", "        ", "        ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(new_password_acceptable(c.password, c.repetition), c.acceptable);
    // The overload for `SecretString` must decide every row just as the plain one does.
    EXPECT_EQ(new_password_acceptable(core::SecretString(c.password), core::SecretString(c.repetition)),
              c.acceptable);
  }
}

}  // namespace
}  // namespace quarn::app
