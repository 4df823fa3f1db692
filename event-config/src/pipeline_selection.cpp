/*
 * Converts PipelineSelection to and from JSON by handing each call to the json layer. A failed
 * read comes back as json::ReadError in the expected, and the writer appends to the caller's
 * string without clearing it.
 */
#include "quarn/event_config/pipeline_selection.hpp"

namespace quarn::event_config {

std::expected<PipelineSelection, json::ReadError> read_pipeline_selection(std::string_view text) {
  return json::read<PipelineSelection>(text);
}

std::expected<std::optional<PipelineSelection>, json::ReadError> read_optional_pipeline_selection(
    std::string_view text) {
  return json::read<std::optional<PipelineSelection>>(text);
}

void write_pipeline_selection(std::string& out, const PipelineSelection& selection) {
  out += json::write_text(selection);
}

json::Value pipeline_selection_to_value(const PipelineSelection& selection) { return json::to_value(selection); }

}  // namespace quarn::event_config
