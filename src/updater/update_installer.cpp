#include "quarn/app/updater/update_installer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <sodium.h>

#include "quarn/app/updater/update_settings.hpp"
#include "quarn/core/child_process.hpp"

namespace quarn::app {

namespace {

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The version ends up in a file name: only characters of version texts pass.
bool is_file_name_safe(std::string_view version) {
  if (version.empty() || version.size() > 64 || version.front() == '.') return false;
  for (char c : version) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                    c == '+' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::array<std::uint8_t, 32> digest_of(std::string_view bytes) {
  std::array<std::uint8_t, 32> digest{};
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                     nullptr, 0);
  return digest;
}

bool private_folder(const std::filesystem::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// Hashes the file through a descriptor that did not follow a symbolic link.
bool unchanged_file(const SavedInstaller& installer) {
  Fd file(::open(installer.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (file.fd < 0) return false;
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return false;
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) return false;
  crypto_generichash_state state;
  if (crypto_generichash_init(&state, nullptr, 0, 32) != 0) return false;
  std::vector<unsigned char> buffer(1 << 16);
  while (true) {
    const ssize_t n = ::read(file.fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    crypto_generichash_update(&state, buffer.data(), static_cast<unsigned long long>(n));
  }
  std::array<std::uint8_t, 32> digest{};
  if (crypto_generichash_final(&state, digest.data(), digest.size()) != 0) return false;
  return sodium_memcmp(digest.data(), installer.digest.data(), digest.size()) == 0;
}

}  // namespace

std::expected<SavedInstaller, UpdateFailure> save_update_package(std::string_view version, std::string_view bytes) {
  if (sodium_init() < 0) return std::unexpected(UpdateFailure::Storage);
  if (!is_file_name_safe(version)) return std::unexpected(UpdateFailure::Storage);
  std::error_code ec;
  const auto temp = std::filesystem::temp_directory_path(ec);
  if (ec) return std::unexpected(UpdateFailure::Storage);
  std::string pattern = (temp / "vestralink-update-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(UpdateFailure::Storage);
  const std::filesystem::path folder(pattern);

  SavedInstaller installer{folder / update_installer_name(version), digest_of(bytes)};
  // Executable for its owner only: it is started from here.
  Fd file(::open(installer.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0700));
  if (file.fd < 0) return std::unexpected(UpdateFailure::Storage);
  if (!write_all(file.fd, bytes) || ::fsync(file.fd) != 0) return std::unexpected(UpdateFailure::Storage);
  if (::close(std::exchange(file.fd, -1)) != 0) return std::unexpected(UpdateFailure::Storage);
  return installer;
}

std::expected<void, UpdateFailure> launch_update_installer(const SavedInstaller& installer) {
  if (sodium_init() < 0) return std::unexpected(UpdateFailure::Launch);
  if (!installer.path.is_absolute() || !private_folder(installer.path.parent_path()) || !unchanged_file(installer)) {
    return std::unexpected(UpdateFailure::Launch);
  }

  // Standard streams to /dev/null, nothing else of ours (log file, lock, sockets), a
  // session of its own: it goes on after the application has ended.
  auto started = core::start_child_process(
      {.argv = {installer.path.string(), "/S", "/UPDATE"}, .new_session = true});
  if (!started) return std::unexpected(UpdateFailure::Launch);
  const pid_t pid = *started;

  // Nobody waits for the installer; a thread of its own collects its exit so it does
  // not linger as a zombie while the application shuts down.
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
  }
  return {};
}

void remove_installer_folder(const std::filesystem::path& installer_path) {
  std::error_code ec;
  const auto folder = installer_path.parent_path();
  // Only ever a folder that save_update_package made.
  if (!folder.filename().string().starts_with("vestralink-update-")) return;
  std::filesystem::remove_all(folder, ec);
}

}  // namespace quarn::app
