/*
 * Pins the redaction of credentials in diagnostic text, the trimming of white space, and the
 * checks applied when a diagnostic upload is built. Redaction is tested by a table of inputs and
 * exact outputs, with neighbouring cases on either side of a rule's limit. The upload tests then
 * show that the built result carries trimmed labels and a trimmed, redacted note. Inputs with two
 * faults fix the order of the checks: note, then content, then labels.
 */
#include "quarn/protocol/diagnostics/redact_secrets.hpp"

#include <gtest/gtest.h>

#include "quarn/protocol/diagnostics/diagnostic_upload.hpp"

namespace quarn::protocol {
namespace {

struct RedactCase {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(RedactSecrets, Table) {
  // An unquoted authorization header yields two marks, one for the scheme word and one for the
  // credential, while a quoted value is replaced as a whole. A signed run needs both a dot and 20
  // bytes: `eyJhbGciOiJIUzI1.xyz` is 16 + 1 + 3 and goes, one byte less stays. In an address the
  // last at sign before the host counts, so `a@b@host` loses `a@b`. A key must be a whole word
  // with at most one space before its separator, and an empty value gets no mark.
  const std::vector<RedactCase> cases = {
      {"plain text stays", "Befehl login erfolgreich", "Befehl login erfolgreich"},
      {"authorization header", "Authorization: Bearer abc.def", "Authorization: [entfernt] [entfernt]"},
      {"basic authorization header", "Authorization: Basic dXNlcjpwYXNz", "Authorization: [entfernt] [entfernt]"},
      {"basic header in any case", "proxy-authorization:BASIC dXNlcjpwYXNz== next",
       "proxy-authorization:[entfernt] [entfernt] next"},
      {"basic in a JSON header map", "{\"authorization\": \"Basic dXNlcjpwYXNz\"}", "{\"authorization\": \"[entfernt]\"}"},
      {"basic in escaped JSON", "{\\\"Authorization\\\":\\\"basic dXNlcjpwYXNz\\\"}",
       "{\\\"Authorization\\\":\\\"[entfernt]\\\"}"},
      {"basic without a header stays", "basic settings saved", "basic settings saved"},
      {"upper-case bearer", "BEARER xyz", "BEARER [entfernt]"},
      {"bearer at the end", "sent bearer ", "sent bearer "},
      {"bearer token ends at other chars", "xbearer ab/c+=~-_.d!rest", "xbearer [entfernt]!rest"},
      {"bearer token ends at non-ASCII", "bearer abcä", "bearer [entfernt]ä"},
      {"19-byte signed run stays", "eyJhbGciOiJIUzI1.xy", "eyJhbGciOiJIUzI1.xy"},
      {"20-byte signed run goes", "eyJhbGciOiJIUzI1.xyz", "[entfernt]"},
      {"signed run without dot stays", "eyJ" + std::string(37, 'a'), "eyJ" + std::string(37, 'a')},
      {"signed run inside text", "jwt=(eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig)", "jwt=([entfernt])"},
      {"address with user and password", "https://user:pw@example.org/path", "https://[entfernt]@example.org/path"},
      {"two at signs", "srt://a@b@host:9000?x", "srt://[entfernt]@host:9000?x"},
      {"empty user information", "https://@host/", "https://[entfernt]@host/"},
      {"address without at sign", "https://example.org/a@b", "https://example.org/a@b"},
      {"at sign after the authority", "https://host?mail=a@b", "https://host?mail=a@b"},
      {"json password", "{\"user\":\"x\",\"password\":\"geheim wort\"}", "{\"user\":\"x\",\"password\":\"[entfernt]\"}"},
      {"escaped json password", "{\\\"password\\\":\\\"abc\\\"}", "{\\\"password\\\":\\\"[entfernt]\\\"}"},
      {"one space before equals", "password = x", "password = [entfernt]"},
      {"two spaces before equals stay", "password  = x", "password  = x"},
      {"longer word stays", "passwords=x", "passwords=x"},
      {"key inside a word stays", "x_key=1 keyboard=2 tokens=3", "x_key=1 keyboard=2 tokens=3"},
      {"query values", "token=abc&key=def", "token=[entfernt]&key=[entfernt]"},
      {"quoted value with space", "api_key: \"a b c\" rest", "api_key: \"[entfernt]\" rest"},
      {"German key and upper case", "PASSWORT=Sommer2024;", "PASSWORT=[entfernt];"},
      {"empty value stays", "token=&x", "token=&x"},
      {"value ends at brace and comma", "{secret=abc}, stream_key=k1,", "{secret=[entfernt]}, stream_key=[entfernt],"},
      {"value ends at Unicode space", "ingest_key=abc\xC2\xA0next", "ingest_key=[entfernt]\xC2\xA0next"},
      {"refresh and access tokens", "refresh_token=r1 access_token:a1", "refresh_token=[entfernt] access_token:[entfernt]"},
      {"key without separator", "token abc", "token abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The second pass below matters because the mark itself then stands where a value would, as in
    // `password=[entfernt]`, and must neither grow nor change.
    const std::string once = redact_secrets(c.input);
    EXPECT_EQ(once, c.expected);
    EXPECT_EQ(redact_secrets(once), once);  // a redacted text is a fixed point
  }
}

TEST(RedactSecrets, TrimWhiteSpace) {
  EXPECT_EQ(trim_white_space("  1.5.4  "), "1.5.4");
  // The ideographic space, no-break space and line separator count as white space at the ends,
  // while the space between x and y stays.
  EXPECT_EQ(trim_white_space("\t\n\xE3\x80\x80x y\xC2\xA0\xE2\x80\xA8"), "x y");
  EXPECT_EQ(trim_white_space(" \xC2\xA0 "), "");
  // Shares its first byte with the no-break space, so trimming has to compare whole characters
  // rather than single bytes.
  EXPECT_EQ(trim_white_space("\xC2\xA9"), "\xC2\xA9");  // © is no white space
}

// `n` counts repeats of `c`, not bytes: chars(2000, "ä") is 4000 bytes long in UTF-8. The fill
// constructor of std::string could not repeat such a character.
std::string chars(std::size_t n, const char* c = "a") {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += c;
  return s;
}

// The order is app, version, os, content, note. Each value passes the checks, so a case that
// changes one thing is refused for that alone.
DiagnosticUploadInput valid_input() { return {"Vestralink Quarn", "1.5.4", "linux", "log", std::nullopt}; }

TEST(DiagnosticUpload, Checks) {
  struct Case {
    const char* name;
    DiagnosticUploadInput input;
    std::optional<std::string_view> error;
  };
  // Works on a fresh copy for each case, so changes do not carry over from one to the next.
  auto with = [](auto change) {
    DiagnosticUploadInput input = valid_input();
    change(input);
    return input;
  };
  // Length limits count characters, so 2000 times `ä` passes despite its 4000 bytes; content is
  // limited in bytes, 4 * 1024 * 1024 = 4194304. The note is trimmed before it is counted: 2004
  // characters with four outer spaces pass. The literal with the C1 control is split because a
  // following `b` would be read as part of the hex escape.
  const std::vector<Case> cases = {
      {"valid", valid_input(), std::nullopt},
      {"note of 2000 characters", with([](auto& i) { i.note = chars(2000, "ä"); }), std::nullopt},
      {"note of 2001 characters", with([](auto& i) { i.note = chars(2001); }), kNoteTooLong},
      {"note trimmed to 2000", with([](auto& i) { i.note = "  " + chars(2000) + "  "; }), std::nullopt},
      {"content of 4 MiB", with([](auto& i) { i.content = std::string(4'194'304, 'x'); }), std::nullopt},
      {"content above 4 MiB", with([](auto& i) { i.content = std::string(4'194'305, 'x'); }), kInvalidContentSize},
      {"empty content", with([](auto& i) { i.content.clear(); }), kInvalidContentSize},
      {"label of 120 characters", with([](auto& i) { i.os = chars(120, "é"); }), std::nullopt},
      {"label of 121 characters", with([](auto& i) { i.os = chars(121); }), kInvalidLabel},
      {"label with tab", with([](auto& i) { i.app = "Vestralink\tQuarn"; }), kInvalidLabel},
      {"label with C1 control", with([](auto& i) { i.app = "a\xC2\x85" "b"; }), kInvalidLabel},
      {"label of spaces", with([](auto& i) { i.app_version = "   "; }), kInvalidLabel},
      {"note checked before content", with([](auto& i) {
         // Both the note and the content are at fault, and the note's error has to win.
         i.note = chars(2001);
         i.content.clear();
       }),
       kNoteTooLong},
      {"content checked before labels", with([](auto& i) {
         // Empty content together with an empty label must report the content.
         i.content.clear();
         i.app.clear();
       }),
       kInvalidContentSize},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = build_diagnostic_upload(c.input);
    if (c.error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *c.error);
    } else {
      EXPECT_TRUE(result.has_value());
    }
  }
}

TEST(DiagnosticUpload, TrimsAndRedacts) {
  // Outer spaces are put on the labels and the note, and a secret into both the content and the
  // note.
  DiagnosticUploadInput input{"  Vestralink Quarn ", "  1.5.4  ", "linux", "a token=abc b", "  password=x  "};
  const auto result = build_diagnostic_upload(input);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->app, "Vestralink Quarn");
  EXPECT_EQ(result->app_version, "1.5.4");
  EXPECT_EQ(result->content, "a token=[entfernt] b");
  // Shows both steps on one value: the outer spaces are gone and the password is replaced.
  EXPECT_EQ(result->note, "password=[entfernt]");

  input = valid_input();
  input.note = " \t ";
  // A note of nothing but white space becomes an absent note, not an empty string.
  EXPECT_EQ(build_diagnostic_upload(input)->note, std::nullopt);
}

}  // namespace
}  // namespace quarn::protocol
