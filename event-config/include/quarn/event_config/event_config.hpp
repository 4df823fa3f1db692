#pragma once

// An event's signal configuration: its audio sources, video sources, network ingest
// templates, listener channels with their routes, the original source, the
// translation pre-roll, the listener archive and download switches, the notice
// templates and the listener contact. The server returns it inside events and event
// spaces; the editors change a copy; request bodies carry it in its value form.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quarn/core/json/json.hpp"
#include "quarn/core/uuid.hpp"
#include "quarn/event_config/enums.hpp"
#include "quarn/event_config/ingest_template.hpp"
#include "quarn/event_config/listener_information.hpp"
#include "quarn/event_config/pipeline_selection.hpp"
#include "quarn/event_config/video_source.hpp"

namespace quarn::event_config {

namespace json = core::json;
using core::Uuid;

struct InputSource {
  Uuid id;
  std::string label;
  std::string language;  // language tag of what is spoken on the source
  InputKind input_kind = InputKind::Device;
  std::vector<std::uint16_t> input_channels;  // device channels, counted from 0
  std::vector<float> gains;                   // one linear factor per input channel
  OutputFormat output_format = OutputFormat::Mono;
  friend bool operator==(const InputSource&, const InputSource&) = default;
};
constexpr auto json_schema(json::Tag<InputSource>) {
  return json::record<InputSource>(
      "InputSource", json::Unknown::Refuse, json::req("id", &InputSource::id),
      json::req("label", &InputSource::label), json::req("language", &InputSource::language),
      json::def("input_kind", &InputSource::input_kind).skip_if([](const InputKind& k) {
        return k == InputKind::Device;
      }),
      json::def("input_channels", &InputSource::input_channels), json::def("gains", &InputSource::gains),
      json::def("output_format", &InputSource::output_format));
}

// The channel carries a source unchanged.
struct DirectRoute {
  Uuid source_id;
  friend bool operator==(const DirectRoute&, const DirectRoute&) = default;
};
constexpr auto json_schema(json::Tag<DirectRoute>) {
  return json::record<DirectRoute>("Direct", json::Unknown::Refuse, json::req("source_id", &DirectRoute::source_id));
}

// The channel is produced from a source by recognition, translation and synthesis.
struct TranslationRoute {
  Uuid source_id;
  std::string voice;  // identity of the synthesis voice
  std::optional<Uuid> glossary_id;
  std::optional<PipelineSelection> pipeline;
  friend bool operator==(const TranslationRoute&, const TranslationRoute&) = default;
};
constexpr auto json_schema(json::Tag<TranslationRoute>) {
  return json::record<TranslationRoute>(
      "Translation", json::Unknown::Refuse, json::req("source_id", &TranslationRoute::source_id),
      json::req("voice", &TranslationRoute::voice), json::opt("glossary_id", &TranslationRoute::glossary_id),
      json::opt("pipeline", &TranslationRoute::pipeline).skip_if_none().omissible_at_array_end());
}

struct ChannelRoute : std::variant<DirectRoute, TranslationRoute> {
  using variant::variant;
};
constexpr auto json_schema(json::Tag<ChannelRoute>) {
  return json::tagged<ChannelRoute>("ChannelRoute", "kind", json::alt<DirectRoute>("direct", "Direct"),
                                    json::alt<TranslationRoute>("translation", "Translation"));
}

struct ListenerChannel {
  Uuid id;
  std::string label;
  std::string language;  // language tag of what listeners hear
  ChannelRoute route;
  friend bool operator==(const ListenerChannel&, const ListenerChannel&) = default;
};
constexpr auto json_schema(json::Tag<ListenerChannel>) {
  return json::record<ListenerChannel>("ListenerChannel", json::Unknown::Refuse,
                                       json::req("id", &ListenerChannel::id),
                                       json::req("label", &ListenerChannel::label),
                                       json::req("language", &ListenerChannel::language),
                                       json::req("route", &ListenerChannel::route));
}

inline constexpr std::uint8_t kDefaultTranslationPrerollSeconds = 3;

struct EventConfig {
  std::vector<InputSource> sources;
  std::vector<VideoSource> video_sources;
  std::vector<IngestTemplate> ingest_templates;
  std::vector<ListenerChannel> channels;
  std::optional<Uuid> original_source_id;
  std::uint8_t translation_preroll_seconds = kDefaultTranslationPrerollSeconds;  // "Vorlauf der Übersetzung"
  bool listener_archive = false;    // "Archiv freigeben"
  bool listener_downloads = false;  // "Downloads erlauben"
  std::vector<NoticeTemplate> notice_templates;
  std::optional<ContactDetails> listener_contact;
  friend bool operator==(const EventConfig&, const EventConfig&) = default;
};
constexpr auto json_schema(json::Tag<EventConfig>) {
  return json::record<EventConfig>(
      "EventConfig", json::Unknown::Refuse, json::req("sources", &EventConfig::sources),
      json::def("video_sources", &EventConfig::video_sources).skip_if_empty(),
      json::def("ingest_templates", &EventConfig::ingest_templates).skip_if_empty(),
      json::req("channels", &EventConfig::channels), json::opt("original_source_id", &EventConfig::original_source_id),
      json::def("translation_preroll_seconds", &EventConfig::translation_preroll_seconds,
                +[]() -> std::uint8_t { return kDefaultTranslationPrerollSeconds; }),
      json::req("listener_archive", &EventConfig::listener_archive),
      json::req("listener_downloads", &EventConfig::listener_downloads),
      json::def("notice_templates", &EventConfig::notice_templates),
      json::opt("listener_contact", &EventConfig::listener_contact).omissible_at_array_end());
}

// Readers take one JSON document (object or array form) and return the record or the
// refusal; text writers append compact JSON text in declared order; value writers
// return the JSON value (members in byte order, float32 widened to float64).
std::expected<EventConfig, json::ReadError> read_event_config(std::string_view text);
void write_event_config(std::string& out, const EventConfig& value);
json::Value event_config_to_value(const EventConfig& value);

std::expected<InputSource, json::ReadError> read_input_source(std::string_view text);
void write_input_source(std::string& out, const InputSource& value);
json::Value input_source_to_value(const InputSource& value);

std::expected<ListenerChannel, json::ReadError> read_listener_channel(std::string_view text);
void write_listener_channel(std::string& out, const ListenerChannel& value);
json::Value listener_channel_to_value(const ListenerChannel& value);

std::expected<ChannelRoute, json::ReadError> read_channel_route(std::string_view text);
void write_channel_route(std::string& out, const ChannelRoute& value);
json::Value channel_route_to_value(const ChannelRoute& value);

std::expected<InputKind, json::ReadError> read_input_kind(std::string_view text);
void write_input_kind(std::string& out, InputKind value);
json::Value input_kind_to_value(InputKind value);

std::expected<OutputFormat, json::ReadError> read_output_format(std::string_view text);
void write_output_format(std::string& out, OutputFormat value);
json::Value output_format_to_value(OutputFormat value);

}  // namespace quarn::event_config
