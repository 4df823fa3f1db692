/*
 * Checks how events, notices and two request bodies are turned from JSON into records and back.
 * The reading tests start from a list of key and raw JSON pairs, drop or replace entries, join the
 * result as an object or an array, and compare the record read from it with one built by hand, or
 * the refusal with its exact message. Event objects pass over unknown keys, while a notice inside
 * them refuses them. The array form carries no keys, so the order of the pairs decides what each
 * value means, and a short array is accepted where all the values left off have defaults.
 */
#include "quarn/protocol/event.hpp"

#include <gtest/gtest.h>

#include "record_fixtures.hpp"

#include <string>
#include <utility>
#include <vector>

#include "quarn/core/json/json.hpp"

using namespace quarn;
using namespace quarn::protocol;
using core::Timestamp;
using core::Uuid;

namespace {

using namespace fixtures;


constexpr const char* kConfig = R"({"sources":[],"channels":[],"listener_archive":false,"listener_downloads":false})";
constexpr const char* kNotice =
    R"({"id":"5d2e4c1a-0b3f-4e8d-9a6c-7f1e2d3c4b5a","text":{"primary":"Pause bis 14 Uhr","translations":{"en":"Break until 2 pm"}},"published_at":"2025-03-09T12:30:00Z","expires_at":null,"published_by":"a1b2c3d4-e5f6-4711-8899-aabbccddeeff","withdrawn_at":null})";

// Every key of an event in declared order.
Members full_event() {
  // The second member of each pair is raw JSON, so strings carry their own quotes. The order also
  // matters to the array tests, which take the first n values: moving a pair here changes which
  // field each position fills.
  return {
      {"id", R"("0f8c2a4e-6b1d-4c3e-9a7f-1b2c3d4e5f60")"},
      {"organization_id", R"("a1b2c3d4-e5f6-4711-8899-aabbccddeeff")"},
      {"title", R"("Gottesdienst")"},
      {"scheduled_at", R"("2025-03-09T09:00:00Z")"},
      {"status", R"("live")"},
      {"revision", "12"},
      {"config", kConfig},
      {"ai_mode", R"("translation")"},
      {"ai_mode_generation", "4"},
      {"access_mode", R"("code")"},
      {"started_at", R"("2025-03-09T09:01:02.5Z")"},
      {"end_requested_at", "null"},
      {"ended_at", "null"},
      {"expires_at", "null"},
      {"archive_with_gaps", "false"},
      {"listener_notice", kNotice},
  };
}

// The record that full_event() must read as. The configuration is left at its default, so a
// default-made one has to equal what kConfig reads as. The end and expiry times also stay empty,
// matching the nulls in the text.
Event expected_event() {
  Event e;
  e.id = id("0f8c2a4e-6b1d-4c3e-9a7f-1b2c3d4e5f60");
  e.organization_id = id("a1b2c3d4-e5f6-4711-8899-aabbccddeeff");
  e.title = "Gottesdienst";
  e.scheduled_at = at("2025-03-09T09:00:00Z");
  e.status = EventStatus::Live;
  e.revision = 12;
  e.ai_mode = AiMode::Translation;
  e.ai_mode_generation = 4;
  e.access_mode = "code";
  e.started_at = at("2025-03-09T09:01:02.5Z");
  e.archive_with_gaps = false;
  EventNotice n;
  n.id = id("5d2e4c1a-0b3f-4e8d-9a6c-7f1e2d3c4b5a");
  n.text.primary = "Pause bis 14 Uhr";
  n.text.translations = {{"en", "Break until 2 pm"}};
  n.published_at = at("2025-03-09T12:30:00Z");
  n.published_by = id("a1b2c3d4-e5f6-4711-8899-aabbccddeeff");
  e.listener_notice = n;
  return e;
}

// Gives the refusal message for a text, or the word "read" if the text was accepted. An input that
// is wrongly accepted therefore shows up as a plain mismatch with the expected message, and the
// error is not touched on success.
template <class T>
std::string refusal(std::string_view text) {
  auto r = json::read<T>(text);
  return r ? "read" : r.error().message;
}

TEST(EventRecord, AcceptedObjects) {
  // Serves two rows: one leaves the defaulted keys out, the other gives them as null. Both must
  // end in the same record, so absent and null mean the same for these keys.
  Event bare = expected_event();
  bare.end_requested_at.reset();
  bare.archive_with_gaps.reset();
  bare.listener_notice.reset();
  // A missing generation reads as 1, while a written 0 stays 0. The two rows together keep zero
  // from being mistaken for "not given".
  Event generation_one = expected_event();
  generation_one.ai_mode_generation = 1;
  Event generation_zero = expected_event();
  generation_zero.ai_mode_generation = 0;
  Event other_access = expected_event();
  other_access.access_mode = "Invite-Only";
  Event ending = expected_event();
  ending.status = EventStatus::Finalizing;
  // The row for this record writes the time as 12:00 with an offset of +01:00, which is 11:00 in
  // UTC. Equality holds because the offset is applied on reading.
  ending.end_requested_at = at("2025-03-09T11:00:00Z");

  struct Case {
    const char* name;
    std::string text;
    Event expected;
  };
  const std::vector<Case> cases = {
      {"every key", object_of(full_event()), expected_event()},
      {"defaulted keys absent", object_of(without(full_event(), {"end_requested_at", "archive_with_gaps", "listener_notice"})),
       bare},
      {"defaulted keys null",
       object_of(replaced(replaced(full_event(), "archive_with_gaps", "null"), "listener_notice", "null")), bare},
      {"no generation", object_of(without(full_event(), {"ai_mode_generation"})), generation_one},
      {"generation zero", object_of(replaced(full_event(), "ai_mode_generation", "0")), generation_zero},
      {"access mode is any text", object_of(replaced(full_event(), "access_mode", R"("Invite-Only")")), other_access},
      {"unknown keys passed over",
       object_of([] {
         auto m = full_event();
         // Goes in before "scheduled_at", so the reader must step over a nested value and still
         // find the keys after it. "Title" below differs from "title" in its capital letter, so it
         // is one more unknown key and not a duplicate.
         m.insert(m.begin() + 3, {"venue", R"({"rooms":[[{"a":null}],1.5e3]})"});
         m.push_back({"Title", "7"});
         return m;
       }()),
       expected_event()},
      {"end requested", object_of(replaced(replaced(full_event(), "status", R"("finalizing")"), "end_requested_at",
                                           R"("2025-03-09T12:00:00+01:00")")),
       ending},
  };
  for (const auto& c : cases) {
    auto e = read_event(c.text);
    // Stops the test at the first text that is refused, because the next line reads through the
    // result.
    ASSERT_TRUE(e) << c.name << ": " << e.error().to_string();
    EXPECT_EQ(*e, c.expected) << c.name;
  }
}

TEST(EventRecord, RefusedObjects) {
  // Position 1 is just after the opening brace, so the extra key becomes the first one of the
  // notice. The same kind of key on the event itself would be passed over.
  auto notice_with_extra = std::string(kNotice).insert(1, R"("pinned":true,)");
  // Each text departs from a readable event in one place, so the message can come from that place
  // alone. A null generation is refused although a missing one reads as 1, variant names are
  // matched with their case, and 12.0 is no integer even though its fraction is zero.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {object_of(without(full_event(), {"access_mode"})), "missing field `access_mode`"},
      {object_of(without(full_event(), {"config"})), "missing field `config`"},
      {object_of(replaced(full_event(), "ai_mode_generation", "null")), "invalid type: null, expected i64"},
      {object_of(replaced(full_event(), "status", R"("Live")")),
       "unknown variant `Live`, expected one of `prepared`, `live`, `interrupted`, `finalizing`, `archived`, "
       "`expired`"},
      {object_of(replaced(full_event(), "ai_mode", R"("silent")")),
       "unknown variant `silent`, expected one of `translation`, `original`, `pause`"},
      {object_of(replaced(full_event(), "revision", "12.0")), "invalid type: floating point `12.0`, expected i64"},
      {object_of(replaced(full_event(), "access_mode", "null")), "invalid type: null, expected a string"},
      {object_of(replaced(full_event(), "listener_notice", notice_with_extra)),
       "unknown field `pinned`, expected one of `id`, `text`, `published_at`, `expires_at`, `published_by`, "
       "`withdrawn_at`"},
      {object_of(replaced(full_event(), "config", R"({"sources":[],"channels":[],"listener_archive":false})")),
       "missing field `listener_downloads`"},
      {object_of([] {
         auto m = full_event();
         // The second value differs from the first, 12, so neither taking the first nor taking the
         // last would be right; the repeated key itself is refused.
         m.push_back({"revision", "13"});
         return m;
       }()),
       "duplicate field `revision`"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(refusal<Event>(text), message) << text;
}

TEST(EventRecord, ArrayFormLengths) {
  const Members m = full_event();
  // What 14 values give: the array ends after "expires_at", and the gap flag and the notice take
  // their defaults. With 15 values the flag is there and the notice alone is missing.
  Event short_form = expected_event();
  short_form.archive_with_gaps.reset();
  short_form.listener_notice.reset();
  Event fifteen = expected_event();
  fifteen.listener_notice.reset();

  auto sixteen = read_event(array_of(m, 16));
  ASSERT_TRUE(sixteen) << sixteen.error().to_string();
  EXPECT_EQ(*sixteen, expected_event());
  auto fifteen_read = read_event(array_of(m, 15));
  ASSERT_TRUE(fifteen_read) << fifteen_read.error().to_string();
  EXPECT_EQ(*fifteen_read, fifteen);
  auto fourteen = read_event(array_of(m, 14));
  ASSERT_TRUE(fourteen) << fourteen.error().to_string();
  EXPECT_EQ(*fourteen, short_form);

  // Every shorter array fails, also those stopping at a defaulted key that is followed
  // by keys without a default; the refusal names the first position without one.
  for (std::size_t n = 0; n <= 13; ++n) {
    // Positions 8 (generation) and 11 (end requested) have defaults, so reading gets past them and
    // stops one later. An array of 8 values is reported as length 9, one of 11 as length 12, and
    // one of 10 as length 10.
    const std::size_t missing = n == 8 || n == 11 ? n + 1 : n;
    EXPECT_EQ(refusal<Event>(array_of(m, n)),
              fmt::format("invalid length {}, expected struct Event with 16 elements", missing))
        << n;
  }
  auto seventeen = array_of(m, 16);
  // Puts a 17th value before the closing bracket. The message shows that it is refused as text
  // left over after the 16 known positions, not as a wrong length.
  seventeen.insert(seventeen.size() - 1, ",0");
  EXPECT_EQ(refusal<Event>(seventeen), "trailing characters");
}

TEST(EventRecord, ListOfBroadcasts) {
  // Mixes both forms in one list, so the choice between object and array is made for each element.
  auto list = read_event_list("[" + object_of(full_event()) + "," + array_of(full_event(), 14) + "]");
  ASSERT_TRUE(list) << list.error().to_string();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0], expected_event());
  EXPECT_FALSE((*list)[1].listener_notice);
  // One unreadable element fails the whole list, even after a good one, and the message is that of
  // the element itself.
  EXPECT_EQ(refusal<std::vector<Event>>("[" + object_of(full_event()) + ",{}]"), "missing field `id`");
}

TEST(EventRecord, WrittenFormsRoundTrip) {
  const Event e = expected_event();
  const std::string text = json::write_text(e);
  // Text form: declared order, none as null, the configuration by its own writer.
  EXPECT_EQ(text.substr(0, text.find("\"config\"")),
            R"({"id":"0f8c2a4e-6b1d-4c3e-9a7f-1b2c3d4e5f60","organization_id":"a1b2c3d4-e5f6-4711-8899-aabbccddeeff",)"
            R"("title":"Gottesdienst","scheduled_at":"2025-03-09T09:00:00Z","status":"live","revision":12,)");
  // The start time was read from a fraction of .5 and is written with three digits as .500, while
  // times on a full second carry no fraction.
  EXPECT_NE(text.find(R"("ai_mode":"translation","ai_mode_generation":4,"access_mode":"code",)"
                      R"("started_at":"2025-03-09T09:01:02.500Z","end_requested_at":null,"ended_at":null,)"
                      R"("expires_at":null,"archive_with_gaps":false,"listener_notice":{"id":)"),
            std::string::npos)
      << text;
  // Reading the written text must give back an equal record, which also covers the configuration
  // that the comparisons above cut off.
  auto back = read_event(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, e);

  // Value form: keys in byte order at every level.
  const std::string printed = json::to_text(json::to_value(e));
  EXPECT_EQ(printed.substr(0, printed.find("\"config\"")), R"({"access_mode":"code","ai_mode":"translation",)"
                                                            R"("ai_mode_generation":4,"archive_with_gaps":false,)");
  EXPECT_NE(printed.find(R"("listener_notice":{"expires_at":null,"id":"5d2e4c1a-0b3f-4e8d-9a6c-7f1e2d3c4b5a",)"
                         R"("published_at":"2025-03-09T12:30:00Z","published_by":"a1b2c3d4-e5f6-4711-8899-aabbccddeeff",)"
                         R"("text":{"primary":"Pause bis 14 Uhr","translations":{"en":"Break until 2 pm"}},)"
                         R"("withdrawn_at":null},"organization_id")"),
            std::string::npos)
      << printed;
  // The value form has its keys in another order than the declared one, so this reading has to go
  // by key and not by position.
  auto from_value = json::read_value<Event>(json::to_value(e));
  ASSERT_TRUE(from_value) << from_value.error().to_string();
  EXPECT_EQ(*from_value, e);
}

// A notice with each optional field filled in, so that a value lost or left off in the array tests
// shows up as an empty field. The text has no translations, which shows that they may be missing.
Members notice_members() {
  return {
      {"id", R"("5d2e4c1a-0b3f-4e8d-9a6c-7f1e2d3c4b5a")"},
      {"text", R"({"primary":"Pause"})"},
      {"published_at", R"("2025-03-09T12:30:00Z")"},
      {"expires_at", R"("2025-03-09T13:00:00Z")"},
      {"published_by", R"("a1b2c3d4-e5f6-4711-8899-aabbccddeeff")"},
      {"withdrawn_at", R"("2025-03-09T12:45:00Z")"},
  };
}

// The last two positions, "published_by" and "withdrawn_at", may be left off. "expires_at" stands
// in front of them and may be null, but it has to be there.
TEST(EventNoticeRecord, ArrayFormMayEndAfterTheFourthOrFifthValue) {
  const Members m = notice_members();
  auto six = read_event_notice(array_of(m, 6));
  ASSERT_TRUE(six) << six.error().to_string();
  EXPECT_EQ(six->withdrawn_at, at("2025-03-09T12:45:00Z"));
  auto object = read_event_notice(object_of(m));
  ASSERT_TRUE(object);
  // Six values and the full object must give the same record, so checks on one form hold for the
  // other.
  EXPECT_EQ(*object, *six);

  auto five = read_event_notice(array_of(m, 5));
  ASSERT_TRUE(five) << five.error().to_string();
  EXPECT_EQ(five->published_by, id("a1b2c3d4-e5f6-4711-8899-aabbccddeeff"));
  EXPECT_FALSE(five->withdrawn_at);

  auto four = read_event_notice(array_of(m, 4));
  ASSERT_TRUE(four) << four.error().to_string();
  EXPECT_EQ(four->expires_at, at("2025-03-09T13:00:00Z"));
  EXPECT_FALSE(four->published_by);
  EXPECT_FALSE(four->withdrawn_at);

  auto no_limit = read_event_notice(array_of(replaced(m, "expires_at", "null"), 4));
  ASSERT_TRUE(no_limit);
  EXPECT_FALSE(no_limit->expires_at);

  // "expires_at" is needed in the array form, as null when there is none.
  for (std::size_t n = 0; n <= 3; ++n) {
    // The message repeats n unchanged, since none of the first four positions is skipped by a
    // default: an empty array gives 0, three values give 3.
    EXPECT_EQ(refusal<EventNotice>(array_of(m, n)),
              fmt::format("invalid length {}, expected struct EventNotice with 6 elements", n));
  }
  auto seven = array_of(m, 6);
  seven.insert(seven.size() - 1, ",null");
  EXPECT_EQ(refusal<EventNotice>(seven), "trailing characters");
}

TEST(EventNoticeRecord, StrictObject) {
  // The object form is more lenient than the array form: here "expires_at" may be absent
  // altogether.
  auto only_required = read_event_notice(object_of(without(notice_members(), {"expires_at", "published_by",
                                                                              "withdrawn_at"})));
  ASSERT_TRUE(only_required) << only_required.error().to_string();
  EXPECT_FALSE(only_required->expires_at);

  // Strictness reaches into the nested text, where an unknown key is refused with the names
  // allowed at that level.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {object_of([] {
         auto m = notice_members();
         m.push_back({"channel", "null"});
         return m;
       }()),
       "unknown field `channel`, expected one of `id`, `text`, `published_at`, `expires_at`, `published_by`, "
       "`withdrawn_at`"},
      {object_of(without(notice_members(), {"published_at"})), "missing field `published_at`"},
      {object_of(replaced(notice_members(), "text", R"({"primary":"x","tone":"warm"})")),
       "unknown field `tone`, expected `primary` or `translations`"},
      {object_of(replaced(notice_members(), "text", "null")), "invalid type: null, expected struct LocalizedText"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(refusal<EventNotice>(text), message) << text;
}

TEST(NoticeRequestBody, PrintedInByteOrderWithNullDuration) {
  NoticeRequest request;
  request.text.primary = "Gleich geht es weiter";
  // Ukrainian is given first but must be printed after English, as the language keys are put in
  // byte order too.
  request.text.translations = {{"uk", "Скоро продовжимо"}, {"en", "Back shortly"}};
  EXPECT_EQ(json::to_text(notice_request_to_value(request)),
            R"({"duration_minutes":null,"text":{"primary":"Gleich geht es weiter",)"
            R"("translations":{"en":"Back shortly","uk":"Скоро продовжимо"}}})");
  request.duration_minutes = 1440;
  // The first 24 characters are the opening brace, the quoted key with its colon (19) and the four
  // digits of 1440, so the check ends right after the number.
  EXPECT_EQ(json::to_text(notice_request_to_value(request)).substr(0, 24), R"({"duration_minutes":1440)");
}

TEST(ChannelAddRequestBody, PrintedInByteOrder) {
  ChannelAddRequest request;
  // A negative revision must be printed as it stands. The operation id below is given in capitals
  // and printed in lower case.
  request.expected_revision = -3;
  request.operation_id = id("9E2B7C4A-1D3F-4A5B-8C6D-7E8F9A0B1C2D");
  request.channel.id = id("11111111-2222-4333-8444-555555555555");
  request.channel.label = "Englisch";
  request.channel.language = "en";
  request.channel.route = event_config::TranslationRoute{id("22222222-3333-4444-8555-666666666666"), "alloy",
                                                         std::nullopt, std::nullopt};
  const std::string printed = json::to_text(channel_add_request_to_value(request));
  // The channel part is taken from the channel's own writer, so this comparison covers the outer
  // object: its keys, their order and the numbers and ids around the channel.
  EXPECT_EQ(printed, std::string(R"({"channel":)") +
                         json::to_text(event_config::listener_channel_to_value(request.channel)) +
                         R"(,"expected_revision":-3,"operation_id":"9e2b7c4a-1d3f-4a5b-8c6d-7e8f9a0b1c2d"})");
  // Since the comparison above would accept whatever the channel writer prints, the start of the
  // route is checked on its own. The missing glossary appears as null, and "kind" is sorted in
  // among the route's keys.
  EXPECT_NE(printed.find(R"("route":{"glossary_id":null,"kind":"translation","source_id":)"), std::string::npos)
      << printed;
}

}  // namespace
