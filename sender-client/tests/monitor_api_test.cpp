/*
 * Drives the monitoring calls of the sender client against scripted server answers and checks what
 * each call returns as well as what it sent. A fixture test scripts a route first, then awaits the
 * call inside run, turns the outcome into an optional error kind with failure, where nullopt
 * stands for success, and last reads the request log through sent. The two report checks are also
 * run without a server on plain structs, which pins their exact bounds. The tests of
 * get_live_latency and get_live_listeners then show that an answer breaking those bounds surfaces
 * as ErrorKind::Server.
 */
#include "quarn/sender_client/monitor_api.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "signed_in_client.hpp"

namespace quarn::sender_client {
namespace {

using core::Timestamp;
using core::Uuid;
using protocol::ChannelLatency;
using protocol::ChannelListeners;
using protocol::LiveLatency;
using protocol::LiveListeners;
using testkit::failure;
using testkit::RecordedRequest;
using testkit::ScriptedResponse;

// All five ids differ, so a call that mixes up two of them shows in the request path, the body or
// the verdict.
constexpr std::string_view kSpace = "6ba7b810-9dad-41d1-80b4-00c04fd430c8";
constexpr std::string_view kEvent = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view kOther = "c56a4180-65aa-42ec-a945-5fd21dec0538";
constexpr std::string_view kChannel = "a3bb189e-8bf9-4888-9912-ace4e6543002";
constexpr std::string_view kUsage = "d4e5f6a7-b8c9-4dab-8cde-f0123456789a";

// The result of parse is unwrapped unchecked, which holds because every caller passes one of the
// constants above.
Uuid id(std::string_view text) { return Uuid::parse(text).value(); }
Uuid event_id() { return id(kEvent); }
Uuid channel_id() { return id(kChannel); }

// The channel id here repeats kChannel by hand. If only one of the two were changed, the rows that
// expect a monitorable event would find no such channel and end in Conflict.
constexpr std::string_view kConfig =
    R"({"sources":[{"id":"9b2e4f4c-3c1a-4f5e-9d8e-1a2b3c4d5e6f","label":"Bühne","language":"de"}],)"
    R"("channels":[{"id":"a3bb189e-8bf9-4888-9912-ace4e6543002","label":"Deutsch","language":"de",)"
    R"("route":{"kind":"direct","source_id":"9b2e4f4c-3c1a-4f5e-9d8e-1a2b3c4d5e6f"}}],)"
    R"("listener_archive":false,"listener_downloads":false})";

// A broadcast record with `status` and whatever `extra` members follow.
std::string event_json(std::string_view status, std::string_view extra = "", std::string_view event = kEvent) {
  // The text of `extra` lands directly behind the access_mode value, so it has to bring its own
  // leading comma, as in `,"expires_at":"..."`. Literal braces are doubled for fmt, but kConfig
  // goes in as an argument and keeps single ones.
  return fmt::format(
      R"({{"id":"{}","organization_id":"11111111-2222-4333-8444-555555555555","title":"Messe",)"
      R"("status":"{}","revision":2,"config":{},"ai_mode":"translation","access_mode":"public"{}}})",
      event, status, kConfig, extra);
}

class MonitorApiTest : public testkit::SignedInClientTest {};

// The nil id must be refused locally. The log proves it: two calls are made, yet exactly one
// request arrives, and its path names kSpace.
TEST_F(MonitorApiTest, EncoderAccessIsPassedOnAndTheNilSpaceIsNeverAsked) {
  serve("GET", fmt::format("event-spaces/{}/icecast/encoder-access", kSpace), 200,
        R"({"password":"geheim","updated_at":null,"listening":true,"sources":[],"hint":"x"})");
  run([&](ApiClient client) -> asio::awaitable<void> {
    auto nil = co_await get_encoder_access(client, Uuid{});
    EXPECT_EQ(failure(nil), ErrorKind::Invalid);
    auto access = co_await get_encoder_access(client, id(kSpace));
    EXPECT_TRUE(access);
    // EXPECT_TRUE goes on after a failure, so this exit guards the dereferences below. ASSERT_TRUE
    // can't do the job here, because it expands to a plain return, which a coroutine may not
    // contain.
    if (!access) co_return;
    EXPECT_TRUE(access->listening);
    EXPECT_TRUE(access->password.has_value());
    // The JSON null in the scripted body has to read as an absent value, not as an error.
    EXPECT_EQ(access->updated_at, std::nullopt);
  });
  auto requests = sent();
  // A fatal check, since the next lines index the first element.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, fmt::format("/api/v1/event-spaces/{}/icecast/encoder-access", kSpace));
}

// All three turns send the same incomplete body. For 404 and 403 the status decides the kind; for
// 200 the body is read, and its missing members make the answer a Server error.
TEST_F(MonitorApiTest, EncoderAccessFailuresKeepTheirKinds) {
  for (auto [status, kind] : {std::pair{404u, ErrorKind::NotFound}, std::pair{403u, ErrorKind::Unauthorized},
                              std::pair{200u, ErrorKind::Server}}) {
    SCOPED_TRACE(status);
    serve("GET", fmt::format("event-spaces/{}/icecast/encoder-access", kSpace), status, R"({"listening":true})");
    run([&](ApiClient client) -> asio::awaitable<void> {
      auto access = co_await get_encoder_access(client, id(kSpace));
      EXPECT_EQ(failure(access), kind);
    });
  }
}

// An event passes when it is live or interrupted, has no end request, has not expired and lists
// the channel in its configuration. Breaking any of these gives Conflict, while an answer about a
// different event or an unreadable one gives Server.
TEST_F(MonitorApiTest, MonitorEventVerdicts) {
  // An expiry equal to the current test time already counts as expired. The next value, one
  // millisecond later, still passes, so the two rows pin the comparison to strictly later.
  const std::string at_now = R"(,"expires_at":"2024-03-05T09:00:00Z")";  // testkit::kNow
  const std::string later = R"(,"expires_at":"2024-03-05T09:00:00.001Z")";
  const std::string earlier = R"(,"expires_at":"2024-03-05T08:59:59Z")";
  struct Case {
    const char* name;
    unsigned status;
    std::string body;
    std::optional<ErrorKind> kind;
    // The default lets rows leave the channel out; just the row for an unconfigured channel
    // overrides it.
    Uuid channel = channel_id();
  };
  // The archived event with a foreign id breaks two rules at once and must give Server, not
  // Conflict. The id is therefore judged before the state, so that a wrong answer is never
  // reported as an ended event.
  const std::vector<Case> cases{
      {"live", 200, event_json("live"), std::nullopt},
      {"interrupted with the channel", 200, event_json("interrupted"), std::nullopt},
      {"expiring later", 200, event_json("live", later), std::nullopt},
      {"expiring now", 200, event_json("live", at_now), ErrorKind::Conflict},
      {"expired", 200, event_json("live", earlier), ErrorKind::Conflict},
      {"end requested", 200, event_json("live", R"(,"end_requested_at":"2024-03-05T08:59:00Z")"),
       ErrorKind::Conflict},
      {"prepared", 200, event_json("prepared"), ErrorKind::Conflict},
      {"finalizing", 200, event_json("finalizing"), ErrorKind::Conflict},
      {"archived", 200, event_json("archived"), ErrorKind::Conflict},
      {"channel not in the configuration", 200, event_json("live"), ErrorKind::Conflict, id(kOther)},
      {"another event", 200, event_json("live", "", kOther), ErrorKind::Server},
      {"another event that has ended", 200, event_json("archived", "", kOther), ErrorKind::Server},
      {"unreadable", 200, "{", ErrorKind::Server},
      {"not found", 404, "{}", ErrorKind::NotFound},
      {"refused", 403, "{}", ErrorKind::Unauthorized},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve("GET", fmt::format("events/{}", kEvent), c.status, c.body);
    run([&](ApiClient client) -> asio::awaitable<void> {
      auto verdict = co_await get_monitor_event(client, event_id(), c.channel);
      // Comparing with the optional covers both directions: a nullopt row demands success, and the
      // others demand exactly their kind.
      EXPECT_EQ(failure(verdict), c.kind);
    });
  }
  auto requests = sent();
  ASSERT_FALSE(requests.empty());
  // Every row asks for the same path, so the first request stands for all of them.
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, fmt::format("/api/v1/events/{}", kEvent));
}

// Each status is met by two reports, one active and one closing, and both must give the same
// outcome. Any kind of failure comes from the status alone, as the bodies are empty or broken.
TEST_F(MonitorApiTest, UsageReportBodyAndStatuses) {
  struct Case {
    unsigned status;
    std::optional<ErrorKind> kind;
  };
  const std::vector<Case> cases{{204, std::nullopt}, {200, std::nullopt}, {500, ErrorKind::Server},
                                {404, ErrorKind::NotFound}, {401, ErrorKind::Unauthorized},
                                {409, ErrorKind::Conflict}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // The handler outlives this turn of the loop but not the data it refers to: c names an element
    // of cases, which lives until the test body ends.
    server.route("POST", fmt::format("/api/v1/events/{}/monitor/usage", kEvent), [&c](const RecordedRequest&) {
      // The JSON is cut off on purpose. A 200 with this body must still count as success, which
      // shows that the call doesn't parse the answer to a report.
      return c.status == 204 ? ScriptedResponse::text(204, "") : ScriptedResponse::json(c.status, "{\"x\":");
    });
    run([&](ApiClient client) -> asio::awaitable<void> {
      auto reported = co_await report_monitor_usage(client, event_id(), channel_id(), id(kUsage), true);
      EXPECT_EQ(failure(reported), c.kind);
      // In the 401 case this second call fails with Unauthorized without reaching the server. Six
      // cases make twelve calls and so eleven requests, a count that also needs the 409 case after
      // it to send both of its reports.
      auto last = co_await report_monitor_usage(client, event_id(), channel_id(), id(kUsage), false);
      EXPECT_EQ(failure(last), c.kind);
    });
  }
  // One request per report: a 401 on a POST is not answered with a resend, and the
  // emptied session keeps the second report of that case from being sent at all.
  EXPECT_EQ(count(fmt::format("/api/v1/events/{}/monitor/usage", kEvent)), 2 * cases.size() - 1);
  auto requests = sent();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  // The body is compared as raw text, so member order and the lack of spaces count too. The event
  // id travels under the name broadcast_id.
  EXPECT_EQ(requests[0].body, fmt::format(R"({{"active":true,"broadcast_id":"{}","channel_id":"{}","usage_id":"{}"}})",
                                          kEvent, kChannel, kUsage));
  EXPECT_EQ(requests[1].body, fmt::format(R"({{"active":false,"broadcast_id":"{}","channel_id":"{}","usage_id":"{}"}})",
                                          kEvent, kChannel, kUsage));
}

// Builds an entry that passes the check, with every latency figure left unset. The sample count
// fits 32 unsigned bits but not 32 signed ones, whose maximum is 2,147,483,647.
ChannelLatency latency_entry(std::string language = "de") {
  ChannelLatency entry;
  entry.channel_id = channel_id();
  entry.language = std::move(language);
  entry.samples = 4'000'000'000u;
  return entry;
}

// Each row changes one thing in a report that is valid without channels, so the change alone
// decides the result. The limits are inclusive: 64 channels, 64 bytes of language and 86,400,000
// ms per figure.
TEST(LatencyReportCheck, CountsLengthsAndBounds) {
  struct Case {
    const char* name;
    // A plain function pointer is enough as long as the lambdas capture nothing; one with a
    // capture would not convert.
    void (*change)(LiveLatency&);
    bool ok;
  };
  const std::vector<Case> cases{
      {"no channels", [](LiveLatency&) {}, true},
      {"one channel without figures", [](LiveLatency& l) { l.channels.push_back(latency_entry()); }, true},
      {"64 channels", [](LiveLatency& l) { l.channels.assign(64, latency_entry()); }, true},
      {"65 channels", [](LiveLatency& l) { l.channels.assign(65, latency_entry()); }, false},
      {"another broadcast", [](LiveLatency& l) { l.broadcast_id = id(kOther); }, false},
      {"language of 64 bytes", [](LiveLatency& l) { l.channels.push_back(latency_entry(std::string(64, 'x'))); },
       true},
      {"language of 65 bytes", [](LiveLatency& l) { l.channels.push_back(latency_entry(std::string(65, 'x'))); },
       false},
      {"from_end_last at 24 h",
       [](LiveLatency& l) {
         l.channels.push_back(latency_entry());
         // 24 hours in milliseconds: 24 * 3600 * 1000 = 86,400,000. One more is refused in the
         // next row.
         l.channels[0].from_end_last_ms = 86'400'000;
       },
       true},
      {"from_end_last above 24 h",
       [](LiveLatency& l) {
         l.channels.push_back(latency_entry());
         l.channels[0].from_end_last_ms = 86'400'001;
       },
       false},
      {"from_start_median above 24 h",
       [](LiveLatency& l) {
         l.channels.push_back(latency_entry());
         l.channels[0].from_start_median_ms = 86'400'001;
       },
       false},
      {"from_start_last above 24 h",
       [](LiveLatency& l) {
         l.channels.push_back(latency_entry());
         // The largest value also guards the signedness of the comparison: taken as a signed
         // 64-bit number it would be -1 and slip under the limit.
         l.channels[0].from_start_last_ms = UINT64_MAX;
       },
       false},
      {"from_end_median above 24 h in the second channel",
       [](LiveLatency& l) {
         // The first entry is within bounds, so a check that stopped after it would wrongly accept
         // the report.
         l.channels.assign(2, latency_entry());
         l.channels[0].from_end_median_ms = 1;
         l.channels[1].from_end_median_ms = 86'400'001;
       },
       false},
      {"window and samples carry no limit",
       [](LiveLatency& l) {
         l.window_seconds = UINT32_MAX;
         l.channels.push_back(latency_entry());
         l.channels[0].samples = UINT32_MAX;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveLatency latency;
    latency.broadcast_id = event_id();
    latency.window_seconds = 60;
    c.change(latency);
    EXPECT_EQ(check_latency_report(latency, event_id()), c.ok);
  }
}

// A report holds when it names the expected broadcast, has at most 64 channels, counts no more
// devices than listeners, and its channel counts add up exactly to the total.
TEST(ListenersReportCheck, SumsAndBounds) {
  struct Case {
    const char* name;
    std::uint32_t listeners, devices;
    std::vector<std::uint32_t> channels;
    bool ok;
    bool other_broadcast = false;
  };
  // The wrapping row needs a sum wider than 32 bits: 4,294,967,295 + 1 would wrap to 0 and match
  // the total of 0. In the row with 65 channels the sum is right, so the number of channels alone
  // causes the refusal.
  const std::vector<Case> cases{
      {"sums up", 10, 10, {4, 6}, true},
      {"fewer devices", 10, 3, {4, 6}, true},
      {"more devices than listeners", 10, 11, {4, 6}, false},
      {"channels short of the total", 10, 10, {4, 5}, false},
      {"channels above the total", 10, 10, {4, 7}, false},
      {"empty", 0, 0, {}, true},
      {"total without channels", 1, 0, {}, false},
      {"64 channels", 64, 1, std::vector<std::uint32_t>(64, 1), true},
      {"65 channels", 65, 1, std::vector<std::uint32_t>(65, 1), false},
      {"wrapping 32-bit sum", 0, 0, {UINT32_MAX, 1}, false},
      {"another broadcast", 10, 10, {4, 6}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveListeners listeners;
    listeners.broadcast_id = c.other_broadcast ? id(kOther) : event_id();
    listeners.listeners = c.listeners;
    listeners.devices = c.devices;
    // All entries share one channel id, so the accepted rows also show that the check doesn't
    // refuse duplicate ids.
    for (std::uint32_t n : c.channels) listeners.channels.push_back(ChannelListeners{channel_id(), n});
    EXPECT_EQ(check_listeners_report(listeners, event_id()), c.ok);
  }
}

// An unknown member makes the whole answer a Server error, be it at the top level or inside a
// channel entry. An answer that parses must still pass the bounds and name the requested
// broadcast.
TEST_F(MonitorApiTest, LatencyAnswersAreReadStrictlyAndChecked) {
  // One figure is null and two are left out altogether; both forms must be accepted as unset.
  const std::string entry = fmt::format(R"({{"channel_id":"{}","language":"de","samples":3,)"
                                        R"("from_start_median_ms":1200,"from_end_last_ms":null}})",
                                        kChannel);
  const std::string extra_entry =
      fmt::format(R"({{"channel_id":"{}","language":"de","samples":3,"jitter_ms":4}})", kChannel);
  struct Case {
    const char* name;
    std::string body;
    std::optional<ErrorKind> kind;
  };
  const std::vector<Case> cases{
      {"fits", fmt::format(R"({{"broadcast_id":"{}","window_seconds":60,"channels":[{}]}})", kEvent, entry),
       std::nullopt},
      {"another broadcast", fmt::format(R"({{"broadcast_id":"{}","window_seconds":60,"channels":[]}})", kOther),
       ErrorKind::Server},
      {"entry with extra member",
       fmt::format(R"({{"broadcast_id":"{}","window_seconds":60,"channels":[{}]}})", kEvent, extra_entry),
       ErrorKind::Server},
      {"answer with extra member",
       fmt::format(R"({{"broadcast_id":"{}","window_seconds":60,"channels":[],"x":1}})", kEvent), ErrorKind::Server},
      {"figure above 24 h",
       fmt::format(R"({{"broadcast_id":"{}","window_seconds":60,"channels":[{{"channel_id":"{}","language":"de",)"
                   R"("samples":1,"from_end_last_ms":86400001}}]}})",
                   kEvent, kChannel),
       ErrorKind::Server},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve("GET", fmt::format("events/{}/monitor/latency", kEvent), 200, c.body);
    run([&](ApiClient client) -> asio::awaitable<void> {
      auto latency = co_await get_live_latency(client, event_id());
      EXPECT_EQ(failure(latency), c.kind);
      // Just the fitting row gets here, which is why its figures can be written into the checks.
      if (latency) {
        EXPECT_EQ(latency->channels.size(), 1u);
        // Repeats the expectation as a condition, because EXPECT_EQ doesn't stop and indexing an
        // empty list would be undefined.
        if (latency->channels.size() == 1) {
          EXPECT_EQ(latency->channels[0].from_start_median_ms, 1200u);
          EXPECT_EQ(latency->channels[0].from_end_last_ms, std::nullopt);
        }
      }
    });
  }
  auto requests = sent();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, fmt::format("/api/v1/events/{}/monitor/latency", kEvent));
}

// Unlike latency answers, these may carry unknown members, yet the sums, the device count and the
// broadcast id are still enforced.
TEST_F(MonitorApiTest, ListenerAnswersIgnoreExtraMembersAndAreChecked) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<ErrorKind> kind;
  };
  // The second channel entry carries an unknown member in every row, so even the plain fitting row
  // covers tolerance inside entries. Counts are signed to let a row write a negative one, and
  // `extra` needs its own leading comma.
  auto answer = [](std::string_view broadcast, int listeners, int devices, int a, int b, std::string_view extra) {
    return fmt::format(R"({{"broadcast_id":"{}","listeners":{},"devices":{},"channels":[)"
                       R"({{"channel_id":"{}","listeners":{}}},{{"channel_id":"{}","listeners":{},"peak":9}}]{}}})",
                       broadcast, listeners, devices, kChannel, a, kOther, b, extra);
  };
  // In the negative row -4 + 14 still gives the total of 10, so the sum can't expose it; the
  // refusal has to come from reading the count as unsigned.
  const std::vector<Case> cases{
      {"fits", answer(kEvent, 10, 10, 4, 6, ""), std::nullopt},
      {"extra member", answer(kEvent, 10, 7, 4, 6, R"(,"peak_listeners":30)"), std::nullopt},
      {"too many devices", answer(kEvent, 10, 11, 4, 6, ""), ErrorKind::Server},
      {"sum short", answer(kEvent, 10, 10, 4, 5, ""), ErrorKind::Server},
      {"another broadcast", answer(kOther, 10, 10, 4, 6, ""), ErrorKind::Server},
      {"negative count", answer(kEvent, 10, 10, -4, 14, ""), ErrorKind::Server},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve("GET", fmt::format("events/{}/monitor/listeners", kEvent), 200, c.body);
    run([&](ApiClient client) -> asio::awaitable<void> {
      auto listeners = co_await get_live_listeners(client, event_id());
      EXPECT_EQ(failure(listeners), c.kind);
      if (listeners) {
        // Both accepted rows carry a total of 10.
        EXPECT_EQ(listeners->listeners, 10u);
      }
    });
  }
  auto requests = sent();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].target, fmt::format("/api/v1/events/{}/monitor/listeners", kEvent));
}

}  // namespace
}  // namespace quarn::sender_client
