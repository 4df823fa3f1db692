#pragma once

// The server's catalogue of AI models and of the voices of its synthesis models. Only
// the records live here; the checks on them are separate.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/core/json/json.hpp"
#include "quarn/event_config/pipeline_selection.hpp"

namespace quarn::event_config {

namespace json = core::json;

struct AdapterModel {
  std::string id;       // a PipelineSelection names models by it
  std::string label;
  std::string adapter;  // the adapter that serves the model
  std::string model;    // the model's own name within its adapter
  std::vector<std::string> languages;  // empty: every language
  bool available = false;
  friend bool operator==(const AdapterModel&, const AdapterModel&) = default;
};
constexpr auto json_schema(json::Tag<AdapterModel>) {
  return json::record<AdapterModel>(
      "AdapterModel", json::Unknown::Refuse, json::req("id", &AdapterModel::id),
      json::req("label", &AdapterModel::label), json::req("adapter", &AdapterModel::adapter),
      json::req("model", &AdapterModel::model), json::req("languages", &AdapterModel::languages),
      json::req("available", &AdapterModel::available));
}

struct AiCatalog {
  std::vector<AdapterModel> stt;
  std::vector<AdapterModel> translation;
  std::vector<AdapterModel> tts;
  std::optional<PipelineSelection> default_pipeline;  // JSON key "default"
  friend bool operator==(const AiCatalog&, const AiCatalog&) = default;
};
constexpr auto json_schema(json::Tag<AiCatalog>) {
  return json::record<AiCatalog>("AiCatalog", json::Unknown::Refuse, json::req("stt", &AiCatalog::stt),
                                 json::req("translation", &AiCatalog::translation),
                                 json::req("tts", &AiCatalog::tts),
                                 json::opt("default", &AiCatalog::default_pipeline));
}

struct VoiceChoice {
  std::string id;
  std::string label;
  std::string language;
  friend bool operator==(const VoiceChoice&, const VoiceChoice&) = default;
};
constexpr auto json_schema(json::Tag<VoiceChoice>) {
  return json::record<VoiceChoice>("VoiceChoice", json::Unknown::Refuse, json::req("id", &VoiceChoice::id),
                                   json::req("label", &VoiceChoice::label),
                                   json::req("language", &VoiceChoice::language));
}

struct VoiceCatalog {
  // The voices of each synthesis model, keyed by the model's id (byte order).
  std::map<std::string, std::vector<VoiceChoice>> voices;
  friend bool operator==(const VoiceCatalog&, const VoiceCatalog&) = default;
};
constexpr auto json_schema(json::Tag<VoiceCatalog>) {
  return json::record<VoiceCatalog>("VoiceCatalog", json::Unknown::Refuse,
                                    json::req("voices", &VoiceCatalog::voices));
}

std::expected<AiCatalog, json::ReadError> read_ai_catalog(std::string_view text);
std::expected<AdapterModel, json::ReadError> read_adapter_model(std::string_view text);
std::expected<VoiceCatalog, json::ReadError> read_voice_catalog(std::string_view text);
std::expected<VoiceChoice, json::ReadError> read_voice_choice(std::string_view text);

}  // namespace quarn::event_config
