#include "quarn/app/diagnostics/diagnostic_events.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "quarn/app/diagnostics/diagnostic_log.hpp"
#include "quarn/protocol/diagnostics/redact_secrets.hpp"

namespace quarn::app {

namespace {

constexpr std::chrono::seconds kGapRecordInterval{10};
// U+FFFD REPLACEMENT CHARACTER, which reads as a byte an editor could not decode.
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

std::string_view or_none(std::string_view text) { return text.empty() ? std::string_view("keiner") : text; }

// The first character boundary at or after `start`, then just after the first line
// feed from there (when there is one): where a cut text begins with a whole line.
std::size_t whole_line_start(std::string_view text, std::size_t start) {
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  const std::size_t line_feed = text.find('\n', start);
  return line_feed != std::string_view::npos ? line_feed + 1 : start;
}

std::error_code last_error() { return {errno, std::generic_category()}; }

// The last `limit` bytes of a log file, none when it does not exist. The name is not
// trusted to be a log file: a symbolic link is not followed (ELOOP), the open does not
// wait (a FIFO would block it for ever) and anything but a regular file is refused
// (EISDIR, EINVAL). A longer file is read only from `limit` bytes before its end,
// starting with its first whole line there, as the upload's own cut would.
std::expected<std::optional<std::string>, std::error_code> read_log_file_tail(const std::filesystem::path& path,
                                                                              std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return std::unexpected(last_error());
  }
  const auto fail = [fd](std::error_code ec) -> std::expected<std::optional<std::string>, std::error_code> {
    ::close(fd);
    return std::unexpected(ec);
  };
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(last_error());
  if (S_ISDIR(info.st_mode)) return fail(std::make_error_code(std::errc::is_a_directory));
  if (!S_ISREG(info.st_mode)) return fail(std::make_error_code(std::errc::invalid_argument));

  const auto size = static_cast<std::uint64_t>(info.st_size);
  const std::uint64_t offset = size > limit ? size - limit : 0;
  std::string data(static_cast<std::size_t>(std::min<std::uint64_t>(size, limit)), '\0');
  std::size_t got = 0;
  // A file that shrinks meanwhile ends the read early; one that grows is read no further.
  while (got < data.size()) {
    const ssize_t n = ::pread(fd, data.data() + got, data.size() - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_error());
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  data.resize(got);
  if (offset > 0) data.erase(0, whole_line_start(data, 0));
  return std::optional<std::string>(std::move(data));
}

// At the start of `bytes`: the length of a well-formed UTF-8 sequence (positive), or
// minus the length of the maximal ill-formed prefix that one U+FFFD replaces (as the
// Unicode standard recommends).
std::ptrdiff_t sequence_at(std::string_view bytes) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char b0 = at(0);
  if (b0 < 0x80) return 1;
  std::size_t needed = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    needed = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    needed = 2;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    needed = 3;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return -1;
  }
  std::size_t length = 1;
  while (length <= needed && length < bytes.size() && at(length) >= low && at(length) <= high) {
    ++length;
    low = 0x80;
    high = 0xBF;
  }
  const auto signed_length = static_cast<std::ptrdiff_t>(length);
  return length == needed + 1 ? signed_length : -signed_length;
}

void append_lossy_utf8(std::string& out, std::string_view bytes) {
  std::size_t run = 0;  // bytes[0, run) are well-formed and not yet copied
  while (run < bytes.size()) {
    const std::ptrdiff_t n = sequence_at(bytes.substr(run));
    if (n > 0) {
      run += static_cast<std::size_t>(n);
      continue;
    }
    out.append(bytes.substr(0, run));
    out.append(kReplacementCharacter);
    bytes.remove_prefix(run + static_cast<std::size_t>(-n));
    run = 0;
  }
  out.append(bytes);
}

}  // namespace

void log_error_kind(std::string_view command, ErrorKind kind) {
  log_record(core::error_kind_log_level(kind), kTargetDiagnostics, "Befehl {} fehlgeschlagen: {}", command,
             core::error_kind_name(kind));
}

DiagnosticMemory::DiagnosticMemory(Clock clock) : clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

void DiagnosticMemory::log_background_sync_result(std::optional<ErrorKind> failure) {
  std::lock_guard lock(mutex_);
  if (!failure) {
    if (last_sync_failure_) {
      log_record(LogLevel::Info, kTargetDiagnostics, "Hintergrundabgleich mit dem Server wieder erfolgreich");
    }
    last_sync_failure_.reset();
    return;
  }
  if (failure != last_sync_failure_) {
    log_record(LogLevel::Warn, kTargetDiagnostics, "Hintergrundabgleich mit dem Server fehlgeschlagen: {}",
               core::error_kind_name(*failure));
  }
  last_sync_failure_ = failure;
}

void DiagnosticMemory::log_audio_status_changes(const StreamGroupStatus& status) {
  std::lock_guard lock(mutex_);
  if (status.status != status_text_) {
    log_record(LogLevel::Info, kTargetDiagnostics, "Audiozustand: {} → {}", or_none(status_text_),
               or_none(status.status));
    if (status.status.empty() || status.status == "idle") {
      logged_gaps_ = logged_dropped_ = logged_dropouts_ = 0;
    }
    status_text_ = status.status;
  }

  if (!status.error) {
    last_audio_error_.reset();
  } else if (status.error != last_audio_error_) {
    log_record(LogLevel::Error, kTargetDiagnostics, "Audiofehler: {} (Zustand {})", core::error_kind_name(*status.error),
               or_none(status.status));
    last_audio_error_ = status.error;
  }

  const CaptureStatistics capture = status.capture.value_or(CaptureStatistics{});
  if (capture.device_error && !device_error_logged_) {
    log_record(LogLevel::Error, kTargetDiagnostics, "Audiogerät meldet einen Fehler: {}",
               capture.device_error_text.value_or("unbekannt"));
  }
  device_error_logged_ = capture.device_error;

  const bool grew = status.gaps > logged_gaps_ || capture.dropped_frames > logged_dropped_ ||
                    capture.driver_dropouts > logged_dropouts_;
  if (grew) {
    const auto now = clock_();
    if (!last_gap_record_ || now - *last_gap_record_ >= kGapRecordInterval) {
      log_record(LogLevel::Warn, kTargetDiagnostics,
                 "Audiolücken: {} Lücken, {} verworfene Frames, {} Treiberaussetzer, {} erzeugte Pakete", status.gaps,
                 capture.dropped_frames, capture.driver_dropouts, status.generated_packets);
      logged_gaps_ = status.gaps;
      logged_dropped_ = capture.dropped_frames;
      logged_dropouts_ = capture.driver_dropouts;
      last_gap_record_ = now;
    }
  }
}

DiagnosticMemory& diagnostic_memory() {
  static DiagnosticMemory memory;
  return memory;
}

std::string_view keep_log_tail(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  return text.substr(whole_line_start(text, text.size() - limit));
}

std::expected<std::string, std::error_code> read_log_for_upload(const std::filesystem::path& logs_folder) {
  const auto read_files = [&]() -> std::expected<std::string, std::error_code> {
    std::string joined;
    for (std::string_view name : {kLogFileName2, kLogFileName1, kLogFileName}) {
      // No file can give the upload more than its whole limit, so none is read further.
      auto data = read_log_file_tail(logs_folder / name, kMaxUploadLogBytes);
      if (!data) return std::unexpected(data.error());
      if (*data) append_lossy_utf8(joined, **data);
    }
    return joined;
  };
  // Taking the logger's file lock both flushes (a write in progress ends first) and
  // keeps a rotation from moving the files between the three reads.
  DiagnosticLogger* logger = installed_logger();
  auto joined = logger != nullptr ? logger->with_files_locked(read_files) : read_files();
  if (!joined) return std::unexpected(joined.error());
  // Redaction first: it can lengthen the text ("[entfernt]" is longer than a short
  // secret), and the cut must leave at most 4 MiB of what is actually sent.
  const std::string redacted = protocol::redact_secrets(*joined);
  return std::string(keep_log_tail(redacted, kMaxUploadLogBytes));
}

}  // namespace quarn::app
