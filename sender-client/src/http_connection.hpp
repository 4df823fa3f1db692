#pragma once

// Internals shared by the transport's source files: one connection, the idle pool and
// the state behind an HttpResponse. Beast stays out of the public header.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "quarn/sender_client/http_transport.hpp"
#include "quarn/sender_client/tls_client.hpp"

namespace quarn::sender_client::detail {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace ssl = boost::asio::ssl;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

// Completion token that hands back (error_code, result...) instead of throwing.
inline constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// Whether an error comes from Beast's HTTP parser (a malformed answer).
inline bool is_http_error(const error_code& ec) {
  return ec && ec.category() == error_code(http::error::bad_version).category();
}

// The body buffer of one read: a piece is never larger than this.
inline constexpr std::size_t kPieceSize = 64 * 1024;

// The answer head: status line and fields together.
inline constexpr std::size_t kHeaderLimit = 64 * 1024;
// One read from the peer takes at most this much.
inline constexpr std::size_t kReadSize = 64 * 1024;
// The connection's read buffer never holds more: the largest element still being parsed
// (a head) and one read beyond it. What a peer sends beyond that fails the read.
inline constexpr std::size_t kConnectionBufferLimit = kHeaderLimit + kReadSize;
// While a line of a chunked body's framing is still open, the reader holds at most this
// much of it: a chunk-size line with its extensions, one trailer line, the trailer
// (the lines after the last chunk) as a whole. The parser itself waits for the end of
// these without a limit.
inline constexpr std::size_t kChunkLineLimit = 4 * 1024;
inline constexpr std::size_t kTrailerLineLimit = 8 * 1024;
inline constexpr std::size_t kTrailerLimit = 16 * 1024;

struct PoolKey {
  bool tls;
  std::string host;
  std::uint16_t port;
  auto operator<=>(const PoolKey&) const = default;
};

// One TCP connection, plain or TLS, with the read buffer that belongs to it.
struct Connection {
  PoolKey key;
  std::optional<beast::tcp_stream> plain;
  std::optional<beast::ssl_stream<beast::tcp_stream>> secure;
  beast::flat_buffer buffer{kConnectionBufferLimit};
  Clock::time_point idle_since{};
  bool reused = false;

  beast::tcp_stream& lowest() { return secure ? beast::get_lowest_layer(*secure) : *plain; }
  void close() {
    error_code ignored;
    lowest().socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    lowest().socket().close(ignored);
  }
  // Whether an idle connection still looks usable: nothing may be readable on it (an
  // idle peer only ever sends the end of the stream or a TLS close alert).
  bool idle_and_open();
};

struct ClientState {
  asio::any_io_executor executor;
  HttpClientOptions options;
  // Configured before the first TLS connection, not at creation: the client may be
  // made on a thread that must not wait for the disk.
  ssl::context tls_context{ssl::context::tls_client};
  std::mutex tls_mutex;
  std::optional<std::expected<void, TransportError>> tls_configured;

  mutable std::mutex pool_mutex;
  std::multimap<PoolKey, std::unique_ptr<Connection>> idle;

  std::unique_ptr<Connection> take_idle(const PoolKey& key);
  void give_back(std::unique_ptr<Connection> connection);
};

using ResponseParser = http::response_parser<http::buffer_body>;

template <class Op>
auto on_stream(Connection& connection, Op&& op) {
  return connection.secure ? op(*connection.secure) : op(*connection.plain);
}

// One step of the parser (the head, a piece of body, a line of chunk framing): feeds it
// what the connection's buffer holds and reads from the peer only while it needs more.
// The stream's expiry (set by the caller) ends a read that waits; `deadline` is checked
// before every read as well, because a peer that always has the next bytes ready never
// lets that expiry win. Returns the parser's result (need_buffer when the body buffer
// is full), beast::error::timeout, http::error::buffer_overflow when the buffer or an
// open line of chunk framing is over its limit, or the stream's error.
asio::awaitable<error_code> read_answer_some(Connection& connection, ResponseParser& parser,
                                             Clock::time_point deadline);

// Whether what a chunked body left unparsed (an open chunk-size line, or the last
// chunk's line and the trailer so far) keeps to the framing limits above.
bool chunk_framing_within_limits(std::string_view pending);

struct ResponseState {
  std::weak_ptr<ClientState> client;
  std::unique_ptr<Connection> connection;
  std::unique_ptr<ResponseParser> parser;
  unsigned status = 0;
  std::string reason;
  HttpHeaders headers;
  std::optional<std::uint64_t> content_length;
  bool complete = false;
  std::optional<TransportError> failure;  // a failed read poisons the body for good

  // Hands the connection back to the pool when the body is through and the server
  // keeps the connection open; closes it otherwise.
  void finish_if_done();
  void fail(TransportError error);
};

// Sets up a client TLS context: system roots, the extra PEM CA, peer verification.
std::expected<void, TransportError> configure_tls_context(ssl::context& context,
                                                          const std::string& extra_ca_pem);
// The shared system roots: starting their read on `blocking` (nothing when they are read
// or being read), waiting for them without holding the thread (read inline when no read
// was started), and the facts the tests look at.
void start_system_ca_store_load(asio::any_io_executor blocking);
asio::awaitable<std::expected<void, TransportError>> await_system_ca_store();
SystemCaStoreFacts system_ca_store_facts();
// Asio opens sockets without close-on-exec; a program this process starts must not
// inherit a live connection. Set as soon as the socket is connected (the programs we
// start are also given only their standard streams).
void set_close_on_exec(int fd);
// Whether the extra PEM text holds certificates that parse (nothing is read from disk).
std::expected<void, TransportError> check_extra_ca_pem(const std::string& extra_ca_pem);
// Per-connection TLS settings: SNI for DNS names, host-name (or IP) verification.
std::expected<void, TransportError> prepare_tls_stream(beast::ssl_stream<beast::tcp_stream>& stream,
                                                       const std::string& host);
// A handshake failure in words, without anything the peer controls beyond reason codes.
std::string describe_tls_failure(beast::ssl_stream<beast::tcp_stream>& stream, const error_code& ec,
                                 const std::string& host);

// The host without the brackets of an IPv6 literal.
std::string bare_host(const std::string& host);
bool is_ip_literal(const std::string& host);

}  // namespace quarn::sender_client::detail
