/*
 * Lets the user pick a glossary file and reads it on a detached thread, so the window keeps
 * drawing meanwhile. The thread shows the dialog, reads and decodes the file and puts one result
 * into a small shared channel, which the window polls without waiting for the dialog. When the
 * sender goes away without a message, the poll reports the channel as lost, so a failure to
 * deliver is noticed too.
 */
#include "quarn/app/glossaries/glossary_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace quarn::app {

using protocol::GlossaryFileError;

// Owned jointly by both ends of the channel; the mutex guards the message and the flag.
struct GlossaryFileChannelState {
  std::mutex mutex;
  std::optional<GlossaryFileResult> message;
  bool sender_gone = false;
};

namespace {

// Reads at most `limit` bytes; false on a read error.
bool read_up_to(int fd, std::string& out, std::size_t limit) {
  char buffer[64 * 1024];
  while (out.size() < limit) {
    // Never asks for more than is still allowed: with a limit of 100000 bytes the first request is
    // 65536 and the next at most 34464.
    const std::size_t want = std::min(sizeof buffer, limit - out.size());
    const ssize_t got = ::read(fd, buffer, want);
    // A signal may interrupt the call before any data arrives; that is no read error, so it is
    // tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

// Closes the descriptor on every return path. Copying is disabled because two owners would close
// the same number twice.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::expected<GlossaryFile, GlossaryFileError> read_glossary_file(const std::filesystem::path& path) {
  struct stat info {};
  // Checked before opening so that devices and pipes are normally not opened at all. Links are
  // followed, so a link to a regular file is accepted.
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(GlossaryFileError::Unreadable);
  if (!S_ISREG(info.st_mode)) return std::unexpected(GlossaryFileError::NotRegularFile);
  // Non-blocking, so that a path swapped for a FIFO after the check cannot hang the
  // thread in open(); the descriptor's own metadata is checked again below.
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.get() < 0) return std::unexpected(GlossaryFileError::Unreadable);
  if (::fstat(file.get(), &info) != 0) return std::unexpected(GlossaryFileError::Unreadable);
  if (!S_ISREG(info.st_mode)) return std::unexpected(GlossaryFileError::NotRegularFile);
  if (static_cast<std::uintmax_t>(info.st_size) > protocol::kMaxImportBytes) {
    return std::unexpected(GlossaryFileError::TooLarge);
  }
  std::string bytes;
  // One byte more than allowed is requested, so a file that grew after the size check does not
  // look like one that ends exactly at the limit.
  if (!read_up_to(file.get(), bytes, protocol::kMaxImportBytes + 1)) return std::unexpected(GlossaryFileError::Unreadable);

  std::string name;
  const std::filesystem::path last = path.filename();
  if (!last.empty()) name = protocol::glossary_file_name(last.native());
  auto text = protocol::decode_glossary_text(bytes);
  if (!text) return std::unexpected(text.error());
  return GlossaryFile{std::move(name), std::move(*text)};
}

GlossaryFileSender::GlossaryFileSender(std::shared_ptr<GlossaryFileChannelState> state) : state_(std::move(state)) {}

GlossaryFileSender& GlossaryFileSender::operator=(GlossaryFileSender&& other) noexcept {
  if (this != &other) {
    // Gives up the old channel first, so its receiver learns that nothing more will come; the
    // self-assignment test keeps a sender from closing its own.
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

GlossaryFileSender::~GlossaryFileSender() { close(); }

void GlossaryFileSender::close() {
  if (!state_) return;
  const std::lock_guard lock(state_->mutex);
  state_->sender_gone = true;
  state_.reset();
}

void GlossaryFileSender::send(GlossaryFileResult result) {
  if (!state_) return;
  const std::lock_guard lock(state_->mutex);
  // The first unread message stays; a later one is dropped rather than replacing it.
  if (!state_->message) state_->message = std::move(result);
}

GlossaryFileReceiver::GlossaryFileReceiver(std::shared_ptr<GlossaryFileChannelState> state)
    : state_(std::move(state)) {}

GlossaryFilePoll GlossaryFileReceiver::poll() {
  const std::lock_guard lock(state_->mutex);
  // The message is looked at before the flag, so a result sent just before the sender closed is
  // still delivered. Only the poll after that reports the loss.
  if (state_->message) {
    GlossaryFileResult result = std::move(*state_->message);
    state_->message.reset();
    return result;
  }
  if (state_->sender_gone) return glossary_file_poll::Lost{};
  return glossary_file_poll::Nothing{};
}

GlossaryFileChannel make_glossary_file_channel() {
  auto state = std::make_shared<GlossaryFileChannelState>();
  return GlossaryFileChannel{GlossaryFileSender(state), GlossaryFileReceiver(state)};
}

// The extensions only steer the dialog; reading does not check them.
OpenDialogRequest glossary_open_dialog_request() {
  return OpenDialogRequest{std::string(kGlossaryFileDialogTitle), std::string(kGlossaryFileFilter), {"tsv", "txt"}};
}

void run_glossary_file_dialog(FileDialog& dialog, GlossaryFileSender sender, const std::function<void()>& repaint) {
  // Two layers: an empty inner value means the user cancelled, while an empty outer one sends no
  // message and ends up as a lost channel.
  const auto chosen = dialog.choose_open_path(glossary_open_dialog_request());
  if (chosen && !*chosen) {
    sender.send(glossary_file_result::Cancelled{});
  } else if (chosen) {
    auto file = read_glossary_file(**chosen);
    if (file) {
      sender.send(std::move(*file));
    } else {
      sender.send(glossary_file_result::Failed{std::string(protocol::glossary_file_error_text(file.error()))});
    }
  }
  // The message (or its absence) is visible before the window is woken.
  { GlossaryFileSender done = std::move(sender); }
  if (repaint) repaint();
}

// Returns false if there is no dialog or the system refuses a thread. The sender is destroyed in
// both cases, so the receiver sees the loss even if the result is ignored.
bool start_glossary_file_thread(std::shared_ptr<FileDialog> dialog, GlossaryFileSender sender,
                                std::function<void()> repaint) {
  if (!dialog) return false;
  try {
    // The thread is never joined, so it owns all it uses; whatever the repaint callback refers to
    // must outlive it.
    std::thread([dialog = std::move(dialog), sender = std::move(sender), repaint = std::move(repaint)]() mutable {
      run_glossary_file_dialog(*dialog, std::move(sender), repaint);
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

}  // namespace quarn::app
