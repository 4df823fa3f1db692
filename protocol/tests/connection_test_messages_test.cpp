/*
 * Pins the text of the connection test's messages and the value built from a bearer token. Client
 * messages are checked as they are written, server messages as they are read. A server message may
 * come as an object whose `type` key picks the variant, or as an array whose first entry does so
 * and whose other entries fill the fields by position. Refusals are compared by their full
 * wording, so a changed error text fails here as well.
 */
#include "quarn/protocol/connection_test_messages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quarn;
using namespace quarn::protocol;

namespace {

// Gives "read" for an accepted text, so a case that should have been refused fails with that word
// where the error message belongs.
std::string refusal(std::string_view text) {
  auto r = read_server_message(text);
  return r ? "read" : r.error().message;
}

TEST(ClientMessageText, CompactTypeFirst) {
  struct Case {
    ClientMessage message;
    const char* text;
  };
  // Id 0 must still be written out, not left off as an empty value. Variants without fields give
  // an object that holds the tag alone.
  const std::vector<Case> cases = {
      {ClientMessage::Ping{0}, R"({"type":"ping","id":0})"}, {ClientMessage::Ping{255}, R"({"type":"ping","id":255})"},
      {ClientMessage::Upload{}, R"({"type":"upload"})"},     {ClientMessage::UploadEnd{}, R"({"type":"upload_end"})"},
      {ClientMessage::Download{}, R"({"type":"download"})"}, {ClientMessage::Done{}, R"({"type":"done"})"},
  };
  for (const auto& c : cases) {
    // Each case needs a fresh string, because the writer would otherwise join its message to the
    // one before.
    std::string out;
    write_client_message(out, c.message);
    EXPECT_EQ(out, c.text);
  }
  // Appends to what the text already holds.
  std::string out = "x";
  write_client_message(out, ClientMessage::Done{});
  EXPECT_EQ(out, R"(x{"type":"done"})");
}

TEST(ServerMessageRead, EveryVariantInBothForms) {
  struct Case {
    const char* text;
    ServerMessage expected;
  };
  const std::vector<Case> cases = {
      {R"({"type":"ready","max_bps":16000000,"phase_ms":2000,"block_bytes":16384})",
       ServerMessage::Ready{16000000, 2000, 16384}},
      {R"({"block_bytes":16384,"phase_ms":2000,"max_bps":256000,"type":"ready"})",
       ServerMessage::Ready{256000, 2000, 16384}},
      {R"({"type":"pong","id":255})", ServerMessage::Pong{255}},
      {R"({"id":0,"type":"pong"})", ServerMessage::Pong{0}},
      {R"({"type":"upload_ready","note":{"a":[1,{"b":null}]},"n":1.5,"s":"x","t":true,"z":null})",
       ServerMessage::UploadReady{}},
      {R"({"type":"uploaded","bytes":18446744073709551615,"elapsed_ms":0})",
       ServerMessage::Uploaded{18446744073709551615u, 0}},
      {R"({"extra":[],"type":"download_ready"})", ServerMessage::DownloadReady{}},
      {R"({"type":"download_end","bytes":4000000})", ServerMessage::DownloadEnd{4000000}},
      {R"( ["pong", 3] )", ServerMessage::Pong{3}},
      {R"(["ready",1,2,3])", ServerMessage::Ready{1, 2, 3}},
      {R"(["uploaded",5,6])", ServerMessage::Uploaded{5, 6}},
      {R"(["upload_ready"])", ServerMessage::UploadReady{}},
      {R"(["download_end",7])", ServerMessage::DownloadEnd{7}},
      {R"({"type":"p\u006fng","id":1})", ServerMessage::Pong{1}},
  };
  for (const auto& c : cases) {
    auto message = read_server_message(c.text);
    // Ends the test at the first text that is not read, since the comparison below dereferences
    // the result.
    ASSERT_TRUE(message) << c.text << ": " << message.error().to_string();
    // Compared as variants, so the same alternative must be held and its fields must be equal.
    EXPECT_EQ(static_cast<const ServerMessage::variant&>(*message),
              static_cast<const ServerMessage::variant&>(c.expected))
        << c.text;
  }
}

TEST(ServerMessageRead, Refusals) {
  struct Case {
    const char* text;
    const char* message;
  };
  // When several fields are missing, the first in declared order is named: `ready` with just
  // `block_bytes` reports `max_bps`, not `phase_ms`. An integer out of range is an invalid value,
  // but a fraction or exponent is an invalid type, so 1e3 is refused for a u64 and shown as
  // 1000.0. Array lengths leave out the tag: `["ready",1,2]` has length 2. A surplus entry gives
  // `trailing characters` for `pong`, but a length error for `upload_ready`, which has no fields.
  const std::vector<Case> cases = {
      {R"({"type":"Ready","max_bps":1,"phase_ms":1,"block_bytes":1})",
       "unknown variant `Ready`, expected one of `ready`, `pong`, `upload_ready`, `uploaded`, `download_ready`, "
       "`download_end`"},
      {R"({"type":1})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"type":null})", "invalid type: null, expected variant identifier"},
      {R"({"id":1})", "missing field `type`"},
      {R"({})", "missing field `type`"},
      {R"([])", "missing field `type`"},
      {R"({"type":"pong","type":"pong","id":1})", "duplicate field `type`"},
      {R"("pong")", "invalid type: string \"pong\", expected internally tagged enum ServerMessage"},
      {R"(7)", "invalid type: integer `7`, expected internally tagged enum ServerMessage"},
      {R"({"type":"pong","id":1,"seq":2})", "unknown field `seq`, expected `id`"},
      {R"({"type":"ready","max_bps":1,"phase_ms":1,"block_bytes":1,"x":0})",
       "unknown field `x`, expected one of `max_bps`, `phase_ms`, `block_bytes`"},
      {R"({"type":"uploaded","bytes":1,"elapsed_ms":1,"x":0})", "unknown field `x`, expected `bytes` or `elapsed_ms`"},
      {R"({"type":"download_end","bytes":1,"x":0})", "unknown field `x`, expected `bytes`"},
      {R"({"type":"ready","max_bps":1,"phase_ms":1})", "missing field `block_bytes`"},
      {R"({"type":"ready","block_bytes":1})", "missing field `max_bps`"},
      {R"({"type":"pong","id":1,"id":2})", "duplicate field `id`"},
      {R"({"type":"pong","id":256})", "invalid value: integer `256`, expected u8"},
      {R"({"type":"pong","id":-1})", "invalid value: integer `-1`, expected u8"},
      {R"({"type":"pong","id":"1"})", "invalid type: string \"1\", expected u8"},
      {R"({"type":"uploaded","bytes":1.0,"elapsed_ms":1})", "invalid type: floating point `1.0`, expected u64"},
      {R"({"type":"download_end","bytes":1e3})", "invalid type: floating point `1000.0`, expected u64"},
      {R"({"type":"download_end","bytes":-5})", "invalid value: integer `-5`, expected u64"},
      {R"({"type":"download_end","bytes":null})", "invalid type: null, expected u64"},
      {R"(["download_end"])", "invalid length 0, expected struct variant ServerMessage::DownloadEnd with 1 element"},
      {R"(["ready",1,2])", "invalid length 2, expected struct variant ServerMessage::Ready with 3 elements"},
      {R"(["uploaded",1])", "invalid length 1, expected struct variant ServerMessage::Uploaded with 2 elements"},
      {R"(["pong"])", "invalid length 0, expected struct variant ServerMessage::Pong with 1 element"},
      {R"(["pong",1,2])", "trailing characters"},
      {R"(["upload_ready",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"({"type":"pong","id":1} {})", "trailing characters"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.text), c.message) << c.text;
}

TEST(BearerValue, TokenExactlyAsGiven) {
  struct Case {
    std::string token;
    std::string value;
  };
  // The token is neither trimmed, escaped nor refused when empty. The spaced one therefore gives
  // two spaces after `Bearer`, one from the prefix and one from the token.
  const std::vector<Case> cases = {
      {"eyJhbGciOi.x-y_z", "Bearer eyJhbGciOi.x-y_z"},
      {"", "Bearer "},
      {" spaced \"quoted\" ", "Bearer  spaced \"quoted\" "},
  };
  for (const auto& c : cases) {
    core::SecretString value = format_bearer_value(c.token);
    EXPECT_EQ(value.expose(), c.value);
    // Formatting the secret must print the fixed placeholder for every token here, the empty one
    // included; the real text comes out through expose().
    EXPECT_EQ(fmt::format("{}", value), "[entfernt]");
  }
}

}  // namespace
