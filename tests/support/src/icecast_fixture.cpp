/*
 * Runs a real icecast2 process on a loopback port for a test and takes it down again. start()
 * makes a temporary folder with a generated config, spawns the binary on it and polls until the
 * child both answers HTTP and owns the listening socket. A child that does not get that far costs
 * one of three attempts, each with its own folder and port. The server object owns the folder and
 * the child's pid, so an early return cleans up through the destructor. stop() and diagnostics()
 * take a pid_ of zero or less to mean that there is no child, which is why pid_ becomes -1 as soon
 * as the child is reaped.
 */
#include "quarn/test_support/icecast_fixture.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

extern char** environ;

namespace quarn::test_support {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string random_text() {
  std::random_device device;
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string text;
  // sizeof counts the closing NUL as well, so the subtraction gives 36 and the index stays within
  // 0 to 35. Without it a NUL could end up in a password.
  for (int i = 0; i < 24; ++i) text.push_back(kChars[device() % (sizeof(kChars) - 1)]);
  return text;
}

// Replaces the five characters that XML reserves, so that a password or path cannot break the
// markup: a<b becomes a&lt;b. The text is read once from left to right into a new string, so an
// ampersand added by a replacement is not escaped again.
std::string xml_escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// A loopback port that was free a moment ago (icecast binds it itself; a lost race
// makes it exit, and the start is retried on another port).
std::uint16_t free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port; getsockname() reads the choice back after the bind.
  address.sin_port = 0;
  // Stays 0 if the bind or getsockname() fails, and start() takes 0 as a failure.
  std::uint16_t port = 0;
  socklen_t length = sizeof(address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// True when the process `pid` owns the socket listening on 127.0.0.1:`port`. A port
// that another test's server took between our probe and icecast's bind would also
// accept connections, so readiness is judged by ownership.
bool owns_listener(pid_t pid, std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // header
  const std::string local = fmt::format("0100007F:{:04X}", port);
  std::string inode;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    // Only the second, fourth and tenth columns matter; the others are read to get to the inode in
    // the tenth.
    std::string slot, local_address, remote, state, queues, timer, retransmits, uid, timeout, node;
    fields >> slot >> local_address >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> node;
    if (local_address == local && state == "0A") {  // 0A: listening
      inode = node;
      break;
    }
  }
  if (inode.empty()) return false;
  // A socket descriptor under /proc/<pid>/fd is a symlink whose target has this form, so an equal
  // text means that the process holds this very socket. If the folder cannot be opened, ec is set,
  // the loop sees no entries and the answer is false.
  const std::string wanted = "socket:[" + inode + "]";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fmt::format("/proc/{}/fd", pid), ec)) {
    // A descriptor can be closed between the listing and this read; the error code then leaves an
    // empty path, which matches nothing.
    std::error_code link_ec;
    if (fs::read_symlink(entry.path(), link_ec).string() == wanted) return true;
  }
  return false;
}

// True once something on 127.0.0.1:`port` answers an HTTP request: icecast serves,
// not only accepts. Each read and write waits at most 5 s.
bool answers_http(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  bool answered = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    constexpr std::string_view request = "GET /status-json.xsl HTTP/1.0\r\n\r\n";
    char head[5] = {};
    std::size_t got = 0;
    // With MSG_NOSIGNAL a connection closed by the peer gives an error here; a SIGPIPE would end
    // the test process.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      // recv() may return fewer bytes than asked for, so the loop collects until five are there. A
      // closed connection, an error or the time limit ends it early and the answer is false.
      while (got < sizeof(head)) {
        const ssize_t n = ::recv(fd, head + got, sizeof(head) - got, 0);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
    }
    // Any status counts as an answer, a 404 too, because only the first five bytes are compared.
    answered = got == sizeof(head) && std::string_view(head, sizeof(head)) == "HTTP/";
  }
  ::close(fd);
  return answered;
}

// A file that cannot be opened gives an empty string, so diagnostics() can be called before
// icecast has written a log.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The relay and admin passwords are random and kept nowhere but in the config, so source_password
// is the only one the caller knows. Text from outside goes through xml_escaped(); random_text()
// gives only letters and digits and needs no escaping. The log folder and error.log must match the
// path that diagnostics() reads.
std::string make_config(const fs::path& folder, std::uint16_t port, const std::string& source_password,
                        bool change_owner) {
  std::ostringstream xml;
  xml << "<icecast>\n"
      << "  <location>test</location>\n  <admin>test@localhost</admin>\n"
      << "  <limits>\n"
      << "    <clients>16</clients>\n    <sources>8</sources>\n    <queue-size>524288</queue-size>\n"
      << "    <client-timeout>30</client-timeout>\n    <header-timeout>15</header-timeout>\n"
      << "    <source-timeout>10</source-timeout>\n    <burst-on-connect>1</burst-on-connect>\n"
      << "    <burst-size>65535</burst-size>\n"
      << "  </limits>\n"
      << "  <authentication>\n"
      << "    <source-password>" << xml_escaped(source_password) << "</source-password>\n"
      << "    <relay-password>" << random_text() << "</relay-password>\n"
      << "    <admin-user>admin</admin-user>\n"
      << "    <admin-password>" << random_text() << "</admin-password>\n"
      << "  </authentication>\n"
      << "  <hostname>127.0.0.1</hostname>\n"
      << "  <listen-socket>\n    <port>" << port << "</port>\n    <bind-address>127.0.0.1</bind-address>\n"
      << "  </listen-socket>\n"
      << "  <fileserve>1</fileserve>\n"
      << "  <paths>\n"
      << "    <basedir>" << xml_escaped(folder.string()) << "</basedir>\n"
      << "    <logdir>" << xml_escaped((folder / "log").string()) << "</logdir>\n"
      << "    <webroot>/usr/share/icecast2/web</webroot>\n"
      << "    <adminroot>/usr/share/icecast2/admin</adminroot>\n"
      << "  </paths>\n"
      << "  <logging>\n"
      << "    <accesslog>access.log</accesslog>\n    <errorlog>error.log</errorlog>\n"
      << "    <loglevel>3</loglevel>\n    <logsize>10000</logsize>\n"
      << "  </logging>\n"
      << "  <security>\n    <chroot>0</chroot>\n";
  // Switching to another user needs root, so start() asks for this block only when it runs as root
  // itself.
  if (change_owner) xml << "    <changeowner>\n      <user>nobody</user>\n      <group>nogroup</group>\n    </changeowner>\n";
  xml << "  </security>\n</icecast>\n";
  return xml.str();
}

}  // namespace

// Returns a server that already serves, or a text that says why there is none. Trouble that
// another port would not mend, such as a missing binary or a folder that cannot be made, returns
// at once; an early exit, a timeout or a port held by another server leads to the next attempt.
std::expected<std::unique_ptr<IcecastServer>, std::string> IcecastServer::start(const std::string& source_password) {
  if (::access(kIcecastBinary, X_OK) != 0) return std::unexpected(std::string("icecast2 is not installed"));
  const bool as_root = ::geteuid() == 0;
  uid_t nobody_uid = 0;
  gid_t nobody_gid = 0;
  if (as_root) {
    const passwd* user = ::getpwnam("nobody");
    const group* grp = ::getgrnam("nogroup");
    if (!user || !grp) return std::unexpected(std::string("user nobody or group nogroup is missing"));
    nobody_uid = user->pw_uid;
    nobody_gid = grp->gr_gid;
  }

  std::string last_failure;
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::unique_ptr<IcecastServer> server(new IcecastServer());
    // mkdtemp() replaces the six X in place, so it needs a writable string, and folder_ is set
    // from it only after the call has succeeded.
    std::string pattern = (fs::temp_directory_path() / "quarn-icecast-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return std::unexpected(std::string("cannot make a temporary folder"));
    server->folder_ = pattern;
    const fs::path log_folder = server->folder_ / "log";
    std::error_code ec;
    fs::create_directory(log_folder, ec);
    if (ec) return std::unexpected("cannot make " + log_folder.string());
    // icecast writes its logs as nobody once it has dropped root.
    if (as_root && (::chown(server->folder_.c_str(), nobody_uid, nobody_gid) != 0 ||
                    ::chown(log_folder.c_str(), nobody_uid, nobody_gid) != 0)) {
      return std::unexpected(std::string("cannot hand the temporary folder to nobody"));
    }

    server->port_ = free_loopback_port();
    if (server->port_ == 0) return std::unexpected(std::string("no free loopback port"));
    const fs::path config = server->folder_ / "icecast.xml";
    {
      // The stream lives in a block of its own so that it is closed, and its buffer written out,
      // before the child reads the file.
      std::ofstream out(config, std::ios::binary | std::ios::trunc);
      out << make_config(server->folder_, server->port_, source_password, as_root);
      if (!out) return std::unexpected("cannot write " + config.string());
    }

    std::vector<std::string> args = {kIcecastBinary, "-c", config.string()};
    // posix_spawn() takes writable pointers and a closing null. They point into args, which must
    // stay alive and unchanged until the spawn.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string stderr_path = (server->folder_ / "stderr.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The actions run in the order they were added: descriptor 1 is opened on stderr.log first and
    // then copied to 2, so both outputs share one file and one write position.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int spawned = ::posix_spawn(&server->pid_, kIcecastBinary, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      // After a failed spawn the pid has no defined value; with -1 in its place stop() cannot
      // signal some other process.
      server->pid_ = -1;
      return std::unexpected(std::string("cannot start icecast2"));
    }

    // Only guards against a server that never comes up; a starved machine may be slow.
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    bool exited = false;
    while (std::chrono::steady_clock::now() < give_up) {
      int status = 0;
      // WNOHANG gives 0 while the child runs. Getting its pid back means that it has ended and is
      // now reaped, so the kernel may reuse the number and pid_ must be cleared at once.
      if (::waitpid(server->pid_, &status, WNOHANG) == server->pid_) {
        server->pid_ = -1;
        exited = true;
        break;
      }
      if (answers_http(server->port_)) {
        if (owns_listener(server->pid_, server->port_)) return server;
        break;  // another server holds the port: try another one
      }
      std::this_thread::sleep_for(20ms);
    }
    // This has to run while the server object still exists, because its destructor deletes the
    // logs that diagnostics() reads.
    last_failure = (exited ? "icecast2 exited at start: " : "icecast2 did not listen within 30 s: ") +
                   server->diagnostics();
    // The server (and its folder) is dropped here; another port is tried.
  }
  return std::unexpected(last_failure);
}

std::string IcecastServer::diagnostics() const {
  std::string text = read_file(folder_ / "stderr.log") + read_file(folder_ / "log" / "error.log");
  // Whether the server is still there and listening; the child stays waitable for stop().
  if (pid_ <= 0) return text;
  // Zeroed because waitid() with WNOHANG also returns 0 when the child has not ended; si_pid then
  // is 0 and differs from pid_.
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_) {
    // si_status holds the exit status after CLD_EXITED and the signal number otherwise, so one
    // number fits both wordings.
    const char* how = info.si_code == CLD_EXITED ? "has exited with status" : "was ended by signal";
    text += fmt::format("icecast2 (pid {}) {} {}\n", pid_, how, info.si_status);
  } else {
    text += fmt::format("icecast2 (pid {}) runs and {} on 127.0.0.1:{}\n", pid_,
                        owns_listener(pid_, port_) ? "listens" : "does not listen", port_);
  }
  return text;
}

// Sends SIGTERM, looks every 10 ms for up to 5 s, then sends SIGKILL and blocks until the child is
// reaped, so no zombie remains. A second call returns at once because pid_ is -1 by then.
void IcecastServer::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  const auto give_up = std::chrono::steady_clock::now() + 5s;
  int status = 0;
  // Both the child's pid and an error end the loop, so a child that can no longer be waited for
  // does not use up the 5 s.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= give_up) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  pid_ = -1;
}

IcecastServer::~IcecastServer() {
  // The child has to be gone first, since it could still write logs into the folder while that is
  // being removed.
  stop();
  // folder_ is still empty if mkdtemp() failed. The overload with an error code keeps a failed
  // removal from throwing out of the destructor, which would end the process.
  if (!folder_.empty()) {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
}

}  // namespace quarn::test_support
