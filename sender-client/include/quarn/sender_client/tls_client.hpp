#pragma once

// The TLS client set-up of the HTTP transport, for the few connections that are not
// HTTP (the Icecast source connections): the same roots, protocol floor, peer and
// host-name verification and server name. Nothing here turns verification off; tests
// add their own CA as an extra trusted root.

#include <expected>
#include <string>

#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "quarn/sender_client/http_transport.hpp"

namespace quarn::sender_client {

// System roots plus the PEM certificates of `extra_ca_pem` (may be empty), TLS 1.2 or
// newer, peer verification on. Fails (Tls) when OpenSSL refuses a setting or the extra
// text holds no parsable certificate.
std::expected<void, TransportError> configure_tls_client_context(boost::asio::ssl::context& context,
                                                                 const std::string& extra_ca_pem);

// Per connection: SNI for DNS names and verification of the certificate against `host`
// (a DNS name, or an IP literal checked against the certificate's IP entries).
std::expected<void, TransportError> prepare_tls_client_stream(
    boost::beast::ssl_stream<boost::beast::tcp_stream>& stream, const std::string& host);

}  // namespace quarn::sender_client
