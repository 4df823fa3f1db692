#pragma once

// The records of the server profiles file ("server-profiles.json") and of its older
// single-address form.

#include <cstdint>
#include <string>
#include <vector>

#include "quarn/core/json/core_types.hpp"
#include "quarn/core/json/record.hpp"
#include "quarn/core/uuid.hpp"

namespace quarn::protocol {

namespace json = core::json;

// One server: its identity, the name in the profile picker and its base address in
// normalised form (empty while none has been entered).
struct ServerProfile {
  core::Uuid id;
  std::string name;
  std::string server_url;
  friend bool operator==(const ServerProfile&, const ServerProfile&) = default;
};
constexpr auto json_schema(json::Tag<ServerProfile>) {
  return json::record<ServerProfile>("ServerProfile", json::Unknown::Refuse, json::req("id", &ServerProfile::id),
                                     json::req("name", &ServerProfile::name),
                                     json::req("server_url", &ServerProfile::server_url));
}

inline constexpr std::uint8_t kServerProfilesVersion = 2;

// The whole file. `profile_load_failed` is no part of the file: it marks a set that
// stands in for a stored file that could not be read, so that nothing writing the set
// back replaces that file (see save_server_profiles).
struct ServerProfiles {
  std::uint8_t version = kServerProfilesVersion;
  core::Uuid active_id;
  std::vector<ServerProfile> profiles;
  bool profile_load_failed = false;
  friend bool operator==(const ServerProfiles&, const ServerProfiles&) = default;
};
constexpr auto json_schema(json::Tag<ServerProfiles>) {
  return json::record<ServerProfiles>("ServerProfiles", json::Unknown::Refuse,
                                      json::req("version", &ServerProfiles::version),
                                      json::req("active_id", &ServerProfiles::active_id),
                                      json::req("profiles", &ServerProfiles::profiles));
}

// The older content of the same file: one server address. Read for migration only.
struct LegacyPreferences {
  std::string server_url;
  friend bool operator==(const LegacyPreferences&, const LegacyPreferences&) = default;
};
constexpr auto json_schema(json::Tag<LegacyPreferences>) {
  return json::record<LegacyPreferences>("LegacyPreferences", json::Unknown::Refuse,
                                         json::req("server_url", &LegacyPreferences::server_url));
}

}  // namespace quarn::protocol
