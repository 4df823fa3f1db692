#pragma once

// The content of one saved archive file: the MP3 of a recorded track as the server
// renders it, its captions as SRT, one side of a transcript as TXT, or a transcript's
// timeline as JSONL. The writer appends to an output its caller opened, reports
// progress into the save's shared status and stops (completed false) at its
// cancellation points once the cancel flag is set. It cleans up nothing: a presentation
// job it made is handed to the caller in `created_job`, the file is the caller's.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "quarn/app/archive/save_status.hpp"
#include "quarn/app/runtime/runtime_command.hpp"
#include "quarn/core/error_kind.hpp"
#include "quarn/core/uuid.hpp"
#include "quarn/sender_client/api_client.hpp"

namespace quarn::app::archive {

// Where the content goes; it is only ever appended to.
class ExportOutput {
 public:
  virtual ~ExportOutput() = default;
  // The whole piece, or ExportFileUnavailable (a failed write or one that took nothing).
  virtual std::expected<void, core::ErrorKind> append(std::string_view piece) = 0;
};

// Appends to an open file descriptor, continuing partial writes; the descriptor stays
// the caller's.
class FdOutput final : public ExportOutput {
 public:
  explicit FdOutput(int fd) : fd_(fd) {}
  std::expected<void, core::ErrorKind> append(std::string_view piece) override;

 private:
  int fd_;
};

// The time the exports measure their budgets with and the pause between polls of a
// presentation job. Tests scale it.
struct ExportClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<boost::asio::awaitable<void>(std::chrono::steady_clock::duration)> sleep;
  static ExportClock real();
};

// A presentation job the audio export created; the save deletes it afterwards.
struct CreatedJob {
  bool present = false;
  core::Uuid id;
};

inline constexpr std::chrono::milliseconds kPresentationPollInterval{250};
inline constexpr std::chrono::seconds kPresentationPrepareLimit{600};
inline constexpr std::chrono::seconds kExportTimeBudget{1800};

// Everything one export call works with; all of it belongs to the caller.
struct ExportJob {
  const sender_client::ApiClient& client;
  core::Uuid event_id;
  ExportOutput& output;
  ArchiveSaveStatus& status;
  CreatedJob& created_job;
  const ExportClock& clock;
};

// Success: true when the whole content was written and the final check passed, false
// when the save was cancelled. `zip`, or a target that does not belong to the kind,
// is Invalid with nothing written.
boost::asio::awaitable<std::expected<bool, core::ErrorKind>> write_archive_export(const ExportJob& job,
                                                                                  ArchiveExportKind kind,
                                                                                  const SaveTarget& target);

// The kinds one by one (the dispatch above calls them).
boost::asio::awaitable<std::expected<bool, core::ErrorKind>> export_audio(const ExportJob& job,
                                                                          const ArchiveTrack& track);
boost::asio::awaitable<std::expected<bool, core::ErrorKind>> export_captions(const ExportJob& job,
                                                                             const ArchiveTrack& track);
boost::asio::awaitable<std::expected<bool, core::ErrorKind>> export_transcript(const ExportJob& job,
                                                                               const TranscriptTarget& target);
boost::asio::awaitable<std::expected<bool, core::ErrorKind>> export_timeline(const ExportJob& job,
                                                                             const TimelineTarget& target);

}  // namespace quarn::app::archive
