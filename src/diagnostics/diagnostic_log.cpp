#include "quarn/app/diagnostics/diagnostic_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <system_error>

#include "quarn/app/profiles/app_version.hpp"
#include "quarn/app/profiles/settings_folder.hpp"
#include "quarn/app/diagnostics/crash_hook.hpp"
#include "quarn/core/json/value.hpp"
#include "quarn/core/json/writer.hpp"
#include "quarn/core/private_folder.hpp"
#include "quarn/core/random.hpp"
#include "quarn/protocol/diagnostics/redact_secrets.hpp"

namespace quarn::app {

namespace json = core::json;

namespace {

constexpr std::string_view kVestralink = "vestralink";

// Maximum level of the facility: off (no value) until start, then INFO.
std::atomic<bool> g_started{false};
std::atomic<DiagnosticLogger*> g_logger{nullptr};

// The build's platform and architecture for the start line.
constexpr std::string_view build_os() { return "linux"; }

constexpr std::string_view build_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

// Appends `line` in one write call, so that it lands whole at the file's end (O_APPEND).
// A write that stops short (a full disk, a file-size limit) is cut back off the file:
// a torn line would otherwise stay without its line feed and the next record would be
// glued onto it. The result on failure is the reason for the notice.
std::expected<void, std::string> append_whole_line(int fd, std::string_view line) {
  while (true) {
    const ssize_t n = ::write(fd, line.data(), line.size());
    if (n >= 0 && static_cast<std::size_t>(n) == line.size()) return {};
    if (n < 0) {
      if (errno == EINTR) continue;  // nothing was written
      return std::unexpected(std::error_code(errno, std::system_category()).message());
    }
    std::string reason = fmt::format("nur {} von {} Bytes geschrieben", n, line.size());
    // The file's own length, not the tracked size: the crash path writes without it.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || ::ftruncate(fd, info.st_size - n) != 0) reason += ", Rest nicht entfernt";
    return std::unexpected(std::move(reason));
  }
}

}  // namespace

bool passes_target_filter(LogLevel level, std::string_view target) {
  const bool application = target.size() >= 10 && target.starts_with(kVestralink);
  const LogLevel limit = application ? LogLevel::Info : LogLevel::Warn;
  return level >= limit;
}

std::string_view file_target(std::string_view target) {
  if (target.starts_with(kNativeTargetPrefix)) target.remove_prefix(kNativeTargetPrefix.size());
  return target;
}

std::string format_log_line(LogLevel level, std::string_view target, std::string_view message,
                            std::string_view run_id, core::Timestamp ts) {
  // Object members stand in byte order of their names: level, message, run, target, ts.
  json::Object record;
  record.emplace("level", json::Value(core::log_level_name(level)));
  record.emplace("message", json::Value(message));
  record.emplace("run", json::Value(run_id));
  record.emplace("target", json::Value(target));
  record.emplace("ts", json::Value(ts.to_rfc3339_millis()));
  std::string line = json::to_text(json::Value(std::move(record)), json::Layout::Compact);
  line.push_back('\n');
  return line;
}

LogFile& LogFile::operator=(LogFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

LogFile::~LogFile() { close(); }

void LogFile::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

std::optional<LogFile> open_log_file(const std::filesystem::path& logs_folder) {
  if (!core::make_private_folder(logs_folder, ::geteuid())) return std::nullopt;
  const std::string path = (logs_folder / kLogFileName).string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  const std::uint64_t size = ::fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  return LogFile(fd, size);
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

DiagnosticLogger::DiagnosticLogger(Options options)
    : logs_folder_(std::move(options.logs_folder)),
      run_id_(std::move(options.run_id)),
      stderr_fd_(options.stderr_fd),
      clock_(std::move(options.clock)) {
  if (!clock_) clock_ = [] { return core::Timestamp::now(); };
  std::lock_guard lock(mutex_);
  file_ = open_log_file(logs_folder_);
  crash_fd_.store(file_ ? file_->fd() : -1, std::memory_order_release);
}

void DiagnosticLogger::write(LogLevel level, std::string_view target, std::string_view message) {
  if (!passes_target_filter(level, target)) return;
  const std::string_view shown_target = file_target(target);
  const core::Timestamp now = clock_();
  const std::string line = format_log_line(level, shown_target, protocol::redact_secrets(message), run_id_, now);
  if (level >= LogLevel::Warn && stderr_fd_ >= 0) write_all(stderr_fd_, line);
  write_to_file(line);
}

void DiagnosticLogger::flush() { std::lock_guard lock(mutex_); }

void DiagnosticLogger::rotate_locked() {
  const bool had_content = file_->size() > 0;
  file_->close();
  file_.reset();
  crash_fd_.store(-1, std::memory_order_release);
  if (had_content) {
    // Failures are ignored: when "quarn.log" cannot be moved, writing continues at its end.
    std::error_code ec;
    std::filesystem::rename(logs_folder_ / kLogFileName1, logs_folder_ / kLogFileName2, ec);
    std::filesystem::rename(logs_folder_ / kLogFileName, logs_folder_ / kLogFileName1, ec);
  }
  file_ = open_log_file(logs_folder_);
}

void DiagnosticLogger::write_to_file(std::string_view line) {
  // Nothing in here throws (system calls with error codes), so the lock cannot be left
  // behind by a failing holder.
  std::lock_guard lock(mutex_);
  if (file_) {
    if (file_->size() + line.size() > kLogRotateBytes) rotate_locked();
  } else {
    file_ = open_log_file(logs_folder_);
  }
  crash_fd_.store(file_ ? file_->fd() : -1, std::memory_order_release);
  if (!file_) return;
  auto appended = append_whole_line(file_->fd(), line);
  if (appended) {
    file_->add_size(line.size());
    return;
  }
  // The line is lost. Said once per process: a full disk would otherwise repeat it for
  // every record.
  if (write_failure_reported_ || stderr_fd_ < 0) return;
  write_failure_reported_ = true;
  write_all(stderr_fd_, fmt::format("Diagnoseprotokoll „{}“: Eintrag nicht geschrieben ({}); weitere "
                                    "Schreibfehler werden nicht gemeldet.\n",
                                    (logs_folder_ / kLogFileName).string(), appended.error()));
}

// ---- Facility ----

std::filesystem::path logs_folder() { return settings_dir() / "logs"; }

void detail::install_logger(DiagnosticLogger* logger) {
  g_logger.store(logger, std::memory_order_release);
  g_started.store(logger != nullptr, std::memory_order_release);
}

DiagnosticLogger* installed_logger() { return g_logger.load(std::memory_order_acquire); }

void start_diagnostics() {
  if (g_started.load(std::memory_order_acquire)) return;
  // 32 random bits from the operating system, as 8 lower-case hexadecimal digits.
  // The logger lives until the process ends (crash records may come at any moment).
  auto* logger = new DiagnosticLogger({.logs_folder = logs_folder(), .run_id = core::random_hex(4)});
  detail::install_logger(logger);
  install_crash_hook(*logger);
  log_record(LogLevel::Info, kTargetDiagnostics, "Vestralink Quarn {} gestartet ({} {})", app_version(), build_os(),
             build_arch());
}

bool log_enabled(LogLevel level, std::string_view target) {
  if (!g_started.load(std::memory_order_acquire)) return false;
  if (level < LogLevel::Info) return false;
  return passes_target_filter(level, target);
}

void write_log_record(LogLevel level, std::string_view target, std::string_view message) {
  if (!log_enabled(level, target)) return;
  if (DiagnosticLogger* logger = installed_logger()) logger->write(level, target, message);
}

void flush_log() {
  if (DiagnosticLogger* logger = installed_logger()) logger->flush();
}

}  // namespace quarn::app
