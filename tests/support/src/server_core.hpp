#pragma once

// State shared by the stand-in server's accept loop and its connection sessions. The
// io_context runs on one thread; the route table and the request log are also read by
// the test thread and are guarded by `mutex`.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>

#include "quarn/test_support/stand_in_server.hpp"

namespace quarn::test_support::detail {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;

struct Route {
  std::string method;  // empty: any
  std::string path;
  bool prefix = false;
  RouteHandler handler;
};

struct WebSocketRoute {
  std::string path;
  WebSocketHandler handler;
  WebSocketOptions options;
};

struct ServerCore {
  asio::io_context io;
  std::optional<ssl::context> tls;

  mutable std::mutex mutex;
  mutable std::condition_variable request_arrived;
  std::vector<Route> routes;
  std::vector<WebSocketRoute> websocket_routes;
  std::vector<RecordedRequest> log;
  std::size_t accepted = 0;

  // Closers of the open sessions, touched on the io thread only.
  std::map<std::size_t, std::function<void()>> open_sessions;
  bool stopping = false;

  void record(const RecordedRequest& request);
  ScriptedResponse dispatch(const RecordedRequest& request);
  std::optional<WebSocketRoute> find_websocket(std::string_view path) const;
};

// Serves one accepted connection until either side closes it.
void start_http_session(ServerCore& core, tcp::socket socket, std::size_t connection_id);

}  // namespace quarn::test_support::detail
