// The zenity dialog as a child process: a fake zenity first on PATH writes down which
// descriptors it holds, while the test keeps a socket and a file open that were made
// without close-on-exec, and which signals it started with ignored.

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "child_signals.hpp"
#include "quarn/app/profiles/file_dialog.hpp"

namespace quarn::app {
namespace {

namespace fs = std::filesystem;

class FakeZenity : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quarn-zenity-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    script_ = folder_ / "zenity";
    listing_ = folder_ / "fds.txt";
    signals_ = folder_ / "signals.txt";
    {
      std::ofstream out(script_);
      // The answer first and the shell's ignored signals, then the shell becomes `ls`, which
      // lists the descriptors it was left with: what the dialog program was started with,
      // plus the shell's hold on this script and the listing's own handle on /proc. (A
      // redirect in the shell itself would show the shell's saved copy of its output as
      // one more descriptor.)
      out << "#!/bin/sh\necho /chosen/Aufnahme.mp3\n"
          << "grep '^SigIgn:' /proc/$$/status > '" << signals_.string() << "'\n"
          << "exec ls -l /proc/self/fd > '" << listing_.string() << "'\n";
    }
    fs::permissions(script_, fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    ::setenv("PATH", (folder_.string() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // The descriptor numbers in the listing, without the shell's descriptor of its script
  // and the listing's handle on /proc.
  std::set<int> child_descriptors(std::string& raw) const {
    std::ifstream in(listing_);
    std::stringstream text;
    text << in.rdbuf();
    raw = text.str();
    std::set<int> numbers;
    std::istringstream lines(raw);
    std::string line;
    while (std::getline(lines, line)) {
      const auto arrow = line.find(" -> ");
      if (arrow == std::string::npos) continue;
      const std::string target = line.substr(arrow + 4);
      if (target == script_.string() || target.starts_with("/proc/")) continue;
      const auto space = line.rfind(' ', arrow - 1);
      numbers.insert(std::stoi(line.substr(space + 1, arrow - space - 1)));
    }
    return numbers;
  }

  fs::path folder_;
  fs::path script_;
  fs::path listing_;
  fs::path signals_;  // the signals the dialog's shell started with ignored
  std::string old_path_;
};

TEST_F(FakeZenity, TheDialogGetsOnlyItsStandardStreams) {
  // Held open by the test the way a library holds its descriptors: no close-on-exec.
  const int socket_fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(socket_fd, 0);
  const int file_fd = ::open((folder_ / "held.txt").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(file_fd, 0);

  auto dialog = make_zenity_file_dialog();
  auto chosen = dialog->choose_save_path(SaveDialogRequest{"Aufnahme speichern", "a.mp3", "MP3", "mp3"});
  ::close(socket_fd);
  ::close(file_fd);

  ASSERT_TRUE(chosen.has_value());
  ASSERT_TRUE(chosen->has_value());
  EXPECT_EQ(**chosen, fs::path("/chosen/Aufnahme.mp3"));
  std::string raw;
  EXPECT_EQ(child_descriptors(raw), (std::set<int>{0, 1, 2})) << "socket " << socket_fd << ", file " << file_fd
                                                               << ", the child held:\n"
                                                               << raw;
}

// What the application ignores is not the dialog's: zenity starts with every signal at
// its default. (What a thread blocks cannot be seen here, since the shell clears its
// mask as it starts; the helper's own test sees that with cat.)
TEST_F(FakeZenity, TheDialogStartsWithNoSignalIgnored) {
  std::expected<std::optional<fs::path>, core::ErrorKind> chosen;
  {
    const quarn::test_support::BlockedAndIgnoredSignals parent(SIGUSR1, SIGINT);
    auto dialog = make_zenity_file_dialog();
    chosen = dialog->choose_save_path(SaveDialogRequest{"Aufnahme speichern", "a.mp3", "MP3", "mp3"});
  }
  ASSERT_TRUE(chosen.has_value());
  std::ifstream in(signals_);
  std::stringstream sets;
  sets << in.rdbuf();
  EXPECT_EQ(quarn::test_support::signal_set(sets.str(), "SigIgn:") & quarn::test_support::signal_bit(SIGINT), 0u)
      << sets.str();
}

}  // namespace
}  // namespace quarn::app
