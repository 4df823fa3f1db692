#pragma once

// The real sound system of the platform the build runs on, through RtAudio: ALSA,
// PulseAudio and JACK on Linux, WASAPI and ASIO on Windows, each host under RtAudio's
// own lower-case API name.

#include <memory>

#include "quarn/audio/device_layer.hpp"

namespace quarn::audio {

std::shared_ptr<AudioSystem> make_rtaudio_system();

}  // namespace quarn::audio
