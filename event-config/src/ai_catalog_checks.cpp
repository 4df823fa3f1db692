/*
 * Checks a catalogue of models and voices, and checks that a pipeline selection names models the
 * catalogue can offer. A CheckResult converts to true when it holds a message, so `if (auto failed
 * = ...)` is the failure path and the first failure ends the check. The catalogue check goes
 * through the three model lists and then hands a default pipeline to the same selection helper
 * that the two public pipeline checks use. Those two differ in the language tested: the listener
 * language concerns translation and speech synthesis, the source language speech recognition.
 */
#include "quarn/event_config/ai_catalog_checks.hpp"
#include "quarn/event_config/text_rules.hpp"

#include <cstddef>
#include <set>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "check_messages.hpp"

namespace quarn::event_config {
namespace {

// Counted for each stage's list separately. The limit itself is allowed: 32 models pass, 33 fail.
constexpr std::size_t kMaxModels = 32;
constexpr std::size_t kMaxModelLanguages = 32;
constexpr std::size_t kMaxVoiceModels = 32;
constexpr std::size_t kMaxVoices = 512;

// An empty language list means the model supports every language.
bool supports_language(const AdapterModel& model, std::string_view language) {
  if (model.languages.empty()) return true;
  for (const std::string& tag : model.languages) {
    // Whole tags are compared, ignoring case: "DE" matches "de", but a model listing only "de"
    // does not support "de-AT".
    if (same_language_tag(tag, language)) return true;
  }
  return false;
}

// Returns a pointer into `models`, valid while that vector stays unchanged. A listed model that is
// not available gives null just like an unknown id, so callers report both alike.
const AdapterModel* find_available(const std::vector<AdapterModel>& models, std::string_view id) {
  for (const AdapterModel& model : models) {
    if (model.id == id && model.available) return &model;
  }
  return nullptr;
}

CheckResult check_model_list(const std::vector<AdapterModel>& models) {
  if (models.size() > kMaxModels) return messages::kTooManyAdapters;
  // Holds views of the model ids, not copies, which works because the list outlives this call and
  // is not changed. The set is new for each list, so one id may appear in two stages.
  std::unordered_set<std::string_view> ids;
  for (const AdapterModel& model : models) {
    if (!is_model_identifier(model.id) || !is_model_identifier(model.adapter)) return messages::kModelIdentifier;
    if (auto failed = check_label(model.label)) return failed;
    if (auto failed = check_label(model.model)) return failed;
    if (!ids.insert(model.id).second) return messages::kModelCatalogue;
    if (model.languages.size() > kMaxModelLanguages) return messages::kModelCatalogue;
    for (const std::string& tag : model.languages) {
      if (!is_language_tag(tag)) return messages::kLanguageTag;
    }
  }
  return std::nullopt;
}

// The chosen models, found once so that the source-language check can reuse them.
struct ChosenModels {
  // Borrowed from the catalogue. It is non-null once check_selection has returned none, which lets
  // the source-language check dereference it.
  const AdapterModel* stt = nullptr;
};

CheckResult check_selection(const AiCatalog& catalog, const PipelineSelection& selection,
                            std::optional<std::string_view> listener_language, ChosenModels& chosen) {
  if (check_pipeline_identifiers(selection)) return messages::kModelIdentifier;
  chosen.stt = find_available(catalog.stt, selection.stt);
  if (chosen.stt == nullptr) return messages::kModelUnavailable;
  const AdapterModel* translation = find_available(catalog.translation, selection.translation);
  if (translation == nullptr) return messages::kModelUnavailable;
  // Without a listener language this test and the one for tts are skipped, as happens for the
  // default pipeline.
  if (listener_language && !supports_language(*translation, *listener_language)) return messages::kListenerLanguage;
  const AdapterModel* tts = find_available(catalog.tts, selection.tts);
  if (tts == nullptr) return messages::kModelUnavailable;
  if (listener_language && !supports_language(*tts, *listener_language)) return messages::kListenerLanguage;
  return std::nullopt;
}

}  // namespace

CheckResult validate_ai_catalog(const AiCatalog& catalog) {
  for (const auto* models : {&catalog.stt, &catalog.translation, &catalog.tts}) {
    if (auto failed = check_model_list(*models)) return failed;
  }
  // Comes after the list checks, so the default is looked up in lists already found valid. A
  // default naming an unavailable model fails the catalogue as a whole.
  if (catalog.default_pipeline) return check_pipeline_selection(catalog, *catalog.default_pipeline, std::nullopt);
  return std::nullopt;
}

CheckResult check_pipeline_selection(const AiCatalog& catalog, const PipelineSelection& selection,
                                     std::optional<std::string_view> listener_language) {
  ChosenModels chosen;
  return check_selection(catalog, selection, listener_language, chosen);
}

CheckResult check_pipeline_source_language(const AiCatalog& catalog, const PipelineSelection& selection,
                                           std::string_view source_language) {
  ChosenModels chosen;
  if (auto failed = check_selection(catalog, selection, std::nullopt, chosen)) return failed;
  if (!supports_language(*chosen.stt, source_language)) return messages::kSourceLanguage;
  return std::nullopt;
}

CheckResult validate_voice_catalog(const std::map<std::string, std::vector<VoiceChoice>>& voices) {
  if (voices.size() > kMaxVoiceModels) return messages::kTooManyVoiceModels;
  for (const auto& [model_id, choices] : voices) {
    if (!is_model_identifier(model_id)) return messages::kModelIdentifier;
    if (choices.size() > kMaxVoices) return messages::kTooManyVoices;
    // A voice is identified by id and language together within one model: the same id may appear
    // once for "de" and once for "en", but a second "de" entry fails.
    std::set<std::pair<std::string_view, std::string_view>> seen;
    for (const VoiceChoice& voice : choices) {
      if (auto failed = check_label(voice.id)) return failed;
      if (auto failed = check_label(voice.label)) return failed;
      if (!is_language_tag(voice.language)) return messages::kLanguageTag;
      if (!seen.emplace(voice.id, voice.language).second) return messages::kDuplicateVoice;
    }
  }
  return std::nullopt;
}

}  // namespace quarn::event_config
