#pragma once

// Sets the process's umask for one scope and puts the one before back, so that a test
// knows the mode a new file gets.

#include <sys/stat.h>

namespace quarn::test_support {

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

}  // namespace quarn::test_support
