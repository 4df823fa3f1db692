/*
 * Keeps the list of server profiles: reads it from JSON, checks it, edits it and writes it back,
 * with one profile marked active by its id. Loading and editing both pass names and addresses
 * through check_profile_name and normalize_profile_address, so the list holds them in one form.
 * open_server_profiles turns a failed load into defaults with profile_load_failed set, and
 * save_server_profiles then withholds the write, which keeps the unreadable file on disk.
 * active_profile relies on active_id naming a listed profile, which check_loaded enforces.
 */
#include "quarn/app/profiles/server_profiles.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <vector>

#include "quarn/app/profiles/settings_folder.hpp"
#include "quarn/app/diagnostics/crash_hook.hpp"
#include "quarn/app/profiles/settings_file.hpp"
#include "quarn/core/json/json.hpp"
#include "quarn/core/unicode.hpp"
#include "quarn/core/utf8.hpp"
#include "quarn/sender_client/server_address.hpp"

namespace quarn::app {

namespace {

using core::ErrorKind;
using core::Uuid;

constexpr std::string_view kLocalProfileName = "Lokal";
constexpr std::string_view kWebProfileName = "Web";
constexpr std::string_view kPlainHttpPrefix = "http://";

// Covers both control ranges and DEL: 0x1F, 0x7F and 0x9F count, 0x20 and 0xA0 do not.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Full Unicode lower-casing (root locale: a final capital sigma becomes the final small
// sigma), the comparison form of profile names.
std::string lower_name(std::string_view name) {
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  icu::UnicodeString lower = text;
  lower.toLower(icu::Locale::getRoot());
  std::string out;
  lower.toUTF8String(out);
  return out;
}

// Names and addresses in their checked forms, unique ids and names, a valid active id.
std::expected<ServerProfiles, ErrorKind> check_loaded(ServerProfiles loaded) {
  if (loaded.version != protocol::kServerProfilesVersion || loaded.profiles.empty() ||
      loaded.profiles.size() > kMaxServerProfiles) {
    return std::unexpected(ErrorKind::PreferencesUnavailable);
  }
  std::vector<std::string> lower_names;
  for (std::size_t i = 0; i < loaded.profiles.size(); ++i) {
    ServerProfile& profile = loaded.profiles[i];
    auto name = check_profile_name(profile.name);
    auto address = normalize_profile_address(profile.server_url);
    if (!name || !address) return std::unexpected(ErrorKind::PreferencesUnavailable);
    // The checked forms replace the stored ones, so a name saved with blanks around it leaves here
    // trimmed.
    profile.name = std::move(*name);
    profile.server_url = std::move(*address);
    for (std::size_t j = 0; j < i; ++j) {
      if (loaded.profiles[j].id == profile.id) return std::unexpected(ErrorKind::PreferencesUnavailable);
    }
    // Compared after trimming and lower-casing: "Studio" and "STUDIO" clash, and the whole file is
    // refused.
    std::string lower = lower_name(profile.name);
    if (std::find(lower_names.begin(), lower_names.end(), lower) != lower_names.end()) {
      return std::unexpected(ErrorKind::PreferencesUnavailable);
    }
    lower_names.push_back(std::move(lower));
  }
  // An unknown active id is refused here because active_profile would panic on it later.
  const bool active_known = std::any_of(loaded.profiles.begin(), loaded.profiles.end(),
                                        [&](const ServerProfile& p) { return p.id == loaded.active_id; });
  if (!active_known) return std::unexpected(ErrorKind::PreferencesUnavailable);
  return loaded;
}

// Starts from the default pair and puts the old address into one of its two profiles, which
// becomes active. An empty address leaves the defaults untouched, with the local profile active.
std::expected<ServerProfiles, ErrorKind> migrate_legacy(const LegacyPreferences& legacy) {
  auto address = normalize_profile_address(legacy.server_url);
  if (!address) return std::unexpected(address.error());
  ServerProfiles profiles = default_server_profiles();
  if (!address->empty()) {
    // A plain http address goes to index 0, the local profile, and any other to index 1, the web
    // profile. This depends on the order in which default_server_profiles adds them.
    const bool local = address->size() >= kPlainHttpPrefix.size() && address->starts_with(kPlainHttpPrefix);
    ServerProfile& target = profiles.profiles[local ? 0 : 1];
    target.server_url = std::move(*address);
    profiles.active_id = target.id;
  }
  return profiles;
}

}  // namespace

std::filesystem::path server_profiles_path() { return settings_dir() / kServerProfilesFileName; }

// Each call creates new ids, so two default lists do not match by id. The web profile starts
// without an address, which normalize_profile_address accepts.
ServerProfiles default_server_profiles() {
  ServerProfiles profiles;
  profiles.version = protocol::kServerProfilesVersion;
  profiles.profiles.push_back(ServerProfile{Uuid::new_v4(), std::string(kLocalProfileName),
                                            std::string(kLocalServerAddress)});
  profiles.profiles.push_back(ServerProfile{Uuid::new_v4(), std::string(kWebProfileName), std::string()});
  profiles.active_id = profiles.profiles.front().id;
  return profiles;
}

std::expected<ServerProfiles, ErrorKind> load_server_profiles(const std::filesystem::path& path) {
  auto content = read_settings_file(path, kMaxServerProfilesFileBytes);
  if (!content) return std::unexpected(content.error());
  if (!*content) return default_server_profiles();
  // The current form is tried first, and its verdict is final: a file that reads as current but
  // fails the check is not tried as the older form.
  if (auto read = core::json::read<ServerProfiles>(**content)) return check_loaded(std::move(*read));
  // Not the current form: perhaps the older single-address file.
  auto legacy = core::json::read<LegacyPreferences>(**content);
  if (!legacy) return std::unexpected(ErrorKind::PreferencesUnavailable);
  // The migrated list exists only in memory until a caller saves it.
  return migrate_legacy(*legacy);
}

std::string serialize_server_profiles(const ServerProfiles& profiles) {
  return core::json::write_text(profiles, core::json::Layout::Indented);
}

std::expected<ProfilesWrite, ErrorKind> save_server_profiles(const ServerProfiles& profiles,
                                                             const std::filesystem::path& path) {
  // Withheld is returned as a value, not as an error, so a caller has to look at it to learn that
  // nothing was written.
  if (profiles.profile_load_failed) return ProfilesWrite::Withheld;
  auto written = write_settings_file(path, serialize_server_profiles(profiles));
  if (!written) return std::unexpected(written.error());
  return ProfilesWrite::Written;
}

// The reference points into the given list: it must not outlive that list, and adding a profile
// can invalidate it.
const ServerProfile& active_profile(const ServerProfiles& profiles) {
  const auto it = std::find_if(profiles.profiles.begin(), profiles.profiles.end(),
                               [&](const ServerProfile& p) { return p.id == profiles.active_id; });
  if (it == profiles.profiles.end()) panic("validated profile selection");
  return *it;
}

// Returns the trimmed name. The length counts characters, not bytes: "Zürich" is 6 characters in 7
// bytes of UTF-8. Text of blanks alone counts 0 and is refused.
std::expected<std::string, ErrorKind> check_profile_name(std::string_view text) {
  if (!core::utf8::is_valid(text)) return std::unexpected(ErrorKind::ProfileInvalid);
  const std::string_view name = core::unicode::trim_white_space(text);
  const std::size_t chars = core::utf8::count_scalars(name);
  if (chars == 0 || chars > kMaxProfileNameChars) return std::unexpected(ErrorKind::ProfileInvalid);
  std::size_t pos = 0;
  while (pos < name.size()) {
    // decode moves pos past the character it read, which is what ends the loop.
    const auto c = core::utf8::decode(name, pos);
    if (!c || is_control(*c)) return std::unexpected(ErrorKind::ProfileInvalid);
  }
  return std::string(name);
}

std::expected<std::string, ErrorKind> normalize_profile_address(std::string_view text) {
  const std::string_view trimmed = core::unicode::trim_white_space(text);
  // A profile may have no address yet, so empty text is a valid result and not an error.
  if (trimmed.empty()) return std::string();
  auto url = sender_client::normalize_server_url(trimmed, true);
  if (!url) return std::unexpected(url.error());
  return url->href();
}

// With an id it edits that profile, without one it adds a new one. All checks come before the
// first change, so a refused call leaves the list as it was. An added profile does not become
// active.
std::expected<void, ErrorKind> upsert_server_profile(ServerProfiles& profiles, std::optional<Uuid> id,
                                                     std::string_view name, std::string_view address) {
  auto checked_name = check_profile_name(name);
  if (!checked_name) return std::unexpected(ErrorKind::ProfileInvalid);
  auto checked_address = normalize_profile_address(address);
  if (!checked_address) return std::unexpected(checked_address.error());

  const std::string lower = lower_name(*checked_name);
  for (const ServerProfile& profile : profiles.profiles) {
    // The edited profile is not compared with itself; otherwise changing "web" to "Web" would be
    // refused.
    if (id && profile.id == *id) continue;
    if (lower_name(profile.name) == lower) return std::unexpected(ErrorKind::ProfileInvalid);
  }
  if (id) {
    const auto it = std::find_if(profiles.profiles.begin(), profiles.profiles.end(),
                                 [&](const ServerProfile& p) { return p.id == *id; });
    // An id that is not in the list is an error and does not lead to a new profile.
    if (it == profiles.profiles.end()) return std::unexpected(ErrorKind::ProfileInvalid);
    it->name = std::move(*checked_name);
    it->server_url = std::move(*checked_address);
    return {};
  }
  // Only adding is limited; a full list can still be edited.
  if (profiles.profiles.size() >= kMaxServerProfiles) return std::unexpected(ErrorKind::ProfileInvalid);
  profiles.profiles.push_back(ServerProfile{Uuid::new_v4(), std::move(*checked_name), std::move(*checked_address)});
  return {};
}

ProfileState open_server_profiles(const std::filesystem::path& path) {
  ProfileState state;
  // A missing file also takes this path, since loading it yields the defaults; the failure flag is
  // not set and the first save goes through.
  if (auto loaded = load_server_profiles(path)) {
    state.profiles = std::move(*loaded);
    return state;
  }
  state.profiles = default_server_profiles();
  state.profiles.profile_load_failed = true;
  state.notice = std::string(kProfileLoadFailedNotice);
  return state;
}

}  // namespace quarn::app
