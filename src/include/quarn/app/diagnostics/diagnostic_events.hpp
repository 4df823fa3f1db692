#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "quarn/core/error_kind.hpp"

namespace quarn::app {

using core::ErrorKind;

// What the diagnostic log reads of the stream group's status copy that the runtime keeps.
struct CaptureStatistics {
  std::uint64_t dropped_frames = 0;
  std::uint64_t driver_dropouts = 0;
  bool device_error = false;
  std::optional<std::string> device_error_text;
};

struct StreamGroupStatus {
  std::string status;  // "", "idle", "starting", "capturing", "sending", "stopping", "stopped", "failed"
  std::optional<ErrorKind> error;
  std::optional<CaptureStatistics> capture;
  std::uint64_t gaps = 0;
  std::uint64_t generated_packets = 0;
};

// A failed command at WARN or ERROR by its kind: "Befehl {} fehlgeschlagen: {}".
void log_error_kind(std::string_view command, ErrorKind kind);

// The change-only records of background sync and audio state, with what they remember.
// One instance per process (diagnostic_memory()); tests make their own with a clock.
class DiagnosticMemory {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit DiagnosticMemory(Clock clock = {});

  // Writes when the result differs from the last one (a first success writes nothing).
  void log_background_sync_result(std::optional<ErrorKind> failure);
  // Status text, error kind, device error and gap records, each only on change.
  void log_audio_status_changes(const StreamGroupStatus& status);

 private:
  Clock clock_;
  std::mutex mutex_;
  std::optional<ErrorKind> last_sync_failure_;
  std::string status_text_;
  std::optional<ErrorKind> last_audio_error_;
  bool device_error_logged_ = false;
  std::uint64_t logged_gaps_ = 0;
  std::uint64_t logged_dropped_ = 0;
  std::uint64_t logged_dropouts_ = 0;
  std::optional<std::chrono::steady_clock::time_point> last_gap_record_;
};

DiagnosticMemory& diagnostic_memory();
inline void log_background_sync_result(std::optional<ErrorKind> failure) {
  diagnostic_memory().log_background_sync_result(failure);
}
inline void log_audio_status_changes(const StreamGroupStatus& status) {
  diagnostic_memory().log_audio_status_changes(status);
}

inline constexpr std::size_t kMaxUploadLogBytes = 4'194'304;

// The three log files, oldest first, joined (invalid UTF-8 as U+FFFD), redacted, then
// cut to the whole lines of the last 4 MiB. A missing file is skipped; another read
// failure is the result, and so is a name that is a symbolic link (ELOOP), a folder
// (EISDIR) or anything else that is not a regular file (EINVAL; a FIFO does not block
// the read). Of a file longer than 4 MiB only its whole lines in the last 4 MiB are read.
std::expected<std::string, std::error_code> read_log_for_upload(const std::filesystem::path& logs_folder);

// The end of `text` that starts with a whole line within the last `limit` bytes.
std::string_view keep_log_tail(std::string_view text, std::size_t limit);

}  // namespace quarn::app
