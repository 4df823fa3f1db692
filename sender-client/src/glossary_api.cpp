/*
 * Implements the glossary and glossary policy calls as thin coroutines over one common path. Each
 * builds an ApiRequest from an endpoint entry, and gated_exchange then checks the server's
 * capability, sends the request with authorization and decodes the JSON answer. A path that cannot
 * be filled, or a glossary body with malformed text, ends as Invalid before anything is sent.
 * Nothing is cached here between calls.
 */
#include "quarn/sender_client/glossary_api.hpp"

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "quarn/core/utf8.hpp"
#include "quarn/sender_client/capability_gates.hpp"
#include "quarn/sender_client/endpoint_catalogue.hpp"

namespace quarn::sender_client {
namespace {

namespace json = core::json;
using protocol::Glossary;
using protocol::GlossaryPolicy;
using protocol::GlossarySummary;

// A body the JSON writer could only print as broken text: every string and member
// name must be well-formed UTF-8.
bool writable(const json::Value& value) {
  // Recurses into arrays and objects and stops at the first malformed text, so the depth of the
  // calls follows the nesting of the value.
  switch (value.kind()) {
    case json::Value::Kind::String: return core::utf8::is_valid(value.as_string());
    case json::Value::Kind::Array:
      for (const json::Value& element : value.as_array()) {
        if (!writable(element)) return false;
      }
      return true;
    case json::Value::Kind::Object:
      for (const auto& [name, member] : value.as_object()) {
        if (!core::utf8::is_valid(name) || !writable(member)) return false;
      }
      return true;
    // The remaining kinds carry no text.
    default: return true;
  }
}

ApiRequest request_for(const Endpoint& endpoint, std::string path) {
  ApiRequest request{endpoint.method, std::move(path)};
  // Without a time-out of its own the endpoint leaves the default of ApiRequest in place.
  if (endpoint.timeout) request.timeout = *endpoint.timeout;
  return request;
}

// For endpoints whose path has no placeholder: the path is used as written.
ApiRequest plain_request(const Endpoint& endpoint) { return request_for(endpoint, std::string(endpoint.path)); }

// "{}" filled with the glossary id as hyphenated lower-case UUID text, whatever form
// the id arrived in.
std::optional<ApiRequest> glossary_request(const Endpoint& endpoint, core::Uuid id) {
  std::string text = id.to_string();
  auto path = fill_path(endpoint.path, {text});
  if (!path) return std::nullopt;
  return request_for(endpoint, std::move(*path));
}

// The gate, then the request, then the whole answer read as one T.
template <class T>
asio::awaitable<ApiResult<T>> gated_exchange(const ApiClient& client, const ApiRequest& request) {
  // Asked anew for every call: a server updated meanwhile is seen at once.
  auto gate = co_await require_glossary_capability(client);
  // A failed gate ends the call before the request itself goes out.
  if (!gate) co_return std::unexpected(gate.error());
  auto answer = co_await client.send_authorized(request);
  if (!answer) co_return std::unexpected(answer.error());
  // T appears only in the result, so callers must name it; a decoding error is passed on in the
  // same ApiResult.
  auto record = co_await read_json_response<T>(*answer);
  co_return record;
}

}  // namespace

asio::awaitable<ApiResult<std::vector<GlossarySummary>>> list_glossaries(const ApiClient& client) {
  // The request lives in this coroutine's frame because gated_exchange takes it by reference and
  // still needs it after its first suspension. The same holds for the calls below.
  ApiRequest request = plain_request(endpoints::kGlossaries);
  auto list = co_await gated_exchange<std::vector<GlossarySummary>>(client, request);
  co_return list;
}

asio::awaitable<ApiResult<GlossaryPolicy>> get_glossary_policy(const ApiClient& client) {
  ApiRequest request = plain_request(endpoints::kGlossaryPolicy);
  auto policy = co_await gated_exchange<GlossaryPolicy>(client, request);
  co_return policy;
}

asio::awaitable<ApiResult<Glossary>> get_glossary(const ApiClient& client, core::Uuid id) {
  auto request = glossary_request(endpoints::kGlossary, id);
  // Reported before the gate, so a path that cannot be filled costs no round trip.
  if (!request) co_return std::unexpected(ErrorKind::Invalid);
  auto glossary = co_await gated_exchange<Glossary>(client, *request);
  co_return glossary;
}

asio::awaitable<ApiResult<Glossary>> put_glossary(const ApiClient& client, core::Uuid id,
                                                  const protocol::SaveGlossaryRequest& save) {
  auto request = glossary_request(endpoints::kSaveGlossary, id);
  if (!request) co_return std::unexpected(ErrorKind::Invalid);
  request->body = protocol::save_glossary_request_to_value(save);
  // Checked on the finished JSON value, so text from every part of the request is covered, member
  // names included.
  if (!writable(*request->body)) co_return std::unexpected(ErrorKind::Invalid);
  auto glossary = co_await gated_exchange<Glossary>(client, *request);
  co_return glossary;
}

asio::awaitable<ApiResult<Glossary>> create_glossary(const ApiClient& client,
                                                     const protocol::NewGlossaryRequest& create) {
  // The path takes no id here; the body gets the same UTF-8 check as in put_glossary.
  ApiRequest request = plain_request(endpoints::kCreateGlossary);
  request.body = protocol::new_glossary_request_to_value(create);
  if (!writable(*request.body)) co_return std::unexpected(ErrorKind::Invalid);
  auto glossary = co_await gated_exchange<Glossary>(client, request);
  co_return glossary;
}

asio::awaitable<ApiResult<Glossary>> get_glossary_version(const ApiClient& client, core::Uuid id,
                                                          std::int64_t version) {
  std::string id_text = id.to_string();
  std::string version_text = fmt::format("{}", version);
  // The values are handed over in order, the id first and then the version in decimal (12 becomes
  // "12"), and must match the order of the placeholders in the endpoint's path.
  auto path = fill_path(endpoints::kGlossaryVersion.path, {id_text, version_text});
  if (!path) co_return std::unexpected(ErrorKind::Invalid);
  ApiRequest request = request_for(endpoints::kGlossaryVersion, std::move(*path));
  auto glossary = co_await gated_exchange<Glossary>(client, request);
  co_return glossary;
}

asio::awaitable<ApiResult<GlossaryPolicy>> put_glossary_policy(const ApiClient& client,
                                                               const GlossaryPolicy& policy) {
  ApiRequest request = plain_request(endpoints::kSetGlossaryPolicy);
  request.body = protocol::glossary_policy_to_value(policy);
  // The answer is read as a policy too, so the caller gets what the server reports and not an echo
  // of its own argument.
  auto saved = co_await gated_exchange<GlossaryPolicy>(client, request);
  co_return saved;
}

}  // namespace quarn::sender_client
