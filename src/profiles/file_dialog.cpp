#include "quarn/app/profiles/file_dialog.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

#include "quarn/core/child_process.hpp"

namespace quarn::app {

namespace {

// A path longer than this is not something a file dialog answers.
constexpr std::size_t kMaxAnswerBytes = 64 * 1024;

using DialogAnswer = std::expected<std::optional<std::filesystem::path>, core::ErrorKind>;

// Runs zenity with the argument vector and reads the one path it prints.
DialogAnswer run_zenity(std::vector<std::string> arguments) {
  const std::unexpected<core::ErrorKind> unavailable{core::ErrorKind::ExportFileUnavailable};
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return unavailable;
  // The dialog gets its standard streams and nothing else: sockets opened by libraries
  // without close-on-exec (the API client's live TLS connection among them) would stay
  // open in zenity for as long as the operator leaves the dialog up. Its warnings go
  // where ours go.
  auto started = core::start_child_process({.argv = std::move(arguments),
                                            .search_path = true,
                                            .out = core::ChildStream::descriptor(pipe_fds[1]),
                                            .err = core::ChildStream::inherit()});
  ::close(pipe_fds[1]);
  if (!started) {
    ::close(pipe_fds[0]);
    return unavailable;
  }
  const pid_t pid = *started;

  std::string answer;
  bool too_long = false;
  std::array<char, 4096> buffer{};
  while (true) {
    const ssize_t got = ::read(pipe_fds[0], buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (answer.size() + static_cast<std::size_t>(got) > kMaxAnswerBytes) {
      too_long = true;
      continue;  // keep draining so the dialog can end
    }
    answer.append(buffer.data(), static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(wait_status)) return unavailable;
  // zenity answers 1 when the operator cancels or closes the dialog.
  if (WEXITSTATUS(wait_status) == 1) return std::optional<std::filesystem::path>{};
  if (WEXITSTATUS(wait_status) != 0 || too_long) return unavailable;
  if (!answer.empty() && answer.back() == '\n') answer.pop_back();
  if (answer.empty()) return std::optional<std::filesystem::path>{};
  return std::optional<std::filesystem::path>(std::filesystem::path(std::move(answer)));
}

class ZenityFileDialog final : public FileDialog {
 public:
  DialogAnswer choose_save_path(const SaveDialogRequest& request) override {
    return run_zenity(zenity_save_arguments(request));
  }
  DialogAnswer choose_open_path(const OpenDialogRequest& request) override {
    return run_zenity(zenity_open_arguments(request));
  }
};

}  // namespace

std::vector<std::string> zenity_save_arguments(const SaveDialogRequest& request) {
  return {"zenity",
          "--file-selection",
          "--save",
          "--title=" + request.title,
          "--filename=" + request.file_name,
          "--file-filter=" + request.filter_name + " | *." + request.extension};
}

std::vector<std::string> zenity_open_arguments(const OpenDialogRequest& request) {
  std::string patterns;
  for (const std::string& extension : request.extensions) {
    if (!patterns.empty()) patterns += ' ';
    patterns += "*." + extension;
  }
  return {"zenity", "--file-selection", "--title=" + request.title,
          "--file-filter=" + request.filter_name + " | " + patterns};
}

std::expected<std::optional<std::filesystem::path>, core::ErrorKind> FileDialog::choose_open_path(
    const OpenDialogRequest&) {
  return std::unexpected(core::ErrorKind::ExportFileUnavailable);
}

std::shared_ptr<FileDialog> make_zenity_file_dialog() { return std::make_shared<ZenityFileDialog>(); }

}  // namespace quarn::app
