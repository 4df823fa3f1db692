#pragma once

// Checks on the server's AI catalogue, its voice lists and the pipeline a translated
// channel names. Each returns the English message of the first rule that fails.
// Language tags are compared ignoring ASCII case, model ids byte for byte.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/event_config/ai_catalog.hpp"
#include "quarn/event_config/pipeline_selection.hpp"
#include "quarn/event_config/text_rules.hpp"

namespace quarn::event_config {

// The lists `stt`, `translation` and `tts` in this order, each completely, then the
// catalogue's default pipeline (which must name available models).
CheckResult validate_ai_catalog(const AiCatalog& catalog);

// The `voices` map of a voice list, in ascending order of the model ids.
CheckResult validate_voice_catalog(const std::map<std::string, std::vector<VoiceChoice>>& voices);

// The selection names available models of the catalogue; with a listener language,
// the translation and synthesis models support it.
CheckResult check_pipeline_selection(const AiCatalog& catalog, const PipelineSelection& selection,
                                     std::optional<std::string_view> listener_language);

// check_pipeline_selection without a listener language, then the speech recognition
// model supports the source's language.
CheckResult check_pipeline_source_language(const AiCatalog& catalog, const PipelineSelection& selection,
                                           std::string_view source_language);

}  // namespace quarn::event_config
