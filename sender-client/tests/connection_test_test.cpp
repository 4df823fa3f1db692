/*
 * Runs the client's connection test against scripted peers and checks the result, the error kind
 * and what went over the wire. A Script tells play(), the server's half of the exchange, where to
 * deviate from a correct test; play() notes the client's messages in an Observed. The fixture
 * pairs a server, an Observed and an outcome in a Lane, drives the clients together on one
 * io_context, and stops the servers before a test looks at what was seen. Separate tests cover the
 * round-trip arithmetic, the socket address, and a raw peer that keeps sending during the opening
 * handshake.
 */
#include "quarn/sender_client/connection_test.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>

#include "quarn/core/json/json.hpp"
#include "quarn/sender_client/server_address.hpp"
#include "quarn/test_support/hostile_peer.hpp"
#include "quarn/test_support/stand_in_server.hpp"
#include "signed_in_client.hpp"
#include "quarn/test_support/test_ca.hpp"

namespace quarn::sender_client {
namespace {

using namespace std::chrono_literals;
using core::Timestamp;
using test_support::HostileOutcome;
using test_support::HostilePeer;
using test_support::HostileScript;
using test_support::RecordedRequest;
using test_support::ScriptedResponse;
using test_support::StandInServer;
using test_support::StandInServerOptions;
using test_support::WebSocketPeer;

using testkit::kNow;
using testkit::login_json;
constexpr std::string_view kSocketPath = "/api/v1/ingest/connection-test";
constexpr std::string_view kCapabilitiesPath = "/api/v1/capabilities";

// The points of the exchange at which the scripted server speaks.
enum class Stage { Ready, Pong, UploadReady, Uploaded, DownloadReady, Download, DownloadEnd };

// What the scripted server does wrong, if anything. Defaults play a correct test.
struct Script {
  // Labels the failure messages. The tests fill a Script with designated initializers, which C++
  // accepts only in declaration order, so moving a field here breaks their compilation.
  std::string name;
  // Sets both the advertised limit and the default download size: 256000 bit/s over 2000 ms is
  // 64000 bytes, which is max_bps / 4.
  std::uint64_t max_bps = 256000;
  std::string ready;  // empty: a correct "ready" for max_bps
  // Empty: answer with the id that was received.
  std::function<std::string(std::uint64_t id)> pong;
  // Receives the byte count the server added up; empty: report that count with 2000 ms.
  std::function<std::string(std::uint64_t bytes)> uploaded;
  std::vector<std::string> download;  // empty: max_bps / 4 zero bytes in 16384-byte blocks
  // Needed beside `download`, because an empty vector there already selects the default blocks.
  bool no_download = false;           // send no block at all
  // Receives the number of bytes sent; empty: report exactly that number.
  std::function<std::string(std::uint64_t bytes)> download_end;
  std::optional<Stage> stall_at;      // say nothing more from here on
  std::optional<Stage> ping_at;       // a web-socket ping instead of the message
  std::optional<Stage> drop_at;       // end the TCP connection without a close frame
  // A close frame with this code instead of the stage's message.
  std::optional<std::pair<Stage, std::uint16_t>> close_at;
  std::optional<std::pair<Stage, std::string>> replace;  // this text instead of the message
  // Handed to run_connection_test for this script's lane, for instance to shorten the exchange
  // limit.
  ConnectionTestSettings settings;
  std::optional<ErrorKind> expected;  // none: the test succeeds
};

// What the scripted server saw; read only after its server has stopped.
struct Observed {
  std::vector<std::string> texts;  // the client's text messages in order
  // Sizes of the client's binary messages in order of arrival.
  std::vector<std::size_t> upload_blocks;
  // Stays true when no block arrives, so a test that relies on it must also check upload_blocks.
  bool upload_all_zero = true;
  // Filled in once reading from the client has ended; empty means no close frame was seen, which
  // differs from 0, a close frame that carries no code.
  std::optional<std::uint16_t> client_close;
  bool handler_ran = false;
};

std::string zeros(std::size_t n) { return std::string(n, '\0'); }

std::vector<std::string> blocks_of(std::uint64_t total) {
  std::vector<std::string> blocks;
  // The last block takes the remainder: for 64000 the loop runs at 0, 16384, 32768 and 49152, and
  // the final step yields 64000 - 49152 = 14848 bytes. A total of 0 gives no blocks.
  for (std::uint64_t at = 0; at < total; at += 16384) blocks.push_back(zeros(std::min<std::uint64_t>(16384, total - at)));
  return blocks;
}

// Walks through the stages in protocol order: ready, five pings, upload, download, end. When a
// message is not delivered normally it still drains the client through finish(), so that later
// texts and the close code are recorded; when next_text() returns nothing, the close code is
// already stored and a plain return is enough.
void play(const Script& script, WebSocketPeer& peer, Observed& seen) {
  seen.handler_ran = true;
  // Says what the stage calls for, unless the script breaks it here; false ends the play.
  auto breaks = [&](Stage stage) {
    // Covers the four deviations that end the play. `replace` is not among them, so it has no
    // effect at Stage::Download, where blocks are sent instead of a text.
    return script.stall_at == stage || script.ping_at == stage || script.drop_at == stage ||
           (script.close_at && script.close_at->first == stage);
  };
  // Sends the stage's message or carries out the deviation set for it. The result is false after a
  // deviation that ends the play and also when the write itself fails, so callers treat both
  // alike. A replaced text still counts as said, and the play goes on to the next stage.
  auto say = [&](Stage stage, std::string text) {
    if (script.stall_at == stage) {
      peer.stall();
      return false;
    }
    if (script.ping_at == stage) {
      peer.ping();
      // Nothing follows the ping, so the client cannot get past this stage by ignoring it.
      peer.stall();
      return false;
    }
    if (script.drop_at == stage) {
      peer.drop();
      return false;
    }
    if (script.close_at && script.close_at->first == stage) {
      peer.close(script.close_at->second);
      return false;
    }
    if (script.replace && script.replace->first == stage) text = script.replace->second;
    return peer.write_text(text);
  };
  // Returns the client's next text message and books the binary messages that arrive before it as
  // upload blocks. Waiting for "upload_end" is therefore also what collects the upload.
  auto next_text = [&]() -> std::optional<std::string> {
    while (auto message = peer.read()) {
      if (message->text) {
        seen.texts.push_back(message->data);
        return message->data;
      }
      seen.upload_blocks.push_back(message->data.size());
      // Once a non-zero byte has been seen the flag stays false, whatever later blocks hold.
      seen.upload_all_zero = seen.upload_all_zero && message->data.find_first_not_of('\0') == std::string::npos;
    }
    // The code is asked for after read() has run dry, when the client's side of the conversation
    // is over.
    seen.client_close = peer.client_close_code();
    return std::nullopt;
  };
  // Reads until the connection ends, discarding the return values; the recording happens inside
  // next_text().
  auto finish = [&] {
    while (next_text()) {
    }
  };

  // The doubled braces are fmt's escape for literal ones; the single {} takes max_bps.
  const std::string ready = script.ready.empty()
                                ? fmt::format(R"({{"type":"ready","max_bps":{},"phase_ms":2000,"block_bytes":16384}})",
                                              script.max_bps)
                                : script.ready;
  if (!say(Stage::Ready, ready)) return finish();
  for (int i = 0; i < 5; ++i) {
    auto ping = next_text();
    if (!ping) return;
    auto value = core::json::parse(*ping);
    const auto* id = value ? value->find("id") : nullptr;
    // A ping without an unsigned id is answered with 99, which matches none of the ids 0 to 4 that
    // the client sends, so the mistake surfaces as a refused pong.
    const std::uint64_t n = id && id->kind() == core::json::Value::Kind::Unsigned ? id->as_unsigned() : 99;
    if (!say(Stage::Pong, script.pong ? script.pong(n) : fmt::format(R"({{"type":"pong","id":{}}})", n))) {
      return finish();
    }
  }
  if (!next_text()) return;  // "upload"
  if (!say(Stage::UploadReady, R"({"type":"upload_ready"})")) return finish();
  // Marks where this upload starts in the list, so that blocks read before the "upload" text do
  // not enter the sum below.
  const std::size_t before = seen.upload_blocks.size();
  if (!next_text()) return;  // "upload_end"
  std::uint64_t received = 0;
  // Adds up what arrived rather than assuming the full 64000, since the client may stop early when
  // the phase runs out. The default "uploaded" message then agrees with what was really sent.
  for (std::size_t i = before; i < seen.upload_blocks.size(); ++i) received += seen.upload_blocks[i];
  const std::string uploaded = script.uploaded ? script.uploaded(received)
                                               : fmt::format(R"({{"type":"uploaded","bytes":{},"elapsed_ms":2000}})",
                                                             received);
  if (!say(Stage::Uploaded, uploaded)) return finish();
  if (!next_text()) return;  // "download"
  if (!say(Stage::DownloadReady, R"({"type":"download_ready"})")) return finish();
  // A quarter of max_bps is two seconds' worth of bytes: 256000 / 4 = 64000.
  std::vector<std::string> download = script.download.empty() ? blocks_of(script.max_bps / 4) : script.download;
  if (script.no_download) download.clear();
  std::uint64_t sent = 0;
  for (const auto& block : download) {
    if (!peer.write_binary(block)) return;
    sent += block.size();
    // Checked after a block has gone out, so the client is already receiving the download when the
    // peer stalls, pings, drops or closes.
    if (breaks(Stage::Download)) {  // after the first block
      // The text is never sent: breaks() has just confirmed that one of the early returns in say()
      // applies.
      say(Stage::Download, "");
      return finish();
    }
  }
  // `sent` follows the blocks actually written, so a script with a single 1000-byte block gets a
  // matching count of 1000 without further settings.
  const std::string end = script.download_end ? script.download_end(sent)
                                              : fmt::format(R"({{"type":"download_end","bytes":{}}})", sent);
  if (!say(Stage::DownloadEnd, end)) return finish();
  finish();  // "done", then the client's close
}

// One server and one signed-in client per script, all run side by side: most scripts
// wait through the two-second upload phase, so running them one after another would
// only add up those waits.
class ConnectionTestRun : public ::testing::Test {
 protected:
  // One script's server, its observations and the client's outcome.
  struct Lane {
    std::unique_ptr<StandInServer> server;
    // Shared with the server's handler, which holds its own reference and so does not depend on
    // where the Lane lives.
    std::shared_ptr<Observed> seen = std::make_shared<Observed>();
    // Empty until run() has finished the lane's coroutine.
    std::optional<ApiResult<ConnectionTestResult>> outcome;
  };

  // Serves the capabilities document and the sign-in on the lane's server.
  static void serve_basics(StandInServer& server, std::string capabilities = R"({"connection_test_version":1})") {
    server.route("POST", "/api/v1/auth/login",
                 [](const RecordedRequest&) { return ScriptedResponse::json(200, login_json()); });
    server.route("GET", std::string(kCapabilitiesPath),
                 [capabilities](const RecordedRequest&) { return ScriptedResponse::json(200, capabilities); });
  }

  // Must be called before run(), which connects as soon as the coroutines start.
  static void serve_script(Lane& lane, const Script& script) {
    serve_basics(*lane.server);
    auto seen = lane.seen;
    // The script is captured by value, so the handler can be given a temporary such as Script{};
    // `seen` is a copy of the shared pointer and refers to the lane's own Observed.
    lane.server->websocket(std::string(kSocketPath), [script, seen](WebSocketPeer& peer) { play(script, peer, *seen); });
  }

  // Runs the connection test once per lane (with the lane's settings) and stops the
  // servers, so every `seen` is complete afterwards.
  void run(std::vector<Lane>& lanes, const std::vector<ConnectionTestSettings>& settings, bool sign_in = true) {
    asio::io_context io;
    asio::thread_pool blocking(1);
    // Filled completely before the first coroutine is spawned. The coroutines refer to clients[i]
    // in place, and a later push_back could move the elements away under them.
    std::vector<ApiClient> clients;
    for (auto& lane : lanes) {
      auto base = normalize_server_url(lane.server->base_url(), true);
      // ASSERT macros return from the enclosing function, which is why run() returns void and
      // hands its results over through the lanes.
      ASSERT_TRUE(base);
      ApiClientOptions options;
      // A fixed clock lets a test compare measured_at exactly.
      options.clock.system_now = [] { return Timestamp{kNow, 0}; };
      // The TLS server's certificate comes from the test CA, which the client has to be told
      // about.
      if (lane.server->tls()) options.http.extra_ca_pem = test_support::TestCa::shared().certificate_pem();
      auto client = ApiClient::create(io.get_executor(), blocking.get_executor(), *base, store, options);
      ASSERT_TRUE(client);
      clients.push_back(*client);
    }
    // Sized up front so that each completion handler writes to a slot of its own.
    std::vector<std::exception_ptr> failures(lanes.size());
    for (std::size_t i = 0; i < lanes.size(); ++i) {
      // `i` is captured by value because the loop changes it before the coroutine runs. The other
      // captures are references to objects that outlive io.run(). co_spawn keeps its own copy of
      // the lambda, so `body` may go out of scope at the end of the iteration.
      auto body = [&, i]() -> asio::awaitable<void> {
        if (sign_in) {
          core::SecretString password("pw");
          auto view = co_await clients[i].post_login("ana", password, false);
          EXPECT_TRUE(view) << i;
        }
        auto outcome = co_await run_connection_test(clients[i], settings[i]);
        lanes[i].outcome = outcome;
      };
      // The handler receives a null exception_ptr when the coroutine ends normally.
      asio::co_spawn(io, body, [&failures, i](std::exception_ptr e) { failures[i] = e; });
    }
    // Returns when the work of all lanes is done. The coroutines share this one thread and take
    // turns at their co_await points, so the lanes need no locking against each other.
    io.run();
    blocking.join();
    // Stopping comes before the rethrow below, so the servers are shut down even when a coroutine
    // threw.
    for (auto& lane : lanes) lane.server->stop();
    for (auto& failure : failures) {
      if (failure) std::rethrow_exception(failure);
    }
  }

  // Plays every script against its own server and checks each outcome's kind.
  std::vector<Lane> play_all(const std::vector<Script>& scripts) {
    std::vector<Lane> lanes(scripts.size());
    std::vector<ConnectionTestSettings> settings;
    for (std::size_t i = 0; i < scripts.size(); ++i) {
      // These servers use the default options; a test that needs TLS builds its lanes itself.
      lanes[i].server = std::make_unique<StandInServer>();
      serve_script(lanes[i], scripts[i]);
      settings.push_back(scripts[i].settings);
    }
    run(lanes, settings);
    for (std::size_t i = 0; i < scripts.size(); ++i) {
      const auto& outcome = *lanes[i].outcome;
      if (scripts[i].expected) {
        EXPECT_FALSE(outcome) << scripts[i].name;
        if (!outcome) {
          // Reached only with an error in hand, since a result that holds a value has no error to
          // compare.
          EXPECT_EQ(outcome.error(), *scripts[i].expected) << scripts[i].name;
        }
      } else {
        EXPECT_TRUE(outcome) << scripts[i].name << ": " << (outcome ? "" : core::error_kind_name(outcome.error()));
      }
    }
    return lanes;
  }

  static std::size_t count(const StandInServer& server, std::string_view path) {
    std::size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const auto& r : server.requests()) n += r.path() == path;
    return n;
  }

  // Shared by the clients of one test. googletest builds a new fixture for each test, so a login
  // in one test does not reach the next.
  std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
};

TEST(ConnectionTestFigures, RoundTripSteps) {
  // The sum takes the absolute differences of neighbours: 2 + 1 + 4 + 3 = 10. Five samples have
  // four steps, hence the mean of 2.5 below.
  const std::array<double, 5> rtts{10, 12, 11, 15, 12};
  EXPECT_DOUBLE_EQ(rtt_step_sum(rtts), 10.0);
  EXPECT_DOUBLE_EQ(rtt_step_sum(rtts) / 4, 2.5);
  // No samples and a single sample both have no neighbours to compare, so the sum is 0.
  EXPECT_DOUBLE_EQ(rtt_step_sum(std::span<const double>()), 0.0);
  const std::array<double, 1> one{7};
  EXPECT_DOUBLE_EQ(rtt_step_sum(one), 0.0);
}

TEST(ConnectionTestFigures, SocketAddressKeepsTheApiPath) {
  struct Case {
    std::string_view base;
    std::string_view address;
  };
  const Case cases[] = {
      {"https://api.example.org/", "wss://api.example.org/api/v1/ingest/connection-test"},
      {"https://api.example.org:8443/base/", "wss://api.example.org:8443/base/api/v1/ingest/connection-test"},
      {"http://127.0.0.1:8080/", "ws://127.0.0.1:8080/api/v1/ingest/connection-test"},
      {"http://[::1]/", "ws://[::1]/api/v1/ingest/connection-test"},
  };
  for (const Case& c : cases) {
    auto base = core::Url::parse(c.base);
    ASSERT_TRUE(base) << c.base;
    // The path is relative on purpose. Without a leading slash it resolves below the base's own
    // path, so "/base/" survives; with one it would replace that path.
    auto api = core::Url::parse("api/v1/ingest/connection-test", &*base);
    ASSERT_TRUE(api);
    auto address = connection_test_address(*api);
    ASSERT_TRUE(address) << c.base;
    EXPECT_EQ(address->href(), c.address);
  }
  // A mailto URL has no host to connect to, so no socket address can be derived from it.
  auto opaque = core::Url::parse("mailto:ana@example.org");
  ASSERT_TRUE(opaque);
  EXPECT_EQ(connection_test_address(*opaque).error(), ErrorKind::InvalidServer);
}

TEST_F(ConnectionTestRun, MeasuresAPlainAndAnEncryptedTest) {
  // Built by hand instead of through play_all because the second lane needs a TLS server. Both
  // lanes must then meet the same expectations.
  std::vector<Lane> lanes(2);
  lanes[0].server = std::make_unique<StandInServer>();
  lanes[1].server = std::make_unique<StandInServer>(StandInServerOptions{.tls = true});
  Script script;
  for (auto& lane : lanes) serve_script(lane, script);
  run(lanes, {ConnectionTestSettings{}, ConnectionTestSettings{}});

  for (auto& lane : lanes) {
    SCOPED_TRACE(lane.server->base_url());
    const auto& outcome = *lane.outcome;
    ASSERT_TRUE(outcome) << core::error_kind_name(outcome.error());
    const ConnectionTestResult& result = *outcome;
    EXPECT_EQ(result.max_bps, 256000u);
    // The server reported 64000 bytes in 2000 ms: 256000 bit/s, the whole limit.
    EXPECT_EQ(result.upload, (TransferMeasurement{64000, 2000, 256000, true}));
    EXPECT_EQ(result.download.bytes, 64000u);
    EXPECT_TRUE(result.download.complete);
    EXPECT_GE(result.download.elapsed_ms, 1u);
    // "download_end" carries no duration, so the elapsed time varies from run to run and the rate
    // is recomputed from it. The division is an integer one: 64000 bytes in 5 ms would give
    // 512000000 / 5 = 102400000 bit/s.
    EXPECT_EQ(result.download.bits_per_second, 64000u * 8000 / result.download.elapsed_ms);
    EXPECT_GE(result.rtt_mean_ms, 0.0);
    EXPECT_GE(result.jitter_ms, 0.0);
    EXPECT_EQ(result.measured_at, (Timestamp{kNow, 0}));

    const Observed& seen = *lane.seen;
    const std::vector<std::string> texts = {
        R"({"type":"ping","id":0})", R"({"type":"ping","id":1})", R"({"type":"ping","id":2})",
        R"({"type":"ping","id":3})", R"({"type":"ping","id":4})", R"({"type":"upload"})",
        R"({"type":"upload_end"})",  R"({"type":"download"})",    R"({"type":"done"})"};
    // Comparing the whole list also proves that no extra text was sent and that the order is
    // right.
    EXPECT_EQ(seen.texts, texts);
    // 64000 bytes: three full blocks and one of 14848, all zero.
    EXPECT_EQ(seen.upload_blocks, (std::vector<std::size_t>{16384, 16384, 16384, 14848}));
    EXPECT_TRUE(seen.upload_all_zero);
    EXPECT_EQ(seen.client_close, 0u);  // a close frame without a code

    auto requests = lane.server->requests();
    // Login, capabilities, upgrade, in that order. The assertion ends the test on another count,
    // so the indices below are in range.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].target, kCapabilitiesPath);
    const RecordedRequest& upgrade = requests[2];
    EXPECT_EQ(upgrade.method, "GET");
    EXPECT_EQ(upgrade.target, kSocketPath);
    EXPECT_EQ(upgrade.header("authorization"), "Bearer a1");
    EXPECT_EQ(upgrade.header("sec-websocket-protocol"), "vestralink-connection-test-v1");
    EXPECT_EQ(upgrade.header("sec-websocket-version"), "13");
    EXPECT_EQ(upgrade.header("upgrade"), "websocket");
    EXPECT_FALSE(upgrade.header("user-agent"));  // no library banner
  }
}

TEST_F(ConnectionTestRun, CapabilityGateRefusesBeforeAnySocket) {
  struct Case {
    ScriptedResponse answer;
    ErrorKind kind;
  };
  // The version must be the integer 1: 1.0 and "1" are refused although they look alike, and so is
  // an object without the member or one wrapped in an array. A 404 is read as a server that lacks
  // the feature, while JSON cut off before its end counts as a server error, not as an outdated
  // server.
  const std::vector<Case> cases = {
      {ScriptedResponse::json(200, R"({"connection_test_version":2})"), ErrorKind::ServerUpdateRequired},
      {ScriptedResponse::json(200, R"({"connection_test_version":1.0})"), ErrorKind::ServerUpdateRequired},
      {ScriptedResponse::json(200, R"({"connection_test_version":"1"})"), ErrorKind::ServerUpdateRequired},
      {ScriptedResponse::json(200, R"({"glossary_version":1})"), ErrorKind::ServerUpdateRequired},
      {ScriptedResponse::json(200, R"([{"connection_test_version":1}])"), ErrorKind::ServerUpdateRequired},
      {ScriptedResponse::text(404, "no such thing"), ErrorKind::ServerUpdateRequired},
      {ScriptedResponse::text(409, ""), ErrorKind::Conflict},
      {ScriptedResponse::text(429, ""), ErrorKind::RateLimited},
      {ScriptedResponse::text(500, ""), ErrorKind::Server},
      {ScriptedResponse::json(200, "{\"connection_test_version\":1"), ErrorKind::Server},
  };
  std::vector<Lane> lanes(cases.size());
  std::vector<ConnectionTestSettings> settings(cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    lanes[i].server = std::make_unique<StandInServer>();
    serve_script(lanes[i], Script{});
    // Registered after serve_script has set up the usual capabilities answer; the test depends on
    // this later route being the one that replies.
    lanes[i].server->route("GET", std::string(kCapabilitiesPath),
                           [answer = cases[i].answer](const RecordedRequest&) { return answer; });
  }
  run(lanes, settings);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& outcome = *lanes[i].outcome;
    ASSERT_FALSE(outcome) << i;
    EXPECT_EQ(outcome.error(), cases[i].kind) << i;
    // No upgrade request was recorded, so the client stopped before the handshake and did not
    // merely abandon an open socket.
    EXPECT_EQ(count(*lanes[i].server, kSocketPath), 0u) << i;
    EXPECT_FALSE(lanes[i].seen->handler_ran) << i;
  }
}

TEST_F(ConnectionTestRun, SignedOutClientGetsUnauthorized) {
  std::vector<Lane> lanes(1);
  lanes[0].server = std::make_unique<StandInServer>();
  serve_script(lanes[0], Script{});
  run(lanes, {ConnectionTestSettings{}}, false);
  EXPECT_EQ(lanes[0].outcome->error(), ErrorKind::Unauthorized);
  // The refusal happens locally: not even the capabilities are requested.
  EXPECT_EQ(lanes[0].server->request_count(), 0u);
}

TEST_F(ConnectionTestRun, RefusedHandshakesMapToKinds) {
  struct Case {
    unsigned status;
    ErrorKind kind;
    bool long_chunked_body = false;  // a refusal page in chunks, far beyond a small read buffer
  };
  // Anything but an accepted upgrade is a failure, including status 200. A 500 gives Network here,
  // whereas the same status from the capabilities request gives Server. The long 403 page must
  // still be reported by its status, not as a read failure caused by its body.
  const std::vector<Case> cases = {{401, ErrorKind::Unauthorized}, {403, ErrorKind::Unauthorized},
                                   {404, ErrorKind::ServerUpdateRequired}, {409, ErrorKind::Conflict},
                                   {429, ErrorKind::RateLimited}, {500, ErrorKind::Network},
                                   {200, ErrorKind::Network}, {400, ErrorKind::Network},
                                   {403, ErrorKind::Unauthorized, true}};
  std::vector<Lane> lanes(cases.size());
  std::vector<ConnectionTestSettings> settings(cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    lanes[i].server = std::make_unique<StandInServer>();
    serve_basics(*lanes[i].server);
    // An ordinary route on the socket path answers the upgrade request with a plain HTTP response.
    lanes[i].server->route("GET", std::string(kSocketPath), [c = cases[i]](const RecordedRequest&) {
      if (!c.long_chunked_body) return ScriptedResponse::text(c.status, "refused");
      auto page = ScriptedResponse::sized(100'000);
      page.status = c.status;
      page.chunked = true;
      return page;
    });
  }
  run(lanes, settings);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(lanes[i].outcome->error(), cases[i].kind) << cases[i].status;
    // Exactly one attempt: the client does not retry the handshake, not even after a 401.
    EXPECT_EQ(count(*lanes[i].server, kSocketPath), 1u) << cases[i].status;
  }
}

TEST_F(ConnectionTestRun, AnotherOrNoSubprotocolIsDroppedWithoutClosingFrame) {
  // The last answer differs from the requested name in case alone, so the comparison has to be
  // case-sensitive.
  const std::vector<std::string> answers = {"", "vestralink-connection-test-v2", "Vestralink-Connection-Test-V1"};
  std::vector<Lane> lanes(answers.size());
  std::vector<ConnectionTestSettings> settings(answers.size());
  for (std::size_t i = 0; i < answers.size(); ++i) {
    lanes[i].server = std::make_unique<StandInServer>();
    serve_basics(*lanes[i].server);
    auto seen = lanes[i].seen;
    lanes[i].server->websocket(
        std::string(kSocketPath),
        [seen](WebSocketPeer& peer) {
          // Reaching the handler shows that the server considered the upgrade complete; the
          // refusal comes from the client's own check of the subprotocol.
          seen->handler_ran = true;
          while (auto message = peer.read()) seen->texts.push_back(message->data);
          seen->client_close = peer.client_close_code();
        },
        test_support::WebSocketOptions{answers[i]});
  }
  run(lanes, settings);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(answers[i]);
    EXPECT_EQ(lanes[i].outcome->error(), ErrorKind::Network);
    EXPECT_TRUE(lanes[i].seen->handler_ran);
    // The client left before its first ping.
    EXPECT_TRUE(lanes[i].seen->texts.empty());
    EXPECT_FALSE(lanes[i].seen->client_close);
  }
}

TEST_F(ConnectionTestRun, ReadyValuesOutsideTheRangesAreRefused) {
  auto ready = [](std::uint64_t bps, std::uint64_t phase, std::uint64_t block) {
    return fmt::format(R"({{"type":"ready","max_bps":{},"phase_ms":{},"block_bytes":{}}})", bps, phase, block);
  };
  // The rates lie one step outside the limits: 256000 is accepted in other tests and 32000000 by
  // the last script here, which has no expected error and must succeed. The JSON cases show that
  // "ready" needs exactly its members, neither fewer nor more.
  std::vector<Script> scripts = {
      {.name = "255999", .ready = ready(255999, 2000, 16384), .expected = ErrorKind::Network},
      {.name = "32000001", .ready = ready(32000001, 2000, 16384), .expected = ErrorKind::Network},
      {.name = "phase 1999", .ready = ready(256000, 1999, 16384), .expected = ErrorKind::Network},
      {.name = "block 8192", .ready = ready(256000, 2000, 8192), .expected = ErrorKind::Network},
      {.name = "missing member", .ready = R"({"type":"ready","max_bps":256000,"phase_ms":2000})",
       .expected = ErrorKind::Network},
      {.name = "extra member",
       .ready = R"({"type":"ready","max_bps":256000,"phase_ms":2000,"block_bytes":16384,"x":1})",
       .expected = ErrorKind::Network},
      {.name = "unknown type", .ready = R"({"type":"hello"})", .expected = ErrorKind::Network},
      {.name = "not json", .ready = "ready", .expected = ErrorKind::Network},
      {.name = "pong first", .ready = R"({"type":"pong","id":0})", .expected = ErrorKind::Network},
      {.name = "largest rate", .max_bps = 32000000},
  };
  auto lanes = play_all(scripts);
  const Observed& fastest = *lanes.back().seen;
  ASSERT_FALSE(fastest.upload_blocks.empty());
  std::size_t total = 0;
  for (std::size_t block : fastest.upload_blocks) {
    EXPECT_LE(block, 16384u);
    total += block;
  }
  // A slow machine may not finish the upload within the phase, so the exact split is checked only
  // for a full one: 488 blocks of 16384 make 7995392 bytes, and the remaining 4608 form block 489.
  if (total == 8000000) {  // the whole limit made it within the phase
    EXPECT_EQ(fastest.upload_blocks.size(), 489u);
    EXPECT_EQ(fastest.upload_blocks.back(), 4608u);
  }
}

TEST_F(ConnectionTestRun, MalformedOrUnexpectedMessagesEndWithNetwork) {
  // Comes to 632 bytes: 30 before the padding, 600 of padding and 2 to close.
  const std::string padded_upload_ready = R"({"type":"upload_ready","pad":")" + std::string(600, 'x') + "\"}";
  std::string long_end = R"({"type":"download_end","bytes":64000})";
  // Trailing spaces leave the JSON valid and its count correct, so the length of 129, one above
  // the limit, is all that is wrong with it.
  long_end.append(129 - long_end.size(), ' ');
  std::vector<std::string> too_many = blocks_of(64000);
  // A fifth frame brings the total to 64001, one byte above what the limit allows for the phase.
  too_many.push_back(zeros(1));
  std::vector<std::string> nonzero = blocks_of(64000);
  // One byte inside the second block, so checking just the first block or the first byte of a
  // frame would miss it.
  nonzero[1][100] = 1;

  // Mostly one deviation per script from an otherwise correct exchange. The pong id 256 would
  // become 0, the first ping's id, if it were narrowed to eight bits. An upload time of 3000 ms
  // passes where 0 and 3001 do not. An empty download fails even though both sides agree on 0
  // bytes, while a short one of 1000 bytes succeeds.
  std::vector<Script> scripts = {
      {.name = "oversize message", .replace = std::pair{Stage::Ready, std::string(20000, ' ')},
       .expected = ErrorKind::Network},
      {.name = "wrong pong id",
       .pong = [](std::uint64_t id) { return fmt::format(R"({{"type":"pong","id":{}}})", id + 1); },
       .expected = ErrorKind::Network},
      {.name = "pong id out of range", .pong = [](std::uint64_t) { return std::string(R"({"type":"pong","id":256})"); },
       .expected = ErrorKind::Network},
      {.name = "ping frame", .ping_at = Stage::Pong, .expected = ErrorKind::Network},
      {.name = "out of order", .replace = std::pair{Stage::UploadReady, std::string(R"({"type":"download_ready"})")},
       .expected = ErrorKind::Network},
      {.name = "text above 512 bytes", .replace = std::pair{Stage::UploadReady, padded_upload_ready},
       .expected = ErrorKind::Network},
      {.name = "uploaded one byte short",
       .uploaded = [](std::uint64_t bytes) {
         // 63999 for a full upload, while the client knows it sent 64000.
         return fmt::format(R"({{"type":"uploaded","bytes":{},"elapsed_ms":2000}})", bytes - 1);
       },
       .expected = ErrorKind::Network},
      {.name = "uploaded in 0 ms",
       .uploaded = [](std::uint64_t bytes) {
         return fmt::format(R"({{"type":"uploaded","bytes":{},"elapsed_ms":0}})", bytes);
       },
       .expected = ErrorKind::Network},
      {.name = "uploaded in 3001 ms",
       .uploaded = [](std::uint64_t bytes) {
         return fmt::format(R"({{"type":"uploaded","bytes":{},"elapsed_ms":3001}})", bytes);
       },
       .expected = ErrorKind::Network},
      {.name = "uploaded in 3000 ms",
       .uploaded = [](std::uint64_t bytes) {
         return fmt::format(R"({{"type":"uploaded","bytes":{},"elapsed_ms":3000}})", bytes);
       }},
      {.name = "download frame of 16385", .download = {zeros(16385)}, .expected = ErrorKind::Network},
      {.name = "empty download frame", .download = {zeros(16384), std::string()}, .expected = ErrorKind::Network},
      {.name = "non-zero download byte", .download = nonzero, .expected = ErrorKind::Network},
      {.name = "download above the limit", .download = too_many, .expected = ErrorKind::Network},
      {.name = "download_end count differs",
       .download_end = [](std::uint64_t bytes) {
         // 64001 against the 64000 bytes the client has received.
         return fmt::format(R"({{"type":"download_end","bytes":{}}})", bytes + 1);
       },
       .expected = ErrorKind::Network},
      {.name = "download_end above 128 bytes", .replace = std::pair{Stage::DownloadEnd, long_end},
       .expected = ErrorKind::Network},
      {.name = "nothing downloaded", .no_download = true,
       .download_end = [](std::uint64_t) { return std::string(R"({"type":"download_end","bytes":0})"); },
       .expected = ErrorKind::Network},
      {.name = "partial download", .download = {zeros(1000)}},
  };
  auto lanes = play_all(scripts);
  const auto& partial = *lanes.back().outcome;
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->download.bytes, 1000u);
  // Falling short of the 64000 bytes is not an error; it is reported through this flag.
  EXPECT_FALSE(partial->download.complete);
  EXPECT_EQ(partial->upload.elapsed_ms, 2000u);
}

TEST_F(ConnectionTestRun, ClosingFramesAndDroppedConnections) {
  // Code 1008 means Unauthorized at whichever of these stages it arrives, even between download
  // blocks, when the client is waiting for binary data. An ordinary 1000 in mid-test and a
  // connection lost without a close frame both end as Network.
  std::vector<Script> scripts = {
      {.name = "1008 before ready", .close_at = std::pair{Stage::Ready, std::uint16_t{1008}},
       .expected = ErrorKind::Unauthorized},
      {.name = "1008 during pings", .close_at = std::pair{Stage::Pong, std::uint16_t{1008}},
       .expected = ErrorKind::Unauthorized},
      {.name = "1008 during download", .close_at = std::pair{Stage::Download, std::uint16_t{1008}},
       .expected = ErrorKind::Unauthorized},
      {.name = "1000 during pings", .close_at = std::pair{Stage::Pong, std::uint16_t{1000}},
       .expected = ErrorKind::Network},
      {.name = "dropped after upload", .drop_at = Stage::Uploaded, .expected = ErrorKind::Network},
  };
  play_all(scripts);
}

TEST_F(ConnectionTestRun, StallingPeersAreCutOffByTheExchangeLimit) {
  ConnectionTestSettings short_limit;
  // Enough for the stages before the upload, where these two scripts stall.
  short_limit.exchange_limit = 300ms;
  ConnectionTestSettings past_upload;
  // Leaves about two seconds for the rest, so the limit expires in the download stages and not
  // during the upload.
  past_upload.exchange_limit = 4s;  // the upload phase alone takes two seconds
  std::vector<Script> scripts = {
      {.name = "stall before ready", .stall_at = Stage::Ready, .settings = short_limit,
       .expected = ErrorKind::Network},
      {.name = "stall after a ping", .stall_at = Stage::Pong, .settings = short_limit,
       .expected = ErrorKind::Network},
      {.name = "stall after download", .stall_at = Stage::DownloadReady, .settings = past_upload,
       .expected = ErrorKind::Network},
      {.name = "stall within download", .stall_at = Stage::Download, .settings = past_upload,
       .expected = ErrorKind::Network},
  };
  // The error kinds are checked inside play_all, so the returned lanes are not needed.
  play_all(scripts);

  // A server that takes the upgrade request and never answers it.
  std::vector<Lane> lanes(1);
  lanes[0].server = std::make_unique<StandInServer>();
  serve_basics(*lanes[0].server);
  // Shows that the exchange limit also covers the opening handshake, before any web-socket message
  // can be exchanged.
  lanes[0].server->route("GET", std::string(kSocketPath), [](const RecordedRequest&) {
    ScriptedResponse stall;
    stall.stall_before_head = true;
    return stall;
  });
  run(lanes, {short_limit});
  EXPECT_EQ(lanes[0].outcome->error(), ErrorKind::Network);
}

// ---- a server that never stops talking during the opening handshake ----

std::string json_answer(std::string_view body) {
  // The peer is given raw response bytes, so the head is written out here; Content-Length tells
  // the client where the body ends.
  return fmt::format("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
                     body.size(), body);
}

TEST(ConnectionTestHostilePeer, RefusalWhoseChunkFramingNeverEndsIsCut) {
  // A chunked body ends only where its framing says so, and both cases withhold that end. In the
  // first, the line giving the chunk size never reaches its line break. In the second, the
  // zero-size chunk is followed by trailer lines but not by the blank line that would finish them.
  const std::string refusal = "HTTP/1.1 403 Forbidden\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* name;
    HostileScript script;
  };
  const Case cases[] = {
      {"chunk-size line whose extension never ends", {.opening = refusal + "1;ext=", .repeat = "a"}},
      {"trailer lines without end", {.opening = refusal + "0\r\n", .repeat = "X-Trailer: aaaaaaaaaaaaaaaa\r\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostilePeer peer(c.script);
    peer.answer("/api/v1/auth/login", json_answer(login_json()));
    peer.answer(std::string(kCapabilitiesPath), json_answer(R"({"connection_test_version":1})"));
    std::optional<ApiResult<ConnectionTestResult>> outcome;
    {
      // The inner block destroys the client and the io_context before the peer's outcome is
      // awaited below, so a socket they still owned would be closed by then.
      asio::io_context io;
      asio::thread_pool blocking(1);
      auto base = normalize_server_url(peer.base_url(), true);
      ASSERT_TRUE(base);
      ApiClientOptions options;
      options.clock.system_now = [] { return Timestamp{kNow, 0}; };
      auto client = ApiClient::create(io.get_executor(), blocking.get_executor(), *base,
                                      std::make_shared<MemoryCredentialStore>(), options);
      ASSERT_TRUE(client);
      ConnectionTestSettings settings;
      settings.exchange_limit = 120s;  // a safety net: the handshake's read limit must end it
      std::exception_ptr failure;
      auto body = [&]() -> asio::awaitable<void> {
        core::SecretString password("pw");
        auto view = co_await client->post_login("ana", password, false);
        EXPECT_TRUE(view);
        outcome = co_await run_connection_test(*client, settings);
      };
      asio::co_spawn(io, body, [&failure](std::exception_ptr e) { failure = e; });
      io.run();
      blocking.join();
      if (failure) std::rethrow_exception(failure);
    }
    ASSERT_TRUE(outcome.has_value());
    EXPECT_FALSE(*outcome);
    if (!*outcome) {
      // A 403 whose body ends gives Unauthorized in the handshake test above; here the response
      // cannot be completed, so the result is Network.
      EXPECT_EQ(outcome->error(), ErrorKind::Network) << core::error_kind_name(outcome->error());
    }
    // The client let go long before the peer's budget, having read at most the limit
    // (plus what the kernel buffered unread on the way).
    ASSERT_TRUE(peer.wait_for_outcomes(1));
    // The error kind cannot tell the read limit from an expired time limit, since a stalled
    // handshake also ends with Network. The byte count can.
    const HostileOutcome seen = peer.outcomes().front();
    EXPECT_TRUE(seen.client_left) << seen.bytes_sent;
    EXPECT_FALSE(seen.budget_spent) << seen.bytes_sent;
    EXPECT_LE(seen.bytes_sent, kConnectionTestHandshakeReadLimit + peer.unread_slack());
  }
}

}  // namespace
}  // namespace quarn::sender_client
