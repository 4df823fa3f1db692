/*
 * Exercises the HTTP client over real loopback sockets, from the request bytes on the wire to
 * time-outs, cancellation, pooling, TLS checks and body limits. A test starts a scripted peer,
 * runs a coroutine through run_coroutine, sends with client.send or exchange, and then compares
 * the client's result with what the peer recorded. StandInServer plays an ordinary server over
 * HTTP or HTTPS, while HostilePeer sends raw bytes that may never end. The system CA roots are
 * state of the whole process, so the tests about reading them run their checks in a fresh process
 * and report through its exit status.
 */
#include "quarn/sender_client/http_transport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <thread>
#include <optional>
#include <string>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>

#include "http_connection.hpp"
#include "quarn/sender_client/api_client.hpp"
#include "quarn/sender_client/credential_store.hpp"
#include "quarn/sender_client/tls_client.hpp"
#include "quarn/test_support/hostile_peer.hpp"
#include "quarn/test_support/stand_in_server.hpp"
#include "quarn/test_support/test_ca.hpp"

namespace quarn::sender_client {
namespace {

using namespace std::chrono_literals;
using test_support::HostileOutcome;
using test_support::HostilePeer;
using test_support::HostileScript;
using test_support::RecordedRequest;
using test_support::ScriptedResponse;
using test_support::StandInServer;
using test_support::StandInServerOptions;
using test_support::TestCa;

// Generous: these bound only a broken implementation, they measure nothing.
constexpr auto kLongTimeout = std::chrono::milliseconds(20s);

// Runs a coroutine body on a fresh io_context until it and everything it started ends.
template <class Body>
void run_coroutine(Body&& body) {
  asio::io_context io;
  std::exception_ptr failure;
  // The closure behind body must outlive the coroutine that reads its captures. It does, because
  // it belongs to the caller's full expression and io.run below returns before that ends.
  asio::co_spawn(io, body(io.get_executor()), [&](std::exception_ptr e) { failure = e; });
  io.run();
  // An exception cannot leave through the completion handler in a useful way, so it is kept and
  // thrown again here, in the test's own call, where GoogleTest reports it.
  if (failure) std::rethrow_exception(failure);
}

HttpClientOptions client_options(const std::string& ca_pem = TestCa::shared().certificate_pem()) {
  HttpClientOptions options;
  options.user_agent = "Vestralink-Quarn/1.5.4";
  options.extra_ca_pem = ca_pem;
  return options;
}

// Throws on failure so that tests need no check of their own. Inside a coroutine the exception
// reaches the test through run_coroutine.
HttpClient make_client(asio::any_io_executor executor, HttpClientOptions options = client_options()) {
  auto client = HttpClient::create(std::move(executor), std::move(options));
  if (!client) throw std::runtime_error(client.error().detail);
  return std::move(*client);
}

// Scheme, host and port come from the server, which lets one test body serve both HTTP and HTTPS.
// The time-out keeps the default of HttpRequest unless the test sets one.
HttpRequest request_to(const StandInServer& server, std::string target,
                       HttpMethod method = HttpMethod::Get) {
  HttpRequest request;
  request.method = method;
  request.target = HttpTarget{server.tls(), server.host(), server.port(), std::move(target)};
  return request;
}

// Holds copies of what the response offered, so it can be examined after the response object and
// its connection are gone.
struct Exchange {
  unsigned status = 0;
  HttpHeaders headers;
  std::optional<std::uint64_t> content_length;
  std::string body;
};

// Sends and reads the whole body under a limit.
asio::awaitable<std::expected<Exchange, TransportError>> exchange(HttpClient& client, HttpRequest request,
                                                                 std::size_t limit = 1 << 20) {
  auto sent = co_await client.send(std::move(request));
  if (!sent) co_return std::unexpected(sent.error());
  Exchange out;
  out.status = sent->status();
  out.headers = sent->headers();
  out.content_length = sent->content_length();
  // The body has a time limit of its own, separate from request.timeout, which governs send. The
  // limit defaults to 1 MiB, and a longer body gives an error instead of a cut-off text.
  auto body = co_await sent->read_all_limited(limit, kLongTimeout);
  if (!body) co_return std::unexpected(body.error());
  out.body = std::move(*body);
  co_return out;
}

// Port 0 makes the kernel choose a free port, and closing the acceptor leaves nobody listening on
// it. Nothing reserves the number afterwards, so it suits a connection attempt made soon after and
// nothing longer.
std::uint16_t closed_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = acceptor.local_endpoint().port();
  acceptor.close();
  return port;
}

// ---- over plain HTTP and HTTPS alike ----

class HttpTransportBothSchemes : public ::testing::TestWithParam<bool> {
 protected:
  // Each test gets a new server, so request counts and connection ids start afresh. GetParam can
  // be used in a member initializer because GoogleTest sets the parameter before it constructs the
  // fixture.
  StandInServer server{StandInServerOptions{.tls = GetParam()}};
};

INSTANTIATE_TEST_SUITE_P(Schemes, HttpTransportBothSchemes, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Https" : "Http"; });

TEST_P(HttpTransportBothSchemes, GetSendsExactlyTheRequestLineHostAgentAndHeaders) {
  server.route("GET", "/api/v1/things", [](const RecordedRequest&) {
    auto response = ScriptedResponse::json(200, R"({"ok":true})");
    response.headers.emplace_back("X-Trace", "abc");
    return response;
  });
  run_coroutine([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto client = make_client(ex);
    // The query is already percent-encoded and must arrive exactly so: %20 is neither decoded nor
    // encoded a second time.
    auto request = request_to(server, "/api/v1/things?page=2&q=a%20b");
    request.headers.push_back({"Accept", "application/json"});
    // The third field marks the value as sensitive. That keeps it out of error texts but must not
    // change what is sent, as the check of the recorded header shows.
    request.headers.push_back({"Authorization", "Bearer tok", true});
    auto result = co_await exchange(client, std::move(request));
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().detail);
    if (!result) co_return;
    EXPECT_EQ(result->status, 200u);
    EXPECT_EQ(result->body, R"({"ok":true})");
    // The body {"ok":true} is 11 bytes long: two braces, four for the quoted name, one colon and
    // four for the value.
    EXPECT_EQ(result->content_length, 11u);
    EXPECT_EQ(result->headers.find("x-trace"), "abc");  // case-insensitive lookup
    EXPECT_EQ(result->headers.find("CONTENT-TYPE"), "application/json");
    EXPECT_FALSE(result->headers.find("missing").has_value());
  });
  // Must be an ASSERT, since front() on an empty log is undefined. It also comes after
  // run_coroutine, in the plain function, where ASSERT is allowed.
  ASSERT_EQ(server.request_count(), 1u);
  const RecordedRequest got = server.requests().front();
  EXPECT_EQ(got.method, "GET");
  EXPECT_EQ(got.target, "/api/v1/things?page=2&q=a%20b");
  EXPECT_TRUE(got.raw.starts_with("GET /api/v1/things?page=2&q=a%20b HTTP/1.1\r\n")) << got.raw;
  EXPECT_TRUE(got.raw.ends_with("\r\n\r\n")) << got.raw;  // no body on a GET
  EXPECT_EQ(got.header("host"), fmt::format("127.0.0.1:{}", server.port()));
  EXPECT_EQ(got.header("user-agent"), "Vestralink-Quarn/1.5.4");
  EXPECT_EQ(got.header("accept"), "application/json");
  EXPECT_EQ(got.header("authorization"), "Bearer tok");
  // A GET without a body must not announce a length either, not even 0.
  EXPECT_FALSE(got.header("content-length").has_value());
}

TEST_P(HttpTransportBothSchemes, PostSendsBodyWithContentTypeAndLength) {
  server.route("POST", "/api/v1/auth/login", [](const RecordedRequest& r) {
    return ScriptedResponse::json(200, r.body);
  });
  const std::string body = R"({"username":"anna","password":"geheim"})";
  run_coroutine([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto client = make_client(ex);
    auto request = request_to(server, "/api/v1/auth/login", HttpMethod::Post);
    request.body = body;
    request.content_type = "application/json";
    // A user agent set on the request takes the place of the one from the client options, as the
    // last check below confirms.
    request.user_agent = "Other/1.0";
    auto result = co_await exchange(client, std::move(request));
    EXPECT_TRUE(result.has_value());
    if (result) {
      EXPECT_EQ(result->body, body);
    }
  });
  ASSERT_EQ(server.request_count(), 1u);
  const RecordedRequest got = server.requests().front();
  EXPECT_TRUE(got.raw.starts_with("POST /api/v1/auth/login HTTP/1.1\r\n"));
  // The body has to follow the blank line directly and end the request, with no line break added
  // behind it.
  EXPECT_TRUE(got.raw.ends_with("\r\n\r\n" + body)) << got.raw;
  EXPECT_EQ(got.body, body);
  EXPECT_EQ(got.header("content-type"), "application/json");
  EXPECT_EQ(got.header("content-length"), std::to_string(body.size()));
  EXPECT_EQ(got.header("user-agent"), "Other/1.0");
}

TEST_P(HttpTransportBothSchemes, StatusCodesPassThroughAndRedirectsAreNotFollowed) {
  struct Case {
    unsigned status;
    std::string body;
  };
  const Case cases[] = {{200, "fine"}, {204, ""}, {302, "moved"}, {404, "not here"}, {500, "broken"}};
  for (const auto& c : cases) {
    // The case is captured by value, since the server keeps the handler for longer than the loop
    // variable lives.
    server.route("GET", fmt::format("/status/{}", c.status), [c](const RecordedRequest&) {
      auto response = ScriptedResponse::text(c.status, c.body);
      if (c.status == 302) response.headers.emplace_back("Location", "/elsewhere");
      return response;
    });
  }
  // The redirect's goal really exists and answers 200. A client that followed it would return
  // "followed" and leave a request in the log, so both checks can notice it.
  server.route("GET", "/elsewhere", [](const RecordedRequest&) { return ScriptedResponse::text(200, "followed"); });
  run_coroutine([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto client = make_client(ex);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.status);
      auto result = co_await exchange(client, request_to(server, fmt::format("/status/{}", c.status)));
      EXPECT_TRUE(result.has_value());
      if (!result) continue;
      EXPECT_EQ(result->status, c.status);
      EXPECT_EQ(result->body, c.body);
      if (c.status == 302) {
        EXPECT_EQ(result->headers.find("location"), "/elsewhere");
      }
    }
  });
  for (const auto& r : server.requests()) EXPECT_NE(r.target, "/elsewhere");
  // Five cases, five requests: an error status such as 500 does not make the client send again.
  EXPECT_EQ(server.request_count(), std::size(cases));
}

// To the transport an error status is an answer like any other. It arrives as a value with status
// 404, not as a TransportError.
TEST_P(HttpTransportBothSchemes, UnmatchedRouteIs404) {
  run_coroutine([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto client = make_client(ex);
    auto result = co_await exchange(client, request_to(server, "/nowhere"));
    EXPECT_TRUE(result.has_value());
    if (result) {
      EXPECT_EQ(result->status, 404u);
    }
  });
}

TEST_P(HttpTransportBothSchemes, StalledServerGivesTimeout) {
  server.route("GET", "/stall-before-head", [](const RecordedRequest&) {
    ScriptedResponse r;
    r.stall_before_head = true;
    return r;
  });
  server.route("GET", "/stall-after-head", [](const RecordedRequest&) {
    // The head announces 100 bytes of which none follow, so send succeeds and only the reading of
    // the body can run out of time.
    auto r = ScriptedResponse::sized(100);
    r.stall_after_head = true;
    return r;
  });
  run_coroutine([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto client = make_client(ex);
    auto request = request_to(server, "/stall-before-head");
    // Short because this time-out is meant to expire, unlike kLongTimeout, which should never be
    // reached.
    request.timeout = 300ms;
    auto sent = co_await client.send(std::move(request));
    EXPECT_FALSE(sent.has_value());
    if (!sent) {
      EXPECT_EQ(sent.error().kind, TransportErrorKind::Timeout) << sent.error().detail;
    }

    // The head arrives; the body read has its own time-out.
    auto second = co_await client.send(request_to(server, "/stall-after-head"));
    EXPECT_TRUE(second.has_value());
    if (!second) co_return;
    EXPECT_EQ(second->content_length(), 100u);
    auto piece = co_await second->read_piece(300ms);
    EXPECT_FALSE(piece.has_value());
    if (!piece) {
      EXPECT_EQ(piece.error().kind, TransportErrorKind::Timeout);
    }
    // A failed body stays failed.
    auto again = co_await second->read_all_limited(1000, 300ms);
    EXPECT_FALSE(again.has_value());
  });
}

TEST_P(HttpTransportBothSchemes, BodyLimits) {
  constexpr std::size_t kLimit = 100'000;  // above one piece, so the limit spans reads
  struct Case {
    const char* name;
    std::size_t size;
    bool chunked;
    bool close_delimited;
    bool stall_after_head;
    std::optional<std::uint64_t> declared;
    bool ok;
  };
  // The limit is inclusive: 100,000 bytes pass and 100,001 fail. The sizes are tried with each way
  // of marking the end of a body: a declared length, chunks, and the closing of the connection.
  const Case cases[] = {
      {"exactly-the-limit", kLimit, false, false, false, std::nullopt, true},
      {"exactly-the-limit-chunked", kLimit, true, false, false, std::nullopt, true},
      {"empty", 0, false, false, false, std::nullopt, true},
      {"exactly-the-limit-close-delimited", kLimit, false, true, false, std::nullopt, true},
      // The server announces limit + 1 and then sends nothing: only a check of the
      // declared length before reading ends this call (else it would time out).
      {"declared-above-limit", 0, false, false, true, kLimit + 1, false},
      {"chunked-above-limit", kLimit + 1, true, false, false, std::nullopt, false},
      {"close-delimited-above-limit", kLimit + 1, false, true, false, std::nullopt, false},
  };
  for (const auto& c : cases) {
    server.route("GET", fmt::format("/body/{}", c.name), [c](const RecordedRequest&) {
      auto r = ScriptedResponse::sized(c.size);
      r.chunked = c.chunked;
      // 100,000 bytes make 14 full chunks and one of 2,000, so the total must be kept across
      // chunks. The bytes of the chunk framing must not count, or the body at the limit would
      // fail.
      r.chunk_size = 7000;
      // Without a declared length and without chunks, the end of the connection is the end of the
      // body. The excess can then be noticed only while reading.
      r.omit_content_length = c.close_delimited;
      r.stall_after_head = c.stall_after_head;
      r.declared_length = c.declared;
      return r;
    });
  }
  run_coroutine([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto client = make_client(ex);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      auto sent = co_await client.send(request_to(server, fmt::format("/body/{}", c.name)));
      EXPECT_TRUE(sent.has_value());
      if (!sent) continue;
      auto body = co_await sent->read_all_limited(kLimit, kLongTimeout);
      EXPECT_EQ(body.has_value(), c.ok);
      if (body) {
        EXPECT_EQ(body->size(), c.size);
        // Comparing the contents, not just the size, also catches pieces that were joined in the
        // wrong order or read twice.
        EXPECT_EQ(*body, ScriptedResponse::sized(c.size).body);
        EXPECT_TRUE(sent->body_complete());
      } else {
        EXPECT_EQ(body.error().kind, TransportErrorKind::TooLarge) << body.error().detail;
      }
    }
  });
}

TEST_P(HttpTransportBothSchemes, ChunkedBodyReadPieceByPiece) {
  const std::string text = ScriptedResponse::sized(150'000).body;
  server.route("GET", "/stream", [](const RecordedRequest&) {
    auto r = ScriptedResponse::sized(150'000);
    r.chunked = true;
    r.chunk_size = 10'000;
    return r;
  });
  run_coroutine([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto client = make_client(ex);
    auto sent = co_await client.send(request_to(server, "/stream"));
    EXPECT_TRUE(sent.has_value());
    if (!sent) co_return;
    // A chunked answer does not say its length in advance, so the caller must be told that it is
    // unknown, not that it is 0.
    EXPECT_FALSE(sent->content_length().has_value());
    std::string all;
    int pieces = 0;
    while (true) {
      auto piece = co_await sent->read_piece(kLongTimeout);
      EXPECT_TRUE(piece.has_value());
      // Two layers have to be told apart: an error in the outer expected means that the read
      // failed, an empty inner optional means that the body ended in good order.
      if (!piece || !*piece) break;
      EXPECT_FALSE((*piece)->empty());
      EXPECT_LE((*piece)->size(), 64u * 1024);
      all += **piece;
      ++pieces;
    }
    EXPECT_EQ(all, text);
    // A piece holds at most 65,536 bytes, and two of them hold 131,072, which is less than
    // 150,000. At least three pieces are therefore needed, however the bytes arrive.
    EXPECT_GE(pieces, 3);
    EXPECT_TRUE(sent->body_complete());
    // After the end, further reads keep saying "end".
    auto after = co_await sent->read_piece(kLongTimeout);
    EXPECT_TRUE(after.has_value() && !after->has_value());
  });
}

TEST_P(HttpTransportBothSchemes, KeepAliveReusesOneConnection) {
  server.route("GET", "/a", [](const RecordedRequest&) { return ScriptedResponse::text(200, "one"); });
  server.route("GET", "/b", [](const RecordedRequest&) { return ScriptedResponse::text(200, "two"); });
  server.route("GET", "/close", [](const RecordedRequest&) {
    auto r = ScriptedResponse::text(200, "bye");
    r.close_after = true;
    return r;
  });
  run_coroutine([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto client = make_client(ex);
    auto first = co_await exchange(client, request_to(server, "/a"));
    EXPECT_TRUE(first.has_value());
    // The connection returns to the pool once the body has been read to its end; the unread case
    // further down shows the opposite.
    EXPECT_EQ(client.idle_connection_count(), 1u);
    auto second = co_await exchange(client, request_to(server, "/b"));
    EXPECT_TRUE(second.has_value());
    if (second) {
      EXPECT_EQ(second->body, "two");
    }
    // Still one accepted connection after two requests, which proves the reuse from the server's
    // side.
    EXPECT_EQ(server.accepted_connections(), 1u);

    // The server asks to close: the connection is not kept.
    auto third = co_await exchange(client, request_to(server, "/close"));
    EXPECT_TRUE(third.has_value());
    EXPECT_EQ(client.idle_connection_count(), 0u);

    // A body left unread: the connection is dropped, not pooled.
    auto unread = co_await client.send(request_to(server, "/a"));
    EXPECT_TRUE(unread.has_value());
    EXPECT_EQ(server.accepted_connections(), 2u);
    // Overwriting the result destroys the response it held while its body is unread. Had that
    // connection been pooled, the old body would stand in front of the next answer.
    unread = std::unexpected(TransportError{TransportErrorKind::Cancelled, ""});
    EXPECT_EQ(client.idle_connection_count(), 0u);
    auto fourth = co_await exchange(client, request_to(server, "/b"));
    EXPECT_TRUE(fourth.has_value());
    EXPECT_EQ(server.accepted_connections(), 3u);
  });
  const auto log = server.requests();
  ASSERT_EQ(log.size(), 5u);
  // The first three requests share connection 1. The unread one opened the second connection and
  // the last one the third, which fits the counts checked above.
  EXPECT_EQ(log[0].connection_id, log[1].connection_id);
  EXPECT_EQ(log[1].connection_id, log[2].connection_id);
}

TEST_P(HttpTransportBothSchemes, ReusedConnectionClosedBeforeAnsweringIsRetriedOnce) {
  // The second request on the first connection is dropped unanswered, as a server does
  // with an idle connection it is closing; the client resends on a fresh connection.
  auto seen_on_first = std::make_shared<std::atomic<int>>(0);
  server.route("GET", "/flaky", [seen_on_first](const RecordedRequest& r) {
    // The counter moves only for connection 1, because && skips the increment otherwise. The first
    // request there sees 0 and is answered, the second sees 1 and is dropped, and the resend
    // arrives on connection 2 and is answered.
    if (r.connection_id == 1 && (*seen_on_first)++ > 0) {
      ScriptedResponse drop;
      drop.close_without_answer = true;
      return drop;
    }
    return ScriptedResponse::text(200, fmt::format("conn {}", r.connection_id));
  });
  run_coroutine([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto client = make_client(ex);
    auto first = co_await exchange(client, request_to(server, "/flaky"));
    EXPECT_TRUE(first.has_value());
    auto second = co_await exchange(client, request_to(server, "/flaky"));
    EXPECT_TRUE(second.has_value()) << (second ? "" : second.error().detail);
    if (second) {
      EXPECT_EQ(second->body, "conn 2");
    }
  });
  // Two exchanges and one resend make three requests. A resend on the old connection or a second
  // resend would change one of these two counts.
  EXPECT_EQ(server.request_count(), 3u);
  EXPECT_EQ(server.accepted_connections(), 2u);
}

// On a fresh connection a lost answer cannot be put down to an idle connection being closed. The
// server may have acted on the POST already, so a resend could do the work twice, and the caller
// gets a Receive error instead.
TEST_P(HttpTransportBothSchemes, FreshConnectionClosedWithoutAnswerIsNotRetried) {
  server.route("POST", "/drop", [](const RecordedRequest&) {
    ScriptedResponse drop;
    drop.close_without_answer = true;
    return drop;
  });
  run_coroutine([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto client = make_client(ex);
    auto request = request_to(server, "/drop", HttpMethod::Post);
    request.body = "x";
    auto sent = co_await client.send(std::move(request));
    EXPECT_FALSE(sent.has_value());
    if (!sent) {
      EXPECT_EQ(sent.error().kind, TransportErrorKind::Receive) << sent.error().detail;
    }
  });
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_P(HttpTransportBothSchemes, CancelledRequestEndsWithCancelled) {
  server.route("GET", "/stall", [](const RecordedRequest&) {
    ScriptedResponse r;
    r.stall_before_head = true;
    return r;
  });
  // Lives outside the coroutine so that it can be checked after the context has stopped. Empty
  // means that the task has not ended, which is different from a result that holds an error.
  std::optional<std::expected<HttpResponse, TransportError>> outcome;
  run_coroutine([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto client = make_client(ex);
    asio::cancellation_signal signal;
    // Takes what it needs as parameters and captures nothing. The request is moved into the
    // coroutine's frame, and the frame does not depend on the life of the closure.
    auto task = [](HttpClient& c, HttpRequest r,
                   std::optional<std::expected<HttpResponse, TransportError>>* out) -> asio::awaitable<void> {
      auto result = co_await c.send(std::move(r));
      out->emplace(std::move(result));
    };
    // Binding the slot to the completion handler is what connects the signal to the coroutine. The
    // slot belongs to signal, which therefore has to outlive the task.
    asio::co_spawn(ex, task(client, request_to(server, "/stall"), &outcome),
                   asio::bind_cancellation_slot(signal.slot(), [](std::exception_ptr) {}));
    // Cancel once the server holds the request (or earlier: either way the task must end).
    asio::steady_timer timer(ex);
    // Waits for at most 2000 steps of 5 ms, about 10 seconds, and gives the context back between
    // steps so that the request can make progress on the same thread.
    for (int i = 0; i < 2000 && server.request_count() == 0; ++i) {
      timer.expires_after(5ms);
      co_await timer.async_wait(asio::use_awaitable);
    }
    // A coroutine started by co_spawn reacts only to terminal cancellation by default, so a weaker
    // type would leave it waiting.
    signal.emit(asio::cancellation_type::terminal);
    // Let the task finish before the client and the signal go away.
    while (!outcome) {
      timer.expires_after(5ms);
      co_await timer.async_wait(asio::use_awaitable);
    }
  });
  ASSERT_TRUE(outcome.has_value());
  ASSERT_FALSE(outcome->has_value());
  EXPECT_EQ(outcome->error().kind, TransportErrorKind::Cancelled) << outcome->error().detail;
}

TEST_P(HttpTransportBothSchemes, SensitiveHeaderValueNeverInErrorDetail) {
  const std::string secret = "Bearer s3cr3t-t0ken-value";
  server.route("GET", "/stall", [](const RecordedRequest&) {
    ScriptedResponse r;
    r.stall_before_head = true;
    return r;
  });
  server.route("GET", "/drop", [](const RecordedRequest&) {
    ScriptedResponse r;
    r.close_without_answer = true;
    return r;
  });
  struct Case {
    const char* name;
    std::string target;
    std::uint16_t port;
    std::string value;
  };
  // Each case fails at another stage: waiting for the answer, losing the connection, connecting,
  // and checking the header before anything is written. Each stage writes its own error text, and
  // each could quote the header.
  const Case cases[] = {
      {"timeout", "/stall", server.port(), secret},
      {"dropped", "/drop", server.port(), secret},
      {"connect", "/", closed_port(), secret},
      {"invalid-value", "/", server.port(), secret + "\r\nX-Injected: 1"},
  };
  run_coroutine([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto client = make_client(ex);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      auto request = request_to(server, c.target);
      // Replaces the server's port for the connect case, where nobody listens. For the other cases
      // it is the same port again.
      request.target.port = c.port;
      request.timeout = 300ms;
      request.headers.push_back({"Authorization", c.value, true});
      auto sent = co_await client.send(std::move(request));
      EXPECT_FALSE(sent.has_value());
      if (!sent) {
        EXPECT_EQ(sent.error().detail.find("s3cr3t"), std::string::npos) << sent.error().detail;
        // The text must also not be empty, otherwise an error that says nothing at all would pass
        // the check above.
        EXPECT_FALSE(sent.error().detail.empty());
      }
    }
  });
  // The header with a line break never reached the wire.
  for (const auto& r : server.requests()) EXPECT_EQ(r.raw.find("X-Injected"), std::string::npos);
}

TEST_P(HttpTransportBothSchemes, RequestsThatCannotBeWrittenAreRefused) {
  struct Case {
    const char* name;
    HttpRequest request;
  };
  // Each case copies this good request and spoils one field, so a refusal can have only that one
  // cause.
  auto base = request_to(server, "/");
  auto bad_name = base;
  bad_name.headers.push_back({"Bad Name", "v"});
  auto bad_target = base;
  // The target is written between two spaces in the request line, so a space inside it would split
  // the line in the wrong place.
  bad_target.target.target = "/a b";
  auto relative_target = base;
  relative_target.target.target = "a";
  auto bad_host = base;
  // The host goes into the Host header, where a line break would start a header of its own.
  bad_host.target.host = "127.0.0.1\r\nX: y";
  auto own_length = base;
  // The transport writes Content-Length from the body. A second one from the caller could
  // contradict it and leave the server unsure where the request ends.
  own_length.headers.push_back({"Content-Length", "5"});
  const Case cases[] = {{"header name", bad_name},
                        {"target with space", bad_target},
                        {"relative target", relative_target},
                        {"host", bad_host},
                        {"content-length header", own_length}};
  run_coroutine([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto client = make_client(ex);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      auto sent = co_await client.send(c.request);
      EXPECT_FALSE(sent.has_value());
      if (!sent) {
        EXPECT_EQ(sent.error().kind, TransportErrorKind::Protocol);
      }
    }
  });
  // Refusal has to come before the request is sent: the server has seen none of the five.
  EXPECT_EQ(server.request_count(), 0u);
}

// A plain function with parameters, so the coroutine frame owns its executor and client and refers
// to nothing but the server. The line after send is reached only if the stalled request ends,
// which already counts as a failure.
asio::awaitable<void> send_to_stalled(const StandInServer* server, asio::any_io_executor ex) {
  auto client = make_client(ex);
  auto sent = co_await client.send(request_to(*server, "/stall"));
  ADD_FAILURE() << "the stalled request ended";
}

TEST(HttpTransport, DestroyingTheContextMidRequestIsClean) {
  for (bool tls : {false, true}) {
    // Declared outside the inner block, so the server outlives the context and the client's
    // connection closes while the server is still there.
    StandInServer server(StandInServerOptions{.tls = tls});
    server.route("GET", "/stall", [](const RecordedRequest&) {
      ScriptedResponse r;
      r.stall_before_head = true;
      return r;
    });
    {
      // Leaving the block with work still pending is the point of the test, so run() is not used,
      // as it would wait for ever. run_one_for handles one event or gives up after 50 ms, and the
      // loop can then look at the count.
      asio::io_context io;
      asio::co_spawn(io, send_to_stalled(&server, io.get_executor()), asio::detached);
      while (server.request_count() == 0) io.run_one_for(50ms);
      // The io_context goes away with the request still waiting for its answer: the
      // coroutine frame, client and connection are destroyed with it (checked by ASan).
    }
    EXPECT_EQ(server.request_count(), 1u);
  }
}

// ---- connection failures ----

TEST(HttpTransport, ClosedLoopbackPortGivesConnect) {
  // Connecting fails before any handshake could start, so the TLS case must report Connect as
  // well, not Tls.
  const auto port = closed_port();
  for (bool tls : {false, true}) {
    run_coroutine([&](asio::any_io_executor ex) -> asio::awaitable<void> {
      auto client = make_client(ex);
      HttpRequest request;
      request.target = HttpTarget{tls, "127.0.0.1", port, "/"};
      auto sent = co_await client.send(std::move(request));
      EXPECT_FALSE(sent.has_value());
      if (!sent) {
        EXPECT_EQ(sent.error().kind, TransportErrorKind::Connect) << sent.error().detail;
      }
    });
  }
}

TEST(HttpTransport, UnresolvableHostGivesResolve) {
  run_coroutine([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto client = make_client(ex);
    HttpRequest request;
    // A label longer than 63 bytes is no DNS name: the resolver refuses it on this
    // machine without sending a query anywhere.
    request.target = HttpTarget{false, std::string(64, 'a') + ".invalid", 80, "/"};
    auto sent = co_await client.send(std::move(request));
    EXPECT_FALSE(sent.has_value());
    if (!sent) {
      EXPECT_EQ(sent.error().kind, TransportErrorKind::Resolve) << sent.error().detail;
    }
  });
}

// A bad CA text is reported when the client is created and not at the first request. The context
// therefore never has to run.
TEST(HttpTransport, ExtraCaThatIsNoCertificateIsRefused) {
  asio::io_context io;
  auto client = HttpClient::create(io.get_executor(), client_options("not a certificate"));
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error().kind, TransportErrorKind::Tls);
}

// ---- descriptors ----

// The client's connections are close-on-exec, so a program the application starts
// (the file dialog) never holds one. Found by their peer: the server's port.
TEST(HttpTransport, ConnectionsAreCloseOnExec) {
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls);
    StandInServer server(StandInServerOptions{.tls = tls});
    server.route("GET", "/", [](const RecordedRequest&) { return ScriptedResponse::text(200, "hello"); });
    std::vector<int> inherited;
    int found = 0;
    run_coroutine([&](asio::any_io_executor ex) -> asio::awaitable<void> {
      auto client = make_client(ex);
      auto result = co_await exchange(client, request_to(server, "/"));
      EXPECT_TRUE(result);
      // The connection now waits in the idle pool.
      for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        // The entries of this folder are named after the descriptor numbers, so the file name is
        // the descriptor itself.
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_storage peer{};
        socklen_t size = sizeof peer;
        // The call fails for files, pipes and listening sockets, which are simply passed over.
        // This includes the descriptor the directory iterator itself holds.
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) continue;
        const std::uint16_t port =
            peer.ss_family == AF_INET    ? ntohs(reinterpret_cast<const sockaddr_in*>(&peer)->sin_port)
            : peer.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_port)
                                         : 0;
        // The server runs in this same process, so its end of the connection is listed too. There
        // the server's port is the local one, not the peer's, and only the client's end gets past
        // this line.
        if (port != server.port()) continue;
        ++found;
        if ((::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) inherited.push_back(fd);
      }
    });
    // Without this check the test would also pass if the loop had found no connection to look at.
    EXPECT_EQ(found, 1) << "the client's connection to the server was not found";
    EXPECT_TRUE(inherited.empty()) << inherited.size() << " connection(s) without close-on-exec";
  }
}

// ---- the system CA roots ----

// The checks of a test that runs in a fresh process: each failure says what it saw on
// standard error, and the process ends with their number.
struct FailedChecks {
  int count = 0;
  // Keeps going after a failure so that one run names each failed check. A caller whose next step
  // depends on the result has to return by itself.
  void operator()(bool ok, std::string_view what) {
    if (ok) return;
    ++count;
    fmt::print(stderr, "failed: {}\n", what);
  }
};

// A client of the stand-in server, made as the password commands make theirs: on the
// runtime thread's executor, with the blocking pool.
ApiResult<ApiClient> api_client_of(const StandInServer& server, asio::io_context& io, asio::thread_pool& blocking,
                                   std::string ca_pem) {
  // Each client gets a credential store of its own, so two clients made here share no sign-in. An
  // empty ca_pem leaves the client with the system roots only.
  ApiClientOptions options;
  options.http = client_options(std::move(ca_pem));
  return ApiClient::create(io.get_executor(), blocking.get_executor(),
                           core::Url::parse(fmt::format("https://127.0.0.1:{}/", server.port())).value(),
                           std::make_shared<MemoryCredentialStore>(), std::move(options));
}

// Runs in a fresh process, where nothing has read the roots yet. Returns the number of
// failed checks; each failure says what it saw on standard error.
int check_the_roots_are_read_once_off_the_clients_thread() {
  FailedChecks check;
  check(system_ca_store_facts().loads == 0, "the roots were read before any client");
  StandInServer server(StandInServerOptions{.tls = true});
  server.route("GET", "/", [](const RecordedRequest&) { return ScriptedResponse::text(200, "hello"); });
  asio::io_context io;  // stands for the runtime thread: this thread runs it
  // One thread is enough and makes the rule easy to check: a read on any thread other than this
  // one did not hold up the runtime thread.
  asio::thread_pool blocking(1);
  auto trusting_api = api_client_of(server, io, blocking, TestCa::shared().certificate_pem());
  auto system_only_api = api_client_of(server, io, blocking, "");
  check(trusting_api && system_only_api, "a client could not be created");
  if (!trusting_api || !system_only_api) return check.count;
  const SystemCaStoreFacts after_create = system_ca_store_facts();
  // The read may still be waiting or running at this point, in which case loaded_on is empty. Only
  // a read recorded for this very thread breaks the rule.
  check(!after_create.loaded_on || *after_create.loaded_on != std::this_thread::get_id(),
        "creating a client read the roots on its thread");
  std::optional<HttpClient> trusting(trusting_api->http_client());
  std::optional<HttpClient> system_only(system_only_api->http_client());

  std::optional<bool> trusted_ok;
  std::optional<TransportErrorKind> untrusted_failure;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto trusted = co_await exchange(*trusting, request_to(server, "/"));
        trusted_ok = trusted.has_value() && trusted->body == "hello";
        // Without the test CA in its own context, the server is not trusted: the extra
        // root never reached the shared store.
        auto untrusted = co_await exchange(*system_only, request_to(server, "/"));
        if (!untrusted) untrusted_failure = untrusted.error().kind;
      },
      asio::detached);
  io.run();
  // The two outcomes are optionals, so a coroutine that stopped before setting them fails here as
  // well instead of passing unnoticed.
  check(trusted_ok == true, "the request with the test CA failed");
  check(untrusted_failure == TransportErrorKind::Tls, "the request without the test CA was not refused by TLS");
  const SystemCaStoreFacts facts = system_ca_store_facts();
  // Two clients have sent requests by now, one with an extra root and one without, and both had to
  // make do with a single read.
  check(facts.loads == 1, fmt::format("the roots were read {} times", facts.loads));
  check(facts.loaded_on && *facts.loaded_on != std::this_thread::get_id(), "the roots were read on the client's thread");

  // Every context without an extra root shares the one store; one with an extra root
  // has its own; nothing reads the roots again.
  asio::ssl::context first(asio::ssl::context::tls_client);
  asio::ssl::context second(asio::ssl::context::tls_client);
  asio::ssl::context with_test_ca(asio::ssl::context::tls_client);
  check(configure_tls_client_context(first, "").has_value() && configure_tls_client_context(second, "").has_value() &&
            configure_tls_client_context(with_test_ca, TestCa::shared().certificate_pem()).has_value(),
        "a context could not be configured");
  // Compares the addresses of the stores: the same pointer means that the roots exist once in
  // memory, not that two copies look alike.
  check(SSL_CTX_get_cert_store(first.native_handle()) == SSL_CTX_get_cert_store(second.native_handle()),
        "two contexts hold two stores");
  check(SSL_CTX_get_cert_store(with_test_ca.native_handle()) != SSL_CTX_get_cert_store(first.native_handle()),
        "the extra root went into the shared store");
  check(SSL_CTX_get_verify_mode(first.native_handle()) == SSL_VERIFY_PEER, "peer verification is off");
  // Three more contexts were set up after the clients, and the counter still stands at 1.
  check(system_ca_store_facts().loads == 1, "configuring contexts read the roots again");
  return check.count;
}

TEST(HttpTransportCaRoots, ReadOnceOnTheBlockingPoolAndSharedByEveryClient) {
  // A fresh process of its own: the roots are process-wide, and a test that ran before
  // in this one may have read them.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The threadsafe style starts the test program anew for the child instead of only forking it, so
  // no state of earlier tests comes along. The number of failed checks becomes the exit status,
  // and only 0 passes.
  EXPECT_EXIT(std::exit(check_the_roots_are_read_once_off_the_clients_thread()), ::testing::ExitedWithCode(0), "");
}

// Runs in a fresh process. OpenSSL reads the roots from the file that SSL_CERT_FILE
// names; here a named pipe, so the read lasts until this function writes the roots into
// it. Meanwhile the thread that stands for the runtime thread starts another client,
// looks at the store and sends a request that waits for the roots, and its heartbeat
// has to keep beating: none of these may wait for the read. A context set up on a
// thread of its own meanwhile waits for the read and takes its roots.
int check_a_client_starts_while_the_roots_are_read() {
  FailedChecks check;
  // mkdtemp replaces the six X characters in the buffer itself, so it needs a string that can be
  // written to. Afterwards folder holds the real name.
  std::string folder = (std::filesystem::temp_directory_path() / "quarn-roots-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) {
    check(false, "no temporary folder");
    return check.count;
  }
  const std::string pipe = folder + "/roots.pem";
  if (::mkfifo(pipe.c_str(), 0600) != 0) {
    check(false, "no named pipe");
    return check.count;
  }
  // Before any thread starts: nothing else reads the environment yet.
  ::setenv("SSL_CERT_FILE", pipe.c_str(), 1);
  ::setenv("SSL_CERT_DIR", folder.c_str(), 1);

  StandInServer server(StandInServerOptions{.tls = true});
  server.route("GET", "/", [](const RecordedRequest&) { return ScriptedResponse::text(200, "hello"); });
  asio::io_context io;  // the runtime thread's
  asio::thread_pool blocking(1);

  // Counts on the runtime thread and is read on this one, hence atomic. If anything blocks the
  // runtime thread, the number stops growing.
  std::atomic<std::uint64_t> beats{0};
  std::atomic<bool> beating{true};
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(io);
        while (beating) {
          ++beats;
          timer.expires_after(1ms);
          co_await timer.async_wait(asio::use_awaitable);
        }
      },
      asio::detached);
  // Keeps io.run from returning while it has nothing to do, so that handlers posted later still
  // find a running thread. It is given up near the end.
  auto work = asio::make_work_guard(io);
  std::thread runtime([&io] { io.run(); });

  // The first client starts the read on the pool, which opens the pipe and waits there.
  std::optional<ApiResult<ApiClient>> first;
  // Created on the runtime thread, as that is the thread that must not be held up. The pool's only
  // thread then sits in the read until the pipe is filled.
  asio::post(io, [&] { first = api_client_of(server, io, blocking, TestCa::shared().certificate_pem()); });
  // Opening the pipe's other end without waiting succeeds once the read has opened it.
  int writer = -1;
  const auto opened_by = std::chrono::steady_clock::now() + kLongTimeout;
  while (writer < 0 && std::chrono::steady_clock::now() < opened_by) {
    writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer < 0) std::this_thread::sleep_for(1ms);
  }
  check(writer >= 0, "the roots were never read from the pipe");

  std::optional<ApiResult<ApiClient>> second;
  // Taken on the runtime thread directly after the second client was made. It must be 0: the
  // client came into being while the roots were still unread.
  std::optional<std::size_t> loads_meanwhile;
  std::atomic<std::uint64_t> beats_when_started{0};
  std::atomic<bool> started{false};
  bool request_ok = false;
  std::atomic<bool> request_done{false};
  asio::post(io, [&] {
    second = api_client_of(server, io, blocking, "");
    loads_meanwhile = system_ca_store_facts().loads;
    // Only one thread runs io, so this handler starts after the one that assigned first has
    // returned, and the optional is filled.
    if (*first) {
      asio::co_spawn(
          io,
          [&]() -> asio::awaitable<void> {
            HttpClient client = (*first)->http_client();
            auto answer = co_await exchange(client, request_to(server, "/"));
            // A plain bool is enough, since it is set before the atomic flag and is read only
            // after the runtime thread has been joined.
            request_ok = answer.has_value() && answer->body == "hello";
            request_done = true;
          },
          asio::detached);
    }
    // Has to be stored before started. The waiting loop looks at started first, and in the other
    // order it could compare with the initial 0 and accept beats from before the second client.
    beats_when_started = beats.load();
    started = true;
  });
  asio::ssl::context context(asio::ssl::context::tls_client);
  std::atomic<bool> context_done{false};
  bool context_ok = false;
  // This thread is allowed to wait: setting up a context directly needs the roots, so it blocks
  // until the read is over. The flag is set last, when the result is there.
  std::thread setup([&] {
    context_ok = configure_tls_client_context(context, "").has_value();
    context_done = true;
  });
  const auto beaten_by = std::chrono::steady_clock::now() + kLongTimeout;
  // Three beats after the start prove that the handler returned and the thread went on. If it was
  // started at beat 40, for example, the loop waits for beat 43, with the pipe still empty.
  while (!(started && beats >= beats_when_started + 3) && std::chrono::steady_clock::now() < beaten_by) {
    std::this_thread::sleep_for(1ms);
  }
  check(started && beats >= beats_when_started + 3,
        fmt::format("the runtime thread stood still while the roots were read: {} beats, the second client {}",
                    beats.load(), started ? "was started" : "was not started"));

  // The read ends with the pipe's roots.
  if (writer >= 0) {
    (void)::fcntl(writer, F_SETFL, 0);
    // O_NONBLOCK was needed only for opening. With the flag cleared just above, a full pipe makes
    // write wait for the reader instead of failing.
    const std::string pem = TestCa::shared().certificate_pem();
    std::size_t written = 0;
    while (written < pem.size()) {
      // write may take only part of the data, so the loop goes on from the offset reached. An
      // error leaves the loop, and the checks below then report what is lacking.
      const ssize_t n = ::write(writer, pem.data() + written, pem.size() - written);
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
    ::close(writer);
  }
  // Closing the pipe gave the reader its end of file, so the read can finish. Whatever waited for
  // the roots, the request and the context, now has up to 20 seconds to complete.
  const auto answered_by = std::chrono::steady_clock::now() + kLongTimeout;
  while (!(request_done && context_done) && std::chrono::steady_clock::now() < answered_by) {
    std::this_thread::sleep_for(1ms);
  }
  check(context_done, "the context set up during the read was never ready");
  // One that waits for ever is left to the end of this process.
  if (context_done) {
    // Joined only when the thread is known to have ended its work; otherwise this process would
    // hang here and never report the failed check.
    setup.join();
  } else {
    setup.detach();
  }
  // The order matters: the heartbeat must stop and the work guard must go before the join, because
  // either of them keeps io.run from returning.
  beating = false;
  work.reset();
  runtime.join();
  blocking.join();

  // The outer optional says that the handler ran, the inner result that the client was created.
  // Both have to hold.
  check(first && *first && second && *second, "a client could not be created");
  check(loads_meanwhile == 0U, "the roots were there before the pipe gave them");
  check(request_ok, "the request that waited for the roots failed");
  asio::ssl::context after(asio::ssl::context::tls_client);
  // One context was set up during the read and one after it. Equal store pointers show that the
  // waiting one took the shared roots and made no set of its own.
  check(context_ok && configure_tls_client_context(after, "").has_value() &&
            SSL_CTX_get_cert_store(context.native_handle()) == SSL_CTX_get_cert_store(after.native_handle()),
        "the context set up during the read did not get the shared roots");
  const SystemCaStoreFacts facts = system_ca_store_facts();
  // Two clients and two contexts asked for the roots, the first of them before the read was done,
  // and still there was only one read.
  check(facts.loads == 1, fmt::format("the roots were read {} times", facts.loads));
  std::filesystem::remove_all(folder);
  return check.count;
}

TEST(HttpTransportCaRoots, AThreadThatStartsAClientRunsOnWhileTheRootsAreRead) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Here the process of its own has a second use: the changed SSL_CERT_FILE and SSL_CERT_DIR end
  // with it and do not reach the other tests.
  EXPECT_EXIT(std::exit(check_a_client_starts_while_the_roots_are_read()), ::testing::ExitedWithCode(0), "");
}

// ---- TLS verification ----

struct TlsCase {
  const char* name;
  std::string client_ca;                       // PEM the client trusts besides the system roots
  std::optional<test_support::TestCertificate> server_certificate;  // default: localhost + loopback IPs
  std::string host;
  bool ok;
};

TEST(HttpTransport, TlsVerifiesCaAndHostName) {
  const TestCa& ca = TestCa::shared();
  const TlsCase cases[] = {
      {"test CA, IP literal", ca.certificate_pem(), std::nullopt, "127.0.0.1", true},
      {"test CA, localhost", ca.certificate_pem(), std::nullopt, "localhost", true},
      {"unknown CA", TestCa::unrelated().certificate_pem(), std::nullopt, "127.0.0.1", false},
      {"no extra CA", "", std::nullopt, "127.0.0.1", false},
      {"certificate for another name, IP", ca.certificate_pem(), ca.issue({"other.example"}, {}), "127.0.0.1", false},
      {"certificate for another name, localhost", ca.certificate_pem(), ca.issue({"other.example"}, {"127.0.0.1"}),
       "localhost", false},
      {"certificate for another IP", ca.certificate_pem(), ca.issue({"localhost"}, {"127.0.0.2"}), "127.0.0.1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The certificate is fixed when the server starts, so each case needs a server of its own.
    StandInServer server(StandInServerOptions{.tls = true, .certificate = c.server_certificate});
    server.route("GET", "/", [](const RecordedRequest&) { return ScriptedResponse::text(200, "hello"); });
    run_coroutine([&](asio::any_io_executor ex) -> asio::awaitable<void> {
      auto client = make_client(ex, client_options(c.client_ca));
      HttpRequest request;
      request.target = HttpTarget{true, c.host, server.port(), "/"};
      auto result = co_await exchange(client, std::move(request));
      EXPECT_EQ(result.has_value(), c.ok) << (result ? "" : result.error().detail);
      if (result) {
        EXPECT_EQ(result->body, "hello");
      }
      if (!result && !c.ok) {
        // The kind matters too: a refused certificate must be told apart from a server that cannot
        // be reached.
        EXPECT_EQ(result.error().kind, TransportErrorKind::Tls) << result.error().detail;
      }
    });
    // When verification fails, the request must not have been sent at all, because its headers may
    // carry credentials.
    EXPECT_EQ(server.request_count(), c.ok ? 1u : 0u);
  }
}

TEST(HttpTransport, Ipv6LiteralWithAndWithoutBrackets) {
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls);
    StandInServer server(StandInServerOptions{.tls = tls, .ipv6 = true});
    server.route("GET", "/", [](const RecordedRequest&) { return ScriptedResponse::text(200, "v6"); });
    run_coroutine([&](asio::any_io_executor ex) -> asio::awaitable<void> {
      auto client = make_client(ex);
      // A caller may give the address in either spelling. Connecting needs it without brackets,
      // the Host header needs it with them.
      for (const char* host : {"::1", "[::1]"}) {
        HttpRequest request;
        request.target = HttpTarget{tls, host, server.port(), "/"};
        auto result = co_await exchange(client, std::move(request));
        EXPECT_TRUE(result.has_value()) << host << ": " << (result ? "" : result.error().detail);
      }
    });
    // Both spellings must give the same header, with one pair of brackets. They separate the
    // colons of the address from the colon before the port.
    for (const auto& r : server.requests()) EXPECT_EQ(r.header("host"), fmt::format("[::1]:{}", server.port()));
  }
}

// ---- hostile peers: whatever a server sends, a request ends by its deadline and a
// body limit bounds what the client holds ----

HttpRequest request_to(const HostilePeer& peer, std::chrono::milliseconds timeout = kLongTimeout) {
  // The hostile peer speaks plain HTTP only, so no TLS layer stands between its bytes and the
  // parser. The time-out set here covers the head; body reads bring their own.
  HttpRequest request;
  request.target = HttpTarget{false, peer.host(), peer.port(), "/hostile"};
  request.timeout = timeout;
  return request;
}

std::string describe(const HostileOutcome& outcome) {
  return fmt::format("peer sent {} bytes, client left: {}, budget spent: {}", outcome.bytes_sent,
                     outcome.client_left, outcome.budget_spent);
}

// How the one connection to the peer ended; the client must be gone by now.
HostileOutcome outcome_of(const HostilePeer& peer) {
  // Waits, because the peer may notice the closed connection a little later than the client closes
  // it. If nothing comes, the wait is reported as failed and an empty outcome is returned, so
  // front() is not called on an empty list.
  EXPECT_TRUE(peer.wait_for_outcomes(1)) << "the connection to the peer did not end";
  const auto outcomes = peer.outcomes();
  return outcomes.empty() ? HostileOutcome{} : outcomes.front();
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(HttpTransport, OpenChunkFramingIsHeldToItsLimits) {
  using detail::kChunkLineLimit;
  using detail::kTrailerLimit;
  using detail::kTrailerLineLimit;
  std::string short_lines;  // a trailer of exactly kTrailerLimit bytes, the last line open
  while (short_lines.size() + 10 <= kTrailerLimit) short_lines += "X-T: abc\r\n";
  // Each line above is 10 bytes long, so fewer than 10 are left to fill. Padding with letters
  // reaches the limit exactly and leaves the last line without an end.
  short_lines.append(kTrailerLimit - short_lines.size(), 'a');
  struct Case {
    const char* name;
    // The raw bytes received but not yet used up, beginning at a chunk's framing. The function
    // under test judges them without a connection, so the exact limits can be tried byte by byte.
    std::string pending;
    bool within;
  };
  // The "1;" or "0;" takes 2 bytes of the line, so kChunkLineLimit - 2 letters fill it exactly and
  // one more letter is too many. Most cases come in such pairs around a limit.
  const Case cases[] = {
      {"nothing", "", true},
      {"a lone CR", "\r", true},
      {"chunk-size line at its limit", "1;" + std::string(kChunkLineLimit - 2, 'a'), true},
      {"chunk-size line above its limit", "1;" + std::string(kChunkLineLimit - 1, 'a'), false},
      {"the CRLF ending the chunk before is not counted", "\r\n1;" + std::string(kChunkLineLimit - 2, 'a'), true},
      {"last chunk's line at its limit", "0;" + std::string(kChunkLineLimit - 2, 'a') + "\r\nX: y", true},
      {"last chunk's line above its limit", "0;" + std::string(kChunkLineLimit - 1, 'a') + "\r\n", false},
      {"open trailer line at its limit", "\r\n0\r\n" + std::string(kTrailerLineLimit, 'x'), true},
      {"open trailer line above its limit", "0\r\n" + std::string(kTrailerLineLimit + 1, 'x'), false},
      {"ended trailer line above its limit", "0\r\n" + std::string(kTrailerLineLimit + 1, 'x') + "\r\nX: y", false},
      {"trailer at its limit", "0\r\n" + short_lines, true},
      {"trailer above its limit", "0\r\n" + short_lines + "a", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::chunk_framing_within_limits(c.pending), c.within) << c.name;
  }
}

TEST(HttpTransportHostilePeer, EndlessChunkFramingFailsTooLargeWithLittleRead) {
  constexpr std::size_t kLimit = 1 << 20;
  struct Case {
    const char* name;
    HostileScript script;
  };
  // The first three never finish their framing, so hardly any body arrives and a limit on the body
  // alone would not stop them. The last one names a chunk size beyond 1 MiB and must fail on that
  // number, before its bytes are collected.
  const Case cases[] = {
      {"chunk-size line whose extension never ends", HostileScript::endless_chunk_extension()},
      {"trailer lines without end", HostileScript::endless_trailer()},
      {"trailer line that never ends", HostileScript::endless_trailer_line()},
      // Refused on the announcement, not a parser fault (Protocol).
      {"chunk announced above the limit",
       {.opening = test_support::chunked_answer_head() + "fffffffff\r\n", .repeat = "a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostilePeer peer(c.script);
    run_coroutine([&](asio::any_io_executor ex) -> asio::awaitable<void> {
      auto client = make_client(ex);
      auto sent = co_await client.send(request_to(peer));
      EXPECT_TRUE(sent.has_value()) << (sent ? "" : sent.error().detail);
      if (!sent) co_return;
      // The long time-out makes sure that the end comes from a limit and not from the clock, which
      // would show as Timeout.
      auto body = co_await sent->read_all_limited(kLimit, kLongTimeout);
      EXPECT_FALSE(body.has_value());
      if (!body) {
        EXPECT_EQ(body.error().kind, TransportErrorKind::TooLarge) << body.error().detail;
      }
    });
    // The client let go long before the peer's budget: what it took is what the
    // transport may hold plus what the kernel buffered unread on the way.
    const HostileOutcome outcome = outcome_of(peer);
    EXPECT_TRUE(outcome.client_left) << describe(outcome);
    EXPECT_FALSE(outcome.budget_spent) << describe(outcome);
    // The allowance is the body limit of 1,048,576 bytes, the connection's own buffer and what the
    // kernel may hold unread. More than that would mean that the client went on reading after it
    // had enough.
    EXPECT_LE(outcome.bytes_sent, kLimit + detail::kConnectionBufferLimit + peer.unread_slack()) << describe(outcome);
  }
}

TEST(HttpTransportHostilePeer, InterimFloodFailsTheRequest) {
  HostilePeer peer(HostileScript::interim_flood());
  run_coroutine([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto client = make_client(ex);
    auto sent = co_await client.send(request_to(peer));
    EXPECT_FALSE(sent.has_value()) << "a final answer out of a flood of 100 Continue";
    if (!sent) {
      // A fast flood ends as a Protocol error, before the time-out. The same interim answers sent
      // slowly run into the Timeout case of the drip test.
      EXPECT_EQ(sent.error().kind, TransportErrorKind::Protocol) << sent.error().detail;
    }
  });
  const HostileOutcome outcome = outcome_of(peer);
  EXPECT_TRUE(outcome.client_left) << describe(outcome);
  EXPECT_FALSE(outcome.budget_spent) << describe(outcome);
}

TEST(HttpTransportHostilePeer, BodyReadEndsByItsDeadlineWithBytesWaiting) {
  // The whole answer (one-byte chunks without an end, every line within its limits) is
  // in the socket before the body read starts, and the read's deadline is already over.
  // A socket's own expiry never wins against bytes that are ready: it is the reader that
  // must end the read, whatever is still waiting.
  HostileScript script = HostileScript::chunk_extension_flood(100);
  script.budget = 48 * 1024;  // fits in the socket buffers, so the peer is done first
  HostilePeer peer(script);
  run_coroutine([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto client = make_client(ex);
    auto sent = co_await client.send(request_to(peer));
    EXPECT_TRUE(sent.has_value()) << (sent ? "" : sent.error().detail);
    if (!sent) co_return;
    // Waiting here blocks the only thread of the context, which does no harm as nothing else runs
    // on it. Afterwards the peer is known to have sent everything.
    const HostileOutcome outcome = outcome_of(peer);
    EXPECT_TRUE(outcome.budget_spent) << describe(outcome);
    // The peer's 48 KiB stay well below the 1 MiB limit, so the read cannot fail for its size.
    // Only the deadline, already over at 0 ms, is left as a reason.
    auto body = co_await sent->read_all_limited(1 << 20, 0ms);
    EXPECT_FALSE(body.has_value());
    if (!body) {
      EXPECT_EQ(body.error().kind, TransportErrorKind::Timeout) << body.error().detail;
    }
  });
}

TEST(HttpTransportHostilePeer, DripsEndWithTimeout) {
  struct Case {
    const char* name;
    HostileScript script;
    std::chrono::milliseconds head_timeout;
    bool head_arrives;  // then the body read (400 ms) must time out
  };
  // A new piece arrives every few milliseconds, so a time-out that started again with each read
  // would never expire. About 80 pieces can come within 400 ms, and the deadline has to hold for
  // the head or the body read as a whole.
  const Case cases[] = {
      {"head that never ends", HostileScript::drip("HTTP/1.1 200 OK\r\n", "X-Drip: a\r\n", 5ms), 400ms, false},
      {"interim answers", HostileScript::drip("", "HTTP/1.1 100 Continue\r\n\r\n", 5ms), 400ms, false},
      {"chunk-size line that never ends",
       HostileScript::drip(test_support::chunked_answer_head() + "1;ext=", "a", 2ms), kLongTimeout, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostilePeer peer(c.script);
    run_coroutine([&](asio::any_io_executor ex) -> asio::awaitable<void> {
      auto client = make_client(ex);
      const auto start = std::chrono::steady_clock::now();
      auto sent = co_await client.send(request_to(peer, c.head_timeout));
      // In the last case the head is complete and send must succeed; in the other two it never is.
      // Only the last one goes on to the body.
      EXPECT_EQ(sent.has_value(), c.head_arrives) << (sent ? "" : sent.error().detail);
      if (!sent) {
        EXPECT_EQ(sent.error().kind, TransportErrorKind::Timeout)
            << sent.error().detail << " after " << seconds_since(start) << " s";
        co_return;
      }
      if (!c.head_arrives) co_return;
      auto body = co_await sent->read_all_limited(1 << 20, 400ms);
      EXPECT_FALSE(body.has_value());
      if (!body) {
        EXPECT_EQ(body.error().kind, TransportErrorKind::Timeout)
            << body.error().detail << " after " << seconds_since(start) << " s";
      }
    });
    // The client was a local of the coroutine and is gone once run_coroutine returns, so the peer
    // must have seen the connection close.
    EXPECT_TRUE(outcome_of(peer).client_left);
  }
}

TEST(HttpTransportHostilePeer, WellFormedExtensionsAndTrailerDrippedAByteAtATimeAreRead) {
  // Every byte arrives on its own, so the framing checks see each partial line.
  HostilePeer peer(HostileScript::drip(test_support::chunked_answer_head() +
                                           "5;name=value;quoted=\"a b\"\r\nhello\r\n"
                                           "7\r\n, world\r\n"
                                           "0;last\r\nX-Checksum: abc\r\nX-Other: d\r\n\r\n",
                                       "", 1ms));
  run_coroutine([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto client = make_client(ex);
    auto result = co_await exchange(client, request_to(peer));
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().detail);
    if (result) {
      // The chunks of 5 and 7 bytes join to 12. The extensions, the quoted one with its space
      // included, and the two trailer lines are read past and must not appear in the body.
      EXPECT_EQ(result->body, "hello, world");
    }
  });
}
}  // namespace
}  // namespace quarn::sender_client
