#pragma once

// The models chosen for the three AI stages of a translated listener channel.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quarn/core/json/json.hpp"

namespace quarn::event_config {

namespace json = core::json;

struct PipelineSelection {
  std::string stt;          // id of the speech recognition model
  std::string translation;  // id of the translation model
  std::string tts;          // id of the speech synthesis model
  friend bool operator==(const PipelineSelection&, const PipelineSelection&) = default;
};
constexpr auto json_schema(json::Tag<PipelineSelection>) {
  return json::record<PipelineSelection>("PipelineSelection", json::Unknown::Refuse,
                                         json::req("stt", &PipelineSelection::stt),
                                         json::req("translation", &PipelineSelection::translation),
                                         json::req("tts", &PipelineSelection::tts));
}

std::expected<PipelineSelection, json::ReadError> read_pipeline_selection(std::string_view text);
// Absent-as-null: the literal null gives none.
std::expected<std::optional<PipelineSelection>, json::ReadError> read_optional_pipeline_selection(
    std::string_view text);
// Appends the compact JSON text.
void write_pipeline_selection(std::string& out, const PipelineSelection& selection);
json::Value pipeline_selection_to_value(const PipelineSelection& selection);

}  // namespace quarn::event_config
