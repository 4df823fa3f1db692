#pragma once

#include <expected>
#include <string_view>

#include "quarn/core/error_kind.hpp"
#include "quarn/core/url.hpp"

namespace quarn::sender_client {

// The address rule of every server address the operator gives: white space (Unicode
// White_Space) trimmed at both ends, parsed as an absolute URL, then accepted only as
// HTTPS to any host or, with `allow_local_http`, plain HTTP to a loopback host
// (127.x.x.x or [::1]; "localhost" becomes 127.0.0.1). User information, a path other
// than "/", a query or a fragment (also empty ones) are refused. Every refusal is
// InvalidServer. The URL's text form is the canonical base address.
std::expected<core::Url, core::ErrorKind> normalize_server_url(std::string_view text, bool allow_local_http);

}  // namespace quarn::sender_client
