/*
 * Defines the enumerations of the signal configuration and, beside each, the schema that gives its
 * JSON names. The schema takes the type's name first and then one spelling per enumerator, paired
 * purely by position. The JSON codec works from these schemas, and spelling() asks the same codec,
 * so displayed and written names agree.
 */
#pragma once

// Closed sets of names in an event's signal configuration. Their JSON spellings are
// the server's; a name outside the list refuses the whole record that carries it.

#include <cstdint>

#include "quarn/core/json/record.hpp"

namespace quarn::event_config {

namespace json = core::json;

enum class InputKind : std::uint8_t { Device, Network };
constexpr auto json_schema(json::Tag<InputKind>) {
  return json::enumeration<InputKind>("InputKind", "device", "network");
}

enum class OutputFormat : std::uint8_t { Mono, Stereo };
constexpr auto json_schema(json::Tag<OutputFormat>) {
  return json::enumeration<OutputFormat>("OutputFormat", "mono", "stereo");
}

enum class ImportProfile : std::uint8_t {
  RtpRawOpus,
  RtpOpus,
  RtpMpa,
  SrtListenAudio,
  SrtFetchAudio,
  RtpRawVp8,
  SrtListenVp8,
  RtmpListen,
  RtmpsListen,
  IcecastListen,
};
// An enumerator added or moved above needs the same change at the same place here. RtmpListen, for
// instance, has value 7 and so takes the eighth spelling, "rtmp_listen"; a shift by one would
// still compile if the counts match.
constexpr auto json_schema(json::Tag<ImportProfile>) {
  return json::enumeration<ImportProfile>("ImportProfile", "rtp_raw_opus", "rtp_opus", "rtp_mpa", "srt_listen_audio",
                                          "srt_fetch_audio", "rtp_raw_vp8", "srt_listen_vp8", "rtmp_listen",
                                          "rtmps_listen", "icecast_listen");
}

enum class ImportContainer : std::uint8_t { Auto, MpegTs, RtpOpus, RtpMpa, RtpVp8, Flv, Icecast };
constexpr auto json_schema(json::Tag<ImportContainer>) {
  return json::enumeration<ImportContainer>("ImportContainer", "auto", "mpeg_ts", "rtp_opus", "rtp_mpa", "rtp_vp8",
                                            "flv", "icecast");
}

enum class StreamEncryption : std::uint8_t { None, Aes128, Aes192, Aes256 };
constexpr auto json_schema(json::Tag<StreamEncryption>) {
  return json::enumeration<StreamEncryption>("StreamEncryption", "none", "aes128", "aes192", "aes256");
}

enum class IcecastFormat : std::uint8_t { Mp3, AacLc, OggFlac, OggVorbis };
constexpr auto json_schema(json::Tag<IcecastFormat>) {
  return json::enumeration<IcecastFormat>("IcecastFormat", "mp3", "aac_lc", "ogg_flac", "ogg_vorbis");
}

// The spelling of a value, as the writers use it.
template <class E>
constexpr std::string_view spelling(E value) {
  // E needs an enumeration schema; a type whose codec has no spelling member, such as RtmpVersion,
  // does not compile here.
  return json::Codec<E>::spelling(value);
}

}  // namespace quarn::event_config
