#include "quarn/test_support/hostile_peer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

namespace quarn::test_support {

namespace {

// Asked of the kernel for the peer's sockets (it doubles the figure): a small send
// buffer keeps what the client has not read yet close to what its kernel holds.
constexpr int kSendBufferRequest = 64 * 1024;
constexpr std::size_t kRequestHeadLimit = 64 * 1024;
// A short repeat unit goes out in blocks of at least this size, so a flood costs few
// system calls.
constexpr std::size_t kRepeatBlock = 64 * 1024;
// Used when net.ipv4.tcp_rmem cannot be read: larger than any default of Linux.
constexpr std::uint64_t kReceiveBufferFallback = std::uint64_t{64} << 20;

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "hostile peer: %s: %s\n", what, std::strerror(errno));
  std::abort();
}

std::string repeated(std::string_view unit, std::size_t at_least) {
  std::string out;
  while (out.size() < at_least) out += unit;
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The Content-Length of a request head, 0 when it has none.
std::size_t content_length(std::string_view head) {
  std::size_t at = head.find("\r\n");
  while (at != std::string_view::npos && at + 2 < head.size()) {
    const std::size_t start = at + 2;
    const std::size_t end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, end == std::string_view::npos ? end : end - start);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && iequals(line.substr(0, colon), "content-length")) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      std::size_t length = 0;
      std::from_chars(value.data(), value.data() + value.size(), length);
      return length;
    }
    at = end;
  }
  return 0;
}

enum class Wait { Ready, Stopped };

// Waits until `fd` reports `events` (or an error) or the owner stops the peer; a
// timeout of -1 waits without end. Ready also after the timeout ran out.
Wait wait_for(int fd, short events, int wake, int timeout_ms) {
  pollfd fds[2] = {{wake, POLLIN, 0}, {fd, events, 0}};
  while (true) {
    const int ready = ::poll(fds, fd < 0 ? 1 : 2, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) die("poll");
    if (fds[0].revents != 0) return Wait::Stopped;
    return Wait::Ready;
  }
}

std::uint64_t largest_receive_buffer() {
  std::ifstream file("/proc/sys/net/ipv4/tcp_rmem");
  std::uint64_t low = 0, initial = 0, high = 0;
  if (file >> low >> initial >> high) return high;
  return kReceiveBufferFallback;
}

// The path of a request head's target, without its query.
std::string_view request_path(std::string_view head) {
  const std::size_t start = head.find(' ');
  if (start == std::string_view::npos) return {};
  const std::size_t end = head.find_first_of(" ?", start + 1);
  return head.substr(start + 1, end == std::string_view::npos ? end : end - start - 1);
}

struct Shared {
  HostileScript script;
  int wake = -1;
  mutable std::mutex mutex;
  mutable std::condition_variable ended;
  std::map<std::string, std::string, std::less<>> answers;
  std::vector<HostileOutcome> outcomes;

  std::optional<std::string> answer_for(std::string_view path) const {
    std::lock_guard lock(mutex);
    const auto found = answers.find(path);
    if (found == answers.end()) return std::nullopt;
    return found->second;
  }
};

// The peer's side of one accepted connection.
class Session {
 public:
  Session(int fd, const Shared& shared) : fd_(fd), wake_(shared.wake), shared_(shared), script_(shared.script) {}

  // None when the client went before a request the script answers.
  std::optional<HostileOutcome> run() {
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    while (true) {
      auto path = read_request();
      if (!path) return std::nullopt;
      auto answer = shared_.answer_for(*path);
      if (!answer) break;
      if (!write(*answer, answer->size(), std::chrono::milliseconds(0))) return std::nullopt;
    }
    outcome_ = {};
    if (!send(script_.opening)) return outcome_;
    if (script_.repeat.empty()) {
      hold();
      return outcome_;
    }
    const std::string block = drip() ? script_.repeat : repeated(script_.repeat, kRepeatBlock);
    while (send(block)) {
    }
    return outcome_;
  }

 private:
  bool drip() const { return script_.drip_pause.count() > 0; }

  // The path of the next request, once its head and Content-Length body are in; none
  // when the client went first.
  std::optional<std::string> read_request() {
    char chunk[4096];
    while (true) {
      const std::size_t head_end = pending_.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        const std::string_view head = std::string_view(pending_).substr(0, head_end);
        const std::size_t whole = head_end + 4 + content_length(head);
        if (pending_.size() >= whole) {
          std::string path(request_path(head));
          pending_.erase(0, whole);
          return path;
        }
      } else if (pending_.size() > kRequestHeadLimit) {
        return std::nullopt;
      }
      if (wait_for(fd_, POLLIN, wake_, -1) == Wait::Stopped) return std::nullopt;
      const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
      if (got > 0) {
        pending_.append(chunk, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        outcome_.client_left = true;
        return std::nullopt;
      }
    }
  }

  // The script's bytes, up to its budget; false once sending has to end: the client
  // went, the budget is spent or the owner stops the peer.
  bool send(std::string_view bytes) {
    const std::uint64_t room = script_.budget - outcome_.bytes_sent;
    const bool over = bytes.size() > room;
    if (over) bytes = bytes.substr(0, static_cast<std::size_t>(room));
    if (!write(bytes, drip() ? 1 : bytes.size(), script_.drip_pause)) return false;
    if (over) outcome_.budget_spent = true;
    return !over;
  }

  // Writes in pieces of at most `piece` bytes with `pause` after each, counting what
  // the kernel took; false when the client went or the owner stops the peer.
  bool write(std::string_view bytes, std::size_t piece, std::chrono::milliseconds pause) {
    while (!bytes.empty()) {
      const ssize_t put = ::send(fd_, bytes.data(), std::min(piece, bytes.size()), MSG_NOSIGNAL);
      if (put > 0) {
        outcome_.bytes_sent += static_cast<std::uint64_t>(put);
        bytes.remove_prefix(static_cast<std::size_t>(put));
        if (pause.count() > 0 && wait_for(-1, 0, wake_, static_cast<int>(pause.count())) == Wait::Stopped) {
          return false;
        }
        continue;
      }
      if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        if (wait_for(fd_, POLLOUT, wake_, -1) == Wait::Stopped) return false;
        continue;
      }
      outcome_.client_left = true;
      return false;
    }
    return true;
  }

  // Reads and drops whatever comes until the client goes or the owner stops the peer.
  void hold() {
    char chunk[4096];
    while (wait_for(fd_, POLLIN, wake_, -1) == Wait::Ready) {
      const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        outcome_.client_left = true;
        return;
      }
    }
  }

  int fd_;
  int wake_;
  const Shared& shared_;
  const HostileScript& script_;
  std::string pending_;
  HostileOutcome outcome_;
};

}  // namespace

std::string chunked_answer_head() {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
}

HostileScript HostileScript::interim_flood() {
  // Far more interim answers than any client should wait through, and more bytes than
  // the socket buffers of both sides hold, so a client that keeps reading spends it.
  return {.opening = "", .repeat = "HTTP/1.1 100 Continue\r\n\r\n", .budget = std::uint64_t{64} << 20};
}

HostileScript HostileScript::endless_chunk_extension() {
  return {.opening = chunked_answer_head() + "1;ext=", .repeat = "a"};
}

HostileScript HostileScript::chunk_extension_flood(std::size_t extension_bytes) {
  // A client that keeps no deadline reads until its body limit: a byte for every line.
  return {.opening = chunked_answer_head(),
          .repeat = "1;ext=" + std::string(extension_bytes, 'a') + "\r\nx\r\n",
          .budget = std::uint64_t{8} << 30};
}

HostileScript HostileScript::endless_trailer() {
  return {.opening = chunked_answer_head() + "0\r\n", .repeat = "X-Trailer: aaaaaaaaaaaaaaaaaaaaaaaa\r\n"};
}

HostileScript HostileScript::endless_trailer_line() {
  return {.opening = chunked_answer_head() + "0\r\nX-Trailer: ", .repeat = "a"};
}

HostileScript HostileScript::drip(std::string opening, std::string repeat, std::chrono::milliseconds pause) {
  return {.opening = std::move(opening), .repeat = std::move(repeat), .drip_pause = pause};
}

struct HostilePeer::Impl {
  Shared shared;
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  int listener = -1;
  int wake[2] = {-1, -1};  // the owner writes a byte to stop the peer
  std::uint64_t send_buffer = 0;
  std::thread thread;
  bool stopped = false;

  void serve() {
    std::vector<std::thread> sessions;
    while (wait_for(listener, POLLIN, wake[0], -1) == Wait::Ready) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) continue;  // a client that gave up before it was taken
      sessions.emplace_back([this, fd] {
        const auto outcome = Session(fd, shared).run();
        ::close(fd);
        if (!outcome) return;
        {
          std::lock_guard lock(shared.mutex);
          shared.outcomes.push_back(*outcome);
        }
        shared.ended.notify_all();
      });
    }
    for (auto& session : sessions) session.join();
  }
};

HostilePeer::HostilePeer(HostileScript script) : impl_(std::make_unique<Impl>()) {
  Impl& impl = *impl_;
  impl.shared.script = std::move(script);
  if (::pipe2(impl.wake, O_CLOEXEC) != 0) die("pipe");
  impl.shared.wake = impl.wake[0];
  impl.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (impl.listener < 0) die("socket");
  // Accepted sockets take the send buffer of the listener.
  ::setsockopt(impl.listener, SOL_SOCKET, SO_SNDBUF, &kSendBufferRequest, sizeof kSendBufferRequest);
  int granted = 0;
  socklen_t granted_size = sizeof granted;
  if (::getsockopt(impl.listener, SOL_SOCKET, SO_SNDBUF, &granted, &granted_size) != 0) die("getsockopt");
  impl.send_buffer = static_cast<std::uint64_t>(granted);

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(impl.listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) die("bind");
  if (::listen(impl.listener, 16) != 0) die("listen");
  socklen_t size = sizeof address;
  if (::getsockname(impl.listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) die("getsockname");
  impl.port = ntohs(address.sin_port);
  impl.thread = std::thread([&impl] { impl.serve(); });
}

HostilePeer::~HostilePeer() { stop(); }

void HostilePeer::stop() {
  Impl& impl = *impl_;
  if (impl.stopped) return;
  impl.stopped = true;
  const char byte = 0;
  while (::write(impl.wake[1], &byte, 1) < 0 && errno == EINTR) {
  }
  if (impl.thread.joinable()) impl.thread.join();
  ::close(impl.listener);
  ::close(impl.wake[0]);
  ::close(impl.wake[1]);
}

std::uint16_t HostilePeer::port() const { return impl_->port; }
const std::string& HostilePeer::host() const { return impl_->host; }
std::string HostilePeer::base_url() const { return "http://" + impl_->host + ":" + std::to_string(impl_->port) + "/"; }

void HostilePeer::answer(std::string path, std::string raw_answer) {
  std::lock_guard lock(impl_->shared.mutex);
  impl_->shared.answers[std::move(path)] = std::move(raw_answer);
}

std::uint64_t HostilePeer::unread_slack() const { return impl_->send_buffer + largest_receive_buffer(); }

bool HostilePeer::wait_for_outcomes(std::size_t count, std::chrono::milliseconds deadline) const {
  std::unique_lock lock(impl_->shared.mutex);
  return impl_->shared.ended.wait_for(lock, deadline, [&] { return impl_->shared.outcomes.size() >= count; });
}

std::vector<HostileOutcome> HostilePeer::outcomes() const {
  std::lock_guard lock(impl_->shared.mutex);
  return impl_->shared.outcomes;
}

}  // namespace quarn::test_support
