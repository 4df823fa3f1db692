#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "quarn/core/log_level.hpp"

namespace quarn::room_client {

// The room client's own log target; the application keeps its records from WARN upward.
inline constexpr std::string_view kEngineLogTarget = "room_client::engine";

// Where the room client's records go. Texts are already redacted.
using RoomLog = std::function<void(core::LogLevel level, std::string_view target, const std::string& text)>;

}  // namespace quarn::room_client
