#pragma once

// The TLS client set-up of the HTTP transport, for the few connections that are not
// HTTP (the Icecast source connections): the same roots, protocol floor, peer and
// host-name verification and server name. Nothing here turns verification off; tests
// add their own CA as an extra trusted root.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "quarn/sender_client/http_transport.hpp"

namespace quarn::sender_client {

// System roots plus the PEM certificates of `extra_ca_pem` (may be empty), TLS 1.2 or
// newer, peer verification on. Fails (Tls) when OpenSSL refuses a setting or the extra
// text holds no parsable certificate. The system roots are read from disk once per
// process and shared by every context (an extra root goes into a context's own copy);
// the first call reads them on the caller's thread unless load_system_ca_store ran, and
// waits there for that read while it still runs.
std::expected<void, TransportError> configure_tls_client_context(boost::asio::ssl::context& context,
                                                                 const std::string& extra_ca_pem);

// Reads the system roots on `blocking` (a pool whose threads may block) unless they are
// read already, and waits for them without holding the caller's thread; contexts
// configured afterwards take them from memory. An ApiClient starts this read when it
// is created.
boost::asio::awaitable<std::expected<void, TransportError>> load_system_ca_store(
    boost::asio::any_io_executor blocking);

// What the process's shared store of system roots has done so far: how often it was
// read (at most once) and on which thread.
struct SystemCaStoreFacts {
  std::size_t loads = 0;
  std::optional<std::thread::id> loaded_on;
};
SystemCaStoreFacts system_ca_store_facts();

// Per connection: SNI for DNS names and verification of the certificate against `host`
// (a DNS name, or an IP literal checked against the certificate's IP entries).
std::expected<void, TransportError> prepare_tls_client_stream(
    boost::beast::ssl_stream<boost::beast::tcp_stream>& stream, const std::string& host);

}  // namespace quarn::sender_client
