/*
 * Checks the records for event spaces, their duplicates and participant links, and the bodies of
 * requests that create or change a space. Records are read from texts assembled out of one member
 * list, then compared with a record built by hand; written forms are read back as well. Strictness
 * differs by type: a space skips unknown keys, while its config and the participant link refuse
 * them. Request bodies are compared as printed JSON values, with sorted keys and nulls for empty
 * optionals.
 */
#include "quarn/protocol/event_space.hpp"

#include <gtest/gtest.h>

#include "record_fixtures.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "quarn/core/json/json.hpp"

using namespace quarn;
using namespace quarn::protocol;
using core::SecretString;
using core::Timestamp;
using core::Uuid;

namespace {

using namespace fixtures;


// Turns the outcome into one string: the error message, or "read" when the text was accepted, so
// both kinds of failure show up in a plain comparison.
template <class T>
std::string refusal(std::string_view text) {
  auto r = json::read<T>(text);
  return r ? "read" : r.error().message;
}

// Leaves out the config keys that may be absent. The archive flag is true, so a config that was
// skipped rather than read would not equal the expected one.
constexpr const char* kConfig = R"({"sources":[],"channels":[],"listener_archive":true,"listener_downloads":false})";

// The values are raw JSON in the record's own order. The two optional keys come last, so an array
// cut to 7 or 8 entries lacks exactly these.
Members space_members() {
  return {
      {"id", R"("3c4d5e6f-7a8b-4c9d-8e0f-1a2b3c4d5e6f")"},
      {"organization_id", R"("a1b2c3d4-e5f6-4711-8899-aabbccddeeff")"},
      {"title", R"("Sonntagsgottesdienst")"},
      {"status", R"("active")"},
      {"revision", "7"},
      {"config", kConfig},
      {"access_mode", R"("code")"},
      {"next_scheduled_at", R"("2025-03-16T09:00:00Z")"},
      {"current_broadcast_id", R"("0f8c2a4e-6b1d-4c3e-9a7f-1b2c3d4e5f60")"},
  };
}

// The config starts from its defaults and sets the archive flag alone; keys missing from kConfig
// must therefore read as those same defaults.
EventSpace expected_space() {
  EventSpace s;
  s.id = id("3c4d5e6f-7a8b-4c9d-8e0f-1a2b3c4d5e6f");
  s.organization_id = id("a1b2c3d4-e5f6-4711-8899-aabbccddeeff");
  s.title = "Sonntagsgottesdienst";
  s.status = SpaceStatus::Active;
  s.revision = 7;
  s.config.listener_archive = true;
  s.access_mode = AccessMode::Code;
  s.next_scheduled_at = at("2025-03-16T09:00:00Z");
  s.current_broadcast_id = id("0f8c2a4e-6b1d-4c3e-9a7f-1b2c3d4e5f60");
  return s;
}

TEST(EventSpaceRecord, AcceptedForms) {
  // Shared by the cases with absent keys and with nulls, in object and array form, since all of
  // these must give the same record.
  EventSpace unscheduled = expected_space();
  unscheduled.next_scheduled_at.reset();
  unscheduled.current_broadcast_id.reset();
  // A revision is signed, so -1 is read as it stands and is not refused.
  EventSpace negative = expected_space();
  negative.revision = -1;
  negative.status = SpaceStatus::Inactive;
  negative.access_mode = AccessMode::Public;

  struct Case {
    const char* name;
    std::string text;
    EventSpace expected;
  };
  const std::vector<Case> cases = {
      {"every key", object_of(space_members()), expected_space()},
      {"optional keys absent", object_of(without(space_members(), {"next_scheduled_at", "current_broadcast_id"})),
       unscheduled},
      {"optional keys null",
       object_of(replaced(replaced(space_members(), "next_scheduled_at", "null"), "current_broadcast_id", "null")),
       unscheduled},
      {"negative revision, inactive, public",
       object_of(replaced(replaced(replaced(space_members(), "revision", "-1"), "status", R"("inactive")"),
                          "access_mode", R"("public")")),
       negative},
      {"unknown keys ignored", object_of([] {
         // The unknown key in front holds nested arrays and objects that must be skipped whole
         // before `id` is reached. `Status` has a value that `status` would refuse, so reading it
         // by mistake would fail the case.
         auto m = space_members();
         m.insert(m.begin(), {"participants", R"([{"n":[1,[2,{"x":null}]]}])"});
         m.push_back({"Status", R"("whatever")"});
         return m;
       }()),
       expected_space()},
      {"array of nine", array_of(space_members(), 9), expected_space()},
      {"array of nine with nulls",
       array_of(replaced(replaced(space_members(), "next_scheduled_at", "null"), "current_broadcast_id", "null"), 9),
       unscheduled},
  };
  for (const auto& c : cases) {
    auto s = read_event_space(c.text);
    ASSERT_TRUE(s) << c.name << ": " << s.error().to_string();
    EXPECT_EQ(*s, c.expected) << c.name;
  }
}

TEST(EventSpaceRecord, RefusedForms) {
  // 9223372036854775808 is 2^63, one more than the largest i64. `7.0` and `7e0` are whole numbers
  // but are still refused, as their spelling makes them floating point, and both are shown as 7.0.
  // The config case adds one key `x` and gets the config's own list of keys in the message, not
  // that of the space.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {object_of(without(space_members(), {"access_mode"})), "missing field `access_mode`"},
      {object_of(replaced(space_members(), "status", R"("archived")")),
       "unknown variant `archived`, expected `active` or `inactive`"},
      {object_of(replaced(space_members(), "access_mode", R"("Code")")),
       "unknown variant `Code`, expected `public` or `code`"},
      {object_of(replaced(space_members(), "revision", "7.0")), "invalid type: floating point `7.0`, expected i64"},
      {object_of(replaced(space_members(), "revision", "7e0")), "invalid type: floating point `7.0`, expected i64"},
      {object_of(replaced(space_members(), "revision", "9223372036854775808")),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {object_of(replaced(space_members(), "config", R"({"sources":[],"channels":[],"listener_archive":true,"listener_downloads":false,"x":1})")),
       "unknown field `x`, expected one of `sources`, `video_sources`, `ingest_templates`, `channels`, "
       "`original_source_id`, `translation_preroll_seconds`, `listener_archive`, `listener_downloads`, "
       "`notice_templates`, `listener_contact`"},
      // The two optional keys are positional in the array form and cannot be left off.
      {array_of(space_members(), 7), "invalid length 7, expected struct EventSpace with 9 elements"},
      {array_of(space_members(), 8), "invalid length 8, expected struct EventSpace with 9 elements"},
      {R"("space")", "invalid type: string \"space\", expected struct EventSpace"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(refusal<EventSpace>(text), message) << text;
}

TEST(EventSpaceRecord, ListAndWrittenForms) {
  // Mixes both forms in one list, as each entry is read on its own. The second entry, the array
  // one, is compared in full below.
  auto list = read_event_space_list("[" + object_of(space_members()) + "," + array_of(space_members(), 9) + "]");
  ASSERT_TRUE(list) << list.error().to_string();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1], expected_space());
  EXPECT_TRUE(read_event_space_list("[]"));

  EventSpace s = expected_space();
  s.next_scheduled_at.reset();
  const std::string text = json::write_text(s);
  // Only the part before `config` is compared here and the part after it below, so this test does
  // not depend on how the config is spelled. The config is covered by reading the text back.
  EXPECT_EQ(text.substr(0, text.find(R"("config")")),
            R"({"id":"3c4d5e6f-7a8b-4c9d-8e0f-1a2b3c4d5e6f","organization_id":"a1b2c3d4-e5f6-4711-8899-aabbccddeeff",)"
            R"("title":"Sonntagsgottesdienst","status":"active","revision":7,)");
  // The cleared time must appear as null instead of being left out. The closing brace in the
  // pattern ties the match to the end of an object.
  EXPECT_NE(text.find(R"(,"access_mode":"code","next_scheduled_at":null,)"
                      R"("current_broadcast_id":"0f8c2a4e-6b1d-4c3e-9a7f-1b2c3d4e5f60"})"),
            std::string::npos)
      << text;
  auto back = read_event_space(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);

  const std::string printed = json::to_text(json::to_value(s));
  // Sorted keys put `access_mode`, `config` and `current_broadcast_id` ahead of `id`. The cut
  // falls at the first `"id"`, which has to be the record's own: a config holding entries with
  // such a key would cut the text too early.
  EXPECT_EQ(printed.substr(0, printed.find(R"("id")")),
            R"({"access_mode":"code","config":)" + json::to_text(event_config::event_config_to_value(s.config)) +
                R"(,"current_broadcast_id":"0f8c2a4e-6b1d-4c3e-9a7f-1b2c3d4e5f60",)");
  auto from_value = json::read_value<EventSpace>(json::to_value(s));
  ASSERT_TRUE(from_value);
  EXPECT_EQ(*from_value, s);
}

TEST(DuplicatedEventSpaceRecord, AccessCodeIsOptional) {
  const std::string space = object_of(space_members());
  struct Case {
    std::string text;
    std::optional<std::string> code;
  };
  const std::vector<Case> cases = {
      {R"({"space":)" + space + "}", std::nullopt},
      {R"({"access_code":null,"space":)" + space + "}", std::nullopt},
      {R"({"space":)" + space + R"(,"access_code":"K7-\u00dcX","copied_from":{"id":1}})", "K7-\xC3\x9CX"},
      {"[" + space + R"(,"4711"])", "4711"},
      {"[" + array_of(space_members(), 9) + ",null]", std::nullopt},
  };
  for (const auto& c : cases) {
    auto d = read_duplicated_event_space(c.text);
    ASSERT_TRUE(d) << c.text << ": " << d.error().to_string();
    EXPECT_EQ(d->space, expected_space());
    // Presence is compared first and ends the test on a mismatch, so the code below is not
    // dereferenced when empty.
    ASSERT_EQ(d->access_code.has_value(), c.code.has_value()) << c.text;
    if (c.code) {
      EXPECT_EQ(d->access_code->expose(), *c.code);
    }
  }
  EXPECT_EQ(refusal<DuplicatedEventSpace>("[" + space + "]"),
            "invalid length 1, expected struct DuplicatedEventSpace with 2 elements");
  EXPECT_EQ(refusal<DuplicatedEventSpace>(R"({"access_code":"1"})"), "missing field `space`");
  // The title is missing from the nested space, and the message names it just as it would for a
  // space read on its own.
  EXPECT_EQ(refusal<DuplicatedEventSpace>(R"({"space":)" + object_of(without(space_members(), {"title"})) + "}"),
            "missing field `title`");
}

TEST(SpaceParticipantLinkRecord, StrictWithClosedAccessMode) {
  constexpr const char* kLink =
      R"({"event_space_id":"3c4d5e6f-7a8b-4c9d-8e0f-1a2b3c4d5e6f","url":"https://hoeren.example.org/listen/3c4d5e6f-7a8b-4c9d-8e0f-1a2b3c4d5e6f","access_mode":"public"})";
  auto link = read_space_participant_link(kLink);
  ASSERT_TRUE(link) << link.error().to_string();
  EXPECT_EQ(link->event_space_id, id("3c4d5e6f-7a8b-4c9d-8e0f-1a2b3c4d5e6f"));
  EXPECT_EQ(link->access_mode, AccessMode::Public);
  // The entries follow the order id, address, access mode, and must give the same link as the
  // object.
  auto array = read_space_participant_link(
      R"(["3c4d5e6f-7a8b-4c9d-8e0f-1a2b3c4d5e6f","https://hoeren.example.org/listen/3c4d5e6f-7a8b-4c9d-8e0f-1a2b3c4d5e6f","public"])");
  ASSERT_TRUE(array);
  EXPECT_EQ(*array, *link);

  std::string extra(kLink);
  // Position 1 is just behind the opening brace, so the added key comes first and its trailing
  // comma keeps the object valid.
  extra.insert(1, R"("qr":null,)");
  std::string capital(kLink);
  // The 8 characters replaced are the word `public` plus its two quotes.
  capital.replace(capital.find("\"public\""), 8, "\"Code\"");
  std::string no_url(kLink);
  // Erases from the key up to the next one, comma included, so what remains is valid JSON and the
  // refusal can come from the missing field alone.
  no_url.erase(no_url.find(R"("url")"), no_url.find(R"("access_mode")") - no_url.find(R"("url")"));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {extra, "unknown field `qr`, expected one of `event_space_id`, `url`, `access_mode`"},
      {capital, "unknown variant `Code`, expected `public` or `code`"},
      {no_url, "missing field `url`"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(refusal<SpaceParticipantLink>(text), message) << text;
}

TEST(SpaceAccessBody, TaggedByKind) {
  // The kind is not stored as a field of its own here: a value without a code is printed as
  // `public`, and one with a code as `code`.
  const SpaceAccess open{};
  const SpaceAccess coded{SecretString("Ab-12 \"x\"")};
  EXPECT_EQ(json::to_text(space_access_to_value(open)), R"({"kind":"public"})");
  EXPECT_EQ(json::to_text(space_access_to_value(coded)), R"({"code":"Ab-12 \"x\"","kind":"code"})");
  // The text form puts the tag first.
  EXPECT_EQ(json::write_text(coded), R"({"kind":"code","code":"Ab-12 \"x\""})");

  struct Case {
    const char* text;
    std::optional<std::string> code;
  };
  // The tag may follow the code in an object, but it has to be the first entry of an array.
  const std::vector<Case> cases = {
      {R"({"kind":"public"})", std::nullopt},
      {R"({"code":"9","kind":"code"})", "9"},
      {R"(["code","9"])", "9"},
  };
  for (const auto& c : cases) {
    auto a = json::read<SpaceAccess>(c.text);
    ASSERT_TRUE(a) << c.text << ": " << a.error().to_string();
    ASSERT_EQ(a->code.has_value(), c.code.has_value()) << c.text;
    if (c.code) {
      EXPECT_EQ(a->code->expose(), *c.code);
    }
  }
  // The kind `code` demands the code itself; it does not fall back to public access when the code
  // is missing.
  EXPECT_EQ(refusal<SpaceAccess>(R"({"kind":"code"})"), "missing field `code`");
  EXPECT_EQ(refusal<SpaceAccess>(R"({"kind":"open"})"), "unknown variant `open`, expected `public` or `code`");
}

TEST(SpaceRequestBodies, PrintedInByteOrderWithNulls) {
  event_config::EventConfig config;
  // The expected config text comes from the same converter, so these checks cover how the config
  // is placed in each body, not its contents.
  const std::string config_text = json::to_text(event_config::event_config_to_value(config));

  // Starts with both optionals empty, which must be printed as nulls. The same request is then
  // filled in and printed again.
  NewSpaceRequest create{"Konferenz", std::nullopt, config, std::nullopt};
  EXPECT_EQ(json::to_text(new_space_request_to_value(create)),
            R"({"access_code":null,"config":)" + config_text + R"(,"next_scheduled_at":null,"title":"Konferenz"})");
  // 08:30:00.250 at +02:00 is printed as 06:30:00.250Z: the time moves to UTC and keeps its
  // milliseconds.
  create.next_scheduled_at = at("2025-05-01T08:30:00.250+02:00");
  create.access_code = SecretString("0815");
  EXPECT_EQ(json::to_text(new_space_request_to_value(create)),
            R"({"access_code":"0815","config":)" + config_text +
                R"(,"next_scheduled_at":"2025-05-01T06:30:00.250Z","title":"Konferenz"})");

  // The fields are given in declared order, with the revision first, but the printed body sorts
  // them, so `config` leads. A negative revision passes through unchanged.
  SpaceUpdateRequest update{-4, "Neu", std::nullopt, config};
  EXPECT_EQ(json::to_text(space_update_request_to_value(update)),
            R"({"config":)" + config_text + R"(,"next_scheduled_at":null,"revision":-4,"title":"Neu"})");

  EXPECT_EQ(json::to_text(space_state_request_to_value({3, true})), R"({"active":true,"revision":3})");
  // The access part is nested as its own tagged object, and its keys are sorted too, so `code`
  // stands before `kind` in the next check.
  EXPECT_EQ(json::to_text(space_access_request_to_value({5, SpaceAccess{}})),
            R"({"access":{"kind":"public"},"revision":5})");
  EXPECT_EQ(json::to_text(space_access_request_to_value({5, SpaceAccess{SecretString("77")}})),
            R"({"access":{"code":"77","kind":"code"},"revision":5})");
  EXPECT_EQ(json::to_text(space_duplicate_request_to_value({"Kopie von \"A\""})), R"({"title":"Kopie von \"A\""})");
}

}  // namespace
