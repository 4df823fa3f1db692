#pragma once

#include <cstdint>
#include <string_view>

namespace quarn::core {

// Severity of a diagnostic record, lowest first.
enum class LogLevel : std::uint8_t { Trace, Debug, Info, Warn, Error };

// The level as log lines print it: "TRACE", "DEBUG", "INFO", "WARN", "ERROR".
constexpr std::string_view log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Trace: return "TRACE";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Error: return "ERROR";
  }
  return "ERROR";
}

}  // namespace quarn::core
