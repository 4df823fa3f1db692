/*
 * Runs password setup and password change commands through the command handler against a scripted
 * local server. Helpers in the fixture build a command, testkit::handle executes it inside a
 * coroutine started by run_with_state, and the checks then compare the returned error kind with
 * the snapshot, the client cache, the stored logins, the profiles file and the requests the server
 * recorded. Replies have to be scripted with serve before the command that needs them runs. Setup
 * cases start from a signed-out view, while change cases need the signed-in state that the fixture
 * provides.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "step_result.hpp"
#include "quarn/app/profiles/server_profiles.hpp"
#include "signed_in_runtime.hpp"

namespace quarn::app {
namespace {

namespace asio = boost::asio;
using core::ErrorKind;
using core::SecretString;

// Recorded requests are counted by their full path, while serve takes the same route without the
// /api/v1/ prefix.
constexpr std::string_view kSetupPath = "/api/v1/auth/password/setup";
constexpr std::string_view kChangePath = "/api/v1/auth/password/change";

using testkit::failure_of;

// Needed because the fill constructor of std::string repeats a single char, and an umlaut takes
// two bytes in UTF-8: repeat("ä", 7) gives 7 characters in 14 bytes.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Builds valid commands that the tests then spoil in one place, so that a refusal can be traced to
// that one change.
class PasswordCommand : public testkit::SignedInRuntimeTest {
 public:  // the case tables build commands through these
  // The stand-in server's address in the form the sign-in screen sends as key.
  std::string server_key() const { return server.base_url(); }

  // The only profile carries the active id, so looking up the active profile succeeds until a test
  // changes one of the two ids.
  protocol::ServerProfiles profiles_for(std::string address) const {
    protocol::ServerProfiles profiles;
    profiles.active_id = core::Uuid::parse("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa").value();
    profiles.profiles.push_back({profiles.active_id, "Gemeinde", std::move(address)});
    return profiles;
  }

  command::Password setup(std::string key, std::string_view code, std::string_view password) const {
    return command::Password{std::move(key),
                             password_action::Setup{profiles_for(server.base_url()), SecretString(code),
                                                    SecretString(password)},
                             request_id, std::nullopt};
  }

  // Takes server key and account id from the state, so the command belongs to the current session.
  // The state must have an account: after sign_out_view the optional is empty and must not be
  // dereferenced.
  static command::Password change(const RuntimeState& state, std::string_view current, std::string_view password) {
    return command::Password{state.snapshot.server_key,
                             password_action::Change{SecretString(current), SecretString(password)}, request_id,
                             state.snapshot.account->id};
  }

  // Clears only what the snapshot shows. The API client and the client cache stay as they were,
  // which lets the tests see what the handler itself does with them.
  static void sign_out_view(RuntimeState& state) {
    state.snapshot.account.reset();
    state.snapshot.server_key.clear();
  }

  // The tests use the existence of this file as proof that a command saved its profiles.
  std::filesystem::path profiles_file() const { return folder / kServerProfilesFileName; }

  // The entry is filed under a key derived from the snapshot's server key, so call this while that
  // key is still set.
  void store_login(const RuntimeState& state) {
    auto stored = store->store_credential(sender_client::credential_key(state.snapshot.server_key),
                                          SecretString("r1"));
    ASSERT_TRUE(stored);
  }

  // Static because the static helper change() uses it too. Results are matched against this id.
  static inline const core::Uuid request_id = core::Uuid::parse("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb").value();
};

// The accepted range is 8 to 128 characters. The umlaut rows separate the two ways of counting: 7
// umlauts are 14 bytes and would pass a minimum of 8 bytes, and 128 umlauts are 256 bytes and
// would fail a maximum of 128 bytes.
TEST_F(PasswordCommand, NewPasswordLengthCountsCharactersNotBytes) {
  struct Case {
    const char* name;
    std::string password;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"7 letters", "abcdefg", false},
      {"8 letters", "abcdefgh", true},
      {"7 umlauts (14 bytes)", repeat("ä", 7), false},
      {"8 umlauts", repeat("ä", 8), true},
      {"128 umlauts (256 bytes)", repeat("ü", 128), true},
      {"129 umlauts", repeat("ü", 129), false},
      {"129 letters", std::string(129, 'x'), false},
  };
  serve("POST", "auth/password/setup", 204, "");
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    sign_out_view(state);
    for (const auto& c : cases) {
      // Requests accumulate over the loop, so each case is judged by the difference and not by the
      // total.
      const auto before = count(kSetupPath);
      RuntimeCommand result_command = setup(server_key(), "K7Q2", c.password);
      auto result = co_await testkit::handle(state, std::move(result_command));
      EXPECT_EQ(result.has_value(), c.accepted) << c.name;
      if (!c.accepted) {
        EXPECT_EQ(failure_of(result), ErrorKind::Invalid) << c.name;
      }
      // A refused password must add no request, which shows that the length is checked locally and
      // not by the server.
      EXPECT_EQ(count(kSetupPath), before + (c.accepted ? 1 : 0)) << c.name;
    }
  });
  // The change uses the same rule, checked before anything is sent.
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    for (const auto& c : cases) {
      // Accepted lengths are skipped because no reply is scripted for the change route in this
      // test.
      if (c.accepted) continue;
      RuntimeCommand result_command = change(state, "old-password", c.password);
      auto result = co_await testkit::handle(state, std::move(result_command));
      EXPECT_EQ(failure_of(result), ErrorKind::Invalid) << c.name;
    }
    EXPECT_EQ(count(kChangePath), 0U);
  });
}

// Spaces around the code must reach the server unchanged, although a code made of spaces only is
// refused. A successful setup also leaves nobody signed in and replaces what the runtime held for
// the earlier session.
TEST_F(PasswordCommand, SetupSendsTheCodeAsEnteredAndSignsOutToAFreshClient) {
  serve("POST", "auth/password/setup", 204, "");
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    sign_out_view(state);
    // Plants a selection so that the check below can show it being cleared.
    state.snapshot.selected_event_space_id = core::Uuid::new_v4();
    RuntimeCommand result_command = setup(server_key(), "  K7Q2 ", "neues-passwort");
    auto result = co_await testkit::handle(state, std::move(result_command));
    EXPECT_TRUE(result);
    EXPECT_EQ(state.snapshot.server_key, server_key());
    EXPECT_FALSE(state.snapshot.selected_event_space_id);
    // The client now in use must not be the cached one for this server: the cache entry is gone
    // while api_client is set.
    EXPECT_FALSE(state.client_cache.contains(server_key()));
    EXPECT_TRUE(state.api_client);
    if (state.api_client) {
      // Asks the new client itself, since an empty account in the snapshot would not show whether
      // the client still carries a session.
      const auto view = co_await state.api_client->current_account();
      EXPECT_FALSE(view.account);
    }
    EXPECT_TRUE(state.snapshot.password_result);
    // The fatal ASSERT macros contain a plain return, which a coroutine does not allow. An EXPECT
    // followed by co_return protects the dereferences below instead.
    if (!state.snapshot.password_result) co_return;
    EXPECT_EQ(state.snapshot.password_result->outcome, ResultMarker::kSucceeded);
    EXPECT_FALSE(state.snapshot.password_result->signed_out);
    EXPECT_EQ(state.snapshot.password_result->request_id, request_id);
  });
  const auto requests = sent();
  // Exactly one request also means that current_account above was answered without asking the
  // server.
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].path(), kSetupPath);
  // Compared as text, so the order of the fields matters as well as the two leading spaces and the
  // trailing one in the code.
  EXPECT_EQ(requests[0].body, R"({"setup_code":"  K7Q2 ","password":"neues-passwort"})");
  // The fixture starts signed in, so this shows that the earlier session's token is not sent along
  // with a setup.
  EXPECT_FALSE(requests[0].header("authorization"));
  EXPECT_TRUE(std::filesystem::exists(profiles_file()));
}

// Each case is stopped locally, with its own error kind. No reply is scripted because no case may
// get as far as a request.
TEST_F(PasswordCommand, SetupRefusalsBeforeTheRequestSaveAndSendNothing) {
  struct Case {
    const char* name;
    // A function instead of a finished command, so that each case can start from a valid setup and
    // alter a single part of it.
    std::function<command::Password(const PasswordCommand&)> make;
    bool signed_in;
    ErrorKind kind;
  };
  const std::vector<Case> cases = {
      {"setup code of spaces only", [](const PasswordCommand& t) { return t.setup(t.server_key(), "   ", "passwort1"); },
       false, ErrorKind::Invalid},
      {"key without the trailing slash",
       [](const PasswordCommand& t) {
         std::string key = t.server_key();
         // The profile keeps the full address, so key and address differ by just this last
         // character, and that is enough for a refusal.
         key.pop_back();
         return t.setup(key, "K7Q2", "passwort1");
       },
       false, ErrorKind::Invalid},
      {"signed in", [](const PasswordCommand& t) { return t.setup(t.server_key(), "K7Q2", "passwort1"); }, true,
       ErrorKind::AccountChanged},
      {"with an account id",
       [](const PasswordCommand& t) {
         auto c = t.setup(t.server_key(), "K7Q2", "passwort1");
         // Nobody is signed in for this case, so the account id can match no session.
         c.account_id = core::Uuid::new_v4();
         return c;
       },
       false, ErrorKind::AccountChanged},
      {"profile address refused",
       [](const PasswordCommand& t) {
         auto c = t.setup(t.server_key(), "K7Q2", "passwort1");
         // The key no longer matches this address either, yet InvalidServer is expected and not
         // Invalid. The address itself must therefore be checked before it is compared with the
         // key.
         std::get<password_action::Setup>(c.action).profiles.profiles[0].server_url = "http://example.org/";
         return c;
       },
       false, ErrorKind::InvalidServer},
      {"active profile missing",
       [](const PasswordCommand& t) {
         auto c = t.setup(t.server_key(), "K7Q2", "passwort1");
         // A new id that matches no profile in the list, so there is no active address to compare
         // the key with.
         std::get<password_action::Setup>(c.action).profiles.active_id = core::Uuid::new_v4();
         return c;
       },
       false, ErrorKind::Invalid},
  };
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    // Copies are kept because the loop overwrites both fields and the signed-in case needs them
    // back.
    const auto account = state.snapshot.account;
    const auto key = state.snapshot.server_key;
    for (const auto& c : cases) {
      // Set anew for each case so that no case depends on what the one before it left in the
      // snapshot.
      state.snapshot.account = c.signed_in ? account : std::nullopt;
      state.snapshot.server_key = c.signed_in ? key : "";
      command::Password password = c.make(*this);
      // "Signed out" reports a command with an account id that ends with nobody signed in.
      const bool reports_signed_out = password.account_id.has_value() && !c.signed_in;
      RuntimeCommand result_command = std::move(password);
      auto result = co_await testkit::handle(state, std::move(result_command));
      EXPECT_EQ(failure_of(result), c.kind) << c.name;
      // A refusal before the request still has to record a result.
      EXPECT_TRUE(state.snapshot.password_result) << c.name;
      if (!state.snapshot.password_result) continue;
      EXPECT_EQ(state.snapshot.password_result->outcome, ResultMarker::kFailed) << c.name;
      EXPECT_EQ(state.snapshot.password_result->signed_out, reports_signed_out) << c.name;
    }
  });
  // Checked once after the loop, so a single request or saved file from one of the cases fails the
  // test.
  EXPECT_TRUE(sent().empty());
  EXPECT_FALSE(std::filesystem::exists(profiles_file()));
}

// The key holds the server's base address while the profile names localhost with the same port.
// The two must count as the same server, or the setup would be refused as a mismatch like the key
// without its slash.
TEST_F(PasswordCommand, SetupForLocalhostComparesWithTheLoopbackAddress) {
  serve("POST", "auth/password/setup", 204, "");
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    sign_out_view(state);
    auto command = setup(server_key(), "K7Q2", "passwort1");
    std::get<password_action::Setup>(command.action).profiles.profiles[0].server_url =
        fmt::format("http://localhost:{}/", server.port());
    auto result = co_await testkit::handle(state, std::move(command));
    EXPECT_TRUE(result);
  });
  EXPECT_EQ(count(kSetupPath), 1U);
}

// The profiles are on disk even though the server answers 409, so saving them does not depend on
// the answer. The selection and the cached client, by contrast, are given up only when a setup
// succeeds.
TEST_F(PasswordCommand, RefusedSetupKeepsTheSavedProfilesAndTheRuntimeState) {
  serve("POST", "auth/password/setup", 409, "{}");
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    sign_out_view(state);
    const auto space = core::Uuid::new_v4();
    state.snapshot.selected_event_space_id = space;
    RuntimeCommand result_command = setup(server_key(), "K7Q2", "passwort1");
    auto result = co_await testkit::handle(state, std::move(result_command));
    EXPECT_EQ(failure_of(result), ErrorKind::Conflict);
    EXPECT_EQ(state.snapshot.selected_event_space_id, space);
    // The opposite of the successful setup, after which this entry is gone.
    EXPECT_TRUE(state.client_cache.contains(server_key()));
    EXPECT_TRUE(state.snapshot.password_result);
    if (!state.snapshot.password_result) co_return;
    EXPECT_EQ(state.snapshot.password_result->outcome, ResultMarker::kFailed);
    EXPECT_FALSE(state.snapshot.password_result->signed_out);
  });
  EXPECT_TRUE(std::filesystem::exists(profiles_file()));
}

// Both success codes end the session, and so does 401. A 403 gives the same error kind as 401 but
// keeps the session, so the kind alone does not tell whether the user is still signed in;
// signed_out does.
TEST_F(PasswordCommand, ChangeAnswersDecideWhetherTheSessionEnds) {
  struct Case {
    unsigned status;
    // Empty means success, because failure_of is compared with it directly.
    std::optional<ErrorKind> kind;
    bool signed_out;
  };
  const std::vector<Case> cases = {
      {204, std::nullopt, true},
      {200, std::nullopt, true},
      {400, ErrorKind::Invalid, false},  // wrong current password
      {401, ErrorKind::Unauthorized, true},
      {403, ErrorKind::Unauthorized, false},
      {429, ErrorKind::RateLimited, false},
  };
  for (const auto& c : cases) {
    serve("POST", "auth/password/change", c.status, "{}");
    // Started once per status, because change() needs a signed-in account and the case before may
    // have ended the session.
    run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
      store_login(state);
      // Copied before the command runs, so the later checks compare with the value from before the
      // change.
      const std::string key = state.snapshot.server_key;
      RuntimeCommand result_command = change(state, "altes-passwort", "neues-passwort");
      auto result = co_await testkit::handle(state, std::move(result_command));
      EXPECT_EQ(failure_of(result), c.kind) << c.status;
      EXPECT_EQ(!state.snapshot.account, c.signed_out) << c.status;
      EXPECT_EQ(!state.api_client, c.signed_out) << c.status;
      EXPECT_EQ(state.client_cache.contains(key), !c.signed_out) << c.status;
      // The server key survives the end of the session; only the account and the client go.
      EXPECT_EQ(state.snapshot.server_key, key) << c.status;
      // Ending the session must also delete the stored login. When the session is kept, the one
      // entry made by store_login has to remain.
      EXPECT_EQ(store->entry_count(), c.signed_out ? 0U : 1U) << c.status;
      EXPECT_TRUE(state.snapshot.password_result);
      if (!state.snapshot.password_result) co_return;
      EXPECT_EQ(state.snapshot.password_result->outcome, c.kind ? ResultMarker::kFailed : ResultMarker::kSucceeded);
      EXPECT_EQ(state.snapshot.password_result->signed_out, c.signed_out) << c.status;
      EXPECT_EQ(state.snapshot.password_result->server_key, key);
    });
  }
  const auto requests = sent();
  ASSERT_FALSE(requests.empty());
  // The last request belongs to the 429 case, the final row of the table.
  EXPECT_EQ(requests.back().body, R"({"previous_password":"altes-passwort","password":"neues-passwort"})");
  // Unlike a setup, a change is sent with the session's access token.
  EXPECT_EQ(requests.back().header("authorization").value_or(""), "Bearer a1");
}

// Covers the local checks in three rounds on one state: a command that does not fit the session, a
// broadcast in each of six states, and a running statistics load.
TEST_F(PasswordCommand, ChangeFromAnotherSessionOrDuringABroadcastSendsNothing) {
  // The 400 serves as a marker. A command that gets through to the server comes back as Invalid,
  // and the request count separates that from an Invalid decided locally.
  serve("POST", "auth/password/change", 400, "{}");
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    struct Case {
      const char* name;
      std::function<void(command::Password&)> edit;
      ErrorKind kind;
    };
    const std::vector<Case> cases = {
        {"other server", [](command::Password& c) { c.server_key = "https://other.example.org/"; },
         ErrorKind::AccountChanged},
        {"other account", [](command::Password& c) { c.account_id = core::Uuid::new_v4(); },
         ErrorKind::AccountChanged},
        {"no account id", [](command::Password& c) { c.account_id.reset(); }, ErrorKind::AccountChanged},
        {"empty current password",
         [](command::Password& c) { std::get<password_action::Change>(c.action).current_password = SecretString(); },
         ErrorKind::Invalid},
    };
    for (const auto& c : cases) {
      auto command = change(state, "altes-passwort", "neues-passwort");
      c.edit(command);
      auto result = co_await testkit::handle(state, std::move(command));
      EXPECT_EQ(failure_of(result), c.kind) << c.name;
      EXPECT_FALSE(state.snapshot.password_result->signed_out) << c.name;
    }
    // Needed for the empty password above all, whose Invalid would look the same if it came from
    // the server.
    EXPECT_EQ(count(kChangePath), 0U);

    using S = protocol::EventStatus;
    // These three states count as an active broadcast and block the change.
    for (S status : {S::Live, S::Interrupted, S::Finalizing}) {
      state.snapshot.broadcast = protocol::Event{};
      state.snapshot.broadcast->status = status;
      RuntimeCommand result_command = change(state, "altes-passwort", "neues-passwort");
      auto result = co_await testkit::handle(state, std::move(result_command));
      EXPECT_EQ(failure_of(result), ErrorKind::BroadcastActive) << static_cast<int>(status);
    }
    EXPECT_EQ(count(kChangePath), 0U);
    // These states do not block, although a broadcast is still loaded. The event created in the
    // loop above is reused and only its status changes.
    for (S status : {S::Prepared, S::Archived, S::Expired}) {
      state.snapshot.broadcast->status = status;
      RuntimeCommand result_command = change(state, "altes-passwort", "neues-passwort");
      auto result = co_await testkit::handle(state, std::move(result_command));
      EXPECT_EQ(failure_of(result), ErrorKind::Invalid) << static_cast<int>(status);  // the server's 400
    }
    // One request for each of the three states that do not block.
    EXPECT_EQ(count(kChangePath), 3U);

    // The Expired broadcast is still loaded but does not block, as just shown, so the refusal
    // below comes from this flag.
    state.snapshot.statistics.loading = true;
    RuntimeCommand busy_command = change(state, "altes-passwort", "neues-passwort");
    auto busy = co_await testkit::handle(state, std::move(busy_command));
    EXPECT_EQ(failure_of(busy), ErrorKind::ExportActive);
    EXPECT_EQ(state.snapshot.password_result->outcome, ResultMarker::kFailed);
  });
  // Still three, so the command refused during the statistics load sent nothing.
  EXPECT_EQ(count(kChangePath), 3U);
}

}  // namespace
}  // namespace quarn::app
