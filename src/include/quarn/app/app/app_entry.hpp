#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "quarn/app/app/window_shell.hpp"

namespace quarn::app {

// The whole start-up, the window and the release of the lock; the process exit code.
int run_entry(int argc, char** argv);

// The application creator: fonts and theme, zoom, the main window's application
// object and, in demo mode, the design-preview page.
std::expected<std::unique_ptr<ShellApp>, std::string> create_app(const CreationContext& context, bool demo,
                                                                std::optional<std::string> screenshot,
                                                                std::span<const std::string> args);

// "Vestralink · Quarn {version}".
std::string window_title();

}  // namespace quarn::app
