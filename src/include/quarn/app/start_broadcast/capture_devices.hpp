#pragma once

// The snapshot lists one entry per device format; the pickers show devices with their
// formats. A device is what `same_device` says is one.

#include <string>
#include <vector>

#include "quarn/app/runtime/runtime_snapshot.hpp"
#include "quarn/app/streaming/stream_plan.hpp"  // same_device
#include "quarn/protocol/audio_settings.hpp"

namespace quarn::app {

struct CaptureDevice {
  std::string name;  // the name of its first listed format
  std::vector<protocol::DeviceProfile> formats;  // in list order
};

// The devices in the order of their first format in the list.
std::vector<CaptureDevice> capture_devices(const std::vector<InputDeviceEntry>& entries);

}  // namespace quarn::app
