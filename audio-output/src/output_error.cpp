/*
 * Translates output failures into the runtime's error kinds, one case per enumerator.
 */
#include "quarn/audio_output/output_error.hpp"

namespace quarn::audio_output {

core::ErrorKind to_error_kind(OutputError error) {
  using core::ErrorKind;
  switch (error) {
    case OutputError::Format: return ErrorKind::AudioFormat;
    case OutputError::Routing: return ErrorKind::AudioRouting;
    case OutputError::Gain: return ErrorKind::AudioGain;
    case OutputError::Device: return ErrorKind::AudioDevice;
    case OutputError::ProfileChanged: return ErrorKind::AudioProfileChanged;
    case OutputError::AlreadyActive: return ErrorKind::AudioAlreadyActive;
    case OutputError::Backpressure: return ErrorKind::AudioBackpressure;
  }
  // Reached only by a value outside the enumerators; without a default label, compilers can warn
  // about an unhandled one.
  return ErrorKind::AudioDevice;
}

}  // namespace quarn::audio_output
