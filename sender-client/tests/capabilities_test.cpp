/*
 * Checks the capability parsing that needs no server: reading a version string, comparing
 * versions, testing a member for the integer one, and extracting ingest profiles. Each test passes
 * a literal straight to one function and compares the result, so cases share no state. The inputs
 * are mostly near misses, because these functions answer malformed data with nullopt, false or an
 * empty list.
 */
#include <gtest/gtest.h>

#include "quarn/core/json/json.hpp"
#include "quarn/sender_client/capabilities.hpp"

namespace json = quarn::core::json;
using namespace quarn::sender_client;
using quarn::event_config::ImportProfile;

namespace {
json::Value doc(std::string_view text) { return json::parse(text).value(); }
}  // namespace

TEST(Capabilities, ParseVersion) {
  struct Case {
    std::string_view text;
    std::optional<VersionTriple> expected;
  };
  // Both sides of the 64-bit limit are here: 18446744073709551615 still fits a component, while
  // one more must give nullopt, not wrap to 0.
  const Case cases[] = {
      {"1.5.4", VersionTriple{1, 5, 4}},
      {"0.0.0", VersionTriple{0, 0, 0}},
      {"10.20.30", VersionTriple{10, 20, 30}},
      {"18446744073709551615.0.0", VersionTriple{18446744073709551615ull, 0, 0}},
      {"18446744073709551616.0.0", std::nullopt},
      {"1.05.4", std::nullopt},
      {"1.5.00", std::nullopt},
      {"1.5", std::nullopt},
      {"1.5.4.0", std::nullopt},
      {"1.5.4-beta", std::nullopt},
      {"1..4", std::nullopt},
      {"", std::nullopt},
      {" 1.5.4", std::nullopt},
      {"+1.5.4", std::nullopt},
      {"1.5.4.", std::nullopt},
      {"١.5.4", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_version(c.text), c.expected) << c.text;
}

TEST(Capabilities, VersionAtLeast) {
  EXPECT_TRUE(version_at_least("1.5.4", {1, 5, 4}));
  EXPECT_FALSE(version_at_least("1.5.4", {1, 5, 5}));
  EXPECT_TRUE(version_at_least("1.5.4", {1, 4, 99}));
  EXPECT_TRUE(version_at_least("2.0.0", {1, 99, 99}));
  // Text that does not parse fails even against 0.0.0, so a bad version is never read as a low
  // one.
  EXPECT_FALSE(version_at_least("1.5", {0, 0, 0}));
}

TEST(Capabilities, OnlyTheIntegerOneCounts) {
  EXPECT_TRUE(member_is_version_one(doc(R"({"glossary_version":1})"), "glossary_version"));
  // 1.0 equals one in value but is still refused; the last two documents are not objects at all.
  for (const char* text : {R"({"glossary_version":1.0})", R"({"glossary_version":"1"})", R"({"glossary_version":true})",
                           R"({"glossary_version":2})", R"({"glossary_version":-1})", R"({})", R"([1])", "1"}) {
    EXPECT_FALSE(member_is_version_one(doc(text), "glossary_version")) << text;
  }
}

TEST(Capabilities, NetworkIngestProfiles) {
  auto profiles = parse_network_ingest_capability(doc(
      R"({"network_ingest_version":1,"network_ingest_profiles":["rtp_opus","rtp_opus","icecast_listen","nope",7,"rtp_mpa","rtp_opus"]})"));
  // Order is kept and only adjacent repeats collapse: the leading pair of rtp_opus becomes one
  // entry, while the one after rtp_mpa stays.
  EXPECT_EQ(profiles, (std::vector<ImportProfile>{ImportProfile::RtpOpus, ImportProfile::RtpMpa, ImportProfile::RtpOpus}));
  EXPECT_EQ(parse_network_ingest_capability(doc(
                R"({"network_ingest_version":1,"network_ingest_profiles":[{"rtmp_listen":null},{"srt_fetch_audio":1},null,[]]})")),
            std::vector<ImportProfile>{ImportProfile::RtmpListen});
  EXPECT_TRUE(parse_network_ingest_capability(
                  doc(R"({"network_ingest_version":2,"network_ingest_profiles":["rtp_opus"]})"))
                  .empty());
  EXPECT_TRUE(parse_network_ingest_capability(doc(R"({"network_ingest_version":1,"network_ingest_profiles":"rtp_opus"})"))
                  .empty());
  EXPECT_TRUE(parse_network_ingest_capability(doc("[]")).empty());
}
