/*
 * Opens and drives the connections that carry MP3 audio to Icecast servers. Connecting a group
 * first confirms that its broadcasts are current, then logs all members in at once, while a poller
 * looks for the stop flag. The outcome is all or nothing: one failed login or a stop closes the
 * connections already made. A login validates the target, resolves, connects, adds TLS if asked,
 * sends the SOURCE request and reads the reply, with one deadline spanning the steps. The
 * resulting connection owns its socket, and a failed write closes it.
 */
#include "quarn/app/streaming/icecast_source.hpp"

#include <array>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "quarn/app/profiles/app_version.hpp"
#include "quarn/core/unicode.hpp"
#include "quarn/core/utf8.hpp"
#include "quarn/event_config/validation.hpp"
#include "quarn/sender_client/tls_client.hpp"
#include "cancel_on_failure.hpp"

namespace quarn::app {

namespace beast = boost::beast;
namespace ssl = boost::asio::ssl;
using boost::system::error_code;
using core::ErrorKind;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Makes an awaited operation hand back its error code as a tuple element; every use has to look at
// that code or drop it on purpose.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
constexpr auto kStopPollInterval = std::chrono::milliseconds(20);
constexpr std::size_t kMaxHostBytes = 253;
constexpr std::size_t kMinPasswordBytes = 10;
constexpr std::size_t kMaxPasswordBytes = 79;

}  // namespace

bool icecast_host_is_loopback(std::string_view text) {
  const std::string host(text);
  error_code ec;
  const auto v4 = asio::ip::make_address_v4(host, ec);
  if (!ec) return v4.to_bytes()[0] == 127;
  // A zone ("::1%lo") makes it another text than the address ::1.
  if (host.find('%') != std::string::npos) return false;
  const auto v6 = asio::ip::make_address_v6(host, ec);
  return !ec && v6.is_loopback();
}

// The length limit counts bytes, not characters, and invalid UTF-8 is refused. Colons pass but
// square brackets don't, so an IPv6 address has to be written bare: "::1", not "[::1]".
bool icecast_host_is_well_formed(std::string_view host) {
  if (host.empty() || host.size() > kMaxHostBytes) return false;
  std::size_t pos = 0;
  while (pos < host.size()) {
    const auto scalar = core::utf8::decode(host, pos);
    if (!scalar) return false;
    const char32_t c = *scalar;
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return false;
    if (core::unicode::is_white_space(c)) return false;
    // The range test must come before the narrowing to char: U+012F would otherwise be cut to 0x2F
    // and be taken for a slash.
    if (c < 0x80 && std::string_view("/\\?#@[]").find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  return true;
}

// Takes 10 to 79 bytes of printable ASCII without the space, so control characters and anything
// outside ASCII are refused.
bool icecast_password_is_well_formed(std::string_view password) {
  if (password.size() < kMinPasswordBytes || password.size() > kMaxPasswordBytes) return false;
  for (const char ch : password) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x21 || c > 0x7E) return false;
  }
  return true;
}

namespace {

// Standard alphabet with "=" padding, written straight into secret storage so the
// credentials never sit in an ordinary string.
void append_base64(core::SecretString& out, std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form one 24-bit number, cut into four 6-bit indices: "Man" is 0x4D616E, giving
    // 19, 22, 5, 46 and so "TWFu". The casts keep a byte of 0x80 or more from being sign-extended
    // over its neighbours.
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  // One or two bytes can be left over; the missing low bits count as zero and "=" fills the group
  // to four characters: "M" gives "TQ==", "Ma" gives "TWE=". With none left over, nothing is
  // added.
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.append("==");
  } else if (rest == 2) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
}

// The whole login request; it carries the credentials, so it lives in secret storage.
core::SecretString build_login_request(const protocol::EncoderSource& source, const core::SecretString& password) {
  core::SecretString credentials;
  // The 7 is the length of "source:", so the credentials fit without the buffer having to grow.
  credentials.reserve(7 + password.size());
  credentials.append("source:");
  credentials.append(password.expose());
  core::SecretString encoded;
  // Four characters for every started group of three bytes: a 10-byte password makes 17 bytes of
  // credentials, (17 + 2) / 3 = 6 groups, 24 characters.
  encoded.reserve((credentials.size() + 2) / 3 * 4);
  append_base64(encoded, credentials.expose());
  credentials.clear();

  core::SecretString request;
  // The fixed text takes 98 of the 160 bytes, which leaves 62 for the product name, the slash and
  // the version.
  request.reserve(160 + source.mountpoint.size() + encoded.size());
  request.append("SOURCE ");
  request.append(source.mountpoint);
  request.append(" HTTP/1.0\r\n");
  request.append("Authorization: Basic ");
  request.append(encoded.expose());
  request.append("\r\n");
  request.append("Content-Type: audio/mpeg\r\n");
  request.append("User-Agent: ");
  request.append(kIcecastUserAgentProduct);
  request.append("/");
  request.append(app_version());
  request.append("\r\n");
  request.append("Ice-Public: 0\r\n");
  // The empty line ends the request header; what is written to the connection after it is the
  // body.
  request.append("\r\n");
  return request;
}

// Only the status line counts. The space after 200 is part of the match, so "HTTP/1.1 2000" fails,
// as does every other status, 100 included.
bool reply_accepts(std::string_view reply) {
  return reply.size() >= 13 && (reply.starts_with("HTTP/1.0 200 ") || reply.starts_with("HTTP/1.1 200 "));
}

}  // namespace

// The socket behind a connection, either bare or wrapped in TLS. One of the two members must be
// set before any method is called, because lowest() dereferences `plain` whenever `secure` is
// empty.
struct IngestConnection::Stream {
  std::optional<beast::tcp_stream> plain;
  std::optional<beast::ssl_stream<beast::tcp_stream>> secure;

  beast::tcp_stream& lowest() { return secure ? beast::get_lowest_layer(*secure) : *plain; }
  bool open() { return lowest().socket().is_open(); }
  // Ends the TCP connection at once, without a TLS goodbye; shutdown_send is the orderly way.
  // Errors are dropped, so closing a socket that is already closed does no harm.
  void close() {
    error_code ignored;
    lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
    lowest().socket().close(ignored);
  }
};

IngestConnection::IngestConnection() = default;
IngestConnection::IngestConnection(IngestConnection&&) noexcept = default;
// The connection held so far is closed before the new one is taken over. The moved-from object is
// left without a stream: is_open() is then false and close() does nothing.
IngestConnection& IngestConnection::operator=(IngestConnection&& other) noexcept {
  if (this != &other) {
    close();
    stream_ = std::move(other.stream_);
  }
  return *this;
}
// Dropping a connection closes it; the connect functions below depend on this to discard logins
// that are no longer wanted.
IngestConnection::~IngestConnection() { close(); }

bool IngestConnection::is_open() const { return stream_ && stream_->open(); }
bool IngestConnection::tls() const { return stream_ && stream_->secure.has_value(); }

void IngestConnection::close() {
  if (stream_) stream_->close();
}

// Writes everything or fails, with `timeout` bounding the whole write, not each part of it. The
// bytes are not copied here, so the caller must keep them alive until the result is there.
asio::awaitable<std::expected<void, ErrorKind>> IngestConnection::write_all(std::span<const std::uint8_t> bytes,
                                                                           std::chrono::milliseconds timeout) {
  if (!is_open()) co_return std::unexpected(ErrorKind::EncoderConnection);
  Stream& stream = *stream_;
  stream.lowest().expires_after(timeout);
  error_code ec;
  std::size_t written = 0;
  const auto buffer = asio::buffer(bytes.data(), bytes.size());
  if (stream.secure) {
    std::tie(ec, written) = co_await asio::async_write(*stream.secure, buffer, kNoThrow);
  } else {
    std::tie(ec, written) = co_await asio::async_write(*stream.plain, buffer, kNoThrow);
  }
  if (ec || written != bytes.size()) {
    // An unknown part of the bytes may have gone out, so the stream can't be continued at a known
    // position; later writes then fail at the is_open() test.
    stream.close();
    co_return std::unexpected(ErrorKind::EncoderConnection);
  }
  // A deadline left in place would also cut off a later operation on this stream.
  stream.lowest().expires_never();
  co_return std::expected<void, ErrorKind>{};
}

// Ends the sending direction only: the TLS layer first, if there is one, then TCP. The socket
// itself stays open unless the time-out closes it.
asio::awaitable<void> IngestConnection::shutdown_send(std::chrono::milliseconds timeout) {
  if (!is_open()) co_return;
  Stream& stream = *stream_;
  stream.lowest().expires_after(timeout);
  if (stream.secure) {
    // Sends close_notify and waits for the peer's; the time-out bounds the wait.
    auto [ec] = co_await stream.secure->async_shutdown(kNoThrow);
    (void)ec;
  }
  // Asked again because a time-out during the TLS shutdown closes the socket.
  if (stream.open()) {
    error_code ignored;
    stream.lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
  }
  if (stream.open()) stream.lowest().expires_never();
}

// Builds the TLS context once, held by a shared pointer, so that all logins given these options
// use the same one. If the context can't be set up, no options are returned.
std::expected<IngestOptions, ErrorKind> make_ingest_options(const std::string& extra_ca_pem) {
  IngestOptions options;
  options.tls_context = std::make_shared<ssl::context>(ssl::context::tls_client);
  if (!sender_client::configure_tls_client_context(*options.tls_context, extra_ca_pem)) {
    return std::unexpected(ErrorKind::EncoderConnection);
  }
  return options;
}

// Runs without touching the network. The order of the tests picks the error: missing or unusable
// settings are reported as not configured before an unsupported format is looked at.
std::expected<void, ErrorKind> check_icecast_target(const protocol::EncoderSource& source,
                                                    const core::SecretString& password) {
  if (!source.server_host || !source.server_port) return std::unexpected(ErrorKind::EncoderNotConfigured);
  const std::string& host = *source.server_host;
  const bool loopback = icecast_host_is_loopback(host);
  if (!icecast_host_is_well_formed(host)) return std::unexpected(ErrorKind::EncoderNotConfigured);
  if (*source.server_port == 0 || (!source.tls && !loopback) || source.username != "source" ||
      !icecast_password_is_well_formed(password.expose())) {
    return std::unexpected(ErrorKind::EncoderNotConfigured);
  }
  if (source.format != event_config::IcecastFormat::Mp3) return std::unexpected(ErrorKind::EncoderFormat);
  // A result that tests true here means that the mountpoint was refused.
  if (event_config::check_icecast_mountpoint(source.mountpoint)) return std::unexpected(ErrorKind::EncoderNotConfigured);
  return {};
}

// Any early return destroys the stream built so far and with it the socket. The source, password
// and options are references and must outlive the coroutine.
asio::awaitable<std::expected<IngestConnection, ErrorKind>> icecast_source_login(
    const protocol::EncoderSource& source, const core::SecretString& password, const IngestOptions& options) {
  if (auto checked = check_icecast_target(source, password); !checked) co_return std::unexpected(checked.error());
  // A fixed point in time, not a limit per step: with 8 s in all and 3 s spent on the name, 5 s
  // remain for connecting, handshake, request and reply.
  const auto deadline = Clock::now() + options.login_timeout;
  const auto executor = co_await asio::this_coro::executor;
  const std::string& host = *source.server_host;
  const std::uint16_t port = *source.server_port;

  // 1. Addresses: an IP literal as it is, a name through the resolver, in its order.
  std::vector<tcp::endpoint> endpoints;
  error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  if (!ec) {
    endpoints.emplace_back(address, port);
  } else {
    tcp::resolver resolver(executor);
    const std::string service = std::to_string(port);
    // The port is passed as digits, and numeric_service keeps the resolver from looking it up as a
    // service name.
    auto [rec, results] = co_await resolver.async_resolve(host, service, tcp::resolver::numeric_service, kNoThrow);
    if (rec || results.empty()) co_return std::unexpected(ErrorKind::EncoderConnection);
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  }
  // Tested by hand, since the stream whose timer enforces the deadline doesn't exist yet.
  if (Clock::now() >= deadline) co_return std::unexpected(ErrorKind::EncoderConnection);

  // 2. TCP, the first address that accepts winning; no send delay.
  beast::tcp_stream tcp_stream(executor);
  // Set once for all that follows: the addresses tried in turn share this deadline, as do the
  // later reads and writes.
  tcp_stream.expires_at(deadline);
  auto [cec, endpoint] = co_await tcp_stream.async_connect(endpoints, kNoThrow);
  (void)endpoint;
  if (cec) co_return std::unexpected(ErrorKind::EncoderConnection);
  tcp_stream.socket().set_option(tcp::no_delay(true), ec);
  if (ec) co_return std::unexpected(ErrorKind::EncoderConnection);

  auto stream = std::make_unique<IngestConnection::Stream>();
  if (source.tls) {
    if (!options.tls_context) co_return std::unexpected(ErrorKind::EncoderConnection);
    stream->secure.emplace(std::move(tcp_stream), *options.tls_context);
    if (!sender_client::prepare_tls_client_stream(*stream->secure, host)) {
      co_return std::unexpected(ErrorKind::EncoderConnection);
    }
    // The stream's deadline still holds: the handshake shares the login's 8 s.
    auto [hec] = co_await stream->secure->async_handshake(ssl::stream_base::client, kNoThrow);
    if (hec) co_return std::unexpected(ErrorKind::EncoderConnection);
  } else {
    stream->plain.emplace(std::move(tcp_stream));
  }

  // 3. The request (wiped when it goes out of scope, also on failure).
  const core::SecretString request = build_login_request(source, password);
  error_code wec;
  std::size_t written = 0;
  // The buffer only points into `request`, which therefore has to live until the write has
  // finished.
  const auto request_buffer = asio::buffer(request.data(), request.size());
  if (stream->secure) {
    std::tie(wec, written) = co_await asio::async_write(*stream->secure, request_buffer, kNoThrow);
  } else {
    std::tie(wec, written) = co_await asio::async_write(*stream->plain, request_buffer, kNoThrow);
  }
  if (wec || written != request.size()) co_return std::unexpected(ErrorKind::EncoderConnection);

  // 4. The reply, one byte at a time, so nothing after its blank line is consumed.
  std::string reply;
  reply.reserve(256);
  while (!reply.ends_with("\r\n\r\n")) {
    // The loop condition is tested first, so a reply whose blank line ends exactly at the limit is
    // still accepted; one that reaches it without a blank line is rejected.
    if (reply.size() >= kIcecastReplyLimit) co_return std::unexpected(ErrorKind::EncoderRejected);
    char byte = 0;
    error_code rec;
    std::size_t got = 0;
    if (stream->secure) {
      std::tie(rec, got) = co_await asio::async_read(*stream->secure, asio::buffer(&byte, 1), kNoThrow);
    } else {
      std::tie(rec, got) = co_await asio::async_read(*stream->plain, asio::buffer(&byte, 1), kNoThrow);
    }
    if (rec || got != 1) co_return std::unexpected(ErrorKind::EncoderConnection);
    reply.push_back(byte);
  }
  if (!reply_accepts(reply)) co_return std::unexpected(ErrorKind::EncoderRejected);

  // The login is over: its deadline must not hit the audio writes, which set their own.
  stream->lowest().expires_never();
  IngestConnection connection;
  connection.stream_ = std::move(stream);
  co_return std::move(connection);
}

asio::awaitable<std::expected<IngestConnection, ErrorKind>> connect_member(const UploadTarget& target,
                                                                          const IngestOptions& options) {
  if (auto checked = check_icecast_target(target.source, target.password); !checked) {
    co_return std::unexpected(checked.error());
  }
  auto connection = co_await icecast_source_login(target.source, target.password, options);
  co_return std::move(connection);
}

namespace {

using MemberResult = std::expected<IngestConnection, ErrorKind>;

// True when the flag was seen; false when cancelled first.
asio::awaitable<bool> watch_stop_flag(const StopFlag& stop_flag) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    // Looked at before the first wait, so a stop requested earlier ends the connect phase without
    // a pause. Setting the flag wakes nobody, hence the polling; a later stop is noticed after
    // about 20 ms.
    if (stop_flag->load()) co_return true;
    timer.expires_after(kStopPollInterval);
    auto [ec] = co_await timer.async_wait(kNoThrow);
    if (ec) co_return false;
  }
}

// No login starts until every target's broadcast is confirmed as current. After that the logins
// run side by side, and the caller gets a connection for each target or an error.
asio::awaitable<std::expected<std::vector<IngestConnection>, ErrorKind>> run_connect_sequence(
    const std::vector<UploadTarget>& targets, const IngestOptions& options) {
  const auto executor = co_await asio::this_coro::executor;
  if (targets.empty()) co_return std::vector<IngestConnection>{};

  const std::chrono::milliseconds check_limit = options.broadcast_check_limit;
  auto checked = co_await check_all_broadcasts_current(targets, check_limit);
  if (!checked) co_return std::unexpected(checked.error());

  using Op = decltype(asio::co_spawn(executor, connect_member(targets.front(), options), asio::deferred));
  std::vector<Op> logins;
  for (const auto& target : targets) {
    logins.push_back(asio::co_spawn(executor, connect_member(target, options), asio::deferred));
  }
  auto group = asio::experimental::make_parallel_group(std::move(logins));
  auto [order, exceptions, results] = co_await group.async_wait(CancelOnFailure{}, asio::use_awaitable);
  // Logins that had already succeeded are still in `results` and are closed when it is destroyed
  // on this return.
  if (auto failed = first_failure(order, exceptions, results, ErrorKind::EncoderConnection)) {
    co_return std::unexpected(*failed);
  }
  std::vector<IngestConnection> connections;
  connections.reserve(results.size());
  // Results stand in the order of the targets, not of completion, so connection i belongs to
  // target i.
  for (auto& result : results) connections.push_back(std::move(*result));
  co_return std::move(connections);
}

}  // namespace

// Has three outcomes: the connections, an empty optional when a stop was requested, or an error. A
// stop is thus never reported as a failure.
asio::awaitable<ConnectPhaseResult> connect_stream_members(const std::vector<UploadTarget>& targets,
                                                           const StopFlag& stop_flag, const IngestOptions& options) {
  const auto executor = co_await asio::this_coro::executor;
  // The position in this call is the index seen in `order`: 0 is the watcher, 1 the connect
  // sequence.
  auto group = asio::experimental::make_parallel_group(
      asio::co_spawn(executor, watch_stop_flag(stop_flag), asio::deferred),
      asio::co_spawn(executor, run_connect_sequence(targets, options), asio::deferred));
  auto [order, watch_exception, stopped, sequence_exception, sequence] =
      co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)watch_exception;
  // The watcher first: the sequence was cancelled and whatever it had opened is closed
  // with its result here.
  if (order[0] == 0 && stopped) co_return std::optional<std::vector<IngestConnection>>{};
  // Must come before `sequence` is read: after an exception it holds a default value, which would
  // pass for a successful connect with no connections.
  if (sequence_exception) co_return std::unexpected(ErrorKind::EncoderConnection);
  if (!sequence) co_return std::unexpected(sequence.error());
  // Catches a stop set between the watcher's last poll and the end of the sequence; the fresh
  // connections are closed as `sequence` goes away.
  if (stop_flag->load()) co_return std::optional<std::vector<IngestConnection>>{};
  co_return std::optional<std::vector<IngestConnection>>(std::move(*sequence));
}

}  // namespace quarn::app
