#include "quarn/app/profiles/settings_folder.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "quarn/app/profiles/app_version.hpp"
#include "quarn/core/private_folder.hpp"

namespace quarn::app {

namespace {

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool usable_absolute(const std::optional<std::string>& path) {
  return path && !path->empty() && path->front() == '/';
}

}  // namespace

SettingsEnvironment SettingsEnvironment::from_process() {
  SettingsEnvironment env;
  env.uid = geteuid();
  env.xdg_data_home = env_text("XDG_DATA_HOME");
  env.xdg_runtime_dir = env_text("XDG_RUNTIME_DIR");
  env.home = env_text("HOME");
  if (!usable_absolute(env.home)) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(env.uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
      env.home = std::string(found->pw_dir);
    }
  }
  return env;
}

SettingsLocation settings_location(const SettingsEnvironment& env) {
  namespace fs = std::filesystem;
  std::optional<fs::path> data_home;
  // The XDG rules ignore a relative XDG_DATA_HOME.
  if (usable_absolute(env.xdg_data_home)) {
    data_home = fs::path(*env.xdg_data_home);
  } else if (usable_absolute(env.home)) {
    data_home = fs::path(*env.home) / ".local" / "share";
  }
  if (data_home) {
    return {*data_home / "halvendorf" / "vestralink-quarn-native" / "data", false};
  }
  if (usable_absolute(env.xdg_runtime_dir)) {
    return {fs::path(*env.xdg_runtime_dir) / "vestralink-quarn-native", true};
  }
  return {fs::path(fmt::format("/tmp/vestralink-quarn-native-{}", env.uid)), true};
}

SettingsLocation settings_location() { return settings_location(SettingsEnvironment::from_process()); }

std::filesystem::path settings_dir() { return settings_location().path; }

std::string start_refusal_text(StartRefusal refusal) {
  switch (refusal) {
    case StartRefusal::SettingsInaccessible:
      return "Die Einstellungen der nativen Quarn sind nicht zugänglich.";
    case StartRefusal::AlreadyRunning:
      return fmt::format("Vestralink Quarn {} ist bereits geöffnet.", app_version());
  }
  return {};
}

std::expected<void, StartRefusal> create_settings_folder(const SettingsLocation& location, uid_t uid) {
  // Settings, logs and the lock are ours alone: a folder that someone else owns or can
  // write to (the fallback lies in a shared temporary area) is refused.
  if (!core::make_private_folder(location.path, uid)) return std::unexpected(StartRefusal::SettingsInaccessible);
  return {};
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

InstanceLock::~InstanceLock() { release(); }

void InstanceLock::release() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

std::expected<InstanceLock, StartRefusal> InstanceLock::acquire(const std::filesystem::path& settings_folder) {
  const std::string path = (settings_folder / kInstanceLockName).string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(StartRefusal::SettingsInaccessible);
  // flock locks belong to the open file description, so a second open, even in the
  // same process, is refused as another instance would be. Whatever the reason of a
  // refusal, it counts as "already running".
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return std::unexpected(StartRefusal::AlreadyRunning);
  }
  return InstanceLock(fd);
}

}  // namespace quarn::app
