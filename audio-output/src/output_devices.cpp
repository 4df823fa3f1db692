/*
 * Turns what the audio hosts report into Targets, and a Target back into its device. Listing walks
 * hosts, devices and configuration ranges, ranks the usable combinations with target_order and
 * spreads the winner over its channel pairs. A Target names its device by the upper-cased host
 * name and an id built from the host name as reported, so the listing and both lookups must derive
 * the two alike. Nothing is kept between calls: the listing and find_output_device enumerate the
 * hosts afresh.
 */
#include "quarn/audio_output/output_devices.hpp"

#include <algorithm>

#include "quarn/audio/capture_devices.hpp"
#include "quarn/audio/sample_rates.hpp"

namespace quarn::audio_output {

namespace {

// A device whose ranges cover neither rate is not listed, although validate_target accepts other
// rates.
constexpr std::uint32_t kOutputRates[] = {48000, 44100};

}  // namespace

std::string upper_host_name(std::string_view host) {
  std::string out(host);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::expected<void, OutputError> validate_target(const Target& target) {
  // With 3 channels pair 1 passes (2 < 3) and has only a left channel; pair 2 fails (4 >= 3).
  if (target.channels < 1 || target.channels > 32 || target.rate < 8000 || target.rate > 192000 ||
      2U * target.pair >= target.channels || !audio::sample_format_from_name(target.format)) {
    return std::unexpected(OutputError::Format);
  }
  return {};
}

// Rate outranks width: 48000 Hz stereo comes before 44100 Hz with 8 channels. Two formats other
// than "f32" compare as equal.
bool target_order(const Target& a, const Target& b) {
  const bool a48 = a.rate == audio::kInternalRate;
  const bool b48 = b.rate == audio::kInternalRate;
  if (a48 != b48) return a48;
  if (a.channels != b.channels) return a.channels > b.channels;
  return a.format == "f32" && b.format != "f32";
}

std::vector<Target> pair_targets(const Target& configuration) {
  std::vector<Target> out;
  // Rounds up so that an odd last channel gets a pair: 5 channels give pairs 0, 1 and 2.
  const unsigned pairs = (configuration.channels + 1U) / 2U;
  for (unsigned pair = 0; pair < pairs; ++pair) {
    Target target = configuration;
    target.pair = static_cast<std::uint16_t>(pair);
    out.push_back(std::move(target));
  }
  return out;
}

std::vector<OutputDevice> list_output_devices(audio::AudioSystem& system) {
  auto listed = list_output_targets(system);
  // A failed listing looks the same as one without devices here; callers that must tell them apart
  // use list_output_targets.
  if (!listed) return {};
  return std::move(*listed);
}

std::expected<std::vector<OutputDevice>, OutputError> list_output_targets(audio::AudioSystem& system) {
  std::vector<OutputDevice> out;
  const auto hosts = system.output_hosts();
  bool any_host = false;
  for (const std::shared_ptr<audio::Host>& host : hosts) {
    auto devices = host->output_devices();
    if (!devices) continue;
    // Set before any device is looked at, so a host that enumerates but offers nothing still
    // counts as a success.
    any_host = true;
    const std::string upper = upper_host_name(host->name());
    for (const std::shared_ptr<audio::Device>& device : *devices) {
      std::optional<std::string> id = audio::make_device_id(host->name(), *device);
      if (!id) continue;
      auto ranges = device->output_ranges();
      if (!ranges) continue;
      std::vector<Target> candidates;
      for (const audio::ConfigRange& range : *ranges) {
        const auto format = audio::sample_format_name(range.format);
        // The same channel limits as in validate_target.
        if (!format || range.channels < 1 || range.channels > 32) continue;
        for (std::uint32_t rate : kOutputRates) {
          if (range.min_rate <= rate && rate <= range.max_rate) {
            candidates.push_back(Target{upper, *id, rate, range.channels, std::string(*format), 0});
          }
        }
      }
      if (candidates.empty()) continue;
      // Stable, so equally ranked candidates keep the order in which the device reported them.
      std::stable_sort(candidates.begin(), candidates.end(), target_order);
      const std::string name = device->name().value_or(*id);
      out.push_back(OutputDevice{name + " · " + upper, pair_targets(candidates.front())});
    }
  }
  // Having no hosts at all is no error and gives an empty list.
  if (!hosts.empty() && !any_host) return std::unexpected(OutputError::Device);
  return out;
}

std::expected<Target, OutputError> default_output_target(audio::AudioSystem& system,
                                                         const std::vector<OutputDevice>& devices) {
  std::shared_ptr<audio::Host> host = system.default_output_host();
  if (!host) return std::unexpected(OutputError::Device);
  auto device = host->default_output_device();
  if (!device) return std::unexpected(OutputError::Device);
  std::optional<std::string> id = audio::make_device_id(host->name(), **device);
  if (!id) return std::unexpected(OutputError::Device);
  const std::string backend = upper_host_name(host->name());
  for (const OutputDevice& listed : devices) {
    for (const Target& target : listed.targets) {
      // The rate, channels and format come from the listed entry, not from the default device's
      // current settings.
      if (target.backend == backend && target.device_id == *id && target.pair == 0) return target;
    }
  }
  return std::unexpected(OutputError::ProfileChanged);
}

std::expected<std::shared_ptr<audio::Device>, OutputError> find_output_device(audio::AudioSystem& system,
                                                                             const Target& target) {
  if (auto valid = validate_target(target); !valid) return std::unexpected(valid.error());
  std::shared_ptr<audio::Host> host;
  for (const std::shared_ptr<audio::Host>& candidate : system.output_hosts()) {
    if (upper_host_name(candidate->name()) == target.backend) {
      host = candidate;
      break;
    }
  }
  if (!host) return std::unexpected(OutputError::Device);
  auto devices = host->output_devices();
  if (!devices) return std::unexpected(OutputError::Device);
  for (const std::shared_ptr<audio::Device>& device : *devices) {
    // A device without an id gives an empty optional, which equals no string.
    if (audio::make_device_id(host->name(), *device) == target.device_id) return device;
  }
  // The host answered but the device is gone, unlike the Device errors above, where the host
  // itself failed.
  return std::unexpected(OutputError::ProfileChanged);
}

}  // namespace quarn::audio_output
