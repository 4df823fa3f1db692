/*
 * Pins down the JSON syntax layer: which texts are refused, with what wording and position, and
 * what accepted ones decode to. Several tests run a text through outcome, which reduces a read to
 * "ok" or the error's text, so one string comparison covers message, line and column. Others
 * inspect the parsed Value tree for number kinds and key order, and the last drives a Reader by
 * hand to reach the skipping of ignored values.
 */
#include <gtest/gtest.h>

#include <string>

#include "quarn/core/json/json.hpp"

namespace json = quarn::core::json;
using json::Value;

namespace {

// "message at line L column C" of a refused document, or "ok".
template <class T>
std::string outcome(std::string_view text) {
  auto r = json::read<T>(text);
  return r ? "ok" : r.error().to_string();
}

std::string nested_arrays(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

}  // namespace

// A stray byte is reported at its own column, counted from 1: the x after the seven bytes of
// {"a":1} is at column 8. Text that ends too soon reports the last byte read, so empty text gives
// column 0.
TEST(JsonSyntax, RefusalTextsAndPositions) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  const Case cases[] = {
      {"{\"a\":1}  \n", "ok"},
      {"{\"a\":1}x", "trailing characters at line 1 column 8"},
      {"{\"a\":1} {}", "trailing characters at line 1 column 9"},
      {"[1,2,]", "trailing comma at line 1 column 6"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[tru]", "expected ident at line 1 column 5"},
      {"[01]", "invalid number at line 1 column 3"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"[-x]", "invalid number at line 1 column 3"},
      {"[\"a\tb\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
      {"[\"\\x\"]", "invalid escape at line 1 column 4"},
      {"[\"abc", "EOF while parsing a string at line 1 column 5"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"[\n1,\n  x]", "expected value at line 3 column 3"},
      {"// c\n1", "expected value at line 1 column 1"},
      {"['a']", "expected value at line 1 column 2"},
      {"[NaN]", "expected value at line 1 column 2"},
      // Unpaired surrogate escapes would decode to text that is not UTF-8.
      {"[\"\\ud800\"]", "lone leading surrogate in hex escape at line 1 column 9"},
      {"[\"\\ud800\\u0041\"]", "lone leading surrogate in hex escape at line 1 column 14"},
      {"[\"\\udc00\"]", "lone trailing surrogate in hex escape at line 1 column 8"},
      {"[\"\\ud83d\\ude00\"]", "ok"},
      // A number beyond float64 is refused rather than becoming infinity.
      {"[1e400]", "number out of range at line 1 column 2"},
      {"[-1e400]", "number out of range at line 1 column 2"},
      {"[1e-400]", "ok"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome<Value>(c.text), c.expected) << c.text;
  }
}

// FF occurs nowhere in UTF-8, C3 lacks its second byte, and ED A0 80 encodes the surrogate D800.
// Each is reported at the first byte of the bad sequence, column 3 after the bracket and quote.
TEST(JsonSyntax, InvalidUtf8InsideStringsIsRefused) {
  EXPECT_EQ(outcome<Value>("[\"\xff\"]"), "invalid unicode code point at line 1 column 3");
  EXPECT_EQ(outcome<Value>("[\"\xc3\"]"), "invalid unicode code point at line 1 column 3");
  EXPECT_EQ(outcome<Value>("[\"\xed\xa0\x80\"]"), "invalid unicode code point at line 1 column 3");
  EXPECT_EQ(outcome<Value>("[\"gr\xc3\xbc\xc3\x9f\"]"), "ok");
}

TEST(JsonSyntax, StringEscapesDecode) {
  auto v = json::parse(R"(["a\"b\\c\/d\b\f\n\r\t\u0041\u00fc\ud83d\ude00"])");
  ASSERT_TRUE(v) << v.error().to_string();
  EXPECT_EQ(v->as_array()[0].as_string(), "a\"b\\c/d\b\f\n\r\tA\xc3\xbc\xf0\x9f\x98\x80");
}

TEST(JsonNesting, ValueTreeReadsAt127AndRefusesAt128) {
  EXPECT_EQ(outcome<Value>(nested_arrays(127)), "ok");
  // The bracket that opens level 128 is the one refused, so the column equals the depth.
  EXPECT_EQ(outcome<Value>(nested_arrays(128)), "recursion limit exceeded at line 1 column 128");
}

// 18446744073709551615 is the largest 64-bit unsigned value; one more no longer fits an integer
// and becomes Float. A point or exponent also makes a Float, even for whole values such as 1.0.
TEST(JsonNumbers, ValueTreeKeepsIntegerAndFloatKinds) {
  auto v = json::parse("[0, 18446744073709551615, -9223372036854775808, 18446744073709551616, 1.0, 1e2, -5]");
  ASSERT_TRUE(v);
  const auto& a = v->as_array();
  EXPECT_EQ(a[0].kind(), Value::Kind::Unsigned);
  EXPECT_EQ(a[1].as_unsigned(), 18446744073709551615ull);
  EXPECT_EQ(a[2].as_signed(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(a[3].kind(), Value::Kind::Float);
  EXPECT_EQ(a[4].kind(), Value::Kind::Float);
  EXPECT_EQ(a[5].as_float(), 100.0);
  EXPECT_EQ(a[6].as_signed(), -5);
}

TEST(JsonValue, RepeatedKeyKeepsTheLaterValueAndKeysSortByBytes) {
  auto v = json::parse(R"({"b":1,"a_c":2,"a":3,"b":4,"\u00e4":5,"Z":6})");
  ASSERT_TRUE(v);
  std::string order;
  for (const auto& [k, _] : v->as_object()) order += k + ",";
  // Z is byte 5A and so comes before a at 61; the umlaut starts with C3 and follows the ASCII
  // letters.
  EXPECT_EQ(order, "Z,a,a_c,b,\xc3\xa4,");
  EXPECT_EQ(v->find("b")->as_unsigned(), 4u);
}

TEST(JsonSkip, IgnoredValuesMustStillBeWellFormed) {
  // Every malformed value below is refused by the skipper that ignored keys use.
  const std::string_view bad[] = {
      R"({"a":1,"x":[1,2,]})", R"({"a":1,"x":{"q" 1}})", R"({"a":1,"x":"\q"})",
      R"({"a":1,"x":01})",     R"({"a":1,"x":[tru]})",   R"({"a":1,"x":{"k":1,}})",
  };
  for (auto text : bad) {
    json::Reader r(text);
    ASSERT_EQ(r.peek(), '{');
    ASSERT_TRUE(r.enter());
    bool first = true, done = false;
    std::string_view key;
    bool ok = true;
    // Ends in one of two ways: done with ok still true, meaning the text was accepted, or ok false
    // at the first refused step. The leading "a":1 is well-formed, so the fault has to come from
    // skipping x.
    while (ok) {
      ok = r.next_key(first, key, done);
      if (!ok || done) break;
      ok = r.expect_colon() && r.skip_value();
    }
    EXPECT_FALSE(ok) << text;
  }
}
