#pragma once

// The one HTTP/1.1 client every part of the application talks through: API calls,
// update checks and downloads. It sends one request per call, returns the answer head
// as soon as it is there and leaves the body to the caller, who reads it whole under a
// byte limit or piece by piece. Redirects are never followed; a 3xx answer is returned
// like any other. TLS always verifies the peer against the system roots (plus an extra
// test CA when one is given) and the host name; nothing turns that off.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <fmt/format.h>

namespace quarn::sender_client {

namespace asio = boost::asio;

enum class TransportErrorKind : std::uint8_t {
  Connect,    // TCP connection refused, unreachable, or the connect time-out ran out
  Timeout,    // the request's own time-out (or a body read time-out) ran out
  Tls,        // handshake failed: unknown CA, wrong host name, protocol mismatch
  Resolve,    // the host name did not resolve
  Send,       // writing the request failed
  Receive,    // reading the answer failed (connection lost, reset)
  TooLarge,   // the body is above the caller's byte limit
  Protocol,   // malformed answer, or a request that cannot be put on the wire
  Cancelled,  // the task was cancelled
};

std::string_view transport_error_kind_name(TransportErrorKind kind);

// `detail` is a short English text for the diagnostic log. It names hosts, ports and
// header names but never a header value or a body.
struct TransportError {
  TransportErrorKind kind;
  std::string detail;
};

enum class HttpMethod : std::uint8_t { Get, Head, Post, Put, Patch, Delete };

std::string_view http_method_name(HttpMethod method);

// Where a request goes, already split by the URL parser. `host` is a DNS name or an IP
// literal (an IPv6 literal with or without its brackets); `target` is the path with an
// optional "?query", starting with "/".
struct HttpTarget {
  bool tls = true;
  std::string host;
  std::uint16_t port = 443;
  std::string target = "/";
};

// A request header. A `sensitive` value (bearer tokens, passwords) is never written into
// a log line or an error text, and its wire copy is wiped once the request is sent.
struct HttpHeader {
  std::string name;
  std::string value;
  bool sensitive = false;
};

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  HttpTarget target;
  std::vector<HttpHeader> headers;
  std::optional<std::string> body;
  std::string content_type;  // sent as Content-Type when a body is present and not empty
  // Bounds connecting, sending and waiting for the answer head. Unset: the client's
  // `default_timeout`.
  std::optional<std::chrono::milliseconds> timeout;
  // Replaces the client's user agent for this request. A "User-Agent" entry in
  // `headers` takes precedence over both.
  std::optional<std::string> user_agent;
};

struct HttpClientOptions {
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(5);
  std::chrono::milliseconds default_timeout = std::chrono::seconds(15);
  std::string user_agent;  // empty: no User-Agent header
  // PEM certificates trusted in addition to the system roots (a test CA).
  std::string extra_ca_pem;
};

// Answer headers in arrival order with case-insensitive lookup.
class HttpHeaders {
 public:
  void add(std::string name, std::string value);
  // The first value of a header, or none.
  std::optional<std::string_view> find(std::string_view name) const;
  std::vector<std::string_view> find_all(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name).has_value(); }
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

namespace detail {
struct ResponseState;
struct ClientState;
}  // namespace detail

// An answer whose head has arrived. The body is still on the wire: read it with
// `read_piece` or `read_all_limited`. The connection goes back to the client's idle pool
// only once the body has been read to its end and the server did not ask to close;
// dropping a response early closes its connection. Move-only.
class HttpResponse {
 public:
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  ~HttpResponse();

  unsigned status() const;
  std::string_view reason() const;
  const HttpHeaders& headers() const;
  // The exact body length when the answer declares one (Content-Length; 0 for answers
  // that cannot have a body), none for chunked or close-delimited bodies.
  std::optional<std::uint64_t> content_length() const;
  bool body_complete() const;

  // The next piece of the body (at most 64 KiB), or none at the end of the body. The
  // time-out bounds this one read, even while the server keeps sending. A chunk-size
  // line or trailer above the transport's framing limits fails with TooLarge.
  asio::awaitable<std::expected<std::optional<std::string>, TransportError>> read_piece(
      std::chrono::milliseconds timeout);

  // The whole body, at most `limit` bytes; exactly `limit` is accepted. A declared
  // length above the limit fails with TooLarge before any body byte is read, and so
  // does a chunk announced above what is left; otherwise reading stops with TooLarge as
  // soon as a piece would take the total above the limit, so no more than limit + 1
  // bytes are ever held (besides the connection's bounded read buffer). The time-out
  // bounds the whole body read.
  asio::awaitable<std::expected<std::string, TransportError>> read_all_limited(
      std::size_t limit, std::chrono::milliseconds timeout);

 private:
  friend class HttpClient;
  explicit HttpResponse(std::unique_ptr<detail::ResponseState> state);
  std::unique_ptr<detail::ResponseState> state_;
};

// Copies share one connection pool and TLS context. Connections are driven on the
// executor given here; the client must not outlive that executor's execution context.
class HttpClient {
 public:
  // Fails (Tls) only when the TLS context cannot be set up or `extra_ca_pem` does not
  // parse.
  static std::expected<HttpClient, TransportError> create(asio::any_io_executor executor,
                                                          HttpClientOptions options);

  const HttpClientOptions& options() const;

  // Sends the request and waits for the answer head. A reused idle connection that
  // turns out closed before any answer byte arrived is replaced by a fresh one once.
  asio::awaitable<std::expected<HttpResponse, TransportError>> send(HttpRequest request);

  // Connections currently idle in the pool (for tests and diagnostics).
  std::size_t idle_connection_count() const;

 private:
  explicit HttpClient(std::shared_ptr<detail::ClientState> state);
  std::shared_ptr<detail::ClientState> state_;
};

}  // namespace quarn::sender_client

template <>
struct fmt::formatter<quarn::sender_client::TransportErrorKind> : fmt::formatter<std::string_view> {
  auto format(quarn::sender_client::TransportErrorKind kind, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(
        quarn::sender_client::transport_error_kind_name(kind), ctx);
  }
};
