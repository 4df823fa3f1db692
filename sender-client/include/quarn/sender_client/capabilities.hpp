#pragma once

// What a server offers, from its capabilities document: each feature is a member whose
// value is the version of that feature's interface. The document is read again for
// every check, so a server updated while the application runs is seen at once.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "quarn/core/json/value.hpp"
#include "quarn/event_config/enums.hpp"

namespace quarn::sender_client {

struct VersionTriple {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  friend constexpr auto operator<=>(const VersionTriple&, const VersionTriple&) = default;
};

// Exactly three dot-separated pieces of ASCII digits, no leading zero on a piece longer
// than one digit, each within 64 bits.
std::optional<VersionTriple> parse_version(std::string_view text);
bool version_at_least(std::string_view text, const VersionTriple& minimum);

// True when `document` is an object whose member `name` is the JSON number written as
// the non-negative integer 1 (not 1.0, not "1", not true).
bool member_is_version_one(const core::json::Value& document, std::string_view name);

// The network ingest profiles the server can receive, in the server's order: only with
// "network_ingest_version" 1 and an array of profiles; names that do not read and
// "icecast_listen" are skipped, and a repeat that directly follows is dropped.
std::vector<event_config::ImportProfile> parse_network_ingest_capability(const core::json::Value& document);

}  // namespace quarn::sender_client
