/*
 * Converts AI statistics between JSON and typed records, with the core's json templates doing the
 * work. The whole Ai record can be read from text or from an already parsed value; usage, latency
 * and distribution are read from text.
 */
#include "quarn/protocol/statistics_ai.hpp"

#include "quarn/core/json/json.hpp"

namespace quarn::protocol {

std::expected<Ai, json::ReadError> read_ai_text(std::string_view text) { return json::read<Ai>(text); }
std::expected<Ai, json::ReadError> read_ai(const json::Value& value) { return json::read_value<Ai>(value); }
std::expected<Usage, json::ReadError> read_usage_text(std::string_view text) { return json::read<Usage>(text); }
std::expected<Latency, json::ReadError> read_latency_text(std::string_view text) { return json::read<Latency>(text); }
std::expected<Distribution, json::ReadError> read_distribution_text(std::string_view text) {
  return json::read<Distribution>(text);
}
// Takes a parsed value, not text, so a segment can be read out of a larger document without being
// serialized again.
std::expected<Segment, json::ReadError> read_segment(const json::Value& raw) { return json::read_value<Segment>(raw); }

json::Value ai_to_value(const Ai& ai) { return json::to_value(ai); }
json::Value usage_to_value(const Usage& usage) { return json::to_value(usage); }
json::Value latency_to_value(const Latency& latency) { return json::to_value(latency); }
json::Value distribution_to_value(const Distribution& distribution) { return json::to_value(distribution); }

}  // namespace quarn::protocol
