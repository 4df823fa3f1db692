#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::app {

// Where the settings folder lies and whether it is the per-user fallback (in a shared
// temporary area rather than the user's data folder).
struct SettingsLocation {
  std::filesystem::path path;
  bool fallback = false;
};

// The parts of the process environment that decide the settings folder. Empty
// optionals stand for unset variables.
struct SettingsEnvironment {
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> home;  // $HOME, else the password database's home
  std::optional<std::string> xdg_runtime_dir;
  uid_t uid = 0;

  static SettingsEnvironment from_process();
};

// $XDG_DATA_HOME (an absolute path; else $HOME/.local/share) + "halvendorf/
// vestralink-quarn-native/data". When no home resolves: "vestralink-quarn-native" in
// $XDG_RUNTIME_DIR (absolute), else "/tmp/vestralink-quarn-native-<uid>". Creates nothing.
SettingsLocation settings_location(const SettingsEnvironment& env);
SettingsLocation settings_location();
// The settings folder of this process (settings_location().path).
std::filesystem::path settings_dir();

enum class StartRefusal {
  SettingsInaccessible,  // the folder cannot be created or the lock file cannot be opened
  AlreadyRunning,        // another instance holds the lock
};

// The text for standard error (without the line break).
std::string start_refusal_text(StartRefusal refusal);

// Creates the folder with its missing parents (core::make_private_folder): the folder
// itself is made with mode 0700, an existing one is narrowed to it, and one that is a
// symbolic link, no folder, owned by another user or writable by group or others is
// refused (SettingsInaccessible).
std::expected<void, StartRefusal> create_settings_folder(const SettingsLocation& location, uid_t uid);

// The exclusive lock on "instance.lock" in the settings folder: flock(LOCK_EX|LOCK_NB)
// on a descriptor of its own, released when the object is destroyed (the file stays).
class InstanceLock {
 public:
  InstanceLock() = default;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  ~InstanceLock();

  // Opens the file for writing (created when missing, never truncated) and locks it
  // without waiting.
  static std::expected<InstanceLock, StartRefusal> acquire(const std::filesystem::path& settings_folder);

  bool held() const { return fd_ >= 0; }
  void release();

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

inline constexpr std::string_view kInstanceLockName = "instance.lock";

}  // namespace quarn::app
