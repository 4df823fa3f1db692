/*
 * Feeds literal JSON texts to read_feed and read_asset and pins both the values they return and
 * the exact wording of their refusals. Texts that must be read are compared with whole Feed or
 * Asset values, while refused ones are compared by error message alone. The tests share no state,
 * so they can run in any order. A reworded reader message fails here even if the same input is
 * still refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn/protocol/update_feed.hpp"

using namespace quarn::protocol;

namespace {

TEST(UpdateFeed, ReadsObjectForm) {
  auto feed = read_feed(R"({"version":"1.5.5","notes":"Neu","platforms":{
      "linux-x86_64":{"url":"https://u.example/a","signature":"sig"},
      "windows-x86_64":{"url":"https://u.example/b","signature":"s2"}}})");
  ASSERT_TRUE(feed) << feed.error().to_string();
  EXPECT_EQ(feed->version, "1.5.5");
  EXPECT_EQ(feed->notes, "Neu");
  ASSERT_EQ(feed->platforms.size(), 2u);
  // The parentheses around the Asset keep the preprocessor from splitting the macro argument at
  // the comma inside the braces.
  EXPECT_EQ(feed->platforms.at("windows-x86_64"), (Asset{"https://u.example/b", "s2"}));
}

TEST(UpdateFeed, AcceptedEdgeCases) {
  struct Case {
    const char* name;
    const char* text;
    Feed expected;
  };
  const std::vector<Case> cases = {
      {"notes absent", R"({"version":"1.5.5","platforms":{}})", {"1.5.5", "", {}}},
      {"any version text", R"({"version":"not a version","platforms":{}})", {"not a version", "", {}}},
      {"unknown keys of any type at both levels",
       R"({"x":[{"q":[1,{"r":null}]}],"version":"2.0.0","y":{"z":true},"platforms":{"p":{"url":"u",
           "extra":{"deep":[1,2]},"signature":"s","n":null}},"z":-1.5e3})",
       {"2.0.0", "", {{"p", {"u", "s"}}}}},
      {"same platform twice keeps the later asset",
       R"({"version":"1","platforms":{"p":{"url":"first","signature":"a"},"p":{"url":"second","signature":"b"}}})",
       {"1", "", {{"p", {"second", "b"}}}}},
      {"empty url reads", R"({"version":"1","platforms":{"p":{"url":"","signature":"s"}}})",
       {"1", "", {{"p", {"", "s"}}}}},
      {"escaped keys match after unescaping", R"({"v\u0065rsion":"1","platforms":{}})", {"1", "", {}}},
      {"array form", R"(["1.5.5","n",{"p":["u","s"]}])", {"1.5.5", "n", {{"p", {"u", "s"}}}}},
  };
  for (const auto& c : cases) {
    auto feed = read_feed(c.text);
    // ASSERT leaves the whole test at the first refused text, so *feed below is reached only with
    // a value.
    ASSERT_TRUE(feed) << c.name << ": " << feed.error().to_string();
    EXPECT_EQ(*feed, c.expected) << c.name;
  }
}

TEST(UpdateFeed, RefusedDocuments) {
  struct Case {
    const char* text;
    const char* message;
  };
  // With version and platforms both absent, version is the one reported. Notes may be absent but
  // not null. In array form ["1"] gives length 2, not 1: the optional notes at index 1 is passed
  // over and the missing platforms at index 2 is reported.
  const std::vector<Case> cases = {
      {R"({"notes":"n"})", "missing field `version`"},
      {R"({"notes":"n","platforms":{}})", "missing field `version`"},
      {R"({"version":"1"})", "missing field `platforms`"},
      {R"({"version":"1","notes":null,"platforms":{}})", "invalid type: null, expected a string"},
      {R"({"version":null,"platforms":{}})", "invalid type: null, expected a string"},
      {R"({"version":155,"platforms":{}})", "invalid type: integer `155`, expected a string"},
      {R"({"version":"1","platforms":null})", "invalid type: null, expected a map"},
      {R"({"version":"1","platforms":[]})", "invalid type: sequence, expected a map"},
      {R"({"version":"1","version":"2","platforms":{}})", "duplicate field `version`"},
      {R"({"version":"1","platforms":{"p":{"url":"u"}}})", "missing field `signature`"},
      {R"({"version":"1","platforms":{"p":{"signature":"s"}}})", "missing field `url`"},
      {R"({"version":"1","platforms":{"p":{"url":"u","signature":"s","url":"v"}}})", "duplicate field `url`"},
      {R"({"version":"1","platforms":{"p":{"url":7,"signature":"s"}}})", "invalid type: integer `7`, expected a string"},
      {R"([])", "invalid length 0, expected struct Feed with 3 elements"},
      {R"(["1"])", "invalid length 2, expected struct Feed with 3 elements"},
      {R"(["1","n"])", "invalid length 2, expected struct Feed with 3 elements"},
  };
  for (const auto& c : cases) {
    auto feed = read_feed(c.text);
    ASSERT_FALSE(feed) << c.text;
    // Only the message is compared, so other parts of the error may change freely.
    EXPECT_EQ(feed.error().message, c.message) << c.text;
  }
}

TEST(UpdateFeed, AssetArrayFormAndLengths) {
  EXPECT_EQ(read_asset(R"(["u","s"])").value(), (Asset{"u", "s"}));
  auto empty = read_asset("[]");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "invalid length 0, expected struct Asset with 2 elements");
  // Both Asset elements are required, so the length reported is the number present, here 1.
  auto one = read_asset(R"(["u"])");
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().message, "invalid length 1, expected struct Asset with 2 elements");
}

}  // namespace
