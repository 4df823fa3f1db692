/*
 * Translates audio errors into the engine-wide error kinds, one to one; the switch has no default,
 * so a compiler can warn when a new enumerator lacks a case.
 */
#include "quarn/audio/audio_error.hpp"

namespace quarn::audio {

core::ErrorKind to_error_kind(AudioError error) {
  using core::ErrorKind;
  switch (error) {
    case AudioError::Format: return ErrorKind::AudioFormat;
    case AudioError::Routing: return ErrorKind::AudioRouting;
    case AudioError::Timeline: return ErrorKind::AudioTimeline;
    case AudioError::Overflow: return ErrorKind::AudioOverflow;
    case AudioError::Resampling: return ErrorKind::AudioResampling;
    case AudioError::File: return ErrorKind::AudioFile;
    case AudioError::Device: return ErrorKind::AudioDevice;
  }
  // Reached only by a value that matches no enumerator above.
  return ErrorKind::AudioDevice;
}

}  // namespace quarn::audio
