#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn/core/error_kind.hpp"
#include "quarn/core/uuid.hpp"
#include "quarn/protocol/audio_settings.hpp"

namespace quarn::app {

using protocol::DeviceProfile;
using protocol::InputFormat;
using protocol::Preferences;
using protocol::SavedRoute;
using protocol::Scope;
using protocol::Selection;
using protocol::Target;
using protocol::scope_inputs;

inline constexpr std::string_view kAudioSettingsFileName = "audio.json";
inline constexpr std::size_t kMaxAudioSettingsFileBytes = 1'048'576;
inline constexpr std::size_t kMaxAudioScopes = 256;
inline constexpr std::size_t kMaxScopeSelections = 32;
inline constexpr std::size_t kMaxScopeRoutes = 32;
inline constexpr std::int16_t kMinSelectionGainDb = -24;
inline constexpr std::int16_t kMaxSelectionGainDb = 36;
inline constexpr std::int16_t kMinRouteGainDb = -60;
inline constexpr std::int16_t kMaxRouteGainDb = 6;
inline constexpr std::uint16_t kMaxInputChannels = 32;
inline constexpr std::array<std::uint32_t, 11> kSelectionSampleRates = {8000,  16000, 22050,  24000,  32000, 44100,
                                                                        48000, 88200, 96000, 176400, 192000};

// The settings folder joined with "audio.json".
std::filesystem::path audio_settings_path();

// "{server base address}:{user id}:{event space id}", ids lower-case hyphenated. Only
// ever compared whole (the address holds colons of its own).
std::string scope_key(std::string_view server_url, const core::Uuid& user_id, const core::Uuid& event_space_id);

// The checked settings; empty when there is no file. Every refusal (unreadable, beyond
// 1 MiB, not a Preferences record, a check failed) is PreferencesUnavailable; nothing
// is repaired or dropped. Never writes.
std::expected<Preferences, core::ErrorKind> load_audio_settings(const std::filesystem::path& path);

// The checks every load applies to one scope.
bool audio_scope_is_valid(const Scope& scope);

// Writes the whole file pretty-printed through a temporary file and a rename; every
// failure is PreferencesUnavailable and leaves the previous file untouched.
std::expected<void, core::ErrorKind> save_audio_settings(const Preferences& settings,
                                                         const std::filesystem::path& path);

// The file's text: two-space indentation, members in declared order, no final line feed.
std::string serialize_audio_settings(const Preferences& settings);

// Whose scope an update concerns: the runtime's current server address, signed-in user
// and selected event space.
struct AudioScopeOwner {
  std::string server_url;
  std::optional<core::Uuid> user_id;
  std::optional<core::Uuid> event_space_id;
};

// A route update: the route id and its new saved form.
using RouteUpdate = std::pair<core::Uuid, SavedRoute>;

// Reads the file fresh, changes the owner's scope (a new selection list replaces
// `inputs` and drops `input`; a route update replaces or adds one route) and writes the
// whole file. Without a user: Unauthorized; without an event space: NotFound; a new
// scope beyond 256, or a changed scope that the load checks would refuse:
// PreferencesUnavailable (nothing is evicted). A failure writes nothing.
std::expected<void, core::ErrorKind> store_audio_routes(const std::filesystem::path& path,
                                                        const AudioScopeOwner& owner,
                                                        std::optional<std::vector<Selection>> inputs,
                                                        std::optional<RouteUpdate> route);

}  // namespace quarn::app
