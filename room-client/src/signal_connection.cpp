/*
 * Carries signal messages as binary protobuf over a web socket, with or without TLS.
 * SignalConnection::open checks the token, builds the matching SocketConnection and lets upgrade
 * resolve, connect, do the TLS handshake and switch to the web socket protocol; the connection is
 * handed out only when all of that has worked. validate_signal is a separate HTTP request that
 * turns a failed opening into a client or server error with status and body. Failures are returned
 * as RoomError values, and the Asio calls report through error codes instead of exceptions.
 */
#include "quarn/room_client/signal_connection.hpp"

#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>

#include "quarn/room_client/access_token.hpp"
#include "quarn/sender_client/http_transport.hpp"
#include "quarn/sender_client/tls_client.hpp"

namespace quarn::room_client {

namespace {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Makes each awaited call return its error code as part of a tuple, which is why the results below
// are unpacked with structured bindings.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kUserAgent = "Quarn room client";

RoomError transport_failure(std::string detail) {
  return RoomError::signal_failure({.kind = SignalFailureKind::Transport, .detail = std::move(detail)});
}

RoomError timeout_failure(std::string detail) {
  return RoomError::signal_failure({.kind = SignalFailureKind::Timeout, .detail = std::move(detail)});
}

// Returns an error when the token must not be sent, and no value when it may. The text does not
// contain the token.
std::optional<RoomError> unsendable_token(const core::SecretString& token) {
  if (sendable_access_token(token.expose())) return std::nullopt;
  return RoomError::connection("access token holds bytes outside visible ASCII; not sent");
}

struct TlsContext {
  ssl::context context{ssl::context::tls_client};
};

// `tls` keeps the TLS context alive as long as the stream that uses it (null for ws).
template <class Stream>
class SocketConnection final : public SignalConnection {
 public:
  // The remaining arguments go to the stream's constructor: an executor for plain TCP, an executor
  // and the TLS context for TLS.
  template <class... Args>
  SocketConnection(std::shared_ptr<TlsContext> tls, std::size_t message_limit, Args&&... args)
      : tls_(std::move(tls)), ws_(std::forward<Args>(args)...) {
    // A longer incoming message makes the read fail instead of letting the buffer grow without
    // bound.
    ws_.read_message_max(message_limit);
    ws_.binary(true);
  }

  websocket::stream<Stream>& socket() { return ws_; }

  // bytes lives in the coroutine frame until the write has finished. Beast allows one pending
  // write per stream, so a second send must wait for the first.
  asio::awaitable<std::expected<void, RoomError>> send(const livekit::SignalRequest& request) override {
    std::string bytes;
    if (!request.SerializeToString(&bytes)) co_return std::unexpected(RoomError::internal("request did not encode"));
    auto [ec, written] = co_await ws_.async_write(asio::buffer(bytes), kNoThrow);
    (void)written;
    if (ec) co_return std::unexpected(transport_failure(fmt::format("write: {}", ec.message())));
    co_return std::expected<void, RoomError>{};
  }

  // Reads one whole message. The buffer is a member shared by all reads, so two calls must not
  // overlap.
  asio::awaitable<std::expected<livekit::SignalResponse, RoomError>> receive() override {
    // Drops the previous message; otherwise the new bytes would be appended to it and parsed
    // together with it.
    buffer_.clear();
    auto [ec, read] = co_await ws_.async_read(buffer_, kNoThrow);
    (void)read;
    // The peer ended the web socket with a close frame. It gets its own kind, apart from a broken
    // connection.
    if (ec == websocket::error::closed) {
      co_return std::unexpected(RoomError::signal_failure({.kind = SignalFailureKind::Closed}));
    }
    if (ec) co_return std::unexpected(transport_failure(fmt::format("read: {}", ec.message())));
    livekit::SignalResponse response;
    const auto data = buffer_.cdata();
    if (!response.ParseFromArray(data.data(), static_cast<int>(data.size()))) {
      co_return std::unexpected(RoomError::signal_failure({.kind = SignalFailureKind::Decode}));
    }
    co_return response;
  }

  // Works on the TCP socket directly, without a close frame and without waiting. A pending read
  // then ends with an error, which first_message uses for its time limit. Errors are ignored, so
  // closing a second time does no harm.
  void close() override {
    error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  // Declared before the stream, so it is destroyed after it.
  std::shared_ptr<TlsContext> tls_;
  websocket::stream<Stream> ws_;
  beast::flat_buffer buffer_;
};

using PlainConnection = SocketConnection<beast::tcp_stream>;
using SecureConnection = SocketConnection<beast::ssl_stream<beast::tcp_stream>>;

// Takes a fresh connection through all steps up to the open web socket. On failure the caller
// destroys the connection; it is not reused.
template <class Connection>
asio::awaitable<std::expected<void, RoomError>> upgrade(Connection& connection, const SignalAddress& address,
                                                        const std::string& target, const core::SecretString& token,
                                                        const SignalOptions& options) {
  auto& ws = connection.socket();
  auto& tcp_layer = beast::get_lowest_layer(ws);
  auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  // The port is passed as digits, so numeric_service skips the lookup of service names.
  auto [rec, results] = co_await resolver.async_resolve(address.host, std::to_string(address.port),
                                                       tcp::resolver::numeric_service, kNoThrow);
  if (rec) co_return std::unexpected(transport_failure("host did not resolve"));

  // One deadline for both the TCP connect and the TLS handshake: with a limit of 5 s and a connect
  // that took 2 s, 3 s remain for the handshake.
  tcp_layer.expires_after(options.connect_timeout);
  auto [cec, endpoint] = co_await tcp_layer.async_connect(results, kNoThrow);
  (void)endpoint;
  if (cec == beast::error::timeout) co_return std::unexpected(timeout_failure("connect"));
  if (cec) co_return std::unexpected(transport_failure(fmt::format("connect: {}", cec.message())));

  // Decided at compile time, since the plain stream has no TLS layer on which a handshake could be
  // called.
  if constexpr (std::is_same_v<Connection, SecureConnection>) {
    auto& tls = ws.next_layer();
    // Has to come before the handshake, which uses the settings made on the stream here.
    if (auto prepared = sender_client::prepare_tls_client_stream(tls, address.host); !prepared) {
      co_return std::unexpected(transport_failure("TLS set-up"));
    }
    auto [hec] = co_await tls.async_handshake(ssl::stream_base::client, kNoThrow);
    if (hec == beast::error::timeout) co_return std::unexpected(timeout_failure("TLS handshake"));
    if (hec) co_return std::unexpected(transport_failure(fmt::format("TLS handshake: {}", hec.message())));
  }

  // The web socket keeps its own time-outs from here on: the upgrade is bounded by the
  // rest of the connect time, the open connection by the protocol's pings.
  tcp_layer.expires_never();
  // The three values are the handshake limit, the idle limit, which is switched off, and Beast's
  // own keep-alive pings, which are off too.
  websocket::stream_base::timeout timeouts{options.connect_timeout, websocket::stream_base::none(), false};
  ws.set_option(timeouts);
  // The token passed open()'s check, so neither header can break its line.
  core::SecretString authorization("Bearer ");
  authorization.append(token.expose());
  // Runs while the upgrade request is being built and reads the header value by reference, so
  // authorization must outlive the handshake.
  ws.set_option(websocket::stream_base::decorator([&authorization](websocket::request_type& request) {
    request.set(beast::http::field::user_agent, kUserAgent);
    request.set(beast::http::field::authorization, authorization.expose());
  }));
  websocket::response_type answer;
  const std::string host = address.display().substr(address.tls ? 6 : 5);
  auto [wec] = co_await ws.async_handshake(answer, host, target, kNoThrow);
  // Replaces the decorator that refers to the local header value, so the stream keeps no reference
  // into this frame after the return.
  ws.set_option(websocket::stream_base::decorator([](websocket::request_type&) {}));
  // The server answered with something other than a switch of protocols. Its status is kept,
  // because open_or_validate and session_connect look for 404; the phrase comes from the local
  // table.
  if (wec == websocket::error::upgrade_declined) {
    const auto status = static_cast<std::uint16_t>(answer.result_int());
    co_return std::unexpected(RoomError::signal_failure(
        {.kind = SignalFailureKind::Handshake, .status = status, .reason_phrase = std::string(reason_phrase_of(status))}));
  }
  if (wec == beast::error::timeout) co_return std::unexpected(timeout_failure("upgrade"));
  if (wec) co_return std::unexpected(transport_failure(fmt::format("upgrade: {}", wec.message())));
  co_return std::expected<void, RoomError>{};
}

}  // namespace

asio::awaitable<std::expected<std::unique_ptr<SignalConnection>, RoomError>> SignalConnection::open(
    const SignalAddress& address, std::string target, const core::SecretString& token, const SignalOptions& options) {
  // Refused before any connection is made, so nothing of it reaches the wire.
  if (auto refused = unsendable_token(token)) co_return std::unexpected(std::move(*refused));
  auto executor = co_await asio::this_coro::executor;
  // parse_signal_address lets an address without TLS through only for loopback.
  if (!address.tls) {
    auto connection = std::make_unique<PlainConnection>(nullptr, options.message_limit, executor);
    auto done = co_await upgrade(*connection, address, target, token, options);
    if (!done) co_return std::unexpected(std::move(done.error()));
    co_return std::unique_ptr<SignalConnection>(std::move(connection));
  }
  auto tls = std::make_shared<TlsContext>();
  // The context is configured before the stream is created from it, because a TLS stream takes
  // over the context's settings at creation.
  if (auto configured = sender_client::configure_tls_client_context(tls->context, options.extra_ca_pem); !configured) {
    co_return std::unexpected(transport_failure("TLS context"));
  }
  // The connection shares ownership of the context, which therefore outlives this function.
  auto connection = std::make_unique<SecureConnection>(tls, options.message_limit, executor, tls->context);
  auto done = co_await upgrade(*connection, address, target, token, options);
  if (!done) co_return std::unexpected(std::move(done.error()));
  co_return std::unique_ptr<SignalConnection>(std::move(connection));
}

// Returns an error only if the service answered with a status from 400 to 599. No value means the
// check told nothing, and the caller keeps its first error.
asio::awaitable<std::optional<RoomError>> validate_signal(const SignalAddress& address, std::string target,
                                                          const core::SecretString& token,
                                                          const SignalOptions& options) {
  // Applies the same token check as open, so a refused token is not sent on this way either.
  if (unsendable_token(token)) co_return std::nullopt;
  auto executor = co_await asio::this_coro::executor;
  auto client = sender_client::HttpClient::create(
      executor, {.connect_timeout = options.validate_timeout,
                 .default_timeout = options.validate_timeout,
                 .user_agent = std::string(kUserAgent),
                 .extra_ca_pem = options.extra_ca_pem});
  if (!client) co_return std::nullopt;
  sender_client::HttpRequest request;
  request.method = sender_client::HttpMethod::Get;
  request.target = {.tls = address.tls, .host = address.host, .port = address.port, .target = std::move(target)};
  request.headers.push_back({"Authorization", "Bearer " + std::string(token.expose()), true});
  request.timeout = options.validate_timeout;
  auto answer = co_await client->send(std::move(request));
  if (!answer) co_return std::nullopt;
  const unsigned status = answer->status();
  // A success or a redirect does not explain why the web socket failed, so it counts as no
  // verdict.
  if (status < 400 || status > 599) co_return std::nullopt;
  auto body = co_await answer->read_all_limited(options.validate_body_limit, options.validate_timeout);
  // 499 is still a client error, 500 a server error. If the body can't be read, the verdict stands
  // with an empty body; otherwise the token is removed from it, in case the service echoes it.
  SignalFailure failure{.kind = status < 500 ? SignalFailureKind::ClientError : SignalFailureKind::ServerError,
                        .status = static_cast<std::uint16_t>(status),
                        .reason_phrase = std::string(answer->reason()),
                        .body = body ? without_secret(std::move(*body), token.expose()) : std::string()};
  co_return RoomError::signal_failure(std::move(failure));
}

}  // namespace quarn::room_client
