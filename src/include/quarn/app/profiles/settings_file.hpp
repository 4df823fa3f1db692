#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quarn/core/error_kind.hpp"

namespace quarn::app {

// The whole content of a settings file; none when it does not exist. Any other read
// failure, and a file longer than `limit` bytes, is PreferencesUnavailable.
std::expected<std::optional<std::string>, core::ErrorKind> read_settings_file(const std::filesystem::path& path,
                                                                              std::size_t limit);

// Creates the file's folder with its missing parents as a private folder (mode 0700;
// an existing one that another user owns or others can write is refused, see
// core::make_private_folder) and replaces the file atomically (temporary ".tmp" + six
// random characters in the same folder, fsync, rename). A path without a folder and
// every failure is PreferencesUnavailable; the old file then stays.
std::expected<void, core::ErrorKind> write_settings_file(const std::filesystem::path& path,
                                                         std::string_view contents);

}  // namespace quarn::app
