#include "quarn/protocol/ingest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn/core/json/json.hpp"

using namespace quarn::protocol;
using quarn::core::SecretString;
using quarn::core::Timestamp;
using quarn::core::Uuid;

namespace {

std::string with(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

constexpr const char* kAccess = R"({"credential_id":"7b8c9d0e-1f2a-4b3c-8d4e-5f6a7b8c9d0e","endpoint_revision":3,
    "expires_at":"2025-03-09T18:00:00Z"})";

constexpr const char* kEndpoint = R"({"id":"1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d",
    "source_id":"11111111-2222-4333-8444-555555555555","revision":2,"config_revision":9})";

TEST(IssuedImportAccess, SecretsAreOptional) {
  auto bare = read_issued_import_access(kAccess);
  ASSERT_TRUE(bare) << bare.error().to_string();
  EXPECT_EQ(bare->endpoint_revision, 3);
  EXPECT_EQ(bare->expires_at, *Timestamp::parse_rfc3339("2025-03-09T18:00:00Z"));
  EXPECT_FALSE(bare->rtmp_stream_key);
  EXPECT_FALSE(bare->srt_passphrase);
  EXPECT_FALSE(bare->encoder_password);

  auto null_srt = read_issued_import_access(
      with(kAccess, R"("endpoint_revision")", R"("srt_passphrase":null,"endpoint_revision")"));
  ASSERT_TRUE(null_srt);
  EXPECT_EQ(*null_srt, *bare);

  auto all = read_issued_import_access(with(
      kAccess, R"("endpoint_revision")",
      R"("rtmp_stream_key":"live_\u00e4 key","srt_passphrase":"","encoder_password":"p\"w","hint":{"x":1},"endpoint_revision")"));
  ASSERT_TRUE(all) << all.error().to_string();
  EXPECT_EQ(all->rtmp_stream_key->expose(), "live_\xC3\xA4 key");
  EXPECT_EQ(all->srt_passphrase->expose(), "");  // opaque: any text, even empty
  EXPECT_EQ(all->encoder_password->expose(), "p\"w");
}

TEST(IssuedImportAccess, RefusedAnswers) {
  struct Case {
    std::string text;
    const char* message;
  };
  const std::vector<Case> cases = {
      {with(kAccess, R"("endpoint_revision":3)", R"("endpoint_revision":3.0)"),
       "invalid type: floating point `3.0`, expected i64"},
      {with(kAccess, R"("endpoint_revision":3,)", ""), "missing field `endpoint_revision`"},
      {with(kAccess, R"("endpoint_revision")", R"("rtmp_stream_key":42,"endpoint_revision")"),
       "invalid type: integer `42`, expected a string"},
      {with(kAccess, R"("2025-03-09T18:00:00Z")", R"("2025-03-09 18:00:00")"), nullptr},
  };
  for (const auto& c : cases) {
    auto access = read_issued_import_access(c.text);
    ASSERT_FALSE(access) << c.text;
    if (c.message) {
      EXPECT_EQ(access.error().message, c.message) << c.text;
    }
  }
}

TEST(ImportEndpointSummary, ListingAndRevocation) {
  auto valid = read_import_endpoint_summary(with(kEndpoint, R"("revision")", R"("revoked_at":null,"revision")"));
  ASSERT_TRUE(valid) << valid.error().to_string();
  EXPECT_FALSE(valid->revoked_at);
  EXPECT_EQ(valid->config_revision, 9);

  auto list = read_import_endpoint_summaries(
      std::string("[") + kEndpoint + "," +
      with(kEndpoint, R"("revision")", R"("revoked_at":"2025-03-09T18:00:00+01:00","url":["x"],"revision")") + "]");
  ASSERT_TRUE(list) << list.error().to_string();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].revoked_at, *Timestamp::parse_rfc3339("2025-03-09T17:00:00Z"));
  EXPECT_TRUE(read_import_endpoint_summaries("[]"));

  auto bad = read_import_endpoint_summaries(std::string("[") + kEndpoint +
                                            R"(,{"id":"1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d"}])");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "missing field `source_id`");

  auto array_form = read_import_endpoint_summary(
      R"(["1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d","11111111-2222-4333-8444-555555555555",2,9,null])");
  ASSERT_TRUE(array_form);
  EXPECT_EQ(*array_form, *valid);
}

}  // namespace
