/*
 * Runs the command that duplicates an event space against a scripted server and checks the
 * snapshot and the requests sent. The fixture serves the capabilities and the source space; a test
 * adds the answer to the POST, calls select_source() and handles a command built by duplicate().
 * The JSON builders give a good source and a good answer, and tests change members of them to
 * break a rule. Failures before the POST leave nothing pending, while a refused or lost answer
 * keeps duplicate_pending set, and a command without a title clears it.
 */
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "step_result.hpp"
#include "quarn/protocol/event_space.hpp"
#include "signed_in_runtime.hpp"

namespace quarn::app {
namespace {

namespace asio = boost::asio;
using core::ErrorKind;
using test_support::RecordedRequest;
using test_support::ScriptedResponse;

// kSpace is the source, kCopy the new space in the answer and kListed a further space already in
// the list. The three have to differ, because a copy may not take the id of either of the others.
constexpr std::string_view kOrg = "11111111-2222-4333-8444-555555555555";
constexpr std::string_view kOtherOrg = "99999999-2222-4333-8444-555555555555";
constexpr std::string_view kSpace = "6ba7b810-9dad-41d1-80b4-00c04fd430c8";
constexpr std::string_view kCopy = "7ca7b810-9dad-41d1-80b4-00c04fd430c9";
constexpr std::string_view kListed = "8da7b810-9dad-41d1-80b4-00c04fd430ca";
constexpr std::string_view kBroadcast = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view kNil = "00000000-0000-0000-0000-000000000000";

// One German source, one direct listener channel; the copy has fresh ids for both.
std::string config_json(std::string_view source_id, std::string_view channel_id, std::string_view label = "Deutsch",
                        std::string_view extra = "") {
  // The source id {0} appears twice, so the channel's route always points at the source of the
  // same config. extra goes in right before the closing brace and therefore has to begin with a
  // comma.
  return fmt::format(
      R"({{"sources":[{{"id":"{0}","label":"Bühne","language":"de","input_channels":[0],"gains":[1.0],)"
      R"("output_format":"mono"}}],"channels":[{{"id":"{1}","label":"{2}","language":"de",)"
      R"("route":{{"kind":"direct","source_id":"{0}"}}}}],"listener_archive":false,"listener_downloads":false{3}}})",
      source_id, channel_id, label, extra);
}
// The two configs differ in their ids only, which is what a faithful copy looks like: same labels,
// languages and route, but no id taken over.
const std::string kSourceConfig =
    config_json("9b2e4f4c-3c1a-4f5e-9d8e-1a2b3c4d5e6f", "a3bb189e-8bf9-4888-9912-ace4e6543002");
const std::string kCopyConfig =
    config_json("1b2e4f4c-3c1a-4f5e-9d8e-1a2b3c4d5e60", "13bb189e-8bf9-4888-9912-ace4e6543000");

using Members = std::vector<std::pair<std::string, std::string>>;

// Adds quotes but escapes nothing, so the text must already be valid inside a JSON string. The
// test with a control character in the code makes use of this.
std::string json_text(std::string_view text) { return fmt::format("\"{}\"", text); }

// A JSON object from members; a member changed to "" is left out.
std::string object_of(Members members, const Members& changes) {
  // Values are raw JSON. A known key keeps its place and gets the new value, and a new key goes to
  // the end. An empty value marks the member for removal, while json_text("") would keep it as an
  // empty string. members is taken by value, so the caller's list is untouched.
  for (const auto& [key, value] : changes) {
    auto it = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == key; });
    if (it == members.end()) {
      members.emplace_back(key, value);
    } else {
      it->second = value;
    }
  }
  std::erase_if(members, [](const auto& m) { return m.second.empty(); });
  std::string out = "{";
  for (const auto& [k, v] : members) {
    if (out.size() > 1) out += ",";
    out += json_text(k) + ":" + v;
  }
  return out + "}";
}

// Revision 3 matches the default in duplicate(), so the command is up to date unless a test
// changes one of them. The source has a scheduled start, which a copy must not take over.
std::string source_json(std::string_view access_mode, const Members& changes = {}) {
  return object_of({{"id", json_text(kSpace)},
                    {"organization_id", json_text(kOrg)},
                    {"title", json_text("Messe")},
                    {"status", json_text("active")},
                    {"revision", "3"},
                    {"config", kSourceConfig},
                    {"access_mode", json_text(access_mode)},
                    {"next_scheduled_at", json_text("2024-03-10T09:00:00Z")}},
                   changes);
}

// The server's answer; `space` changes go into the new space, `code` is the access code
// member's JSON ("" leaves it out).
std::string answer_json(std::string_view access_mode, const Members& space, std::string code = json_text("K7Q2")) {
  // These defaults pass the checks for a source with the same access mode, given a code that fits:
  // a public space needs "" for code, a protected one needs a code.
  const std::string copy = object_of({{"id", json_text(kCopy)},
                                      {"organization_id", json_text(kOrg)},
                                      {"title", json_text("Messe (Kopie)")},
                                      {"status", json_text("active")},
                                      {"revision", "1"},
                                      {"config", kCopyConfig},
                                      {"access_mode", json_text(access_mode)},
                                      {"next_scheduled_at", "null"},
                                      {"current_broadcast_id", "null"}},
                                     space);
  return object_of({{"space", copy}, {"access_code", code}}, {});
}

using testkit::failure_of;

core::Uuid id(std::string_view text) { return core::Uuid::parse(text).value(); }

// Starts with a server that has both capabilities and a protected source. A table test that
// changes one of these routes has to serve the good one again, because routes last as long as the
// fixture.
class DuplicateCommand : public testkit::SignedInRuntimeTest {
 public:  // the case tables arrange the server through these
  using testkit::SignedInRuntimeTest::serve;

  DuplicateCommand() {
    serve("GET", "capabilities", 200, R"({"event_spaces_version":1,"event_information_version":1})");
    serve_source("code");
  }

  void serve_source(std::string_view mode, const Members& changes = {}) {
    serve("GET", fmt::format("event-spaces/{}", kSpace), 200, source_json(mode, changes));
  }
  // substr(8) cuts off "/api/v1/", which the paths given to serve() leave out, so "event-spaces/"
  // comes first.
  void serve_answer(std::string body) { serve("POST", duplicate_path().substr(8), 201, std::move(body)); }
  static std::string duplicate_path() { return fmt::format("/api/v1/event-spaces/{}/duplicate", kSpace); }

  // The source is selected and listed, as when the dialog opens.
  static void select_source(RuntimeState& state, std::string_view mode = "code") {
    auto source = core::json::read<protocol::EventSpace>(source_json(mode)).value();
    // The list is shared as const, so it is replaced by a new vector and not changed in place.
    state.snapshot.event_spaces = std::make_shared<const std::vector<protocol::EventSpace>>(
        std::vector<protocol::EventSpace>{std::move(source)});
    state.snapshot.selected_event_space_id = id(kSpace);
  }

  static RuntimeCommand duplicate(const RuntimeState& state, std::optional<std::string> title,
                                  std::int64_t revision = 3) {
    // The session scope comes from the state, which must hold an account, and the space is kSpace
    // whatever is selected. A title of nullopt makes the command a dismissal.
    return command::Duplicate{SessionScope{state.snapshot.server_key, state.snapshot.account->id}, std::move(title),
                              id(kSpace), revision, request_id};
  }

  static std::size_t listed_spaces(const RuntimeState& state) {
    return state.snapshot.event_spaces ? state.snapshot.event_spaces->size() : 0;
  }

  static inline const core::Uuid request_id = id("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb");
};

TEST_F(DuplicateCommand, AFaithfulCopyIsListedWithItsAccessCode) {
  // The answer's title is trimmed while the command's is not. The check has to compare with the
  // trimmed form, or this copy would be refused.
  serve_answer(answer_json("code", {{"title", json_text("Messe (Kopie)")}}));
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    select_source(state);
    RuntimeCommand command = duplicate(state, "  Messe (Kopie) ");
    auto result = co_await testkit::handle(state, std::move(command));
    EXPECT_TRUE(result);
    EXPECT_EQ(listed_spaces(state), 2U);
    EXPECT_EQ(state.snapshot.event_spaces->back().id, id(kCopy));
    EXPECT_FALSE(state.snapshot.duplicate_pending);
    EXPECT_EQ(state.snapshot.duplication_result, ResultMarker::succeeded(request_id));
    EXPECT_TRUE(state.snapshot.duplicate_outcome);
    if (!state.snapshot.duplicate_outcome) co_return;
    const auto& outcome = *state.snapshot.duplicate_outcome;
    EXPECT_TRUE(outcome.verified);
    EXPECT_EQ(outcome.title, "Messe (Kopie)");
    EXPECT_EQ(outcome.space_id, id(kCopy));
    EXPECT_EQ(outcome.action_id, request_id);
    EXPECT_TRUE(outcome.access_code && outcome.access_code->expose() == "K7Q2");
  });
  // The title goes out as typed; the server trims it.
  const auto requests = sent();
  // back() needs at least one request. The POST is the last one, so the listed copy comes from its
  // answer and is not fetched again.
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().path(), duplicate_path());
  EXPECT_EQ(requests.back().body, R"({"title":"  Messe (Kopie) "})");
}

TEST_F(DuplicateCommand, AnAnswerThatBreaksARuleIsNotListedButItsCodeStaysInView) {
  // The number in a name groups the rows by rule. A row counts as refused unless it sets accepted,
  // as the last two do.
  struct Case {
    const char* name;
    std::string source_mode;
    std::string answer;
    bool accepted = false;
  };
  // A third pair of ids, so this listed space clashes with neither the source nor the copy.
  const std::string listed_config = config_json("2b2e4f4c-3c1a-4f5e-9d8e-1a2b3c4d5e61", "23bb189e-8bf9-4888-9912-ace4e6543001");
  // The rows under 1 to 5 and 8 change one member of an otherwise accepted answer, so no other
  // rule can cause the refusal. For codes, six letters and digits pass and seven fail, while K7-Q2
  // fails for its hyphen, not its length. Under 8, even a config equal to the source's is refused,
  // because the ids in a copy must be new.
  const std::vector<Case> cases = {
      {"1: nil id", "code", answer_json("code", {{"id", json_text(kNil)}})},
      {"1: the source's id", "code", answer_json("code", {{"id", json_text(kSpace)}})},
      {"2: an id already listed", "code", answer_json("code", {{"id", json_text(kListed)}})},
      {"3: another organisation", "code", answer_json("code", {{"organization_id", json_text(kOtherOrg)}})},
      {"4: untrimmed title", "code", answer_json("code", {{"title", json_text(" Messe (Kopie)")}})},
      {"4: another title", "code", answer_json("code", {{"title", json_text("Messe")}})},
      {"5: inactive", "code", answer_json("code", {{"status", json_text("inactive")}})},
      {"5: revision 2", "code", answer_json("code", {{"revision", "2"}})},
      {"5: a next scheduled start", "code", answer_json("code", {{"next_scheduled_at", json_text("2024-03-10T09:00:00Z")}})},
      {"5: a current broadcast", "code", answer_json("code", {{"current_broadcast_id", json_text(kBroadcast)}})},
      {"6: another access mode", "code", answer_json("public", {})},
      {"7: no code for a protected space", "code", answer_json("code", {}, "")},
      {"7: a code of seven characters", "code", answer_json("code", {}, json_text("K7Q2ABC"))},
      {"7: a code with a hyphen", "code", answer_json("code", {}, json_text("K7-Q2"))},
      {"7: a code for a public space", "public", answer_json("public", {})},
      {"8: another channel label", "code",
       answer_json("code", {{"config", config_json("1b2e4f4c-3c1a-4f5e-9d8e-1a2b3c4d5e60",
                                                   "13bb189e-8bf9-4888-9912-ace4e6543000", "Englisch")}})},
      {"8: the source's ids kept", "code", answer_json("code", {{"config", kSourceConfig}})},
      {"a public copy without code", "public", answer_json("public", {}, ""), true},
      {"a protected copy with a six-character code", "code", answer_json("code", {}, json_text("a1B2c3")), true},
  };
  for (const auto& c : cases) {
    serve_source(c.source_mode);
    serve_answer(c.answer);
    run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
      select_source(state, c.source_mode);
      // Works on a copy of the const list and adds kListed, so two spaces are listed before the
      // command: an accepted copy makes three, a refused one leaves two.
      auto spaces = *state.snapshot.event_spaces;
      spaces.push_back(core::json::read<protocol::EventSpace>(source_json("code", {{"id", json_text(kListed)},
                                                                                   {"config", listed_config}}))
                           .value());
      state.snapshot.event_spaces = std::make_shared<const std::vector<protocol::EventSpace>>(spaces);
      RuntimeCommand command = duplicate(state, "Messe (Kopie)");
      auto result = co_await testkit::handle(state, std::move(command));
      EXPECT_EQ(failure_of(result), c.accepted ? std::nullopt : std::optional(ErrorKind::Server)) << c.name;
      EXPECT_EQ(listed_spaces(state), c.accepted ? 3U : 2U) << c.name;
      EXPECT_EQ(state.snapshot.duplication_result.outcome,
                c.accepted ? ResultMarker::kSucceeded : ResultMarker::kFailed)
          << c.name;
      // Refusing an answer does not undo the copy on the server, so the action stays pending.
      EXPECT_EQ(state.snapshot.duplicate_pending.has_value(), !c.accepted) << c.name;
      // The server made a copy either way: the dialog keeps showing it until dismissed.
      EXPECT_TRUE(state.snapshot.duplicate_outcome) << c.name;
      if (!state.snapshot.duplicate_outcome) co_return;
      EXPECT_EQ(state.snapshot.duplicate_outcome->verified, c.accepted) << c.name;
    });
  }
}

TEST_F(DuplicateCommand, UnverifiedCopyBlocksTheNextOneUntilDismissed) {
  // Revision 2 breaks the rule for a new space, while its id, title and code stay usable, so the
  // outcome can still show them.
  serve_answer(answer_json("code", {{"revision", "2"}}));
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    select_source(state);
    RuntimeCommand first = duplicate(state, "Messe (Kopie)");
    auto result = co_await testkit::handle(state, std::move(first));
    EXPECT_EQ(failure_of(result), ErrorKind::Server);
    EXPECT_TRUE(state.snapshot.duplicate_outcome);
    if (!state.snapshot.duplicate_outcome) co_return;
    const auto& outcome = *state.snapshot.duplicate_outcome;
    EXPECT_FALSE(outcome.verified);
    EXPECT_EQ(outcome.space_id, id(kCopy));
    EXPECT_EQ(outcome.title, "Messe (Kopie)");
    EXPECT_EQ(outcome.action_id, request_id);
    EXPECT_TRUE(outcome.access_code && outcome.access_code->expose() == "K7Q2");

    const auto posts = count(duplicate_path());
    RuntimeCommand second = duplicate(state, "Messe (Kopie 2)");
    auto blocked = co_await testkit::handle(state, std::move(second));
    EXPECT_EQ(failure_of(blocked), ErrorKind::Conflict);
    EXPECT_EQ(count(duplicate_path()), posts);

    // Dismissing needs neither the selection nor the source.
    state.snapshot.selected_event_space_id.reset();
    // A title of nullopt asks for the dismissal, which clears the outcome and the pending id
    // together.
    RuntimeCommand dismiss = duplicate(state, std::nullopt);
    auto dismissed = co_await testkit::handle(state, std::move(dismiss));
    EXPECT_TRUE(dismissed);
    EXPECT_FALSE(state.snapshot.duplicate_outcome);
    EXPECT_FALSE(state.snapshot.duplicate_pending);
    EXPECT_EQ(state.snapshot.duplication_result, ResultMarker::succeeded(request_id));
  });
}

TEST_F(DuplicateCommand, AnUnverifiedCodeThatIsNoPlainTextIsNotShown) {
  // The C++ text holds a six-character JSON escape, which the reader turns into one control
  // character. The unverified outcome is kept as for other refused answers, only without this
  // code.
  serve_answer(answer_json("code", {}, json_text("K7\\u0007Q2")));
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    select_source(state);
    RuntimeCommand command = duplicate(state, "Messe (Kopie)");
    auto result = co_await testkit::handle(state, std::move(command));
    EXPECT_EQ(failure_of(result), ErrorKind::Server);
    EXPECT_TRUE(state.snapshot.duplicate_outcome);
    if (!state.snapshot.duplicate_outcome) co_return;
    EXPECT_FALSE(state.snapshot.duplicate_outcome->verified);
    EXPECT_FALSE(state.snapshot.duplicate_outcome->access_code);
  });
}

TEST_F(DuplicateCommand, ChecksBeforeTheRequestSendNoDuplicate) {
  struct Case {
    const char* name;
    std::function<void(DuplicateCommand&, RuntimeState&, command::Duplicate&)> arrange;
    ErrorKind kind;
  };
  // Rows from the session down to the running export change the command or the state; those from
  // the capability on change what the server serves. Two blanks count as an empty title, and
  // revision 2 is behind the source's 3, which gives a conflict.
  const std::vector<Case> cases = {
      {"another session", [](DuplicateCommand&, RuntimeState&, command::Duplicate& c) { c.scope.account_id = core::Uuid::new_v4(); },
       ErrorKind::AccountChanged},
      {"not the selected space",
       [](DuplicateCommand&, RuntimeState& s, command::Duplicate&) { s.snapshot.selected_event_space_id = core::Uuid::new_v4(); },
       ErrorKind::AccountChanged},
      {"empty title", [](DuplicateCommand&, RuntimeState&, command::Duplicate& c) { c.title = "  "; }, ErrorKind::Invalid},
      {"title of 201 bytes", [](DuplicateCommand&, RuntimeState&, command::Duplicate& c) { c.title = std::string(201, 'M'); },
       ErrorKind::Invalid},
      {"title with a tab", [](DuplicateCommand&, RuntimeState&, command::Duplicate& c) { c.title = "Messe\tKopie"; },
       ErrorKind::Invalid},
      {"revision moved on", [](DuplicateCommand&, RuntimeState&, command::Duplicate& c) { c.revision = 2; }, ErrorKind::Conflict},
      {"an export runs", [](DuplicateCommand&, RuntimeState& s, command::Duplicate&) { s.snapshot.statistics.loading = true; },
       ErrorKind::ExportActive},
      {"no event-space capability",
       [](DuplicateCommand& t, RuntimeState&, command::Duplicate&) { t.serve("GET", "capabilities", 200, R"({"event_spaces_version":2})"); },
       ErrorKind::ServerUpdateRequired},
      {"source of another organisation",
       [](DuplicateCommand& t, RuntimeState&, command::Duplicate&) { t.serve_source("code", {{"organization_id", json_text(kOtherOrg)}}); },
       ErrorKind::AccountChanged},
      {"source config breaks a rule",
       [](DuplicateCommand& t, RuntimeState&, command::Duplicate&) {
         std::string unlabelled = kSourceConfig;  // a source label must not be empty
         // The label is cut out by its length in bytes, taken from the literal itself because the
         // umlaut needs more than one byte in UTF-8.
         unlabelled.replace(unlabelled.find("Bühne"), std::string_view("Bühne").size(), "");
         t.serve_source("code", {{"config", unlabelled}});
       },
       ErrorKind::Invalid},
      {"listener information without its capability",
       [](DuplicateCommand& t, RuntimeState&, command::Duplicate&) {
         t.serve("GET", "capabilities", 200, R"({"event_spaces_version":1})");
         t.serve_source("code", {{"config", config_json("9b2e4f4c-3c1a-4f5e-9d8e-1a2b3c4d5e6f",
                                                        "a3bb189e-8bf9-4888-9912-ace4e6543002", "Deutsch",
                                                        R"(,"listener_contact":{"email":"info@example.org"})")}});
       },
       ErrorKind::ServerUpdateRequired},
      {"the source's broadcast is live",
       [](DuplicateCommand& t, RuntimeState&, command::Duplicate&) {
         // The source only names its current broadcast, so the broadcast's status has to come from
         // a second request. The status finalizing still counts as live and blocks the copy.
         t.serve_source("code", {{"current_broadcast_id", json_text(kBroadcast)}});
         t.serve("GET", fmt::format("event-spaces/{}/broadcasts/{}", kSpace, kBroadcast), 200,
                 object_of({{"id", json_text(kBroadcast)},
                            {"organization_id", json_text(kOrg)},
                            {"title", json_text("Messe")},
                            {"status", json_text("finalizing")},
                            {"revision", "4"},
                            {"config", kSourceConfig},
                            {"ai_mode", json_text("translation")},
                            {"access_mode", json_text("public")},
                            {"started_at", json_text("2024-03-05T08:00:00Z")}},
                           {}));
       },
       ErrorKind::BroadcastActive},
  };
  // A good answer stands ready, so a check that let the command through would show up as a success
  // and one more POST.
  serve_answer(answer_json("code", {}));
  for (const auto& c : cases) {
    const auto posts = count(duplicate_path());
    run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
      select_source(state);
      // Built before arrange runs, so a row that changes the selection leaves the command naming
      // kSpace.
      RuntimeCommand runtime_command = duplicate(state, "Messe (Kopie)");
      c.arrange(*this, state, std::get<command::Duplicate>(runtime_command));
      auto result = co_await testkit::handle(state, std::move(runtime_command));
      EXPECT_EQ(failure_of(result), c.kind) << c.name;
      EXPECT_EQ(state.snapshot.duplication_result, ResultMarker::failed(request_id)) << c.name;
      // Nothing was sent, so nothing may stay pending; a refused answer or a lost connection keeps
      // the id instead.
      EXPECT_FALSE(state.snapshot.duplicate_pending) << c.name;
      EXPECT_FALSE(state.snapshot.duplicate_outcome) << c.name;
      EXPECT_EQ(listed_spaces(state), 1U) << c.name;
    });
    EXPECT_EQ(count(duplicate_path()), posts) << c.name;
    // Puts back the two routes a row may have replaced. The broadcast route of the last row can
    // stay, since the default source names no broadcast.
    serve("GET", "capabilities", 200, R"({"event_spaces_version":1,"event_information_version":1})");
    serve_source("code");
  }
}

TEST_F(DuplicateCommand, ANetworkFailureOfTheRequestLeavesItPending) {
  // The request arrives but the connection closes without an answer, so the client cannot know
  // whether the server made the copy. That is why the id stays pending although the marker says
  // failed.
  server.route("POST", duplicate_path(), [](const RecordedRequest&) {
    ScriptedResponse dropped;
    dropped.close_without_answer = true;
    return dropped;
  });
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    select_source(state);
    RuntimeCommand command = duplicate(state, "Messe (Kopie)");
    auto result = co_await testkit::handle(state, std::move(command));
    EXPECT_EQ(failure_of(result), ErrorKind::Network);
    EXPECT_EQ(state.snapshot.duplicate_pending, request_id);
    EXPECT_EQ(state.snapshot.duplication_result, ResultMarker::failed(request_id));
    EXPECT_FALSE(state.snapshot.duplicate_outcome);
    EXPECT_EQ(listed_spaces(state), 1U);
  });
}

}  // namespace
}  // namespace quarn::app
