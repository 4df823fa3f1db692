#include "quarn/sender_client/ai_catalog_api.hpp"

#include <string>

#include "quarn/event_config/ai_catalog_checks.hpp"
#include "quarn/sender_client/endpoint_catalogue.hpp"

namespace quarn::sender_client {
namespace {

using event_config::AiCatalog;
using event_config::VoiceCatalog;

// The document, none for a server that does not offer it, or a kind. A body that does
// not read as T, or a document its rule rejects, is a server fault; the rule's message
// is dropped and the rejected document never leaves here.
template <class T, class Check>
asio::awaitable<ApiResult<std::optional<T>>> fetch_checked(const ApiClient& client, const Endpoint& endpoint,
                                                          Check check) {
  ApiRequest request{endpoint.method, std::string(endpoint.path)};
  if (endpoint.timeout) request.timeout = *endpoint.timeout;
  auto answer = co_await client.send_authorized(request);
  if (!answer) {
    if (answer.error() == ErrorKind::NotFound) co_return std::optional<T>{};
    co_return std::unexpected(answer.error());
  }
  auto document = co_await read_json_response<T>(*answer);
  if (!document) co_return std::unexpected(ErrorKind::Server);
  if (check(*document)) co_return std::unexpected(ErrorKind::Server);
  co_return std::optional<T>(std::move(*document));
}

bool catalog_rejected(const AiCatalog& catalog) { return event_config::validate_ai_catalog(catalog).has_value(); }
bool voices_rejected(const VoiceCatalog& catalog) {
  return event_config::validate_voice_catalog(catalog.voices).has_value();
}

}  // namespace

asio::awaitable<ApiResult<std::optional<AiCatalog>>> get_ai_catalog(const ApiClient& client) {
  auto catalog = co_await fetch_checked<AiCatalog>(client, endpoints::kAiCatalog, &catalog_rejected);
  co_return catalog;
}

asio::awaitable<ApiResult<std::optional<VoiceCatalog>>> get_ai_voices(const ApiClient& client) {
  auto voices = co_await fetch_checked<VoiceCatalog>(client, endpoints::kAiVoices, &voices_rejected);
  co_return voices;
}

}  // namespace quarn::sender_client
