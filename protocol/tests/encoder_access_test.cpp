/*
 * Checks how encoder access records and the sources nested in them are read from JSON and written
 * back. The tests start from a list of key and value texts, change single members and join them
 * into an object or a positional array, then compare the result with a record built by hand. Error
 * texts from a nested source come through unchanged. Written text keeps the declared key order,
 * while a JSON value prints its keys sorted.
 */
#include "quarn/protocol/encoder_access.hpp"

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
using event_config::IcecastFormat;

namespace {

using namespace fixtures;

// Reads through the generic JSON entry point, so one helper serves both record types. An accepted
// text gives "read", which matches none of the expected messages.
template <class T>
std::string refusal(std::string_view text) {
  auto r = json::read<T>(text);
  return r ? "read" : r.error().message;
}

// Values are raw JSON, so strings bring their own quotes while the port and the flag have none.
// The order must stay that of the record, because the array form drops the keys and relies on
// position alone.
Members source_members() {
  return {
      {"source_id", R"("11111111-2222-4333-8444-555555555555")"},
      {"label", R"("Kanzel")"},
      {"server_host", R"("ingest.example.org")"},
      {"server_port", "8443"},
      {"tls", "true"},
      {"mountpoint", R"("/src-1111")"},
      {"username", R"("source")"},
      {"format", R"("aac_lc")"},
  };
}

// Must agree with source_members() value for value; a change to one of them needs the same change
// in the other.
EncoderSource expected_source() {
  return EncoderSource{*Uuid::parse("11111111-2222-4333-8444-555555555555"),
                       "Kanzel",
                       "ingest.example.org",
                       8443,
                       true,
                       "/src-1111",
                       "source",
                       IcecastFormat::AacLc};
}

TEST(EncoderSourceRecord, AcceptedForms) {
  // Absent and null keys must both lead to this record, in which host and port are empty.
  EncoderSource no_server = expected_source();
  no_server.server_host.reset();
  no_server.server_port.reset();
  struct Case {
    const char* name;
    std::string text;
    EncoderSource expected;
  };
  const std::vector<Case> cases = {
      {"every key", object_of(source_members()), expected_source()},
      {"host and port absent", object_of(without(source_members(), {"server_host", "server_port"})), no_server},
      {"host and port null",
       object_of(replaced(replaced(source_members(), "server_host", "null"), "server_port", "null")), no_server},
      {"extra keys holding nested values", object_of([] {
         // source_members() returns a new list on each call, so these edits do not leak into other
         // cases. `Format` holds a name that would be refused under `format`; the text is still
         // accepted, which shows that keys are matched by exact case and unknown ones are not
         // checked.
         auto m = source_members();
         m.insert(m.begin() + 2, {"hints", R"({"bitrates":[128,{"max":[320]}],"note":null})"});
         m.push_back({"Format", R"("opus")"});
         return m;
       }()),
       expected_source()},
      {"array of eight", array_of(source_members(), 8), expected_source()},
  };
  for (const auto& c : cases) {
    auto s = read_encoder_source(c.text);
    // Stops before the dereference below and names the case, since the JSON text alone is hard to
    // tell apart.
    ASSERT_TRUE(s) << c.name << ": " << s.error().to_string();
    EXPECT_EQ(*s, c.expected) << c.name;
  }
}

TEST(EncoderSourceRecord, RefusedForms) {
  // 70000 lies above the u16 limit of 65535. Null is refused for `tls` and `mountpoint`, which are
  // not optional, unlike host and port. In the last case the array lacks host and port, so the
  // third entry, where the host belongs, is the `tls` value `true`; its wrong type is reported
  // before the short length is noticed.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {object_of(replaced(source_members(), "server_port", "70000")),
       "invalid value: integer `70000`, expected u16"},
      {object_of(replaced(source_members(), "server_port", "-1")), "invalid value: integer `-1`, expected u16"},
      {object_of(replaced(source_members(), "format", R"("opus")")),
       "unknown variant `opus`, expected one of `mp3`, `aac_lc`, `ogg_flac`, `ogg_vorbis`"},
      {object_of(without(source_members(), {"tls"})), "missing field `tls`"},
      {object_of(replaced(source_members(), "tls", "null")), "invalid type: null, expected a boolean"},
      {object_of(replaced(source_members(), "mountpoint", "null")), "invalid type: null, expected a string"},
      {object_of([] {
         auto m = source_members();
         m.push_back({"label", R"("again")"});
         return m;
       }()),
       "duplicate field `label`"},
      {array_of(source_members(), 7), "invalid length 7, expected struct EncoderSource with 8 elements"},
      {array_of(without(source_members(), {"server_host", "server_port"}), 6),
       "invalid type: boolean `true`, expected a string"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(refusal<EncoderSource>(text), message) << text;
}

TEST(EncoderAccessRecord, ReadAndRefused) {
  const std::string source = object_of(source_members());
  // Listed in the record's order for the array form. The password mixes an escaped letter with
  // escaped quotes, so reading has to decode both.
  const Members access = {
      {"password", R"("s3cr\u00e9t \"pw\"")"},
      {"updated_at", R"("2025-03-09T08:15:00+01:00")"},
      {"listening", "true"},
      {"sources", "[" + source + "]"},
  };

  auto full = read_encoder_access(object_of(access));
  ASSERT_TRUE(full) << full.error().to_string();
  ASSERT_TRUE(full->password);
  EXPECT_EQ(full->password->expose(), "s3cr\xC3\xA9t \"pw\"");
  // Times are compared as instants: 08:15 at +01:00 is 07:15 in UTC.
  EXPECT_EQ(full->updated_at, *Timestamp::parse_rfc3339("2025-03-09T07:15:00Z"));
  EXPECT_TRUE(full->listening);
  ASSERT_EQ(full->sources.size(), 1u);
  EXPECT_EQ(full->sources[0], expected_source());
  auto array = read_encoder_access(array_of(access, 4));
  ASSERT_TRUE(array);
  EXPECT_EQ(*array, *full);

  // Drops both optional keys at once. An empty source list is accepted, while a missing or null
  // one is refused in the table below.
  auto bare = read_encoder_access(object_of(replaced(without(access, {"password", "updated_at"}), "sources", "[]")));
  ASSERT_TRUE(bare) << bare.error().to_string();
  EXPECT_FALSE(bare->password);
  EXPECT_FALSE(bare->updated_at);
  EXPECT_TRUE(bare->sources.empty());
  // A null password must read the same as an absent one, not as an empty secret.
  auto null_password = read_encoder_access(object_of(replaced(without(access, {"updated_at"}), "password", "null")));
  ASSERT_TRUE(null_password);
  EXPECT_FALSE(null_password->password);
  EXPECT_FALSE(null_password->updated_at);

  // The third case spoils the nested source instead of the outer record, and the message names the
  // inner key without saying where it lies.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {object_of(without(access, {"listening"})), "missing field `listening`"},
      {object_of(without(access, {"sources"})), "missing field `sources`"},
      {object_of(replaced(access, "sources", "[" + object_of(without(source_members(), {"tls"})) + "]")),
       "missing field `tls`"},
      {object_of(replaced(access, "sources", "null")), "invalid type: null, expected a sequence"},
      {object_of(replaced(access, "password", "17")), "invalid type: integer `17`, expected a string"},
      {array_of(access, 3), "invalid length 3, expected struct EncoderAccess with 4 elements"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(refusal<EncoderAccess>(text), message) << text;
}

TEST(EncoderAccessRecord, WrittenFormsRoundTrip) {
  EncoderAccess a;
  a.password = SecretString("pw");
  a.listening = true;
  a.sources = {expected_source()};
  a.sources.push_back(expected_source());
  // The port alone is cleared, so the second source shows a host with `"server_port":null`; the
  // two fields are independent of each other.
  a.sources[1].server_port.reset();
  a.sources[1].format = IcecastFormat::OggVorbis;

  // Writing puts the real password into the text, not a placeholder, because the text has to be
  // readable back into an equal record.
  const std::string text = json::write_text(a);
  EXPECT_EQ(text,
            R"({"password":"pw","updated_at":null,"listening":true,"sources":[)"
            R"({"source_id":"11111111-2222-4333-8444-555555555555","label":"Kanzel","server_host":"ingest.example.org",)"
            R"("server_port":8443,"tls":true,"mountpoint":"/src-1111","username":"source","format":"aac_lc"},)"
            R"({"source_id":"11111111-2222-4333-8444-555555555555","label":"Kanzel","server_host":"ingest.example.org",)"
            R"("server_port":null,"tls":true,"mountpoint":"/src-1111","username":"source","format":"ogg_vorbis"}]})");
  auto back = read_encoder_access(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, a);

  // The same source as above, but by way of a JSON value: `format` now comes first and `source_id`
  // after `server_port`, as the keys are sorted.
  EXPECT_EQ(json::to_text(json::to_value(a.sources[0])),
            R"({"format":"aac_lc","label":"Kanzel","mountpoint":"/src-1111","server_host":"ingest.example.org",)"
            R"("server_port":8443,"source_id":"11111111-2222-4333-8444-555555555555","tls":true,"username":"source"})");
  auto from_value = json::read_value<EncoderAccess>(json::to_value(a));
  ASSERT_TRUE(from_value);
  EXPECT_EQ(*from_value, a);
}

}  // namespace
