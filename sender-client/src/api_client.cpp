/*
 * Holds the client's signed-in session and sends the requests that depend on it. Calls that read
 * or change the session take a first-come lock, and helpers given a SessionLock work under their
 * caller's lock instead of locking again. An authorised request gets a usable access token,
 * refreshing it first when it is about to expire, sends, and turns the status into an ErrorKind.
 * Login, restore and refresh write to the credential store before they fill the session slot, so a
 * store failure leaves no session behind. Blocking store calls run on a separate pool.
 */
#include "quarn/sender_client/api_client.hpp"
#include "http_connection.hpp"

#include <limits>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quarn::sender_client {

namespace json = core::json;
using protocol::Tokens;
using protocol::User;

// Shared by the copies of a client, so they all use one session and one lock. The members are
// filled by position in create, so their order matters there. `session` is to be reached only
// through lock_session.
struct ApiClient::State {
  asio::any_io_executor executor;
  asio::any_io_executor blocking;
  core::Url base_url;
  std::string base_text;
  HttpClient http;
  std::shared_ptr<const CredentialStore> credentials;
  ApiClock clock;
  FifoMutex mutex;
  SessionSlot session;
};

namespace {

// An access token is replaced this long before its expiry, so that it does not run out while the
// request is on its way.
constexpr std::chrono::seconds kAccessMargin{30};
// Slack for calling a token expired after a 401, for the Date header counts whole seconds.
constexpr std::chrono::seconds kExpiredMargin{1};
// Whole bodies are read under the client's overall limit per piece of waiting.
constexpr std::chrono::seconds kBodyTimeout{15};

// Works on its own copy and moves only the whole seconds, so a fraction of a second in the
// timestamp is kept.
core::Timestamp plus(core::Timestamp t, std::chrono::seconds s) {
  t.seconds += s.count();
  return t;
}

bool is_success(unsigned status) { return status >= 200 && status <= 299; }

// Splits a URL into what the transport needs. The query is joined to the path again, so path "/a"
// with query "b=1" gives "/a?b=1"; a fragment is not sent.
HttpTarget target_of(const core::Url& url) {
  HttpTarget t;
  t.tls = url.scheme() == "https" || url.scheme() == "wss";
  t.host = url.host().value_or("");
  t.port = url.port_or_default();
  t.target = url.path();
  // An empty but present query still adds its "?", while an absent one adds nothing.
  if (auto q = url.query()) {
    t.target += '?';
    t.target += *q;
  }
  return t;
}

// A JSON object of string members in the given order (the direct requests' bodies).
std::string string_members(std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
  // The writer escapes the values, so quotes or backslashes in a password cannot break the JSON.
  json::TextWriter w;
  w.begin_object();
  for (const auto& [key, value] : members) {
    w.key(key);
    w.string(value);
  }
  w.end_object();
  return w.take();
}

// Runs a blocking call on the blocking pool and resumes on the caller's executor.
template <class F>
asio::awaitable<std::invoke_result_t<F>> run_blocking(asio::any_io_executor blocking, const F& f) {
  using R = std::invoke_result_t<F>;
  // The callable is copied into the task, which co_spawn keeps alive until it ends, so the call
  // does not depend on the caller's locals while it runs on the other thread.
  auto task = [f]() mutable -> asio::awaitable<R> { co_return f(); };
  R result = co_await asio::co_spawn(blocking, std::move(task), asio::use_awaitable);
  co_return result;
}

}  // namespace

// None means a 2xx status. Statuses not listed, such as 302 or 500, count as a server fault. 401
// and 403 give the same kind, so callers that must end the session on 401 look at the status
// itself.
std::optional<ErrorKind> error_for_status(unsigned status) {
  if (is_success(status)) return std::nullopt;
  switch (status) {
    case 400:
    case 422: return ErrorKind::Invalid;
    case 401:
    case 403: return ErrorKind::Unauthorized;
    case 404: return ErrorKind::NotFound;
    case 409: return ErrorKind::Conflict;
    case 429: return ErrorKind::RateLimited;
    default: return ErrorKind::Server;
  }
}

// Builds the shared state without sending a request or reading the credential store;
// restore_session does that. An HTTP client that cannot be set up is reported as Network.
ApiResult<ApiClient> ApiClient::create(asio::any_io_executor executor, asio::any_io_executor blocking,
                                       core::Url base_url, std::shared_ptr<const CredentialStore> credentials,
                                       ApiClientOptions options) {
  auto http = HttpClient::create(executor, options.http);
  if (!http) return std::unexpected(ErrorKind::Network);
  // The system CA roots are read on the blocking pool, once per process; a TLS
  // connection that comes first waits for that read without holding its thread.
  if (blocking) detail::start_system_ca_store_load(blocking);
  // The text is taken before base_url is moved into the state. It is also the source of the
  // credential key, so a different text form of the address would look up another stored entry.
  std::string text = base_url.href();
  auto state = std::shared_ptr<State>(new State{executor, std::move(blocking), std::move(base_url), std::move(text),
                                                std::move(*http), std::move(credentials), std::move(options.clock),
                                                FifoMutex(executor), std::nullopt});
  return ApiClient(std::move(state));
}

const core::Url& ApiClient::base_url() const { return state_->base_url; }
std::string ApiClient::base_url_text() const { return state_->base_text; }
const HttpClient& ApiClient::http_client() const { return state_->http; }
const ApiClock& ApiClient::clock() const { return state_->clock; }

// Resolves an API path against the base address; "auth/me" becomes "api/v1/auth/me". The relative
// text has no leading slash, so it is resolved below the base's path.
std::expected<core::Url, ErrorKind> ApiClient::join_api_url(std::string_view path) const {
  std::string relative = "api/v1/";
  relative += path;
  auto url = core::Url::parse(relative, &state_->base_url);
  // Paths are built from fixed text, identifiers and encoded query values; a failure
  // is an internal fault, reported as the server's.
  if (!url) return std::unexpected(ErrorKind::Server);
  return *url;
}

// Waits its turn and hands out the slot together with the guard, so the slot is reachable only
// while the lock is held.
asio::awaitable<SessionLock> ApiClient::lock_session() const {
  FifoMutex::Guard guard = co_await state_->mutex.lock();
  co_return SessionLock(std::move(guard), &state_->session);
}

// Assembles a request without sending it. A null `token` leaves out the authorization header, and
// a null `body` leaves out both body and content type.
std::expected<HttpRequest, ErrorKind> ApiClient::build_request(HttpMethod method, std::string_view path,
                                                               const core::SecretString* token,
                                                               const json::Value* body,
                                                               std::optional<std::chrono::milliseconds> timeout) const {
  auto url = join_api_url(path);
  if (!url) return std::unexpected(url.error());
  HttpRequest request;
  request.method = method;
  request.target = target_of(*url);
  request.timeout = timeout;
  if (token) {
    std::string value = "Bearer ";
    value += token->expose();
    request.headers.push_back({"authorization", std::move(value), true});
  }
  if (body) {
    request.body = json::to_text(*body);
    request.content_type = "application/json";
  }
  return request;
}

// Folds every transport failure into Network. An answer with an error status is still a success
// here, and the callers judge the status.
asio::awaitable<ApiResult<HttpResponse>> ApiClient::execute_request(HttpRequest request) const {
  auto answer = co_await state_->http.send(std::move(request));
  if (!answer) co_return std::unexpected(ErrorKind::Network);
  co_return std::move(*answer);
}

// Sends a request with a ready-made JSON body and no token refresh, for the sign-in calls that run
// while the session is being set up, renewed or ended. The body is moved out of the caller's
// string, so it can be sent only once.
asio::awaitable<ApiResult<HttpResponse>> ApiClient::send_direct(HttpMethod method, std::string_view path,
                                                                const core::SecretString* token,
                                                                std::string& body) const {
  auto request = build_request(method, path, token, nullptr, std::nullopt);
  if (!request) co_return std::unexpected(ErrorKind::Network);
  // An empty string means no body, so logout and the user query go out without a content type.
  if (!body.empty()) {
    request->body = std::move(body);
    request->content_type = "application/json";
  }
  auto answer = co_await execute_request(std::move(*request));
  co_return answer;
}

// The time by which token expiry is judged. With a server time of 10:00:00 read at monotonic
// second 500, second 560 gives 10:01:00. Without a session or a readable Date header, the local
// wall clock has to do.
core::Timestamp ApiClient::now_for(const SessionSlot& slot) const {
  if (slot && slot->clock) return server_now(*slot->clock, state_->clock.steady_now());
  return state_->clock.system_now();
}

// Returns the held token, or refreshes first. The caller must hold the lock, so that a second
// caller waits and then finds the new token instead of spending the refresh token again.
asio::awaitable<ApiResult<core::SecretString>> ApiClient::get_fresh_access_token(SessionLock& lock) const {
  SessionSlot& slot = lock.slot();
  if (!slot) co_return std::unexpected(ErrorKind::Unauthorized);
  // At time 100 a token that expires at 131 is used, while one that expires at 130 is refreshed,
  // because the comparison with 100 + 30 is strict.
  if (slot->access_expires_at > plus(now_for(slot), kAccessMargin)) co_return slot->access_token;
  auto fresh = co_await refresh_session(lock);
  co_return fresh;
}

// Decides whether a 401 came from an expired token and not from some other refusal. The time in
// the refusing answer is preferred to the session's older clock reading.
bool ApiClient::access_token_expired(const SessionSlot& slot, const HttpResponse& answer) const {
  if (!slot) return false;
  auto steady = state_->clock.steady_now();
  auto answer_clock = read_server_clock(answer.headers(), steady);
  core::Timestamp now = answer_clock ? server_now(*answer_clock, steady) : now_for(slot);
  // With expiry at 100, a time of 99 already counts as expired (99 + 1), and 98 does not.
  return slot->access_expires_at <= plus(now, kExpiredMargin);
}

// Sends one request with the session's token and returns the answer only for a 2xx status. The
// lock is held until the answer is returned, so requests follow one another up to that point; the
// body is read by the caller after the lock is gone.
asio::awaitable<ApiResult<ApiResponse>> ApiClient::send_authorized(const ApiRequest& request) const {
  SessionLock lock = co_await lock_session();
  auto token = co_await get_fresh_access_token(lock);
  if (!token) co_return std::unexpected(token.error());
  const json::Value* body = request.body ? &*request.body : nullptr;
  auto built = build_request(request.method, request.path, &*token, body, request.timeout);
  if (!built) co_return std::unexpected(ErrorKind::Network);
  auto answer = co_await execute_request(std::move(*built));
  if (!answer) co_return std::unexpected(answer.error());

  // Only a GET is repeated, because sending it again changes nothing on the server. Other methods,
  // and a 401 with a token that has not expired, go on to the 401 handling below.
  if (answer->status() == 401 && request.method == HttpMethod::Get && access_token_expired(lock.slot(), *answer)) {
    answer = std::unexpected(ErrorKind::Network);  // the first answer is dropped unread
    auto fresh = co_await refresh_session(lock);
    if (!fresh) co_return std::unexpected(fresh.error());
    // The first request was moved into the transport, so it is built again, now with the new
    // token. There is no third attempt.
    auto again = build_request(request.method, request.path, &*fresh, body, request.timeout);
    if (!again) co_return std::unexpected(ErrorKind::Network);
    answer = co_await execute_request(std::move(*again));
    if (!answer) co_return std::unexpected(answer.error());
  }

  unsigned status = answer->status();
  // A 401 that remains ends the session in memory and in the store. A failed deletion is reported
  // in place of Unauthorized, because the stored token may still be there. A 403 gives
  // Unauthorized too, but keeps the session.
  if (status == 401) {
    lock.slot().reset();
    auto deleted = co_await delete_stored_session();
    if (!deleted) co_return std::unexpected(deleted.error());
    co_return std::unexpected(ErrorKind::Unauthorized);
  }
  if (auto kind = error_for_status(status)) co_return std::unexpected(*kind);
  co_return ApiResponse{std::move(*answer)};
}

// Exchanges the refresh token for new tokens and returns a copy of the new access token. The
// caller holds the lock throughout. The session ends when the refresh token has expired, is
// refused, or its successor cannot be stored; other failures, such as a lost connection, leave it
// unchanged for a later attempt.
asio::awaitable<ApiResult<core::SecretString>> ApiClient::refresh_session(SessionLock& lock) const {
  SessionSlot& slot = lock.slot();
  if (!slot) co_return std::unexpected(ErrorKind::Unauthorized);

  // Captures by reference, which holds across the waits because both the lambda and the slot
  // outlive each call here.
  auto end_session = [this, &slot]() -> asio::awaitable<ErrorKind> {
    slot.reset();
    auto deleted = co_await delete_stored_session();
    co_return deleted ? ErrorKind::Unauthorized : deleted.error();
  };

  // An expired refresh token ends the session without asking the server.
  if (slot->refresh_expires_at <= now_for(slot)) {
    ErrorKind kind = co_await end_session();
    co_return std::unexpected(kind);
  }
  core::SecretString refresh_token = slot->refresh_token;
  auto refreshed = co_await post_refresh(refresh_token);
  if (!refreshed) {
    if (refreshed.error() != ErrorKind::Unauthorized) co_return std::unexpected(refreshed.error());
    ErrorKind kind = co_await end_session();
    co_return std::unexpected(kind);
  }
  // The new refresh token is stored before the slot takes it over, so a remembered session never
  // runs on a token the store does not hold. Sessions that are not remembered skip the store.
  if (slot->remembered) {
    auto stored = co_await store_refresh_token(refreshed->tokens.refresh_token);
    if (!stored) {
      // The server drops the tokens it has just issued; nothing of them stays here.
      auto ignored = co_await post_logout(refreshed->tokens.access_token);
      (void)ignored;
      slot.reset();
      auto deleted = co_await delete_stored_session();
      (void)deleted;
      co_return std::unexpected(ErrorKind::Vault);
    }
  }
  Tokens& tokens = refreshed->tokens;
  // The copy for the caller must be made before the token is moved into the slot. User and
  // `remembered` stay as they were.
  core::SecretString copy = tokens.access_token;
  slot->access_token = std::move(tokens.access_token);
  slot->refresh_token = std::move(tokens.refresh_token);
  slot->access_expires_at = tokens.access_expires_at;
  slot->refresh_expires_at = tokens.refresh_expires_at;
  slot->clock = refreshed->clock;
  co_return copy;
}

// Reads a body whatever the status. `ok` tells a failed read from an empty body, since both return
// an empty string.
asio::awaitable<std::string> read_whole_body(HttpResponse& answer, std::size_t limit, bool& ok) {
  auto body = co_await answer.read_all_limited(limit, kBodyTimeout);
  ok = body.has_value();
  if (!body) co_return std::string();
  co_return std::move(*body);
}

// Reads the body of a successful answer and holds it to `limit` bytes; an error status is returned
// as its kind without reading.
asio::awaitable<ApiResult<std::string>> read_body_limited(ApiResponse& answer, std::size_t limit) {
  if (auto kind = error_for_status(answer.http.status())) co_return std::unexpected(*kind);
  // A declared length above the limit is refused before any of the body is read; one equal to the
  // limit passes. Without a declared length, the limited read below does the check.
  if (auto declared = answer.http.content_length(); declared && *declared > limit) {
    co_return std::unexpected(ErrorKind::Server);
  }
  auto body = co_await answer.http.read_all_limited(limit, kBodyTimeout);
  if (!body) {
    co_return std::unexpected(body.error().kind == TransportErrorKind::TooLarge ? ErrorKind::Server
                                                                                 : ErrorKind::Network);
  }
  co_return std::move(*body);
}

// Sends the refresh token and returns the new tokens with the clock of that answer. It changes
// neither slot nor store, so refresh_session and restore_session can each decide what a failure
// means.
asio::awaitable<ApiResult<ApiClient::Refreshed>> ApiClient::post_refresh(const core::SecretString& refresh_token) const {
  std::string body = string_members({{"refresh_token", refresh_token.expose()}});
  auto answer = co_await send_direct(HttpMethod::Post, "auth/refresh", nullptr, body);
  if (!answer) co_return std::unexpected(ErrorKind::Network);
  // Read before the body, so that the monotonic anchor matches the Date header. If the body took 5
  // seconds and the anchor came after it, the server clock would run 5 seconds behind.
  std::optional<ServerClock> clock = read_server_clock(answer->headers(), state_->clock.steady_now());
  if (auto kind = error_for_status(answer->status())) co_return std::unexpected(*kind);
  ApiResponse response{std::move(*answer)};
  auto tokens = co_await read_json_response<Tokens>(response);
  if (!tokens) co_return std::unexpected(tokens.error());
  co_return Refreshed{std::move(*tokens), clock};
}

// Asks the server to drop the tokens. Local state is untouched, and the callers that clean up
// after another failure ignore the result.
asio::awaitable<ApiResult<void>> ApiClient::post_logout(const core::SecretString& access_token) const {
  std::string no_body;
  auto answer = co_await send_direct(HttpMethod::Post, "auth/logout", &access_token, no_body);
  if (!answer) co_return std::unexpected(ErrorKind::Network);
  if (auto kind = error_for_status(answer->status())) co_return std::unexpected(*kind);
  co_return ApiResult<void>{};
}

// Writes the token under the key of this server's address. A missing store and any store failure
// both give Vault.
asio::awaitable<ApiResult<void>> ApiClient::store_refresh_token(const core::SecretString& refresh_token) const {
  auto store = state_->credentials;
  std::string key = credential_key(state_->base_text);
  // Captures copies, including a share of the store, because the call runs on the blocking pool.
  auto call = [store, key, secret = refresh_token]() {
    return store ? store->store_credential(key, secret) : std::expected<void, ErrorKind>(std::unexpected(ErrorKind::Vault));
  };
  auto result = co_await run_blocking(state_->blocking, call);
  if (!result) co_return std::unexpected(ErrorKind::Vault);
  co_return ApiResult<void>{};
}

// Removes this server's stored token. It leaves the slot alone, so callers that end a session
// reset the slot themselves.
asio::awaitable<ApiResult<void>> ApiClient::delete_stored_session() const {
  auto store = state_->credentials;
  std::string key = credential_key(state_->base_text);
  auto call = [store, key]() {
    return store ? store->delete_credential(key) : std::expected<void, ErrorKind>(std::unexpected(ErrorKind::Vault));
  };
  auto result = co_await run_blocking(state_->blocking, call);
  if (!result) co_return std::unexpected(ErrorKind::Vault);
  co_return ApiResult<void>{};
}

// The view carries the user and the remembered flag but no tokens. An empty slot gives a view
// without an account.
AccountView ApiClient::clone_account(const SessionSlot& slot, std::string base_url_text) {
  AccountView view{std::move(base_url_text), std::nullopt};
  if (slot) view.account = SignedInAccount{slot->user, slot->remembered};
  return view;
}

asio::awaitable<AccountView> ApiClient::current_account() const {
  SessionLock lock = co_await lock_session();
  co_return clone_account(lock.slot(), state_->base_text);
}

// Signs in and fills the slot. The lock is held from the check to the end, so of two logins at
// once the second finds the first one's session and gets Conflict.
asio::awaitable<ApiResult<AccountView>> ApiClient::post_login(std::string_view username,
                                                              const core::SecretString& password, bool remember) const {
  SessionLock lock = co_await lock_session();
  if (lock.slot()) co_return std::unexpected(ErrorKind::Conflict);
  std::string body = string_members({{"username", username}, {"password", password.expose()}});
  auto answer = co_await send_direct(HttpMethod::Post, "auth/login", nullptr, body);
  if (!answer) co_return std::unexpected(ErrorKind::Network);
  std::optional<ServerClock> clock = read_server_clock(answer->headers(), state_->clock.steady_now());
  if (auto kind = error_for_status(answer->status())) co_return std::unexpected(*kind);
  ApiResponse response{std::move(*answer)};
  auto result = co_await read_json_response<protocol::LoginResult>(response);
  if (!result) co_return std::unexpected(result.error());
  auto installed = co_await install_session(lock, result->tokens, result->user, clock, remember);
  if (!installed) co_return std::unexpected(installed.error());
  co_return clone_account(lock.slot(), state_->base_text);
}

// Brings the store in line with `remember` first and fills the slot last. The store must work in
// both cases, for without remembering the deletion has to succeed.
asio::awaitable<ApiResult<void>> ApiClient::install_session(SessionLock& lock, Tokens& tokens, User& user,
                                                            std::optional<ServerClock> clock, bool remember) const {
  // Signing in without remembering also removes an older remembered sign-in.
  ApiResult<void> kept;
  if (remember) {
    kept = co_await store_refresh_token(tokens.refresh_token);
  } else {
    kept = co_await delete_stored_session();
  }
  // The server has already issued the tokens, so they are revoked there and the store is cleared
  // before the first error is returned. The slot is still empty at this point.
  if (!kept) {
    auto ignored = co_await post_logout(tokens.access_token);
    (void)ignored;
    auto deleted = co_await delete_stored_session();
    (void)deleted;
    co_return std::unexpected(kept.error());
  }
  // The values are matched to Session's fields by position.
  lock.slot() = Session{std::move(tokens.access_token), std::move(tokens.refresh_token), tokens.access_expires_at,
                        tokens.refresh_expires_at, std::move(user), clock, remember};
  co_return ApiResult<void>{};
}

// Signs in again from the stored refresh token. An existing session is returned as it is, and an
// empty store gives a view without an account, not an error. The slot is filled only after the
// last step has succeeded.
asio::awaitable<ApiResult<AccountView>> ApiClient::restore_session() const {
  SessionLock lock = co_await lock_session();
  if (lock.slot()) co_return clone_account(lock.slot(), state_->base_text);

  auto store = state_->credentials;
  std::string key = credential_key(state_->base_text);
  auto call = [store, key]() {
    return store ? store->load_credential(key)
                 : std::expected<std::optional<core::SecretString>, ErrorKind>(std::unexpected(ErrorKind::Vault));
  };
  auto stored = co_await run_blocking(state_->blocking, call);
  if (!stored) co_return std::unexpected(ErrorKind::Vault);
  if (!*stored) co_return clone_account(lock.slot(), state_->base_text);

  auto refreshed = co_await post_refresh(**stored);
  if (!refreshed) {
    // Only a refused token is deleted and reported as StoredSession. After a network or server
    // failure the entry stays, so the next start can try again.
    if (refreshed.error() != ErrorKind::Unauthorized) co_return std::unexpected(refreshed.error());
    auto deleted = co_await delete_stored_session();
    if (!deleted) co_return std::unexpected(deleted.error());
    co_return std::unexpected(ErrorKind::StoredSession);
  }
  Tokens& tokens = refreshed->tokens;
  // The new token replaces the stored one before the user is fetched, so a connection lost in
  // between does not leave the used token in the store.
  auto rotated = co_await store_refresh_token(tokens.refresh_token);
  if (!rotated) {
    auto ignored = co_await post_logout(tokens.access_token);
    (void)ignored;
    auto deleted = co_await delete_stored_session();
    (void)deleted;
    co_return std::unexpected(ErrorKind::Vault);
  }
  auto user = co_await fetch_current_user(tokens.access_token);
  if (!user) {
    // Unreachable: the stored entry keeps the rotated token for a later attempt.
    if (user.error() == ErrorKind::Network) co_return std::unexpected(ErrorKind::Network);
    auto ignored = co_await post_logout(tokens.access_token);
    (void)ignored;
    auto deleted = co_await delete_stored_session();
    (void)deleted;
    co_return std::unexpected(user.error());
  }
  // The last value marks the session as remembered, so later refreshes keep the stored token up to
  // date.
  lock.slot() = Session{std::move(tokens.access_token), std::move(tokens.refresh_token), tokens.access_expires_at,
                        tokens.refresh_expires_at, std::move(*user), refreshed->clock, true};
  co_return clone_account(lock.slot(), state_->base_text);
}

// Takes the token as a parameter because the slot is still empty while a session is being
// restored.
asio::awaitable<ApiResult<User>> ApiClient::fetch_current_user(const core::SecretString& access_token) const {
  std::string no_body;
  auto answer = co_await send_direct(HttpMethod::Get, "auth/me", &access_token, no_body);
  if (!answer) co_return std::unexpected(ErrorKind::Network);
  ApiResponse response{std::move(*answer)};
  auto user = co_await read_json_response<User>(response);
  co_return user;
}

// Ends the session locally whatever the server answers. Without a session there is nothing to
// confirm, but the stored entry is still deleted.
asio::awaitable<ApiResult<void>> ApiClient::logout_session() const {
  SessionLock lock = co_await lock_session();
  ApiResult<void> confirmed;
  if (lock.slot()) {
    auto token = co_await get_fresh_access_token(lock);
    if (token) {
      confirmed = co_await post_logout(*token);
    } else {
      confirmed = std::unexpected(token.error());
    }
  }
  lock.slot().reset();
  auto deleted = co_await delete_stored_session();
  if (!deleted) co_return std::unexpected(deleted.error());
  // Unauthorized means the server no longer accepts the session, which is as good as a logout.
  // Otherwise OfflineLogout says that the local sign-out is done but the server did not confirm
  // it.
  if (confirmed || confirmed.error() == ErrorKind::Unauthorized) co_return ApiResult<void>{};
  co_return std::unexpected(ErrorKind::OfflineLogout);
}

// Needs neither session nor lock, since the setup code stands in for a sign-in. It does not sign
// the user in.
asio::awaitable<ApiResult<void>> ApiClient::setup_password(const core::SecretString& setup_code,
                                                           const core::SecretString& new_password) const {
  std::string body = string_members({{"setup_code", setup_code.expose()}, {"password", new_password.expose()}});
  auto answer = co_await send_direct(HttpMethod::Post, "auth/password/setup", nullptr, body);
  if (!answer) co_return std::unexpected(ErrorKind::Network);
  if (auto kind = error_for_status(answer->status())) co_return std::unexpected(*kind);
  co_return ApiResult<void>{};
}

// Changes the password with the current session's token. Success and 401 both end the session;
// other statuses and a failed connection leave it in place.
asio::awaitable<ApiResult<void>> ApiClient::change_password(const core::SecretString& current_password,
                                                            const core::SecretString& new_password) const {
  SessionLock lock = co_await lock_session();
  auto token = co_await get_fresh_access_token(lock);
  if (!token) co_return std::unexpected(token.error());
  std::string body =
      string_members({{"previous_password", current_password.expose()}, {"password", new_password.expose()}});
  auto answer = co_await send_direct(HttpMethod::Post, "auth/password/change", &*token, body);
  if (!answer) co_return std::unexpected(ErrorKind::Network);
  unsigned status = answer->status();
  if (is_success(status) || status == 401) {
    // After a change the operator signs in again with the new password.
    lock.slot().reset();
    auto deleted = co_await delete_stored_session();
    if (!deleted) co_return std::unexpected(deleted.error());
    if (status == 401) co_return std::unexpected(ErrorKind::Unauthorized);
    co_return ApiResult<void>{};
  }
  // The dereference is sound because 2xx has been handled above, and error_for_status gives none
  // only for 2xx.
  co_return std::unexpected(*error_for_status(status));
}

}  // namespace quarn::sender_client
