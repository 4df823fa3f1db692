#pragma once

// What the updater is built with: the address of the update description, the minisign
// public key that installers must be signed with, and this build's platform key and
// installer file name.
//
// The address and the key are deployment data: whoever publishes the updates sets them
// at build time (compile definitions QUARN_UPDATE_DESCRIPTION_ADDRESS and
// QUARN_UPDATE_PUBLIC_KEY on the application library; only update_settings.cpp reads
// them). Without them the updater has no configuration: no check runs and an
// installation attempt fails at once. The key is public; the matching secret key never
// comes near the application. The key may be given as minisign's two-line public key
// text or as its last (base64) line alone.

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace quarn::app {

// The built-in values; empty when the build did not set them.
std::string_view built_in_update_address();
std::string_view built_in_update_public_key();

#if defined(_WIN32)
inline constexpr std::string_view kUpdatePlatformName = "windows";
#elif defined(__APPLE__)
inline constexpr std::string_view kUpdatePlatformName = "macos";
#else
inline constexpr std::string_view kUpdatePlatformName = "linux";
#endif

#if defined(__x86_64__) || defined(_M_X64)
inline constexpr std::string_view kUpdateArchitecture = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr std::string_view kUpdateArchitecture = "aarch64";
#else
#error "no update platform key for this architecture"
#endif

// The key under "platforms" in the update description, e.g. "linux-x86_64".
inline std::string update_platform_key() {
  return fmt::format("{}-{}", kUpdatePlatformName, kUpdateArchitecture);
}

// The saved installer's file name for a version.
inline std::string update_installer_name(std::string_view version) {
#if defined(_WIN32)
  return fmt::format("Vestralink-Quarn-{}-Setup-x64.exe", version);
#else
  return fmt::format("Vestralink-Quarn-{}-Setup-{}", version, kUpdateArchitecture);
#endif
}

}  // namespace quarn::app
