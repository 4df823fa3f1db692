// A settings writer killed at random moments, then the next start of the application.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "quarn/app/profiles/settings_file.hpp"
#include "file_times.hpp"
#include "run_process.hpp"
#include "file_text.hpp"

namespace quarn::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::set_mtime;
using testing::TempFolder;

using testkit::read_file;

// Generation `n` of the rewritten file: 100 to 200 kB, so that a kill often lands
// inside a write.
std::string generation_text(long n) {
  const auto padding = static_cast<std::size_t>(100'000 + n * 7919 % 100'000);
  return fmt::format("{{\n  \"generation\": {},\n  \"padding\": \"{}\"\n}}", n, std::string(padding, 'x'));
}

// The generation a whole file holds; none when it is torn or no generation at all.
std::optional<long> generation_of(const std::string& text) {
  constexpr std::string_view kHead = "{\n  \"generation\": ";
  if (!text.starts_with(kHead)) return std::nullopt;
  const long n = std::strtol(text.c_str() + kHead.size(), nullptr, 10);
  if (text != generation_text(n)) return std::nullopt;
  return n;
}

// The child: rewrites the file, one generation after the other, until it is killed.
int rewrite_until_killed(const std::string& target) {
  long n = generation_of(read_file(target)).value_or(0);
  while (true) (void)write_settings_file(target, generation_text(++n));
}

[[maybe_unused]] const bool kRewriteChild = testing::run_child_mode("rewrite-settings", rewrite_until_killed);

// Names of the temporary files' form (".tmp" and six letters or digits) in `folder`.
std::set<std::string> temp_names(const fs::path& folder) {
  static const std::regex kForm(R"(\.tmp[A-Za-z0-9]{6})");
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (std::regex_match(name, kForm)) names.insert(name);
  }
  return names;
}

TEST(StaleTempFiles, KilledWritesLeaveWholeFilesAndTheNextStartSweeps) {
  TempFolder temp;
  const fs::path data_home = temp.path() / "share";
  const fs::path settings = data_home / "halvendorf" / "vestralink-quarn-native" / "data";
  const fs::path target = settings / "rewritten.json";
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE(fmt::format("random seed {}", seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pause_us(0, 20'000);

  long generation = 0;
  int kills = 0;
  // 20 kills at random moments; more while none has left a temporary file behind.
  for (; kills < 20 || (temp_names(settings).empty() && kills < 200); ++kills) {
    struct stat before {};
    const bool existed = ::stat(target.c_str(), &before) == 0;
    const pid_t pid = testing::spawn_process(
        {testing::this_binary()},
        testing::child_environment(testing::child_mode_environment("rewrite-settings", target.string())));
    ASSERT_GT(pid, 0);
    // Wait until the child has replaced the file once: a slow start on a busy machine
    // is no failure, so the wait is long.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    bool replaced = false;
    int status = 0;
    bool ended = false;
    while (!replaced && !ended && std::chrono::steady_clock::now() < deadline) {
      struct stat now {};
      replaced = ::stat(target.c_str(), &now) == 0 && (!existed || now.st_ino != before.st_ino);
      ended = ::waitpid(pid, &status, WNOHANG) == pid;
      if (!replaced && !ended) std::this_thread::sleep_for(1ms);
    }
    if (!ended) {
      std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(replaced) << "kill " << kills << ": the writer "
                          << (ended ? fmt::format("ended by itself (status {})", status) : "wrote nothing in 120 s");
    const auto now = generation_of(read_file(target));
    ASSERT_TRUE(now.has_value()) << "kill " << kills << ": the file is not whole";
    EXPECT_GT(*now, generation) << "kill " << kills << ": an older generation came back";
    generation = *now;
  }
  const std::set<std::string> left = temp_names(settings);
  std::cout << "[ NOTE ] " << kills << " kills left " << left.size() << " temporary files\n";
  ASSERT_FALSE(left.empty()) << "no kill landed inside a write";

  // Look-alikes that are no leftovers of ours stay; a leftover in the logs folder goes.
  const auto long_ago = std::chrono::system_clock::now() - 1h;
  const fs::path logs = settings / "logs";
  fs::create_directory(logs);
  fs::permissions(logs, fs::perms::owner_all, fs::perm_options::replace);
  const auto plant = [&](const fs::path& path, std::chrono::system_clock::time_point when) {
    std::ofstream(path) << "fremd";
    set_mtime(path, when);
  };
  plant(logs / ".tmpLogOld", long_ago);
  plant(settings / ".tmpAb3dE9.json", long_ago);
  plant(settings / ".tmpFresh1", std::chrono::system_clock::now() + 1h);  // newer than the start
  plant(temp.path() / "outside.txt", long_ago);
  fs::create_symlink(temp.path() / "outside.txt", settings / ".tmpLinkA1");
  set_mtime(settings / ".tmpLinkA1", long_ago);
  std::set<std::string> look_alikes = {".tmpFresh1", ".tmpLinkA1"};
  if (::geteuid() == 0) {
    plant(settings / ".tmpOther1", long_ago);
    ASSERT_EQ(::chown((settings / ".tmpOther1").c_str(), 65534, 65534), 0);
    look_alikes.insert(".tmpOther1");
  } else {
    std::cout << "[ NOTE ] not root: no file of another owner is tried\n";
  }

  // The next start: without a display it ends after the lock and the log's start.
  const auto started = testing::run_process({QUARN_EXECUTABLE}, {"XDG_DATA_HOME=" + data_home.string()},
                                            {"DISPLAY", "WAYLAND_DISPLAY"});
  EXPECT_EQ(started.exit_code, 1) << started.stderr_text;
  EXPECT_EQ(temp_names(settings), look_alikes);
  EXPECT_TRUE(temp_names(logs).empty());
  EXPECT_TRUE(fs::exists(settings / ".tmpAb3dE9.json"));
  EXPECT_EQ(read_file(temp.path() / "outside.txt"), "fremd");
  EXPECT_EQ(generation_of(read_file(target)), generation);
}

}  // namespace
}  // namespace quarn::app
