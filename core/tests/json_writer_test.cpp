/*
 * Checks the exact bytes of JSON output along two paths: write_text straight from a C++ object,
 * and to_value followed by to_text through a value tree. The paths differ on purpose for records,
 * where direct text keeps the order of the schema and a tree prints its keys sorted. Row and its
 * schema supply the optional, skippable and floating-point fields that several tests share. The
 * last test runs python3 on a data file and compares tree output with what the script prints.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "quarn/core/json/json.hpp"

namespace json = quarn::core::json;
using json::Layout;
using json::Value;

namespace json_writer_test {

// The members are deliberately not in key order (b first, a last), so declared order and sorted
// order give different text.
struct Row {
  std::string b;
  std::optional<std::string> a_c;
  std::optional<std::string> skipped;
  std::vector<int> list;
  std::vector<int> skipped_list;
  double ratio = 0;
  float narrow = 0;
  json::Object a;
};
// Sits in Row's own named namespace: Tag<Row> makes that namespace an associated one, so an
// unqualified call can find this function by argument-dependent lookup.
constexpr auto json_schema(json::Tag<Row>) {
  return json::record<Row>("Row", json::Unknown::Refuse, json::req("b", &Row::b), json::opt("a_c", &Row::a_c),
                           json::opt("skipped", &Row::skipped).skip_if_none(), json::req("list", &Row::list),
                           json::def("skipped_list", &Row::skipped_list).skip_if_empty(),
                           json::req("ratio", &Row::ratio), json::req("narrow", &Row::narrow),
                           json::req("a", &Row::a));
}

}  // namespace json_writer_test

using json_writer_test::Row;

TEST(JsonWriter, TextKeepsDeclaredOrderValueSortsKeys) {
  Row r{"x", std::nullopt, std::nullopt, {}, {}, 2.0, 0.1f, {}};
  EXPECT_EQ(json::write_text(r), R"({"b":"x","a_c":null,"list":[],"ratio":2.0,"narrow":0.1,"a":{}})");
  // The tree holds the float widened to double, so 0.1f prints as 0.10000000149011612 here, while
  // direct writing uses the shortest digits that identify a float.
  EXPECT_EQ(json::to_text(json::to_value(r)), R"({"a":{},"a_c":null,"b":"x","list":[],"narrow":0.10000000149011612,"ratio":2.0})");
  // Both skippable fields now hold something and must appear in their declared places; above they
  // were left out, while the empty a_c still printed as null.
  r.skipped = "s";
  r.skipped_list = {1};
  EXPECT_EQ(json::write_text(r),
            R"({"b":"x","a_c":null,"skipped":"s","list":[],"skipped_list":[1],"ratio":2.0,"narrow":0.1,"a":{}})");
}

TEST(JsonWriter, NonFiniteFloatsBecomeNull) {
  for (double d : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    Row r{"x", {}, {}, {}, {}, d, static_cast<float>(d), {}};
    EXPECT_EQ(json::write_text(r), R"({"b":"x","a_c":null,"list":[],"ratio":null,"narrow":null,"a":{}})");
    // The key must still be found in the tree: a non-finite number becomes a stored null and is
    // not dropped like a skipped field.
    EXPECT_TRUE(json::to_value(r).find("ratio")->is_null());
  }
}

TEST(JsonWriter, FloatSpellings) {
  struct Case {
    double d;
    std::string_view text;
  };
  // Whole numbers keep a ".0" so that they still read as floats. Fixed notation holds at 1e15 and
  // 0.0001; 1e16 and 1.5e-7 switch to an exponent of at least two digits.
  const Case cases[] = {
      {2.0, "2.0"},         {0.1, "0.1"},        {-0.0, "-0.0"},         {100.0, "100.0"},
      {1e15, "1000000000000000.0"}, {1e16, "1e+16"}, {1.5e-7, "1.5e-07"}, {0.0001, "0.0001"},
      {123456.789, "123456.789"},   {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
  };
  for (const Case& c : cases) {
    std::string out;
    json::append_float64(out, c.d);
    EXPECT_EQ(out, c.text);
  }
  std::string f;
  json::append_float32(f, 0.1f);
  EXPECT_EQ(f, "0.1");
  // The append functions add to what is there, so the string is emptied between checks.
  f.clear();
  json::append_float32(f, 16777216.0f);
  EXPECT_EQ(f, "16777216.0");
}

TEST(JsonWriter, StringEscapes) {
  EXPECT_EQ(json::to_text(Value("q\"b\\t\tc\x01/\xc3\xa4\x7f\b\f\n\r\x1f")),
            "\"q\\\"b\\\\t\\tc\\u0001/\xc3\xa4\x7f\\b\\f\\n\\r\\u001f\"");
}

TEST(JsonWriter, IndentedLayout) {
  Value v = json::Object{{"a", json::Object{{"b", 1}}}};
  EXPECT_EQ(json::to_text(v, Layout::Indented), "{\n  \"a\": {\n    \"b\": 1\n  }\n}");
  // Empty containers stay on one line as [] or {} even in the indented layout.
  Value w = json::Object{{"list", json::Array{}}, {"m", json::Object{}}, {"x", json::Array{1, "y"}}};
  EXPECT_EQ(json::to_text(w, Layout::Indented),
            "{\n  \"list\": [],\n  \"m\": {},\n  \"x\": [\n    1,\n    \"y\"\n  ]\n}");
}

TEST(JsonWriter, MapsWriteKeysInByteOrder) {
  // "a" sorts before "a_c" because a prefix comes first.
  std::map<std::string, int, std::less<>> m{{"b", 1}, {"a_c", 2}, {"a", 3}};
  EXPECT_EQ(json::write_text(m), R"({"a":3,"a_c":2,"b":1})");
  EXPECT_EQ(json::to_text(json::to_value(m)), R"({"a":3,"a_c":2,"b":1})");
}

// Python's json module is the reference for the printed forms of value trees:
// json.dumps(sort_keys=True) compact and with indent=2.
TEST(JsonWriter, MatchesPythonJsonDumps) {
  std::ifstream in(std::string(QUARN_TEST_DATA) + "/json_dumps_cases.json");
  ASSERT_TRUE(in) << "missing test data";
  // The extra parentheses keep this from being parsed as a function declaration.
  std::string cases_text((std::istreambuf_iterator<char>(in)), {});
  auto cases = json::parse(cases_text);
  ASSERT_TRUE(cases) << cases.error().to_string();

  std::string script = std::string(QUARN_TEST_DATA) + "/json_dumps.py";
  // The shell splits the command, so the quotes keep a path with spaces in one argument.
  std::string command = "python3 '" + script + "' '" + std::string(QUARN_TEST_DATA) + "/json_dumps_cases.json'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  // fread returns 0 at the end of the output, which ends the loop; the pipe is drained before
  // pclose waits for the script.
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
  ASSERT_EQ(pclose(pipe), 0) << output;
  // One entry per case, holding the compact text at index 0 and the indented text at index 1.
  auto expected = json::read<std::vector<std::vector<std::string>>>(output);
  ASSERT_TRUE(expected) << expected.error().to_string();
  // Guards the indexing below, which walks both arrays with one counter.
  ASSERT_EQ(expected->size(), cases->as_array().size());
  for (std::size_t i = 0; i < expected->size(); ++i) {
    const Value& doc = cases->as_array()[i];
    EXPECT_EQ(json::to_text(doc), (*expected)[i][0]) << "case " << i;
    EXPECT_EQ(json::to_text(doc, Layout::Indented), (*expected)[i][1]) << "case " << i;
  }
}
