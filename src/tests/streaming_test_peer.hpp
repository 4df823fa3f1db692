#pragma once

// A scripted Icecast ingest on 127.0.0.1 for the cases a real icecast2 cannot produce:
// any reply bytes, a server that closes, stays silent or stops reading. It serves one
// connection on a thread of its own (plain TCP or TLS with a test certificate) and
// records the request head and the stream bytes after it.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include "quarn/test_support/test_ca.hpp"

namespace quarn::app::testing {

class SourcePeer {
 public:
  enum class After {
    ReadAll,  // read the stream to its end (and answer a TLS close_notify)
    Hold,     // keep the connection open and read nothing more
    Close,    // close right after the reply
  };
  struct Script {
    std::string reply;  // sent once the request head has arrived; may be empty
    After after = After::ReadAll;
    std::optional<test_support::TestCertificate> tls;
    int receive_buffer = 0;  // SO_RCVBUF of the accepted connection; 0 leaves it
  };

  explicit SourcePeer(Script script)
      : script_(std::move(script)), acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    if (script_.receive_buffer > 0) {
      acceptor_.set_option(boost::asio::socket_base::receive_buffer_size(script_.receive_buffer));
    }
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { serve(); });
  }

  ~SourcePeer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    // Wakes the thread out of a blocking accept, read or write.
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    {
      std::lock_guard lock(mutex_);
      if (connection_fd_ >= 0) ::shutdown(connection_fd_, SHUT_RDWR);
    }
    thread_.join();
  }

  std::uint16_t port() const { return port_; }

  std::string request() const {
    std::lock_guard lock(mutex_);
    return request_;
  }
  std::string stream() const {
    std::lock_guard lock(mutex_);
    return stream_;
  }
  bool connected() const {
    std::lock_guard lock(mutex_);
    return connected_;
  }
  // Waits until the client ended the stream. The 60 s only guard against a hang; a
  // failure says what the peer had seen by then.
  ::testing::AssertionResult wait_for_end() {
    std::unique_lock lock(mutex_);
    if (changed_.wait_for(lock, std::chrono::seconds(60), [this] { return ended_; })) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the stream did not end within 60 s: "
                                         << (connected_ ? "connected" : "never connected") << ", request head of "
                                         << request_.size() << " bytes, " << stream_.size() << " stream bytes";
  }

 private:
  template <class Stream>
  void converse(Stream& stream) {
    namespace asio = boost::asio;
    boost::system::error_code ec;
    std::string head;
    char byte = 0;
    while (!head.ends_with("\r\n\r\n")) {
      if (asio::read(stream, asio::buffer(&byte, 1), ec) != 1) return finish();
      head.push_back(byte);
    }
    {
      std::lock_guard lock(mutex_);
      request_ = head;
    }
    if (!script_.reply.empty()) asio::write(stream, asio::buffer(script_.reply), ec);
    if (script_.after == After::Close) return finish();
    if (script_.after == After::Hold) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return stopping_; });
      return;
    }
    char buffer[16384];
    for (;;) {
      const std::size_t got = stream.read_some(asio::buffer(buffer), ec);
      if (got > 0) {
        std::lock_guard lock(mutex_);
        stream_.append(buffer, got);
      }
      if (ec) break;
    }
    if constexpr (requires { stream.shutdown(ec); }) {
      if (ec == asio::error::eof) stream.shutdown(ec);  // answers close_notify
    }
    finish();
  }

  void finish() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    changed_.notify_all();
  }

  void serve() {
    namespace asio = boost::asio;
    boost::system::error_code ec;
    asio::ip::tcp::socket socket(io_);
    acceptor_.accept(socket, ec);
    if (ec) return finish();
    {
      std::lock_guard lock(mutex_);
      connected_ = true;
      connection_fd_ = socket.native_handle();
      if (stopping_) ::shutdown(connection_fd_, SHUT_RDWR);
    }
    if (script_.tls) {
      asio::ssl::context context(asio::ssl::context::tls_server);
      context.use_certificate_chain(asio::buffer(script_.tls->certificate_pem), ec);
      if (!ec) context.use_private_key(asio::buffer(script_.tls->private_key_pem), asio::ssl::context::pem, ec);
      if (ec) return finish();
      asio::ssl::stream<asio::ip::tcp::socket&> stream(socket, context);
      stream.handshake(asio::ssl::stream_base::server, ec);
      if (ec) return finish();
      converse(stream);
    } else {
      converse(socket);
    }
    std::lock_guard lock(mutex_);
    connection_fd_ = -1;
  }

  Script script_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string request_;
  std::string stream_;
  bool connected_ = false;
  bool ended_ = false;
  bool stopping_ = false;
  int connection_fd_ = -1;
};

}  // namespace quarn::app::testing
