// The diagnostic log on a disk that fills up: in a child process of its own, on a tiny
// tmpfs in a private mount namespace (as root) and under a file-size limit.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "quarn/app/diagnostics/diagnostic_log.hpp"
#include "run_process.hpp"
#include "file_text.hpp"
#include "log_time.hpp"

namespace quarn::app {
namespace {

using testing::TempFolder;

constexpr std::string_view kRunId = "0a1b2c3d";
constexpr long kDiskBytes = 64 * 1024;
// The child's exit code when this machine does not let it mount a tmpfs.
constexpr int kMountNotPermitted = 77;

using testkit::fixed_time;

enum class Disk { Tmpfs, FileSizeLimit };

// Long records ('L') fill the disk; short ones ('S') follow once space came back.
std::string message(int seq, char kind) {
  const std::size_t padding = kind == 'L' ? 700 + static_cast<std::size_t>(seq * 97 % 400)
                                          : 10 + static_cast<std::size_t>(seq * 13 % 60);
  return fmt::format("seq {:04} {} {}", seq, kind, std::string(padding, 'x'));
}

std::string line_for(int seq, char kind) {
  return format_log_line(LogLevel::Info, kTargetApp, message(seq, kind), kRunId, fixed_time());
}

int child_failure(const char* what) {
  fmt::print(stderr, "{}: {}\n", what, std::strerror(errno));
  return 2;
}

using testkit::read_file;

// The child: logs until three records were lost, frees space, logs five more. On the
// tmpfs, which goes with the child's mount namespace, the log is copied out at the end.
int fill_the_disk(Disk disk, const std::filesystem::path& folder) {
  std::filesystem::path logs = folder / "logs";
  const std::filesystem::path mount_point = folder / "disk";
  rlimit file_size{};
  if (disk == Disk::Tmpfs) {
    if (::unshare(CLONE_NEWNS) != 0) return errno == EPERM ? kMountNotPermitted : child_failure("unshare");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return child_failure("mount --make-rprivate");
    }
    const std::string options = fmt::format("size={},mode=0700", kDiskBytes);
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      return errno == EPERM ? kMountNotPermitted : child_failure("mount tmpfs");
    }
    // Room that is given back once the disk is full.
    std::ofstream(mount_point / "ballast", std::ios::binary) << std::string(16 * 1024, 'b');
    logs = mount_point / "logs";
  } else {
    std::signal(SIGXFSZ, SIG_IGN);
    if (::getrlimit(RLIMIT_FSIZE, &file_size) != 0) return child_failure("getrlimit");
    rlimit capped = file_size;
    capped.rlim_cur = kDiskBytes;
    if (::setrlimit(RLIMIT_FSIZE, &capped) != 0) return child_failure("setrlimit");
  }
  const int notices = ::open((folder / "notices.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (notices < 0) return child_failure("notices.txt");
  DiagnosticLogger logger(
      {.logs_folder = logs, .run_id = std::string(kRunId), .stderr_fd = notices, .clock = fixed_time});
  const auto log_size = [&] {
    struct stat info {};
    return ::stat((logs / kLogFileName).c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1L;
  };

  int seq = 0;
  int lost = 0;
  for (; lost < 3 && seq < 1000; ++seq) {
    const long before = log_size();
    logger.write(LogLevel::Info, kTargetApp, message(seq, 'L'));
    if (log_size() - before != static_cast<long>(line_for(seq, 'L').size())) ++lost;
  }
  if (lost < 3) {
    fmt::print(stderr, "the disk did not fill up in {} records\n", seq);
    return 2;
  }
  if (disk == Disk::Tmpfs) {
    std::filesystem::remove(mount_point / "ballast");
  } else if (::setrlimit(RLIMIT_FSIZE, &file_size) != 0) {
    return child_failure("setrlimit");
  }
  for (int i = 0; i < 5; ++i, ++seq) logger.write(LogLevel::Info, kTargetApp, message(seq, 'S'));
  if (disk == Disk::Tmpfs) {
    std::ofstream(folder / "copied.log", std::ios::binary) << read_file(logs / kLogFileName);
  }
  return 0;
}

[[maybe_unused]] const bool kTmpfsChild = testing::run_child_mode(
    "log-full-tmpfs", [](const std::string& folder) { return fill_the_disk(Disk::Tmpfs, folder); });
[[maybe_unused]] const bool kFileSizeChild = testing::run_child_mode(
    "log-full-file-size", [](const std::string& folder) { return fill_the_disk(Disk::FileSizeLimit, folder); });

class LogFullDisk : public ::testing::TestWithParam<Disk> {};

TEST_P(LogFullDisk, LinesStayWholeAndOneNoticeIsGiven) {
  const Disk disk = GetParam();
  TempFolder folder;
  std::filesystem::create_directory(folder.path() / "disk");
  const auto child = testing::run_process(
      {testing::this_binary()},
      testing::child_mode_environment(disk == Disk::Tmpfs ? "log-full-tmpfs" : "log-full-file-size",
                                      folder.path().string()));
  if (child.exit_code == kMountNotPermitted) {
    GTEST_SKIP() << "mounting a tmpfs is not permitted here (EPERM); the file-size limit stands for the full disk";
  }
  ASSERT_EQ(child.exit_code, 0) << child.stderr_text;

  const std::string text =
      read_file(disk == Disk::Tmpfs ? folder.path() / "copied.log" : folder.path() / "logs" / kLogFileName);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n') << "the file ends inside a line: ..." << text.substr(text.size() - 80);

  // Every line is one whole record, none glued onto a torn one.
  std::vector<std::pair<int, char>> records;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    constexpr std::string_view kMessage = "\"message\":\"seq ";
    const std::size_t at = line.find(kMessage);
    std::optional<std::pair<int, char>> record;
    if (at != std::string::npos && line.size() > at + kMessage.size() + 6) {
      const int seq = std::atoi(line.c_str() + at + kMessage.size());
      const char kind = line[at + kMessage.size() + 5];
      if (line + "\n" == line_for(seq, kind)) record = {seq, kind};
    }
    if (!record) {
      ADD_FAILURE() << "no whole record (line " << records.size() + 1 << ", " << line.size()
                    << " bytes): " << line.substr(0, 60) << " ... "
                    << line.substr(line.size() > 60 ? line.size() - 60 : 0);
      continue;
    }
    records.push_back(*record);
  }
  // Lines were lost while the disk was full, and lines after that were written again.
  ASSERT_FALSE(records.empty());
  bool gap = false;
  for (std::size_t i = 1; i < records.size(); ++i) gap = gap || records[i].first != records[i - 1].first + 1;
  EXPECT_TRUE(gap) << "no record was lost";
  EXPECT_EQ(records.back().second, 'S') << "nothing was written once space came back";

  const std::string notices = read_file(folder.path() / "notices.txt");
  EXPECT_EQ(std::count(notices.begin(), notices.end(), '\n'), 1) << notices;
  EXPECT_NE(notices.find("Eintrag nicht geschrieben"), std::string::npos) << notices;
}

INSTANTIATE_TEST_SUITE_P(Disks, LogFullDisk, ::testing::Values(Disk::Tmpfs, Disk::FileSizeLimit),
                         [](const auto& info) { return info.param == Disk::Tmpfs ? "Tmpfs" : "FileSizeLimit"; });

}  // namespace
}  // namespace quarn::app
