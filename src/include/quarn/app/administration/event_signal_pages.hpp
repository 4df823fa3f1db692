#pragma once

// The event editor's signal-path page (its sources as cards: kind, channel layout or
// output format, device channels and gains) and its language-channel page (source,
// AI translation with voice and glossary). Both write straight into the draft.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "quarn/app/administration/event_editor_draft.hpp"

namespace quarn::app::administration {

void sources_section(EventEditorDraft& draft);
void channels_section(EventEditorDraft& draft, const RuntimeSnapshot& snapshot);

// The "network-layout" list: "Mono", "Stereo"; true when a different one was chosen.
// The list stays open after a choice.
bool output_format_items(event_config::OutputFormat& format);

// "KI-Übersetzung und Sprachausgabe": on makes the route a translation from its source
// with the voice "default" and nothing else; off a direct route from it.
void set_route_translation(event_config::ChannelRoute& route, bool translation);
// The synthesis model of a channel: its own pipeline's, else the server's default.
std::optional<std::string> channel_speech_model(const event_config::TranslationRoute& route,
                                                const RuntimeSnapshot& snapshot);
// The voices of the model in the channel's language (byte for byte), in list order;
// none when the catalogue has no list for the model.
std::optional<std::vector<event_config::VoiceChoice>> channel_voices(const std::optional<std::string>& model,
                                                                     const std::string& language,
                                                                     const RuntimeSnapshot& snapshot);

}  // namespace quarn::app::administration
