#pragma once

// The Icecast source side of a broadcast: the check of a target before it is used, the
// login ("SOURCE <mount> HTTP/1.0" with basic authentication, then a plain stream of
// MP3 bytes), and the connect phase that checks the broadcast and logs every member in
// while watching the group's stop flag.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "quarn/app/streaming/broadcast_check.hpp"
#include "quarn/app/streaming/stream_group_state.hpp"
#include "quarn/core/error_kind.hpp"
#include "quarn/core/secret_string.hpp"
#include "quarn/protocol/encoder_access.hpp"

namespace boost::asio::ssl {
class context;
}

namespace quarn::app {

namespace asio = boost::asio;

// The login's User-Agent line names the product and the application's version.
inline constexpr std::string_view kIcecastUserAgentProduct = "Vestralink";
// The longest reply head the login reads; a reply that reaches it without its blank
// line is a rejection.
inline constexpr std::size_t kIcecastReplyLimit = 8192;

// How source connections are made. The TLS context verifies the peer against the
// system roots and the host name; tests add their CA through `make_ingest_options`.
struct IngestOptions {
  std::shared_ptr<asio::ssl::context> tls_context;
  std::chrono::milliseconds login_timeout = std::chrono::seconds(8);
  // The bound of each broadcast check before the logins.
  std::chrono::milliseconds broadcast_check_limit = kBroadcastCheckLimit;
};

// Fails with EncoderConnection when the TLS context cannot be set up or the extra CA
// text does not parse.
std::expected<IngestOptions, core::ErrorKind> make_ingest_options(const std::string& extra_ca_pem = {});

// The host check of an ingest address from the server, before it is used anywhere:
// 1 to 253 bytes of UTF-8 without control characters, white space or any of
// / \ ? # @ [ ].
bool icecast_host_is_well_formed(std::string_view host);
// A source password: 10 to 79 bytes of printable ASCII without the space.
bool icecast_password_is_well_formed(std::string_view password);
// Whether the whole text is an IPv4 address in 127.0.0.0/8 or the IPv6 address ::1; a
// name (also "localhost") is not.
bool icecast_host_is_loopback(std::string_view host);

// ok, EncoderNotConfigured (host, port, TLS, user name, password or mount point) or
// EncoderFormat (not MP3). Only 127.0.0.0/8 and ::1 written as addresses may go
// without TLS.
std::expected<void, core::ErrorKind> check_icecast_target(const protocol::EncoderSource& source,
                                                          const core::SecretString& password);

// The logged-in byte stream of one member: TCP, or TLS over it. Move-only; closed when
// dropped.
class IngestConnection {
 public:
  IngestConnection();
  IngestConnection(IngestConnection&&) noexcept;
  IngestConnection& operator=(IngestConnection&&) noexcept;
  ~IngestConnection();

  bool is_open() const;
  bool tls() const;

  // Writes every byte within `timeout`; a write error or the time running out:
  // EncoderConnection (the connection is then closed).
  asio::awaitable<std::expected<void, core::ErrorKind>> write_all(std::span<const std::uint8_t> bytes,
                                                                 std::chrono::milliseconds timeout);
  // Ends the sending side (after TLS's close_notify), waiting at most `timeout`;
  // whatever happens is ignored.
  asio::awaitable<void> shutdown_send(std::chrono::milliseconds timeout);
  void close();

  struct Stream;

 private:
  friend asio::awaitable<std::expected<IngestConnection, core::ErrorKind>> icecast_source_login(
      const protocol::EncoderSource&, const core::SecretString&, const IngestOptions&);
  std::unique_ptr<Stream> stream_;
};

// Connects, sends the login and reads the reply, all within `options.login_timeout`.
// The target is checked first (its kind on failure). Connection, TLS, write and read
// failures, an end of stream before the reply ended and the time running out:
// EncoderConnection; a reply other than "HTTP/1.x 200 ...": EncoderRejected.
asio::awaitable<std::expected<IngestConnection, core::ErrorKind>> icecast_source_login(
    const protocol::EncoderSource& source, const core::SecretString& password, const IngestOptions& options);

// The target check, then the login of the target's source with its password.
asio::awaitable<std::expected<IngestConnection, core::ErrorKind>> connect_member(const UploadTarget& target,
                                                                                const IngestOptions& options);

// The connections in target order, none when the stop flag was seen first ("stopped";
// every unfinished step is cancelled and half-open connections are closed), or the
// first failure: first the broadcast check of every target (bounded by
// `options.broadcast_check_limit`), all at once, then the login of every target, all
// at once; a failure cancels the rest of its step.
using ConnectPhaseResult = std::expected<std::optional<std::vector<IngestConnection>>, core::ErrorKind>;
asio::awaitable<ConnectPhaseResult> connect_stream_members(const std::vector<UploadTarget>& targets,
                                                           const StopFlag& stop_flag, const IngestOptions& options);

}  // namespace quarn::app
