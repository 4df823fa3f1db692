/*
 * Maps four sample formats to short names and back; both functions must list the same pairs for a
 * format to survive the round trip.
 */
#include "quarn/audio/device_layer.hpp"

namespace quarn::audio {

std::optional<std::string_view> sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I16: return "i16";
    case SampleFormat::I32: return "i32";
    case SampleFormat::U16: return "u16";
    case SampleFormat::F32: return "f32";
    default: return std::nullopt;
  }
}

// The match is exact: "F32" or an empty name gives none.
std::optional<SampleFormat> sample_format_from_name(std::string_view name) {
  if (name == "i16") return SampleFormat::I16;
  if (name == "i32") return SampleFormat::I32;
  if (name == "u16") return SampleFormat::U16;
  if (name == "f32") return SampleFormat::F32;
  return std::nullopt;
}

}  // namespace quarn::audio
