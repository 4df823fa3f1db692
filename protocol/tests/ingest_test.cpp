/*
 * Pins how the ingest readers turn JSON text into records and which messages they give when they
 * refuse. A test takes a constant JSON text, edits it through with() or wraps it in a larger one,
 * and passes it to a read function whose result holds either the record or an error. Objects may
 * list their keys in any order and carry unknown ones, while arrays give the values by position,
 * and the tests compare both forms with the same expected record. The last test joins the event
 * and input texts into a report, then writes it out and reads it back.
 */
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

// Replaces the first occurrence of from and leaves later ones alone. The text must contain it:
// otherwise find gives npos and replace throws std::out_of_range, which fails the test instead of
// quietly checking an unchanged text.
std::string with(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

// Holds the required fields only, so that each secret a test needs is added by that test.
constexpr const char* kAccess = R"({"credential_id":"7b8c9d0e-1f2a-4b3c-8d4e-5f6a7b8c9d0e","endpoint_revision":3,
    "expires_at":"2025-03-09T18:00:00Z"})";

// The quotes matter when a test searches for "revision" here: with them the search cannot match
// inside "config_revision".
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

  // Replacing a key name with a new member plus that same name inserts the member in front of it.
  // A null secret must give the same record as an absent one.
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
  // A null message means that only the refusal is checked. The malformed timestamp uses this, so
  // the wording of its error stays free to change.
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

  // The second row has an offset of one hour, so 18:00+01:00 must come out as 17:00 UTC. Its
  // unknown url key is skipped as well.
  auto list = read_import_endpoint_summaries(
      std::string("[") + kEndpoint + "," +
      with(kEndpoint, R"("revision")", R"("revoked_at":"2025-03-09T18:00:00+01:00","url":["x"],"revision")") + "]");
  ASSERT_TRUE(list) << list.error().to_string();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].revoked_at, *Timestamp::parse_rfc3339("2025-03-09T17:00:00Z"));
  EXPECT_TRUE(read_import_endpoint_summaries("[]"));

  // One bad row refuses the whole list, even after a good one. That row has only an id, and the
  // message names source_id as the missing field.
  auto bad = read_import_endpoint_summaries(std::string("[") + kEndpoint +
                                            R"(,{"id":"1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d"}])");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "missing field `source_id`");

  // Array form carries the values by position: id, source_id, revision, config_revision,
  // revoked_at. It must equal the record read from the object form with a null revoked_at.
  auto array_form = read_import_endpoint_summary(
      R"(["1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d","11111111-2222-4333-8444-555555555555",2,9,null])");
  ASSERT_TRUE(array_form);
  EXPECT_EQ(*array_form, *valid);
}

}  // namespace

namespace {

// JSON fragments in the positional order of the ImportConnection fields, strings with their quotes
// included. The order must match the full record in the array test below.
constexpr const char* kConnectionValues[] = {
    R"("icecast")", R"("ingest.example.org")", "8443", "true", R"("https://ingest.example.org/x")",
    R"("live")",    R"("sid-42")",             R"("/src-1")", R"("source")"};

// Joins the first count fragments into a JSON array; 0 gives "[]". The table has nine entries, so
// count must not exceed 9.
std::string connection_array(std::size_t count) {
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ",";
    out += kConnectionValues[i];
  }
  return out + "]";
}

// Gives "read" on success, so a text that is unexpectedly accepted shows up as a plain mismatch
// with the expected message.
std::string connection_refusal(std::string_view text) {
  auto c = read_import_connection(text);
  return c ? "read" : c.error().message;
}

TEST(ImportConnection, OnlyServerTypeIsNeeded) {
  auto bare = read_import_connection(R"({"server_type":"srt"})");
  ASSERT_TRUE(bare) << bare.error().to_string();
  // A default record with just the type set stands for everything the reader must fill in itself:
  // tls false and the optional fields empty.
  ImportConnection expected;
  expected.server_type = "srt";
  EXPECT_EQ(*bare, expected);
  EXPECT_FALSE(bare->tls);

  auto as_array = read_import_connection(R"(["srt"])");
  ASSERT_TRUE(as_array) << as_array.error().to_string();
  EXPECT_EQ(*as_array, expected);

  // The type is free text, not a fixed set. Keys are matched by exact case, so "Url" is an unknown
  // key and url stays empty.
  auto extra = read_import_connection(
      R"({"latency":{"ms":[120,{"x":null}]},"server_type":"any text at all","tls":true,"Url":"ignored"})");
  ASSERT_TRUE(extra) << extra.error().to_string();
  EXPECT_EQ(extra->server_type, "any text at all");
  EXPECT_TRUE(extra->tls);
  EXPECT_FALSE(extra->url);

  // Absent and null differ for tls: leaving it out gives false, but an explicit null is refused
  // because the field is a plain boolean.
  EXPECT_EQ(connection_refusal(R"({"server_type":"srt","tls":null})"), "invalid type: null, expected a boolean");
  EXPECT_EQ(connection_refusal(R"({"server_host":"h"})"), "missing field `server_type`");
  // A u16 ends at 65535. One more is still an integer, so the message speaks of an invalid value
  // and not of an invalid type.
  EXPECT_EQ(connection_refusal(R"({"server_type":"srt","server_port":65536})"),
            "invalid value: integer `65536`, expected u16");
  EXPECT_EQ(connection_refusal(R"({"server_type":"a","server_type":"b"})"), "duplicate field `server_type`");
}

TEST(ImportConnection, ArrayFormOfEveryLength) {
  const ImportConnection full{"icecast", "ingest.example.org", 8443, true, "https://ingest.example.org/x",
                              "live",    "sid-42",             "/src-1", "source"};
  // The object form of the same nine values must give the same record, which ties the key names to
  // their positions in the array.
  auto object = read_import_connection(
      R"({"server_type":"icecast","server_host":"ingest.example.org","server_port":8443,"tls":true,)"
      R"("url":"https://ingest.example.org/x","app":"live","stream_id":"sid-42","mountpoint":"/src-1","username":"source"})");
  ASSERT_TRUE(object) << object.error().to_string();
  EXPECT_EQ(*object, full);

  // A short array is accepted from one value upwards. With n = 3 the text is
  // ["icecast","ingest.example.org",8443], so host and port are set while tls stays false and the
  // rest stay empty.
  for (std::size_t n = 1; n <= 9; ++n) {
    // The first n keys as given, the others at their defaults.
    ImportConnection expected;
    expected.server_type = full.server_type;
    if (n > 1) expected.server_host = full.server_host;
    if (n > 2) expected.server_port = full.server_port;
    if (n > 3) expected.tls = full.tls;
    if (n > 4) expected.url = full.url;
    if (n > 5) expected.app = full.app;
    if (n > 6) expected.stream_id = full.stream_id;
    if (n > 7) expected.mountpoint = full.mountpoint;
    if (n > 8) expected.username = full.username;
    auto c = read_import_connection(connection_array(n));
    ASSERT_TRUE(c) << n << ": " << c.error().to_string();
    EXPECT_EQ(*c, expected) << n;
  }
  // Only the first position is required, so the empty array is the one length below nine that
  // fails.
  EXPECT_EQ(connection_refusal("[]"), "invalid length 0, expected struct ImportConnection with 9 elements");
  std::string ten = connection_array(9);
  // Inserts in front of the closing bracket, giving a tenth value. The reader stops after nine and
  // reports what follows as trailing characters, not as a wrong length.
  ten.insert(ten.size() - 1, ",null");
  EXPECT_EQ(connection_refusal(ten), "trailing characters");
  // The nulls for host and port pass, as both are optional. The refusal comes from the fourth
  // position, where tls needs a boolean.
  EXPECT_EQ(connection_refusal(R"(["rtmp",null,null,null])"), "invalid type: null, expected a boolean");
}

TEST(IngestRunState, AnyStateIsKeptAndLabelled) {
  // The state is kept as text and not checked against a list, so a state this program does not
  // know still reads and only its label falls back to "Unbekannt".
  auto run = read_ingest_run_state(R"({"state":"paused_by_operator","id":"7b8c9d0e-1f2a-4b3c-8d4e-5f6a7b8c9d0e","x":[1]})");
  ASSERT_TRUE(run) << run.error().to_string();
  EXPECT_EQ(run->state, "paused_by_operator");
  EXPECT_EQ(ingest_run_state_label(run->state), "Unbekannt");
  auto array = read_ingest_run_state(R"(["7b8c9d0e-1f2a-4b3c-8d4e-5f6a7b8c9d0e","active"])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->state, "active");
  // Both values are required here, so a shorter array is refused, unlike the connection array
  // above.
  auto short_array = read_ingest_run_state(R"(["7b8c9d0e-1f2a-4b3c-8d4e-5f6a7b8c9d0e"])");
  ASSERT_FALSE(short_array);
  EXPECT_EQ(short_array.error().message, "invalid length 1, expected struct IngestRunState with 2 elements");

  // Several states share one label, and matching is by exact case: "active" has its own label, but
  // "Active" falls back to the unknown one.
  const std::vector<std::pair<std::string_view, std::string_view>> labels = {
      {"starting", "Wartet auf den Encoder"},
      {"waiting", "Wartet auf den Encoder"},
      {"waiting_keyframe", "Verbindet"},
      {"probing", "Verbindet"},
      {"connecting", "Verbindet"},
      {"reconnecting", "Verbindet"},
      {"active", "Empfängt"},
      {"stopping", "Beendet"},
      {"stopped", "Beendet"},
      {"failed", "Fehlgeschlagen"},
      {"Active", "Unbekannt"},
      {"", "Unbekannt"},
  };
  for (const auto& [state, label] : labels) EXPECT_EQ(ingest_run_state_label(state), label) << state;
}

constexpr const char* kRun = R"({"id":"7b8c9d0e-1f2a-4b3c-8d4e-5f6a7b8c9d0e","state":"waiting"})";

TEST(StartedImport, RunAndConnectionAreRequired) {
  // The tls flag is not derived from the address: it stays false although the url starts with
  // rtmps, because the key is absent.
  auto started = read_started_import(std::string(R"({"run":)") + kRun +
                                     R"(,"connection":{"server_type":"rtmp","url":"rtmps://in.example.org/live"},"rtp":{}})");
  ASSERT_TRUE(started) << started.error().to_string();
  EXPECT_EQ(started->run.state, "waiting");
  EXPECT_EQ(started->connection.url, "rtmps://in.example.org/live");
  EXPECT_FALSE(started->connection.tls);

  // Each nested record may choose its own form: here an outer array holds the run as an object and
  // the connection as an array of one.
  auto array = read_started_import(std::string("[") + kRun + R"(,["rtmp"]])");
  ASSERT_TRUE(array) << array.error().to_string();
  EXPECT_EQ(array->connection.server_type, "rtmp");

  // The connection is required, so null is refused here, whereas IngestStartedInput accepts it. An
  // error inside a nested record surfaces with the inner field name alone, as with `state`, and
  // does not say that it lies within run.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string(R"({"run":)") + kRun + "}", "missing field `connection`"},
      {std::string(R"({"run":)") + kRun + R"(,"connection":null})", "invalid type: null, expected struct ImportConnection"},
      {R"({"connection":{"server_type":"rtmp"}})", "missing field `run`"},
      {std::string(R"({"run":{"id":"7b8c9d0e-1f2a-4b3c-8d4e-5f6a7b8c9d0e"},"connection":{"server_type":"x"}})"),
       "missing field `state`"},
  };
  for (const auto& [text, message] : cases) {
    auto r = read_started_import(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message, message) << text;
  }
}

// Base text without error and connection, used by the tests of the single input and of the whole
// report.
constexpr const char* kInput =
    R"({"source_id":"11111111-2222-4333-8444-555555555555","endpoint_id":"1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d","ready":true})";

TEST(IngestStartedInput, ConnectionAndErrorAreOptional) {
  auto bare = read_ingest_started_input(kInput);
  ASSERT_TRUE(bare) << bare.error().to_string();
  EXPECT_TRUE(bare->ready);
  EXPECT_FALSE(bare->error);
  EXPECT_FALSE(bare->connection);

  // Explicit nulls and missing keys must give equal records, since the written form spells out
  // each empty field as null.
  auto nulls = read_ingest_started_input(with(kInput, R"("ready")", R"("error":null,"connection":null,"ready")"));
  ASSERT_TRUE(nulls);
  EXPECT_EQ(*nulls, *bare);

  auto failed = read_ingest_started_input(
      with(kInput, R"("ready":true)", R"("ready":false,"error":"Port belegt","connection":{"server_type":"srt","tls":true},"extra":[[]])"));
  ASSERT_TRUE(failed) << failed.error().to_string();
  EXPECT_EQ(failed->error, "Port belegt");
  ASSERT_TRUE(failed->connection);
  EXPECT_TRUE(failed->connection->tls);

  // In array form the optional fields still need their places, so both nulls are written out. The
  // last refused case below stops after three values and fails on its length.
  auto array = read_ingest_started_input(
      R"(["11111111-2222-4333-8444-555555555555","1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d",true,null,null])");
  ASSERT_TRUE(array) << array.error().to_string();
  EXPECT_EQ(*array, *bare);

  // The connection may be left out, but once present it must be complete: {"tls":false} is refused
  // for its missing server_type.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {with(kInput, R"("ready":true)", R"("ready":"true")"), "invalid type: string \"true\", expected a boolean"},
      {with(kInput, R"(,"ready":true)", ""), "missing field `ready`"},
      {with(kInput, R"("ready":true)", R"("ready":true,"connection":{"tls":false})"), "missing field `server_type`"},
      {R"(["11111111-2222-4333-8444-555555555555","1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d",true])",
       "invalid length 3, expected struct IngestStartedInput with 5 elements"},
  };
  for (const auto& [text, message] : cases) {
    auto r = read_ingest_started_input(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message, message) << text;
  }
}

// Leaves out ai_mode_generation on purpose of the default check below, which expects 1, and
// carries a deeply nested unknown key that must be skipped.
constexpr const char* kEvent =
    R"({"id":"0f8c2a4e-6b1d-4c3e-9a7f-1b2c3d4e5f60","organization_id":"a1b2c3d4-e5f6-4711-8899-aabbccddeeff",)"
    R"("title":"Gottesdienst","status":"live","revision":13,)"
    R"("config":{"sources":[],"channels":[],"listener_archive":false,"listener_downloads":false},)"
    R"("ai_mode":"original","access_mode":"public","unknown":{"deep":[[[1]]]}})";

TEST(IngestStartReport, EventAndInputs) {
  // Both keys are required, but an empty list of inputs is valid.
  auto empty = read_ingest_start_report(std::string(R"({"event":)") + kEvent + R"(,"inputs":[],"warnings":["x"]})");
  ASSERT_TRUE(empty) << empty.error().to_string();
  EXPECT_EQ(empty->event.revision, 13);
  EXPECT_EQ(empty->event.ai_mode_generation, 1);
  EXPECT_TRUE(empty->inputs.empty());

  // Puts inputs before event to show that key order does not matter when reading. The second input
  // gives its connection in array form inside an object.
  const std::string with_inputs = std::string(R"({"inputs":[)") + kInput + "," +
                                  with(kInput, R"("ready":true)", R"("ready":false,"connection":["icecast"])") +
                                  R"(],"event":)" + kEvent + "}";
  auto report = read_ingest_start_report(with_inputs);
  ASSERT_TRUE(report) << report.error().to_string();
  ASSERT_EQ(report->inputs.size(), 2u);
  EXPECT_EQ(report->inputs[1].connection->server_type, "icecast");

  // Golden round trip of both written forms.
  const std::string text = quarn::core::json::write_text(*report);
  EXPECT_EQ(text.substr(0, 9), R"({"event":)");
  // Empty optional fields are written as null and tls as false, so no key is dropped. Searching
  // for a substring leaves the long event text in front of it unpinned.
  EXPECT_NE(text.find(R"("inputs":[{"source_id":"11111111-2222-4333-8444-555555555555",)"
                      R"("endpoint_id":"1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d","ready":true,"error":null,"connection":null},)"
                      R"({"source_id":"11111111-2222-4333-8444-555555555555","endpoint_id":"1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d",)"
                      R"("ready":false,"error":null,"connection":{"server_type":"icecast","server_host":null,)"
                      R"("server_port":null,"tls":false,"url":null,"app":null,"stream_id":null,"mountpoint":null,)"
                      R"("username":null}}]})"),
            std::string::npos)
      << text;
  auto back = read_ingest_start_report(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, *report);
  // Going through a JSON value instead sorts the keys at both levels: connection comes before
  // endpoint_id, and app before mountpoint. The two written forms therefore differ in text but
  // hold the same data.
  const std::string printed = quarn::core::json::to_text(quarn::core::json::to_value(report->inputs[1]));
  EXPECT_EQ(printed,
            R"({"connection":{"app":null,"mountpoint":null,"server_host":null,"server_port":null,)"
            R"("server_type":"icecast","stream_id":null,"tls":false,"url":null,"username":null},)"
            R"("endpoint_id":"1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d","error":null,"ready":false,)"
            R"("source_id":"11111111-2222-4333-8444-555555555555"})");
  // The typed reader must accept a value tree as well as text and give back an equal report.
  auto from_value = quarn::core::json::read_value<IngestStartReport>(quarn::core::json::to_value(*report));
  ASSERT_TRUE(from_value);
  EXPECT_EQ(*from_value, *report);

  // An empty input object is reported by its first required field, source_id. The event status is
  // a closed set and refuses "running", unlike the run state, which keeps any text.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"inputs":[]})", "missing field `event`"},
      {std::string(R"({"event":)") + kEvent + "}", "missing field `inputs`"},
      {std::string(R"({"event":)") + kEvent + R"(,"inputs":[{}]})", "missing field `source_id`"},
      {std::string("[") + kEvent + "]", "invalid length 1, expected struct IngestStartReport with 2 elements"},
      {with(with_inputs, R"("status":"live")", R"("status":"running")"),
       "unknown variant `running`, expected one of `prepared`, `live`, `interrupted`, `finalizing`, `archived`, "
       "`expired`"},
  };
  for (const auto& [text, message] : cases) {
    auto r = read_ingest_start_report(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message, message) << text;
  }
}

}  // namespace
