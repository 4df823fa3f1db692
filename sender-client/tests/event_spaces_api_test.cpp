/*
 * Exercises the event-space calls of the sender client: reading and changing spaces, reading and
 * ending broadcasts, and the checks that run without a network. Fixture tests register a canned
 * answer with serve, run a coroutine against an ApiClient, and then read the recorded requests
 * back through sent. Plain tests feed records straight into the check functions. The JSON builders
 * and ids at the top are shared, so a change to the configuration text has to be followed in the
 * expected request bodies. In the tables an empty kind stands for success.
 */
#include "quarn/sender_client/event_spaces_api.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quarn/event_config/validation.hpp"
#include "signed_in_client.hpp"

namespace quarn::sender_client {
namespace {

using core::Timestamp;
using core::Uuid;
using event_config::EventConfig;
using protocol::Event;
using protocol::EventStatus;
using protocol::SpaceParticipantLink;
using protocol::SpaceUpdateRequest;
using testkit::failure;

constexpr std::string_view kSpace = "6ba7b810-9dad-41d1-80b4-00c04fd430c8";
constexpr std::string_view kBroadcast = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view kOther = "c56a4180-65aa-42ec-a945-5fd21dec0538";
constexpr std::string_view kSource = "9b2e4f4c-3c1a-4f5e-9d8e-1a2b3c4d5e6f";
constexpr std::string_view kChannel = "a3bb189e-8bf9-4888-9912-ace4e6543002";
constexpr std::string_view kOrg = "11111111-2222-4333-8444-555555555555";

Uuid id(std::string_view text) { return Uuid::parse(text).value(); }
Uuid space_id() { return id(kSpace); }
Uuid broadcast_id() { return id(kBroadcast); }

// One German source, one direct listener channel.
constexpr std::string_view kConfig =
    R"({"sources":[{"id":"9b2e4f4c-3c1a-4f5e-9d8e-1a2b3c4d5e6f","label":"Bühne","language":"de",)"
    R"("input_channels":[0],"gains":[1.0],"output_format":"mono"}],)"
    R"("channels":[{"id":"a3bb189e-8bf9-4888-9912-ace4e6543002","label":"Deutsch","language":"de",)"
    R"("route":{"kind":"direct","source_id":"9b2e4f4c-3c1a-4f5e-9d8e-1a2b3c4d5e6f"}}],)"
    R"("listener_archive":false,"listener_downloads":false})";

EventConfig config() { return event_config::read_event_config(kConfig).value(); }

using Members = std::vector<std::pair<std::string, std::string>>;

// Values go in as raw JSON text and nothing is escaped, so callers quote strings themselves. An
// output longer than the opening brace means a member is already written, which is when a comma is
// due.
std::string object_of(const Members& members) {
  std::string out = "{";
  for (const auto& [k, v] : members) {
    if (out.size() > 1) out += ",";
    out += "\"" + k + "\":" + v;
  }
  return out + "}";
}

std::string quoted(std::string_view text) { return fmt::format("\"{}\"", text); }

// A broadcast record; a member set to "" is left out, extra members are appended.
std::string event_json(Members changes = {}) {
  Members members{{"id", quoted(kBroadcast)},
                  {"organization_id", quoted(kOrg)},
                  {"title", R"("Gottesdienst")"},
                  {"status", R"("live")"},
                  {"revision", "4"},
                  {"config", std::string(kConfig)},
                  {"ai_mode", R"("translation")"},
                  {"access_mode", R"("public")"},
                  {"started_at", R"("2024-03-05T08:00:00Z")"}};
  // A known key is replaced in place and an unknown one goes to the end: a new "status" changes
  // the fourth member, while "viewer_count" becomes the tenth.
  for (auto& [key, value] : changes) {
    auto it = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == key; });
    if (it == members.end()) {
      members.emplace_back(key, value);
    } else {
      it->second = value;
    }
  }
  // Removal comes after the merge, because object_of would otherwise write a key with nothing
  // behind its colon.
  std::erase_if(members, [](const auto& m) { return m.second.empty(); });
  return object_of(members);
}

// The extra text lands right after the last member, so it has to bring its own leading comma, as
// in ,"color":"red". Doubled braces are fmt's way of writing one literal brace.
std::string space_json(std::string_view extra = "") {
  return fmt::format(
      R"({{"id":"{}","organization_id":"{}","title":"Messe","status":"active","revision":3,"config":{},)"
      R"("access_mode":"code","next_scheduled_at":null,"current_broadcast_id":"{}"{}}})",
      kSpace, kOrg, kConfig, kBroadcast, extra);
}

class EventSpacesApiTest : public testkit::SignedInClientTest {};

TEST_F(EventSpacesApiTest, ConfigFixturePassesValidation) {
  EXPECT_EQ(event_config::validate_event_config(config()), std::nullopt);
}

TEST_F(EventSpacesApiTest, ListAndGetReadSpacesWithUnknownMembersIgnored) {
  serve("GET", "event-spaces", 200, fmt::format("[{},{}]", space_json(R"(,"color":"red")"), space_json()));
  serve("GET", fmt::format("event-spaces/{}", kSpace), 200, space_json());
  run([&](ApiClient client) -> asio::awaitable<void> {
    auto spaces = co_await list_event_spaces(client);
    EXPECT_TRUE(spaces);
    if (spaces) {
      EXPECT_EQ(spaces->size(), 2u);
    }
    auto space = co_await get_event_space(client, space_id());
    EXPECT_TRUE(space);
    // EXPECT does not stop the test, and the ASSERT macros use a plain return that a coroutine
    // cannot contain, so the early exit is written by hand.
    if (!space) co_return;
    EXPECT_EQ(space->title, "Messe");
    EXPECT_EQ(space->access_mode, protocol::AccessMode::Code);
    EXPECT_EQ(space->current_broadcast_id, broadcast_id());
    EXPECT_EQ(space->next_scheduled_at, std::nullopt);
  });
  auto requests = sent();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/api/v1/event-spaces");
  EXPECT_EQ(requests[1].target, fmt::format("/api/v1/event-spaces/{}", kSpace));
  EXPECT_EQ(requests[1].body, "");
  EXPECT_EQ(requests[1].header("authorization"), "Bearer a1");
}

// A 200 whose body is not exactly one readable space counts as a server fault: a record of the
// wrong shape, text that is no JSON, and two complete objects in a row. The last shows that bytes
// left over after a valid value are not ignored.
TEST_F(EventSpacesApiTest, StatusesAndUnreadableAnswersMapToKinds) {
  struct Case {
    unsigned status;
    std::string body;
    ErrorKind kind;
  };
  const std::vector<Case> cases{
      {400, "{}", ErrorKind::Invalid},     {422, "{}", ErrorKind::Invalid},
      {403, "{}", ErrorKind::Unauthorized}, {404, "{}", ErrorKind::NotFound},
      {409, "{}", ErrorKind::Conflict},    {429, "{}", ErrorKind::RateLimited},
      {503, "{}", ErrorKind::Server},      {200, "{\"id\":1}", ErrorKind::Server},
      {200, "not json", ErrorKind::Server}, {200, space_json() + space_json(), ErrorKind::Server},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.status, c.body));
    // The loop serves the same path again each round, so it relies on the newest answer taking
    // over from the earlier ones.
    serve("GET", fmt::format("event-spaces/{}", kSpace), c.status, c.body);
    run([&](ApiClient client) -> asio::awaitable<void> {
      auto space = co_await get_event_space(client, space_id());
      EXPECT_EQ(failure(space), c.kind);
    });
  }
}

// Everything except the two arguments is valid, so a test can spoil one member and know which rule
// refused it.
SpaceUpdateRequest update_with(std::int64_t revision, std::string title) {
  SpaceUpdateRequest update;
  update.revision = revision;
  update.title = std::move(title);
  update.next_scheduled_at = Timestamp{1'710'061'200, 0};  // 2024-03-10T09:00:00Z
  update.config = config();
  return update;
}

// Length is counted in bytes before trimming, and blankness is judged after it. 198 letters with a
// space on both sides make 200 bytes and pass; 199 letters with the same spaces make 201 and fail,
// although the trimmed title would fit.
TEST(SpaceUpdateCheck, RevisionTitleAndConfigurationRules) {
  EventConfig broken = config();
  broken.channels[0].route = event_config::DirectRoute{id(kOther)};  // a source the configuration lacks
  struct Case {
    const char* name;
    std::int64_t revision;
    std::string title;
    std::optional<EventConfig> config;
    bool ok;
  };
  const std::vector<Case> cases{
      {"plain", 1, "Messe", std::nullopt, true},
      {"revision 0", 0, "Messe", std::nullopt, false},
      {"negative revision", -1, "Messe", std::nullopt, false},
      {"200 bytes", 1, std::string(200, 'a'), std::nullopt, true},
      {"201 bytes", 1, std::string(201, 'a'), std::nullopt, false},
      {"200 bytes with spaces around", 1, " " + std::string(198, 'a') + " ", std::nullopt, true},
      {"padded to 201 bytes", 1, " " + std::string(199, 'a') + " ", std::nullopt, false},
      {"empty", 1, "", std::nullopt, false},
      {"only spaces", 1, "   ", std::nullopt, false},
      {"only no-break and ideographic spaces", 1, "\u00a0\u3000", std::nullopt, false},  // U+00A0 no-break space, U+3000 ideographic space
      {"inner space", 1, "Messe 2024", std::nullopt, true},
      {"tab", 1, "Messe\t2024", std::nullopt, false},
      {"line feed", 1, "Messe\n", std::nullopt, false},
      {"delete", 1, "Messe\x7f", std::nullopt, false},
      {"C1 control", 1, "Messe\u0085", std::nullopt, false},  // U+0085 next line
      {"U+00A0 inside", 1, "Messe\u00a02024", std::nullopt, true},  // U+00A0 no-break space
      {"broken UTF-8", 1, "Messe\xc3", std::nullopt, false},
      {"invalid configuration", 1, "Messe", broken, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpaceUpdateRequest update = update_with(c.revision, c.title);
    if (c.config) update.config = *c.config;
    EXPECT_EQ(check_space_update(update), c.ok);
  }
}

// Bodies are compared as text, so member order and number format are part of what is fixed here.
// Both calls change the same space; the second differs only in having no date.
TEST_F(EventSpacesApiTest, UpdateSendsTheBodyInKeyOrderAndReadsTheSpace) {
  serve("PATCH", fmt::format("event-spaces/{}", kSpace), 200, space_json());
  run([&](ApiClient client) -> asio::awaitable<void> {
    SpaceUpdateRequest update = update_with(3, "Messe");
    auto space = co_await update_event_space(client, space_id(), update);
    EXPECT_TRUE(space);
    SpaceUpdateRequest undated = update_with(3, "Messe");
    // Clearing the date does not drop the member: the body expected below carries it as null.
    undated.next_scheduled_at.reset();
    auto again = co_await update_event_space(client, space_id(), undated);
    EXPECT_TRUE(again);
  });
  // This is kConfig after being read and written again: members are sorted by name, and those the
  // fixture omits appear with their defaults, such as a null listener_contact, an empty
  // notice_templates and a translation_preroll_seconds of 3.
  constexpr std::string_view kConfigValue =
      R"({"channels":[{"id":"a3bb189e-8bf9-4888-9912-ace4e6543002","label":"Deutsch","language":"de",)"
      R"("route":{"kind":"direct","source_id":"9b2e4f4c-3c1a-4f5e-9d8e-1a2b3c4d5e6f"}}],)"
      R"("listener_archive":false,"listener_contact":null,"listener_downloads":false,"notice_templates":[],)"
      R"("original_source_id":null,)"
      R"("sources":[{"gains":[1.0],"id":"9b2e4f4c-3c1a-4f5e-9d8e-1a2b3c4d5e6f","input_channels":[0],)"
      R"("label":"Bühne","language":"de","output_format":"mono"}],"translation_preroll_seconds":3})";
  auto requests = sent();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "PATCH");
  EXPECT_EQ(requests[0].target, fmt::format("/api/v1/event-spaces/{}", kSpace));
  EXPECT_EQ(requests[0].body, fmt::format(R"({{"config":{},"next_scheduled_at":"2024-03-10T09:00:00Z",)"
                                          R"("revision":3,"title":"Messe"}})",
                                          kConfigValue));
  EXPECT_EQ(requests[1].body,
            fmt::format(R"({{"config":{},"next_scheduled_at":null,"revision":3,"title":"Messe"}})", kConfigValue));
}

// No route is served here, because the checks have to refuse before a request is made. The error
// kind alone would not prove that, as a 400 from the server maps to Invalid too.
TEST_F(EventSpacesApiTest, RefusedChangesSendNothing) {
  run([&](ApiClient client) -> asio::awaitable<void> {
    SpaceUpdateRequest stale = update_with(0, "Messe");
    auto updated = co_await update_event_space(client, space_id(), stale);
    EXPECT_EQ(failure(updated), ErrorKind::Invalid);
    SpaceUpdateRequest blank = update_with(2, " \t ");
    auto blanked = co_await update_event_space(client, space_id(), blank);
    EXPECT_EQ(failure(blanked), ErrorKind::Invalid);
    auto state = co_await set_event_space_state(client, space_id(), 0, true);
    EXPECT_EQ(failure(state), ErrorKind::Invalid);
  });
  EXPECT_TRUE(sent().empty());
}

TEST_F(EventSpacesApiTest, StateChangeSendsRevisionAndSwitch) {
  serve("POST", fmt::format("event-spaces/{}/state", kSpace), 200, space_json());
  run([&](ApiClient client) -> asio::awaitable<void> {
    auto on = co_await set_event_space_state(client, space_id(), 7, true);
    EXPECT_TRUE(on);
    // Revision 1 sits right next to the refused 0, so this call covers the lower bound as well as
    // the false switch.
    auto off = co_await set_event_space_state(client, space_id(), 1, false);
    EXPECT_TRUE(off);
  });
  auto requests = sent();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, fmt::format("/api/v1/event-spaces/{}/state", kSpace));
  EXPECT_EQ(requests[0].body, R"({"active":true,"revision":7})");
  EXPECT_EQ(requests[1].body, R"({"active":false,"revision":1})");
}

// A readable answer is not enough: its id has to match the broadcast that was asked for.
// Strictness differs by level, since an unknown member is ignored on the broadcast itself but
// makes the whole answer unreadable inside listener_notice.
TEST_F(EventSpacesApiTest, GetBroadcastDemandsTheRequestedRecord) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<ErrorKind> kind;
  };
  const std::string notice =
      R"({"id":"c56a4180-65aa-42ec-a945-5fd21dec0538","text":{"primary":"Pause"},"published_at":"2024-03-05T08:30:00Z"})";
  const std::string notice_extra =
      R"({"id":"c56a4180-65aa-42ec-a945-5fd21dec0538","text":{"primary":"Pause"},"published_at":"2024-03-05T08:30:00Z",)"
      R"("pinned":true})";
  // An explicit null for ai_mode_generation is refused, while leaving the member out is fine and
  // reads as 1. An unknown status word is refused instead of being mapped to some default.
  const std::vector<Case> cases{
      {"same broadcast", event_json(), std::nullopt},
      {"extra member", event_json({{"viewer_count", "12"}}), std::nullopt},
      {"with notice", event_json({{"listener_notice", notice}}), std::nullopt},
      {"another broadcast", event_json({{"id", quoted(kOther)}}), ErrorKind::Server},
      {"notice with extra member", event_json({{"listener_notice", notice_extra}}), ErrorKind::Server},
      {"unknown status", event_json({{"status", R"("paused")"}}), ErrorKind::Server},
      {"null generation", event_json({{"ai_mode_generation", "null"}}), ErrorKind::Server},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve("GET", fmt::format("event-spaces/{}/broadcasts/{}", kSpace, kBroadcast), 200, c.body);
    run([&](ApiClient client) -> asio::awaitable<void> {
      auto event = co_await get_broadcast(client, space_id(), broadcast_id());
      EXPECT_EQ(failure(event), c.kind);
      if (event) {
        EXPECT_EQ(event->ai_mode_generation, 1);  // absent reads as the first generation
      }
    });
  }
}

// A start time and the matching id are required throughout. Archived and expired also need an end
// and an expiry. Finalizing passes in two shapes: with an end request and neither end nor expiry,
// or with both of them; having just one of the two is refused. A live broadcast fails even with
// all four times set.
TEST(EndedBroadcastCheck, StatusAndTimestamps) {
  struct Case {
    const char* name;
    EventStatus status;
    bool started, end_requested, ended, expires;
    bool same_id;
    bool ok;
  };
  using S = EventStatus;
  const std::vector<Case> cases{
      {"finalizing, end asked, nothing else", S::Finalizing, true, true, false, false, true, true},
      {"finalizing with expiry only", S::Finalizing, true, true, false, true, true, false},
      {"finalizing with end only", S::Finalizing, true, true, true, false, true, false},
      {"finalizing without end request", S::Finalizing, true, false, false, false, true, false},
      {"finalizing, ended and expiring", S::Finalizing, true, false, true, true, true, true},
      {"archived, ended and expiring", S::Archived, true, false, true, true, true, true},
      {"archived with end request too", S::Archived, true, true, true, true, true, true},
      {"archived without expiry", S::Archived, true, true, true, false, true, false},
      {"archived, end asked only", S::Archived, true, true, false, false, true, false},
      {"expired, ended and expiring", S::Expired, true, false, true, true, true, true},
      {"never started", S::Archived, false, false, true, true, true, false},
      {"another broadcast", S::Archived, true, false, true, true, false, false},
      {"live", S::Live, true, true, true, true, true, false},
      {"interrupted", S::Interrupted, true, true, false, false, true, false},
      {"prepared", S::Prepared, true, false, true, true, true, false},
  };
  // One instant is used for every time that is set, so passing rows can have start, end and expiry
  // equal. The check therefore looks at presence and not at order.
  const Timestamp t{testkit::kNow, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Event event;
    event.id = c.same_id ? broadcast_id() : id(kOther);
    event.status = c.status;
    if (c.started) event.started_at = t;
    if (c.end_requested) event.end_requested_at = t;
    if (c.ended) event.ended_at = t;
    if (c.expires) event.expires_at = t;
    EXPECT_EQ(check_ended_broadcast(event, broadcast_id()), c.ok);
  }
}

TEST_F(EventSpacesApiTest, EndBroadcastPostsWithoutBodyAndChecksTheAnswer) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<ErrorKind> kind;
  };
  // All rows answer 200, so a refusal comes from the content: a broadcast that still reads as live
  // after the end call is a server fault, not a success. The default started_at in event_json
  // matters here, because a record without a start would be refused as well.
  const std::vector<Case> cases{
      {"finalizing", event_json({{"status", R"("finalizing")"}, {"end_requested_at", R"("2024-03-05T09:00:00Z")"}}),
       std::nullopt},
      {"finalizing with expiry",
       event_json({{"status", R"("finalizing")"},
                   {"end_requested_at", R"("2024-03-05T09:00:00Z")"},
                   {"expires_at", R"("2024-04-05T09:00:00Z")"}}),
       ErrorKind::Server},
      {"archived",
       event_json({{"status", R"("archived")"},
                   {"ended_at", R"("2024-03-05T09:00:00Z")"},
                   {"expires_at", R"("2024-04-05T09:00:00Z")"}}),
       std::nullopt},
      {"still live", event_json(), ErrorKind::Server},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve("POST", fmt::format("event-spaces/{}/broadcasts/{}/end", kSpace, kBroadcast), 200, c.body);
    run([&](ApiClient client) -> asio::awaitable<void> {
      auto event = co_await end_broadcast(client, space_id(), broadcast_id());
      EXPECT_EQ(failure(event), c.kind);
    });
  }
  auto requests = sent();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, fmt::format("/api/v1/event-spaces/{}/broadcasts/{}/end", kSpace, kBroadcast));
  EXPECT_EQ(requests[0].body, "");
}

// Accepted links are spelled in normal form. Spellings that a URL parser would quietly repair are
// refused, such as an upper-case scheme or host, the default port 443, or a space or tab at the
// ends, and so is a bare "?" or "#". The id in the path is held to its spelling too, so the
// upper-case form of the same UUID fails.
TEST(ParticipantLinkCheck, LinkForms) {
  const std::string path = fmt::format("/listen/{}", kSpace);
  struct Case {
    std::string url;
    bool server_uses_http;
    bool ok;
  };
  const std::vector<Case> cases{
      {"https://listen.example.org" + path, false, true},
      {"https://listen.example.org" + path, true, true},
      {"https://listen.example.org:8443" + path, false, true},
      {"https://192.0.2.7" + path, false, true},
      {"https://listen.example.org" + path + "/", false, false},
      {"https://listen.example.org" + path + "?", false, false},
      {"https://listen.example.org" + path + "?lang=de", false, false},
      {"https://listen.example.org" + path + "#", false, false},
      {"https://listen.example.org" + path + "#top", false, false},
      {"http://127.0.0.1" + path, true, true},
      {"http://127.0.0.1:8080" + path, true, true},
      {"http://127.200.3.4" + path, true, true},
      {"http://[::1]" + path, true, true},
      {"http://127.0.0.1" + path, false, false},
      {"http://[::1]" + path, false, false},
      {"http://localhost" + path, true, false},
      {"http://localhost" + path, false, false},
      {"http://128.0.0.1" + path, true, false},
      {"http://[::2]" + path, true, false},
      {"http://listen.example.org" + path, true, false},
      {"https://LISTEN.example.org" + path, false, false},
      {"https://listen.example.org:443" + path, false, false},
      {"HTTPS://listen.example.org" + path, false, false},
      {" https://listen.example.org" + path, false, false},
      {"https://listen.example.org" + path + "\t", false, false},
      {"https://listen.example.org/listen/6BA7B810-9DAD-41D1-80B4-00C04FD430C8", false, false},
      {fmt::format("https://listen.example.org/listen/{}", kOther), false, false},
      {"https://listen.example.org/listen/", false, false},
      {"https://listen.example.org/listen" + path, false, false},
      {"https://ana@listen.example.org" + path, false, false},
      {"https://ana:pw@listen.example.org" + path, false, false},
      {"https://:pw@listen.example.org" + path, false, false},
      {"wss://listen.example.org" + path, false, false},
      {"ftp://listen.example.org" + path, false, false},
      {"listen.example.org" + path, false, false},
      {path, false, false},
      {"", false, false},
      {"https://listen.example.org/" + std::string(2048, 'a'), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} (server over http: {})", c.url, c.server_uses_http));
    SpaceParticipantLink link{space_id(), c.url, protocol::AccessMode::Public};
    auto result = check_participant_link(link, space_id(), c.server_uses_http);
    EXPECT_EQ(result.has_value(), c.ok);
    if (!result) {
      // A bad link is the fault of the answer and not of the caller, so the kind is Server and not
      // Invalid.
      EXPECT_EQ(result.error(), ErrorKind::Server);
    }
  }
}

TEST(ParticipantLinkCheck, SpaceIdAndLength) {
  const std::string url = fmt::format("https://listen.example.org/listen/{}", kSpace);
  SpaceParticipantLink link{space_id(), url, protocol::AccessMode::Code};
  EXPECT_TRUE(check_participant_link(link, space_id(), false));
  // The url still names the requested space, so this isolates the separate id member of the
  // record.
  link.event_space_id = id(kOther);
  EXPECT_FALSE(check_participant_link(link, space_id(), false));

  // 2048 bytes pass, 2049 do not (the host carries the padding).
  const std::string tail = fmt::format("/listen/{}", kSpace);
  auto padded = [&](std::size_t total) {
    std::string head = "https://";
    std::string host;
    // Room for host letters and dots once the fixed parts are taken off: for 2048 that is 2048 - 8
    // - 44 - 4 = 1992. The arithmetic is unsigned, so total has to be at least 56 for it not to
    // wrap.
    std::size_t room = total - head.size() - tail.size() - 4;  // ".org"
    while (host.size() < room) {
      // A DNS label holds at most 63 bytes, so the padding is split by dots. The length is worked
      // out again after a dot because the dot itself uses one byte of the room. For 1992 bytes, 31
      // full labels with 30 dots take 1983, then a dot and 8 letters finish it.
      std::size_t label = std::min<std::size_t>(63, room - host.size());
      if (!host.empty()) {
        host += '.';
        label = std::min<std::size_t>(63, room - host.size());
      }
      host.append(label, 'a');
    }
    return head + host + ".org" + tail;
  };
  for (auto [size, ok] : {std::pair{std::size_t{2048}, true}, std::pair{std::size_t{2049}, false}}) {
    SpaceParticipantLink long_link{space_id(), padded(size), protocol::AccessMode::Public};
    // Proves that the helper hit the intended size; a builder that is off by one would make the
    // boundary check below meaningless.
    ASSERT_EQ(long_link.url.size(), size);
    EXPECT_EQ(check_participant_link(long_link, space_id(), false).has_value(), ok) << size;
  }
}

TEST(ParticipantLinkCheck, LinkWithExtraMemberIsUnreadable) {
  // Unlike a space record, where an unknown color member is ignored, this reader refuses the whole
  // link because of the extra qr.
  auto strict = protocol::read_space_participant_link(
      fmt::format(R"({{"event_space_id":"{}","url":"https://x.example/listen/{}","access_mode":"public","qr":1}})",
                  kSpace, kSpace));
  EXPECT_FALSE(strict);
}

// Together with channel_request this meets the conditions of the live-channel check: revision 4
// equals the expected revision there, and no end time or end request is set. The two revisions
// have to be changed together.
Event running_event() {
  Event event;
  event.id = broadcast_id();
  event.status = EventStatus::Live;
  event.revision = 4;
  event.config = config();
  return event;
}

// The channel id differs from the one in the configuration and the route names a source that
// exists there, so the untouched request is valid. kOther is the operation id here and the unknown
// source in the table below; the two uses are unrelated.
protocol::ChannelAddRequest channel_request() {
  protocol::ChannelAddRequest request;
  request.expected_revision = 4;
  request.operation_id = id(kOther);
  request.channel.id = id("d4e5f6a7-b8c9-4dab-8cde-f0123456789a");
  request.channel.label = "English";
  request.channel.language = "en";
  request.channel.route = event_config::TranslationRoute{id(kSource), "en-voice-1", std::nullopt, std::nullopt};
  return request;
}

// Conflict means that the broadcast or its revision does not allow the change now, and Invalid
// that the request itself does not fit the configuration or lacks an id.
TEST(LiveChannelCheck, ConflictInvalidOrSuccess) {
  struct Case {
    const char* name;
    void (*change)(Event&, protocol::ChannelAddRequest&);
    std::optional<ErrorKind> kind;
  };
  using R = protocol::ChannelAddRequest;
  // The rows for revision 0 and the largest revision set both sides to the same number, so it is
  // the value that is refused and not a mismatch. The largest std::int64_t has no successor to
  // move on to. Interrupted is accepted alongside live.
  const std::vector<Case> cases{
      {"fits", [](Event&, R&) {}, std::nullopt},
      {"interrupted", [](Event& e, R&) { e.status = EventStatus::Interrupted; }, std::nullopt},
      {"nil event id", [](Event& e, R&) { e.id = Uuid{}; }, ErrorKind::Conflict},
      {"revision 0", [](Event& e, R& r) { e.revision = r.expected_revision = 0; }, ErrorKind::Conflict},
      {"largest revision",
       [](Event& e, R& r) { e.revision = r.expected_revision = std::numeric_limits<std::int64_t>::max(); },
       ErrorKind::Conflict},
      {"stale expected revision", [](Event&, R& r) { r.expected_revision = 3; }, ErrorKind::Conflict},
      {"prepared", [](Event& e, R&) { e.status = EventStatus::Prepared; }, ErrorKind::Conflict},
      {"finalizing", [](Event& e, R&) { e.status = EventStatus::Finalizing; }, ErrorKind::Conflict},
      {"end requested", [](Event& e, R&) { e.end_requested_at = Timestamp{testkit::kNow, 0}; }, ErrorKind::Conflict},
      {"ended", [](Event& e, R&) { e.ended_at = Timestamp{testkit::kNow, 0}; }, ErrorKind::Conflict},
      {"nil operation", [](Event&, R& r) { r.operation_id = Uuid{}; }, ErrorKind::Invalid},
      {"nil channel", [](Event&, R& r) { r.channel.id = Uuid{}; }, ErrorKind::Invalid},
      {"direct route", [](Event&, R& r) { r.channel.route = event_config::DirectRoute{id(kSource)}; },
       ErrorKind::Invalid},
      {"channel id taken", [](Event&, R& r) { r.channel.id = id(kChannel); }, ErrorKind::Invalid},
      {"unknown source",
       [](Event&, R& r) { std::get<event_config::TranslationRoute>(r.channel.route).source_id = id(kOther); },
       ErrorKind::Invalid},
      {"configuration refuses the channel", [](Event&, R& r) { r.channel.label = ""; }, ErrorKind::Invalid},
      {"conflict before invalid",
       [](Event& e, R& r) {
         // A nil operation id alone gives Invalid, so the Conflict expected here shows that the
         // state of the broadcast is judged first.
         e.status = EventStatus::Archived;
         r.operation_id = Uuid{};
       },
       ErrorKind::Conflict},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Event event = running_event();
    protocol::ChannelAddRequest request = channel_request();
    c.change(event, request);
    const Event before = event;
    auto result = check_live_channel_request(event, request);
    EXPECT_EQ(failure(result), c.kind);
    EXPECT_EQ(event, before);  // the loaded broadcast is left as it was
  }
}

}  // namespace
}  // namespace quarn::sender_client
