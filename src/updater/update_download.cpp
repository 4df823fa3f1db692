/*
 * Fetches the update description and the package over HTTPS and lets a package through only after
 * its signature and signed comment match the offer. run_update_check only looks for an offer;
 * run_update_install reads the description again, downloads, verifies in memory and then saves.
 * Both go through update_get, which follows redirects, and read_limited_body, which caps the size.
 * The deadline set in update_get travels in UpdateResponse, so headers, redirects and body share
 * one time budget.
 */
#include "quarn/app/updater/update_download.hpp"

#include <algorithm>
#include <utility>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "quarn/app/profiles/app_version.hpp"
#include "quarn/app/diagnostics/diagnostic_log.hpp"
#include "quarn/core/unicode.hpp"
#include "quarn/core/utf8.hpp"

namespace quarn::app {

namespace {

using Clock = std::chrono::steady_clock;
using sender_client::HttpHeader;
using sender_client::HttpRequest;
using sender_client::HttpTarget;

// Without the space at the end, unlike the prefix in the signature parser: this only tells plain
// text from base64, and the parser makes the strict check later.
constexpr std::string_view kUntrustedCommentStart = "untrusted comment:";

bool is_redirect_status(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

HttpTarget target_of(const core::Url& url) {
  HttpTarget target;
  target.tls = url.scheme() == "https";
  target.host = url.host().value_or("");
  target.port = url.port_or_default();
  target.target = url.path();
  if (auto query = url.query()) target.target += fmt::format("?{}", *query);
  return target;
}

// Zero or negative once the deadline has passed; parts of a millisecond are cut off, so callers
// must handle a result of zero.
std::chrono::milliseconds remaining(Clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
}

// Splits at Unicode white space, as the signer's tools separate the comment's tokens.
std::vector<std::string_view> white_space_tokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t pos = 0;
  // No position means that the scan is between tokens; otherwise this is where the current token
  // began.
  std::size_t start = std::string_view::npos;
  while (pos < text.size()) {
    const std::size_t at = pos;
    auto scalar = core::utf8::decode(text, pos);
    // A byte that is not valid UTF-8 is stepped over singly and counts as part of a token, so the
    // loop moves on each time.
    if (!scalar) pos = at + 1;
    const bool space = scalar && core::unicode::is_white_space(*scalar);
    if (space) {
      if (start != std::string_view::npos) tokens.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) tokens.push_back(text.substr(start));
  return tokens;
}

}  // namespace

std::string update_user_agent() { return fmt::format("Vestralink-Quarn/{}", app_version()); }

std::expected<UpdateClient, UpdateFailure> build_update_client(asio::any_io_executor executor,
                                                               std::chrono::milliseconds total_timeout,
                                                               const std::string& extra_ca_pem) {
  sender_client::HttpClientOptions options;
  options.connect_timeout = kUpdateConnectTimeout;
  // The total time is also kept in the UpdateClient, because update_get needs it to compute its
  // own deadline.
  options.default_timeout = total_timeout;
  options.user_agent = update_user_agent();
  options.extra_ca_pem = extra_ca_pem;
  auto http = sender_client::HttpClient::create(std::move(executor), std::move(options));
  if (!http) return std::unexpected(UpdateFailure::Unreachable);
  return UpdateClient{std::move(*http), total_timeout};
}

RedirectDecision update_redirect_rule(const core::Url& target, const std::vector<core::Url>& visited) {
  // The list includes the first address, so at most four redirects are followed: the sizes 1 to 4
  // pass and 5 stops. A redirect away from https stops at once.
  if (target.scheme() == "https" && visited.size() < 5) return RedirectDecision::Follow;
  return RedirectDecision::Stop;
}

asio::awaitable<std::expected<UpdateResponse, UpdateFailure>> update_get(UpdateClient& client,
                                                                         const core::Url& address,
                                                                         std::vector<HttpHeader> headers) {
  // One deadline for the whole chain: each request gets only the time that is left, so slow
  // redirects cannot add up to more than the total.
  const auto deadline = Clock::now() + client.total_timeout;
  std::vector<core::Url> visited{address};
  while (true) {
    const auto left = remaining(deadline);
    if (left <= std::chrono::milliseconds::zero()) co_return std::unexpected(UpdateFailure::Unreachable);
    HttpRequest request;
    request.method = sender_client::HttpMethod::Get;
    request.target = target_of(visited.back());
    // Copied, not moved, since the same headers are needed again after a redirect.
    request.headers = headers;
    request.timeout = left;
    auto sent = co_await client.http.send(std::move(request));
    if (!sent) co_return std::unexpected(UpdateFailure::Unreachable);

    if (is_redirect_status(sent->status())) {
      const auto location = sent->headers().find("Location");
      if (location) {
        // The address just requested is the base, so a relative Location such as "/b" resolves
        // against the latest hop and not the first address.
        auto next = core::Url::parse(*location, &visited.back());
        if (next && update_redirect_rule(*next, visited) == RedirectDecision::Follow) {
          visited.push_back(std::move(*next));
          continue;  // the redirect answer's connection is dropped with it
        }
      }
    }
    // Also reached for a redirect without a usable Location or one the rule stops; the caller then
    // gets that answer as it stands.
    co_return UpdateResponse{std::move(*sent), deadline};
  }
}

asio::awaitable<std::expected<std::string, UpdateFailure>> read_limited_body(UpdateResponse& response,
                                                                            std::size_t limit) {
  const unsigned status = response.response.status();
  if (status >= 400 && status <= 599) co_return std::unexpected(UpdateFailure::Unreachable);
  // Refuses by the announced length before reading any of the body. The length may be missing, so
  // the read below has the same limit.
  if (const auto announced = response.response.content_length(); announced && *announced > limit) {
    co_return std::unexpected(UpdateFailure::TooLarge);
  }
  // At least one millisecond, so a passed deadline does not reach the transport as a zero or
  // negative timeout.
  const auto left = std::max(remaining(response.deadline), std::chrono::milliseconds(1));
  // The transport reads piece by piece and stops as soon as a piece would pass the limit.
  auto body = co_await response.response.read_all_limited(limit, left);
  if (!body) {
    if (body.error().kind == sender_client::TransportErrorKind::TooLarge) {
      co_return std::unexpected(UpdateFailure::TooLarge);
    }
    co_return std::unexpected(UpdateFailure::Unreachable);
  }
  co_return std::move(*body);
}

asio::awaitable<std::expected<std::optional<UpdateOffer>, UpdateFailure>> fetch_update_offer(
    UpdateClient& client, const core::Url& address, std::string_view platform_key) {
  // Asks caches on the way to check with the server first, so a new or withdrawn version is
  // noticed soon.
  std::vector<HttpHeader> headers{{"Cache-Control", "no-cache"}};
  auto response = co_await update_get(client, address, std::move(headers));
  if (!response) co_return std::unexpected(response.error());
  auto body = co_await read_limited_body(*response, kUpdateDescriptionLimit);
  if (!body) co_return std::unexpected(body.error());
  auto feed = protocol::read_feed(*body);
  if (!feed) co_return std::unexpected(UpdateFailure::Feed);
  co_return select_update_offer(*feed, app_version(), platform_key);
}

std::expected<void, UpdateFailure> verify_update_package(const MinisignPublicKey& key, const UpdateOffer& offer,
                                                         std::string_view platform_key, std::string_view bytes) {
  const auto refused = std::unexpected(UpdateFailure::Signature);
  std::string text;
  // The feed may carry the signature file as plain text or as base64 of the whole file; both end
  // up as the same four-line text.
  if (offer.signature.size() >= kUntrustedCommentStart.size() && offer.signature.starts_with(kUntrustedCommentStart)) {
    text = offer.signature;
  } else {
    auto decoded = decode_base64(offer.signature);
    if (!decoded) return refused;
    text.assign(decoded->begin(), decoded->end());
    if (!core::utf8::is_valid(text)) return refused;
  }
  auto signature = parse_minisign_signature(text);
  if (!signature) return refused;
  // Must come before the comment is read: until the signature holds, the trusted comment is just
  // text from the feed.
  if (!verify_minisign(key, *signature, bytes)) return refused;

  // For version 1.4.2 the signed comment must contain "version:1.4.2". This stops an older,
  // correctly signed package from being offered under a newer version number.
  const std::string version_token = fmt::format("version:{}", offer.version);
  const std::string platform_token = fmt::format("platform:{}", platform_key);
  const auto tokens = white_space_tokens(signature->trusted_comment);
  // Compares whole tokens, so "version:1.4.20" does not count as "version:1.4.2".
  const auto has = [&](std::string_view token) { return std::find(tokens.begin(), tokens.end(), token) != tokens.end(); };
  if (!has(version_token) || !has(platform_token)) return refused;
  return {};
}

// The coroutine keeps only a reference to the configuration, so the caller must keep it alive
// until the check has ended. The same holds for run_update_install.
asio::awaitable<std::optional<UpdateOffer>> run_update_check(const UpdateConfig& config, std::string platform_key) {
  auto executor = co_await asio::this_coro::executor;
  auto client = build_update_client(executor, kUpdateCheckTimeout, config.extra_ca_pem);
  // Starts as a failure, so a client that could not be built takes the same path to the log as a
  // failed download.
  std::expected<std::optional<UpdateOffer>, UpdateFailure> result = std::unexpected(UpdateFailure::Unreachable);
  if (client) {
    auto fetched = co_await fetch_update_offer(*client, config.description_address, platform_key);
    result = std::move(fetched);
  }
  if (!result) {
    log_record(LogLevel::Info, kTargetUpdater, "Updateprüfung ohne Ergebnis: {}", result.error());
    // A failed check looks like "no update" to the caller; only the log record tells them apart.
    co_return std::nullopt;
  }
  co_return std::move(*result);
}

asio::awaitable<std::expected<SavedInstaller, UpdateFailure>> run_update_install(const UpdateConfig& config,
                                                                                 std::string platform_key,
                                                                                 UpdateOffer accepted) {
  auto executor = co_await asio::this_coro::executor;
  // One client serves both downloads, but update_get starts a new deadline per call, so the
  // description and the package each have the full time.
  auto client = build_update_client(executor, kUpdateInstallTimeout, config.extra_ca_pem);
  if (!client) co_return std::unexpected(client.error());

  // Read again instead of using the accepted offer, so the address and signature are current. The
  // accepted offer only supplies the version to compare.
  auto fresh = co_await fetch_update_offer(*client, config.description_address, platform_key);
  if (!fresh) co_return std::unexpected(fresh.error());
  if (!fresh->has_value()) co_return std::unexpected(UpdateFailure::Withdrawn);
  const UpdateOffer offer = std::move(**fresh);
  // Any other version ends the install, even a newer one: only the version that was accepted may
  // be installed.
  if (core::unicode::trim_white_space(offer.version) != core::unicode::trim_white_space(accepted.version)) {
    co_return std::unexpected(UpdateFailure::Withdrawn);
  }

  auto package_address = core::Url::parse(offer.url);
  if (!package_address) co_return std::unexpected(UpdateFailure::Feed);
  auto response = co_await update_get(*client, *package_address);
  if (!response) co_return std::unexpected(response.error());
  auto bytes = co_await read_limited_body(*response, kUpdatePackageLimit);
  if (!bytes) co_return std::unexpected(bytes.error());

  // Verified in memory first: a package that does not verify never touches the disk.
  auto verified = verify_update_package(config.verification_key, offer, platform_key, *bytes);
  if (!verified) co_return std::unexpected(UpdateFailure::Signature);
  // The version becomes part of a file name, and saving fails for a version with unsuitable
  // characters.
  auto saved = save_update_package(offer.version, *bytes);
  if (!saved) co_return std::unexpected(UpdateFailure::Storage);
  co_return std::move(*saved);
}

}  // namespace quarn::app
