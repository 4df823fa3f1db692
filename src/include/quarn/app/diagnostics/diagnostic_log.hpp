#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "quarn/core/log_level.hpp"
#include "quarn/core/time.hpp"

namespace quarn::app {

using core::LogLevel;

// The application's own targets; libraries write with their own.
inline constexpr std::string_view kTargetDiagnostics = "vestralink_quarn::diagnostics";
inline constexpr std::string_view kTargetRuntime = "vestralink_quarn::runtime";
inline constexpr std::string_view kTargetApp = "vestralink_quarn::app";
inline constexpr std::string_view kTargetUpdater = "vestralink_quarn::updater";
inline constexpr std::string_view kTargetLogUpload = "vestralink_quarn::log_upload";
inline constexpr std::string_view kTargetPanic = "vestralink_quarn_native::panic";
// Removed from the front of a target in the file ("...::panic" becomes "panic").
inline constexpr std::string_view kNativeTargetPrefix = "vestralink_quarn_native::";

// A current file that would grow beyond this many bytes is rotated first.
inline constexpr std::uint64_t kLogRotateBytes = 1'572'864;
inline constexpr std::string_view kLogFileName = "quarn.log";
inline constexpr std::string_view kLogFileName1 = "quarn.1.log";
inline constexpr std::string_view kLogFileName2 = "quarn.2.log";

// The per-target level limit: INFO for targets of at least 10 bytes that begin with
// "vestralink", WARN for every other (library) target.
bool passes_target_filter(LogLevel level, std::string_view target);

// The target as the file names it.
std::string_view file_target(std::string_view target);

// One record line, with its line feed: {"level":..,"message":..,"run":..,"target":..,
// "ts":..} compact, members in byte order of their names. `message` goes in as given
// (already redacted), `target` as given (already shortened).
std::string format_log_line(LogLevel level, std::string_view target, std::string_view message,
                            std::string_view run_id, core::Timestamp ts);

// The open current file ("quarn.log" for appending) and its size in bytes.
class LogFile {
 public:
  LogFile() = default;
  LogFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  LogFile(LogFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}
  LogFile& operator=(LogFile&& other) noexcept;
  ~LogFile();

  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }
  void add_size(std::uint64_t bytes) { size_ += bytes; }
  void close();

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Creates the logs folder with its parents as a private folder (mode 0700; an existing
// one that another user owns or others can write gives none, see
// core::make_private_folder) and opens "quarn.log" in it for appending (created when
// missing, mode 0600); the size is the file's length (0 when unknown).
std::optional<LogFile> open_log_file(const std::filesystem::path& logs_folder);

// The rotating JSON-lines log of one process. Formatting, redaction and the
// standard-error copy happen on the writing thread; only the file part is locked.
class DiagnosticLogger {
 public:
  struct Options {
    std::filesystem::path logs_folder;
    std::string run_id;
    int stderr_fd = 2;
    std::function<core::Timestamp()> clock;  // empty: Timestamp::now
  };

  explicit DiagnosticLogger(Options options);

  // Applies the target filter, shortens the target, redacts the message, copies WARN
  // and ERROR lines to standard error and appends the line to the current file,
  // rotating first when it would grow beyond kLogRotateBytes. A line is written whole
  // or not at all; the first line lost (a full disk) is said once on standard error.
  void write(LogLevel level, std::string_view target, std::string_view message);
  // Waits for a write in progress; lines are never buffered.
  void flush();

  // Runs `reader` under the file lock: no line is written and no rotation happens
  // meanwhile, so the three files it reads belong together (none dropped or repeated by
  // a rotation in between). `reader` must not log.
  template <class F>
  auto with_files_locked(F&& reader) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(reader)();
  }

  const std::string& run_id() const { return run_id_; }
  const std::filesystem::path& logs_folder() const { return logs_folder_; }
  // The descriptor of the current file for the fatal-signal path, which cannot lock
  // (-1 when none is open).
  int crash_fd() const { return crash_fd_.load(std::memory_order_acquire); }
  int stderr_fd() const { return stderr_fd_; }

 private:
  void write_to_file(std::string_view line);
  void rotate_locked();

  std::filesystem::path logs_folder_;
  std::string run_id_;
  int stderr_fd_;
  std::function<core::Timestamp()> clock_;

  std::mutex mutex_;
  std::optional<LogFile> file_;          // guarded by mutex_
  bool write_failure_reported_ = false;  // guarded by mutex_
  std::atomic<int> crash_fd_{-1};
};

// Writes all of `bytes` to `fd`, retrying after interruptions and short writes.
bool write_all(int fd, std::string_view bytes);

// ---- The process-wide facility ----
// Until start_diagnostics ran (and for the whole process in design-preview mode) the
// maximum level is off and every record is dropped before it is formatted.

// The logs folder: the settings folder plus "logs", computed anew on each call.
std::filesystem::path logs_folder();

// Makes the run id, opens the log, installs the logger with the maximum level INFO,
// installs the crash hook and writes the start line. Called once, after the lock.
void start_diagnostics();

bool log_enabled(LogLevel level, std::string_view target);
void write_log_record(LogLevel level, std::string_view target, std::string_view message);
void flush_log();

// Formats only when the record passes.
template <class... Args>
void log_record(LogLevel level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (!log_enabled(level, target)) return;
  write_log_record(level, target, fmt::format(format, std::forward<Args>(args)...));
}

// The installed logger, or nullptr before start (used by the crash hook).
DiagnosticLogger* installed_logger();

namespace detail {
// Installs a logger as the facility (the process keeps it until it ends). Only for
// start_diagnostics and for tests of the facility.
void install_logger(DiagnosticLogger* logger);
}  // namespace detail

}  // namespace quarn::app
