#pragma once

// The checks made against the server's capabilities document before a feature whose
// interface came late is used. Each gate reads the document afresh (one authorised
// request, nothing cached), so a server updated while the application runs is seen at
// the next check. A server without the document (404) is an old server: refusing gates
// answer ServerUpdateRequired, reporting gates "not supported".

#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "quarn/core/json/value.hpp"
#include "quarn/event_config/enums.hpp"
#include "quarn/sender_client/api_client.hpp"

namespace quarn::sender_client {

// GET "capabilities" (15 s) read as one JSON value. 404 gives NotFound; an unreadable
// body or text that is not JSON gives Server.
asio::awaitable<ApiResult<core::json::Value>> get_capabilities(const ApiClient& client);

// Refusing gates: success when the member is the integer 1, else ServerUpdateRequired.
asio::awaitable<ApiResult<void>> require_glossary_capability(const ApiClient& client);
// `require_translation_preroll` also demands "translation_preroll_version" 1.
asio::awaitable<ApiResult<void>> require_event_information_capability(const ApiClient& client,
                                                                      bool require_translation_preroll = false);

// Reporting gates: whether the server offers the feature.
asio::awaitable<ApiResult<bool>> event_spaces_supported(const ApiClient& client);
asio::awaitable<ApiResult<bool>> live_translation_supported(const ApiClient& client);
asio::awaitable<ApiResult<bool>> diagnostic_logs_supported(const ApiClient& client);

// Success when the server sets no minimum or `own_version` reaches it; UpdateUnavailable
// when it is below; Server when the minimum is not a version text.
asio::awaitable<ApiResult<void>> check_minimum_desktop_version(const ApiClient& client, std::string_view own_version);

// The network ingest profiles the server can receive; none from a server without the
// document.
asio::awaitable<ApiResult<std::vector<event_config::ImportProfile>>> fetch_network_ingest_profiles(
    const ApiClient& client);

}  // namespace quarn::sender_client
