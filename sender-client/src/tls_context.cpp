#include <fcntl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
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

namespace {

struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using Certificate = std::unique_ptr<X509, X509Free>;

struct StoreFree {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using Store = std::unique_ptr<X509_STORE, StoreFree>;

// The system's roots, read once for the process: reading the bundle takes tens of
// milliseconds (far more under the sanitizers), too long for the thread that runs the
// stream members. Every context shares the one store; it lives until the process ends.
// The mutex guards these fields only and is never held while the bundle is read, so a
// thread that starts a client or looks at the store while the read runs goes on.
struct SystemRoots {
  std::mutex mutex;
  std::condition_variable read_ended;  // for a thread that needs the roots at once
  X509_STORE* store = nullptr;
  std::thread::id loaded_on;
  std::size_t loads = 0;
  bool loading = false;  // a read runs: on a blocking pool, or on a thread that needs the roots
  // Coroutines waiting for that read; each resumes on its own executor.
  std::vector<std::function<void()>> waiters;
};

SystemRoots& system_roots() {
  static SystemRoots* roots = new SystemRoots();  // never destroyed: contexts may outlive statics
  return *roots;
}

// The bundle from disk; none when OpenSSL cannot load it.
Store read_roots() {
  Store store(X509_STORE_new());
  if (!store || X509_STORE_set_default_paths(store.get()) != 1) return nullptr;
  return store;
}

// Ends the read under way: publishes its store (none when it failed or never ran) and
// wakes whoever waits for it. Returns the store as it stands now.
X509_STORE* end_read(Store store) {
  SystemRoots& roots = system_roots();
  std::vector<std::function<void()>> waiters;
  X509_STORE* published = nullptr;
  {
    std::lock_guard lock(roots.mutex);
    if (store) {
      roots.store = store.release();
      roots.loaded_on = std::this_thread::get_id();
      ++roots.loads;
    }
    roots.loading = false;
    waiters.swap(roots.waiters);
    published = roots.store;
  }
  roots.read_ended.notify_all();
  for (auto& resume : waiters) resume();
  return published;
}

// The roots, read on this thread unless they are read; a read under way elsewhere is
// waited for, as this caller cannot go on without them.
std::expected<X509_STORE*, TransportError> system_ca_store() {
  SystemRoots& roots = system_roots();
  {
    std::unique_lock lock(roots.mutex);
    roots.read_ended.wait(lock, [&roots] { return !roots.loading; });
    if (roots.store != nullptr) return roots.store;
    roots.loading = true;
  }
  X509_STORE* store = end_read(read_roots());
  if (store == nullptr) {
    return std::unexpected(TransportError{TransportErrorKind::Tls, "cannot load the system CA roots"});
  }
  return store;
}

// The certificates of a PEM text; a text without any, or with one that does not parse,
// is refused.
std::expected<std::vector<Certificate>, TransportError> parse_extra_cas(const std::string& pem) {
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  std::vector<Certificate> certificates;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = pem.find(kEnd, start);
    if (end == std::string::npos) break;
    const std::size_t stop = end + kEnd.size();
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data() + start, static_cast<int>(stop - start)),
                                                  &BIO_free);
    Certificate certificate(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!certificate) {
      return std::unexpected(TransportError{TransportErrorKind::Tls, "the extra CA certificate does not parse"});
    }
    certificates.push_back(std::move(certificate));
    start = stop;
  }
  if (certificates.empty()) {
    return std::unexpected(TransportError{TransportErrorKind::Tls, "the extra CA text holds no certificate"});
  }
  return certificates;
}

// The system roots and the extra ones in a store of the context's own, so an extra root
// never reaches another context. Built from the loaded roots in memory, not from disk.
std::expected<Store, TransportError> store_with_extra_cas(X509_STORE* roots, std::vector<Certificate> extra) {
  Store store(X509_STORE_new());
  if (!store) return std::unexpected(TransportError{TransportErrorKind::Tls, "cannot create a CA store"});
  STACK_OF(X509)* system = X509_STORE_get1_all_certs(roots);
  if (system == nullptr) return std::unexpected(TransportError{TransportErrorKind::Tls, "cannot read the CA roots"});
  bool copied = true;
  for (int i = 0; i < sk_X509_num(system); ++i) copied = copied && X509_STORE_add_cert(store.get(), sk_X509_value(system, i)) == 1;
  sk_X509_pop_free(system, X509_free);
  for (const Certificate& certificate : extra) copied = copied && X509_STORE_add_cert(store.get(), certificate.get()) == 1;
  if (!copied) return std::unexpected(TransportError{TransportErrorKind::Tls, "cannot add a CA certificate"});
  return store;
}

}  // namespace

void set_close_on_exec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) (void)::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

SystemCaStoreFacts system_ca_store_facts() {
  SystemRoots& roots = system_roots();
  std::lock_guard lock(roots.mutex);
  SystemCaStoreFacts facts;
  facts.loads = roots.loads;
  if (roots.store != nullptr) facts.loaded_on = roots.loaded_on;
  return facts;
}

namespace {

// The read as the pool runs it. A pool that is shut down before it ran drops it: the
// waiters are then woken all the same and read the roots themselves.
struct RootsRead {
  RootsRead() = default;
  RootsRead(RootsRead&& other) noexcept : pending(std::exchange(other.pending, false)) {}
  RootsRead& operator=(RootsRead&&) = delete;
  ~RootsRead() {
    if (pending) (void)end_read(nullptr);
  }
  void operator()() {
    pending = false;
    (void)end_read(read_roots());
  }
  bool pending = true;
};

}  // namespace

void start_system_ca_store_load(asio::any_io_executor blocking) {
  SystemRoots& roots = system_roots();
  {
    std::lock_guard lock(roots.mutex);
    if (roots.store != nullptr || roots.loading) return;
    roots.loading = true;
  }
  asio::post(blocking, RootsRead{});
}

asio::awaitable<std::expected<void, TransportError>> await_system_ca_store() {
  SystemRoots& roots = system_roots();
  auto executor = co_await asio::this_coro::executor;
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&roots, executor](auto handler) {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        auto resume = [shared, executor] { asio::post(executor, [shared]() mutable { std::move (*shared)(); }); };
        std::unique_lock lock(roots.mutex);
        if (!roots.loading) {
          lock.unlock();
          resume();
          return;
        }
        roots.waiters.push_back(std::move(resume));
      },
      asio::use_awaitable);
  // No read under way (or it failed): read here, as a client without a pool always did.
  auto store = system_ca_store();
  if (!store) co_return std::unexpected(store.error());
  co_return std::expected<void, TransportError>{};
}

std::expected<void, TransportError> check_extra_ca_pem(const std::string& extra_ca_pem) {
  if (extra_ca_pem.empty()) return {};
  auto parsed = parse_extra_cas(extra_ca_pem);
  if (!parsed) return std::unexpected(parsed.error());
  return {};
}

std::expected<void, TransportError> configure_tls_context(ssl::context& context,
                                                          const std::string& extra_ca_pem) {
  error_code ec;
  context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                          ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1,
                      ec);
  if (ec) return std::unexpected(TransportError{TransportErrorKind::Tls, "cannot set TLS options"});
  auto roots = system_ca_store();
  if (!roots) return std::unexpected(roots.error());
  if (extra_ca_pem.empty()) {
    SSL_CTX_set1_cert_store(context.native_handle(), *roots);
  } else {
    auto extra = parse_extra_cas(extra_ca_pem);
    if (!extra) return std::unexpected(extra.error());
    auto own = store_with_extra_cas(*roots, std::move(*extra));
    if (!own) return std::unexpected(own.error());
    SSL_CTX_set_cert_store(context.native_handle(), own->release());
  }
  context.set_verify_mode(ssl::verify_peer, ec);
  if (ec) return std::unexpected(TransportError{TransportErrorKind::Tls, "cannot enable peer verification"});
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

boost::asio::awaitable<std::expected<void, TransportError>> load_system_ca_store(
    boost::asio::any_io_executor blocking) {
  detail::start_system_ca_store_load(std::move(blocking));
  auto loaded = co_await detail::await_system_ca_store();
  co_return loaded;
}

SystemCaStoreFacts system_ca_store_facts() { return detail::system_ca_store_facts(); }

std::expected<void, TransportError> prepare_tls_client_stream(
    boost::beast::ssl_stream<boost::beast::tcp_stream>& stream, const std::string& host) {
  return detail::prepare_tls_stream(stream, host);
}

}  // namespace quarn::sender_client
