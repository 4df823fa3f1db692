#pragma once

// The connection test's socket side, a template over the plain and the TLS web socket.
// Each of the two instantiations is a large coroutine tree over Beast's web-socket
// stream; they build in units of their own (connection_test_plain.cpp,
// connection_test_tls.cpp), so neither waits for the other.

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/append.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "http_connection.hpp"
#include "quarn/protocol/connection_test_messages.hpp"
#include "quarn/sender_client/connection_test.hpp"

namespace quarn::sender_client::connection_test_detail {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using detail::kNoThrow;
using Clock = std::chrono::steady_clock;
using protocol::ClientMessage;
using protocol::ServerMessage;
using tcp = asio::ip::tcp;

// The layer under the web socket: passes everything through, and while a cap is set
// fails a read that would go beyond it (message_size). It bounds the opening handshake:
// Beast reads a refused answer whole, into a buffer without a maximum once it outgrows a
// small fixed one, and waits for the end of a chunk-size line or a trailer however long
// it grows. After the handshake, `kConnectionTestMessageLimit` bounds every message.
template <class Next>
class CappedReads {
 public:
  using executor_type = typename Next::executor_type;

  template <class... Args>
  explicit CappedReads(Args&&... args) : next_(std::forward<Args>(args)...) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  Next& next_layer() noexcept { return next_; }
  const Next& next_layer() const noexcept { return next_; }

  // At most `bytes` more may be read; none lifts the cap.
  void cap(std::optional<std::size_t> bytes) { left_ = bytes; }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return asio::async_compose<Token, void(detail::error_code, std::size_t)>(
        [this, buffers, started = false](auto& self, detail::error_code ec = {}, std::size_t n = 0) mutable {
          if (!started) {
            started = true;
            if (left_ && *left_ == 0) {
              // Completes through the executor, never inside the initiating call.
              const detail::error_code over = asio::error::message_size;
              asio::post(next_.get_executor(), asio::append(std::move(self), over, std::size_t{0}));
              return;
            }
            // A read may fill less than it is given: the first buffer with room will do.
            asio::mutable_buffer target;
            for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
              target = *it;
              if (target.size() > 0) break;
            }
            if (left_) target = asio::buffer(target, *left_);
            next_.async_read_some(target, std::move(self));
            return;
          }
          if (left_) *left_ -= std::min(*left_, n);
          self.complete(ec, n);
        },
        token, next_);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return next_.async_write_some(buffers, std::forward<Token>(token));
  }

 private:
  Next next_;
  std::optional<std::size_t> left_;
};

// The closing handshake ends the layer below.
template <class Next>
void teardown(beast::role_type role, CappedReads<Next>& stream, detail::error_code& ec) {
  using beast::websocket::teardown;
  teardown(role, stream.next_layer(), ec);
}

template <class Next, class Handler>
void async_teardown(beast::role_type role, CappedReads<Next>& stream, Handler&& handler) {
  using beast::websocket::async_teardown;
  async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

using PlainSocket = websocket::stream<CappedReads<beast::tcp_stream>>;
using SecureSocket = websocket::stream<CappedReads<beast::ssl_stream<beast::tcp_stream>>>;

inline constexpr std::uint64_t kPhaseTolerance = 1000;
inline constexpr std::uint64_t kLongestPhaseMs = 12000;
// "bytes" × 8000 must stay within 64 bits.
inline constexpr std::uint64_t kLargestRateBytes = std::numeric_limits<std::uint64_t>::max() / 8000;

// Where the socket goes and what the opening request carries besides the standard
// upgrade headers.
struct OpeningRequest {
  bool tls = true;
  std::string host;       // as the URL serialises it ("[::1]" for IPv6)
  std::uint16_t port = 443;
  std::string authority;  // the Host header: host, and the port unless it is the default
  std::string target;     // path and query
  core::SecretString authorization;  // "Bearer " and the token
  std::string user_agent;            // empty: no User-Agent header
};

// Everything one test needs, owned by the job so that nothing it uses can go away
// while the socket is open, whatever happens to the caller.
struct TestJob {
  OpeningRequest request;
  asio::ssl::context tls{asio::ssl::context::tls_client};
  ConnectionTestSettings settings;
  ApiClock clock;
};

// A limit that, when it passes, ends everything in flight: closing the socket makes the
// pending operation fail, and the caller sees `fired`. Lives on the test's strand.
struct CutOff : std::enable_shared_from_this<CutOff> {
  explicit CutOff(const asio::any_io_executor& executor) : timer(executor) {}

  void arm(Clock::time_point at) {
    timer.expires_at(at);
    timer.async_wait([self = shared_from_this()](const detail::error_code& ec) {
      if (ec || self->finished) return;
      self->fired = true;
      if (self->cut) self->cut();
    });
  }
  // Called before the things `cut` refers to go away.
  void disarm() {
    finished = true;
    cut = nullptr;
    timer.cancel();
  }

  asio::steady_timer timer;
  std::function<void()> cut;
  bool fired = false;
  bool finished = false;
};

enum class FrameType : std::uint8_t { Text, Binary, Ping, Pong, Close };

struct TestFrame {
  FrameType type = FrameType::Text;
  std::string payload;
};

template <class Socket>
void drop_socket(Socket& ws) {
  beast::get_lowest_layer(ws).close();
}

// The socket with the state its reads share.
template <class Socket>
struct Channel {
  Socket& ws;
  beast::flat_buffer buffer;
  // A ping or pong from the server: the read is ended at once (see `watch_control`).
  std::optional<FrameType> control;
};

// The web-socket layer answers pings and swallows pongs; the protocol allows neither
// while a message is awaited, so either ends the read by dropping the socket.
template <class Socket>
void watch_control(Channel<Socket>& channel) {
  channel.ws.control_callback([&channel](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::close || channel.control) return;
    channel.control = kind == websocket::frame_type::ping ? FrameType::Ping : FrameType::Pong;
    drop_socket(channel.ws);
  });
}

template <class Socket>
asio::awaitable<ApiResult<void>> send_client_message(Channel<Socket>& channel, const ClientMessage& message) {
  std::string text;
  protocol::write_client_message(text, message);
  channel.ws.text(true);
  auto [ec, written] = co_await channel.ws.async_write(asio::buffer(text), kNoThrow);
  (void)written;
  if (ec) co_return std::unexpected(ErrorKind::Network);
  co_return ApiResult<void>{};
}

template <class Socket>
asio::awaitable<ApiResult<void>> send_zero_block(Channel<Socket>& channel, std::size_t size) {
  static const std::array<char, kConnectionTestBlockBytes> kZeros{};
  channel.ws.binary(true);
  auto [ec, written] = co_await channel.ws.async_write(asio::buffer(kZeros.data(), size), kNoThrow);
  (void)written;
  if (ec) co_return std::unexpected(ErrorKind::Network);
  co_return ApiResult<void>{};
}

// The next frame: the end of the stream or a transport failure is Network, a close
// with code 1008 (policy violation: the server refuses the account) Unauthorized.
template <class Socket>
asio::awaitable<ApiResult<TestFrame>> receive_test_frame(Channel<Socket>& channel) {
  channel.buffer.clear();
  auto [ec, read] = co_await channel.ws.async_read(channel.buffer, kNoThrow);
  (void)read;
  if (channel.control) co_return TestFrame{*channel.control, {}};
  if (ec == websocket::error::closed) {
    if (channel.ws.reason().code == websocket::close_code::policy_error) {
      co_return std::unexpected(ErrorKind::Unauthorized);
    }
    co_return TestFrame{FrameType::Close, {}};
  }
  if (ec) co_return std::unexpected(ErrorKind::Network);
  TestFrame frame;
  frame.type = channel.ws.got_text() ? FrameType::Text : FrameType::Binary;
  frame.payload = beast::buffers_to_string(channel.buffer.data());
  co_return frame;
}

template <class Socket>
asio::awaitable<ApiResult<ServerMessage>> connection_test_next_message(Channel<Socket>& channel) {
  auto frame = co_await receive_test_frame(channel);
  if (!frame) co_return std::unexpected(frame.error());
  if (frame->type != FrameType::Text || frame->payload.size() > kConnectionTestServerTextLimit) {
    co_return std::unexpected(ErrorKind::Network);
  }
  auto message = protocol::read_server_message(frame->payload);
  if (!message) co_return std::unexpected(ErrorKind::Network);
  co_return std::move(*message);
}

// The next message, which must be of variant T.
template <class T, class Socket>
asio::awaitable<ApiResult<T>> expect_message(Channel<Socket>& channel) {
  auto message = co_await connection_test_next_message(channel);
  if (!message) co_return std::unexpected(message.error());
  const T* wanted = std::get_if<T>(&*message);
  if (!wanted) co_return std::unexpected(ErrorKind::Network);
  co_return *wanted;
}

inline std::uint64_t whole_ms_since(Clock::time_point start) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  return elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
}

inline TransferMeasurement measurement(std::uint64_t bytes, std::uint64_t elapsed_ms, std::uint64_t limit) {
  return {bytes, elapsed_ms, bytes * 8000 / elapsed_ms, bytes == limit};
}

inline bool plausible_phase(std::uint64_t bytes, std::uint64_t elapsed_ms, std::uint64_t limit) {
  return elapsed_ms >= 1 && elapsed_ms <= kLongestPhaseMs && bytes >= 1 && bytes <= limit &&
         bytes <= kLargestRateBytes;
}

inline bool all_zero(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

// Waits until `due` on `pause`; false when the cut-off ended the wait.
inline asio::awaitable<bool> pause_until(asio::steady_timer& pause, const CutOff& cut_off, Clock::time_point due) {
  if (cut_off.fired) co_return false;
  if (due <= Clock::now()) co_return true;
  pause.expires_at(due);
  auto [ec] = co_await pause.async_wait(kNoThrow);
  (void)ec;
  co_return !cut_off.fired;
}

// Ready, pings, upload, upload report, download, done.
template <class Socket>
asio::awaitable<ApiResult<ConnectionTestResult>> exchange(Channel<Socket>& channel, asio::steady_timer& pause,
                                                          const CutOff& cut_off, const TestJob& job) {
  ConnectionTestResult result;

  auto ready = co_await expect_message<protocol::ServerReady>(channel);
  if (!ready) co_return std::unexpected(ready.error());
  if (ready->max_bps < kConnectionTestMinBps || ready->max_bps > kConnectionTestMaxBps ||
      ready->phase_ms != kConnectionTestPhaseMs || ready->block_bytes != kConnectionTestBlockBytes) {
    co_return std::unexpected(ErrorKind::Network);
  }
  const std::uint64_t max_bps = ready->max_bps;
  const std::uint64_t limit = max_bps / 4;
  result.max_bps = max_bps;

  std::vector<double> rtts;
  for (int id = 0; id < kConnectionTestPings; ++id) {
    const auto t0 = Clock::now();
    ClientMessage ping = protocol::ClientPing{static_cast<std::uint8_t>(id)};
    auto sent = co_await send_client_message(channel, ping);
    if (!sent) co_return std::unexpected(sent.error());
    auto pong = co_await expect_message<protocol::ServerPong>(channel);
    if (!pong) co_return std::unexpected(pong.error());
    if (pong->id != id) co_return std::unexpected(ErrorKind::Network);
    const double rtt = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    rtts.push_back(std::max(rtt, 0.0));
    const bool waited = co_await pause_until(pause, cut_off, Clock::now() + job.settings.ping_pause);
    if (!waited) co_return std::unexpected(ErrorKind::Network);
  }

  ClientMessage upload = protocol::ClientUpload{};
  auto upload_sent = co_await send_client_message(channel, upload);
  if (!upload_sent) co_return std::unexpected(upload_sent.error());
  auto upload_ready = co_await expect_message<protocol::ServerUploadReady>(channel);
  if (!upload_ready) co_return std::unexpected(upload_ready.error());
  // Paced from the start of the phase by the total sent, not block by block, so the
  // rate keeps to max_bps and runs ahead by at most one block.
  const auto upload_start = Clock::now();
  const auto phase = std::chrono::milliseconds(ready->phase_ms);
  std::uint64_t sent_bytes = 0;
  while (sent_bytes < limit && Clock::now() - upload_start < phase) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kConnectionTestBlockBytes, limit - sent_bytes));
    auto block = co_await send_zero_block(channel, n);
    if (!block) co_return std::unexpected(block.error());
    sent_bytes += n;
    const double due_seconds = static_cast<double>(sent_bytes) * 8.0 / static_cast<double>(max_bps);
    const auto due = upload_start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(due_seconds));
    const bool waited = co_await pause_until(pause, cut_off, due);
    if (!waited) co_return std::unexpected(ErrorKind::Network);
  }

  ClientMessage upload_end = protocol::ClientUploadEnd{};
  auto end_sent = co_await send_client_message(channel, upload_end);
  if (!end_sent) co_return std::unexpected(end_sent.error());
  auto uploaded = co_await expect_message<protocol::ServerUploaded>(channel);
  if (!uploaded) co_return std::unexpected(uploaded.error());
  if (uploaded->bytes != sent_bytes || uploaded->elapsed_ms > ready->phase_ms + kPhaseTolerance ||
      !plausible_phase(uploaded->bytes, uploaded->elapsed_ms, limit)) {
    co_return std::unexpected(ErrorKind::Network);
  }
  result.upload = measurement(uploaded->bytes, uploaded->elapsed_ms, limit);

  ClientMessage download = protocol::ClientDownload{};
  auto download_sent = co_await send_client_message(channel, download);
  if (!download_sent) co_return std::unexpected(download_sent.error());
  auto download_ready = co_await expect_message<protocol::ServerDownloadReady>(channel);
  if (!download_ready) co_return std::unexpected(download_ready.error());
  const auto download_start = Clock::now();
  std::uint64_t received = 0;
  while (true) {
    auto frame = co_await receive_test_frame(channel);
    if (!frame) co_return std::unexpected(frame.error());
    if (frame->type == FrameType::Binary) {
      const std::size_t size = frame->payload.size();
      if (size < 1 || size > kConnectionTestBlockBytes || !all_zero(frame->payload) || size > limit - received) {
        co_return std::unexpected(ErrorKind::Network);
      }
      received += size;
      continue;
    }
    if (frame->type != FrameType::Text || frame->payload.size() > kConnectionTestDownloadTextLimit) {
      co_return std::unexpected(ErrorKind::Network);
    }
    auto message = protocol::read_server_message(frame->payload);
    const auto* end = message ? std::get_if<protocol::ServerDownloadEnd>(&*message) : nullptr;
    if (!end || end->bytes != received) co_return std::unexpected(ErrorKind::Network);
    const std::uint64_t elapsed = std::max<std::uint64_t>(whole_ms_since(download_start), 1);
    if (!plausible_phase(received, elapsed, limit)) co_return std::unexpected(ErrorKind::Network);
    result.download = measurement(received, elapsed, limit);
    break;
  }

  ClientMessage done = protocol::ClientDone{};
  auto done_sent = co_await send_client_message(channel, done);
  if (!done_sent) co_return std::unexpected(done_sent.error());
  result.measured_at = job.clock.system_now();

  double sum = 0;
  for (double rtt : rtts) sum += rtt;
  result.rtt_mean_ms = sum / static_cast<double>(kConnectionTestPings);
  result.jitter_ms = rtt_step_sum(rtts) / static_cast<double>(kConnectionTestPings - 1);
  co_return result;
}

inline std::optional<ErrorKind> handshake_refusal(unsigned status) {
  switch (status) {
    case 401:
    case 403: return ErrorKind::Unauthorized;
    case 404: return ErrorKind::ServerUpdateRequired;
    case 409: return ErrorKind::Conflict;
    case 429: return ErrorKind::RateLimited;
    default: return ErrorKind::Network;
  }
}

// Connect, open the socket, check the subprotocol, exchange, close: all of it under the
// exchange limit.
template <class Socket>
asio::awaitable<ApiResult<ConnectionTestResult>> connection_test_run(Socket& ws, const TestJob& job) {
  const OpeningRequest& request = job.request;
  const auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  asio::steady_timer pause(executor);
  Channel<Socket> channel{ws, beast::flat_buffer(), std::nullopt};

  auto cut_off = std::make_shared<CutOff>(executor);
  cut_off->cut = [&] {
    resolver.cancel();
    pause.cancel();
    drop_socket(ws);
  };
  cut_off->arm(Clock::now() + job.settings.exchange_limit);
  struct Disarm {
    CutOff& cut_off;
    ~Disarm() { cut_off.disarm(); }
  } disarm{*cut_off};

  const std::string host = detail::bare_host(request.host);
  std::vector<tcp::endpoint> endpoints;
  detail::error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  if (!ec) {
    endpoints.emplace_back(address, request.port);
  } else {
    auto [rec, results] = co_await resolver.async_resolve(host, std::to_string(request.port),
                                                         tcp::resolver::numeric_service, kNoThrow);
    if (rec || results.empty()) co_return std::unexpected(ErrorKind::Network);
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  }
  if (cut_off->fired) co_return std::unexpected(ErrorKind::Network);

  auto [cec, endpoint] = co_await beast::get_lowest_layer(ws).async_connect(endpoints, kNoThrow);
  (void)endpoint;
  if (!cec) detail::set_close_on_exec(beast::get_lowest_layer(ws).socket().native_handle());
  if (cec || cut_off->fired) co_return std::unexpected(ErrorKind::Network);

  if constexpr (std::is_same_v<Socket, SecureSocket>) {
    auto& tls = ws.next_layer().next_layer();
    auto prepared = detail::prepare_tls_stream(tls, request.host);
    if (!prepared) co_return std::unexpected(ErrorKind::Network);
    auto [hec] = co_await tls.async_handshake(asio::ssl::stream_base::client, kNoThrow);
    if (hec || cut_off->fired) co_return std::unexpected(ErrorKind::Network);
  }

  websocket::stream_base::timeout timeouts{websocket::stream_base::none(), websocket::stream_base::none(), false};
  ws.set_option(timeouts);
  ws.auto_fragment(false);  // every message leaves as one frame, at once
  ws.read_message_max(kConnectionTestMessageLimit);
  ws.set_option(websocket::stream_base::decorator([&request](websocket::request_type& upgrade) {
    if (request.user_agent.empty()) {
      upgrade.erase(beast::http::field::user_agent);
    } else {
      upgrade.set(beast::http::field::user_agent, request.user_agent);
    }
    upgrade.set(beast::http::field::authorization, request.authorization.expose());
    upgrade.set(beast::http::field::sec_websocket_protocol, kConnectionTestSubprotocol);
  }));
  watch_control(channel);

  websocket::response_type answer;
  ws.next_layer().cap(kConnectionTestHandshakeReadLimit);
  auto [wec] = co_await ws.async_handshake(answer, request.authority, request.target, kNoThrow);
  ws.next_layer().cap(std::nullopt);
  if (cut_off->fired) co_return std::unexpected(ErrorKind::Network);
  if (wec) {
    if (wec == websocket::error::upgrade_declined) co_return std::unexpected(*handshake_refusal(answer.result_int()));
    co_return std::unexpected(ErrorKind::Network);
  }
  auto protocol_it = answer.find(beast::http::field::sec_websocket_protocol);
  if (protocol_it == answer.end() || protocol_it->value() != kConnectionTestSubprotocol) {
    drop_socket(ws);  // no closing frame for a server that speaks another protocol
    co_return std::unexpected(ErrorKind::Network);
  }

  auto outcome = co_await exchange(channel, pause, *cut_off, job);
  if (cut_off->fired) co_return std::unexpected(ErrorKind::Network);

  // A close frame without code; its outcome does not change the test's.
  auto grace = std::make_shared<CutOff>(executor);
  grace->cut = [&] { drop_socket(ws); };
  // Disarmed on every way out: a cancelled coroutine leaves the close wait by an
  // exception, and the grace timer must not reach the socket after this frame is gone.
  Disarm grace_disarm{*grace};
  grace->arm(std::min(Clock::now() + job.settings.close_grace, cut_off->timer.expiry()));
  websocket::close_reason no_code;
  auto [close_ec] = co_await ws.async_close(no_code, kNoThrow);
  (void)close_ec;
  grace->disarm();
  if (cut_off->fired) co_return std::unexpected(ErrorKind::Network);
  co_return outcome;
}

// One test over a plain and over a TLS socket.
asio::awaitable<ApiResult<ConnectionTestResult>> run_plain_job(TestJob& job);
asio::awaitable<ApiResult<ConnectionTestResult>> run_secure_job(TestJob& job);

}  // namespace quarn::sender_client::connection_test_detail
