#pragma once

// The saved installer: written into a new private folder once its signature checked
// out, re-checked and started from there.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "quarn/app/updater/update_failure.hpp"

namespace quarn::app {

struct SavedInstaller {
  std::filesystem::path path;
  // BLAKE2b-256 of the verified bytes that were written; the file must still hash to
  // this when it is started.
  std::array<std::uint8_t, 32> digest{};
  friend bool operator==(const SavedInstaller&, const SavedInstaller&) = default;
};

// Writes the (already verified) bytes to the installer file of `version` in a new
// folder "vestralink-update-XXXXXX" (mode 0700) in the temporary folder. The folder is
// left behind on failure too; `Storage` for any failure, also for a version text that
// could not be part of a file name.
std::expected<SavedInstaller, UpdateFailure> save_update_package(std::string_view version, std::string_view bytes);

// Starts the installer with the arguments "/S" and "/UPDATE", standard streams on
// /dev/null, in a session of its own, without waiting for it. Refused (`Launch`)
// unless its folder is a directory of this user that nobody else may enter, the file
// is a regular file of this user that nobody else may write, and its content still
// hashes to the digest taken when it was saved.
std::expected<void, UpdateFailure> launch_update_installer(const SavedInstaller& installer);

// Removes the installer's folder with everything in it; failures are ignored.
void remove_installer_folder(const std::filesystem::path& installer_path);

}  // namespace quarn::app
