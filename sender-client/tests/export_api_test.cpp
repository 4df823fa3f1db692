/*
 * Tests the export side of the client: finding one text recording among pages, deciding whether it
 * changed since it was chosen, writing a broadcast's manifest entry, and checking a statistics
 * query. The paging test runs against a scripted server that computes its pages from the cursor in
 * the request, with ids that ascend by number. The confirm calls build on the search, so its
 * NotFound shows through them. The other tests call the checks directly on a valid record that a
 * table row then alters.
 */
#include "quarn/sender_client/export_api.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quarn/core/json/writer.hpp"
#include "signed_in_client.hpp"

namespace quarn::sender_client {
namespace {

using core::Timestamp;
using core::Uuid;
using protocol::Event;
using protocol::EventStatus;
using protocol::StatisticsQuery;
using protocol::TextRecording;
using testkit::RecordedRequest;
using testkit::ScriptedResponse;

constexpr std::string_view kEvent = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

Uuid uuid(std::string_view text) { return Uuid::parse(text).value(); }
Uuid event_id() { return uuid(kEvent); }
Timestamp at(std::string_view text) { return Timestamp::parse_rfc3339(text).value(); }

// The n-th recording of an event (counted from 1): ids ascend with n.
Uuid nth_id(std::uint32_t n) {
  // Byte 0 is fixed, bytes 6 and 8 carry the version 4 and variant bits of a UUID, and n fills the
  // last four bytes with the highest first. Comparing bytes from the front therefore orders ids by
  // n: 129 ends in 00 00 00 81 and 4096 in 00 00 10 00.
  std::array<std::uint8_t, 16> bytes{0x20};
  bytes[6] = 0x40;
  bytes[8] = 0x80;
  bytes[12] = static_cast<std::uint8_t>(n >> 24);
  bytes[13] = static_cast<std::uint8_t>(n >> 16);
  bytes[14] = static_cast<std::uint8_t>(n >> 8);
  bytes[15] = static_cast<std::uint8_t>(n);
  return Uuid(bytes);
}

// closed_at and timeline_revisions are left unset, so the comparison tests can make them appear
// later and see whether that counts as a change.
TextRecording recording(Uuid id) {
  TextRecording r;
  r.id = id;
  r.source_id = uuid("11111111-1111-4111-8111-111111111111");
  r.channel_id = uuid("22222222-2222-4222-8222-222222222222");
  r.source_language = "de";
  r.target_language = "en";
  r.stream_created_at = at("2024-03-05T08:00:00Z");
  r.created_at = at("2024-03-05T08:00:01Z");
  r.original_chunks = 4;
  r.translation_chunks = 3;
  r.timeline_segments = 2;
  r.timeline_rows = 5;
  return r;
}

std::string page_body(const std::vector<TextRecording>& tracks, bool has_more) {
  core::json::Array list;
  for (const auto& t : tracks) list.push_back(core::json::to_value(t));
  core::json::Object page;
  page.emplace("tracks", std::move(list));
  page.emplace("has_more", has_more);
  return core::json::to_text(core::json::Value(std::move(page)));
}

// The "after" value of a text-recordings request, or none.
std::optional<Uuid> cursor_of(const RecordedRequest& request) {
  // The marker is 7 characters long and everything behind it is taken as the id, so this works
  // only while after is the last parameter.
  auto pos = request.target.find("&after=");
  if (pos == std::string::npos) return std::nullopt;
  return uuid(std::string_view(request.target).substr(pos + 7));
}

class ExportApiTest : public testkit::SignedInClientTest {
 protected:
  // An event with `total` text recordings, paged as the server pages them.
  void serve_recordings(std::uint32_t total) {
    // total is captured by value because the route is called after serve_recordings has returned.
    server.route("GET", fmt::format("/api/v1/events/{}/text-recordings", kEvent), [total](const RecordedRequest& r) {
      std::uint32_t first = 1;
      // Turns the cursor back into a number from its last two bytes, enough for n up to 65535, and
      // starts one past it. After nth_id(128) the next page starts at 129; after nth_id(4096) it
      // would start at 16 * 256 + 0 + 1 = 4097.
      if (auto after = cursor_of(r)) first = after->bytes()[15] + 256u * after->bytes()[14] + 1;
      std::vector<TextRecording> tracks;
      for (std::uint32_t n = first; n <= total && tracks.size() < 128; ++n) tracks.push_back(recording(nth_id(n)));
      // first plus the page size is the next unserved number. With 300 recordings the third page
      // starts at 257 and holds 44, so 301 <= 300 is false and paging ends.
      const bool more = first + tracks.size() <= total;
      return ScriptedResponse::json(200, page_body(tracks, more));
    });
  }
};

TEST_F(ExportApiTest, FindTextRecordingPagesUpTo4096Recordings) {
  struct Case {
    const char* name;
    std::uint32_t total;
    Uuid wanted;
    std::optional<ErrorKind> kind;
    std::size_t requests;
  };
  // The search stops at the page that holds the id and reads at most 32 pages of 128, which is
  // 4096 recordings. If more remain after that, the outcome is Server and not NotFound, because
  // absence has not been shown. With a total of exactly 4096 the last one is still found on page
  // 32. A nil id is refused before a request goes out.
  const Case cases[] = {
      {"first of many", 5000, nth_id(1), std::nullopt, 1},
      {"last of the first page", 5000, nth_id(128), std::nullopt, 1},
      {"first of the second page", 5000, nth_id(129), std::nullopt, 2},
      {"the 4,096th", 5000, nth_id(4096), std::nullopt, 32},
      {"the 4,097th", 5000, nth_id(4097), ErrorKind::Server, 32},
      {"not on the only page", 10, nth_id(11), ErrorKind::NotFound, 1},
      {"not on the last of three pages", 300, nth_id(4000), ErrorKind::NotFound, 3},
      {"the last of 4,096", 4096, nth_id(4096), std::nullopt, 32},
      {"no recordings", 0, nth_id(1), ErrorKind::NotFound, 1},
      {"nil id", 10, Uuid(), ErrorKind::Invalid, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve_recordings(c.total);
    // The server's list grows over all rows and can also hold sign-ins, so only requests after
    // this mark count, less the login ones below.
    const std::size_t before = server.requests().size();
    run([&](ApiClient client) -> asio::awaitable<void> {
      auto found = co_await find_text_recording(client, event_id(), c.wanted);
      EXPECT_EQ(testkit::failure(found), c.kind);
      if (found) {
        EXPECT_EQ(found->id, c.wanted);
      }
    });
    auto requests = server.requests();
    std::vector<std::string> targets;
    for (std::size_t i = before; i < requests.size(); ++i) {
      if (requests[i].path() != "/api/v1/auth/login") targets.push_back(requests[i].target);
    }
    EXPECT_EQ(targets.size(), c.requests);
    if (!targets.empty()) {
      EXPECT_EQ(targets[0], fmt::format("/api/v1/events/{}/text-recordings?limit=128", kEvent));
    }
    if (targets.size() > 1) {
      EXPECT_EQ(targets[1], fmt::format("/api/v1/events/{}/text-recordings?limit=128&after={}", kEvent, nth_id(128)));
    }
  }
}

TEST_F(ExportApiTest, FindTextRecordingPassesPageFailuresOn) {
  struct Case {
    const char* name;
    unsigned status;
    std::string body;
    ErrorKind kind;
  };
  // A page that promises more but holds no tracks gives no id to continue from. The out-of-order
  // page does contain the wanted recording and still fails, so a match does not excuse a badly
  // ordered page.
  const Case cases[] = {
      {"server fault", 500, "", ErrorKind::Server},
      {"refused", 403, "", ErrorKind::Unauthorized},
      {"event gone", 404, "", ErrorKind::NotFound},
      {"more to come without tracks", 200, page_body({}, true), ErrorKind::Server},
      {"tracks out of order", 200, page_body({recording(nth_id(2)), recording(nth_id(1))}, false), ErrorKind::Server},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve("GET", fmt::format("events/{}/text-recordings", kEvent), c.status, c.body);
    run([&](ApiClient client) -> asio::awaitable<void> {
      auto found = co_await find_text_recording(client, event_id(), nth_id(1));
      EXPECT_EQ(testkit::failure(found), c.kind);
    });
  }
}

// The two exports depend on different members. Both need the same channel, stream start and
// closing time. Text adds source, languages and chunk counts; the timeline adds its segments, rows
// and revisions. created_at counts for neither.
TEST(ExportSourceComparison, MembersEachExportReliesOn) {
  using Change = void (*)(TextRecording&);
  struct Case {
    const char* name;
    Change change;
    bool text_same;
    bool timeline_same;
  };
  // Equality is exact: "DE" differs from "de", a single nanosecond in the stream start matters,
  // and an optional count that vanishes or appears is a change too.
  const Case cases[] = {
      {"unchanged", [](TextRecording&) {}, true, true},
      {"closed since", [](TextRecording& r) { r.closed_at = at("2024-03-05T10:00:00Z"); }, false, false},
      {"original chunks grew", [](TextRecording& r) { r.original_chunks += 1; }, false, true},
      {"translation chunks grew", [](TextRecording& r) { r.translation_chunks += 1; }, false, true},
      {"other source", [](TextRecording& r) { r.source_id = nth_id(7); }, false, true},
      {"other channel", [](TextRecording& r) { r.channel_id = nth_id(7); }, false, false},
      {"other stream start", [](TextRecording& r) { r.stream_created_at.nanos = 1; }, false, false},
      {"source language case", [](TextRecording& r) { r.source_language = "DE"; }, false, true},
      {"target language", [](TextRecording& r) { r.target_language = "en-GB"; }, false, true},
      {"created at", [](TextRecording& r) { r.created_at.seconds += 1; }, true, true},
      {"timeline segments", [](TextRecording& r) { r.timeline_segments = 3; }, true, false},
      {"timeline rows gone", [](TextRecording& r) { r.timeline_rows.reset(); }, true, false},
      {"timeline revisions appeared", [](TextRecording& r) { r.timeline_revisions = 1; }, true, false},
  };
  const TextRecording expected = recording(nth_id(1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextRecording current = expected;
    c.change(current);
    EXPECT_EQ(same_text_export_source(current, expected), c.text_same);
    EXPECT_EQ(same_timeline_export_source(current, expected), c.timeline_same);
  }
}

TEST_F(ExportApiTest, ConfirmExportSources) {
  TextRecording expected = recording(nth_id(1));
  TextRecording closed = expected;
  closed.closed_at = at("2024-03-05T10:00:00Z");
  TextRecording grown = expected;
  grown.original_chunks += 5;
  struct Case {
    const char* name;
    TextRecording current;
    std::optional<ErrorKind> text_kind;
    std::optional<ErrorKind> timeline_kind;
  };
  // A confirm call finds the recording again by id and compares it with the one chosen earlier; a
  // difference is a Conflict. The last row separates the two calls: five more original chunks stop
  // the text export and leave the timeline export alone.
  const Case cases[] = {
      {"unchanged", expected, std::nullopt, std::nullopt},
      {"closed after it was chosen", closed, ErrorKind::Conflict, ErrorKind::Conflict},
      {"only the original chunks changed", grown, ErrorKind::Conflict, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve("GET", fmt::format("events/{}/text-recordings", kEvent), 200, page_body({c.current}, false));
    run([&](ApiClient client) -> asio::awaitable<void> {
      auto text = co_await confirm_text_export_source(client, event_id(), expected);
      EXPECT_EQ(testkit::failure(text), c.text_kind);
      auto timeline = co_await confirm_timeline_export_source(client, event_id(), expected);
      EXPECT_EQ(testkit::failure(timeline), c.timeline_kind);
    });
  }
  // A recording that is gone is the search's NotFound.
  serve("GET", fmt::format("events/{}/text-recordings", kEvent), 200, page_body({}, false));
  run([&](ApiClient client) -> asio::awaitable<void> {
    auto text = co_await confirm_text_export_source(client, event_id(), expected);
    EXPECT_EQ(testkit::failure(text), ErrorKind::NotFound);
  });
}

Event archived_event() {
  Event e;
  e.id = uuid(kEvent);
  // The quotes in the title, and times with no, three and six fraction digits, exercise escaping
  // and time formatting in the manifest text.
  e.title = "Synode \"Herbst\"";
  e.status = EventStatus::Archived;
  e.started_at = at("2024-03-05T08:00:00Z");
  e.ended_at = at("2024-03-05T10:30:00.250Z");
  e.expires_at = at("2024-04-05T10:30:00.000001Z");
  e.archive_with_gaps = true;
  event_config::InputSource source;
  source.id = uuid("11111111-1111-4111-8111-111111111111");
  source.label = "Saal";
  source.language = "de";
  e.config.sources.push_back(source);
  event_config::ListenerChannel english;
  english.id = uuid("22222222-2222-4222-8222-222222222222");
  english.label = "English";
  english.language = "en";
  event_config::ListenerChannel french = english;
  french.id = uuid("33333333-3333-4333-8333-333333333333");
  french.label = "Français";
  french.language = "fr";
  e.config.channels = {english, french};
  return e;
}

TEST(ManifestBroadcastEntry, WrittenInNameOrder) {
  // Given in upper case and expected in lower case below, so the entry does not depend on how the
  // id was spelled when parsed.
  const Uuid space = uuid("AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA");
  auto entry = manifest_broadcast_entry(space, archived_event());
  ASSERT_TRUE(entry);
  // Sources and channels are cut down to id, label and language, channels keep the order they have
  // in the event, and a fraction keeps its width: .250 stays three digits instead of shrinking to
  // .25.
  EXPECT_EQ(core::json::to_text(*entry),
            R"({"archive_with_gaps":true,"broadcast_id":"3f2504e0-4f89-41d3-9a0c-0305e82c3301",)"
            R"("channels":[{"id":"22222222-2222-4222-8222-222222222222","label":"English","language":"en"},)"
            R"({"id":"33333333-3333-4333-8333-333333333333","label":"Français","language":"fr"}],)"
            R"("ended_at":"2024-03-05T10:30:00.250Z","expires_at":"2024-04-05T10:30:00.000001Z",)"
            R"("sources":[{"id":"11111111-1111-4111-8111-111111111111","label":"Saal","language":"de"}],)"
            R"("space_id":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa","started_at":"2024-03-05T08:00:00Z",)"
            R"("title":"Synode \"Herbst\""})");
}

TEST(ManifestBroadcastEntry, StatusAndTimes) {
  using Change = void (*)(Event&);
  struct Case {
    const char* name;
    Change change;
    std::optional<ErrorKind> kind;
  };
  // Status is judged before times, so a live broadcast without an end gives Conflict and not
  // Server. For an archived one the rule is start <= end < expiry with all three present: start
  // equal to end passes, end equal to expiry fails, and a start at .251 against an end at .250
  // fails by one millisecond.
  const Case cases[] = {
      {"live", [](Event& e) { e.status = EventStatus::Live; }, ErrorKind::Conflict},
      {"expired", [](Event& e) { e.status = EventStatus::Expired; }, ErrorKind::Conflict},
      {"live without times",
       [](Event& e) {
         e.status = EventStatus::Live;
         e.ended_at.reset();
       },
       ErrorKind::Conflict},
      {"no end", [](Event& e) { e.ended_at.reset(); }, ErrorKind::Server},
      {"no start", [](Event& e) { e.started_at.reset(); }, ErrorKind::Server},
      {"no expiry", [](Event& e) { e.expires_at.reset(); }, ErrorKind::Server},
      {"end equals expiry", [](Event& e) { e.expires_at = e.ended_at; }, ErrorKind::Server},
      {"expiry before end", [](Event& e) { e.expires_at = e.started_at; }, ErrorKind::Server},
      {"start after end", [](Event& e) { e.started_at = at("2024-03-05T10:30:00.251Z"); }, ErrorKind::Server},
      {"start equals end", [](Event& e) { e.started_at = e.ended_at; }, std::nullopt},
      {"no gaps flag", [](Event& e) { e.archive_with_gaps.reset(); }, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Event e = archived_event();
    c.change(e);
    // A nil space id is passed and the accepted rows still succeed, so this function does not
    // refuse one.
    auto entry = manifest_broadcast_entry(Uuid(), e);
    EXPECT_EQ(testkit::failure(entry), c.kind);
  }
  Event without = archived_event();
  without.archive_with_gaps.reset();
  auto entry = manifest_broadcast_entry(Uuid(), without);
  ASSERT_TRUE(entry);
  // An unset flag stays in the entry as null, which keeps it apart from a recorded false.
  EXPECT_TRUE(entry->as_object().at("archive_with_gaps").is_null());
}

TEST(CheckStatisticsQuery, Rules) {
  auto base = [] {
    StatisticsQuery q;
    q.from = at("2024-01-01T00:00:00Z");
    q.to = at("2024-02-01T00:00:00Z");
    q.timezone = "Europe/Berlin";
    return q;
  };
  using Change = void (*)(StatisticsQuery&);
  struct Case {
    const char* name;
    Change change;
    bool accepted;
  };
  // The range has to be positive and at most 366 days, which is 366 * 86400 = 31622400 seconds,
  // compared down to the nanosecond. A time zone needs 1 to 64 bytes, and its name is not looked
  // up, since 64 letters z pass. The filters may be absent, but once set an empty language or a
  // nil id is refused.
  const Case cases[] = {
      {"a month", [](StatisticsQuery&) {}, true},
      {"exactly 366 days", [](StatisticsQuery& q) { q.to = Timestamp{q.from.seconds + 31'622'400, 0}; }, true},
      {"366 days and a second", [](StatisticsQuery& q) { q.to = Timestamp{q.from.seconds + 31'622'401, 0}; }, false},
      {"366 days and a nanosecond", [](StatisticsQuery& q) { q.to = Timestamp{q.from.seconds + 31'622'400, 1}; },
       false},
      {"from equals to", [](StatisticsQuery& q) { q.to = q.from; }, false},
      {"to before from", [](StatisticsQuery& q) { std::swap(q.from, q.to); }, false},
      {"one nanosecond", [](StatisticsQuery& q) { q.to = Timestamp{q.from.seconds, 1}; }, true},
      {"empty time zone", [](StatisticsQuery& q) { q.timezone = ""; }, false},
      {"64-byte time zone", [](StatisticsQuery& q) { q.timezone = std::string(64, 'z'); }, true},
      {"65-byte time zone", [](StatisticsQuery& q) { q.timezone = std::string(65, 'z'); }, false},
      {"language", [](StatisticsQuery& q) { q.language = "de"; }, true},
      {"empty language", [](StatisticsQuery& q) { q.language = ""; }, false},
      {"65-byte language", [](StatisticsQuery& q) { q.language = std::string(65, 'l'); }, false},
      {"filter ids", [](StatisticsQuery& q) {
         q.event_space_id = nth_id(1);
         q.broadcast_id = nth_id(2);
         q.channel_id = nth_id(3);
       }, true},
      {"nil space id", [](StatisticsQuery& q) { q.event_space_id = Uuid(); }, false},
      {"nil broadcast id", [](StatisticsQuery& q) { q.broadcast_id = Uuid(); }, false},
      {"nil channel id", [](StatisticsQuery& q) { q.channel_id = Uuid(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StatisticsQuery q = base();
    c.change(q);
    auto checked = check_statistics_query(q);
    EXPECT_EQ(checked.has_value(), c.accepted);
    if (!checked) {
      EXPECT_EQ(checked.error(), ErrorKind::Invalid);
    }
  }
}

}  // namespace
}  // namespace quarn::sender_client
