#pragma once

// The AI section of the statistics report: how much the AI pipeline was used in the
// period (calls, tokens, audio minutes, characters per broadcast, stage, model,
// language and voice), how long it took (latency distributions per language
// channel), and the single segments, which the report keeps as raw JSON values.
//
// Every record here ignores members it does not declare and reads from an object or
// from an array of its members' values in declared order. Codes such as `stage`,
// `time_basis`, `output_basis`, `scope` and `status` are plain text: a code the views
// do not know reads unchanged. Optional members are written as null when none.
//
// Segments stay unread in the report on purpose: the segment view reads each one on
// its own with `read_segment`, so one segment the application cannot use costs only
// that segment, never the report.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/core/json/core_types.hpp"
#include "quarn/core/json/error.hpp"
#include "quarn/core/json/record.hpp"
#include "quarn/core/json/value.hpp"
#include "quarn/core/uuid.hpp"

namespace quarn::protocol {

namespace json = core::json;

// A latency distribution in milliseconds; the figures are none while nothing was
// measured.
struct Distribution {
  std::uint64_t count = 0;
  std::optional<double> mean_ms;
  std::optional<double> p50_ms;
  std::optional<double> p95_ms;
  std::optional<double> max_ms;
  friend bool operator==(const Distribution&, const Distribution&) = default;
};
constexpr auto json_schema(json::Tag<Distribution>) {
  return json::record<Distribution>(
      "Distribution", json::Unknown::Ignore, json::req("count", &Distribution::count),
      json::opt("mean_ms", &Distribution::mean_ms), json::opt("p50_ms", &Distribution::p50_ms),
      json::opt("p95_ms", &Distribution::p95_ms), json::opt("max_ms", &Distribution::max_ms));
}

// One row of AI usage: one broadcast, usage scope, stage, model, language and voice.
struct Usage {
  core::Uuid event_id;
  core::Uuid scope_id;
  std::string title;
  std::string stage;  // "recognition", "translation", "tts", or any other code
  std::string model;
  std::string language;
  std::optional<std::string> voice;  // only rows of speech synthesis have one
  std::uint64_t calls = 0;
  std::uint64_t connections = 0;
  std::uint64_t retries = 0;
  std::uint64_t pending_or_failed = 0;
  std::uint64_t missing_usage = 0;
  std::uint64_t missing_cache_usage = 0;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t cached_input_tokens = 0;
  double source_audio_minutes = 0;
  double provider_audio_minutes = 0;
  double uncertain_audio_minutes = 0;
  double generated_audio_minutes = 0;
  std::uint64_t submitted_characters = 0;
  friend bool operator==(const Usage&, const Usage&) = default;
};
constexpr auto json_schema(json::Tag<Usage>) {
  return json::record<Usage>(
      "Usage", json::Unknown::Ignore, json::req("event_id", &Usage::event_id), json::req("scope_id", &Usage::scope_id),
      json::req("title", &Usage::title), json::req("stage", &Usage::stage), json::req("model", &Usage::model),
      json::req("language", &Usage::language), json::opt("voice", &Usage::voice), json::req("calls", &Usage::calls),
      json::req("connections", &Usage::connections), json::req("retries", &Usage::retries),
      json::req("pending_or_failed", &Usage::pending_or_failed), json::req("missing_usage", &Usage::missing_usage),
      json::req("missing_cache_usage", &Usage::missing_cache_usage), json::req("input_tokens", &Usage::input_tokens),
      json::req("output_tokens", &Usage::output_tokens), json::req("cached_input_tokens", &Usage::cached_input_tokens),
      json::req("source_audio_minutes", &Usage::source_audio_minutes),
      json::req("provider_audio_minutes", &Usage::provider_audio_minutes),
      json::req("uncertain_audio_minutes", &Usage::uncertain_audio_minutes),
      json::req("generated_audio_minutes", &Usage::generated_audio_minutes),
      json::req("submitted_characters", &Usage::submitted_characters));
}

// The delays of one language channel of one broadcast, counted from the start or the
// end of the original passage as it reached the processing worker.
struct Latency {
  core::Uuid event_id;
  core::Uuid channel_id;
  std::string language;
  Distribution translation_from_start;
  Distribution translation_from_end;
  Distribution audio_ready_from_start;
  Distribution audio_ready_from_end;
  Distribution native_handoff_from_start;
  Distribution native_handoff_from_end;
  std::uint64_t missing_arrival_or_handoff = 0;
  friend bool operator==(const Latency&, const Latency&) = default;
};
constexpr auto json_schema(json::Tag<Latency>) {
  return json::record<Latency>("Latency", json::Unknown::Ignore, json::req("event_id", &Latency::event_id),
                               json::req("channel_id", &Latency::channel_id), json::req("language", &Latency::language),
                               json::req("translation_from_start", &Latency::translation_from_start),
                               json::req("translation_from_end", &Latency::translation_from_end),
                               json::req("audio_ready_from_start", &Latency::audio_ready_from_start),
                               json::req("audio_ready_from_end", &Latency::audio_ready_from_end),
                               json::req("native_handoff_from_start", &Latency::native_handoff_from_start),
                               json::req("native_handoff_from_end", &Latency::native_handoff_from_end),
                               json::req("missing_arrival_or_handoff", &Latency::missing_arrival_or_handoff));
}

// The AI section of a report.
struct Ai {
  std::vector<Usage> usage;
  std::vector<Latency> latency;
  bool incomplete = false;
  std::uint64_t unsupported_runs = 0;
  std::string time_basis;    // "worker_input_arrival", or any other code
  std::string output_basis;  // "native_media_handoff", or any other code
  bool listener_audibility_measured = false;
  std::string scope;  // "whole_broadcast", or any other code
  std::optional<double> invoice_cost;
  // Raw segments, held exactly as they came; see `read_segment`.
  std::vector<json::Value> segments;
  friend bool operator==(const Ai&, const Ai&) = default;
};
constexpr auto json_schema(json::Tag<Ai>) {
  return json::record<Ai>(
      "Ai", json::Unknown::Ignore, json::req("usage", &Ai::usage), json::req("latency", &Ai::latency),
      json::req("incomplete", &Ai::incomplete), json::req("unsupported_runs", &Ai::unsupported_runs),
      json::req("time_basis", &Ai::time_basis), json::req("output_basis", &Ai::output_basis),
      json::req("listener_audibility_measured", &Ai::listener_audibility_measured), json::req("scope", &Ai::scope),
      json::opt("invoice_cost", &Ai::invoice_cost), json::req("segments", &Ai::segments));
}

// One passage of one language channel. Source positions are 48 kHz samples, the
// `*_unix_ms` members milliseconds since 1970-01-01 00:00 UTC; the delays are
// measured on their own and are not worked out from the times when none.
struct Segment {
  core::Uuid event_id;
  core::Uuid source_id;
  core::Uuid channel_id;
  core::Uuid utterance_id;
  std::string language;
  std::string status;  // "started", "connected", "completed", ... or any other code
  std::optional<std::uint64_t> source_start_sample;
  std::optional<std::uint64_t> source_end_sample;
  std::optional<std::uint64_t> source_received_unix_ms;
  std::optional<std::uint64_t> source_end_received_unix_ms;
  std::optional<std::uint64_t> translation_ready_unix_ms;
  std::optional<std::uint64_t> audio_ready_unix_ms;
  std::optional<std::uint64_t> native_handoff_unix_ms;
  std::optional<std::uint64_t> translation_from_start_ms;
  std::optional<std::uint64_t> translation_from_end_ms;
  std::optional<std::uint64_t> audio_from_start_ms;
  std::optional<std::uint64_t> audio_from_end_ms;
  std::optional<std::uint64_t> native_handoff_from_start_ms;
  std::optional<std::uint64_t> native_handoff_from_end_ms;
  friend bool operator==(const Segment&, const Segment&) = default;
};
constexpr auto json_schema(json::Tag<Segment>) {
  return json::record<Segment>(
      "Segment", json::Unknown::Ignore, json::req("event_id", &Segment::event_id),
      json::req("source_id", &Segment::source_id), json::req("channel_id", &Segment::channel_id),
      json::req("utterance_id", &Segment::utterance_id), json::req("language", &Segment::language),
      json::req("status", &Segment::status), json::opt("source_start_sample", &Segment::source_start_sample),
      json::opt("source_end_sample", &Segment::source_end_sample),
      json::opt("source_received_unix_ms", &Segment::source_received_unix_ms),
      json::opt("source_end_received_unix_ms", &Segment::source_end_received_unix_ms),
      json::opt("translation_ready_unix_ms", &Segment::translation_ready_unix_ms),
      json::opt("audio_ready_unix_ms", &Segment::audio_ready_unix_ms),
      json::opt("native_handoff_unix_ms", &Segment::native_handoff_unix_ms),
      json::opt("translation_from_start_ms", &Segment::translation_from_start_ms),
      json::opt("translation_from_end_ms", &Segment::translation_from_end_ms),
      json::opt("audio_from_start_ms", &Segment::audio_from_start_ms),
      json::opt("audio_from_end_ms", &Segment::audio_from_end_ms),
      json::opt("native_handoff_from_start_ms", &Segment::native_handoff_from_start_ms),
      json::opt("native_handoff_from_end_ms", &Segment::native_handoff_from_end_ms));
}

// Readers: from JSON text (the server's answer) and from a JSON value already in
// memory (the design preview's sample section). Both apply the same rules.
std::expected<Ai, json::ReadError> read_ai_text(std::string_view text);
std::expected<Ai, json::ReadError> read_ai(const json::Value& value);
std::expected<Usage, json::ReadError> read_usage_text(std::string_view text);
std::expected<Latency, json::ReadError> read_latency_text(std::string_view text);
std::expected<Distribution, json::ReadError> read_distribution_text(std::string_view text);
// One raw element of `Ai::segments` as a segment. The element itself is not touched.
std::expected<Segment, json::ReadError> read_segment(const json::Value& raw);

// Value writers: objects with their keys in byte order; optional figures that are
// none, and floats that are not finite, become null.
json::Value ai_to_value(const Ai& ai);
json::Value usage_to_value(const Usage& usage);
json::Value latency_to_value(const Latency& latency);
json::Value distribution_to_value(const Distribution& distribution);

}  // namespace quarn::protocol
