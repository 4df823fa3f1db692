#pragma once

// Starts a program as a child process with posix_spawn and an argument vector, never
// through a shell. The child gets its three standard streams as the caller asks and no
// other descriptor of ours (a library's socket or the log file opened without
// close-on-exec would otherwise live on in it), an empty signal mask and every signal
// at its default disposition (what a thread of ours blocks or the process ignores is
// ours, not the child's). Every file action and attribute is checked: one that cannot
// be set up starts nothing. The caller waits for the child (or has it waited for).

#include <sys/types.h>

#include <expected>
#include <string>
#include <system_error>
#include <vector>

namespace quarn::core {

// Where one standard stream of the child leads.
struct ChildStream {
  enum class Kind { DevNull, Inherit, Descriptor };
  Kind kind = Kind::DevNull;
  int fd = -1;  // Descriptor: this descriptor of ours, duplicated onto the stream

  static ChildStream dev_null() { return {}; }
  static ChildStream inherit() { return {Kind::Inherit, -1}; }
  static ChildStream descriptor(int fd) { return {Kind::Descriptor, fd}; }
};

struct ChildProcess {
  std::vector<std::string> argv;  // argv[0]: the program's path, or a name to look up on PATH
  bool search_path = false;       // posix_spawnp: argv[0] is looked up on PATH
  ChildStream in;                 // all three: /dev/null unless set
  ChildStream out;
  ChildStream err;
  bool new_session = false;  // a session of its own (setsid): it outlives ours
};

// The child's process id, or the error posix_spawn (or setting it up) reported; a
// program that cannot be executed is an error here, not a child that exits.
std::expected<pid_t, std::error_code> start_child_process(const ChildProcess& child);

}  // namespace quarn::core
