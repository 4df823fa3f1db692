/*
 * Pins which JSON the readers of the locally stored settings accept, the text of their refusals
 * and the form they write. Small helpers build a nearly complete record and append a tail, and
 * outcome() reduces each read to "ok" or the error message. The records differ in strictness:
 * profiles and selections refuse unknown keys, while a target skips them. The readers check types
 * and ranges only, leaving rules such as how many entries a list needs to the code that loads the
 * settings. The last test covers the choice between two ways of storing the selected inputs.
 */
#include <gtest/gtest.h>

#include <string>

#include "quarn/core/json/json.hpp"
#include "quarn/protocol/audio_settings.hpp"
#include "quarn/protocol/server_profiles.hpp"

namespace quarn::protocol {
namespace {

// Folds a read into one string, so that accepted and refused texts can be compared in the same
// way.
template <class T>
std::string outcome(std::string_view text) {
  auto r = json::read<T>(text);
  return r ? "ok" : r.error().message;
}

// The quotes are part of the constant, so it can be spliced in as a complete JSON value.
constexpr const char* kId = "\"0b9c6a4e-3f1d-4c2a-9e8b-7d6f5a4b3c2d\"";

// Appends extra after the last member, so it must be empty or start with a comma.
std::string profiles_with(std::string_view extra) {
  return std::string(R"({"version":2,"active_id":)") + kId + R"(,"profiles":[])" + std::string(extra) + "}";
}

TEST(ServerProfilesRecord, ReaderRules) {
  EXPECT_EQ(outcome<ServerProfiles>(profiles_with("")), "ok");  // the loader refuses the empty list
  EXPECT_EQ(outcome<ServerProfiles>(R"({"version":2,"profiles":[]})"), "missing field `active_id`");
  EXPECT_EQ(outcome<ServerProfiles>(R"({"version":2,"active_id":null,"profiles":[]})"),
            "invalid type: null, expected a formatted UUID string");
  EXPECT_EQ(outcome<ServerProfiles>(profiles_with(R"(,"x":1)")),
            "unknown field `x`, expected one of `version`, `active_id`, `profiles`");
  EXPECT_EQ(outcome<ServerProfiles>(R"({"version":2.0,"active_id":)" + std::string(kId) + R"(,"profiles":[]})"),
            "invalid type: floating point `2.0`, expected u8");
  EXPECT_EQ(outcome<ServerProfiles>(R"({"version":"2","active_id":)" + std::string(kId) + R"(,"profiles":[]})"),
            "invalid type: string \"2\", expected u8");
  // The version is a u8, so 256 is the first number above its range. The reader does not judge the
  // number itself: 7 reads well just below.
  EXPECT_EQ(outcome<ServerProfiles>(R"({"version":256,"active_id":)" + std::string(kId) + R"(,"profiles":[]})"),
            "invalid value: integer `256`, expected u8");
  EXPECT_EQ(outcome<ServerProfiles>(R"({"version":7,"active_id":)" + std::string(kId) + R"(,"profiles":[]})"), "ok");
  // The repeated key is reported although active_id and profiles are missing too, so duplicates
  // are caught while reading and before the check for missing fields.
  EXPECT_EQ(outcome<ServerProfiles>(R"({"version":2,"version":2})"), "duplicate field `version`");
  EXPECT_EQ(outcome<ServerProfiles>(R"([2,)" + std::string(kId) + "]"),
            "invalid length 2, expected struct ServerProfiles with 3 elements");
  EXPECT_EQ(outcome<ServerProfile>(R"({"id":)" + std::string(kId) + R"(,"name":"a","server_url":"","x":0})"),
            "unknown field `x`, expected one of `id`, `name`, `server_url`");
}

TEST(ServerProfilesRecord, LegacyForm) {
  // The older form holds a bare server_url. It must fail as ServerProfiles and read as
  // LegacyPreferences, so the two forms cannot be confused.
  EXPECT_NE(outcome<ServerProfiles>(R"({"server_url":"https://a.example"})"), "ok");
  EXPECT_EQ(outcome<LegacyPreferences>(R"({"server_url":"https://a.example"})"), "ok");
  // The wording follows the number of known fields: one is named alone, two are joined with "or",
  // and three or more follow "one of".
  EXPECT_EQ(outcome<LegacyPreferences>(R"({"server_url":"https://a.example","theme":"dark"})"),
            "unknown field `theme`, expected `server_url`");
  EXPECT_EQ(outcome<LegacyPreferences>("{}"), "missing field `server_url`");
}

constexpr const char* kProfile =
    R"({"platform":"windows","backend":"WASAPI","device_id":"dev","input":{"sample_rate":48000,"channels":2},"sample_format":"f32"})";

// The tail must bring input_channels, which is required and left out here. An empty tail is used
// to check exactly that.
std::string selection_with(std::string_view tail) {
  return std::string(R"({"source_id":)") + kId + R"(,"profile":)" + kProfile + std::string(tail) + "}";
}

TEST(SelectionRecord, ReaderRules) {
  auto plain = json::read<Selection>(selection_with(R"(,"input_channels":[0,1])"));
  ASSERT_TRUE(plain) << plain.error().to_string();
  // A missing gain means 0, but an explicit null is refused further down, because the field has a
  // default and is not optional.
  EXPECT_EQ(plain->gain_db, 0);
  EXPECT_EQ(plain->profile.input, (InputFormat{48000, 2}));
  EXPECT_EQ(outcome<Selection>(selection_with(R"(,"input_channels":[])")), "ok");  // counts are the loader's
  EXPECT_EQ(outcome<Selection>(selection_with(R"(,"input_channels":[0],"gain_db":1.5)")),
            "invalid type: floating point `1.5`, expected i16");
  // An i16 ends at 32767, so 40000 is a valid integer out of range, whereas 1.5 above is the wrong
  // type altogether.
  EXPECT_EQ(outcome<Selection>(selection_with(R"(,"input_channels":[0],"gain_db":40000)")),
            "invalid value: integer `40000`, expected i16");
  EXPECT_EQ(outcome<Selection>(selection_with(R"(,"input_channels":[-1])")),
            "invalid value: integer `-1`, expected u16");
  EXPECT_EQ(outcome<Selection>(selection_with(R"(,"input_channels":[0],"gain":3)")),
            "unknown field `gain`, expected one of `source_id`, `profile`, `input_channels`, `gain_db`");
  EXPECT_EQ(outcome<Selection>(selection_with("")), "missing field `input_channels`");
  EXPECT_EQ(outcome<Selection>(selection_with(R"(,"input_channels":[0],"gain_db":null)")),
            "invalid type: null, expected i16");
  // Array form: three values, the gain may follow as a fourth.
  auto short_form = json::read<Selection>(std::string("[") + kId + "," + kProfile + ",[1]]");
  ASSERT_TRUE(short_form);
  EXPECT_EQ(short_form->gain_db, 0);
  auto long_form = json::read<Selection>(std::string("[") + kId + "," + kProfile + ",[1],-3]");
  ASSERT_TRUE(long_form);
  EXPECT_EQ(long_form->gain_db, -3);
  // Strictness reaches into nested records: the unknown key sits in input, and the message lists
  // the fields of that inner record.
  EXPECT_EQ(outcome<DeviceProfile>(R"({"platform":"windows","backend":"ASIO","device_id":"d","input":{"sample_rate":48000,"channels":2,"bits":24},"sample_format":"i32"})"),
            "unknown field `bits`, expected `sample_rate` or `channels`");
}

TEST(TargetRecord, ReaderRulesAndWrittenForm) {
  // Left without its closing brace so that a further member can be appended.
  const std::string full = R"({"backend":"ASIO","device_id":"out","rate":48000,"channels":8,"format":"i32","pair":3)";
  auto loose = json::read<Target>(full + R"(,"label":{"any":[1,2]}})");
  ASSERT_TRUE(loose);
  EXPECT_EQ(loose->pair, 3);
  EXPECT_EQ(outcome<Target>(R"({"backend":"ASIO","device_id":"out","rate":48000,"channels":8,"format":"i32","pair":[0,1]})"),
            "invalid type: sequence, expected u16");
  EXPECT_EQ(outcome<Target>(R"({"backend":"ASIO","device_id":"out","rate":48000,"channels":8,"pair":1})"),
            "missing field `format`");
  EXPECT_EQ(outcome<Target>(R"(["ASIO","out",48000,8,"i32"])"), "invalid length 5, expected struct Target with 6 elements");
  // The skipped label is not kept: writing the record again gives the six known fields only.
  EXPECT_EQ(json::write_text(*loose), R"({"backend":"ASIO","device_id":"out","rate":48000,"channels":8,"format":"i32","pair":3})");
  EXPECT_EQ(json::write_text(InputFormat{48000, 2}), R"({"sample_rate":48000,"channels":2})");
}

TEST(SavedRouteRecord, NullTargetRoundTripsAndRouteIdsAreUuids) {
  auto route = json::read<SavedRoute>(R"({"target":null,"gain":-6})");
  ASSERT_TRUE(route);
  // A null target is a valid route without a destination, and enabled is false when absent. Both
  // are written out explicitly afterwards.
  EXPECT_FALSE(route->target);
  EXPECT_FALSE(route->enabled);
  EXPECT_EQ(json::write_text(*route), R"({"target":null,"gain":-6,"enabled":false})");
  EXPECT_EQ(json::write_text(SavedRoute{.gain = 0}), R"({"target":null,"gain":0,"enabled":false})");

  // Route ids in any UUID form, written back lower-case hyphenated and in id order.
  auto scope = json::read<Scope>(
      R"({"routes":{"FFFFFFFF-0000-4000-8000-000000000000":{"gain":1},"{00000000-0000-4000-8000-0000000000AA}":{"gain":2}}})");
  ASSERT_TRUE(scope) << scope.error().to_string();
  EXPECT_TRUE(scope->inputs.empty());
  EXPECT_EQ(json::write_text(*scope),
            R"({"inputs":[],"routes":{"00000000-0000-4000-8000-0000000000aa":{"target":null,"gain":2,"enabled":false},)"
            R"("ffffffff-0000-4000-8000-000000000000":{"target":null,"gain":1,"enabled":false}}})");
  // Only the refusal is checked here, not the wording of the UUID error.
  EXPECT_NE(outcome<Scope>(R"({"routes":{"not-a-uuid":{"gain":1}}})"), "ok");
  EXPECT_EQ(outcome<Scope>(R"({"inputs":[]})"), "missing field `routes`");
}

TEST(ScopeInputs, InputsBeforeTheOlderSingleSelection) {
  Selection a;
  // Random ids make the two selections unequal, so the comparisons below can tell which one was
  // returned.
  a.source_id = core::Uuid::new_v4();
  Selection b;
  b.source_id = core::Uuid::new_v4();
  EXPECT_TRUE(scope_inputs(Scope{}).empty());
  EXPECT_EQ(scope_inputs(Scope{.input = a}), std::vector<Selection>{a});
  // A filled inputs list wins outright and the single selection is not merged in. That selection
  // counts only while the list is empty.
  EXPECT_EQ(scope_inputs(Scope{.input = a, .inputs = {b}}), std::vector<Selection>{b});
}

}  // namespace
}  // namespace quarn::protocol
