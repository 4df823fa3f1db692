/*
 * Runs one connection test: checks that the server offers it, fetches a token, builds the
 * web-socket opening request and hands it to the plain or the TLS job. Each step returns its error
 * at once, so the socket work starts only when all of them have succeeded. That work is given
 * nothing but a shared TestJob, which by then holds the request, the settings, the clock and, for
 * TLS, the configured context.
 */
#include "quarn/sender_client/connection_test.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "connection_test_socket.hpp"
#include "http_connection.hpp"
#include "quarn/sender_client/capabilities.hpp"
#include "quarn/sender_client/capability_gates.hpp"

namespace quarn::sender_client {

namespace {

using namespace connection_test_detail;

asio::awaitable<ApiResult<ConnectionTestResult>> run_job(TestJob& job) {
  if (job.request.tls) {
    auto outcome = co_await run_secure_job(job);
    co_return outcome;
  }
  auto outcome = co_await run_plain_job(job);
  co_return outcome;
}

// A valid header value: no CR, LF or other control character that could start a new
// header line.
bool valid_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the range test; the cast
    // lets them pass.
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c != 0x7f);
  });
}

// A space or line break inside the target would break the request line, where spaces separate the
// parts. Bytes outside ASCII are refused too, so they must arrive percent-encoded.
bool valid_target(std::string_view target) {
  return !target.empty() && target.front() == '/' && std::all_of(target.begin(), target.end(), [](char ch) {
           const auto c = static_cast<unsigned char>(ch);
           return c > 0x20 && c < 0x7f;
         });
}

// Holds the session lock only for the token.
asio::awaitable<ApiResult<core::SecretString>> fresh_token(const ApiClient& client) {
  SessionLock lock = co_await client.lock_session();
  auto token = co_await client.get_fresh_access_token(lock);
  co_return token;
}

}  // namespace

std::expected<core::Url, ErrorKind> connection_test_address(const core::Url& api_address) {
  // Like the URL standard's scheme setter: only a special URL may take a special scheme.
  if (!api_address.is_special()) return std::unexpected(ErrorKind::InvalidServer);
  const std::string href = api_address.href();
  const std::string_view scheme = api_address.scheme();
  // The append below copies from the colon on, so the colon must sit right after the scheme.
  if (href.size() <= scheme.size() || href[scheme.size()] != ':') return std::unexpected(ErrorKind::InvalidServer);
  std::string text = scheme == "https" ? "wss" : "ws";
  text.append(href, scheme.size());
  auto address = core::Url::parse(text);
  if (!address || !address->host() || address->host()->empty()) return std::unexpected(ErrorKind::InvalidServer);
  return *address;
}

// Adds up the absolute differences between neighbouring round trips: 10, 14, 11 gives 4 + 3 = 7.
// Fewer than two values give 0. The exchange divides the sum by the number of pings less one to
// get the jitter.
double rtt_step_sum(std::span<const double> rtts_ms) {
  double sum = 0;
  for (std::size_t i = 1; i < rtts_ms.size(); ++i) sum += std::abs(rtts_ms[i] - rtts_ms[i - 1]);
  return sum;
}

asio::awaitable<ApiResult<ConnectionTestResult>> run_connection_test(const ApiClient& client) {
  // Kept in this coroutine's frame, because the other overload holds only a reference to it while
  // it is suspended.
  const ConnectionTestSettings settings;
  auto outcome = co_await run_connection_test(client, settings);
  co_return outcome;
}

asio::awaitable<ApiResult<ConnectionTestResult>> run_connection_test(const ApiClient& client,
                                                                     const ConnectionTestSettings& settings) {
  auto document = co_await get_capabilities(client);
  if (!document) {
    co_return std::unexpected(document.error() == ErrorKind::NotFound ? ErrorKind::ServerUpdateRequired
                                                                      : document.error());
  }
  if (!member_is_version_one(*document, kConnectionTestCapability)) {
    co_return std::unexpected(ErrorKind::ServerUpdateRequired);
  }

  auto token = co_await fresh_token(client);
  if (!token) co_return std::unexpected(token.error());

  auto api_address = client.join_api_url(kConnectionTestPath);
  if (!api_address) co_return std::unexpected(api_address.error());
  auto address = connection_test_address(*api_address);
  if (!address) co_return std::unexpected(address.error());

  auto job = std::make_shared<TestJob>();
  OpeningRequest& request = job->request;
  request.tls = address->scheme() == "wss";
  request.host = address->host().value_or("");
  request.port = address->port_or_default();
  request.authority = address->port() ? fmt::format("{}:{}", request.host, *address->port()) : request.host;
  request.target = address->path();
  if (auto query = address->query()) {
    request.target += '?';
    request.target += *query;
  }
  if (request.host.empty() || !valid_target(request.target)) co_return std::unexpected(ErrorKind::Invalid);
  request.authorization = protocol::format_bearer_value(token->expose());
  if (!valid_header_value(request.authorization.expose())) co_return std::unexpected(ErrorKind::Invalid);
  request.user_agent = client.http_client().options().user_agent;
  // Unlike a bad token, an unusable user agent does not fail the test: once emptied, it makes the
  // opening request go out without that header.
  if (!valid_header_value(request.user_agent)) request.user_agent.clear();
  job->settings = settings;
  job->clock = client.clock();
  if (request.tls) {
    // Only a TLS test waits for the system CA store; a plain one leaves the job's context as it
    // was constructed.
    auto loaded = co_await detail::await_system_ca_store();
    if (!loaded) co_return std::unexpected(ErrorKind::Network);
    auto configured = detail::configure_tls_context(job->tls, client.http_client().options().extra_ca_pem);
    if (!configured) co_return std::unexpected(ErrorKind::Network);
  }

  // The socket, its timers and the cut-off share one strand, so the cut-off never
  // races an operation in flight.
  const auto executor = co_await asio::this_coro::executor;
  auto strand = asio::make_strand(executor);
  // A coroutine lambda reads its captures from the closure object, not from its own frame.
  // co_spawn is therefore given the lambda itself rather than a started awaitable: it keeps the
  // closure until the coroutine ends, and the captured pointer keeps the job alive for as long,
  // even if this frame goes first.
  auto task = [job]() -> asio::awaitable<ApiResult<ConnectionTestResult>> {
    auto outcome = co_await run_job(*job);
    co_return outcome;
  };
  auto outcome = co_await asio::co_spawn(strand, std::move(task), asio::use_awaitable);
  co_return outcome;
}

}  // namespace quarn::sender_client
