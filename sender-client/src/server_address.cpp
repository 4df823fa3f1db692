/*
 * Turns address text into a URL with no credentials, query, fragment or path beyond the root, or
 * fails with InvalidServer. It accepts https with a host and, if the caller allows it, http to a
 * loopback address. The name localhost is replaced before the scheme check, which recognises
 * loopback only in numeric form.
 */
#include "quarn/sender_client/server_address.hpp"

#include "quarn/core/unicode.hpp"

namespace quarn::sender_client {

namespace {

using core::ErrorKind;
using core::HostKind;

bool is_loopback_host(const core::Url& url) {
  if (url.host_kind() == HostKind::Ipv4) {
    const auto address = url.ipv4_address();
    return address && (*address >> 24) == 127;
  }
  if (url.host_kind() == HostKind::Ipv6) {
    static constexpr std::array<std::uint16_t, 8> kLoopback = {0, 0, 0, 0, 0, 0, 0, 1};
    const auto address = url.ipv6_address();
    return address && *address == kLoopback;
  }
  return false;
}

}  // namespace

std::expected<core::Url, ErrorKind> normalize_server_url(std::string_view text, bool allow_local_http) {
  const std::string_view trimmed = core::unicode::trim_white_space(text);
  auto parsed = core::Url::parse(trimmed);
  if (!parsed) return std::unexpected(ErrorKind::InvalidServer);
  core::Url url = std::move(*parsed);

  const bool http = url.scheme() == "http";
  if (allow_local_http && http && url.host_kind() == HostKind::Domain && url.host() == "localhost") {
    if (!url.set_host("127.0.0.1")) return std::unexpected(ErrorKind::InvalidServer);
  }

  bool accepted = false;
  if (url.scheme() == "https") {
    accepted = url.host_kind() != HostKind::None && url.host_kind() != HostKind::Empty;
  } else if (http) {
    accepted = allow_local_http && is_loopback_host(url);
  }
  if (!accepted) return std::unexpected(ErrorKind::InvalidServer);

  if (!url.username().empty() || url.has_password() || url.has_opaque_path() || url.path() != "/" ||
      url.query().has_value() || url.fragment().has_value()) {
    return std::unexpected(ErrorKind::InvalidServer);
  }
  return url;
}

}  // namespace quarn::sender_client
