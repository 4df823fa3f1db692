#pragma once

// What a parent does with signals for itself, which a child it starts must not inherit:
// one signal blocked on this thread and one ignored by the process, for one scope; and
// the signal sets a child reports in the lines of its /proc/<pid>/status.

#include <pthread.h>
#include <signal.h>

#include <cstdint>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace quarn::test_support {

class BlockedAndIgnoredSignals {
 public:
  BlockedAndIgnoredSignals(int blocked, int ignored) : ignored_(ignored) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, blocked);
    EXPECT_EQ(::pthread_sigmask(SIG_BLOCK, &set, &old_mask_), 0);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    EXPECT_EQ(::sigaction(ignored, &ignore, &old_action_), 0);
  }
  ~BlockedAndIgnoredSignals() {
    ::sigaction(ignored_, &old_action_, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  BlockedAndIgnoredSignals(const BlockedAndIgnoredSignals&) = delete;
  BlockedAndIgnoredSignals& operator=(const BlockedAndIgnoredSignals&) = delete;

 private:
  int ignored_;
  sigset_t old_mask_{};
  struct sigaction old_action_ {};
};

// A set of status lines such as "SigBlk:\t0000000000000200", as a bit mask; a failed
// expectation when the field is missing.
inline std::uint64_t signal_set(const std::string& status, const std::string& field) {
  std::istringstream lines(status);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(field)) return std::stoull(line.substr(field.size()), nullptr, 16);
  }
  ADD_FAILURE() << "no " << field << " in\n" << status;
  return 0;
}

inline std::uint64_t signal_bit(int signal) { return std::uint64_t{1} << (signal - 1); }

}  // namespace quarn::test_support
