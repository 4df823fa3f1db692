#include <optional>
#include <string>
#include <vector>

#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "step_result.hpp"
#include "quarn/protocol/account.hpp"
#include "quarn/app/team/team_workspace.hpp"
#include "signed_in_runtime.hpp"

namespace quarn::app {
namespace {

namespace asio = boost::asio;
using core::ErrorKind;
using protocol::UserAccess;

// The organisation of the signed-in account. Entries built with the default argument of user_json
// are accepted for that reason, and those with kOtherOrg are refused.
constexpr std::string_view kOrg = "11111111-2222-4333-8444-555555555555";
constexpr std::string_view kOtherOrg = "99999999-2222-4333-8444-555555555555";
// The id of the signed-in account itself: blocking this member counts as acting on the own account
// and is refused.
constexpr std::string_view kAnaId = "67e55044-10b1-426f-9247-bb680e5fe0c8";
constexpr std::string_view kBea = "33333333-3333-4333-8333-333333333333";
constexpr std::string_view kCarl = "44444444-4444-4444-8444-444444444444";
// Used both for list entries and for code answers, so an expected expiry can be compared with this
// one value wherever it came from.
constexpr std::string_view kExpiry = "2024-03-06T09:00:00Z";

using testkit::failure_of;

// User name and email are the same for every id, so tests must tell accounts apart by id. The
// doubled braces are fmt escapes for single ones.
std::string user_json(std::string_view id, std::string_view status, std::string_view org = kOrg,
                      std::string_view name = "Bea") {
  return fmt::format(
      R"({{"id":"{}","organization_id":"{}","username":"{}","email":"x@example.org","display_name":"{}","status":"{}"}})",
      id, org, "bea", name, status);
}

// A list entry: the account's members with the access members beside them.
std::string member_json(std::string_view id, std::string_view status, std::optional<bool> ready, bool can_renew,
                        std::string_view org = kOrg) {
  std::string user = user_json(id, status, org);
  // Drops the closing brace so that further members can be appended; the return line puts it back.
  // This relies on user_json ending in exactly one brace.
  user.pop_back();
  // With nullopt the member is left out altogether, which stands for unknown readiness and is not
  // the same as false.
  if (ready) user += fmt::format(R"(,"password_ready":{})", *ready ? "true" : "false");
  user += fmt::format(R"(,"can_renew_setup":{})", can_renew ? "true" : "false");
  // Comparing the optional with false matches only a present false. With nullopt the comparison is
  // not true, so unknown readiness gets no expiry, whereas a test with !ready would have added
  // one.
  if (ready == false) user += fmt::format(R"(,"setup_expires_at":"{}")", kExpiry);
  return user + "}";
}

// An empty vector gives "[]", a valid list without members.
std::string list_json(const std::vector<std::string>& entries) { return "[" + fmt::format("{}", fmt::join(entries, ",")) + "]"; }

// The user argument is inserted unquoted because it is already a JSON object, usually from
// user_json; the code is a plain string and gets its quotes here.
std::string code_json(std::string_view user, std::string_view code) {
  return fmt::format(R"({{"user":{},"setup_code":"{}","expires_at":"{}"}})", user, code, kExpiry);
}

// The JSON has to describe a readable entry, since value() is called without looking at the
// outcome first.
UserAccess access_of(const std::string& json) { return protocol::read_user_access(json).value(); }

// Adds command builders and snapshot checks to the signed-in fixture. All commands built here
// carry the same request_id, which is what expect_done looks for in the snapshot's result marker.
class TeamCommand : public testkit::SignedInRuntimeTest {
 protected:
  // Takes the session scope from the snapshot at the moment of the call, so the command belongs to
  // the current session. An account must be signed in, as its id is read here.
  static RuntimeCommand team(const RuntimeState& state, TeamAction action) {
    return command::Team{SessionScope{state.snapshot.server_key, state.snapshot.account->id}, std::move(action),
                         request_id};
  }
  // The member is the administrator's view of the account at the time of the click. Passing JSON
  // that differs from what serve_list returns is how the tests create a stale view.
  static RuntimeCommand member_command(const RuntimeState& state, const std::string& member, MemberActionKind kind) {
    return team(state, team_action::MemberAction{access_of(member), kind});
  }
  // Calling it again replaces the list, which is how a test changes the server's state between two
  // commands.
  void serve_list(const std::vector<std::string>& entries) { serve("GET", "admin/users/access", 200, list_json(entries)); }
  // Returns a copy, so the entry stays usable when a later command replaces the member list, and
  // nullopt when no member has the id.
  static std::optional<UserAccess> entry_of(const RuntimeState& state, std::string_view id) {
    for (const auto& m : state.snapshot.team_members) {
      if (m.user.id.to_string() == id) return m;
    }
    return std::nullopt;
  }
  // Checks the outcome and the request id together: a marker with the right outcome but another id
  // does not match.
  static void expect_done(const RuntimeState& state, bool succeeded) {
    EXPECT_EQ(state.snapshot.team_result,
              succeeded ? ResultMarker::succeeded(request_id) : ResultMarker::failed(request_id));
  }

  static inline const core::Uuid request_id = core::Uuid::parse("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb").value();
};

// A good list is loaded first, so that each refused list afterwards has something to damage. A
// refused list must be dropped as a whole: the valid entry beside the foreign account is not taken
// over either.
TEST_F(TeamCommand, LoadKeepsOnlyListsOfTheOwnOrganisation) {
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    serve_list({member_json(kAnaId, "active", true, false), member_json(kBea, "pending", false, true)});
    RuntimeCommand load = team(state, team_action::Load{});
    auto loaded = co_await testkit::handle(state, std::move(load));
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(state.snapshot.team_loaded);
    EXPECT_EQ(state.snapshot.team_members.size(), 2U);
    expect_done(state, true);
    // A copy, because the snapshot's own list is what the following loads might change.
    const auto before = state.snapshot.team_members;

    struct Case {
      const char* name;
      std::vector<std::string> entries;
      ErrorKind kind;
    };
    // Two kinds of refusal are kept apart: a well-formed list with an account of another
    // organisation is Invalid, while a list that contradicts itself, by a repeated or a nil id, is
    // a Server error.
    const std::vector<Case> refused = {
        {"one account of another organisation",
         {member_json(kAnaId, "active", true, false), member_json(kCarl, "active", true, false, kOtherOrg)},
         ErrorKind::Invalid},
        {"the same id twice", {member_json(kBea, "active", true, false), member_json(kBea, "blocked", true, false)},
         ErrorKind::Server},
        {"nil id", {member_json("00000000-0000-0000-0000-000000000000", "active", true, false)}, ErrorKind::Server},
    };
    for (const auto& c : refused) {
      serve_list(c.entries);
      RuntimeCommand again = team(state, team_action::Load{});
      auto result = co_await testkit::handle(state, std::move(again));
      EXPECT_EQ(failure_of(result), c.kind) << c.name;
      EXPECT_EQ(state.snapshot.team_members, before) << c.name;
      expect_done(state, false);
    }
  });
}

// Load falls back to the plain account list when the route with access data is missing. Members
// then count as having unknown readiness, and nobody is offered a renewal.
TEST_F(TeamCommand, OlderServerListsWithoutAccessDataAndNewAccountsCannotRenew) {
  // No "admin/users/access" route: the stand-in server answers 404.
  serve("GET", "admin/users", 200, "[" + user_json(kAnaId, "active") + "," + user_json(kBea, "pending") + "]");
  // Same path as the list above but another method; the two answers are kept apart by method.
  serve("POST", "admin/users", 201, code_json(user_json(kCarl, "pending"), "CODE1"));
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    RuntimeCommand load = team(state, team_action::Load{});
    auto loaded = co_await testkit::handle(state, std::move(load));
    EXPECT_TRUE(loaded);
    EXPECT_EQ(state.snapshot.team_members.size(), 2U);
    for (const auto& m : state.snapshot.team_members) {
      // Tests that the optional is empty, not that it holds false: the plain list says nothing
      // about passwords.
      EXPECT_FALSE(m.password_ready);
      EXPECT_FALSE(m.can_renew_setup);
      EXPECT_FALSE(m.setup_expires_at);
    }
    RuntimeCommand create = team(state, team_action::Create{"carl", "Carl"});
    auto created = co_await testkit::handle(state, std::move(create));
    EXPECT_TRUE(created);
    const auto carl = entry_of(state, kCarl);
    EXPECT_TRUE(carl);
    // The ASSERT macros of GoogleTest use a plain return, which a coroutine does not allow.
    // Expecting first and leaving with co_return guards the access below in their place.
    if (!carl) co_return;
    // Here the value must be present and false, unlike the empty one for listed members: an
    // account just created is known to have no password, even on a server without access data.
    EXPECT_EQ(carl->password_ready, false);
    EXPECT_FALSE(carl->can_renew_setup);
  });
  // The load tried the access route once, and the create that followed did not ask for it again.
  EXPECT_EQ(count("/api/v1/admin/users/access"), 1U);
}

// Checks the exact body for accepted names, then that refused names send nothing, and last that an
// answer about a foreign account changes nothing.
TEST_F(TeamCommand, CreateNormalizesTheUserNameAndChecksBothNames) {
  struct Case {
    const char* name;
    std::string username;
    std::string display_name;
    std::optional<std::string> sent_body;  // none: refused with Invalid, nothing sent
  };
  // The user name is trimmed and lowercased, so "  Bea.K_1 " is sent as "bea.k_1". The display
  // name is sent as typed, outer spaces included, but must not consist of spaces alone or hold a
  // tab. Limits are probed from the refused side: two characters fail while "bea" with three
  // passes, and 65 bytes for the user name or 201 for the display name are too many.
  const std::vector<Case> cases = {
      {"spaces and capitals", "  Bea.K_1 ", "Bea", R"({"display_name":"Bea","username":"bea.k_1"})"},
      {"display name keeps its spaces", "bea", "  Bea  ", R"({"display_name":"  Bea  ","username":"bea"})"},
      {"two characters", "be", "Bea", std::nullopt},
      {"letter outside ASCII", "bäa", "Bea", std::nullopt},
      {"65 bytes", std::string(65, 'b'), "Bea", std::nullopt},
      {"display name of 201 bytes", "bea", std::string(201, 'B'), std::nullopt},
      {"display name of spaces", "bea", "   ", std::nullopt},
      {"display name with a tab", "bea", "Be\ta", std::nullopt},
  };
  // The answer describes the same Bea whatever name was sent, so the checks after the loop hold
  // for either accepted case.
  serve("POST", "admin/users", 201, code_json(user_json(kBea, "pending"), "K7Q2-9XZA"));
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    for (const auto& c : cases) {
      // Measured anew for each case, since the accepted cases at the start of the table have
      // already raised the count.
      const auto before = count("/api/v1/admin/users");
      RuntimeCommand create = team(state, team_action::Create{c.username, c.display_name});
      auto result = co_await testkit::handle(state, std::move(create));
      EXPECT_EQ(result.has_value(), c.sent_body.has_value()) << c.name;
      if (!c.sent_body) {
        EXPECT_EQ(failure_of(result), ErrorKind::Invalid) << c.name;
        EXPECT_EQ(count("/api/v1/admin/users"), before) << c.name;
        // Without this the body check would read a request left by an earlier case.
        continue;
      }
      EXPECT_EQ(sent().back().body, *c.sent_body) << c.name;
    }
    // The accepted cases come first in the table, so this also shows that the six refusals after
    // them left the issued code in place.
    EXPECT_TRUE(state.snapshot.issued_setup_code);
    if (!state.snapshot.issued_setup_code) co_return;
    EXPECT_EQ(state.snapshot.issued_setup_code->setup_code.expose(), "K7Q2-9XZA");
    EXPECT_EQ(state.snapshot.issued_setup_code->user.display_name, "Bea");
    const auto bea = entry_of(state, kBea);
    EXPECT_TRUE(bea);
    if (bea) {
      // The account object in the create answer has no expiry, so the entry must have taken it
      // from expires_at beside the setup code.
      EXPECT_EQ(bea->setup_expires_at, core::Timestamp::parse_rfc3339(kExpiry).value());
    }

    // The new account must belong to the own organisation.
    serve("POST", "admin/users", 201, code_json(user_json(kCarl, "pending", kOtherOrg), "OTHER"));
    // The names are valid, so the request does go out and is answered with 201; the refusal can
    // only come from checking the answer. Neither the account nor its code may be kept, and Bea's
    // earlier code stays.
    RuntimeCommand foreign = team(state, team_action::Create{"carl", "Carl"});
    auto refused = co_await testkit::handle(state, std::move(foreign));
    EXPECT_EQ(failure_of(refused), ErrorKind::Invalid);
    EXPECT_FALSE(entry_of(state, kCarl));
    EXPECT_EQ(state.snapshot.issued_setup_code->setup_code.expose(), "K7Q2-9XZA");
  });
}

// Every case uses the same entry as the command's member and as the server's list, so a refusal
// follows from the member's state and not from a stale view.
TEST_F(TeamCommand, MemberActionsFollowTheMembersState) {
  using K = MemberActionKind;
  struct Case {
    const char* name;
    std::string member;
    K kind;
    bool allowed;
  };
  // Block needs an active member and is refused when the password is known to be missing; unknown
  // readiness passes. Activate needs a blocked member. Renewal needs a pending or active member,
  // the server's offer and a password not yet set: the entry with both flags true fails although
  // renewal is offered. Reset is accepted for an active member with a password and refused for a
  // pending one or one without.
  const std::vector<Case> cases = {
      {"block active with password", member_json(kBea, "active", true, false), K::Block, true},
      {"block active, readiness unknown", member_json(kBea, "active", std::nullopt, false), K::Block, true},
      {"block active without password", member_json(kBea, "active", false, true), K::Block, false},
      {"block pending", member_json(kBea, "pending", false, true), K::Block, false},
      {"block blocked", member_json(kBea, "blocked", true, false), K::Block, false},
      {"activate blocked", member_json(kBea, "blocked", true, false), K::Activate, true},
      {"activate active", member_json(kBea, "active", true, false), K::Activate, false},
      {"renew pending", member_json(kBea, "pending", false, true), K::RenewSetupCode, true},
      {"renew active without password", member_json(kBea, "active", false, true), K::RenewSetupCode, true},
      {"renew after the password was set", member_json(kBea, "active", true, true), K::RenewSetupCode, false},
      {"renew without access data", member_json(kBea, "active", std::nullopt, false), K::RenewSetupCode, false},
      {"renew not offered", member_json(kBea, "pending", false, false), K::RenewSetupCode, false},
      {"renew blocked", member_json(kBea, "blocked", false, true), K::RenewSetupCode, false},
      {"reset active with password", member_json(kBea, "active", true, false), K::ResetPassword, true},
      {"reset active without password", member_json(kBea, "active", false, true), K::ResetPassword, false},
      {"reset pending", member_json(kBea, "pending", false, true), K::ResetPassword, false},
  };
  const std::string bea_path = fmt::format("admin/users/{}", kBea);
  // Block and Activate both use PATCH on this path and share the answer. That is enough here, as
  // only result, request count and marker are checked, not the resulting status.
  serve("PATCH", bea_path, 200, user_json(kBea, "blocked"));
  serve("POST", bea_path + "/setup-code", 200, code_json(user_json(kBea, "pending"), "RENEW1"));
  serve("POST", bea_path + "/password-reset", 200, code_json(user_json(kBea, "active"), "RESET1"));
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    for (const auto& c : cases) {
      serve_list({member_json(kAnaId, "active", true, false), c.member});
      // Requests add up over the cases, so each one is judged by the difference: two more for an
      // allowed action, one for a refused one.
      const auto before = sent().size();
      RuntimeCommand act = member_command(state, c.member, c.kind);
      auto result = co_await testkit::handle(state, std::move(act));
      EXPECT_EQ(result.has_value(), c.allowed) << c.name;
      if (!c.allowed) {
        EXPECT_EQ(failure_of(result), ErrorKind::Invalid) << c.name;
      }
      // The fresh list is always fetched; the action's own request only when allowed.
      EXPECT_EQ(sent().size(), before + (c.allowed ? 2 : 1)) << c.name;
      expect_done(state, c.allowed);
    }
  });
}

// The PATCH answer is a bare account without access data, so the entry afterwards combines its
// status with the readiness from the list fetched just before.
TEST_F(TeamCommand, ActivationOffersRenewalOnlyToMembersWithoutPassword) {
  struct Case {
    std::optional<bool> ready;
    bool can_renew;
  };
  const std::string bea_path = fmt::format("admin/users/{}", kBea);
  serve("PATCH", bea_path, 200, user_json(kBea, "active"));
  // Known to lack a password: renewal is offered. Password set or readiness unknown: it is not.
  for (const Case c : {Case{false, true}, Case{true, false}, Case{std::nullopt, false}}) {
    // The list says can_renew_setup is false in all three cases, so a true afterwards must have
    // been derived from the readiness.
    const std::string bea = member_json(kBea, "blocked", c.ready, false);
    serve_list({bea});
    run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
      RuntimeCommand act = member_command(state, bea, MemberActionKind::Activate);
      auto result = co_await testkit::handle(state, std::move(act));
      EXPECT_TRUE(result);
      const auto entry = entry_of(state, kBea);
      EXPECT_TRUE(entry);
      if (!entry) co_return;
      EXPECT_EQ(entry->user.status, "active");
      EXPECT_EQ(entry->password_ready, c.ready);
      EXPECT_EQ(entry->can_renew_setup, c.can_renew);
      // In the first case the fetched list did carry an expiry, because readiness was false;
      // activation has to drop it.
      EXPECT_FALSE(entry->setup_expires_at);
      // No Load is sent in this test, so the list fetched for the action is what counts as loading
      // the team.
      EXPECT_TRUE(state.snapshot.team_loaded);
    });
  }
  EXPECT_EQ(sent().back().body, R"({"status":"active"})");
}

// The snapshot holds one issued code at a time: the reset's code for Bea takes the place of the
// one from creating Carl.
TEST_F(TeamCommand, ResetPasswordReplacesTheShownCode) {
  const std::string bea = member_json(kBea, "active", true, false);
  serve_list({bea});
  serve("POST", "admin/users", 201, code_json(user_json(kCarl, "pending"), "FIRST"));
  // The display name differs from the "Bea" in the list, which makes visible that the shown code
  // carries the account from this answer and not the one from the list.
  serve("POST", fmt::format("admin/users/{}/password-reset", kBea), 200,
        code_json(user_json(kBea, "active", kOrg, "Bea Beispiel"), "SECOND"));
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    RuntimeCommand create = team(state, team_action::Create{"carl", "Carl"});
    auto created = co_await testkit::handle(state, std::move(create));
    EXPECT_TRUE(created);
    RuntimeCommand reset = member_command(state, bea, MemberActionKind::ResetPassword);
    auto result = co_await testkit::handle(state, std::move(reset));
    EXPECT_TRUE(result);
    EXPECT_TRUE(state.snapshot.issued_setup_code);
    if (!state.snapshot.issued_setup_code) co_return;
    EXPECT_EQ(state.snapshot.issued_setup_code->setup_code.expose(), "SECOND");
    EXPECT_EQ(state.snapshot.issued_setup_code->user.display_name, "Bea Beispiel");
    const auto entry = entry_of(state, kBea);
    EXPECT_TRUE(entry);
    if (!entry) co_return;
    // The list still said the password was set; after a reset it is gone, and the expiry comes
    // from the answer with the new code.
    EXPECT_EQ(entry->password_ready, false);
    EXPECT_EQ(entry->setup_expires_at, core::Timestamp::parse_rfc3339(kExpiry).value());

    RuntimeCommand dismiss = team(state, team_action::ForgetSetupCode{});
    auto dismissed = co_await testkit::handle(state, std::move(dismiss));
    EXPECT_TRUE(dismissed);
    EXPECT_FALSE(state.snapshot.issued_setup_code);
    // Kept to show that forgetting a second time, with no code held, succeeds and leaves the
    // members alone.
    const auto members = state.snapshot.team_members;
    RuntimeCommand again = team(state, team_action::ForgetSetupCode{});
    auto nothing_held = co_await testkit::handle(state, std::move(again));
    EXPECT_TRUE(nothing_held);
    EXPECT_EQ(state.snapshot.team_members, members);
  });
}

// Follows the checks in the order an action meets them: first the command's own member, then the
// fetched list, then the state of the member in it, and last the server's answer to the change.
TEST_F(TeamCommand, MemberChecksAgainstTheServersCurrentList) {
  const std::string bea = member_json(kBea, "active", true, false);
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    const std::string ana = member_json(kAnaId, "active", true, false);
    // Acting on the own account is refused before any request.
    RuntimeCommand own = member_command(state, ana, MemberActionKind::Block);
    auto self = co_await testkit::handle(state, std::move(own));
    EXPECT_EQ(failure_of(self), ErrorKind::Invalid);
    RuntimeCommand foreign =
        member_command(state, member_json(kCarl, "active", true, false, kOtherOrg), MemberActionKind::Block);
    auto other_org = co_await testkit::handle(state, std::move(foreign));
    EXPECT_EQ(failure_of(other_org), ErrorKind::Invalid);
    EXPECT_TRUE(sent().empty());

    // Another administrator blocked Bea meanwhile: the list is taken over, nothing sent.
    const std::string blocked = member_json(kBea, "blocked", true, false);
    // The command says active, the list says blocked. That is a Conflict and not Invalid, because
    // blocking would have been allowed for the member as the administrator saw it.
    serve_list({ana, blocked});
    RuntimeCommand stale = member_command(state, bea, MemberActionKind::Block);
    auto conflict = co_await testkit::handle(state, std::move(stale));
    EXPECT_EQ(failure_of(conflict), ErrorKind::Conflict);
    EXPECT_EQ(state.snapshot.team_members.size(), 2U);
    const auto taken = entry_of(state, kBea);
    EXPECT_TRUE(taken && taken->user.status == "blocked");

    // A list with a foreign account refuses the action and leaves the list alone.
    const auto members = state.snapshot.team_members;
    serve_list({bea, member_json(kCarl, "active", true, false, kOtherOrg)});
    RuntimeCommand mixed = member_command(state, bea, MemberActionKind::Block);
    auto invalid = co_await testkit::handle(state, std::move(mixed));
    EXPECT_EQ(failure_of(invalid), ErrorKind::Invalid);
    EXPECT_EQ(state.snapshot.team_members, members);

    // Bea is missing from a list that is valid otherwise, which gives NotFound.
    serve_list({ana});
    RuntimeCommand gone = member_command(state, bea, MemberActionKind::Block);
    auto not_found = co_await testkit::handle(state, std::move(gone));
    EXPECT_EQ(failure_of(not_found), ErrorKind::NotFound);

    // The answer must be about the member acted on.
    serve_list({bea});
    serve("PATCH", fmt::format("admin/users/{}", kBea), 200, user_json(kCarl, "blocked"));
    RuntimeCommand wrong = member_command(state, bea, MemberActionKind::Block);
    auto wrong_user = co_await testkit::handle(state, std::move(wrong));
    EXPECT_EQ(failure_of(wrong_user), ErrorKind::Invalid);
    EXPECT_FALSE(entry_of(state, kCarl));

    // The list with the active Bea is still being served, so this Conflict stems from the server's
    // status 409 and not from comparing the two views.
    serve("PATCH", fmt::format("admin/users/{}", kBea), 409, "{}");
    RuntimeCommand refused = member_command(state, bea, MemberActionKind::Block);
    auto server_conflict = co_await testkit::handle(state, std::move(refused));
    EXPECT_EQ(failure_of(server_conflict), ErrorKind::Conflict);
  });
  EXPECT_EQ(sent().back().body, R"({"status":"blocked"})");
}

// A command is bound to both server and account. A mismatch in either gives AccountChanged, and a
// missing client gives Unauthorized.
TEST_F(TeamCommand, CommandsOfAnotherSessionFailAndSayWhich) {
  serve_list({member_json(kBea, "active", true, false)});
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    // Right server, but a random account id, as if the command had been created before another
    // account signed in.
    RuntimeCommand earlier = command::Team{SessionScope{state.snapshot.server_key, core::Uuid::new_v4()},
                                           team_action::Load{}, request_id};
    auto other_account = co_await testkit::handle(state, std::move(earlier));
    EXPECT_EQ(failure_of(other_account), ErrorKind::AccountChanged);
    expect_done(state, false);

    // The reverse: the account is right and the server differs. Forgetting a code is bound to the
    // session just like the actions that need the server.
    RuntimeCommand other_server = command::Team{SessionScope{"https://other.example.org/", state.snapshot.account->id},
                                                team_action::ForgetSetupCode{}, request_id};
    auto refused = co_await testkit::handle(state, std::move(other_server));
    EXPECT_EQ(failure_of(refused), ErrorKind::AccountChanged);

    // Built before the client is removed and with a matching scope, so the failure is about the
    // missing sign-in and not about a changed account.
    RuntimeCommand load = team(state, team_action::Load{});
    state.api_client.reset();
    auto signed_out = co_await testkit::handle(state, std::move(load));
    EXPECT_EQ(failure_of(signed_out), ErrorKind::Unauthorized);
    expect_done(state, false);
    EXPECT_FALSE(state.snapshot.team_loaded);
  });
  // A valid list was available all along, so the empty record shows that each command was stopped
  // before its first request.
  EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace quarn::app

namespace quarn::app {
namespace {

// The workspace's own request through the real handler against the stand-in server:
// the new member appears in the list and its code reaches the workspace, shared with
// the snapshot.
TEST_F(TeamCommand, ANewMemberReachesTheWorkspaceWithItsCode) {
  serve("POST", "admin/users", 201, code_json(user_json(kBea, "pending"), "K7Q2-9XZA"));
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    // The scope must be that of the signed-in session, or the handler would answer AccountChanged
    // as in the test above.
    TeamWorkspace workspace{.scope = SessionScope{state.snapshot.server_key, state.snapshot.account->id}};
    RuntimeCommand create = team_create_request(workspace, team_action::Create{"Bea", "Bea"});
    auto created = co_await testkit::handle(state, std::move(create));
    EXPECT_TRUE(created);
    // The handler only changes the snapshot; this step carries the outcome over to the workspace,
    // so it has to come after the command has finished.
    sync_team_outcome(workspace, state.snapshot);
    EXPECT_FALSE(workspace.pending);
    EXPECT_FALSE(workspace.message);
    EXPECT_TRUE(workspace.issued_code);
    if (!workspace.issued_code) co_return;
    EXPECT_EQ(workspace.issued_code, state.snapshot.issued_setup_code);
    EXPECT_EQ(workspace.issued_code->setup_code.expose(), "K7Q2-9XZA");
    const auto bea = entry_of(state, kBea);
    EXPECT_TRUE(bea && bea->password_ready == false);

    RuntimeCommand forget = team_create_request(workspace, team_action::ForgetSetupCode{});
    auto forgotten = co_await testkit::handle(state, std::move(forget));
    EXPECT_TRUE(forgotten);
    // Clearing the workspace's own code first shows that the sync does not bring a forgotten code
    // back.
    workspace.issued_code.reset();
    sync_team_outcome(workspace, state.snapshot);
    EXPECT_FALSE(workspace.issued_code);
    EXPECT_FALSE(state.snapshot.issued_setup_code);
  });
  // The typed user name "Bea" is lowercased on this way too. As this is still the last request,
  // forgetting the code sent nothing.
  EXPECT_EQ(sent().back().body, R"({"display_name":"Bea","username":"bea"})");
}

}  // namespace
}  // namespace quarn::app
