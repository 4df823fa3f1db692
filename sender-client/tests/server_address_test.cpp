/*
 * Checks how a typed server address becomes a canonical URL and how a server's Date header becomes
 * a running clock. The address tests compare the whole resulting href, or expect InvalidServer.
 * The clock tests follow one path: a date text is parsed, read_server_clock pairs it with a
 * monotonic instant, and server_now adds the time passed since that instant. All instants are made
 * up, so no result depends on the machine's own clock.
 */
#include "quarn/sender_client/server_address.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "quarn/sender_client/server_clock.hpp"

namespace quarn::sender_client {
namespace {

using core::ErrorKind;
using std::chrono::seconds;
using std::chrono::steady_clock;

struct AddressCase {
  const char* name;
  std::string input;
  std::optional<std::string> canonical;  // none: InvalidServer
  // Permission for plain http is on by default, so a refused http row without this field fails
  // because of its host or form, not for want of permission.
  bool allow_local_http = true;
};

// Plain http passes just for loopback hosts and with permission; https needs none. Anything beyond
// scheme, host and port is refused, even an empty query or fragment.
TEST(NormalizeServerUrl, Table) {
  const std::vector<AddressCase> cases = {
      {"plain https", "https://example.org", "https://example.org/"},
      {"trailing slash accepted", "https://example.org/", "https://example.org/"},
      {"spaces tabs and line breaks trimmed", " \t\nhttps://example.org/\r\n ", "https://example.org/"},
      {"no-break space trimmed", "\xC2\xA0https://example.org", "https://example.org/"},
      {"ideographic space trimmed", "https://example.org\xE3\x80\x80", "https://example.org/"},
      {"host lowered", "HTTPS://Example.ORG", "https://example.org/"},
      {"port kept", "https://example.org:8443", "https://example.org:8443/"},
      {"default port dropped", "https://example.org:443/", "https://example.org/"},
      {"https to an IP address", "https://192.0.2.10", "https://192.0.2.10/"},
      {"international host in ASCII form", "https://b\xC3\xBC" "cher.example", "https://xn--bcher-kva.example/"},
      {"localhost becomes 127.0.0.1", "http://localhost:18080", "http://127.0.0.1:18080/"},
      {"LOCALHOST in capitals too", "http://LOCALHOST:18080/", "http://127.0.0.1:18080/"},
      {"loopback default port", "http://127.0.0.1", "http://127.0.0.1/"},
      {"any 127 address", "http://127.0.0.53:8080", "http://127.0.0.53:8080/"},
      {"IPv6 loopback", "http://[::1]:18080", "http://[::1]:18080/"},
      {"IPv4 in other spellings", "http://0x7f.1:80", "http://127.0.0.1/"},
      {"https to localhost stays a name", "https://localhost", "https://localhost/"},
      {"bare host name", "example.org", std::nullopt},
      {"host and port without scheme", "localhost:18080", std::nullopt},
      {"empty", "", std::nullopt},
      {"only white space", " \t ", std::nullopt},
      {"other scheme", "ftp://example.org", std::nullopt},
      {"web socket scheme", "wss://example.org", std::nullopt},
      {"plain http to a domain", "http://example.org", std::nullopt},
      {"plain http to a private network", "http://192.168.1.10:18080", std::nullopt},
      {"IPv4-mapped loopback", "http://[::ffff:127.0.0.1]", std::nullopt},
      {"other IPv6", "http://[::2]", std::nullopt},
      {"local name that only starts like localhost", "http://localhost.example", std::nullopt},
      {"path segment", "https://example.org/api", std::nullopt},
      {"path with slash", "https://example.org/api/", std::nullopt},
      {"user name", "https://user@example.org", std::nullopt},
      {"user and password", "https://user:pw@example.org", std::nullopt},
      {"password only", "https://:pw@example.org", std::nullopt},
      {"query", "https://example.org/?a=1", std::nullopt},
      {"bare question mark", "https://example.org/?", std::nullopt},
      {"bare number sign", "https://example.org/#", std::nullopt},
      {"fragment", "https://example.org#top", std::nullopt},
      {"bad port", "https://example.org:99999", std::nullopt},
      {"plain http local without permission", "http://127.0.0.1:18080", std::nullopt, false},
      {"localhost without permission", "http://localhost:18080", std::nullopt, false},
      {"https without permission", "https://example.org", "https://example.org/", false},
      {"localhost path refused after rewrite", "http://localhost/x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto url = normalize_server_url(c.input, c.allow_local_http);
    if (c.canonical) {
      ASSERT_TRUE(url.has_value());
      EXPECT_EQ(url->href(), *c.canonical);
    } else {
      // The streamed text is evaluated only when the assertion fails, which is exactly when url
      // holds a value to print.
      ASSERT_FALSE(url.has_value()) << url->href();
      EXPECT_EQ(url.error(), ErrorKind::InvalidServer);
    }
  }
}

TEST(NormalizeServerUrl, CanonicalFormIsAFixedPoint) {
  for (const char* text : {"https://Example.org:443", "http://localhost:18080", "http://[::1]"}) {
    SCOPED_TRACE(text);
    const auto once = normalize_server_url(text, true);
    ASSERT_TRUE(once.has_value());
    const auto twice = normalize_server_url(once->href(), true);
    ASSERT_TRUE(twice.has_value());
    EXPECT_EQ(twice->href(), once->href());
  }
}

// Folds the parse result into optional text, so one comparison covers both the instant in UTC and
// a refusal.
std::optional<std::string> parsed_text(std::string_view date) {
  const auto t = parse_rfc2822_date(date);
  if (!t) return std::nullopt;
  return t->to_rfc3339();
}

TEST(ServerClock, Rfc2822Dates) {
  struct Case {
    const char* text;
    std::optional<std::string> utc;
  };
  // Offsets are subtracted to reach UTC: 12:30 at +0230 is 10:00, and 00:30 at -1000 is 10:30.
  // Seconds may be missing, the zone may not. A day name is optional but has to match the date,
  // and an offset with 60 minutes is refused.
  const std::vector<Case> cases = {
      {"Tue, 05 Mar 2024 10:00:00 GMT", "2024-03-05T10:00:00Z"},
      {"Tue, 5 Mar 2024 10:00:00 GMT", "2024-03-05T10:00:00Z"},
      {"05 Mar 2024 10:00:00 GMT", "2024-03-05T10:00:00Z"},
      {"tue, 05 mar 2024 10:00:00 gmt", "2024-03-05T10:00:00Z"},
      {"Tue, 05 Mar 2024 10:00 GMT", "2024-03-05T10:00:00Z"},
      {"Tue, 05 Mar 2024 12:30:00 +0230", "2024-03-05T10:00:00Z"},
      {"Tue, 05 Mar 2024 05:00:00 EST", "2024-03-05T10:00:00Z"},
      {"Tue, 05 Mar 2024 10:00:00 UT", "2024-03-05T10:00:00Z"},
      {"Tue, 05 Mar 2024 00:30:00 -1000", "2024-03-05T10:30:00Z"},
      {"Thu, 01 Jan 70 00:00:00 GMT", "1970-01-01T00:00:00Z"},
      {"Sat, 01 Jan 2000 00:00:00 +0000", "2000-01-01T00:00:00Z"},
      {"  Tue, 05 Mar 2024 10:00:00 GMT  ", "2024-03-05T10:00:00Z"},
      {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},  // RFC 850
      {"Sun Nov  6 08:49:37 1994", std::nullopt},        // asctime
      {"Tue, 05 Mar 2024 10:00:00 GMT extra", std::nullopt},
      {"Tue, 05 Mar 2024 10:00:00", std::nullopt},
      {"Wed, 05 Mar 2024 10:00:00 GMT", std::nullopt},   // wrong day name
      {"Tue, 31 Feb 2024 10:00:00 GMT", std::nullopt},
      {"Tue, 05 Mar 2024 24:00:00 GMT", std::nullopt},
      {"Tue, 05 Mar 2024 10:00:00 +0060", std::nullopt},
      {"2024-03-05T10:00:00Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parsed_text(c.text), c.utc);
  }
}

// Header names match in any letter case, and the first Date wins. Without a usable one there is no
// clock at all, rather than a guessed time.
TEST(ServerClock, ReadFromTheFirstDateHeader) {
  const auto at = steady_clock::time_point(seconds(1000));
  HttpHeaders headers;
  headers.add("Content-Type", "application/json");
  headers.add("Date", "Tue, 05 Mar 2024 10:00:00 GMT");
  // A day later than the first, so taking the last header instead would show up in the result.
  headers.add("date", "Wed, 06 Mar 2024 10:00:00 GMT");
  const auto clock = read_server_clock(headers, at);
  ASSERT_TRUE(clock.has_value());
  EXPECT_EQ(clock->server_time.to_rfc3339(), "2024-03-05T10:00:00Z");
  // The instant passed in is stored unchanged; server_now later measures from it.
  EXPECT_EQ(clock->read_at, at);

  EXPECT_FALSE(read_server_clock(HttpHeaders{}, at).has_value());
  // The first two values hold a valid date followed by a control character or by non-ASCII bytes,
  // and that alone has to spoil the header.
  for (const char* value : {"Tue, 05 Mar 2024 10:00:00 GMT\x01", "Tue, 05 Mar 2024 10:00:00 GMT \xC3\xA4",
                            "Sunday, 06-Nov-94 08:49:37 GMT", "garbage"}) {
    SCOPED_TRACE(value);
    HttpHeaders bad;
    bad.add("Date", value);
    EXPECT_FALSE(read_server_clock(bad, at).has_value());
  }
  // A tab is visible ASCII for this rule.
  HttpHeaders tabbed;
  // The tab stands in for the space after the comma, so the date parser must take it as a
  // separator too.
  tabbed.add("Date", "Tue,\t05 Mar 2024 10:00:00 GMT");
  EXPECT_TRUE(read_server_clock(tabbed, at).has_value());
}

// The result is the server time plus the monotonic time since the reading, never less than the
// server time. Without that floor, an instant 30 seconds early would give 09:59:30.
TEST(ServerClock, ExtrapolatesByTheMonotonicClock) {
  const auto read_at = steady_clock::time_point(seconds(500));
  HttpHeaders headers;
  headers.add("Date", "Tue, 05 Mar 2024 10:00:00 GMT");
  const auto clock = read_server_clock(headers, read_at);
  ASSERT_TRUE(clock.has_value());
  EXPECT_EQ(server_now(*clock, read_at + seconds(5)).to_rfc3339(), "2024-03-05T10:00:05Z");
  // 1,500,000 ns are 1,500 microseconds, so the fraction of a second must survive and is printed
  // with six digits.
  EXPECT_EQ(server_now(*clock, read_at + std::chrono::nanoseconds(1'500'000)).to_rfc3339(),
            "2024-03-05T10:00:00.001500Z");
  // A monotonic instant before the reading counts as no time passed.
  EXPECT_EQ(server_now(*clock, read_at - seconds(30)).to_rfc3339(), "2024-03-05T10:00:00Z");
  // The boundary between the two branches: zero elapsed time returns the server time itself.
  EXPECT_EQ(server_now(*clock, read_at).to_rfc3339(), "2024-03-05T10:00:00Z");
}

}  // namespace
}  // namespace quarn::sender_client
