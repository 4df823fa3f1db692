#pragma once

#include <string_view>

namespace quarn::app {

// The application version: window title, application name, second-instance message
// and the start line of the log.
std::string_view app_version();

// The application identifier: the window's application id and the credential store's
// service name.
inline constexpr std::string_view kAppId = "de.halvendorf.vestralink.quarn-native";

}  // namespace quarn::app
