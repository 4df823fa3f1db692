/*
 * Sends HTTP/1.1 requests over plain or TLS connections and keeps idle connections for reuse.
 * HttpClient::send validates the request, takes a pooled connection for the same PoolKey or opens
 * one, writes, reads past interim answers to the final head, and returns an HttpResponse that owns
 * the connection while its body is unread. ClientState holds the pool and the TLS context, each
 * behind its own mutex. One deadline bounds the connect, the write and the head, and failures come
 * back as TransportErrors.
 */
#include "quarn/sender_client/http_transport.hpp"

#include <poll.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "http_connection.hpp"

namespace quarn::sender_client {

using namespace detail;

namespace {

// Idle connections kept for one PoolKey; a ninth is closed instead of pooled.
constexpr std::size_t kIdlePerKey = 8;
// Interim answers (100 Continue, 102, 103) waited through before the final one; a
// server has no reason to send more than a few.
constexpr int kInterimAnswerLimit = 16;
// An idle connection older than this is dropped instead of reused: servers close idle
// keep-alive connections after a while, and a connection closed during our write costs
// a retry.
constexpr auto kIdleLifetime = std::chrono::seconds(30);

// Field storage that is overwritten before it is freed, so a bearer token or password
// in a header does not linger in freed heap memory after the request was sent.
template <class T>
struct WipingAllocator {
  using value_type = T;
  // Has to be asked for, because declaring the converting constructor below takes the implicit
  // default one away.
  WipingAllocator() = default;
  // Containers rebind their allocator to internal types, which needs this conversion.
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    // A plain memset could be dropped by the compiler, since the memory is freed right after;
    // OPENSSL_cleanse is made not to be.
    OPENSSL_cleanse(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    // The allocator has no state, so memory from one instance may be freed through another.
    return true;
  }
};

using WireRequest = http::request<http::string_body, http::basic_fields<WipingAllocator<char>>>;

void wipe(std::string& text) {
  // clear() alone would only reset the length and leave the characters in the string's storage.
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

http::verb verb_of(HttpMethod method) {
  switch (method) {
    case HttpMethod::Get: return http::verb::get;
    case HttpMethod::Head: return http::verb::head;
    case HttpMethod::Post: return http::verb::post;
    case HttpMethod::Put: return http::verb::put;
    case HttpMethod::Patch: return http::verb::patch;
    case HttpMethod::Delete: return http::verb::delete_;
  }
  // Reached only by a value outside the enumeration. With no default case, compilers can warn when
  // a new method is not handled above.
  return http::verb::get;
}

// The parameter is unsigned because std::isalnum is undefined for the negative values a plain char
// can have.
bool is_token_char(unsigned char c) {
  return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) !=
                                std::string_view::npos;
}

bool valid_header_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(),
                                      [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
}

// Field values may hold visible characters, spaces, tabs and obs-text; a CR, LF or other
// control character would let a value start a new header line.
bool valid_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c != 0x7f);
  });
}

// Expects the host without brackets. Colons pass, as IPv6 addresses need them; spaces, control
// characters, non-ASCII bytes and the characters that delimit a host within a URL do not.
bool valid_host(std::string_view host) {
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c > 0x20 && c < 0x7f && c != '/' && c != '?' && c != '#' && c != '@';
  });
}

// Only targets that begin with a slash pass. A space would split the request line, so spaces and
// non-ASCII characters must arrive percent-encoded; a fragment is not part of a request target.
bool valid_target(std::string_view target) {
  return !target.empty() && target.front() == '/' &&
         std::all_of(target.begin(), target.end(), [](char ch) {
           const auto c = static_cast<unsigned char>(ch);
           return c > 0x20 && c < 0x7f && c != '#';
         });
}

// The port is left out when it is the scheme's default. For host "::1" with TLS, port 443 gives
// "[::1]" and port 8443 gives "[::1]:8443".
std::string host_header(const HttpTarget& target) {
  const std::string bare = bare_host(target.host);
  const bool v6 = bare.find(':') != std::string::npos;
  std::string host = v6 ? fmt::format("[{}]", bare) : bare;
  const std::uint16_t default_port = target.tls ? 443 : 80;
  if (target.port != default_port) host += fmt::format(":{}", target.port);
  return host;
}

// Names the peer in error texts, always with its port.
std::string where(const PoolKey& key) {
  const std::string bare = bare_host(key.host);
  return bare.find(':') != std::string::npos ? fmt::format("[{}]:{}", bare, key.port)
                                             : fmt::format("{}:{}", bare, key.port);
}

// The specific errors come first: end_of_stream and partial_message belong to the HTTP category as
// well, and would otherwise be reported as a malformed answer. What fits no case gets the caller's
// `fallback` kind.
TransportError error_from(const error_code& ec, TransportErrorKind fallback, std::string_view what) {
  if (ec == beast::error::timeout) {
    return {TransportErrorKind::Timeout, fmt::format("{}: timed out", what)};
  }
  if (ec == asio::error::operation_aborted) {
    return {TransportErrorKind::Cancelled, fmt::format("{}: cancelled", what)};
  }
  if (ec == http::error::end_of_stream || ec == http::error::partial_message) {
    return {TransportErrorKind::Receive, fmt::format("{}: connection closed", what)};
  }
  if (is_http_error(ec)) {
    return {TransportErrorKind::Protocol, fmt::format("{}: malformed answer ({})", what, ec.message())};
  }
  return {fallback, fmt::format("{}: {}", what, ec.message())};
}

// Errors that mean a reused connection had been closed by the server before it saw our
// request: the request may be sent again on a fresh connection.
bool stale_connection_error(const error_code& ec) {
  return ec == http::error::end_of_stream || ec == asio::error::eof ||
         ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
         ec == asio::error::connection_aborted || ec == ssl::error::stream_truncated;
}

Clock::time_point earlier(Clock::time_point a, Clock::time_point b) { return a < b ? a : b; }

// The client's TLS context, set up once before its first TLS connection, from the
// system roots in memory (waiting for the pool's read of them when it is under way).
asio::awaitable<std::expected<void, TransportError>> tls_context_ready(ClientState& state) {
  {
    // This lock ends before the co_await below. A std::mutex held across a suspension would block
    // other threads for the whole wait and might be unlocked on a different thread.
    std::lock_guard lock(state.tls_mutex);
    if (state.tls_configured) co_return *state.tls_configured;
  }
  auto loaded = co_await await_system_ca_store();
  std::lock_guard lock(state.tls_mutex);
  // Looked at again under the lock, since another coroutine may have finished the setup during the
  // wait. A failure is stored too, so later TLS connections get the same error without another
  // try.
  if (!state.tls_configured) {
    state.tls_configured = loaded ? configure_tls_context(state.tls_context, state.options.extra_ca_pem)
                                  : std::expected<void, TransportError>(std::unexpected(loaded.error()));
  }
  co_return *state.tls_configured;
}

// Takes the shared_ptr by value, so the state and its TLS context outlive every suspension in here
// even if the client goes away.
asio::awaitable<std::expected<std::unique_ptr<Connection>, TransportError>> open_connection(
    std::shared_ptr<ClientState> state, PoolKey key, Clock::time_point deadline) {
  using tcp = asio::ip::tcp;
  const std::string host = bare_host(key.host);
  const std::string place = where(key);

  std::vector<tcp::endpoint> endpoints;
  error_code ec;
  // An address literal parses here and needs no name lookup; a parse error just means that the
  // host is a name.
  const auto address = asio::ip::make_address(host, ec);
  if (!ec) {
    endpoints.emplace_back(address, key.port);
  } else {
    tcp::resolver resolver(state->executor);
    // numeric_service keeps the port from being looked up as a service name.
    auto [rec, results] = co_await resolver.async_resolve(host, std::to_string(key.port),
                                                         tcp::resolver::numeric_service, kNoThrow);
    if (rec == asio::error::operation_aborted) {
      co_return std::unexpected(TransportError{TransportErrorKind::Cancelled, "resolve cancelled"});
    }
    if (rec || results.empty()) {
      co_return std::unexpected(
          TransportError{TransportErrorKind::Resolve, fmt::format("cannot resolve {}", host)});
    }
    // All addresses are kept, so the connect can go on to the next when one does not answer.
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  }

  auto connection = std::make_unique<Connection>();
  connection->key = key;
  if (key.tls) {
    // Must come before the stream is made: OpenSSL copies the context's settings into each new
    // connection object, so later changes to the context would not reach it.
    auto ready = co_await tls_context_ready(*state);
    if (!ready) co_return std::unexpected(ready.error());
    connection->secure.emplace(state->executor, state->tls_context);
    // The server name and the expected peer name have to be in place before the handshake uses
    // them.
    auto prepared = prepare_tls_stream(*connection->secure, key.host);
    if (!prepared) co_return std::unexpected(prepared.error());
  } else {
    connection->plain.emplace(state->executor);
  }

  // The connect time-out covers the TCP connection and the TLS handshake; the request's
  // own deadline still applies when it comes first.
  const auto connect_deadline = earlier(deadline, Clock::now() + state->options.connect_timeout);
  // With 30 seconds left for the request and a connect time-out of 10, this expires after 10. It
  // is not set again for the handshake, which gets only what the TCP connect left over.
  connection->lowest().expires_at(connect_deadline);
  // Tries the addresses in turn until one accepts.
  auto [cec, endpoint] = co_await connection->lowest().async_connect(endpoints, kNoThrow);
  (void)endpoint;
  if (!cec) set_close_on_exec(connection->lowest().socket().native_handle());
  if (cec) {
    // The connect time-out ran out while the request still had time, which is a Connect error.
    // When the request's own deadline came first, error_from reports Timeout instead.
    if (cec == beast::error::timeout && connect_deadline < deadline) {
      co_return std::unexpected(
          TransportError{TransportErrorKind::Connect, fmt::format("connect to {}: timed out", place)});
    }
    co_return std::unexpected(error_from(cec, TransportErrorKind::Connect, fmt::format("connect to {}", place)));
  }

  if (key.tls) {
    auto [hec] = co_await connection->secure->async_handshake(ssl::stream_base::client, kNoThrow);
    if (hec) {
      if (hec == beast::error::timeout) {
        // The same distinction as for the TCP connect: Connect for the connect time-out, Timeout
        // for the request's deadline.
        const auto kind = connect_deadline < deadline ? TransportErrorKind::Connect : TransportErrorKind::Timeout;
        co_return std::unexpected(
            TransportError{kind, fmt::format("TLS handshake with {}: timed out", place)});
      }
      if (hec == asio::error::operation_aborted) {
        co_return std::unexpected(TransportError{TransportErrorKind::Cancelled, "TLS handshake cancelled"});
      }
      co_return std::unexpected(
          TransportError{TransportErrorKind::Tls, describe_tls_failure(*connection->secure, hec, key.host)});
    }
  }
  // The connect expiry is still set on the stream; send() replaces it before it writes.
  co_return connection;
}

}  // namespace

std::string_view transport_error_kind_name(TransportErrorKind kind) {
  switch (kind) {
    case TransportErrorKind::Connect: return "Connect";
    case TransportErrorKind::Timeout: return "Timeout";
    case TransportErrorKind::Tls: return "Tls";
    case TransportErrorKind::Resolve: return "Resolve";
    case TransportErrorKind::Send: return "Send";
    case TransportErrorKind::Receive: return "Receive";
    case TransportErrorKind::TooLarge: return "TooLarge";
    case TransportErrorKind::Protocol: return "Protocol";
    case TransportErrorKind::Cancelled: return "Cancelled";
  }
  // A value outside the enumeration gets an empty name.
  return "";
}

std::string_view http_method_name(HttpMethod method) {
  switch (method) {
    case HttpMethod::Get: return "GET";
    case HttpMethod::Head: return "HEAD";
    case HttpMethod::Post: return "POST";
    case HttpMethod::Put: return "PUT";
    case HttpMethod::Patch: return "PATCH";
    case HttpMethod::Delete: return "DELETE";
  }
  return "";
}

void HttpHeaders::add(std::string name, std::string value) {
  entries_.emplace_back(std::move(name), std::move(value));
}

namespace {
bool iequals(std::string_view a, std::string_view b) {
  // The lengths are compared first, because std::equal trusts `b` to be at least as long as `a`.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}
}  // namespace

// The first of several fields with the same name wins. The view points into the stored value, so
// it must not outlive these headers or a change to them.
std::optional<std::string_view> HttpHeaders::find(std::string_view name) const {
  for (const auto& [key, value] : entries_) {
    if (iequals(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

// Keeps the stored order, for fields that may occur more than once, such as Set-Cookie.
std::vector<std::string_view> HttpHeaders::find_all(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const auto& [key, value] : entries_) {
    if (iequals(key, name)) values.emplace_back(value);
  }
  return values;
}

namespace detail {

bool Connection::idle_and_open() {
  auto& socket = lowest().socket();
  if (!socket.is_open()) return false;
  pollfd fd{socket.native_handle(), POLLIN, 0};
  // A zero time-out makes this a check without waiting. The result is 1 for data, an end of stream
  // or a socket error, and -1 when poll itself fails; both count as unusable.
  const int ready = ::poll(&fd, 1, 0);
  return ready == 0;
}

// Visits the connections of this key in order and drops each unusable one on the way, which closes
// it. The walk stops at the first usable one and leaves those after it in the pool. An empty
// result tells the caller to open a connection.
std::unique_ptr<Connection> ClientState::take_idle(const PoolKey& key) {
  std::lock_guard lock(pool_mutex);
  const auto now = Clock::now();
  auto [first, last] = idle.equal_range(key);
  std::unique_ptr<Connection> found;
  for (auto it = first; it != last;) {
    // The age is tested first, so the system call in idle_and_open() is spent only on connections
    // young enough to be reused.
    if (!found && now - it->second->idle_since < kIdleLifetime && it->second->idle_and_open()) {
      found = std::move(it->second);
    }
    it = idle.erase(it);  // the rest are stale or the one taken
    if (found) break;
  }
  return found;
}

void ClientState::give_back(std::unique_ptr<Connection> connection) {
  std::lock_guard lock(pool_mutex);
  // Counting and inserting happen under one lock, so answers finishing at the same time cannot
  // exceed the limit together.
  if (idle.count(connection->key) >= kIdlePerKey) return;  // dropping it closes it
  connection->idle_since = Clock::now();
  // Tells send() that a failure on this connection may only mean that the server closed it while
  // it was idle.
  connection->reused = true;
  // The map gets a copy, because the connection needs its own key again the next time it is given
  // back.
  PoolKey key = connection->key;
  idle.emplace(std::move(key), std::move(connection));
}

}  // namespace detail

HttpClient::HttpClient(std::shared_ptr<ClientState> state) : state_(std::move(state)) {}

// Needs neither the network nor the system roots: the TLS context is configured by the first TLS
// connection. Exceptions become an error value here.
std::expected<HttpClient, TransportError> HttpClient::create(asio::any_io_executor executor,
                                                             HttpClientOptions options) {
  try {
    auto state = std::make_shared<ClientState>();
    state->executor = std::move(executor);
    state->options = std::move(options);
    // A bad extra root still fails here, where it always did; it is parsed in memory.
    auto checked = check_extra_ca_pem(state->options.extra_ca_pem);
    if (!checked) return std::unexpected(checked.error());
    return HttpClient(std::move(state));
  } catch (const std::exception&) {
    return std::unexpected(TransportError{TransportErrorKind::Tls, "cannot create the TLS context"});
  }
}

const HttpClientOptions& HttpClient::options() const { return state_->options; }

// Stale connections count too, since they are dropped only when take_idle comes across them.
std::size_t HttpClient::idle_connection_count() const {
  std::lock_guard lock(state_->pool_mutex);
  return state_->idle.size();
}

namespace {

// Wipes the sensitive parts of a request on every way out of `send`.
struct RequestWiper {
  // Both members are references, so the wiper has to be declared after what it cleans: locals are
  // destroyed in reverse order, and the wiper must run while both still exist.
  HttpRequest& request;
  WireRequest& wire;
  ~RequestWiper() {
    for (auto& header : request.headers) {
      if (header.sensitive) wipe(header.value);
    }
    if (request.body) wipe(*request.body);
    // Only the body needs wiping here; the wire's header fields are overwritten by WipingAllocator
    // when they are freed.
    wipe(wire.body());
  }
};

// Checks the caller's text before it is copied into the wire request. After an error `wire` may be
// partly filled and must not be sent.
std::expected<void, TransportError> build_wire_request(const HttpRequest& request,
                                                       const HttpClientOptions& options,
                                                       WireRequest& wire) {
  const HttpTarget& target = request.target;
  if (!valid_host(bare_host(target.host))) {
    return std::unexpected(TransportError{TransportErrorKind::Protocol, "invalid host"});
  }
  if (!valid_target(target.target)) {
    return std::unexpected(TransportError{TransportErrorKind::Protocol, "invalid request target"});
  }
  // Beast writes the version as a number: 11 stands for HTTP/1.1.
  wire.version(11);
  wire.method(verb_of(request.method));
  wire.target(target.target);
  wire.set(http::field::host, host_header(target));

  bool has_user_agent = false;
  for (const auto& header : request.headers) {
    if (!valid_header_name(header.name)) {
      return std::unexpected(TransportError{TransportErrorKind::Protocol, "invalid header name"});
    }
    if (!valid_header_value(header.value)) {
      return std::unexpected(TransportError{
          TransportErrorKind::Protocol, fmt::format("header {} has an invalid value", header.name)});
    }
    // The transport derives these three itself. A second, differing value could make the server
    // see another host or another end of the body.
    if (iequals(header.name, "host") || iequals(header.name, "content-length") ||
        iequals(header.name, "transfer-encoding")) {
      return std::unexpected(TransportError{
          TransportErrorKind::Protocol, fmt::format("header {} is set by the transport", header.name)});
    }
    if (iequals(header.name, "user-agent")) has_user_agent = true;
    // insert keeps repeated fields side by side, where set would replace the earlier one.
    wire.insert(header.name, header.value);
  }
  // A User-Agent header in the request wins, then the request's own agent, then the client's
  // option. An empty agent sends no field at all.
  const std::string& agent = request.user_agent ? *request.user_agent : options.user_agent;
  if (!has_user_agent && !agent.empty()) {
    if (!valid_header_value(agent)) {
      return std::unexpected(TransportError{TransportErrorKind::Protocol, "invalid user agent"});
    }
    wire.set(http::field::user_agent, agent);
  }
  if (request.body) {
    if (!request.content_type.empty()) {
      if (!valid_header_value(request.content_type)) {
        return std::unexpected(TransportError{TransportErrorKind::Protocol, "invalid content type"});
      }
      // set replaces a Content-Type that came in with the headers above, so a non-empty
      // content_type has the last word.
      wire.set(http::field::content_type, request.content_type);
    }
    wire.body() = *request.body;
  }
  wire.keep_alive(true);
  // Derives the body's length field from the method and the body, so it must follow both.
  wire.prepare_payload();
  return {};
}

}  // namespace

// The request is taken by value so that its secrets can be wiped here. A status such as 404 or 500
// is a result like any other; errors are reserved for failures of the transport.
asio::awaitable<std::expected<HttpResponse, TransportError>> HttpClient::send(HttpRequest request) {
  // Keeps the state alive while this coroutine is suspended, even if the HttpClient is destroyed
  // meanwhile.
  std::shared_ptr<ClientState> state = state_;
  WireRequest wire;
  RequestWiper wiper{request, wire};
  std::expected<HttpResponse, TransportError> result =
      std::unexpected(TransportError{TransportErrorKind::Protocol, "no answer"});

  try {
    auto built = build_wire_request(request, state->options, wire);
    if (!built) co_return std::unexpected(built.error());

    const auto timeout = request.timeout ? *request.timeout : state->options.default_timeout;
    // Set once for both attempts, so a retry gets only the time that is left.
    const auto deadline = Clock::now() + timeout;
    // The brackets are stripped, so "[::1]" and "::1" share their pooled connections.
    const PoolKey key{request.target.tls, bare_host(request.target.host), request.target.port};
    const std::string place = where(key);
    const bool is_head = request.method == HttpMethod::Head;

    // Only the first attempt may use a pooled connection. The second opens a new one, whose
    // `reused` flag is false, so a failure there is final and the loop cannot send a third time.
    for (int attempt = 0; attempt < 2; ++attempt) {
      std::unique_ptr<Connection> connection;
      if (attempt == 0) connection = state->take_idle(key);
      if (!connection) {
        auto opened = co_await open_connection(state, key, deadline);
        if (!opened) co_return std::unexpected(opened.error());
        connection = std::move(*opened);
        connection->reused = false;
      }

      // Replaces the expiry left over from the connect or from an earlier request on this
      // connection.
      connection->lowest().expires_at(deadline);
      auto write_op = on_stream(*connection, [&](auto& stream) { return http::async_write(stream, wire, kNoThrow); });
      auto [wec, written] = co_await std::move(write_op);
      (void)written;
      if (wec) {
        // The failed connection is closed when it goes out of scope at the end of this turn.
        if (connection->reused && stale_connection_error(wec)) continue;
        co_return std::unexpected(error_from(wec, TransportErrorKind::Send, fmt::format("send to {}", place)));
      }

      auto parser = std::make_unique<ResponseParser>();
      bool retry = false;
      int interim_answers = 0;
      while (true) {
        parser->body_limit(boost::none);  // the caller's byte limit is checked by the reader
        parser->header_limit(kHeaderLimit);
        // The answer to HEAD may declare a length but has no body; without this the parser would
        // wait for bytes that do not come.
        if (is_head) parser->skip(true);
        error_code rec;
        // One step may end before the head is whole, so the reader is called until the head is
        // done or a read fails.
        while (!parser->is_header_done()) {
          rec = co_await read_answer_some(*connection, *parser, deadline);
          if (rec) break;
        }
        if (rec) {
          // A retry needs proof that no byte of an answer has arrived: the parser saw nothing and
          // the buffer is empty. Once part of an answer is here, the server has seen the request,
          // and the error is returned.
          if (connection->reused && !parser->got_some() && connection->buffer.size() == 0 &&
              stale_connection_error(rec)) {
            retry = true;
            break;
          }
          co_return std::unexpected(
              error_from(rec, TransportErrorKind::Receive, fmt::format("answer from {}", place)));
        }
        // An interim answer (100 Continue and the like) precedes the real one.
        const unsigned status = parser->get().result_int();
        // 101 counts as final, because after it the connection no longer speaks the protocol this
        // parser reads.
        if (status >= 100 && status < 200 && status != 101) {
          // Sixteen interim answers are passed over; the seventeenth ends the request.
          if (++interim_answers > kInterimAnswerLimit) {
            co_return std::unexpected(TransportError{
                TransportErrorKind::Protocol,
                fmt::format("answer from {}: more than {} interim answers", place, kInterimAnswerLimit)});
          }
          // A parser handles a single message, so each answer needs a fresh one. Bytes of the next
          // answer that were already read wait in the connection's buffer, and the limits are set
          // again at the top of the loop.
          parser = std::make_unique<ResponseParser>();
          continue;
        }
        break;
      }
      // Leaves for the second attempt; the `continue` above only restarts the inner loop.
      if (retry) continue;

      auto response_state = std::make_unique<ResponseState>();
      response_state->client = state;
      const auto& head = parser->get();
      response_state->status = head.result_int();
      response_state->reason = std::string(head.reason());
      // The fields are copied in order, repeats included, so the headers do not depend on the
      // parser's lifetime.
      for (const auto& field : head) {
        response_state->headers.add(std::string(field.name_string()), std::string(field.value()));
      }
      // The parser is through with the head, so no body follows. A HEAD answer gets 0 here even if
      // the server declared a length, which can still be read from the headers.
      if (parser->is_done()) {
        response_state->content_length = 0;
      } else if (auto length = parser->content_length()) {
        response_state->content_length = *length;
      }
      response_state->connection = std::move(connection);
      response_state->parser = std::move(parser);
      // Needs the connection and the parser moved in first. An answer without a body gives its
      // connection back to the pool, or closes it, right here.
      response_state->finish_if_done();
      result = HttpResponse(std::move(response_state));
      co_return result;
    }
    result = std::unexpected(TransportError{TransportErrorKind::Receive,
                                            fmt::format("answer from {}: connection closed", place)});
  } catch (const boost::system::system_error& e) {
    // Exceptions end as error values as well, with cancellation kept apart from other failures so
    // that callers can tell the two from each other.
    result = std::unexpected(e.code() == asio::error::operation_aborted
                                 ? TransportError{TransportErrorKind::Cancelled, "request cancelled"}
                                 : TransportError{TransportErrorKind::Protocol, "request failed"});
  } catch (const std::exception&) {
    result = std::unexpected(TransportError{TransportErrorKind::Protocol, "request failed"});
  }
  co_return result;
}

}  // namespace quarn::sender_client
