#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

extern char** environ;

namespace quarn::app::testing {

struct ProcessResult {
  int exit_code = -1;
  std::string stderr_text;
};

// The environment of this process with extra entries ("NAME=value", replacing the
// same names) and without the names in `unset_env`.
inline std::vector<std::string> child_environment(const std::vector<std::string>& extra_env,
                                                  const std::vector<std::string>& unset_env = {}) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& extra : extra_env) replaced = replaced || extra.substr(0, extra.find('=')) == name;
    for (const auto& unset : unset_env) replaced = replaced || unset == name;
    if (!replaced) env_strings.push_back(std::move(entry));
  }
  for (const auto& extra : extra_env) env_strings.push_back(extra);
  return env_strings;
}

// Starts argv (no shell) with the given environment and standard error on `stderr_fd`
// (-1: inherited); standard output goes to /dev/null. The pid, or -1.
inline pid_t spawn_process(const std::vector<std::string>& argv, std::vector<std::string> env_strings,
                           int stderr_fd = -1) {
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stderr_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stderr_fd, 2);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

// Runs argv (no shell) with extra environment entries ("NAME=value", replacing the
// same names) and waits for it; standard error is collected, standard output dropped.
inline ProcessResult run_process(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                                 const std::vector<std::string>& unset_env = {}) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  const pid_t pid = spawn_process(argv, child_environment(extra_env, unset_env), pipe_fds[1]);
  close(pipe_fds[1]);
  ProcessResult result;
  if (pid < 0) {
    close(pipe_fds[0]);
    return result;
  }
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) result.stderr_text.append(buffer, static_cast<std::size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// This test binary doubles as the child of the tests that need a process of their own
// (to kill it, to give it its own mount namespace or file-size limit): started with
// QUARN_TEST_CHILD=<mode>, the test file that owns <mode> runs it while the binary's
// static objects are made, before any test, and the process ends with its exit code.
// Use: [[maybe_unused]] const bool kChild = run_child_mode("name", body);
inline constexpr const char* kChildModeVariable = "QUARN_TEST_CHILD";
inline constexpr const char* kChildArgumentVariable = "QUARN_TEST_CHILD_ARG";

inline bool run_child_mode(std::string_view mode, int (*body)(const std::string& argument)) {
  const char* asked = std::getenv(kChildModeVariable);
  if (asked == nullptr || mode != asked) return false;
  const char* argument = std::getenv(kChildArgumentVariable);
  // _Exit: no test framework, no leak report of the half-made process.
  std::_Exit(body(argument != nullptr ? argument : ""));
}

// The environment entries that start this binary in `mode`.
inline std::vector<std::string> child_mode_environment(std::string_view mode, std::string_view argument) {
  return {std::string(kChildModeVariable) + "=" + std::string(mode),
          std::string(kChildArgumentVariable) + "=" + std::string(argument)};
}

// The path of this test binary.
inline std::string this_binary() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

// A fresh folder under the system's temporary folder, removed again at the end.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quarn-app-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace quarn::app::testing
