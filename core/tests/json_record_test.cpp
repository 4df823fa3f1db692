/*
 * Exercises reading and writing of C++ types through declared JSON schemas. Sample types in
 * json_test are paired with a json_schema overload that takes json::Tag of the type and lists its
 * keys, members and strictness; sharing the namespace lets argument-dependent lookup find the
 * overloads from the library's templates. The tests feed short texts to json::read and compare
 * either the resulting members or, through outcome, the whole refusal text with its position.
 * Writing is checked both straight to text and by way of a Value tree, which order their keys
 * differently.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quarn/core/json/json.hpp"

namespace json = quarn::core::json;
using json::Value;
using quarn::core::Timestamp;
using quarn::core::Uuid;

namespace json_test {

// The strict sample: both keys required, unknown ones refused. Equality lets a value read from an
// object be compared with one read from an array.
struct Pair {
  std::string name;
  std::uint32_t count = 0;
  friend bool operator==(const Pair&, const Pair&) = default;
};
// The key order is visible outside: it sets the order of elements in the array form and of the
// names listed in a refusal.
constexpr auto json_schema(json::Tag<Pair>) {
  return json::record<Pair>("Pair", json::Unknown::Refuse, json::req("name", &Pair::name),
                            json::req("count", &Pair::count));
}

// Has a single key because the refusal wording depends on the count: one name alone, two joined by
// "or", three introduced by "one of".
struct One {
  std::string x;
};
constexpr auto json_schema(json::Tag<One>) {
  return json::record<One>("One", json::Unknown::Refuse, json::req("x", &One::x));
}

// No key is required, so an empty object is enough to read it.
struct Three {
  bool a = false, b = false, c = false;
};
constexpr auto json_schema(json::Tag<Three>) {
  return json::record<Three>("Three", json::Unknown::Refuse, json::def("a", &Three::a), json::def("b", &Three::b),
                             json::def("c", &Three::c));
}

// The lenient sample: unknown keys are skipped and only name has to be present.
struct Loose {
  std::string name;
  std::optional<std::string> note;
  // Not what a missing key yields: the schema supplies 7 through a function, and that value wins
  // over this initializer.
  std::int32_t level = 0;
  std::vector<std::string> tags;
};
constexpr auto json_schema(json::Tag<Loose>) {
  return json::record<Loose>("Loose", json::Unknown::Ignore, json::req("name", &Loose::name),
                             json::opt("note", &Loose::note),
                             json::def("level", &Loose::level, +[] { return std::int32_t{7}; }),
                             json::def("tags", &Loose::tags));
}

// An optional key that the array form may not leave off, and one that it may.
struct OptPair {
  std::string a;
  std::optional<std::string> b;
};
constexpr auto json_schema(json::Tag<OptPair>) {
  return json::record<OptPair>("OptPair", json::Unknown::Refuse, json::req("a", &OptPair::a),
                               json::opt("b", &OptPair::b));
}

// Like OptPair, but b is marked omissible and a defaulted c follows, so ["x"] alone is a complete
// array: b stays empty and c becomes 9, not the 0 set here.
struct Trail {
  std::string a;
  std::optional<std::string> b;
  std::uint8_t c = 0;
};
constexpr auto json_schema(json::Tag<Trail>) {
  return json::record<Trail>("Trail", json::Unknown::Refuse, json::req("a", &Trail::a),
                             json::opt("b", &Trail::b).omissible_at_array_end(),
                             json::def("c", &Trail::c, +[] { return std::uint8_t{9}; }));
}

// Puts one value under the required key v, so field types can be tested without writing a record
// for each. In the refusal columns the prefix {"v": accounts for the first five bytes.
template <class T>
struct Holder {
  T v{};
};
template <class T>
constexpr auto json_schema(json::Tag<Holder<T>>) {
  return json::record<Holder<T>>("Holder", json::Unknown::Refuse, json::req("v", &Holder<T>::v));
}

struct Person {
  std::string user;
  std::optional<std::int32_t> age;
};
constexpr auto json_schema(json::Tag<Person>) {
  return json::record<Person>("Person", json::Unknown::Ignore, json::req("user", &Person::user),
                              json::opt("age", &Person::age));
}

// The flattened person has no key of its own; its keys lie beside admin, so
// {"admin":true,"user":"a"} fills both structs.
struct Access {
  bool admin = false;
  Person person;
};
constexpr auto json_schema(json::Tag<Access>) {
  return json::record<Access>("Access", json::Unknown::Ignore, json::req("admin", &Access::admin),
                              json::flatten(&Access::person));
}

// An alternative without data. It needs no json_schema, since its tag and its display name stand
// in the schema of Timing.
struct SenderReports {
  friend bool operator==(const SenderReports&, const SenderReports&) = default;
};
struct TimingOffset {
  std::int64_t offset_ms = 0;
  friend bool operator==(const TimingOffset&, const TimingOffset&) = default;
};
constexpr auto json_schema(json::Tag<TimingOffset>) {
  return json::record<TimingOffset>("TimingOffset", json::Unknown::Refuse,
                                    json::req("offset_ms", &TimingOffset::offset_ms));
}
// Deriving from std::variant gives the sum type a name in json_test to attach a schema to, while
// std::get and std::holds_alternative still work on it. The inherited constructors let it be made
// directly from an alternative.
struct Timing : std::variant<SenderReports, TimingOffset> {
  using variant::variant;
};
// The key kind picks the alternative. In each entry the first text is the tag found in the JSON
// and the second the name used in refusals such as Timing::Offset.
constexpr auto json_schema(json::Tag<Timing>) {
  return json::tagged<Timing>("Timing", "kind", json::unit<SenderReports>("sender_reports", "SenderReports"),
                              json::alt<TimingOffset>("offset", "Offset"));
}

// Empty like SenderReports, but described as a record that refuses unknown keys: an extra member
// is a fault here, whereas the unit alternative lets it pass.
struct AudioOnly {};
constexpr auto json_schema(json::Tag<AudioOnly>) {
  return json::record<AudioOnly>("AudioOnly", json::Unknown::Refuse);
}
struct AudioVideo {
  std::uint16_t track = 0;
  std::optional<std::string> label;
};
constexpr auto json_schema(json::Tag<AudioVideo>) {
  return json::record<AudioVideo>("AudioVideo", json::Unknown::Refuse, json::req("track", &AudioVideo::track),
                                  json::opt("label", &AudioVideo::label));
}
struct Mode : std::variant<AudioOnly, AudioVideo> {
  using variant::variant;
};
constexpr auto json_schema(json::Tag<Mode>) {
  return json::tagged<Mode>("Mode", "kind", json::alt<AudioOnly>("audio_only", "AudioOnly"),
                            json::alt<AudioVideo>("audio_video", "AudioVideo"));
}

enum class AiMode : std::uint8_t { Translation, Original, Pause };
// Names belong to enumerators by position alone: pause is third, as Pause is with value 2.
// Reordering one list without the other would change what a name reads as, with no compile error.
constexpr auto json_schema(json::Tag<AiMode>) {
  return json::enumeration<AiMode>("AiMode", "translation", "original", "pause");
}

enum class Layout : std::uint8_t { Mono, Stereo };
constexpr auto json_schema(json::Tag<Layout>) { return json::enumeration<Layout>("Layout", "mono", "stereo"); }

}  // namespace json_test

using namespace json_test;

namespace {

// The same helper exists in json_reader_test.cpp; the anonymous namespace keeps each copy local,
// so the two can be linked into one program.
template <class T>
std::string outcome(std::string_view text) {
  auto r = json::read<T>(text);
  return r ? "ok" : r.error().to_string();
}

std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

}  // namespace

TEST(JsonRecord, UnknownKeysRefusedListAllKeysInDeclaredOrder) {
  // The key is refused as soon as it has been read, before its value: column 29 is the closing
  // quote of "extra".
  EXPECT_EQ(outcome<Pair>(R"({"name":"x","count":1,"extra":2})"),
            "unknown field `extra`, expected `name` or `count` at line 1 column 29");
  EXPECT_EQ(outcome<One>(R"({"x":"a","y":1})"), "unknown field `y`, expected `x` at line 1 column 12");
  EXPECT_EQ(outcome<Three>(R"({"d":1})"), "unknown field `d`, expected one of `a`, `b`, `c` at line 1 column 4");
  // Letter case counts: "Name" is another key.
  EXPECT_EQ(outcome<Pair>(R"({"Name":"x","count":1})"),
            "unknown field `Name`, expected `name` or `count` at line 1 column 7");
  // Escapes in keys are decoded before comparing.
  auto p = json::read<Pair>(R"({"n\u0061me":"x","count":1})");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->name, "x");
}

TEST(JsonRecord, IgnoredKeysAreSkippedWhateverTheyHold) {
  // The key x appears twice without complaint, because repeats are tracked only for declared keys.
  auto r = json::read<Loose>(R"({"x":[{"q":[1,{"r":null}]}],"name":"a","x":"again","y":{"z":[true,false]}})");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->name, "a");
  // Nesting of ignored values is not counted and not limited.
  std::string deep = R"({"name":"a","x":)" + nested(1000) + "}";
  EXPECT_EQ(outcome<Loose>(deep), "ok");
}

// Separates absence from null: a required key refuses both, an optional one accepts both, and a
// defaulted key may be absent but not null.
TEST(JsonRecord, DuplicateMissingAndNullKeys) {
  EXPECT_EQ(outcome<Loose>(R"({"name":"a","name":"a"})"), "duplicate field `name` at line 1 column 18");
  // The repeat is reported although name is missing too: repeats are noticed while reading,
  // missing keys only at the closing brace.
  EXPECT_EQ(outcome<Pair>(R"({"count":1,"count":1})"), "duplicate field `count` at line 1 column 18");
  // Only the first missing key in declared order is named; the column is the bytes
  // before the closing brace.
  EXPECT_EQ(outcome<Pair>("{}"), "missing field `name` at line 1 column 1");
  EXPECT_EQ(outcome<Pair>("{\n  \"count\": 1\n}"), "missing field `name` at line 3 column 0");
  EXPECT_EQ(outcome<Loose>(R"({"name":null})"), "invalid type: null, expected a string at line 1 column 12");
  EXPECT_EQ(outcome<Loose>(R"({"name":"a","level":null})"), "invalid type: null, expected i32 at line 1 column 24");

  auto absent = json::read<Loose>(R"({"name":"a"})");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->note);
  EXPECT_EQ(absent->level, 7);
  EXPECT_TRUE(absent->tags.empty());
  auto null_note = json::read<Loose>(R"({"name":"a","note":null,"level":-3})");
  ASSERT_TRUE(null_note);
  EXPECT_FALSE(null_note->note);
  EXPECT_EQ(null_note->level, -3);
}

TEST(JsonRecord, AllDefaultedRecordReadsFromEmptyObject) {
  auto t = json::read<Three>("{}");
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->a || t->b || t->c);
}

// Elements fill the keys in declared order. Too few are a wrong length, reported at the bytes
// before the closing bracket. Surplus ones are trailing characters, because reading stops after
// the last declared key and expects the bracket there: in ["x", 5, 6] the 6 is at column 10.
TEST(JsonRecord, ArrayForm) {
  auto a = json::read<Pair>(R"(["x", 5])");
  auto o = json::read<Pair>(R"({"count":5,"name":"x"})");
  ASSERT_TRUE(a && o);
  EXPECT_EQ(*a, *o);
  EXPECT_EQ(outcome<Pair>(R"(["x"])"), "invalid length 1, expected struct Pair with 2 elements at line 1 column 4");
  EXPECT_EQ(outcome<One>(R"([])"), "invalid length 0, expected struct One with 1 element at line 1 column 1");
  EXPECT_EQ(outcome<Pair>(R"(["x", 5, 6])"), "trailing characters at line 1 column 10");
  EXPECT_EQ(outcome<Pair>(R"(["x", 5,])"), "trailing comma at line 1 column 9");
  EXPECT_EQ(outcome<Pair>(R"(["x", null])"), "invalid type: null, expected u32 at line 1 column 10");
  // A plain optional key cannot be left off the end...
  EXPECT_EQ(outcome<OptPair>(R"(["x"])"),
            "invalid length 1, expected struct OptPair with 2 elements at line 1 column 4");
  EXPECT_EQ(outcome<OptPair>(R"(["x", null])"), "ok");
  // ...unless the record marks it as omissible; defaulted keys always may be.
  auto t = json::read<Trail>(R"(["x"])");
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->b);
  EXPECT_EQ(t->c, 9);
  // A value that is neither object nor array.
  EXPECT_EQ(outcome<Pair>("5"), "invalid type: integer `5`, expected struct Pair at line 1 column 1");
  EXPECT_EQ(outcome<Pair>("null"), "invalid type: null, expected struct Pair at line 1 column 4");
}

// Two refusals are told apart: an integer outside the target's range is an invalid value, while a
// number with a point or exponent is an invalid type, even a whole one such as 1.0 or 1e2.
TEST(JsonRecord, IntegerWidthsAndForms) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  const Case u8_cases[] = {
      {R"({"v":255})", "ok"},
      {R"({"v":256})", "invalid value: integer `256`, expected u8 at line 1 column 8"},
      {R"({"v":-1})", "invalid value: integer `-1`, expected u8 at line 1 column 7"},
      {R"({"v":255.0})", "invalid type: floating point `255.0`, expected u8 at line 1 column 10"},
      {R"({"v":1e2})", "invalid type: floating point `100.0`, expected u8 at line 1 column 8"},
      {R"({"v":1.0})", "invalid type: floating point `1.0`, expected u8 at line 1 column 8"},
      {R"({"v":"255"})", "invalid type: string \"255\", expected u8 at line 1 column 10"},
      {R"({"v":true})", "invalid type: boolean `true`, expected u8 at line 1 column 9"},
      {R"({"v":[1]})", "invalid type: sequence, expected u8 at line 1 column 5"},
  };
  for (const Case& c : u8_cases) EXPECT_EQ(outcome<Holder<std::uint8_t>>(c.text), c.expected) << c.text;

  EXPECT_EQ(outcome<Holder<std::uint16_t>>(R"({"v":65535})"), "ok");
  EXPECT_EQ(outcome<Holder<std::uint16_t>>(R"({"v":65536})"),
            "invalid value: integer `65536`, expected u16 at line 1 column 10");
  EXPECT_EQ(outcome<Holder<std::int16_t>>(R"({"v":-32769})"),
            "invalid value: integer `-32769`, expected i16 at line 1 column 11");
  EXPECT_EQ(outcome<Holder<std::int32_t>>(R"({"v":-2147483648})"), "ok");
  EXPECT_EQ(outcome<Holder<std::uint32_t>>(R"({"v":4294967296})"),
            "invalid value: integer `4294967296`, expected u32 at line 1 column 15");
  EXPECT_EQ(outcome<Holder<std::uint64_t>>(R"({"v":18446744073709551615})"), "ok");
  // 2^64 is one above the largest unsigned integer, so it arrives as a float and is refused for
  // its type; the message shows the rounded value.
  EXPECT_EQ(outcome<Holder<std::uint64_t>>(R"({"v":18446744073709551616})"),
            "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 25");
  // 2^63 is still held as an unsigned integer and misses the i64 range by one, hence an invalid
  // value here and not an invalid type.
  EXPECT_EQ(outcome<Holder<std::int64_t>>(R"({"v":9223372036854775808})"),
            "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 24");
  EXPECT_EQ(outcome<Holder<std::int64_t>>(R"({"v":-9223372036854775808})"), "ok");
}

TEST(JsonRecord, FloatsStringsAndBooleans) {
  // An integer is accepted where a float is wanted, although the reverse is refused.
  auto d = json::read<Holder<double>>(R"({"v":3})");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->v, 3.0);
  EXPECT_EQ(outcome<Holder<double>>(R"({"v":"3"})"), "invalid type: string \"3\", expected f64 at line 1 column 8");
  auto f = json::read<Holder<float>>(R"({"v":0.1})");
  ASSERT_TRUE(f);
  // 0.1 has no exact binary form, and the float nearest to it differs from the nearest double, so
  // the expected literal has to be a float too.
  EXPECT_EQ(f->v, 0.1f);
  EXPECT_EQ(outcome<Holder<bool>>(R"({"v":"true"})"),
            "invalid type: string \"true\", expected a boolean at line 1 column 11");
  EXPECT_EQ(outcome<Holder<std::string>>(R"({"v":5})"), "invalid type: integer `5`, expected a string at line 1 column 6");
}

// Bare digits, upper case, braces and the URN prefix are all accepted, and each is written back in
// the one lower-case form with hyphens, so the input spelling isn't kept.
TEST(JsonRecord, UuidForms) {
  const char* forms[] = {
      R"({"v":"67e5504410b1426f9247bb680e5fe0c8"})",
      R"({"v":"67E55044-10B1-426F-9247-BB680E5FE0C8"})",
      R"({"v":"{67e55044-10b1-426f-9247-bb680e5fe0c8}"})",
      R"({"v":"URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8"})",
  };
  for (const char* text : forms) {
    auto r = json::read<Holder<Uuid>>(text);
    ASSERT_TRUE(r) << text << ": " << r.error().to_string();
    EXPECT_EQ(json::write_text(*r), R"({"v":"67e55044-10b1-426f-9247-bb680e5fe0c8"})");
  }
  // 34 hex digits, two more than the 32 a UUID has.
  auto bad = json::read<Holder<Uuid>>(R"({"v":"67e5504410b1426f9247bb680e5fe0c8aa"})");
  ASSERT_FALSE(bad);
  // rfind from position 0 can match only at the very front, so this tests for the prefix and
  // leaves the detail after it open.
  EXPECT_EQ(bad.error().message.rfind("UUID parsing failed: ", 0), 0u) << bad.error().message;
  EXPECT_EQ(outcome<Holder<Uuid>>(R"({"v":5})"),
            "invalid type: integer `5`, expected a formatted UUID string at line 1 column 6");
}

// 10:00 at offset +01:00 is 09:00 in UTC, so the four texts name the same instant and are written
// alike with a Z. A time without an offset is refused, since it doesn't fix an instant.
TEST(JsonRecord, TimestampsAndDates) {
  for (const char* text : {R"({"v":"2024-03-05T10:00:00+01:00"})", R"({"v":"2024-03-05t09:00:00z"})",
                           R"({"v":"2024-03-05 09:00:00Z"})", R"({"v":"2024-03-05T09:00:00UTC"})"}) {
    auto r = json::read<Holder<Timestamp>>(text);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(json::write_text(*r), R"({"v":"2024-03-05T09:00:00Z"})");
  }
  EXPECT_FALSE(json::read<Holder<Timestamp>>(R"({"v":"2024-03-05T09:00:00"})"));
  EXPECT_EQ(outcome<Holder<Timestamp>>(R"({"v":1})"),
            "invalid type: integer `1`, expected an RFC 3339 formatted date and time string at line 1 column 6");
  // Month and day may have a single digit on reading; writing pads them to two.
  auto d = json::read<Holder<quarn::core::Date>>(R"({"v":"2024-3-5"})");
  ASSERT_TRUE(d);
  EXPECT_EQ(json::write_text(*d), R"({"v":"2024-03-05"})");
}

// Null doesn't stand for an empty container: [] reads as a list without elements, while null is
// refused for lists and maps alike.
TEST(JsonRecord, ListsAndMaps) {
  auto empty = json::read<Holder<std::vector<std::uint16_t>>>(R"({"v":[]})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->v.empty());
  EXPECT_EQ(outcome<Holder<std::vector<std::uint16_t>>>(R"({"v":null})"),
            "invalid type: null, expected a sequence at line 1 column 9");
  EXPECT_EQ(outcome<Holder<std::vector<std::uint16_t>>>(R"({"v":[1,"x"]})"),
            "invalid type: string \"x\", expected u16 at line 1 column 11");

  using Map = std::map<std::string, int, std::less<>>;
  auto m = json::read<Holder<Map>>(R"({"v":{"b":1,"a_c":2,"a":3,"b":4}})");
  ASSERT_TRUE(m);
  std::string order;
  for (const auto& [k, v] : m->v) order += k + "=" + std::to_string(v) + ",";
  // The second b replaces the first, where a record would refuse the repeated key. The key a
  // precedes a_c because a prefix sorts before the longer text.
  EXPECT_EQ(order, "a=3,a_c=2,b=4,");
  EXPECT_EQ(outcome<Holder<Map>>(R"({"v":null})"), "invalid type: null, expected a map at line 1 column 9");
}

// The enclosing object is level 1, so 126 arrays reach level 127 and pass, while the 127th array
// would be level 128. After the five bytes of {"v": it stands at column 132.
TEST(JsonRecord, JsonValueKeyAcceptsNullAndCountsNesting) {
  EXPECT_EQ(outcome<Holder<Value>>(R"({"v":null})"), "ok");
  EXPECT_EQ(outcome<Holder<Value>>(R"({"v":)" + nested(126) + "}"), "ok");
  EXPECT_EQ(outcome<Holder<Value>>(R"({"v":)" + nested(127) + "}"),
            "recursion limit exceeded at line 1 column 132");
}

// Keys of the outer and the flattened record may come in mixed order, and a missing or repeated
// inner key is refused as if it were the outer record's own. The array form is refused for this
// record.
TEST(JsonRecord, FlattenedRecord) {
  auto a = json::read<Access>(R"({"user":"ana","admin":true,"other":[1],"age":30})");
  ASSERT_TRUE(a) << a.error().to_string();
  EXPECT_TRUE(a->admin);
  EXPECT_EQ(a->person.user, "ana");
  EXPECT_EQ(a->person.age, 30);
  EXPECT_EQ(outcome<Access>(R"({"admin":true})"), "missing field `user` at line 1 column 13");
  EXPECT_EQ(outcome<Access>(R"({"admin":true,"user":"a","user":"b"})"), "duplicate field `user` at line 1 column 35");
  EXPECT_EQ(outcome<Access>(R"({"admin":true,"user":5})"),
            "invalid type: integer `5`, expected a string at line 1 column 22");
  EXPECT_EQ(outcome<Access>(R"([true,"a"])"), "invalid type: sequence, expected struct Access at line 1 column 0");
  // Kept members count toward the nesting limit, unlike ignored ones.
  std::string deep = R"({"admin":true,"user":"a","x":)" + nested(200) + "}";
  // 29 bytes precede the arrays and the object itself is level 1, so the 127th bracket, at column
  // 29 + 127 = 156, is the one at level 128.
  EXPECT_EQ(outcome<Access>(deep), "recursion limit exceeded at line 1 column 156");
  EXPECT_EQ(outcome<Person>(R"({"user":"a","x":)" + nested(200) + "}"), "ok");

  // Text follows the declared order, with the flattened keys in the place of person; the Value
  // tree sorts its keys, which puts age before user.
  EXPECT_EQ(json::write_text(*a), R"({"admin":true,"user":"ana","age":30})");
  EXPECT_EQ(json::to_text(json::to_value(*a)), R"({"admin":true,"age":30,"user":"ana"})");
}

// The tag may come last, so the other members can't be matched to a type until it is known. Their
// faults are therefore placed at the end of the object: the 1.5 below ends at column 16, yet the
// refusal names column 32, the bytes before the closing brace.
TEST(JsonTagged, MapForm) {
  auto last = json::read<Timing>(R"({"offset_ms":5,"kind":"offset"})");
  ASSERT_TRUE(last) << last.error().to_string();
  EXPECT_EQ(std::get<TimingOffset>(*last).offset_ms, 5);
  auto unit = json::read<Timing>(R"({"kind":"sender_reports","offset_ms":5})");
  ASSERT_TRUE(unit);
  EXPECT_TRUE(std::holds_alternative<SenderReports>(*unit));

  EXPECT_EQ(outcome<Timing>("{}"), "missing field `kind` at line 1 column 1");
  EXPECT_EQ(outcome<Timing>(R"({"kind":1})"),
            "invalid type: integer `1`, expected variant identifier at line 1 column 9");
  EXPECT_EQ(outcome<Timing>(R"({"kind":"x"})"),
            "unknown variant `x`, expected `sender_reports` or `offset` at line 1 column 11");
  EXPECT_EQ(outcome<Timing>(R"({"kind":"offset","kind":"offset"})"), "duplicate field `kind` at line 1 column 23");
  EXPECT_EQ(outcome<Timing>(R"({"kind":"offset"})"), "missing field `offset_ms` at line 1 column 16");
  EXPECT_EQ(outcome<Timing>(R"({"kind":"offset","offset_ms":1,"z":2})"),
            "unknown field `z`, expected `offset_ms` at line 1 column 36");
  EXPECT_EQ(outcome<Timing>(R"({"offset_ms":1.5,"kind":"offset"})"),
            "invalid type: floating point `1.5`, expected i64 at line 1 column 32");
  EXPECT_EQ(outcome<Timing>("5"), "invalid type: integer `5`, expected internally tagged enum Timing at line 1 column 1");
  EXPECT_EQ(outcome<Mode>(R"({"kind":"audio_only","x":1})"),
            "unknown field `x`, there are no fields at line 1 column 26");
  EXPECT_EQ(outcome<Mode>(R"({"kind":"audio_only"})"), "ok");
}

// The first element is the tag and the rest fill the alternative's keys. Lengths in refusals leave
// the tag out, so ["offset"] has length 0. Surplus elements are counted when the alternative has
// no keys, but become trailing characters after one that has them.
TEST(JsonTagged, ArrayForm) {
  auto a = json::read<Timing>(R"(["offset", 5])");
  ASSERT_TRUE(a) << a.error().to_string();
  EXPECT_EQ(std::get<TimingOffset>(*a).offset_ms, 5);
  EXPECT_EQ(outcome<Timing>("[]"), "missing field `kind` at line 1 column 1");
  EXPECT_EQ(outcome<Timing>(R"(["sender_reports"])"), "ok");
  EXPECT_EQ(outcome<Timing>(R"(["sender_reports", 5, 6])"),
            "invalid length 2, expected 0 elements in sequence at line 1 column 23");
  EXPECT_EQ(outcome<Mode>(R"(["audio_only", 1])"),
            "invalid length 1, expected 0 elements in sequence at line 1 column 16");
  EXPECT_EQ(outcome<Timing>(R"(["offset"])"),
            "invalid length 0, expected struct variant Timing::Offset with 1 element at line 1 column 9");
  // The optional label counts toward the 2 elements, since its schema entry isn't marked as
  // omissible.
  EXPECT_EQ(outcome<Mode>(R"(["audio_video"])"),
            "invalid length 0, expected struct variant Mode::AudioVideo with 2 elements at line 1 column 14");
  EXPECT_EQ(outcome<Timing>(R"(["offset", 5, 6])"), "trailing characters at line 1 column 15");
}

TEST(JsonTagged, WritersPutTheTagFirstInTextAndSortedInValues) {
  Mode m = AudioVideo{3, "b"};
  EXPECT_EQ(json::write_text(m), R"({"kind":"audio_video","track":3,"label":"b"})");
  // Here kind leads only because k sorts before l and t; label and track change places compared
  // with the text form.
  EXPECT_EQ(json::to_text(json::to_value(m)), R"({"kind":"audio_video","label":"b","track":3})");
  Timing t = SenderReports{};
  EXPECT_EQ(json::write_text(t), R"({"kind":"sender_reports"})");
  auto back = json::read<Mode>(json::write_text(m));
  ASSERT_TRUE(back);
  EXPECT_EQ(std::get<AudioVideo>(*back).label, "b");
}

// An enumeration reads from its name as a string or from an object whose single key is the name
// and whose value is null. It is written as the string, whichever form was read.
TEST(JsonEnum, PlainEnumerationForms) {
  EXPECT_EQ(json::read<AiMode>(R"("pause")").value(), AiMode::Pause);
  EXPECT_EQ(json::read<AiMode>(R"({"pause":null})").value(), AiMode::Pause);
  EXPECT_EQ(json::read<AiMode>(R"({ "original" : null })").value(), AiMode::Original);
  // The optional takes the null; the plain enumeration refuses it, as one of the cases below
  // shows.
  EXPECT_EQ(outcome<std::optional<AiMode>>("null"), "ok");
  EXPECT_EQ(json::write_text(AiMode::Original), R"("original")");

  // Syntax faults are placed at the offending byte (its column includes it); the
  // faults of a key or value at the bytes read before it.
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {R"("Pause")", "unknown variant `Pause`, expected one of `translation`, `original`, `pause` at line 1 column 7"},
      {R"({"Pause":null})",
       "unknown variant `Pause`, expected one of `translation`, `original`, `pause` at line 1 column 8"},
      {R"({"pause":false})", "invalid type: boolean `false`, expected unit at line 1 column 14"},
      {R"({"pause":[]})", "invalid type: sequence, expected unit at line 1 column 9"},
      {"5", "expected value at line 1 column 1"},
      {"null", "expected value at line 1 column 1"},
      {"{}", "expected value at line 1 column 2"},
      {"{\n }", "expected value at line 2 column 2"},
      // A further member after the one key: the column of the ",".
      {R"({"pause":null,"x":1})", "expected value at line 1 column 14"},
      {R"({"pause":null ,"pause":null})", "expected value at line 1 column 15"},
      {"{\"pause\":null\n,\"x\":1}", "expected value at line 2 column 1"},
      {R"({"pause":null])", "expected value at line 1 column 14"},
      {R"({"pause":null)", "EOF while parsing an object at line 1 column 13"},
      {R"({"pause" null})", "expected `:` at line 1 column 10"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<AiMode>(c.text), c.expected) << c.text;

  EXPECT_EQ(json::read<Layout>(R"({"stereo":null})").value(), Layout::Stereo);
  // Just one member is allowed, so even a second valid name is refused, at its comma.
  EXPECT_EQ(outcome<Layout>(R"({"stereo":null,"mono":null})"), "expected value at line 1 column 15");
  EXPECT_EQ(outcome<Holder<Layout>>(R"({"v":{"mono":null,"stereo":null}})"), "expected value at line 1 column 18");
}

// Elements that aren't a known name are dropped without an error, whether string, number or
// object. "Original" goes too, as letter case counts, and the remaining ones keep their order.
TEST(JsonEnum, KnownOnlyListSkipsUnknownNames) {
  auto l = json::read<json::KnownOnly<AiMode>>(R"(["bogus","pause",5,{"x":1},"Original","original"])");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->items, (std::vector<AiMode>{AiMode::Pause, AiMode::Original}));
}

// Reads from a Value already in memory. There is no text to point into, so the refusal carries no
// position, but the schema's rules still apply: 1.0 is refused for a u8.
TEST(JsonReadValue, SameRulesWithoutPosition) {
  Value v = Value(json::Object{{"name", "x"}, {"count", 5}});
  auto p = json::read_value<Pair>(v);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->count, 5u);
  // Adds a third member to the same object, which turns a readable Value into one with an unknown
  // key.
  v["extra"] = true;
  auto bad = json::read_value<Pair>(v);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "unknown field `extra`, expected `name` or `count`");
  EXPECT_FALSE(bad.error().position);
  EXPECT_FALSE(json::read_value<Holder<std::uint8_t>>(Value(json::Object{{"v", 1.0}})));
}

TEST(JsonSecret, SecretTextReadsAndIsWrittenOnlyByJsonWriters) {
  auto s = json::read<Holder<quarn::core::SecretString>>(R"({"v":"pa\u0073s"})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->v.expose(), "pass");
  EXPECT_EQ(fmt::format("{}", s->v), "[entfernt]");
  EXPECT_EQ(json::write_text(*s), R"({"v":"pass"})");
}
