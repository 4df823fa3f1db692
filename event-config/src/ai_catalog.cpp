/*
 * Reads catalogue records from JSON text by naming the wanted type to json::read; a failure comes
 * back as the ReadError in the result, which callers must test first.
 */
#include "quarn/event_config/ai_catalog.hpp"

namespace quarn::event_config {

std::expected<AiCatalog, json::ReadError> read_ai_catalog(std::string_view text) {
  return json::read<AiCatalog>(text);
}

std::expected<AdapterModel, json::ReadError> read_adapter_model(std::string_view text) {
  return json::read<AdapterModel>(text);
}

std::expected<VoiceCatalog, json::ReadError> read_voice_catalog(std::string_view text) {
  return json::read<VoiceCatalog>(text);
}

std::expected<VoiceChoice, json::ReadError> read_voice_choice(std::string_view text) {
  return json::read<VoiceChoice>(text);
}

}  // namespace quarn::event_config
