/*
 * Loads, checks and saves the audio preferences, which hold one scope of inputs and routes for
 * each combination of server, user and event space. store_audio_routes is a full cycle: it reads
 * the file, changes one scope, checks it and writes everything back. Loading and storing use the
 * same audio_scope_is_valid, and a single bad scope fails the whole load. save_audio_settings
 * itself checks nothing, so a caller that uses it directly must pass valid scopes.
 */
#include "quarn/app/profiles/audio_settings_file.hpp"

#include <algorithm>

#include "quarn/app/profiles/settings_folder.hpp"
#include "quarn/app/profiles/settings_file.hpp"
#include "quarn/core/json/json.hpp"

namespace quarn::app {

namespace {

using core::ErrorKind;

bool selection_is_valid(const Selection& selection) {
  if (selection.source_id.is_nil()) return false;
  if (selection.gain_db < kMinSelectionGainDb || selection.gain_db > kMaxSelectionGainDb) return false;
  const InputFormat& format = selection.profile.input;
  if (std::find(kSelectionSampleRates.begin(), kSelectionSampleRates.end(), format.sample_rate) ==
      kSelectionSampleRates.end()) {
    return false;
  }
  if (format.channels < 1 || format.channels > kMaxInputChannels) return false;
  const auto& channels = selection.input_channels;
  if (channels.empty() || channels.size() > 2) return false;
  for (const std::uint16_t channel : channels) {
    // Channel numbers count from zero: an input with 2 channels allows 0 and 1, and refuses 2.
    if (channel >= format.channels) return false;
  }
  // A pair must name two different channels, in either order: 1 and 0 pass, 1 and 1 do not.
  return channels.size() == 1 || channels[0] != channels[1];
}

}  // namespace

std::filesystem::path audio_settings_path() { return settings_dir() / kAudioSettingsFileName; }

// The address goes in as given, so two spellings of one server would lead to two scopes.
std::string scope_key(std::string_view server_url, const core::Uuid& user_id, const core::Uuid& event_space_id) {
  std::string key(server_url);
  key += ':';
  key += user_id.to_string();
  key += ':';
  key += event_space_id.to_string();
  return key;
}

bool audio_scope_is_valid(const Scope& scope) {
  // A scope may fill the list or the single input, not both.
  if (!scope.inputs.empty() && scope.input) return false;
  const std::vector<Selection> selections = scope_inputs(scope);
  if (selections.size() > kMaxScopeSelections) return false;
  for (std::size_t i = 0; i < selections.size(); ++i) {
    if (!selection_is_valid(selections[i])) return false;
    // Comparing with the earlier entries covers each pair once: for three selections 1-0, 2-0 and
    // 2-1. A source may appear only once in a scope.
    for (std::size_t j = 0; j < i; ++j) {
      if (selections[j].source_id == selections[i].source_id) return false;
    }
  }
  if (scope.routes.size() > kMaxScopeRoutes) return false;
  return std::all_of(scope.routes.begin(), scope.routes.end(), [](const auto& entry) {
    return entry.second.gain >= kMinRouteGainDb && entry.second.gain <= kMaxRouteGainDb;
  });
}

std::expected<Preferences, ErrorKind> load_audio_settings(const std::filesystem::path& path) {
  auto content = read_settings_file(path, kMaxAudioSettingsFileBytes);
  if (!content) return std::unexpected(content.error());
  // The inner optional is empty when there is no file, which gives empty preferences. A file of
  // zero bytes does hold a string and goes on to the JSON reader.
  if (!*content) return Preferences{};
  auto settings = core::json::read<Preferences>(**content);
  if (!settings) return std::unexpected(ErrorKind::PreferencesUnavailable);
  if (settings->scopes.size() > kMaxAudioScopes) return std::unexpected(ErrorKind::PreferencesUnavailable);
  for (const auto& [key, scope] : settings->scopes) {
    if (!audio_scope_is_valid(scope)) return std::unexpected(ErrorKind::PreferencesUnavailable);
  }
  return std::move(*settings);
}

std::string serialize_audio_settings(const Preferences& settings) {
  return core::json::write_text(settings, core::json::Layout::Indented);
}

std::expected<void, ErrorKind> save_audio_settings(const Preferences& settings, const std::filesystem::path& path) {
  return write_settings_file(path, serialize_audio_settings(settings));
}

std::expected<void, ErrorKind> store_audio_routes(const std::filesystem::path& path, const AudioScopeOwner& owner,
                                                  std::optional<std::vector<Selection>> inputs,
                                                  std::optional<RouteUpdate> route) {
  auto settings = load_audio_settings(path);
  // A file that cannot be loaded is left as it is; writing one fresh scope over it would lose the
  // others.
  if (!settings) return std::unexpected(settings.error());
  if (!owner.user_id) return std::unexpected(ErrorKind::Unauthorized);
  if (!owner.event_space_id) return std::unexpected(ErrorKind::NotFound);

  const std::string key = scope_key(owner.server_url, *owner.user_id, *owner.event_space_id);
  auto it = settings->scopes.find(key);
  if (it == settings->scopes.end()) {
    // The limit applies to new scopes only, so a full file still takes updates to the scopes it
    // has.
    if (settings->scopes.size() >= kMaxAudioScopes) return std::unexpected(ErrorKind::PreferencesUnavailable);
    it = settings->scopes.emplace(key, Scope{}).first;
  }
  Scope& scope = it->second;
  // No value leaves the inputs alone, while an empty list removes them. The single input is reset
  // because the check refuses it next to a filled list.
  if (inputs) {
    scope.inputs = std::move(*inputs);
    scope.input.reset();
  }
  // Replaces or adds this one route; the other routes of the scope stay.
  if (route) scope.routes.insert_or_assign(route->first, std::move(route->second));
  // A scope that the next load would refuse would make the whole file unusable, and
  // with it every other scope: such an update is refused before anything is written.
  if (!audio_scope_is_valid(scope)) return std::unexpected(ErrorKind::PreferencesUnavailable);
  return save_audio_settings(*settings, path);
}

}  // namespace quarn::app
