#pragma once

// Text that the server keeps or shows for an event: the text recordings of the archive
// (one confirmed source text and its translation for one listener channel, chunk by
// chunk), the captions of a recorded track at a playback position, and the confirmed
// texts that the live monitor polls.
//
// Positions are 48 kHz samples. The readers take every value of a member's JSON type
// (any `kind` text, any language text, any counts); the archive and the monitor check
// the values before they use them. Every record here skips members it does not declare.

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
#include "quarn/core/time.hpp"
#include "quarn/core/uuid.hpp"

namespace quarn::protocol {

namespace json = core::json;

// ---- Archive text recordings -------------------------------------------------------

struct TextRecording {
  core::Uuid id;
  core::Uuid source_id;
  core::Uuid channel_id;
  std::string source_language;
  std::string target_language;
  core::Timestamp stream_created_at;
  core::Timestamp created_at;
  std::optional<core::Timestamp> closed_at;  // none while the recording is open
  std::int64_t original_chunks = 0;
  std::int64_t translation_chunks = 0;
  // None when the server reports no timeline for the recording.
  std::optional<std::int64_t> timeline_segments;
  std::optional<std::int64_t> timeline_rows;
  std::optional<std::int64_t> timeline_revisions;
  friend bool operator==(const TextRecording&, const TextRecording&) = default;
};
// The archive manifest relies on the written form: an open recording carries
// "closed_at": null, while absent timeline counts are left out.
constexpr auto json_schema(json::Tag<TextRecording>) {
  return json::record<TextRecording>(
      "TextRecording", json::Unknown::Ignore, json::req("id", &TextRecording::id),
      json::req("source_id", &TextRecording::source_id), json::req("channel_id", &TextRecording::channel_id),
      json::req("source_language", &TextRecording::source_language),
      json::req("target_language", &TextRecording::target_language),
      json::req("stream_created_at", &TextRecording::stream_created_at),
      json::req("created_at", &TextRecording::created_at), json::opt("closed_at", &TextRecording::closed_at),
      json::req("original_chunks", &TextRecording::original_chunks),
      json::req("translation_chunks", &TextRecording::translation_chunks),
      json::opt("timeline_segments", &TextRecording::timeline_segments).skip_if_none(),
      json::opt("timeline_rows", &TextRecording::timeline_rows).skip_if_none(),
      json::opt("timeline_revisions", &TextRecording::timeline_revisions).skip_if_none());
}

// One page of an event's text-recordings listing.
struct TextRecordings {
  std::vector<TextRecording> tracks;
  bool has_more = false;  // the archive asks for the next page while this is true
  friend bool operator==(const TextRecordings&, const TextRecordings&) = default;
};
constexpr auto json_schema(json::Tag<TextRecordings>) {
  return json::record<TextRecordings>("TextRecordings", json::Unknown::Ignore,
                                      json::req("tracks", &TextRecordings::tracks),
                                      json::req("has_more", &TextRecordings::has_more));
}

// One confirmed chunk of a text recording (element of the bare chunk list).
struct ConfirmedText {
  std::int64_t ordinal = 0;
  std::string kind;  // the archive handles "original" and "translation"; any text reads
  std::string text;
  core::Uuid source_id;
  core::Uuid channel_id;
  std::string language;
  core::Timestamp stream_created_at;
  std::optional<core::Uuid> utterance_id;
  std::optional<std::int64_t> source_start_sample;
  std::optional<std::int64_t> source_end_sample;
  friend bool operator==(const ConfirmedText&, const ConfirmedText&) = default;
};
constexpr auto json_schema(json::Tag<ConfirmedText>) {
  return json::record<ConfirmedText>(
      "ConfirmedText", json::Unknown::Ignore, json::req("ordinal", &ConfirmedText::ordinal),
      json::req("kind", &ConfirmedText::kind), json::req("text", &ConfirmedText::text),
      json::req("source_id", &ConfirmedText::source_id), json::req("channel_id", &ConfirmedText::channel_id),
      json::req("language", &ConfirmedText::language),
      json::req("stream_created_at", &ConfirmedText::stream_created_at),
      json::opt("utterance_id", &ConfirmedText::utterance_id),
      json::opt("source_start_sample", &ConfirmedText::source_start_sample),
      json::opt("source_end_sample", &ConfirmedText::source_end_sample));
}

// ---- Captions of a recorded track ----------------------------------------------------

struct CaptionCue {
  std::int64_t start_sample = 0;
  std::int64_t end_sample = 0;
  std::string text;
  std::string language;  // language tag
  std::string kind;      // any text; the caption checks take "original" and "translation"
  bool complete = false;
  friend bool operator==(const CaptionCue&, const CaptionCue&) = default;
};
constexpr auto json_schema(json::Tag<CaptionCue>) {
  return json::record<CaptionCue>("CaptionCue", json::Unknown::Ignore,
                                  json::req("start_sample", &CaptionCue::start_sample),
                                  json::req("end_sample", &CaptionCue::end_sample),
                                  json::req("text", &CaptionCue::text), json::req("language", &CaptionCue::language),
                                  json::req("kind", &CaptionCue::kind), json::req("complete", &CaptionCue::complete));
}

// The captions that apply from `at_sample` up to `until_sample` of one track.
struct CaptionFrame {
  std::int64_t at_sample = 0;
  std::int64_t until_sample = 0;
  std::vector<CaptionCue> cues;
  friend bool operator==(const CaptionFrame&, const CaptionFrame&) = default;
};
constexpr auto json_schema(json::Tag<CaptionFrame>) {
  return json::record<CaptionFrame>(
      "CaptionFrame", json::Unknown::Ignore, json::req("at_sample", &CaptionFrame::at_sample),
      json::req("until_sample", &CaptionFrame::until_sample), json::req("cues", &CaptionFrame::cues));
}

// ---- Live monitor texts --------------------------------------------------------------

// The wording a translated monitor text was made from.
struct MonitorOriginal {
  std::string text;
  std::string language;
  friend bool operator==(const MonitorOriginal&, const MonitorOriginal&) = default;
};
constexpr auto json_schema(json::Tag<MonitorOriginal>) {
  return json::record<MonitorOriginal>("MonitorOriginal", json::Unknown::Ignore,
                                       json::req("text", &MonitorOriginal::text),
                                       json::req("language", &MonitorOriginal::language));
}

// One confirmed text item of a listener channel. `id` is plain text, not a UUID. In the
// array form `original` must stand as the sixth value (null for none).
struct MonitorText {
  std::string id;
  std::string text;
  std::string language;
  std::string kind;  // any text
  core::Timestamp confirmed_at;
  std::optional<MonitorOriginal> original;
  friend bool operator==(const MonitorText&, const MonitorText&) = default;
};
constexpr auto json_schema(json::Tag<MonitorText>) {
  return json::record<MonitorText>(
      "MonitorText", json::Unknown::Ignore, json::req("id", &MonitorText::id), json::req("text", &MonitorText::text),
      json::req("language", &MonitorText::language), json::req("kind", &MonitorText::kind),
      json::req("confirmed_at", &MonitorText::confirmed_at), json::opt("original", &MonitorText::original));
}

// One page of confirmed texts of one listener channel. The poller checks that the page
// is the one it asked for and within its limits; the reader does not.
struct MonitorTexts {
  core::Uuid broadcast_id;
  core::Uuid channel_id;
  bool available = false;
  std::vector<MonitorText> items;
  friend bool operator==(const MonitorTexts&, const MonitorTexts&) = default;
};
constexpr auto json_schema(json::Tag<MonitorTexts>) {
  return json::record<MonitorTexts>(
      "MonitorTexts", json::Unknown::Ignore, json::req("broadcast_id", &MonitorTexts::broadcast_id),
      json::req("channel_id", &MonitorTexts::channel_id), json::req("available", &MonitorTexts::available),
      json::req("items", &MonitorTexts::items));
}

// Readers of one JSON document each (object or array form, then only white space).
std::expected<TextRecordings, json::ReadError> read_text_recordings(std::string_view text);
std::expected<TextRecording, json::ReadError> read_text_recording(std::string_view text);
std::expected<ConfirmedText, json::ReadError> read_confirmed_text(std::string_view text);
// The chunk answer: a bare array; one chunk that does not read refuses the whole answer.
std::expected<std::vector<ConfirmedText>, json::ReadError> read_confirmed_texts(std::string_view text);
std::expected<CaptionFrame, json::ReadError> read_caption_frame(std::string_view text);
std::expected<CaptionCue, json::ReadError> read_caption_cue(std::string_view text);
std::expected<MonitorTexts, json::ReadError> read_monitor_texts(std::string_view text);
std::expected<MonitorText, json::ReadError> read_monitor_text(std::string_view text);
std::expected<MonitorOriginal, json::ReadError> read_monitor_original(std::string_view text);

// Value forms for the archive manifest (members in byte order of the names).
json::Value text_recording_to_value(const TextRecording& recording);
// An array of `text_recording_to_value` values in list order.
json::Value text_recordings_to_value(const std::vector<TextRecording>& recordings);

}  // namespace quarn::protocol
