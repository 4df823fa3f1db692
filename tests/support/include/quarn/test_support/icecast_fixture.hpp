#pragma once

// Debian's icecast2 as a real Icecast peer for tests: started on a free loopback port
// with a generated configuration in a temporary folder, as user nobody (through the
// configuration's <changeowner>) when the tests run as root, and stopped by the pid it
// was started with.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace quarn::test_support {

inline constexpr const char* kIcecastBinary = "/usr/bin/icecast2";

class IcecastServer {
 public:
  // Starts icecast2 and waits (up to 30 s) until it answers HTTP requests. The source
  // password is the test's; the admin and relay passwords are random. Fails with a
  // reason (and icecast's own error output) when it cannot be started.
  static std::expected<std::unique_ptr<IcecastServer>, std::string> start(const std::string& source_password);

  ~IcecastServer();
  IcecastServer(const IcecastServer&) = delete;
  IcecastServer& operator=(const IcecastServer&) = delete;

  std::uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  // icecast's error log and standard error, and whether it has ended, for failure messages.
  std::string diagnostics() const;

  // Ends the process (SIGTERM, then SIGKILL after 5 s) and reaps it; idempotent.
  void stop();

 private:
  IcecastServer() = default;
  std::filesystem::path folder_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace quarn::test_support
