/*
 * Models one network input as an IngestTemplate: common transport settings plus optional parts for
 * fetching, RTMP and Icecast. Each record has a schema next to it that drives reading and writing,
 * while RtmpVersion has a hand-written codec because it holds no data. The functions at the end
 * read a whole JSON text into a record or an error, and write a record as text or as a JSON value.
 * The types carry data only; they do not check that the parts fit the profile or that the ids
 * exist.
 */
#pragma once

// Network ingest templates: how a source that reaches the server over the network
// (instead of a local audio device) is received.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "quarn/core/json/json.hpp"
#include "quarn/core/uuid.hpp"
#include "quarn/event_config/enums.hpp"

namespace quarn::event_config {

namespace json = core::json;
using core::Uuid;

// The version marker of the RTMP settings. It stores nothing: the only version is 1,
// which is always written; any other number refuses the settings.
struct RtmpVersion {
  // With no members, two markers are always equal, so the version never makes two RtmpInput values
  // differ.
  friend bool operator==(const RtmpVersion&, const RtmpVersion&) = default;
};

}  // namespace quarn::event_config

// The specialization must stand in a namespace that encloses core::json, which event_config does
// not, so that namespace is closed and reopened around it. It also has to come before RtmpInput's
// schema first needs the codec.
template <>
struct quarn::core::json::Codec<quarn::event_config::RtmpVersion> {
  static bool read(Reader& r, quarn::event_config::RtmpVersion&) {
    std::uint8_t version = 0;
    // A value that is no 8-bit unsigned number fails in the inner codec, whose error is passed on;
    // a readable one such as 2 gets the message below.
    if (!Codec<std::uint8_t>::read(r, version)) return false;
    if (version != 1) return r.fail_here("invalid import settings");
    return true;
  }
  static void write(TextWriter& w, const quarn::event_config::RtmpVersion&) { w.unsigned_integer(1); }
  static Value to_value(const quarn::event_config::RtmpVersion&) { return Value(1u); }
};

namespace quarn::event_config {

// The initial values serve objects built in code. The schema lists the first six fields as
// required, so a text lacking one is refused instead of being filled from here.
struct ImportSettings {
  ImportProfile profile = ImportProfile::RtpRawOpus;
  std::uint16_t channels = 0;
  std::uint8_t payload_type = 0;  // RTP payload type
  ImportContainer container = ImportContainer::Auto;
  StreamEncryption encryption = StreamEncryption::None;
  std::uint32_t latency_ms = 0;
  std::optional<std::uint16_t> program;    // MPEG-TS program number
  std::optional<std::uint16_t> audio_pid;  // MPEG-TS packet id of the audio
  friend bool operator==(const ImportSettings&, const ImportSettings&) = default;
};
// The order of this list is the order in the written text and the position in the array form, so
// moving an entry changes both. The two optional numbers have no skip rule and appear as null when
// unset.
constexpr auto json_schema(json::Tag<ImportSettings>) {
  return json::record<ImportSettings>(
      "ImportSettings", json::Unknown::Refuse, json::req("profile", &ImportSettings::profile),
      json::req("channels", &ImportSettings::channels), json::req("payload_type", &ImportSettings::payload_type),
      json::req("container", &ImportSettings::container), json::req("encryption", &ImportSettings::encryption),
      json::req("latency_ms", &ImportSettings::latency_ms), json::opt("program", &ImportSettings::program),
      json::opt("audio_pid", &ImportSettings::audio_pid));
}

// The server fetches the stream from an SRT origin.
struct FetchInput {
  std::string url;
  std::optional<std::string> stream_id;
  friend bool operator==(const FetchInput&, const FetchInput&) = default;
};
constexpr auto json_schema(json::Tag<FetchInput>) {
  return json::record<FetchInput>("FetchInput", json::Unknown::Refuse, json::req("url", &FetchInput::url),
                                  json::opt("stream_id", &FetchInput::stream_id));
}

// Only the audio of the RTMP stream is used.
struct AudioOnly {
  friend bool operator==(const AudioOnly&, const AudioOnly&) = default;
};
// The empty member list together with Unknown::Refuse means that an audio-only mode carrying a
// video_source_id is refused, not silently accepted.
constexpr auto json_schema(json::Tag<AudioOnly>) {
  return json::record<AudioOnly>("AudioOnly", json::Unknown::Refuse);
}

// The stream's video is coupled to a video source.
struct AudioVideo {
  // Can outlive its target: remove_video_source leaves couplings that name the removed id, so look
  // it up before relying on it. rtmp_video_source_choices lists the ids that may be coupled.
  Uuid video_source_id;
  friend bool operator==(const AudioVideo&, const AudioVideo&) = default;
};
constexpr auto json_schema(json::Tag<AudioVideo>) {
  return json::record<AudioVideo>("AudioVideo", json::Unknown::Refuse,
                                  json::req("video_source_id", &AudioVideo::video_source_id));
}

// A type of its own rather than an alias, so that it can have its own schema and name. A
// default-constructed mode holds the first alternative, AudioOnly; reordering the alternatives
// would change that default.
struct RtmpMode : std::variant<AudioOnly, AudioVideo> {
  using variant::variant;
};
constexpr auto json_schema(json::Tag<RtmpMode>) {
  return json::tagged<RtmpMode>("RtmpMode", "kind", json::alt<AudioOnly>("audio_only", "AudioOnly"),
                                json::alt<AudioVideo>("audio_video", "AudioVideo"));
}

struct RtmpInput {
  RtmpVersion version;
  RtmpMode mode;
  friend bool operator==(const RtmpInput&, const RtmpInput&) = default;
};
// The version comes first, so the written text begins with {"version":1 whatever the object went
// through before.
constexpr auto json_schema(json::Tag<RtmpInput>) {
  return json::record<RtmpInput>("RtmpInput", json::Unknown::Refuse, json::req("version", &RtmpInput::version),
                                 json::req("mode", &RtmpInput::mode));
}

struct IcecastInput {
  std::string mountpoint;  // the mount point the external encoder sends to
  IcecastFormat format = IcecastFormat::Mp3;
  friend bool operator==(const IcecastInput&, const IcecastInput&) = default;
};
constexpr auto json_schema(json::Tag<IcecastInput>) {
  return json::record<IcecastInput>("IcecastInput", json::Unknown::Refuse,
                                    json::req("mountpoint", &IcecastInput::mountpoint),
                                    json::req("format", &IcecastInput::format));
}

// Nothing here ties the three optional parts to settings.profile; any combination can be stored.
// When a source changes its profile, set_source_ingest_profile therefore swaps in that profile's
// complete default template instead of altering one field.
struct IngestTemplate {
  Uuid source_id;  // a network InputSource or a VideoSource
  ImportSettings settings;
  std::optional<FetchInput> fetch;  // always written, null when none
  std::optional<RtmpInput> rtmp;    // left out when none
  std::optional<IcecastInput> icecast;  // left out when none
  friend bool operator==(const IngestTemplate&, const IngestTemplate&) = default;
};
// rtmp and icecast stand last because only trailing entries can be dropped from the array form. An
// array with three elements ends at fetch; one that carries icecast must still fill the rtmp
// position before it.
constexpr auto json_schema(json::Tag<IngestTemplate>) {
  return json::record<IngestTemplate>(
      "IngestTemplate", json::Unknown::Refuse, json::req("source_id", &IngestTemplate::source_id),
      json::req("settings", &IngestTemplate::settings), json::opt("fetch", &IngestTemplate::fetch),
      json::opt("rtmp", &IngestTemplate::rtmp).skip_if_none().omissible_at_array_end(),
      json::opt("icecast", &IngestTemplate::icecast).skip_if_none().omissible_at_array_end());
}

// Readers, text writers (appending compact JSON) and value writers.
std::expected<IngestTemplate, json::ReadError> read_ingest_template(std::string_view text);
// Text is added to the end of out and earlier content stays, so pass an empty string to get a
// document on its own.
void write_ingest_template(std::string& out, const IngestTemplate& value);
json::Value ingest_template_to_value(const IngestTemplate& value);

std::expected<ImportSettings, json::ReadError> read_import_settings(std::string_view text);
void write_import_settings(std::string& out, const ImportSettings& value);
// Members are sorted by byte order here but keep schema order in the text writer: the value form
// starts with audio_pid, the text with profile. Do not compare the two as strings.
json::Value import_settings_to_value(const ImportSettings& value);

std::expected<FetchInput, json::ReadError> read_fetch_input(std::string_view text);
// Two levels to check: the outer result tells whether the text could be read, the inner one
// whether it held an input. A JSON null is a successful read with an empty inner value. The RTMP
// and Icecast variants below work alike.
std::expected<std::optional<FetchInput>, json::ReadError> read_optional_fetch_input(std::string_view text);
void write_fetch_input(std::string& out, const FetchInput& value);
json::Value fetch_input_to_value(const FetchInput& value);

std::expected<RtmpInput, json::ReadError> read_rtmp_input(std::string_view text);
std::expected<std::optional<RtmpInput>, json::ReadError> read_optional_rtmp_input(std::string_view text);
void write_rtmp_input(std::string& out, const RtmpInput& value);
json::Value rtmp_input_to_value(const RtmpInput& value);

std::expected<RtmpMode, json::ReadError> read_rtmp_mode(std::string_view text);
void write_rtmp_mode(std::string& out, const RtmpMode& value);
json::Value rtmp_mode_to_value(const RtmpMode& value);

std::expected<IcecastInput, json::ReadError> read_icecast_input(std::string_view text);
std::expected<std::optional<IcecastInput>, json::ReadError> read_optional_icecast_input(std::string_view text);
void write_icecast_input(std::string& out, const IcecastInput& value);
json::Value icecast_input_to_value(const IcecastInput& value);

// The plain enumerations: read from a name or a one-member object, written as the name.
std::expected<ImportProfile, json::ReadError> read_import_profile(std::string_view text);
// Appends the name as a JSON string with its quotes, such as "rtp_opus"; spelling() gives the bare
// name.
void write_import_profile(std::string& out, ImportProfile value);
json::Value import_profile_to_value(ImportProfile value);

std::expected<ImportContainer, json::ReadError> read_import_container(std::string_view text);
void write_import_container(std::string& out, ImportContainer value);
json::Value import_container_to_value(ImportContainer value);

std::expected<StreamEncryption, json::ReadError> read_stream_encryption(std::string_view text);
void write_stream_encryption(std::string& out, StreamEncryption value);
json::Value stream_encryption_to_value(StreamEncryption value);

std::expected<IcecastFormat, json::ReadError> read_icecast_format(std::string_view text);
void write_icecast_format(std::string& out, IcecastFormat value);
json::Value icecast_format_to_value(IcecastFormat value);

}  // namespace quarn::event_config
