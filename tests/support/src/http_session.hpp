#pragma once

// One connection of the stand-in server: reads requests with their exact bytes, asks
// the route table for a scripted response and plays it back, including the misbehaviour
// the script asks for (delays, stalls, lying lengths, dropped connections). An upgrade
// request for a web-socket route hands the stream over to the scripted web-socket peer.
// A template over the plain and the TLS stream; each instantiation builds in a unit of
// its own (http_session_plain.cpp, http_session_tls.cpp).

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "server_core.hpp"
#include "websocket_peer.hpp"

namespace quarn::test_support::detail::http_session {

namespace beast = boost::beast;
namespace http = boost::beast::http;
using boost::system::error_code;

inline constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
inline constexpr std::size_t kBodyLimit = 64 * 1024 * 1024;

// The status line and the header fields of a scripted response, with the framing
// headers the script leaves to the server.
std::string response_head(const ScriptedResponse& response, bool closing);
// The body in chunks of the scripted size.
std::string chunked_body(const ScriptedResponse& response);

template <class Stream>
struct Session {
  ServerCore& core;
  Stream stream;
  asio::steady_timer timer;
  std::size_t id;
  beast::flat_buffer buffer;

  Session(ServerCore& c, Stream s, std::size_t connection_id)
      : core(c), stream(std::move(s)), timer(core.io), id(connection_id) {}

  tcp::socket& socket() {
    if constexpr (std::is_same_v<Stream, tcp::socket>) {
      return stream;
    } else {
      return stream.next_layer();
    }
  }

  void close() {
    error_code ignored;
    timer.cancel();
    socket().shutdown(tcp::socket::shutdown_both, ignored);
    socket().close(ignored);
  }

  // Holds the connection open without answering until the client (or stop()) closes it.
  asio::awaitable<void> stall() {
    char sink[4096];
    while (true) {
      auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), kNoThrow);
      (void)n;
      if (ec) co_return;
    }
  }

  asio::awaitable<bool> write(const std::string& bytes) {
    if (bytes.empty()) co_return true;
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(bytes), kNoThrow);
    (void)n;
    co_return !ec;
  }

  // Reads one request, keeping the bytes the parser consumed. False at the end of the
  // connection or on a request the parser refuses.
  asio::awaitable<bool> read_request(RecordedRequest& record, bool& keep_alive,
                                     http::request<http::string_body>& message_out) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kBodyLimit);
    parser.header_limit(64 * 1024);
    bool need_read = buffer.size() == 0;
    while (!parser.is_done()) {
      if (need_read) {
        auto [ec, n] = co_await stream.async_read_some(buffer.prepare(16 * 1024), kNoThrow);
        if (ec) co_return false;
        buffer.commit(n);
      }
      error_code ec;
      const std::size_t used = parser.put(buffer.data(), ec);
      record.raw.append(static_cast<const char*>(buffer.data().data()), used);
      buffer.consume(used);
      if (ec == http::error::need_more) {
        need_read = true;
      } else if (ec) {
        const bool written = co_await write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        (void)written;
        co_return false;
      } else {
        need_read = buffer.size() == 0;
      }
    }
    const auto& message = parser.get();
    record.method = std::string(message.method_string());
    record.target = std::string(message.target());
    for (const auto& field : message) {
      record.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    record.body = message.body();
    record.connection_id = id;
    keep_alive = message.keep_alive();
    message_out = parser.release();
    co_return true;
  }

  asio::awaitable<void> run() {
    if constexpr (!std::is_same_v<Stream, tcp::socket>) {
      timer.expires_after(std::chrono::seconds(30));
      auto [ec] = co_await stream.async_handshake(ssl::stream_base::server, kNoThrow);
      if (ec) co_return;  // the client refused our certificate, or spoke no TLS
    }
    while (true) {
      RecordedRequest record;
      bool keep_alive = true;
      http::request<http::string_body> message;
      const bool got = co_await read_request(record, keep_alive, message);
      if (!got) co_return;
      core.record(record);
      if (websocket::is_upgrade(message)) {
        if (auto websocket_route = core.find_websocket(record.path())) {
          co_await serve_websocket(core, stream, message, record, *websocket_route);
          co_return;
        }
      }
      const ScriptedResponse response = core.dispatch(record);

      if (response.close_without_answer) co_return;
      if (response.delay_before_head.count() > 0) {
        timer.expires_after(response.delay_before_head);
        auto [ec] = co_await timer.async_wait(kNoThrow);
        if (ec || core.stopping) co_return;
      }
      if (response.stall_before_head) {
        co_await stall();
        co_return;
      }
      const bool closing = response.close_after || response.omit_content_length || !keep_alive;
      const std::string head = response_head(response, closing);
      bool ok = co_await write(head);
      if (!ok) co_return;
      if (response.stall_after_head) {
        co_await stall();
        co_return;
      }
      if (record.method != "HEAD") {
        const std::string body = response.chunked ? chunked_body(response) : response.body;
        ok = co_await write(body);
        if (!ok) co_return;
      }
      if (closing) {
        // Over TLS a close-delimited body ends with close_notify, or the client could
        // not tell the end of the body from a cut connection.
        if constexpr (!std::is_same_v<Stream, tcp::socket>) {
          auto [ec] = co_await stream.async_shutdown(kNoThrow);
          (void)ec;
        }
        co_return;
      }
    }
  }
};

template <class Stream>
asio::awaitable<void> serve(std::shared_ptr<Session<Stream>> session) {
  ServerCore& core = session->core;
  const std::size_t id = session->id;
  try {
    co_await session->run();
  } catch (...) {
    // A failure inside one session ends that connection only.
  }
  session->close();
  core.open_sessions.erase(id);
}

template <class Stream>
inline void launch(ServerCore& core, Stream stream, std::size_t id) {
  auto session = std::make_shared<Session<Stream>>(core, std::move(stream), id);
  core.open_sessions[id] = [weak = std::weak_ptr(session)] {
    if (auto alive = weak.lock()) alive->close();
  };
  asio::co_spawn(core.io, serve(session), asio::detached);
}

// Serve one connection over a plain and over a TLS stream.
void launch_plain(ServerCore& core, tcp::socket socket, std::size_t id);
void launch_tls(ServerCore& core, ssl::stream<tcp::socket> stream, std::size_t id);

}  // namespace quarn::test_support::detail::http_session
