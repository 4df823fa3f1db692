/*
 * Asks the server for its capability document and turns it into an answer about one feature. Each
 * gate fetches the document anew through get_capabilities; nothing is kept here, so two gates in a
 * row make two requests. The gates differ in how they take a NotFound answer: the require gates
 * refuse with ServerUpdateRequired, the supported gates report false, the version check passes and
 * the profile fetch gives an empty list. Other fetch errors reach the caller unchanged.
 */
#include <array>
#include <span>

#include "quarn/sender_client/capabilities.hpp"
#include "quarn/sender_client/capability_gates.hpp"

namespace quarn::sender_client {

namespace json = core::json;
using event_config::ImportProfile;

namespace {

// The members each gate needs, every one the integer 1. Named arrays: the gates pass
// them to coroutines, which must not receive temporaries.
constexpr std::array<std::string_view, 1> kGlossary{"glossary_version"};
constexpr std::array<std::string_view, 1> kEventInformation{"event_information_version"};
// Both members must be 1: a server with event information but no preroll version fails this set.
constexpr std::array<std::string_view, 2> kEventInformationWithPreroll{"event_information_version",
                                                                       "translation_preroll_version"};
constexpr std::array<std::string_view, 1> kEventSpaces{"event_spaces_version"};
constexpr std::array<std::string_view, 2> kLiveTranslation{"translation_demand_version", "live_translation_add_version"};
constexpr std::array<std::string_view, 1> kDiagnosticLogs{"diagnostic_logs_version"};

// Stops at the first member that is missing or not 1; an empty list would pass.
bool all_version_one(const json::Value& document, std::span<const std::string_view> members) {
  for (std::string_view name : members) {
    if (!member_is_version_one(document, name)) return false;
  }
  return true;
}

// A refusing gate: an old server (no document) and a missing feature both need a
// server update.
asio::awaitable<ApiResult<void>> require_members(const ApiClient& client, std::span<const std::string_view> members) {
  auto document = co_await get_capabilities(client);
  if (!document) {
    co_return std::unexpected(document.error() == ErrorKind::NotFound ? ErrorKind::ServerUpdateRequired
                                                                      : document.error());
  }
  // The document arrived but lacks a member or holds it at another version, such as 2; the caller
  // gets the same answer as for an old server.
  if (!all_version_one(*document, members)) co_return std::unexpected(ErrorKind::ServerUpdateRequired);
  co_return ApiResult<void>{};
}

// A reporting gate: an old server simply lacks the feature.
asio::awaitable<ApiResult<bool>> members_supported(const ApiClient& client, std::span<const std::string_view> members) {
  auto document = co_await get_capabilities(client);
  if (!document) {
    if (document.error() == ErrorKind::NotFound) co_return false;
    // Passed on as an error, so a failed request is not mistaken for a server without the feature.
    co_return std::unexpected(document.error());
  }
  co_return all_version_one(*document, members);
}

}  // namespace

// A failed request ends here with its error; otherwise the result is what reading the body as JSON
// gives. NotFound gets no special treatment, as its meaning differs from caller to caller.
asio::awaitable<ApiResult<json::Value>> get_capabilities(const ApiClient& client) {
  ApiRequest request{HttpMethod::Get, "capabilities", std::chrono::seconds(15), std::nullopt};
  auto answer = co_await client.send_authorized(request);
  if (!answer) co_return std::unexpected(answer.error());
  auto document = co_await read_json_response<json::Value>(*answer);
  co_return document;
}

asio::awaitable<ApiResult<void>> require_glossary_capability(const ApiClient& client) {
  auto result = co_await require_members(client, kGlossary);
  co_return result;
}

asio::awaitable<ApiResult<void>> require_event_information_capability(const ApiClient& client,
                                                                      bool require_translation_preroll) {
  if (require_translation_preroll) {
    auto result = co_await require_members(client, kEventInformationWithPreroll);
    co_return result;
  }
  auto result = co_await require_members(client, kEventInformation);
  co_return result;
}

asio::awaitable<ApiResult<bool>> event_spaces_supported(const ApiClient& client) {
  auto result = co_await members_supported(client, kEventSpaces);
  co_return result;
}

asio::awaitable<ApiResult<bool>> live_translation_supported(const ApiClient& client) {
  auto result = co_await members_supported(client, kLiveTranslation);
  co_return result;
}

asio::awaitable<ApiResult<bool>> diagnostic_logs_supported(const ApiClient& client) {
  auto result = co_await members_supported(client, kDiagnosticLogs);
  co_return result;
}

// Lets the client go on unless the server names a higher minimum. With a minimum of "1.4.0", own
// version "1.3.9" gives UpdateUnavailable and "1.4.0" passes; an own version that does not parse
// also gives UpdateUnavailable. own_version is a view that is read after the fetch, so its text
// must live until the coroutine ends.
asio::awaitable<ApiResult<void>> check_minimum_desktop_version(const ApiClient& client, std::string_view own_version) {
  auto document = co_await get_capabilities(client);
  if (!document) {
    if (document.error() == ErrorKind::NotFound) co_return ApiResult<void>{};
    co_return std::unexpected(document.error());
  }
  const json::Value* minimum = document->find("minimum_desktop_version");
  if (!minimum) co_return ApiResult<void>{};
  if (!minimum->is_string()) co_return std::unexpected(ErrorKind::Server);
  auto triple = parse_version(minimum->as_string());
  // A minimum that is present but malformed is reported as a server error; letting it pass would
  // drop the limit unnoticed.
  if (!triple) co_return std::unexpected(ErrorKind::Server);
  if (!version_at_least(own_version, *triple)) co_return std::unexpected(ErrorKind::UpdateUnavailable);
  co_return ApiResult<void>{};
}

asio::awaitable<ApiResult<std::vector<ImportProfile>>> fetch_network_ingest_profiles(const ApiClient& client) {
  auto document = co_await get_capabilities(client);
  if (!document) {
    // To the caller this looks the same as a document without the ingest capability.
    if (document.error() == ErrorKind::NotFound) co_return std::vector<ImportProfile>{};
    co_return std::unexpected(document.error());
  }
  co_return parse_network_ingest_capability(*document);
}

}  // namespace quarn::sender_client
