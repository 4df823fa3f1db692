#pragma once

// The client side of the server's HTTP/JSON interface under "api/v1/": one ApiClient
// per signed-in server. Every endpoint operation describes its call as an ApiRequest
// and hands it to send_authorized, which attaches the session's bearer token, keeps it
// fresh, resends an expired-token GET once, and turns every failure into one ErrorKind
// of the client set.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "quarn/core/error_kind.hpp"
#include "quarn/core/json/json.hpp"
#include "quarn/core/secret_string.hpp"
#include "quarn/core/time.hpp"
#include "quarn/core/url.hpp"
#include "quarn/protocol/account.hpp"
#include "quarn/sender_client/credential_store.hpp"
#include "quarn/sender_client/fifo_mutex.hpp"
#include "quarn/sender_client/http_transport.hpp"
#include "quarn/sender_client/server_clock.hpp"

namespace quarn::sender_client {

using core::ErrorKind;
template <class T>
using ApiResult = std::expected<T, ErrorKind>;

// The signed-in session. Token texts are SecretStrings: wiped whenever the session is
// dropped, replaced or cleared.
struct Session {
  core::SecretString access_token;
  core::SecretString refresh_token;
  core::Timestamp access_expires_at;
  core::Timestamp refresh_expires_at;
  protocol::User user;
  std::optional<ServerClock> clock;  // from the answer that produced the current tokens
  bool remembered = false;           // the refresh token is kept in the credential store
};

// What the runtime may see of a session: never the tokens.
struct SignedInAccount {
  protocol::User user;
  bool remembered = false;
  friend bool operator==(const SignedInAccount&, const SignedInAccount&) = default;
};

struct AccountView {
  std::string server;  // the base address in canonical text form
  std::optional<SignedInAccount> account;
  friend bool operator==(const AccountView&, const AccountView&) = default;
};

// One authorised call: the path is relative to "api/v1/" and may end in a query.
struct ApiRequest {
  HttpMethod method = HttpMethod::Get;
  std::string path;
  std::chrono::milliseconds timeout = std::chrono::seconds(15);
  std::optional<core::json::Value> body;
};

// A successful answer (status 200-299) with its body still unread.
struct ApiResponse {
  HttpResponse http;
};

// Clocks the client judges token expiry by; tests replace them.
struct ApiClock {
  std::function<core::Timestamp()> system_now = [] { return core::Timestamp::now(); };
  std::function<std::chrono::steady_clock::time_point()> steady_now = [] { return std::chrono::steady_clock::now(); };
};

struct ApiClientOptions {
  HttpClientOptions http;  // connect 5 s and overall 15 s unless a test sets others
  ApiClock clock;
};

using SessionSlot = std::optional<Session>;

// The locked session slot: held by the caller for the whole of an operation.
class SessionLock {
 public:
  SessionSlot& slot() { return *slot_; }
  SessionSlot* operator->() { return slot_; }

 private:
  friend class ApiClient;
  SessionLock(FifoMutex::Guard guard, SessionSlot* slot) : guard_(std::move(guard)), slot_(slot) {}
  FifoMutex::Guard guard_;
  SessionSlot* slot_;
};

std::optional<ErrorKind> error_for_status(unsigned status);

class ApiClient {
 public:
  // `blocking` runs the credential store's calls, which may block. All copies of the
  // client share the HTTP client, the credential store and the session.
  static ApiResult<ApiClient> create(asio::any_io_executor executor, asio::any_io_executor blocking,
                                     core::Url base_url, std::shared_ptr<const CredentialStore> credentials,
                                     ApiClientOptions options = {});

  const core::Url& base_url() const;
  std::string base_url_text() const;
  const HttpClient& http_client() const;
  const ApiClock& clock() const;

  // "api/v1/" + path resolved against the base address.
  std::expected<core::Url, ErrorKind> join_api_url(std::string_view path) const;

  // Waits in turn (first come, first served) for the session.
  asio::awaitable<SessionLock> lock_session() const;

  // The request pipeline.
  std::expected<HttpRequest, ErrorKind> build_request(HttpMethod method, std::string_view path,
                                                      const core::SecretString* token,
                                                      const core::json::Value* body,
                                                      std::optional<std::chrono::milliseconds> timeout) const;
  asio::awaitable<ApiResult<HttpResponse>> execute_request(HttpRequest request) const;
  asio::awaitable<ApiResult<core::SecretString>> get_fresh_access_token(SessionLock& lock) const;
  bool access_token_expired(const SessionSlot& slot, const HttpResponse& answer) const;
  asio::awaitable<ApiResult<ApiResponse>> send_authorized(const ApiRequest& request) const;

  // Session operations.
  asio::awaitable<ApiResult<core::SecretString>> refresh_session(SessionLock& lock) const;
  struct Refreshed {
    protocol::Tokens tokens;
    std::optional<ServerClock> clock;
  };
  asio::awaitable<ApiResult<Refreshed>> post_refresh(const core::SecretString& refresh_token) const;
  asio::awaitable<ApiResult<void>> post_logout(const core::SecretString& access_token) const;
  asio::awaitable<ApiResult<void>> store_refresh_token(const core::SecretString& refresh_token) const;
  asio::awaitable<ApiResult<void>> delete_stored_session() const;
  asio::awaitable<AccountView> current_account() const;
  static AccountView clone_account(const SessionSlot& slot, std::string base_url_text);

  // Sign-in, restore, sign-out and passwords.
  asio::awaitable<ApiResult<AccountView>> post_login(std::string_view username, const core::SecretString& password,
                                                     bool remember) const;
  asio::awaitable<ApiResult<void>> install_session(SessionLock& lock, protocol::Tokens& tokens, protocol::User& user,
                                                   std::optional<ServerClock> clock, bool remember) const;
  asio::awaitable<ApiResult<AccountView>> restore_session() const;
  asio::awaitable<ApiResult<protocol::User>> fetch_current_user(const core::SecretString& access_token) const;
  asio::awaitable<ApiResult<void>> logout_session() const;
  asio::awaitable<ApiResult<void>> setup_password(const core::SecretString& setup_code,
                                                  const core::SecretString& new_password) const;
  asio::awaitable<ApiResult<void>> change_password(const core::SecretString& current_password,
                                                   const core::SecretString& new_password) const;

  struct State;

 private:
  explicit ApiClient(std::shared_ptr<State> state) : state_(std::move(state)) {}
  asio::awaitable<ApiResult<HttpResponse>> send_direct(HttpMethod method, std::string_view path,
                                                       const core::SecretString* token, std::string& body) const;
  core::Timestamp now_for(const SessionSlot& slot) const;
  std::shared_ptr<State> state_;
};

// Arguments of coroutines are passed by reference and every awaited call is a plain
// statement: g++ 12 destroys temporaries of a co_await expression twice.

// Answers read "whole" still have a ceiling, so that no server can exhaust memory: one
// record 16 MiB, a list 64 MiB. Beyond it the answer is Server like any malformed one.
inline constexpr std::size_t kRecordAnswerLimit = 16 * 1024 * 1024;
inline constexpr std::size_t kListAnswerLimit = 64 * 1024 * 1024;

template <class T>
struct is_list_answer : std::false_type {};
template <class T, class A>
struct is_list_answer<std::vector<T, A>> : std::true_type {};

// The whole body up to `limit` bytes; ok is false when it is longer or unreadable.
asio::awaitable<std::string> read_whole_body(HttpResponse& answer, std::size_t limit, bool& ok);

// The answer's status mapped to its kind, else the whole body read as one record of T
// (an unreadable or oversized body, or another shape, is Server).
template <class T>
asio::awaitable<ApiResult<T>> read_json_response(ApiResponse& answer) {
  if (auto kind = error_for_status(answer.http.status())) co_return std::unexpected(*kind);
  constexpr std::size_t limit = is_list_answer<T>::value ? kListAnswerLimit : kRecordAnswerLimit;
  bool ok = false;
  std::string body = co_await read_whole_body(answer.http, limit, ok);
  if (!ok) co_return std::unexpected(ErrorKind::Server);
  auto record = core::json::read<T>(body);
  if (!record) co_return std::unexpected(ErrorKind::Server);
  co_return std::move(*record);
}

// The body bytes, at most `limit`; a declared length above it is Server before any byte
// is read, a body that grows beyond it Server, a failure while reading Network.
asio::awaitable<ApiResult<std::string>> read_body_limited(ApiResponse& answer, std::size_t limit);

}  // namespace quarn::sender_client
