#pragma once

// The network side of the updater, run on the update threads: fetching the update
// description, downloading the installer under the size limits, verifying its
// signature and saving it.

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "quarn/app/updater/minisign.hpp"
#include "quarn/app/updater/update_description.hpp"
#include "quarn/app/updater/update_failure.hpp"
#include "quarn/app/updater/update_installer.hpp"
#include "quarn/core/url.hpp"
#include "quarn/sender_client/http_transport.hpp"

namespace quarn::app {

namespace asio = boost::asio;

inline constexpr auto kUpdateConnectTimeout = std::chrono::seconds(15);
inline constexpr auto kUpdateCheckTimeout = std::chrono::seconds(15);
inline constexpr auto kUpdateInstallTimeout = std::chrono::seconds(900);
inline constexpr std::size_t kUpdateDescriptionLimit = 65'536;
inline constexpr std::size_t kUpdatePackageLimit = 536'870'912;

// The transport with the updater's rules on top: one total time-out per request (from
// the first connection until the body is read, redirects included) and its own
// redirect policy.
struct UpdateClient {
  sender_client::HttpClient http;
  std::chrono::milliseconds total_timeout;
};

// An answer head whose body is still to be read before `deadline`.
struct UpdateResponse {
  sender_client::HttpResponse response;
  std::chrono::steady_clock::time_point deadline;
};

std::string update_user_agent();

std::expected<UpdateClient, UpdateFailure> build_update_client(asio::any_io_executor executor,
                                                               std::chrono::milliseconds total_timeout,
                                                               const std::string& extra_ca_pem = {});

enum class RedirectDecision : std::uint8_t { Follow, Stop };

// Follows only to https, and only while fewer than five addresses were visited in this
// request (at most four redirects). Otherwise the redirect answer is the response.
RedirectDecision update_redirect_rule(const core::Url& target, const std::vector<core::Url>& visited);

// GET with the redirect policy applied. A failure to send or receive is `Unreachable`.
asio::awaitable<std::expected<UpdateResponse, UpdateFailure>> update_get(
    UpdateClient& client, const core::Url& address, std::vector<sender_client::HttpHeader> headers = {});

// The whole body under `limit` (exactly `limit` is accepted): `Unreachable` for a status
// from 400 to 599 or a failed read, `TooLarge` for an announced or actual length above
// the limit.
asio::awaitable<std::expected<std::string, UpdateFailure>> read_limited_body(UpdateResponse& response,
                                                                            std::size_t limit);

asio::awaitable<std::expected<std::optional<UpdateOffer>, UpdateFailure>> fetch_update_offer(
    UpdateClient& client, const core::Url& address, std::string_view platform_key);

// The offer's signature (minisign text, or that text in base64) must verify the bytes
// with `key` and its trusted comment must carry "version:<offer's version>" and
// "platform:<platform key>" as whole tokens.
std::expected<void, UpdateFailure> verify_update_package(const MinisignPublicKey& key, const UpdateOffer& offer,
                                                         std::string_view platform_key, std::string_view bytes);

// The silent check: an offer, or none (failures are logged at INFO).
asio::awaitable<std::optional<UpdateOffer>> run_update_check(const UpdateConfig& config, std::string platform_key);

// Fetches the description again, downloads, verifies and saves the installer of the
// accepted offer.
asio::awaitable<std::expected<SavedInstaller, UpdateFailure>> run_update_install(const UpdateConfig& config,
                                                                                 std::string platform_key,
                                                                                 UpdateOffer accepted);

}  // namespace quarn::app
