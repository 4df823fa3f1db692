#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quarn/core/error_kind.hpp"
#include "quarn/core/uuid.hpp"
#include "quarn/protocol/server_profiles.hpp"

namespace quarn::app {

using protocol::LegacyPreferences;
using protocol::ServerProfile;
using protocol::ServerProfiles;

inline constexpr std::size_t kMaxServerProfiles = 20;
inline constexpr std::size_t kMaxProfileNameChars = 48;
// Bounds the read; a file the application wrote stays far below it.
inline constexpr std::size_t kMaxServerProfilesFileBytes = 1'048'576;
inline constexpr std::string_view kServerProfilesFileName = "server-profiles.json";
// The first built-in profile's address: plain HTTP to the local test server.
inline constexpr std::string_view kLocalServerAddress = "http://127.0.0.1:18080/";
inline constexpr std::string_view kProfileLoadFailedNotice =
    "Die gespeicherten Profile konnten nicht gelesen werden. Bitte die Einstellungsdatei prüfen; sie wurde "
    "erhalten.";

// The settings folder joined with "server-profiles.json".
std::filesystem::path server_profiles_path();

// Version 2, "Lokal" (the local test server, active) and "Web" (no address yet), each
// with a fresh random id.
ServerProfiles default_server_profiles();

// The checked set from the file (names trimmed, addresses normalised, the file itself
// left as it is), the default set when there is no file, or the migrated older form.
// Never writes. Failures: PreferencesUnavailable, or InvalidServer for an older file
// whose address is refused.
std::expected<ServerProfiles, core::ErrorKind> load_server_profiles(const std::filesystem::path& path);

// What a save did: wrote the file, or left it alone because the set stands in for a
// stored file that could not be read (`profile_load_failed`): that file is kept for the
// operator to repair, whoever asks to save (the profile editor, the runtime on sign-in
// and restore).
enum class ProfilesWrite { Written, Withheld };

// Writes the whole set pretty-printed through a temporary file and a rename. Every
// failure is PreferencesUnavailable and leaves the previous file untouched.
std::expected<ProfilesWrite, core::ErrorKind> save_server_profiles(const ServerProfiles& profiles,
                                                                   const std::filesystem::path& path);

// The file's text: two-space indentation, members in declared order, no final line feed.
std::string serialize_server_profiles(const ServerProfiles& profiles);

// The profile named by `active_id`. A held set always has it; a missing one stops the
// program ("validated profile selection").
const ServerProfile& active_profile(const ServerProfiles& profiles);

// Trimmed (Unicode White_Space), 1 to 48 characters, no control characters; else
// ProfileInvalid.
std::expected<std::string, core::ErrorKind> check_profile_name(std::string_view text);

// Trimmed; empty stays empty; otherwise the normalised server address (plain HTTP
// allowed to loopback hosts), or InvalidServer.
std::expected<std::string, core::ErrorKind> normalize_profile_address(std::string_view text);

// Changes the profile with `id` (keeping its id and place) or, without an id, appends a
// new one. Names must stay unique ignoring letter case (full Unicode lower-casing);
// at most 20 profiles. `active_id` is not touched. A failure changes nothing.
std::expected<void, core::ErrorKind> upsert_server_profile(ServerProfiles& profiles, std::optional<core::Uuid> id,
                                                           std::string_view name, std::string_view address);

// Whether the profile editor may apply edits: not while the set stands in for a file
// that could not be read.
inline bool profile_edits_allowed(const ServerProfiles& profiles) { return !profiles.profile_load_failed; }

// What the login screen starts with: the loaded set, or after a failed load the default
// set marked `profile_load_failed` together with the notice to show.
struct ProfileState {
  ServerProfiles profiles;
  std::optional<std::string> notice;
};
ProfileState open_server_profiles(const std::filesystem::path& path);

}  // namespace quarn::app
