/*
 * Groups the flat list of input entries, one per device and format, into devices that each carry
 * their formats. Devices and formats keep the order in which they first appear, and a repeated
 * format is dropped.
 */
#include "quarn/app/start_broadcast/capture_devices.hpp"

#include <algorithm>

namespace quarn::app {

std::vector<CaptureDevice> capture_devices(const std::vector<InputDeviceEntry>& entries) {
  std::vector<CaptureDevice> devices;
  for (const InputDeviceEntry& entry : entries) {
    const auto known = std::find_if(devices.begin(), devices.end(), [&](const CaptureDevice& device) {
      // front() is valid because a device is created with its first format below.
      return same_device(device.formats.front(), entry.profile);
    });
    if (known == devices.end()) {
      devices.push_back(CaptureDevice{entry.name, {entry.profile}});
    } else if (std::find(known->formats.begin(), known->formats.end(), entry.profile) == known->formats.end()) {
      known->formats.push_back(entry.profile);
    }
  }
  return devices;
}

}  // namespace quarn::app
