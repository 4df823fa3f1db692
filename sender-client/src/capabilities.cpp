/*
 * Reads version strings and the server's capability document without any network access: malformed
 * input gives no value, false or an empty list rather than an error. The ingest list is read only
 * after its version member passes the same integer-1 check that the gates use.
 */
#include "quarn/sender_client/capabilities.hpp"

#include <charconv>

#include "quarn/core/json/json.hpp"

namespace quarn::sender_client {

namespace json = core::json;
using event_config::ImportProfile;

std::optional<VersionTriple> parse_version(std::string_view text) {
  std::uint64_t parts[3] = {};
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::string_view piece = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Testing count before parts is written keeps a fourth piece out of the array; the empty-piece
    // test refuses "1..2" and "1.2.".
    if (count == 3 || piece.empty()) return std::nullopt;
    for (char c : piece) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    if (piece.size() > 1 && piece.front() == '0') return std::nullopt;
    auto res = std::from_chars(piece.data(), piece.data() + piece.size(), parts[count]);
    // A number too large for 64 bits fails here.
    if (res.ec != std::errc() || res.ptr != piece.data() + piece.size()) return std::nullopt;
    ++count;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (count != 3) return std::nullopt;
  return VersionTriple{parts[0], parts[1], parts[2]};
}

bool version_at_least(std::string_view text, const VersionTriple& minimum) {
  // Text that does not parse counts as too old.
  auto version = parse_version(text);
  return version && *version >= minimum;
}

bool member_is_version_one(const json::Value& document, std::string_view name) {
  const json::Value* member = document.find(name);
  return member && member->kind() == json::Value::Kind::Unsigned && member->as_unsigned() == 1;
}

std::vector<ImportProfile> parse_network_ingest_capability(const json::Value& document) {
  std::vector<ImportProfile> profiles;
  if (!member_is_version_one(document, "network_ingest_version")) return profiles;
  const json::Value* list = document.find("network_ingest_profiles");
  if (!list || !list->is_array()) return profiles;
  for (const json::Value& element : list->as_array()) {
    auto profile = json::read_value<ImportProfile>(element);
    // Elements that cannot be read are skipped, so one unknown profile does not cost the rest.
    if (!profile || *profile == ImportProfile::IcecastListen) continue;
    // Compared with the last kept profile only: A, A, B gives A, B, but A, B, A stays whole.
    if (!profiles.empty() && profiles.back() == *profile) continue;
    profiles.push_back(*profile);
  }
  return profiles;
}

}  // namespace quarn::sender_client
