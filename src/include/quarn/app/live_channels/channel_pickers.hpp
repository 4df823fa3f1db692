#pragma once

// The drop-down lists of the new-channel dialog and its section "KI-Verarbeitung": the
// provider policy, one model picker per AI stage and the voice. Every list follows one
// choice rule: an entry shows selected when its value is the current one; clicking an
// entry with another value stores it and reports a change; clicking the selected entry
// changes nothing. Every entry closes the list.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/app/live_channels/live_channel_draft.hpp"
#include "quarn/event_config/ai_catalog.hpp"
#include "quarn/event_config/event_config.hpp"

namespace quarn::app {

struct RuntimeSnapshot;

inline constexpr std::string_view kChooseModel = "Bitte auswählen";
inline constexpr std::string_view kDefaultVoice = "default";

// The available models of one stage, by label; true when the choice changed `current`.
bool stage_model_items(const std::vector<event_config::AdapterModel>& models, std::string& current);
// The event's sources, by label; true when the choice changed `current`.
bool live_source_items(const std::vector<event_config::InputSource>& sources, Uuid& current);

// The closed text of a stage picker: the label of the first model with exactly this
// id (available or not), else "Bitte auswählen".
std::string_view stage_model_text(const std::vector<event_config::AdapterModel>& models, std::string_view id);

// The speech-synthesis model whose voices are offered: the custom choice, else the
// catalogue's default; none without either.
std::optional<std::string> voice_model_in_effect(const LiveChannelDraft& draft, const RuntimeSnapshot& snapshot);

enum class VoiceEntryKind : std::uint8_t { standard, catalogue, other };
struct VoiceEntry {
  VoiceEntryKind kind = VoiceEntryKind::standard;
  std::string label;
  std::string voice_id;  // the value stored (catalogue voices only)
  bool selected = false;
};
// "Standardstimme", the catalogue's voices of the model in effect whose language is the
// channel's (ASCII case-insensitive), in catalogue order, then "Andere Stimme …".
std::vector<VoiceEntry> voice_entries(const LiveChannelDraft& draft, const RuntimeSnapshot& snapshot);
// What the closed voice picker shows.
std::string voice_field_text(const LiveChannelDraft& draft);
// Applies a chosen entry to the draft.
void choose_voice(LiveChannelDraft& draft, const VoiceEntry& entry);

// The section "KI-Verarbeitung", drawn inside the dialog's scroll content.
void channel_ai_section(LiveChannelDraft& draft, const RuntimeSnapshot& snapshot);

}  // namespace quarn::app
