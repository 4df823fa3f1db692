#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "quarn/core/log_level.hpp"

namespace quarn::core {

// The closed set of failure kinds below the user interface. The number is the kind's
// identity inside the process and is stored in one byte; kinds 0 to 13 are the API
// client's set, the rest extend it without renumbering. Never reorder.
enum class ErrorKind : std::uint8_t {
  InvalidServer,            // 0
  Network,                  // 1
  Unauthorized,             // 2
  Conflict,                 // 3
  RateLimited,              // 4
  Invalid,                  // 5
  NotFound,                 // 6
  Server,                   // 7
  AudioUnavailable,         // 8
  ServerUpdateRequired,     // 9
  AudioBackpressure,        // 10
  Vault,                    // 11
  OfflineLogout,            // 12
  StoredSession,            // 13
  ServerNotConfigured,      // 14
  PreferencesUnavailable,   // 15
  ProfileInvalid,           // 16
  ProfileInUse,             // 17
  ProfileSwitchBlocked,     // 18
  LanguageUnavailable,      // 19
  AccountChanged,           // 20
  ParticipantLinkChanged,   // 21
  ClipboardUnavailable,     // 22
  BrowserUnavailable,       // 23
  AudioDevicesUnavailable,  // 24
  AudioAlreadyActive,       // 25
  ConnectionInsufficient,   // 26
  ConnectionTesting,        // 27
  RuntimeUnavailable,       // 28
  AudioStopping,            // 29
  AudioPreviewUnavailable,  // 30
  AudioInputNotReady,       // 31
  AudioInputFailed,         // 32
  AudioInputSilent,         // 33
  BroadcastActive,          // 34
  BroadcastStopped,         // 35
  EventCannotCapture,       // 36
  AudioProfileUnavailable,  // 37
  AudioProfileChanged,      // 38
  AudioFormat,              // 39
  AudioRouting,             // 40
  AudioGain,                // 41
  AudioTimeline,            // 42
  AudioOverflow,            // 43
  AudioResampling,          // 44
  AudioFile,                // 45
  AudioDevice,              // 46
  EncoderNotConfigured,     // 47
  EncoderFormat,            // 48
  EncoderConnection,        // 49
  EncoderRejected,          // 50
  UpdateUnavailable,        // 51
  UpdateFailed,             // 52
  ExportActive,             // 53
  ExportTargetExists,       // 54
  ExportFileUnavailable,    // 55
  ExportPreparationFailed,  // 56
  LogUnavailable,           // 57
};

inline constexpr std::size_t kErrorKindCount = 58;

// Constant-time reads of static tables: safe on every thread, no allocation. A value
// outside the set (only reachable by a cast) gives an empty text and Error.
std::string_view error_kind_name(ErrorKind kind);     // "InvalidServer", ...
std::string_view error_kind_message(ErrorKind kind);  // the German sentence the user sees
LogLevel error_kind_log_level(ErrorKind kind);         // level of the failed-command line

}  // namespace quarn::core

template <>
struct fmt::formatter<quarn::core::ErrorKind> : fmt::formatter<std::string_view> {
  auto format(quarn::core::ErrorKind kind, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(quarn::core::error_kind_name(kind), ctx);
  }
};
