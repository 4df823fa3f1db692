#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>
#include <fmt/format.h>

#include "http_connection.hpp"
#include "quarn/sender_client/tls_client.hpp"

namespace quarn::sender_client::detail {

std::string bare_host(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

bool is_ip_literal(const std::string& host) {
  error_code ec;
  (void)asio::ip::make_address(bare_host(host), ec);
  return !ec;
}

std::expected<void, TransportError> configure_tls_context(ssl::context& context,
                                                          const std::string& extra_ca_pem) {
  error_code ec;
  context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                          ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1,
                      ec);
  if (ec) return std::unexpected(TransportError{TransportErrorKind::Tls, "cannot set TLS options"});
  context.set_default_verify_paths(ec);
  if (ec) {
    return std::unexpected(TransportError{TransportErrorKind::Tls, "cannot load the system CA roots"});
  }
  context.set_verify_mode(ssl::verify_peer, ec);
  if (ec) return std::unexpected(TransportError{TransportErrorKind::Tls, "cannot enable peer verification"});

  if (!extra_ca_pem.empty()) {
    // add_certificate_authority takes one certificate; a PEM text may hold several.
    constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
    std::size_t start = 0;
    int added = 0;
    while (true) {
      const std::size_t end = extra_ca_pem.find(kEnd, start);
      if (end == std::string::npos) break;
      const std::size_t stop = end + kEnd.size();
      context.add_certificate_authority(asio::buffer(extra_ca_pem.data() + start, stop - start), ec);
      if (ec) {
        return std::unexpected(
            TransportError{TransportErrorKind::Tls, "the extra CA certificate does not parse"});
      }
      ++added;
      start = stop;
    }
    if (added == 0) {
      return std::unexpected(
          TransportError{TransportErrorKind::Tls, "the extra CA text holds no certificate"});
    }
  }
  return {};
}

std::expected<void, TransportError> prepare_tls_stream(beast::ssl_stream<beast::tcp_stream>& stream,
                                                       const std::string& host) {
  const std::string name = bare_host(host);
  // SNI carries DNS names only; an IP literal is still checked against the certificate's
  // IP entries by the verification callback.
  if (!is_ip_literal(name)) {
    if (SSL_set_tlsext_host_name(stream.native_handle(), name.c_str()) != 1) {
      return std::unexpected(TransportError{
          TransportErrorKind::Tls, fmt::format("cannot set the TLS server name for {}", name)});
    }
  }
  error_code ec;
  stream.set_verify_mode(ssl::verify_peer, ec);
  if (!ec) stream.set_verify_callback(ssl::host_name_verification(name), ec);
  if (ec) {
    return std::unexpected(TransportError{TransportErrorKind::Tls, "cannot set up TLS verification"});
  }
  return {};
}

std::string describe_tls_failure(beast::ssl_stream<beast::tcp_stream>& stream, const error_code& ec,
                                 const std::string& host) {
  const long verify = SSL_get_verify_result(stream.native_handle());
  if (verify != X509_V_OK) {
    return fmt::format("TLS handshake with {} failed: certificate not trusted ({})", bare_host(host),
                       X509_verify_cert_error_string(verify));
  }
  return fmt::format("TLS handshake with {} failed: {}", bare_host(host), ec.message());
}

}  // namespace quarn::sender_client::detail

namespace quarn::sender_client {

std::expected<void, TransportError> configure_tls_client_context(boost::asio::ssl::context& context,
                                                                 const std::string& extra_ca_pem) {
  return detail::configure_tls_context(context, extra_ca_pem);
}

std::expected<void, TransportError> prepare_tls_client_stream(
    boost::beast::ssl_stream<boost::beast::tcp_stream>& stream, const std::string& host) {
  return detail::prepare_tls_stream(stream, host);
}

}  // namespace quarn::sender_client
