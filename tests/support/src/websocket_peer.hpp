#pragma once

// The stand-in server's web-socket side: after an upgrade request that matches a
// web-socket route, the HTTP session's stream is taken over, the handshake answered and
// the socket handed to the route's handler. The handler is a plain synchronous script
// on a thread of its own; each of its calls runs as a small coroutine on the server's
// io thread, so the socket is only ever touched there.

#include <chrono>
#include <exception>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "server_core.hpp"

namespace quarn::test_support::detail {

namespace websocket = boost::beast::websocket;

// Large enough for any scripted message, including the oversize ones tests send.
inline constexpr std::size_t kWebSocketMessageLimit = 64 * 1024 * 1024;

template <class Stream>
class WebSocketPeerImpl final : public WebSocketPeer {
 public:
  using Socket = websocket::stream<Stream&>;

  WebSocketPeerImpl(ServerCore& core, Stream& stream, RecordedRequest request)
      : core_(core), ws_(stream), request_(std::move(request)) {}

  Socket& socket() { return ws_; }

  const RecordedRequest& request() const override { return request_; }

  std::optional<WebSocketMessage> read() override {
    return on_io<std::optional<WebSocketMessage>>(
        [this]() -> boost::asio::awaitable<std::optional<WebSocketMessage>> {
          boost::beast::flat_buffer buffer;
          auto [ec, n] = co_await ws_.async_read(buffer, kNoThrow);
          (void)n;
          if (ec) {
            if (ec == websocket::error::closed) close_code_ = static_cast<std::uint16_t>(ws_.reason().code);
            co_return std::nullopt;
          }
          WebSocketMessage message;
          message.text = ws_.got_text();
          message.data = boost::beast::buffers_to_string(buffer.data());
          co_return message;
        });
  }

  bool write_text(std::string_view text) override { return write(text, true); }
  bool write_binary(std::string_view bytes) override { return write(bytes, false); }

  bool ping() override {
    return on_io<bool>([this]() -> boost::asio::awaitable<bool> {
      auto [ec] = co_await ws_.async_ping(websocket::ping_data{}, kNoThrow);
      co_return !ec;
    });
  }

  bool close(std::uint16_t code, std::string_view reason) override {
    std::string why(reason);
    return on_io<bool>([this, code, why]() -> boost::asio::awaitable<bool> {
      websocket::close_reason frame(static_cast<websocket::close_code>(code), why);
      auto [ec] = co_await ws_.async_close(frame, kNoThrow);
      co_return !ec;
    });
  }

  void drop() override {
    (void)on_io<bool>([this]() -> boost::asio::awaitable<bool> {
      boost::system::error_code ignored;
      auto& raw = boost::beast::get_lowest_layer(ws_);
      raw.shutdown(tcp::socket::shutdown_both, ignored);
      raw.close(ignored);
      co_return true;
    });
  }

  void stall() override {
    while (read()) {
    }
  }

  std::optional<std::uint16_t> client_close_code() const override { return close_code_; }

 private:
  static constexpr auto kNoThrow = boost::asio::as_tuple(boost::asio::use_awaitable);

  bool write(std::string_view bytes, bool text) {
    std::string copy(bytes);
    return on_io<bool>([this, text, copy]() -> boost::asio::awaitable<bool> {
      ws_.text(text);
      auto [ec, n] = co_await ws_.async_write(boost::asio::buffer(copy), kNoThrow);
      (void)n;
      co_return !ec;
    });
  }

  // Runs one operation on the io thread and waits for it.
  template <class R, class F>
  R on_io(F make) {
    std::promise<R> promise;
    auto result = promise.get_future();
    boost::asio::co_spawn(core_.io, std::move(make), [&promise](std::exception_ptr failure, R value) {
      promise.set_value(failure ? R{} : std::move(value));
    });
    return result.get();
  }

  ServerCore& core_;
  Socket ws_;
  RecordedRequest request_;
  std::optional<std::uint16_t> close_code_;
};

// The first protocol the client offered ("a, b" gives "a").
inline std::string first_offered_protocol(std::string_view offered) {
  offered = offered.substr(0, offered.find(','));
  while (!offered.empty() && (offered.front() == ' ' || offered.front() == '\t')) offered.remove_prefix(1);
  while (!offered.empty() && (offered.back() == ' ' || offered.back() == '\t')) offered.remove_suffix(1);
  return std::string(offered);
}

// Answers the upgrade and runs the handler to its end. The stream belongs to the HTTP
// session, which keeps it alive while this runs and closes it afterwards.
template <class Stream, class Request>
boost::asio::awaitable<void> serve_websocket(ServerCore& core, Stream& stream, Request& upgrade,
                                             const RecordedRequest& record, const WebSocketRoute& route) {
  constexpr auto no_throw = boost::asio::as_tuple(boost::asio::use_awaitable);
  auto peer = std::make_shared<WebSocketPeerImpl<Stream>>(core, stream, record);
  auto& ws = peer->socket();
  ws.auto_fragment(false);  // one message, one frame: tests script frames exactly
  ws.read_message_max(kWebSocketMessageLimit);

  const std::string protocol =
      route.options.subprotocol
          ? *route.options.subprotocol
          : first_offered_protocol(upgrade[boost::beast::http::field::sec_websocket_protocol]);
  ws.set_option(websocket::stream_base::decorator([protocol](websocket::response_type& answer) {
    if (!protocol.empty()) answer.set(boost::beast::http::field::sec_websocket_protocol, protocol);
  }));
  auto [ec] = co_await ws.async_accept(upgrade, no_throw);
  if (ec) co_return;

  boost::asio::steady_timer finished(core.io, std::chrono::steady_clock::time_point::max());
  bool done = false;
  // The frame of this coroutine outlives the worker: it waits for `done` and joins.
  std::thread worker([&core, &route, &finished, &done, peer] {
    try {
      route.handler(*peer);
    } catch (...) {
      // A failing script ends its own connection only.
    }
    boost::asio::post(core.io, [&finished, &done] {
      done = true;
      finished.cancel();
    });
  });
  while (!done) {
    auto [wec] = co_await finished.async_wait(no_throw);
    (void)wec;
  }
  worker.join();
}

}  // namespace quarn::test_support::detail
