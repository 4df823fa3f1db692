// Children started the way the application starts zenity and the update installer: real
// programs of the system, their standard output read back through a pipe.

#include "quarn/core/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_signals.hpp"

namespace quarn::core {
namespace {

struct Finished {
  std::string out;
  int status = -1;
};

// Starts the child with its standard output on a pipe, reads all of it and waits.
Finished run_reading(ChildProcess child) {
  Finished finished;
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  child.out = ChildStream::descriptor(fds[1]);
  const auto pid = start_child_process(child);
  ::close(fds[1]);
  EXPECT_TRUE(pid) << (pid ? "" : pid.error().message());
  std::array<char, 4096> buffer{};
  while (true) {
    const ssize_t got = ::read(fds[0], buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    finished.out.append(buffer.data(), static_cast<std::size_t>(got));
  }
  ::close(fds[0]);
  if (pid) {
    while (::waitpid(*pid, &finished.status, 0) < 0 && errno == EINTR) {
    }
  }
  return finished;
}

// What this thread blocks and the process ignores stays ours: the child starts with no
// signal blocked and none ignored.
TEST(ChildProcess, StartsWithNoSignalBlockedOrIgnored) {
  Finished child;
  {
    const test_support::BlockedAndIgnoredSignals parent(SIGUSR1, SIGINT);
    child = run_reading({.argv = {"/bin/cat", "/proc/self/status"}});
  }
  ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.status;
  EXPECT_EQ(test_support::signal_set(child.out, "SigBlk:") & test_support::signal_bit(SIGUSR1), 0u) << child.out;
  EXPECT_EQ(test_support::signal_set(child.out, "SigIgn:") & test_support::signal_bit(SIGINT), 0u) << child.out;
}

// Only the three standard streams reach the child, whatever we hold open without
// close-on-exec; unset streams lead to /dev/null.
TEST(ChildProcess, GetsItsStandardStreamsAndNothingElse) {
  const int held = ::open("/dev/null", O_RDONLY);  // no close-on-exec, like a library's socket
  ASSERT_GE(held, 0);
  const Finished listing = run_reading({.argv = {"/bin/ls", "-l", "/proc/self/fd"}});
  const Finished links = run_reading({.argv = {"/usr/bin/readlink", "/proc/self/fd/0", "/proc/self/fd/2"}});
  ::close(held);
  // The descriptor numbers, without ls's own handle on the folder it lists.
  std::set<int> numbers;
  std::istringstream lines(listing.out);
  for (std::string line; std::getline(lines, line);) {
    const auto arrow = line.find(" -> ");
    if (arrow == std::string::npos || line.substr(arrow + 4).starts_with("/proc/")) continue;
    const auto space = line.rfind(' ', arrow - 1);
    numbers.insert(std::stoi(line.substr(space + 1, arrow - space - 1)));
  }
  EXPECT_EQ(numbers, (std::set<int>{0, 1, 2})) << "held open: " << held << "\n" << listing.out;
  EXPECT_EQ(links.out, "/dev/null\n/dev/null\n");
}

// A session of its own only when asked for: the installer outlives ours.
TEST(ChildProcess, NewSessionOnlyWhenAskedFor) {
  for (const bool new_session : {false, true}) {
    SCOPED_TRACE(new_session);
    // Field 6 of /proc/self/stat is the session; "$$" is the shell, the child itself.
    const Finished child = run_reading(
        {.argv = {"/bin/sh", "-c", "echo $$; cut -d' ' -f6 /proc/$$/stat"}, .new_session = new_session});
    std::istringstream lines(child.out);
    pid_t pid = 0;
    pid_t session = 0;
    lines >> pid >> session;
    ASSERT_GT(pid, 0) << child.out;
    EXPECT_EQ(session, new_session ? pid : ::getsid(0));
  }
}

TEST(ChildProcess, WhatCannotStartIsAnErrorAndNoChild) {
  struct Case {
    const char* name;
    ChildProcess child;
    std::errc error;
  };
  const std::vector<Case> cases = {
      {"no argument vector", {}, std::errc::invalid_argument},
      {"an empty program", {.argv = {""}}, std::errc::invalid_argument},
      {"a program that is not there", {.argv = {"/nonexistent/quarn-child"}}, std::errc::no_such_file_or_directory},
      {"a bare name without the PATH look-up", {.argv = {"cat"}}, std::errc::no_such_file_or_directory},
      {"a bare name that PATH does not hold", {.argv = {"quarn-no-such-program"}, .search_path = true},
       std::errc::no_such_file_or_directory},
      {"a descriptor that is none", {.argv = {"/bin/true"}, .in = ChildStream::descriptor(-1)},
       std::errc::bad_file_descriptor},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto started = start_child_process(c.child);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), c.error);
  }
  // The look-up on PATH finds what a bare name does not.
  const Finished found = run_reading({.argv = {"echo", "gefunden"}, .search_path = true});
  EXPECT_EQ(found.out, "gefunden\n");
}

}  // namespace
}  // namespace quarn::core
