/*
 * Parses the address of the signal service and builds the request targets and encodings used with
 * it. parse_signal_address accepts wss, or ws towards a loopback address, and stores the host
 * without brackets and the path without trailing slashes. signal_target and validate_target depend
 * on that form when they append their own path and query. percent_encode and base64_url prepare
 * values for the query.
 */
#include "quarn/room_client/signal_address.hpp"

#include <openssl/evp.h>

#include <fmt/format.h>

#include "quarn/core/url.hpp"

namespace quarn::room_client {

namespace {

bool is_unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

RoomError address_error(std::string detail) {
  return RoomError::signal_failure({.kind = SignalFailureKind::Address, .detail = std::move(detail)});
}

// Judges the address itself, without a name lookup: a host that yields neither an IPv4 nor an IPv6
// address is not loopback.
bool is_loopback_literal(const core::Url& url) {
  if (const auto v4 = url.ipv4_address()) return (*v4 >> 24) == 127;
  if (const auto v6 = url.ipv6_address()) {
    const std::array<std::uint16_t, 8> loopback{0, 0, 0, 0, 0, 0, 0, 1};
    return *v6 == loopback;
  }
  return false;
}

// Base path "/a" with the join-request path, suffix "/validate" and parameters "x=1" gives
// "/a/rtc/v1/validate?x=1". Parameters must already be encoded.
std::string build_target(const SignalAddress& address, SignalPath path, std::string_view suffix,
                         std::string_view parameters) {
  std::string target = address.base_path;
  target += path == SignalPath::JoinRequest ? "/rtc/v1" : "/rtc";
  target += suffix;
  if (!parameters.empty()) {
    target += '?';
    target += parameters;
  }
  return target;
}

}  // namespace

std::string SignalAddress::display() const {
  // The host is stored without brackets, so a colon can only come from an IPv6 address, which
  // needs them again in front of the port.
  const bool v6 = host.find(':') != std::string::npos;
  return fmt::format("{}://{}{}{}:{}", tls ? "wss" : "ws", v6 ? "[" : "", host, v6 ? "]" : "", port);
}

std::expected<SignalAddress, RoomError> parse_signal_address(std::string_view text) {
  const auto url = core::Url::parse(text);
  if (!url) return std::unexpected(address_error("not a URL"));
  const bool tls = url->scheme() == "wss";
  if (!tls && url->scheme() != "ws") return std::unexpected(address_error("scheme is not wss"));
  if (!tls && !is_loopback_literal(*url)) return std::unexpected(address_error("ws only towards loopback"));
  // Refused rather than dropped, since build_target adds its own query and the access token
  // travels in a header.
  if (!url->username().empty() || url->has_password() || url->query() || url->fragment()) {
    return std::unexpected(address_error("address carries more than scheme, host, port and path"));
  }
  auto host = url->host();
  if (!host || host->empty()) return std::unexpected(address_error("no host"));
  // "[::1]" has five characters; the three from index 1 are "::1".
  if (host->front() == '[') *host = host->substr(1, host->size() - 2);
  SignalAddress address{.tls = tls, .host = std::move(*host), .port = url->port_or_default(), .base_path = url->path()};
  while (address.base_path.ends_with('/')) address.base_path.pop_back();
  return address;
}

std::string signal_target(const SignalAddress& address, SignalPath path, std::string_view parameters) {
  return build_target(address, path, "", parameters);
}

std::string validate_target(const SignalAddress& address, SignalPath path, std::string_view parameters) {
  return build_target(address, path, "/validate", parameters);
}

// Writes upper case hex digits, a form without_secret relies on when it looks for an encoded
// secret.
std::string percent_encode(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (is_unreserved(c)) {
      out += c;
    } else {
      // The cast keeps bytes from 0x80 up in the range 0 to 255, so 0xE9 becomes "%E9" and not a
      // negative number.
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  return out;
}

std::string base64_url(std::string_view bytes) {
  // Four characters for each started group of three bytes: 1 byte needs 4, 4 bytes need 8.
  // EVP_EncodeBlock also writes a closing NUL, which falls on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  // Only the two letters of the URL alphabet are exchanged; the "=" padding stays, so callers
  // escape the result.
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

}  // namespace quarn::room_client
