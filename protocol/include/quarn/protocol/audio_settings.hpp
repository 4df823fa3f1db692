#pragma once

// The records of the local audio settings file ("audio.json"): the capture choice of a
// source (`Selection` with its `DeviceProfile` and `InputFormat`), the saved output
// routes (`SavedRoute` with its hardware `Target`) and the per-scope grouping. The audio
// engine opens devices from the same types; only their JSON form lives here.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quarn/core/json/core_types.hpp"
#include "quarn/core/json/record.hpp"
#include "quarn/core/uuid.hpp"

namespace quarn::protocol {

namespace json = core::json;

// A device format: samples per second and the device's channel count in it.
struct InputFormat {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  friend bool operator==(const InputFormat&, const InputFormat&) = default;
};
constexpr auto json_schema(json::Tag<InputFormat>) {
  return json::record<InputFormat>("InputFormat", json::Unknown::Refuse,
                                   json::req("sample_rate", &InputFormat::sample_rate),
                                   json::req("channels", &InputFormat::channels));
}

// A capture device with one of its formats, as the audio engine names it.
struct DeviceProfile {
  std::string platform;  // operating system family ("linux", "windows")
  std::string backend;   // audio host interface ("WASAPI", "ASIO", "ALSA", ...)
  std::string device_id;
  InputFormat input;
  std::string sample_format;
  friend bool operator==(const DeviceProfile&, const DeviceProfile&) = default;
};
constexpr auto json_schema(json::Tag<DeviceProfile>) {
  return json::record<DeviceProfile>(
      "DeviceProfile", json::Unknown::Refuse, json::req("platform", &DeviceProfile::platform),
      json::req("backend", &DeviceProfile::backend), json::req("device_id", &DeviceProfile::device_id),
      json::req("input", &DeviceProfile::input), json::req("sample_format", &DeviceProfile::sample_format));
}

// The local capture choice for one source of the event space.
struct Selection {
  core::Uuid source_id;
  DeviceProfile profile;
  std::vector<std::uint16_t> input_channels;  // device channels, counted from 0
  std::int16_t gain_db = 0;
  friend bool operator==(const Selection&, const Selection&) = default;
};
constexpr auto json_schema(json::Tag<Selection>) {
  return json::record<Selection>("Selection", json::Unknown::Refuse, json::req("source_id", &Selection::source_id),
                                 json::req("profile", &Selection::profile),
                                 json::req("input_channels", &Selection::input_channels),
                                 json::def("gain_db", &Selection::gain_db));
}

// A hardware output pair. Members the reader does not know are skipped, so an output
// saved by a newer version still loads.
struct Target {
  std::string backend;
  std::string device_id;
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  std::string format;
  std::uint16_t pair = 0;  // index of the channel pair on the device
  friend bool operator==(const Target&, const Target&) = default;
};
constexpr auto json_schema(json::Tag<Target>) {
  return json::record<Target>("Target", json::Unknown::Ignore, json::req("backend", &Target::backend),
                              json::req("device_id", &Target::device_id), json::req("rate", &Target::rate),
                              json::req("channels", &Target::channels), json::req("format", &Target::format),
                              json::req("pair", &Target::pair));
}

// One saved output route; a route without a target is written with "target": null.
struct SavedRoute {
  std::optional<Target> target;
  std::int16_t gain = 0;
  bool enabled = false;
  friend bool operator==(const SavedRoute&, const SavedRoute&) = default;
};
constexpr auto json_schema(json::Tag<SavedRoute>) {
  return json::record<SavedRoute>("SavedRoute", json::Unknown::Refuse, json::opt("target", &SavedRoute::target),
                                  json::req("gain", &SavedRoute::gain), json::def("enabled", &SavedRoute::enabled));
}

// Saved routes by route id; a std::map keeps them in the byte order of the ids'
// lower-case hyphenated text, which is the order the file is written in.
using SavedRoutes = std::map<core::Uuid, SavedRoute>;

// The audio choices of one server, user and event space.
struct Scope {
  std::optional<Selection> input;  // the single selection of the older format
  std::vector<Selection> inputs;
  SavedRoutes routes;
  friend bool operator==(const Scope&, const Scope&) = default;
};
constexpr auto json_schema(json::Tag<Scope>) {
  return json::record<Scope>("Scope", json::Unknown::Refuse, json::opt("input", &Scope::input).skip_if_none(),
                             json::def("inputs", &Scope::inputs), json::req("routes", &Scope::routes));
}

// The whole file: scopes by scope key, in byte order of the key text.
struct Preferences {
  std::map<std::string, Scope> scopes;
  friend bool operator==(const Preferences&, const Preferences&) = default;
};
constexpr auto json_schema(json::Tag<Preferences>) {
  return json::record<Preferences>("Preferences", json::Unknown::Refuse, json::req("scopes", &Preferences::scopes));
}

// The effective source selections: `inputs` when not empty, else `input` when present.
std::vector<Selection> scope_inputs(const Scope& scope);

}  // namespace quarn::protocol

namespace quarn::core::json {

// An object whose keys are route ids in any UUID text form; written with the ids in
// lower-case hyphenated form. A repeated id keeps its later value, as other maps do.
template <>
struct Codec<protocol::SavedRoutes> {
  static bool read(Reader& r, protocol::SavedRoutes& out);
  static void write(TextWriter& w, const protocol::SavedRoutes& v);
  static Value to_value(const protocol::SavedRoutes& v);
};

}  // namespace quarn::core::json
