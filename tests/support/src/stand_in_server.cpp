/*
 * An HTTP and WebSocket server, with or without TLS, that a test runs inside its own process on a
 * loopback port chosen by the kernel. The constructor listens and starts one thread for the
 * io_context; accept_loop() numbers the connections and hands each to a session, while ServerCore
 * picks answers from the routes and keeps the request log. Routes, log and connection count are
 * shared with the test thread under the core's mutex. The acceptor and the open sessions belong to
 * the io thread once it runs, so stop() posts its work there and then joins.
 */
#include "quarn/test_support/stand_in_server.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "server_core.hpp"

namespace quarn::test_support {

using namespace detail;

namespace {

// Compares header names without regard to case, so Content-Type equals content-type. The casts are
// needed because tolower() is undefined for negative values, which a plain char above 127 can
// have.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Aborts the process, so code after a failed set-up step is not reached and needs no error path.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "stand-in server: %s\n", what.c_str());
  std::abort();
}

asio::awaitable<void> accept_loop(ServerCore& core, tcp::acceptor& acceptor) {
  // as_tuple hands the error back as a value where use_awaitable alone would throw, so the loop
  // can decide whether to go on.
  constexpr auto token = asio::as_tuple(asio::use_awaitable);
  while (true) {
    auto [ec, socket] = co_await acceptor.async_accept(token);
    if (ec) {
      // Closing the acceptor in stop() completes the pending accept with operation_aborted. The
      // coroutine must end then, or io.run() would not run out of work and the join would hang.
      if (core.stopping || ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      continue;  // a transient failure (a client that gave up early)
    }
    std::size_t id = 0;
    {
      std::lock_guard lock(core.mutex);
      // Ids start at 1. The lock is needed because accepted_connections() reads the counter from
      // the test thread.
      id = ++core.accepted;
    }
    start_http_session(core, std::move(socket), id);
  }
}

}  // namespace

// The first match wins if a header is repeated. The view points into this request and must not
// outlive it.
std::optional<std::string_view> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

std::string_view RecordedRequest::path() const {
  std::string_view view(target);
  // /a?b=1 gives /a. Without a question mark find() returns npos and substr() keeps the whole
  // target.
  return view.substr(0, view.find('?'));
}

ScriptedResponse ScriptedResponse::text(unsigned status, std::string body, std::string content_type) {
  ScriptedResponse response;
  response.status = status;
  response.body = std::move(body);
  response.headers.emplace_back("Content-Type", std::move(content_type));
  return response;
}

ScriptedResponse ScriptedResponse::json(unsigned status, std::string body) {
  return text(status, std::move(body), "application/json");
}

ScriptedResponse ScriptedResponse::sized(std::size_t size) {
  ScriptedResponse response;
  response.body.resize(size);
  // The body repeats the alphabet, so a test can work out any byte from its position: byte 27 is
  // b, as 27 % 26 is 1.
  for (std::size_t i = 0; i < size; ++i) response.body[i] = static_cast<char>('a' + i % 26);
  response.headers.emplace_back("Content-Type", "application/octet-stream");
  return response;
}

namespace detail {

void ServerCore::record(const RecordedRequest& request) {
  {
    std::lock_guard lock(mutex);
    log.push_back(request);
  }
  // Sent after the lock is released, so a woken wait_for_requests() does not run straight into a
  // held mutex.
  request_arrived.notify_all();
}

// An exact path ends the search. Among prefix routes the longest wins wherever it stands in the
// list, so /a/b beats /a for /a/b/c. An empty method in a route matches any request method.
ScriptedResponse ServerCore::dispatch(const RecordedRequest& request) {
  RouteHandler chosen;
  {
    std::lock_guard lock(mutex);
    const std::string_view path = request.path();
    const Route* best = nullptr;
    for (const auto& route : routes) {
      if (!route.method.empty() && route.method != request.method) continue;
      if (!route.prefix) {
        if (route.path == path) {
          best = &route;
          break;
        }
      } else if (path.starts_with(route.path)) {
        if (!best || route.path.size() > best->path.size()) best = &route;
      }
    }
    // The handler is copied so that it can run without the lock: it may then take its time or add
    // routes without a deadlock, and a route replaced meanwhile does not destroy it during the
    // call.
    if (best) chosen = best->handler;
  }
  if (!chosen) return ScriptedResponse::text(404, "not found");
  try {
    return chosen(request);
  } catch (...) {
    return ScriptedResponse::text(500, "route handler threw");
  }
}

// Returns a copy, because the vector may change as soon as the lock is released.
std::optional<WebSocketRoute> ServerCore::find_websocket(std::string_view path) const {
  std::lock_guard lock(mutex);
  for (const auto& route : websocket_routes) {
    if (route.path == path) return route;
  }
  return std::nullopt;
}

}  // namespace detail

// Members are destroyed in reverse order, so acceptor must stay below core: it uses the io_context
// inside it. The thread must be joined before this goes, which stop() does.
struct StandInServer::Impl {
  StandInServerOptions options;
  ServerCore core;
  std::optional<tcp::acceptor> acceptor;
  std::string host;
  std::uint16_t port = 0;
  std::thread thread;
  bool stopped = false;
};

StandInServer::StandInServer(StandInServerOptions options) : impl_(std::make_unique<Impl>()) {
  Impl& impl = *impl_;
  impl.options = std::move(options);
  ServerCore& core = impl.core;

  if (impl.options.tls) {
    // Without a certificate in the options the server uses the one from the shared test CA, so a
    // client has to trust that CA.
    const TestCertificate certificate =
        impl.options.certificate ? *impl.options.certificate : TestCa::shared().server_certificate();
    core.tls.emplace(ssl::context::tls_server);
    boost::system::error_code ec;
    core.tls->use_certificate_chain(asio::buffer(certificate.certificate_pem), ec);
    if (!ec) core.tls->use_private_key(asio::buffer(certificate.private_key_pem), ssl::context::pem, ec);
    if (ec) die(fmt::format("cannot load the server certificate: {}", ec.message()));
  }

  impl.host = impl.options.ipv6 ? "::1" : "127.0.0.1";
  const tcp::endpoint endpoint(asio::ip::make_address(impl.host), 0);
  boost::system::error_code ec;
  impl.acceptor.emplace(core.io);
  // Each step runs only while ec is clear, so the message at the end tells of the first failure.
  impl.acceptor->open(endpoint.protocol(), ec);
  if (!ec && impl.options.ipv6) impl.acceptor->set_option(asio::ip::v6_only(true), ec);
  if (!ec) impl.acceptor->bind(endpoint, ec);
  // The socket listens before the constructor returns, so a client may connect at once; the kernel
  // queues it until the loop accepts.
  if (!ec) impl.acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) die(fmt::format("cannot listen on {}: {}", impl.host, ec.message()));
  impl.port = impl.acceptor->local_endpoint().port();

  // Must come before run(): an io_context without work makes run() return at once, and the thread
  // would end.
  asio::co_spawn(core.io, accept_loop(core, *impl.acceptor), asio::detached);
  impl.thread = std::thread([&core] { core.io.run(); });
}

StandInServer::~StandInServer() { stop(); }

// Once the acceptor and the sessions are closed the io_context runs out of work, run() returns and
// the join completes. A route handler must not call this, since the io thread would then join
// itself. stopped has no lock, so two threads must not call it at the same time.
void StandInServer::stop() {
  Impl& impl = *impl_;
  if (impl.stopped) return;
  impl.stopped = true;
  asio::post(impl.core.io, [&impl] {
    impl.core.stopping = true;
    boost::system::error_code ignored;
    impl.acceptor->close(ignored);
    // A closer may end its session at once: iterate over a copy.
    auto closers = impl.core.open_sessions;
    for (auto& [id, close] : closers) close();
  });
  if (impl.thread.joinable()) impl.thread.join();
}

std::uint16_t StandInServer::port() const { return impl_->port; }
const std::string& StandInServer::host() const { return impl_->host; }
bool StandInServer::tls() const { return impl_->options.tls; }

std::string StandInServer::base_url() const {
  const std::string host = impl_->options.ipv6 ? fmt::format("[{}]", impl_->host) : impl_->host;
  return fmt::format("{}://{}:{}/", impl_->options.tls ? "https" : "http", host, impl_->port);
}

// A route for the same method and path as an earlier one replaces it, so a test can
// script the next answer of an endpoint.
void StandInServer::route(std::string method, std::string path, RouteHandler handler) {
  std::lock_guard lock(impl_->core.mutex);
  // The comparison reads method and path, so it has to come before they are moved into the new
  // route. A prefix route with the same text stays.
  std::erase_if(impl_->core.routes, [&](const Route& r) { return !r.prefix && r.method == method && r.path == path; });
  impl_->core.routes.push_back(Route{std::move(method), std::move(path), false, std::move(handler)});
}

void StandInServer::route_prefix(std::string method, std::string prefix, RouteHandler handler) {
  std::lock_guard lock(impl_->core.mutex);
  std::erase_if(impl_->core.routes, [&](const Route& r) { return r.prefix && r.method == method && r.path == prefix; });
  impl_->core.routes.push_back(Route{std::move(method), std::move(prefix), true, std::move(handler)});
}

void StandInServer::websocket(std::string path, WebSocketHandler handler, WebSocketOptions options) {
  std::lock_guard lock(impl_->core.mutex);
  std::erase_if(impl_->core.websocket_routes, [&](const WebSocketRoute& r) { return r.path == path; });
  impl_->core.websocket_routes.push_back(WebSocketRoute{std::move(path), std::move(handler), std::move(options)});
}

std::vector<RecordedRequest> StandInServer::requests() const {
  std::lock_guard lock(impl_->core.mutex);
  return impl_->core.log;
}

std::size_t StandInServer::request_count() const {
  std::lock_guard lock(impl_->core.mutex);
  return impl_->core.log.size();
}

// count is compared with the size of the whole log, so requests that came in before the call count
// as well. Returns false if the deadline passes first.
bool StandInServer::wait_for_requests(std::size_t count, std::chrono::milliseconds deadline) const {
  std::unique_lock lock(impl_->core.mutex);
  return impl_->core.request_arrived.wait_for(lock, deadline,
                                              [&] { return impl_->core.log.size() >= count; });
}

std::size_t StandInServer::accepted_connections() const {
  std::lock_guard lock(impl_->core.mutex);
  return impl_->core.accepted;
}

}  // namespace quarn::test_support
