/*
 * Tests how an audience command loads a broadcast, publishes a listener notice on it or withdraws
 * one, against canned HTTP answers. A typical test registers answers with serve, puts a broadcast
 * into a RuntimeState, runs the command through testkit::handle and then checks the returned error
 * kind, the snapshot and the requests that went out. Answers have to be registered before the
 * command runs, and a later one for the same method and path takes the place of the earlier. The
 * recurring rule is that a refused server answer leaves the stored broadcast as it was.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "step_result.hpp"
#include "broadcast_fixtures.hpp"
#include "quarn/core/json/json.hpp"
#include "signed_in_runtime.hpp"

namespace quarn::app {
namespace {

namespace asio = boost::asio;
using core::ErrorKind;
using core::Timestamp;
using protocol::Event;
using protocol::EventNotice;
using sender_client::testkit::kNow;
using testkit::kEventId;
using testkit::kSpaceId;

using testkit::failure_of;

using testkit::kBroadcastPath;
// Publishing sends PUT to this path and withdrawing sends DELETE to it, so a request count on the
// path covers both. serve takes the path as written here, while count needs it with the "/api/v1/"
// prefix.
const std::string kNoticePath = fmt::format("events/{}/notice", kEventId.to_string());
const Uuid kNoticeId = testkit::uuid("c0000000-0000-4000-8000-000000000001");
const Uuid kOldNoticeId = testkit::uuid("c0000000-0000-4000-8000-000000000002");
// One hour after kNow, with a fraction of a second on purpose: an expiry that is compared in whole
// seconds, or that loses its nanoseconds, shows up in the duration cases.
const Timestamp kTenQuarter{kNow + 3600, 250'000'000};  // 10:00:00.250

// Keep at least one translation here. The "other text" case clears the translations to make the
// text differ, and the body check in PublishSendsTheTextAndTheDurationOrNull spells out both
// languages.
event_config::LocalizedText notice_text() {
  return {"Bitte die Handys stumm schalten.", {{"en", "Please mute phones."}}};
}

// The notice the server made from a publish, as published by Ana at 10:00:00.250.
EventNotice published(std::optional<Timestamp> expires_at) {
  return EventNotice{kNoticeId, notice_text(), kTenQuarter, expires_at, testkit::kAnaUserId, std::nullopt};
}

// Takes the event by value, so the caller's copy stays unchanged. Passing nullopt gives an event
// without a notice, which the withdrawal answers use.
Event with_notice(Event event, std::optional<EventNotice> notice) {
  event.listener_notice = std::move(notice);
  return event;
}

// Fixture that registers the two GET answers the commands depend on, the broadcast itself and the
// capability document, and builds commands whose scope matches the given state. Tests that want a
// mismatch change the finished command afterwards.
class AudienceCommand : public testkit::SignedInRuntimeTest {
 protected:
  void serve_broadcast(const Event& event) { serve("GET", kBroadcastPath, 200, testkit::json_text(event)); }
  void serve_capability(unsigned status, std::string body) { serve("GET", "capabilities", status, std::move(body)); }
  void serve_notice_capability() { serve_capability(200, R"({"event_information_version":1})"); }

  // Each command gets a new request id, so a ResultMarker in the snapshot can be matched to
  // exactly the command that caused it.
  static command::Audience make(const RuntimeState& state, AudienceAction action) {
    return command::Audience{testkit::scope_of(state), std::move(action), kSpaceId, kEventId, Uuid::new_v4()};
  }
  // seen is the notice the user had in view when publishing. The default nullopt fits
  // live_event(), which carries no notice; with a notice on the broadcast it leads to a Conflict.
  static command::Audience publish(const RuntimeState& state, std::optional<std::uint32_t> minutes,
                                   std::optional<EventNotice> seen = std::nullopt) {
    return make(state, audience_action::Publish{notice_text(), minutes, std::move(seen)});
  }
};

// The expiry in the answer must equal publication time plus duration, to the nanosecond. For 5
// minutes that is kNow + 3600 + 300 = kNow + 3900 with the same 250'000'000 ns, or 10:05:00.250.
// Without a duration the answer must have no expiry either.
TEST_F(AudienceCommand, PublishedNoticeMustEndExactlyItsDurationAfterItsPublication) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> minutes;
    std::optional<Timestamp> answered_expiry;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"5 minutes from 10:00:00.250", 5, Timestamp{kNow + 3900, 250'000'000}, true},
      {"nanoseconds dropped", 5, Timestamp{kNow + 3900, 0}, false},
      {"one millisecond later", 5, Timestamp{kNow + 3900, 251'000'000}, false},
      {"4 minutes", 5, Timestamp{kNow + 3840, 250'000'000}, false},
      {"no end for a timed notice", 5, std::nullopt, false},
      {"no duration, no end", std::nullopt, std::nullopt, true},
      {"an end for a notice without duration", std::nullopt, Timestamp{kNow + 3900, 250'000'000}, false},
  };
  serve_broadcast(testkit::live_event());
  serve_notice_capability();
  for (const auto& c : cases) {
    // The answer differs from the loaded event only by the notice, so the expiry alone decides
    // whether it is accepted.
    serve("PUT", kNoticePath, 200,
          testkit::json_text(with_notice(testkit::live_event(), published(c.answered_expiry))));
    run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
      testkit::load_broadcast(state, testkit::live_event());
      auto command = publish(state, c.minutes);
      const Uuid action_id = command.request_id;
      auto result = co_await testkit::handle(state, command);
      if (c.accepted) {
        EXPECT_TRUE(result) << c.name;
        EXPECT_TRUE(state.snapshot.broadcast && state.snapshot.broadcast->listener_notice) << c.name;
        EXPECT_EQ(state.snapshot.audience_result, ResultMarker::succeeded(action_id)) << c.name;
      } else {
        EXPECT_EQ(failure_of(result), ErrorKind::Server) << c.name;
        // The whole event is compared, not just the notice, so a partly applied answer would fail
        // here as well.
        EXPECT_EQ(state.snapshot.broadcast, testkit::live_event()) << c.name;
        EXPECT_EQ(state.snapshot.audience_result, ResultMarker::failed(action_id)) << c.name;
      }
    });
  }
}

// The body is compared as a string, which fixes the member order and the lack of spaces. A notice
// without duration must send "duration_minutes":null and not leave the member out.
TEST_F(AudienceCommand, PublishSendsTheTextAndTheDurationOrNull) {
  serve_broadcast(testkit::live_event());
  serve_notice_capability();
  for (std::optional<std::uint32_t> minutes : {std::optional<std::uint32_t>(5), std::optional<std::uint32_t>()}) {
    std::optional<Timestamp> expiry;
    // The served expiry has to follow the duration, otherwise the command would reject the answer
    // and EXPECT_TRUE(result) would fail.
    if (minutes) expiry = Timestamp{kNow + 3900, 250'000'000};
    serve("PUT", kNoticePath, 200, testkit::json_text(with_notice(testkit::live_event(), published(expiry))));
    run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
      testkit::load_broadcast(state, testkit::live_event());
      auto command = publish(state, minutes);
      auto result = co_await testkit::handle(state, command);
      EXPECT_TRUE(result);
    });
    const auto requests = sent();
    // back() on an empty vector is undefined, so the test stops here if nothing was sent. The PUT
    // is expected to be the last request, after the reads.
    ASSERT_FALSE(requests.empty());
    const auto& put = requests.back();
    EXPECT_EQ(put.method, "PUT");
    const std::string duration = minutes ? "5" : "null";
    EXPECT_EQ(
        put.body,
        R"({"duration_minutes":)" + duration +
            R"(,"text":{"primary":"Bitte die Handys stumm schalten.","translations":{"en":"Please mute phones."}}})");
  }
}

// Publishing replaces whatever notice the broadcast has, so the command must name that one as
// seen. A mismatch ends in Conflict before any PUT goes out.
TEST_F(AudienceCommand, PublishMustNameTheNoticeTheBroadcastCarries) {
  // A withdrawn notice still counts as the broadcast's notice.
  EventNotice withdrawn{kOldNoticeId, notice_text(),   Timestamp{kNow - 600, 0},
                        std::nullopt, testkit::kAnaUserId, Timestamp{kNow - 60, 0}};
  const Event before = with_notice(testkit::live_event(), withdrawn);
  serve_broadcast(before);
  serve_notice_capability();
  serve("PUT", kNoticePath, 200, testkit::json_text(with_notice(testkit::live_event(), published(std::nullopt))));
  struct Case {
    const char* name;
    std::optional<EventNotice> seen;
    std::optional<ErrorKind> kind;
  };
  // Differs from the withdrawn notice in its id alone, so the refusal in that case can only come
  // from the id.
  EventNotice other = withdrawn;
  other.id = kNoticeId;
  const std::vector<Case> cases = {
      {"no notice seen", std::nullopt, ErrorKind::Conflict},
      {"another notice seen", other, ErrorKind::Conflict},
      {"the withdrawn notice seen", withdrawn, std::nullopt},
  };
  for (const auto& c : cases) {
    // Requests add up over the cases of one test, so each case compares with the count taken just
    // before it.
    const auto puts_before = count("/api/v1/" + kNoticePath);
    run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
      testkit::load_broadcast(state, before);
      auto command = publish(state, std::nullopt, c.seen);
      auto result = co_await testkit::handle(state, command);
      EXPECT_EQ(failure_of(result), c.kind) << c.name;
    });
    EXPECT_EQ(count("/api/v1/" + kNoticePath), puts_before + (c.kind ? 0 : 1)) << c.name;
  }
}

// Text and duration are checked on the client. No PUT answer is registered here, and the count
// after the loop must be zero for all cases together.
TEST_F(AudienceCommand, InvalidNoticesAreRefusedBeforeAnythingIsSent) {
  serve_broadcast(testkit::live_event());
  serve_notice_capability();
  struct Case {
    const char* name;
    event_config::LocalizedText text;
    std::optional<std::uint32_t> minutes;
  };
  // 1441 is one minute more than 24 * 60. 65536 + 5 would become a valid 5 if it were cut to 16
  // bits before the range check, so the check has to see the full 32-bit value.
  const std::vector<Case> cases = {
      {"empty text", {"", {}}, 5},
      {"text of 201 characters", {std::string(201, 'a'), {}}, 5},
      {"zero minutes", notice_text(), 0},
      {"1441 minutes", notice_text(), 1441},
      {"beyond 16 bits", notice_text(), 65536 + 5},
  };
  for (const auto& c : cases) {
    run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
      testkit::load_broadcast(state, testkit::live_event());
      auto command = make(state, audience_action::Publish{c.text, c.minutes, {}});
      auto result = co_await testkit::handle(state, command);
      EXPECT_EQ(failure_of(result), ErrorKind::Invalid) << c.name;
    });
  }
  EXPECT_EQ(count("/api/v1/" + kNoticePath), 0u);
}

// A publish answer may add the notice and nothing else: even a higher revision is refused. The
// notice itself must have a real id, the sent text, the signed-in user as publisher and no
// withdrawal time.
TEST_F(AudienceCommand, AnAnswerThatChangedMoreThanTheNoticeIsRefused) {
  serve_broadcast(testkit::live_event());
  serve_notice_capability();
  const EventNotice notice = published(std::nullopt);
  struct Case {
    const char* name;
    Event answer;
  };
  std::vector<Case> cases;
  // Starts from an answer that would be accepted and applies one change, so each case has a single
  // reason to fail. New cases should keep to that.
  auto add = [&](const char* name, auto change) {
    Event answer = with_notice(testkit::live_event(), notice);
    change(answer);
    cases.push_back({name, answer});
  };
  add("revision raised", [](Event& e) { ++e.revision; });
  add("another title", [](Event& e) { e.title = "Andacht"; });
  add("configuration changed", [](Event& e) { e.config.channels.pop_back(); });
  add("end requested", [](Event& e) { e.end_requested_at = Timestamp{kNow, 0}; });
  add("another organisation", [](Event& e) { e.organization_id = testkit::kOtherOrganization; });
  add("no notice", [](Event& e) { e.listener_notice.reset(); });
  add("nil notice id", [](Event& e) { e.listener_notice->id = Uuid{}; });
  add("other text", [](Event& e) { e.listener_notice->text.translations.clear(); });
  add("already withdrawn", [](Event& e) { e.listener_notice->withdrawn_at = Timestamp{kNow, 0}; });
  // The organisation id serves here simply as an id that is not Ana's.
  add("published by someone else", [](Event& e) { e.listener_notice->published_by = testkit::kOtherOrganization; });
  add("publisher missing", [](Event& e) { e.listener_notice->published_by.reset(); });
  for (const auto& c : cases) {
    serve("PUT", kNoticePath, 200, testkit::json_text(c.answer));
    run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
      testkit::load_broadcast(state, testkit::live_event());
      auto command = publish(state, std::nullopt);
      auto result = co_await testkit::handle(state, command);
      EXPECT_EQ(failure_of(result), ErrorKind::Server) << c.name;
      EXPECT_EQ(state.snapshot.broadcast, testkit::live_event()) << c.name;
    });
  }
}

// A missing capability document and an unknown version both give ServerUpdateRequired and stop the
// command before the PUT. Once the PUT is sent, 422 becomes Invalid and 409 becomes Conflict.
TEST_F(AudienceCommand, PublishNeedsTheCapabilityAndMapsRefusals) {
  serve_broadcast(testkit::live_event());
  struct Case {
    const char* name;
    unsigned capability_status;
    std::string capability;
    unsigned put_status;
    std::optional<ErrorKind> kind;
  };
  // The first two rows have a 200 ready for the PUT, so a command that skipped the capability
  // check would succeed and be noticed.
  const std::vector<Case> cases = {
      {"no capability document", 404, "{}", 200, ErrorKind::ServerUpdateRequired},
      {"version 2", 200, R"({"event_information_version":2})", 200, ErrorKind::ServerUpdateRequired},
      {"refused text", 200, R"({"event_information_version":1})", 422, ErrorKind::Invalid},
      {"changed meanwhile", 200, R"({"event_information_version":1})", 409, ErrorKind::Conflict},
  };
  for (const auto& c : cases) {
    serve_capability(c.capability_status, c.capability);
    serve("PUT", kNoticePath, c.put_status, "{}");
    const auto puts_before = count("/api/v1/" + kNoticePath);
    run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
      testkit::load_broadcast(state, testkit::live_event());
      auto command = publish(state, 5);
      auto result = co_await testkit::handle(state, command);
      EXPECT_EQ(failure_of(result), c.kind) << c.name;
    });
    const bool reached_put = c.kind != ErrorKind::ServerUpdateRequired;
    EXPECT_EQ(count("/api/v1/" + kNoticePath), puts_before + (reached_put ? 1 : 0)) << c.name;
  }
}

// Withdrawing needs a notice that is still active and is the one the user saw. This is stricter
// than publishing, which accepts a withdrawn notice as the seen one.
TEST_F(AudienceCommand, WithdrawTakesBackOnlyTheShownActiveNotice) {
  const EventNotice standing = published(Timestamp{kNow + 3900, 250'000'000});
  EventNotice expired = standing;
  // Ended one second before kNow but never withdrawn, so the command has to look at the expiry as
  // well as at withdrawn_at.
  expired.expires_at = Timestamp{kNow - 1, 0};
  EventNotice gone = standing;
  gone.withdrawn_at = Timestamp{kNow - 60, 0};
  // The answer the DELETE gives: the standing notice with nothing changed but withdrawn_at, which
  // is what the command accepts.
  EventNotice taken_back = standing;
  taken_back.withdrawn_at = Timestamp{kNow, 0};
  serve_notice_capability();
  serve("DELETE", kNoticePath, 200, testkit::json_text(with_notice(testkit::live_event(), taken_back)));
  struct Case {
    const char* name;
    EventNotice on_server;
    std::optional<EventNotice> seen;
    std::optional<ErrorKind> kind;
  };
  EventNotice other = standing;
  other.id = kOldNoticeId;
  // In the first two rows the seen notice equals the one on the server, so the Conflict comes from
  // its state and not from a mismatch.
  const std::vector<Case> cases = {
      {"expired on its own", expired, expired, ErrorKind::Conflict},
      {"already withdrawn", gone, gone, ErrorKind::Conflict},
      {"another notice", standing, other, ErrorKind::Conflict},
      {"nothing seen", standing, std::nullopt, ErrorKind::Conflict},
      {"the standing notice", standing, standing, std::nullopt},
  };
  for (const auto& c : cases) {
    const Event before = with_notice(testkit::live_event(), c.on_server);
    serve_broadcast(before);
    const auto deletes_before = count("/api/v1/" + kNoticePath);
    run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
      testkit::load_broadcast(state, before);
      auto command = make(state, audience_action::Withdraw{c.seen});
      auto result = co_await testkit::handle(state, command);
      EXPECT_EQ(failure_of(result), c.kind) << c.name;
      if (!c.kind) {
        EXPECT_TRUE(state.snapshot.broadcast->listener_notice->withdrawn_at) << c.name;
      }
    });
    EXPECT_EQ(count("/api/v1/" + kNoticePath), deletes_before + (c.kind ? 0 : 1)) << c.name;
  }
}

// The answer to a withdrawal must still hold the same notice, with text and end unchanged, and
// must carry a withdrawal time. Anything else is a Server error and the standing notice stays in
// the snapshot.
TEST_F(AudienceCommand, WithdrawAnswerMustKeepTheNoticeAndMarkItWithdrawn) {
  const EventNotice standing = published(Timestamp{kNow + 3900, 250'000'000});
  const Event before = with_notice(testkit::live_event(), standing);
  serve_broadcast(before);
  serve_notice_capability();
  struct Case {
    const char* name;
    std::optional<EventNotice> answer;
  };
  EventNotice not_withdrawn = standing;
  EventNotice other_text = standing;
  other_text.text.primary = "Anders";
  other_text.withdrawn_at = Timestamp{kNow, 0};
  // Correctly marked as withdrawn, so the lost expiry is the only thing wrong with it.
  EventNotice other_end = standing;
  other_end.expires_at.reset();
  other_end.withdrawn_at = Timestamp{kNow, 0};
  const std::vector<Case> cases = {{"not withdrawn", not_withdrawn},
                                   {"other text", other_text},
                                   {"other end", other_end},
                                   {"no notice", std::nullopt}};
  for (const auto& c : cases) {
    serve("DELETE", kNoticePath, 200, testkit::json_text(with_notice(testkit::live_event(), c.answer)));
    run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
      testkit::load_broadcast(state, before);
      auto command = make(state, audience_action::Withdraw{standing});
      auto result = co_await testkit::handle(state, command);
      EXPECT_EQ(failure_of(result), ErrorKind::Server) << c.name;
      EXPECT_EQ(state.snapshot.broadcast, before) << c.name;
    });
  }
}

TEST_F(AudienceCommand, OpenRecordsWhetherTheServerOffersNotices) {
  struct Case {
    const char* name;
    unsigned status;
    std::string capabilities;
    std::optional<ErrorKind> kind;
    bool supported;
  };
  const std::vector<Case> cases = {
      {"integer 1", 200, R"({"event_information_version":1})", std::nullopt, true},
      {"1.0", 200, R"({"event_information_version":1.0})", std::nullopt, false},
      {"text \"1\"", 200, R"({"event_information_version":"1"})", std::nullopt, false},
      {"version 2", 200, R"({"event_information_version":2})", std::nullopt, false},
      {"member missing", 200, R"({"glossary_version":1})", std::nullopt, false},
      {"no capability document (404)", 404, "{}", std::nullopt, false},
      {"server failure", 500, "{}", ErrorKind::Server, false},
  };
  // The changed title shows which copy the snapshot holds afterwards, the loaded one or the one
  // fetched from the server.
  Event fresh = testkit::live_event();
  fresh.title = "Gottesdienst am Sonntag";
  serve_broadcast(fresh);
  for (const auto& c : cases) {
    serve_capability(c.status, c.capabilities);
    run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
      testkit::load_broadcast(state, testkit::live_event());
      auto command = make(state, audience_action::Load{});
      auto result = co_await testkit::handle(state, command);
      EXPECT_EQ(failure_of(result), c.kind) << c.name;
      EXPECT_TRUE(state.snapshot.audience) << c.name;
      // EXPECT_TRUE does not stop the test, and the lines below dereference the optional. The
      // ASSERT macros use a plain return, which a coroutine does not allow, hence the co_return.
      if (!state.snapshot.audience) co_return;
      EXPECT_EQ(state.snapshot.audience->event_space_id, kSpaceId);
      EXPECT_EQ(state.snapshot.audience->broadcast_id, kEventId);
      EXPECT_EQ(state.snapshot.audience->checked, !c.kind) << c.name;
      EXPECT_EQ(state.snapshot.audience->supported, c.supported) << c.name;
      // The fresh copy is stored only when the check went through.
      EXPECT_EQ(state.snapshot.broadcast->title, c.kind ? "Gottesdienst" : "Gottesdienst am Sonntag") << c.name;
    });
  }
}

// A command must match the signed-in account, the server, the loaded broadcast and the selected
// event space. If one of them differs it ends in AccountChanged without a request.
TEST_F(AudienceCommand, CommandsOfAnotherSessionOrBroadcastSendNothing) {
  Event stopped = testkit::live_event();
  stopped.status = protocol::EventStatus::Archived;
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    testkit::load_broadcast(state, testkit::live_event());
    auto other_account = make(state, audience_action::Load{});
    other_account.scope.account_id = Uuid::new_v4();
    auto r1 = co_await testkit::handle(state, other_account);
    EXPECT_EQ(failure_of(r1), ErrorKind::AccountChanged);

    auto other_server = make(state, audience_action::Load{});
    other_server.scope.server_key = "https://other.example.org/";
    auto r2 = co_await testkit::handle(state, other_server);
    EXPECT_EQ(failure_of(r2), ErrorKind::AccountChanged);

    auto other_broadcast = make(state, audience_action::Load{});
    other_broadcast.broadcast_id = Uuid::new_v4();
    auto r3 = co_await testkit::handle(state, other_broadcast);
    EXPECT_EQ(failure_of(r3), ErrorKind::AccountChanged);
    // A command refused this early still leaves a failed marker with its own request id, so
    // whoever waits for that id gets an answer.
    EXPECT_EQ(state.snapshot.audience_result, ResultMarker::failed(other_broadcast.request_id));

    // This changes the shared state and not the command, so it has to come last: every later
    // command in this block would be refused for the same reason.
    state.snapshot.selected_event_space_id = Uuid::new_v4();
    auto unselected = make(state, audience_action::Load{});
    auto r4 = co_await testkit::handle(state, unselected);
    EXPECT_EQ(failure_of(r4), ErrorKind::AccountChanged);
  });
  // Has to be checked before the next block, whose commands match the state and do contact the
  // server.
  EXPECT_TRUE(sent().empty());

  // The loaded copy is still live while the server already reports the broadcast as archived. The
  // fetched status decides, and no audience entry is recorded, unlike after a failed capability
  // request.
  serve_broadcast(stopped);
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    testkit::load_broadcast(state, testkit::live_event());
    auto command = make(state, audience_action::Load{});
    auto result = co_await testkit::handle(state, command);
    EXPECT_EQ(failure_of(result), ErrorKind::BroadcastStopped);
    EXPECT_FALSE(state.snapshot.audience);
  });

  // The ids in the command fit, but the fetched broadcast belongs to another organisation, which
  // is treated like a changed account.
  Event foreign = testkit::live_event();
  foreign.organization_id = testkit::kOtherOrganization;
  serve_broadcast(foreign);
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    testkit::load_broadcast(state, testkit::live_event());
    auto command = make(state, audience_action::Load{});
    auto result = co_await testkit::handle(state, command);
    EXPECT_EQ(failure_of(result), ErrorKind::AccountChanged);
  });
}

}  // namespace
}  // namespace quarn::app
