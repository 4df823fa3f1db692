/*
 * Checks the URL parser in two ways: a JSON table of expected getter values compared row by row,
 * and short hand-written rows for what those getters cannot show. The table test loads its rows,
 * parses each input with its optional base, flattens the result to Node-style strings and then
 * parses the href again. A row listed as a known difference is judged by that map and not by the
 * table. The other tests go through one helper that parses or reports a failure, and look at
 * absent versus empty parts, refusal reasons, resolution and the setters.
 */
#include "quarn/core/url.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quarn::core {
namespace {

// Rows of the committed table where Node's URL parser departs from the standard (or
// from ICU's UTS #46, which this parser uses); the parser keeps the standard's answer.
// The value is the href this parser gives, nullopt for a refusal.
const std::map<std::string, std::optional<std::string>> kKnownReferenceDifferences = {
    // A label that starts left-to-right and contains an Arabic letter breaks the Bidi
    // rule (RFC 5893 rule 5); ICU refuses it, Node's IDNA lets it through.
    {"https://a\u0627.com/", std::nullopt},  // U+0627 ARABIC LETTER ALEF, drawn like l
    // The path state turns a final ".." into an empty last segment, so the path is "/";
    // Node drops it to an empty path only when ".." is the first segment of a
    // non-special URL ("srt://host/a/.." gives "srt://host/" there too).
    {"srt://host/..", "srt://host/"},
};

// Node's URL getters, computed from the parsed URL.
struct Components {
  // The table test fills this by position, and all fields are strings, so a changed order would
  // still compile and compare the wrong parts.
  std::string href, origin, protocol, username, password, hostname, port, pathname, search, hash;
};

Components components_of(const Url& url) {
  Components c;
  c.href = url.href();
  c.origin = url.origin();
  c.protocol = std::string(url.scheme()) + ":";
  c.username = std::string(url.username());
  c.password = std::string(url.password().value_or(""));
  c.hostname = url.host().value_or("");
  // Tests whether a port is present, not its value, so an explicit port 0 becomes "0" and a
  // dropped default port becomes "".
  c.port = url.port() ? std::to_string(*url.port()) : "";
  c.pathname = url.path();
  c.search = url.query() && !url.query()->empty() ? "?" + std::string(*url.query()) : "";
  c.hash = url.fragment() && !url.fragment()->empty() ? "#" + std::string(*url.fragment()) : "";
  return c;
}

// QUARN_TEST_DATA must expand to a string literal, since it is joined to the file name at compile
// time. EXPECT is used because a fatal ASSERT cannot return from a function with a result; with no
// file, the JSON parser then throws on the empty text.
nlohmann::json load_table() {
  std::ifstream file(QUARN_TEST_DATA "/url_cases.json", std::ios::binary);
  EXPECT_TRUE(file.good()) << "url_cases.json not found";
  return nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(file), {}));
}

TEST(UrlTable, EveryRowMatchesTheReferenceParser) {
  const auto table = load_table();
  // Guards against an empty or cut-down table, with which the loop would pass while checking
  // little or nothing.
  ASSERT_GT(table.size(), 300u);
  int passed = 0;
  int known = 0;
  for (const auto& row : table) {
    const auto input = row.at("input").get<std::string>();
    const auto known_difference = kKnownReferenceDifferences.find(input);
    // The contains check has to come first: reading a missing key from a const JSON object with []
    // is undefined.
    SCOPED_TRACE("input: " + input + (row.contains("base") ? "  base: " + row["base"].get<std::string>() : ""));

    // Declared outside the if so that the base is still alive when its address goes to the parse
    // below.
    std::optional<Url> base;
    if (row.contains("base")) {
      auto parsed_base = Url::parse(row["base"].get<std::string>());
      ASSERT_TRUE(parsed_base.has_value()) << "base does not parse";
      base = *parsed_base;
    }
    const auto url = Url::parse(input, base ? &*base : nullptr);
    // Looked up before the table's own verdict, which these rows contradict. The key is the input
    // alone, so a base in the row plays no part in the match.
    if (known_difference != kKnownReferenceDifferences.end()) {
      EXPECT_EQ(url.has_value() ? std::optional(url->href()) : std::nullopt, known_difference->second);
      ++known;
      continue;
    }
    if (row.value("failure", false)) {
      // The message is evaluated only when the expectation fails, which is when url holds a value
      // to print.
      EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
      passed += url.has_value() ? 0 : 1;
      continue;
    }
    if (!url.has_value()) {
      // A non-fatal failure and continue, so that one refused row does not hide the results of the
      // rows after it.
      ADD_FAILURE() << "refused with reason " << static_cast<int>(url.error()) << ", expected "
                    << row.at("href").get<std::string>();
      continue;
    }
    const Components got = components_of(*url);
    // at() throws if a row that expects success lacks one of these keys, so such a row must carry
    // all ten.
    const Components want{row.at("href"), row.at("origin"), row.at("protocol"), row.at("username"),
                          row.at("password"), row.at("hostname"), row.at("port"), row.at("pathname"),
                          row.at("search"), row.at("hash")};
    EXPECT_EQ(got.href, want.href);
    EXPECT_EQ(got.origin, want.origin);
    EXPECT_EQ(got.protocol, want.protocol);
    EXPECT_EQ(got.username, want.username);
    EXPECT_EQ(got.password, want.password);
    EXPECT_EQ(got.hostname, want.hostname);
    EXPECT_EQ(got.port, want.port);
    EXPECT_EQ(got.pathname, want.pathname);
    EXPECT_EQ(got.search, want.search);
    EXPECT_EQ(got.hash, want.hash);
    // EXPECT_EQ gives no result back, so the comparison is repeated here just to count the row.
    const bool same = got.href == want.href && got.origin == want.origin && got.protocol == want.protocol &&
                      got.username == want.username && got.password == want.password &&
                      got.hostname == want.hostname && got.port == want.port && got.pathname == want.pathname &&
                      got.search == want.search && got.hash == want.hash;
    passed += same ? 1 : 0;

    // The text form is a fixed point: parsing it again gives the same URL.
    const auto again = Url::parse(got.href);
    // Fatal because the next lines dereference the result. No base is passed: an href is absolute
    // even when the input was relative.
    ASSERT_TRUE(again.has_value()) << got.href;
    EXPECT_EQ(again->href(), got.href);
    EXPECT_TRUE(*again == *url);
  }
  // Known differences are not counted as passed; when all is well the two numbers add up to the
  // table size.
  std::printf("url table: %d of %zu rows match, %d known differences kept\n", passed, table.size(), known);
}

Url parse_ok(std::string_view text, const Url* base = nullptr) {
  auto url = Url::parse(text, base);
  EXPECT_TRUE(url.has_value()) << text;
  return url.has_value() ? *url : *Url::parse("invalid:");
}

TEST(UrlParse, ReportsWhatTheOriginAndWebsiteChecksNeed) {
  const Url srt = parse_ok("SRT://Encoder.Example:9000/");
  EXPECT_EQ(srt.scheme(), "srt");
  EXPECT_FALSE(srt.is_special());
  EXPECT_EQ(srt.host_kind(), HostKind::Opaque);
  EXPECT_EQ(srt.host(), "Encoder.Example");  // opaque hosts keep their case
  EXPECT_EQ(srt.port(), 9000);
  EXPECT_EQ(srt.username(), "");
  EXPECT_FALSE(srt.password().has_value());
  EXPECT_EQ(srt.path(), "/");
  EXPECT_FALSE(srt.query().has_value());
  EXPECT_FALSE(srt.fragment().has_value());

  // A bare "?" or "#" leaves a part that is present but empty, unlike the URL above, where both
  // are absent.
  const Url bare_query = parse_ok("srt://host:9000?");
  ASSERT_TRUE(bare_query.query().has_value());
  EXPECT_EQ(*bare_query.query(), "");
  const Url bare_fragment = parse_ok("srt://host:9000#");
  ASSERT_TRUE(bare_fragment.fragment().has_value());
  EXPECT_EQ(*bare_fragment.fragment(), "");

  const Url zero = parse_ok("srt://host:0");
  EXPECT_EQ(zero.port(), 0);
  EXPECT_FALSE(parse_ok("srt://host").port().has_value());

  // An empty password after the colon counts as none, while an empty user name before a password
  // is kept as empty.
  const Url empty_password = parse_ok("https://user:@example.com/");
  EXPECT_EQ(empty_password.username(), "user");
  EXPECT_FALSE(empty_password.has_password());
  const Url with_password = parse_ok("https://:pw@example.com/");
  EXPECT_EQ(with_password.username(), "");
  EXPECT_EQ(with_password.password(), "pw");
}

TEST(UrlParse, HostKindsAndAddresses) {
  // The first octet is the highest byte: 127 is 0x7f and 53 is 0x35. In "0x7f.1" the last part
  // fills the remaining three bytes, giving 127.0.0.1.
  EXPECT_EQ(parse_ok("http://127.0.0.53:18080/").ipv4_address(), 0x7f000035u);
  EXPECT_EQ(parse_ok("http://0x7f.1/").ipv4_address(), 0x7f000001u);
  EXPECT_EQ(parse_ok("http://localhost/").host_kind(), HostKind::Domain);
  // A name is not resolved, so localhost has no address here; a loopback check by address alone
  // would miss it.
  EXPECT_FALSE(parse_ok("http://localhost/").ipv4_address().has_value());

  const Url loopback6 = parse_ok("http://[0:0::1]:18080/");
  EXPECT_EQ(loopback6.host_kind(), HostKind::Ipv6);
  EXPECT_EQ(loopback6.host(), "[::1]");
  EXPECT_EQ(loopback6.ipv6_address(), (std::array<std::uint16_t, 8>{0, 0, 0, 0, 0, 0, 0, 1}));
  const Url mapped = parse_ok("http://[::ffff:127.0.0.1]/");
  // The dotted tail is rewritten as two 16-bit groups: 127.0 becomes 7f00 and 0.1 becomes 1.
  EXPECT_EQ(mapped.host(), "[::ffff:7f00:1]");
  EXPECT_EQ(mapped.ipv6_address(), (std::array<std::uint16_t, 8>{0, 0, 0, 0, 0, 0xffff, 0x7f00, 1}));

  EXPECT_EQ(parse_ok("srt://").host_kind(), HostKind::Empty);
  EXPECT_EQ(parse_ok("srt:/x").host_kind(), HostKind::None);
  EXPECT_EQ(parse_ok("mailto:a@b").host_kind(), HostKind::None);
  EXPECT_TRUE(parse_ok("mailto:a@b").has_opaque_path());
}

TEST(UrlParse, PortsAndOrigins) {
  struct Row {
    std::string_view input;
    std::optional<std::uint16_t> port;
    std::uint16_t port_or_default;
    std::string_view origin;
  };
  // A port is dropped only when it is the default of its own scheme: 443 vanishes for https but
  // stays for http. Without a known default, port_or_default is 0, and srt origins are "null".
  const Row rows[] = {
      {"https://example.com/", std::nullopt, 443, "https://example.com"},
      {"https://example.com:443/", std::nullopt, 443, "https://example.com"},
      {"https://example.com:8443/", 8443, 8443, "https://example.com:8443"},
      {"http://example.com:443/", 443, 443, "http://example.com:443"},
      {"ws://h/", std::nullopt, 80, "ws://h"},
      {"wss://h:443/", std::nullopt, 443, "wss://h"},
      {"srt://h:9000", 9000, 9000, "null"},
      {"srt://h", std::nullopt, 0, "null"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.input));
    const Url url = parse_ok(row.input);
    EXPECT_EQ(url.port(), row.port);
    EXPECT_EQ(url.port_or_default(), row.port_or_default);
    EXPECT_EQ(url.origin(), row.origin);
  }
}

TEST(UrlParse, RefusalReasons) {
  struct Row {
    std::string_view input;
    UrlError error;
  };
  const Row rows[] = {
      {"api/v1/x", UrlError::MissingScheme},
      {"", UrlError::MissingScheme},
      {"file:///etc/passwd", UrlError::UnsupportedScheme},
      {"FILE://host/x", UrlError::UnsupportedScheme},
      {"https://", UrlError::MissingHost},
      {"https://user@/", UrlError::MissingHost},
      {"https://exa mple.com", UrlError::InvalidHost},
      {"https://ex%00ample.com", UrlError::InvalidHost},
      {"http://[::1", UrlError::InvalidHost},
      {"http://1.2.3.256/", UrlError::InvalidHost},
      {"https://xn--a.com/", UrlError::InvalidHost},
      {"https://example.com:65536/", UrlError::InvalidPort},
      {"https://example.com:99999999999999999999999999/", UrlError::InvalidPort},
      {"srt://host:9x", UrlError::InvalidPort},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.input));
    const auto url = Url::parse(row.input);
    ASSERT_FALSE(url.has_value());
    EXPECT_EQ(url.error(), row.error);
  }
  // A relative reference against a URL with an opaque path has nothing to resolve
  // against, except a bare fragment.
  const Url mail = parse_ok("mailto:a@b");
  EXPECT_EQ(Url::parse("x", &mail).error(), UrlError::MissingScheme);
  EXPECT_EQ(parse_ok("#top", &mail).href(), "mailto:a@b#top");
}

TEST(UrlResolve, ApiPathsAgainstServerBases) {
  struct Row {
    std::string_view base, relative, expected;
  };
  // The base loses its last segment before the relative path is added: "/a/b/c" with "../x" goes
  // to "/a/b/", then "/a/", then "/a/x". Surplus ".." stops at the root. "?n" keeps the path but
  // replaces the query, an empty reference drops only the fragment, and "//host/p" keeps just the
  // scheme, so credentials and port do not carry over.
  const Row rows[] = {
      {"https://example.com/", "api/v1/auth/login", "https://example.com/api/v1/auth/login"},
      {"https://example.com:8443/", "api/v1/event-spaces/a/broadcasts/b?limit=5",
       "https://example.com:8443/api/v1/event-spaces/a/broadcasts/b?limit=5"},
      {"http://127.0.0.1:18080/", "api/v1/x?q=a%20b", "http://127.0.0.1:18080/api/v1/x?q=a%20b"},
      {"http://[::1]:18080/", "api/v1/x", "http://[::1]:18080/api/v1/x"},
      {"https://example.com/a/b/c", "../x", "https://example.com/a/x"},
      {"https://example.com/a/b/c", "../../../../x", "https://example.com/x"},
      {"https://example.com/a/b?q#f", "?n", "https://example.com/a/b?n"},
      {"https://example.com/a/b?q#f", "#g", "https://example.com/a/b?q#g"},
      {"https://example.com/a/b?q#f", "", "https://example.com/a/b?q"},
      {"https://u:p@example.com:8443/a", "//host/p", "https://host/p"},
      {"https://example.com/a", "/x", "https://example.com/x"},
      {"https://example.com/a", "wss://other/x", "wss://other/x"},
      {"srt://host:9000/a/b", "c", "srt://host:9000/a/c"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.base) + " + " + std::string(row.relative));
    const Url base = parse_ok(row.base);
    EXPECT_EQ(parse_ok(row.relative, &base).href(), row.expected);
  }
}

// One URL is changed step after step, so each expected href builds on the last successful call;
// port 18080 must survive them all.
TEST(UrlSetters, SetHostReplacesOnlyTheHost) {
  Url url = parse_ok("http://localhost:18080/");
  EXPECT_TRUE(url.set_host("127.0.0.1"));
  EXPECT_EQ(url.href(), "http://127.0.0.1:18080/");
  EXPECT_EQ(url.host_kind(), HostKind::Ipv4);
  EXPECT_EQ(url.ipv4_address(), 0x7f000001u);

  EXPECT_TRUE(url.set_host("BÜCHER.de"));
  EXPECT_EQ(url.href(), "http://xn--bcher-kva.de:18080/");
  EXPECT_TRUE(url.set_host("[::1]"));
  EXPECT_EQ(url.href(), "http://[::1]:18080/");
  // Reading stops at the first "/", "?" or "#", so the rest is ignored. For the same reason "/x"
  // below counts as an empty host.
  EXPECT_TRUE(url.set_host("example.com/ignored?x#y"));
  EXPECT_EQ(url.href(), "http://example.com:18080/");

  // Refusals keep the URL as it was.
  for (std::string_view bad : {"", "host:1", "exa mple.com", "[::1", "ex%00ample", "1.2.3.256", "/x"}) {
    SCOPED_TRACE(std::string(bad));
    EXPECT_FALSE(url.set_host(bad));
    EXPECT_EQ(url.href(), "http://example.com:18080/");
  }

  Url srt = parse_ok("srt://old:9000");
  EXPECT_TRUE(srt.set_host("New.Host"));
  EXPECT_EQ(srt.href(), "srt://New.Host:9000");
  EXPECT_FALSE(srt.set_host(""));  // a port needs a host
  // A URL with an opaque path has no place for a host, so the call is refused and nothing changes.
  Url mail = parse_ok("mailto:a@b");
  EXPECT_FALSE(mail.set_host("x"));
  EXPECT_EQ(mail.href(), "mailto:a@b");
}

TEST(UrlSetters, SetPathAndQuery) {
  Url url = parse_ok("https://example.com/old?q#f");
  // "?" and "#" are path data here and get escaped, so they cannot start a query or fragment. The
  // ".." removes "a b", and the missing leading slash is added.
  url.set_path("api/v1/a b/../c?d#e");
  EXPECT_EQ(url.path(), "/api/v1/c%3Fd%23e");
  EXPECT_EQ(url.href(), "https://example.com/api/v1/c%3Fd%23e?q#f");
  // The text is \x\.\y: for https a backslash separates segments like a slash, and the "." segment
  // disappears.
  url.set_path("\\x\\.\\y");
  EXPECT_EQ(url.path(), "/x/y");
  url.set_path("");
  EXPECT_EQ(url.path(), "/");

  // One leading "?" is dropped. The apostrophe is escaped for https, but not for srt further down.
  url.set_query("?a=1&b=it's #x");
  EXPECT_EQ(url.query(), "a=1&b=it%27s%20%23x");
  EXPECT_EQ(url.href(), "https://example.com/?a=1&b=it%27s%20%23x#f");
  // "?" sets an empty query that still shows in the href, whereas an empty string removes the
  // query, as nullopt does.
  url.set_query("?");
  EXPECT_EQ(url.query(), "");
  EXPECT_EQ(url.href(), "https://example.com/?#f");
  url.set_query("");
  EXPECT_FALSE(url.query().has_value());
  url.set_query("x");
  url.set_query(std::nullopt);
  EXPECT_EQ(url.href(), "https://example.com/#f");

  Url srt = parse_ok("srt://host:9000");
  srt.set_path("/");
  EXPECT_EQ(srt.href(), "srt://host:9000/");
  srt.set_query("it's");
  EXPECT_EQ(srt.href(), "srt://host:9000/?it's");

  // An opaque path ignores set_path. Its trailing space stays while the query follows it, but goes
  // when the query is removed, as it would then end the href and be trimmed on the next parse.
  Url opaque = parse_ok("mailto:a b ?q");
  opaque.set_path("/x");
  EXPECT_EQ(opaque.path(), "a b ");
  opaque.set_query(std::nullopt);
  EXPECT_EQ(opaque.href(), "mailto:a b");
}

}  // namespace
}  // namespace quarn::core
