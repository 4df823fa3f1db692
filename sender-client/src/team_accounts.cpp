/*
 * Carries out team account operations as authorized API calls: each builds a request from an entry
 * of the endpoint catalogue, sends it through the client and decodes the JSON answer into a
 * protocol record. Calls on one account put its id into the path first and end with Invalid,
 * before anything is sent, when that path cannot be built. Errors go back to the caller unchanged,
 * except that NotFound from the access listing leads to a second request.
 */
#include "quarn/sender_client/team_accounts.hpp"

#include <optional>
#include <string>
#include <utility>

#include "quarn/sender_client/endpoint_catalogue.hpp"

namespace quarn::sender_client {
namespace {

namespace json = core::json;
using protocol::SetupCode;
using protocol::User;
using protocol::UserAccess;

// A timeout is set only when the endpoint names one; otherwise the value ApiRequest starts with
// stands.
ApiRequest request_for(const Endpoint& endpoint, std::string path) {
  ApiRequest request{endpoint.method, std::move(path)};
  if (endpoint.timeout) request.timeout = *endpoint.timeout;
  return request;
}

// The account's path: its id as hyphenated lower-case UUID text.
std::optional<ApiRequest> account_request(const Endpoint& endpoint, core::Uuid id) {
  std::string text = id.to_string();
  auto path = fill_path(endpoint.path, {text});
  if (!path) return std::nullopt;
  return request_for(endpoint, std::move(*path));
}

// Sends one request and reads its answer as a T. A failed send returns its error at once, so
// read_json_response is only given an answer that arrived.
template <class T>
asio::awaitable<ApiResult<T>> exchange(const ApiClient& client, const ApiRequest& request) {
  auto answer = co_await client.send_authorized(request);
  if (!answer) co_return std::unexpected(answer.error());
  auto record = co_await read_json_response<T>(*answer);
  co_return record;
}

// Shared by the reissue and the password reset, which differ only in the endpoint. No body is set:
// the id in the path is the whole input.
asio::awaitable<ApiResult<SetupCode>> post_for_setup_code(const ApiClient& client, const Endpoint& endpoint,
                                                          core::Uuid id) {
  auto request = account_request(endpoint, id);
  if (!request) co_return std::unexpected(ErrorKind::Invalid);
  auto code = co_await exchange<SetupCode>(client, *request);
  co_return code;
}

}  // namespace

asio::awaitable<ApiResult<std::vector<UserAccess>>> list_team_users(const ApiClient& client) {
  ApiRequest access = request_for(endpoints::kTeamAccess, std::string(endpoints::kTeamAccess.path));
  auto listed = co_await exchange<std::vector<UserAccess>>(client, access);
  // Only NotFound goes on to the plain list. A success, even an empty one, and other errors such
  // as Unauthorized end here.
  if (listed || listed.error() != ErrorKind::NotFound) co_return listed;

  // Older servers have no access listing: the plain list, without access state. The
  // two answers are never merged.
  ApiRequest plain = request_for(endpoints::kTeamUsers, std::string(endpoints::kTeamUsers.path));
  auto users = co_await exchange<std::vector<User>>(client, plain);
  if (!users) co_return std::unexpected(users.error());
  std::vector<UserAccess> out;
  out.reserve(users->size());
  // Users are moved out of the decoded list, which is not read again; their order stays as the
  // server sent it.
  for (User& user : *users) out.push_back(protocol::user_access_from_user(std::move(user)));
  co_return out;
}

asio::awaitable<ApiResult<SetupCode>> create_team_user(const ApiClient& client, std::string_view display_name,
                                                       std::string_view username) {
  ApiRequest request = request_for(endpoints::kCreateUser, std::string(endpoints::kCreateUser.path));
  json::Object body;
  body.emplace("display_name", json::Value(display_name));
  body.emplace("username", json::Value(username));
  request.body = json::Value(std::move(body));
  auto code = co_await exchange<SetupCode>(client, request);
  co_return code;
}

asio::awaitable<ApiResult<SetupCode>> reissue_setup_code(const ApiClient& client, core::Uuid id) {
  auto code = co_await post_for_setup_code(client, endpoints::kReissueSetupCode, id);
  co_return code;
}

asio::awaitable<ApiResult<User>> set_team_user_status(const ApiClient& client, core::Uuid id, bool active) {
  auto request = account_request(endpoints::kUserStatus, id);
  if (!request) co_return std::unexpected(ErrorKind::Invalid);
  json::Object body;
  // The state travels as a word: true becomes "active", false becomes "blocked".
  body.emplace("status", json::Value(active ? "active" : "blocked"));
  request->body = json::Value(std::move(body));
  auto user = co_await exchange<User>(client, *request);
  co_return user;
}

asio::awaitable<ApiResult<SetupCode>> reset_team_user_password(const ApiClient& client, core::Uuid id) {
  auto code = co_await post_for_setup_code(client, endpoints::kPasswordReset, id);
  co_return code;
}

}  // namespace quarn::sender_client
