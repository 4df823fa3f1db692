/*
 * Starts a program through posix_spawn with its three standard streams wired as the caller asks.
 * start_child_process gathers file actions and attributes in a SpawnSetup, adding one setting
 * after another and stopping at the first error code. No process exists until the spawn call near
 * the end, so an earlier failure has nothing to clean up beyond the setup itself.
 */
#include "quarn/core/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace quarn::core {
namespace {

// The file actions and attributes of one start, destroyed on every way out.
class SpawnSetup {
 public:
  SpawnSetup() {
    // Either init can fail on its own; the flags let the destructor release exactly what was
    // initialised.
    actions_ready_ = posix_spawn_file_actions_init(&actions_) == 0;
    attributes_ready_ = posix_spawnattr_init(&attributes_) == 0;
  }
  ~SpawnSetup() {
    if (actions_ready_) posix_spawn_file_actions_destroy(&actions_);
    if (attributes_ready_) posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  bool ready() const { return actions_ready_ && attributes_ready_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attributes() { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
  bool actions_ready_ = false;
  bool attributes_ready_ = false;
};

int add_stream(posix_spawn_file_actions_t* actions, const ChildStream& stream, int target) {
  switch (stream.kind) {
    case ChildStream::Kind::DevNull: {
      const int flags = target == STDIN_FILENO ? O_RDONLY : O_WRONLY;
      return posix_spawn_file_actions_addopen(actions, target, "/dev/null", flags, 0);
    }
    // No action is needed: descriptors 0 to 2 lie below the closing limit set later, so the child
    // keeps them.
    case ChildStream::Kind::Inherit: return 0;
    case ChildStream::Kind::Descriptor:
      return stream.fd < 0 ? EBADF : posix_spawn_file_actions_adddup2(actions, stream.fd, target);
  }
  return EINVAL;
}

}  // namespace

std::expected<pid_t, std::error_code> start_child_process(const ChildProcess& child) {
  const auto failed = [](int error) { return std::unexpected(std::error_code(error, std::system_category())); };
  if (child.argv.empty() || child.argv.front().empty()) return failed(EINVAL);
  SpawnSetup setup;
  if (!setup.ready()) return failed(ENOMEM);

  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t every_signal;
  sigfillset(&every_signal);
  // Ignored and blocked signals survive an exec, so the child gets an empty mask and default
  // handling instead of the parent's settings.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (child.new_session) flags |= POSIX_SPAWN_SETSID;

  int error = add_stream(setup.actions(), child.in, STDIN_FILENO);
  if (error == 0) error = add_stream(setup.actions(), child.out, STDOUT_FILENO);
  if (error == 0) error = add_stream(setup.actions(), child.err, STDERR_FILENO);
  // Has to follow the stream actions: they run in order in the child, and closing from 3 upwards
  // first would take away the descriptors still to be duplicated.
  if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(setup.actions(), STDERR_FILENO + 1);
  if (error == 0) error = posix_spawnattr_setflags(setup.attributes(), flags);
  if (error == 0) error = posix_spawnattr_setsigmask(setup.attributes(), &no_signals);
  if (error == 0) error = posix_spawnattr_setsigdefault(setup.attributes(), &every_signal);
  if (error != 0) return failed(error);

  // The spawn calls want pointers to mutable characters, hence a copy that must stay unchanged
  // while argv points into it.
  std::vector<std::string> arguments(child.argv);
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  error = child.search_path ? ::posix_spawnp(&pid, argv[0], setup.actions(), setup.attributes(), argv.data(), environ)
                            : ::posix_spawn(&pid, argv[0], setup.actions(), setup.attributes(), argv.data(), environ);
  if (error != 0) return failed(error);
  return pid;
}

}  // namespace quarn::core
