#pragma once

// The stand-in room service (tests/support/room-service, Node) for the room client's
// tests: started by pid, stopped by the same pid, listening on 127.0.0.1 only. The test
// process first moves into a network namespace of its own that has only "lo", so neither
// the signalling nor ICE can reach any other interface.

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace quarn::room_client::testing {

// Once per process, before any thread starts: a new network namespace with "lo" up.
// Returns what happened, for the failure messages of the tests that depend on it.
inline std::string enter_loopback_namespace() {
  static const std::string outcome = [] {
    if (unshare(CLONE_NEWNET) != 0) return std::string("no namespace (") + std::strerror(errno) + "), loopback only";
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (fd >= 0) close(fd);
    return std::string(up ? "own namespace, lo up" : "own namespace, lo NOT up");
  }();
  return outcome;
}

class RoomService {
 public:
  // `script` names another service of tests/support/room-service (the hostile one), with
  // its arguments.
  explicit RoomService(std::string_view script_name = "room_service.js", std::vector<std::string> arguments = {}) {
    namespace_note_ = enter_loopback_namespace();
    const std::string script = std::string(QUARN_SOURCE_DIR) + "/tests/support/room-service/" + std::string(script_name);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    // The service's standard input stays open as long as this process lives: should a
    // test crash before the destructor runs, the service sees the end and exits.
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    keep_alive_ = in[1];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    std::vector<std::string> args = {"node", script};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(in[0]);
    // Node on a starved CPU may take a while; a minute is plenty.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (pid_ > 0 && line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 1000) <= 0) continue;
      char buffer[256];
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    startup_output_ = line;
    const auto parsed = nlohmann::json::parse(line, nullptr, false);
    if (parsed.is_object() && parsed.contains("port")) port_ = parsed["port"].get<int>();
  }

  ~RoomService() {
    if (keep_alive_ >= 0) close(keep_alive_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }

  RoomService(const RoomService&) = delete;
  RoomService& operator=(const RoomService&) = delete;

  bool running() const { return port_ > 0; }
  std::string why_not() const {
    return "room service did not start (" + namespace_note_ + "), output: " + startup_output_;
  }
  int port() const { return port_; }
  std::string address() const { return "ws://127.0.0.1:" + std::to_string(port_); }

  void control(const nlohmann::json& change) { http("POST", change.dump()); }
  nlohmann::json log() { return nlohmann::json::parse(http("GET", ""), nullptr, false); }
  // Entries of one event ("upgrade", "validate", "request").
  std::vector<nlohmann::json> events(std::string_view name) {
    std::vector<nlohmann::json> out;
    const auto all = log();
    if (!all.is_array()) return out;
    for (const auto& entry : all) {
      if (entry.value("event", "") == name) out.push_back(entry);
    }
    return out;
  }

 private:
  std::string http(const std::string& method, const std::string& body) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port_));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
      const std::string request = method + " /control HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                                  "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      (void)!write(fd, request.data(), request.size());
      char buffer[4096];
      ssize_t n = 0;
      while ((n = read(fd, buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    const auto head_end = answer.find("\r\n\r\n");
    return head_end == std::string::npos ? std::string() : answer.substr(head_end + 4);
  }

  pid_t pid_ = -1;
  int keep_alive_ = -1;
  int port_ = 0;
  std::string startup_output_;
  std::string namespace_note_;
};

}  // namespace quarn::room_client::testing
