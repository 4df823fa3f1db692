/*
 * Routes one save to the export that matches its kind and target, and supplies what an export runs
 * on: an output that writes to a file descriptor and a clock that waits on the coroutine's own
 * executor. The audio and caption exports append their pieces through the job's output and measure
 * their time limits on the job's clock.
 */
#include "quarn/app/archive/export_writer.hpp"

#include <unistd.h>

#include <cerrno>
#include <variant>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quarn::app::archive {

using core::ErrorKind;

std::expected<void, ErrorKind> FdOutput::append(std::string_view piece) {
  while (!piece.empty()) {
    const ssize_t written = ::write(fd_, piece.data(), piece.size());
    if (written < 0 && errno == EINTR) continue;
    // A result of 0 counts as failure too, or the loop would spin; bytes written before it stay in
    // the file.
    if (written <= 0) return std::unexpected(ErrorKind::ExportFileUnavailable);
    piece.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

ExportClock ExportClock::real() {
  ExportClock clock;
  clock.now = [] { return std::chrono::steady_clock::now(); };
  // The lambda captures nothing, so the coroutine it starts depends on no closure.
  clock.sleep = [](std::chrono::steady_clock::duration pause) -> boost::asio::awaitable<void> {
    auto executor = co_await boost::asio::this_coro::executor;
    boost::asio::steady_timer timer(executor, pause);
    co_await timer.async_wait(boost::asio::use_awaitable);
  };
  return clock;
}

// The kind and the target's type must agree, else Invalid. Both are references: the caller keeps
// them alive until the awaitable ends.
boost::asio::awaitable<std::expected<bool, ErrorKind>> write_archive_export(const ExportJob& job,
                                                                            ArchiveExportKind kind,
                                                                            const SaveTarget& target) {
  switch (kind) {
    case ArchiveExportKind::Mp3:
      if (const auto* track = std::get_if<ArchiveTrack>(&target)) {
        auto done = co_await export_audio(job, *track);
        co_return done;
      }
      break;
    case ArchiveExportKind::Srt:
      if (const auto* track = std::get_if<ArchiveTrack>(&target)) {
        auto done = co_await export_captions(job, *track);
        co_return done;
      }
      break;
    case ArchiveExportKind::Txt:
      if (const auto* side = std::get_if<TranscriptTarget>(&target)) {
        auto done = co_await export_transcript(job, *side);
        co_return done;
      }
      break;
    case ArchiveExportKind::Jsonl:
      if (const auto* timeline = std::get_if<TimelineTarget>(&target)) {
        auto done = co_await export_timeline(job, *timeline);
        co_return done;
      }
      break;
    case ArchiveExportKind::Zip: break;  // a package is not one file: the package steps build it
  }
  co_return std::unexpected(ErrorKind::Invalid);
}

}  // namespace quarn::app::archive
