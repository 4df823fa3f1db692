#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::core {

// Why a text is not a URL. Callers map every value to their own refusal; the reason
// only helps in tests and while debugging.
enum class UrlError : std::uint8_t {
  MissingScheme,      // relative text without a usable base
  UnsupportedScheme,  // "file:" URLs are not supported
  MissingHost,        // a special URL without host, or "user@" without host
  InvalidHost,        // domain, IPv4, IPv6 or opaque host refused
  InvalidPort,        // not only digits, or above 65535
};

// What kind of host a URL has. Empty is the empty host of a non-special URL ("srt://").
enum class HostKind : std::uint8_t { None, Domain, Ipv4, Ipv6, Opaque, Empty };

// A URL as the WHATWG URL Standard parses and serialises it, for the special schemes
// http, https, ws, wss and ftp and for every non-special scheme (srt, mailto, ...).
// "file:" URLs are refused. Hosts of special URLs go through IDNA (UTS #46 ToASCII,
// non-transitional) and the IPv4 and IPv6 parsers; hosts of other schemes are opaque
// (percent-encoded) unless written as [IPv6]. Text is UTF-8. Values are immutable
// except through the three setters, which behave like the standard's hostname,
// pathname and search setters.
class Url {
 public:
  // Parses `input` (relative to `base` when given; `base` must be a parsed URL).
  static std::expected<Url, UrlError> parse(std::string_view input, const Url* base = nullptr);

  std::string_view scheme() const { return scheme_; }  // lower case, without ":"
  bool is_special() const { return special_; }

  std::string_view username() const { return username_; }  // percent-encoded; empty when none
  // The standard keeps an empty password as "no password"; so does this class.
  bool has_password() const { return !password_.empty(); }
  std::optional<std::string_view> password() const;

  HostKind host_kind() const { return host_kind_; }
  // The serialised host ("example.com", "127.0.0.1", "[::1]", "" for an empty host);
  // absent when the URL has no host (HostKind::None).
  std::optional<std::string> host() const;
  // The address of an IPv4 host (first octet in the top byte), or of an IPv6 host.
  std::optional<std::uint32_t> ipv4_address() const;
  std::optional<std::array<std::uint16_t, 8>> ipv6_address() const;

  // The port written in the URL unless it was the scheme's default (which is dropped).
  std::optional<std::uint16_t> port() const { return port_; }
  // port(), else the scheme's default port, else 0.
  std::uint16_t port_or_default() const;

  bool has_opaque_path() const { return opaque_path_; }
  std::string path() const;                         // serialised path ("/a/b", or the opaque path)
  std::optional<std::string_view> query() const;    // without "?"; "" for a bare "?"
  std::optional<std::string_view> fragment() const; // without "#"; "" for a bare "#"

  std::string href() const;    // the whole URL as text
  std::string origin() const;  // "https://host:port" for http(s)/ws(s)/ftp, else "null"

  // Replaces the host like the standard's hostname setter: the port is kept, a ":" in
  // `host` refuses the change, text from the first "/", "?" or "#" on is ignored.
  // Returns false (and keeps the URL unchanged) when the host is refused or the URL
  // has an opaque path.
  bool set_host(std::string_view host);
  // Replaces the path like the standard's pathname setter (dot segments resolved,
  // "?" and "#" percent-encoded). No effect on a URL with an opaque path.
  void set_path(std::string_view path);
  // Replaces the query like the standard's search setter: nullopt or "" remove it,
  // one leading "?" is dropped, "#" is percent-encoded.
  void set_query(std::optional<std::string_view> query);

  friend bool operator==(const Url&, const Url&) = default;

 private:
  Url() = default;
  friend class UrlParser;

  std::string scheme_;
  bool special_ = false;
  std::string username_;
  std::string password_;
  HostKind host_kind_ = HostKind::None;
  std::string host_text_;  // domain or opaque host text
  std::uint32_t ipv4_ = 0;
  std::array<std::uint16_t, 8> ipv6_{};
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::string opaque_path_text_;
  std::vector<std::string> segments_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

}  // namespace quarn::core
