#pragma once

// The server's catalogue of AI models and the voices of its synthesis models. Nothing
// received is trusted: each document is checked with its validation rule before the
// caller sees it. A server that does not offer a document (404) has no catalogue,
// which is not an error; these calls never report NotFound.

#include <optional>

#include <boost/asio/awaitable.hpp>

#include "quarn/event_config/ai_catalog.hpp"
#include "quarn/sender_client/api_client.hpp"

namespace quarn::sender_client {

asio::awaitable<ApiResult<std::optional<event_config::AiCatalog>>> get_ai_catalog(const ApiClient& client);
asio::awaitable<ApiResult<std::optional<event_config::VoiceCatalog>>> get_ai_voices(const ApiClient& client);

}  // namespace quarn::sender_client
