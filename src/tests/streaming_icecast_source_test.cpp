/*
 * Exercises the way an Icecast source upload is set up: the check of a target, the login request
 * and its reply, certificate checks under TLS, and the phase that checks broadcasts and then logs
 * several targets in together. SourcePeer plays the scripted server on loopback and records what
 * arrives. login_and_send drives a single login on an io_context of its own, while the
 * ConnectPhase fixture keeps one io_context for connecting and for later writes. The tables start
 * from a valid setup, change it and compare the resulting ErrorKind. Where a stream is compared,
 * the test first waits for the peer to see its end.
 */
#include "quarn/app/streaming/icecast_source.hpp"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "quarn/test_support/test_ca.hpp"
#include "streaming_stand_in.hpp"
#include "streaming_test_peer.hpp"
#include "streaming_test_support.hpp"

namespace quarn::app {
namespace {

using core::ErrorKind;
using core::SecretString;
using event_config::IcecastFormat;
using testing::SourcePeer;
using namespace std::chrono_literals;

// The valid baseline the tests start from. Plain HTTP passes the target check here because the
// host is a literal loopback address; a test that changes the host to a name has to turn TLS on as
// well, or the check refuses it for that reason.
protocol::EncoderSource loopback_source(std::uint16_t port) {
  protocol::EncoderSource source;
  source.source_id = core::Uuid::new_v4();
  source.label = "Saal";
  source.server_host = "127.0.0.1";
  source.server_port = port;
  source.tls = false;
  // The login tests compare the request line with this path literally, so a change here has to be
  // repeated there.
  source.mountpoint = "/live/saal.mp3";
  source.username = "source";
  source.format = IcecastFormat::Mp3;
  return source;
}

// The standard base64 form computed by OpenSSL, as an independent oracle.
std::string base64(const std::string& text) {
  // Base64 makes four characters from each started group of three bytes, and EVP_EncodeBlock
  // writes a NUL after them. For the 17 bytes of "source:0123456789" that is 4 * (19 / 3) + 1 = 25
  // bytes of room.
  std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  // The returned length leaves out the NUL, so this cuts it off: 25 becomes 24 in the example
  // above.
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Adds the test CA's certificate to the ingest options, so that a TLS peer with a certificate from
// that CA can be verified. Plain logins use the same options, where the certificate plays no part.
IngestOptions options_trusting_test_ca(std::chrono::milliseconds login_timeout = 8s) {
  auto options = make_ingest_options(test_support::TestCa::shared().certificate_pem());
  EXPECT_TRUE(options.has_value());
  options->login_timeout = login_timeout;
  return *options;
}

// Logs in, and on success sends `payload` and ends the stream.
std::expected<void, ErrorKind> login_and_send(const protocol::EncoderSource& source, const SecretString& password,
                                              const IngestOptions& options, const std::string& payload = {}) {
  boost::asio::io_context io;
  // Starts out as success and changes only when the login fails. A failed write of the payload is
  // reported as a test failure, not through this result.
  std::expected<void, ErrorKind> outcome;
  // A lambda coroutine reads its captures through the closure object, so the closure needs a name
  // and has to live until the run is over; a temporary would leave the coroutine with dangling
  // captures.
  auto body = [&]() -> boost::asio::awaitable<void> {
    auto connection = co_await icecast_source_login(source, password, options);
    if (!connection) {
      outcome = std::unexpected(connection.error());
      co_return;
    }
    EXPECT_TRUE(connection->is_open());
    EXPECT_EQ(connection->tls(), source.tls);
    // The span below merely views these bytes, so the vector has to stay alive in the coroutine
    // frame while the write is suspended.
    const std::vector<std::uint8_t> bytes(payload.begin(), payload.end());
    const std::span<const std::uint8_t> view(bytes);
    auto written = co_await connection->write_all(view, 2s);
    EXPECT_TRUE(written.has_value());
    // Ends the sending side, which lets a test wait for the end of the stream at the peer before
    // it compares what arrived.
    co_await connection->shutdown_send(1s);
  };
  testing::run_on_io(io, body);
  return outcome;
}

// --- the target check -----------------------------------------------------------

struct TargetCase {
  // Becomes part of the test's name, so it has to be unique within the table and may hold only
  // ASCII letters, digits and underscores.
  const char* name;
  // Changes the baseline in place. The lambdas in the table capture nothing, which is what lets
  // them convert to this plain function pointer; their auto parameters take their types from it.
  void (*change)(protocol::EncoderSource&, std::string& password);
  std::optional<ErrorKind> expected;  // none: accepted
};

// Cases such as host_with_space turn TLS on because a host that is no loopback address is refused
// without it, and the case would then say nothing about the character. The limits are tested from
// both sides: 253 bytes of host pass and 254 fail, passwords of 10 and 79 characters pass, 9 and
// 80 fail. The two "checked_before" cases break two fields at once, so the kind that comes back
// shows which check ran first: host, then format, then mountpoint.
const TargetCase kTargetCases[] = {
    {"loopback_v4_plain", [](auto&, auto&) {}, std::nullopt},
    {"loopback_v4_other_127", [](auto& s, auto&) { s.server_host = "127.255.0.9"; }, std::nullopt},
    {"loopback_v6_plain", [](auto& s, auto&) { s.server_host = "::1"; }, std::nullopt},
    {"localhost_needs_tls", [](auto& s, auto&) { s.server_host = "localhost"; }, ErrorKind::EncoderNotConfigured},
    {"localhost_with_tls", [](auto& s, auto&) { s.server_host = "localhost"; s.tls = true; }, std::nullopt},
    {"private_address_needs_tls", [](auto& s, auto&) { s.server_host = "10.0.0.1"; }, ErrorKind::EncoderNotConfigured},
    {"v6_zone_is_not_loopback", [](auto& s, auto&) { s.server_host = "::1%lo"; }, ErrorKind::EncoderNotConfigured},
    {"name_with_tls", [](auto& s, auto&) { s.server_host = "ingest.example.org"; s.tls = true; }, std::nullopt},
    {"host_missing", [](auto& s, auto&) { s.server_host.reset(); }, ErrorKind::EncoderNotConfigured},
    {"port_missing", [](auto& s, auto&) { s.server_port.reset(); }, ErrorKind::EncoderNotConfigured},
    {"port_zero", [](auto& s, auto&) { s.server_port = 0; }, ErrorKind::EncoderNotConfigured},
    {"host_empty", [](auto& s, auto&) { s.server_host = ""; s.tls = true; }, ErrorKind::EncoderNotConfigured},
    {"host_253_bytes", [](auto& s, auto&) { s.server_host = std::string(253, 'a'); s.tls = true; }, std::nullopt},
    {"host_254_bytes", [](auto& s, auto&) { s.server_host = std::string(254, 'a'); s.tls = true; },
     ErrorKind::EncoderNotConfigured},
    {"host_with_space", [](auto& s, auto&) { s.server_host = "in gest"; s.tls = true; }, ErrorKind::EncoderNotConfigured},
    {"host_with_slash", [](auto& s, auto&) { s.server_host = "in/gest"; s.tls = true; }, ErrorKind::EncoderNotConfigured},
    {"host_with_backslash", [](auto& s, auto&) { s.server_host = "in\\gest"; s.tls = true; },
     ErrorKind::EncoderNotConfigured},
    {"host_with_at", [](auto& s, auto&) { s.server_host = "user@ingest"; s.tls = true; },
     ErrorKind::EncoderNotConfigured},
    {"host_with_query", [](auto& s, auto&) { s.server_host = "ingest?x"; s.tls = true; },
     ErrorKind::EncoderNotConfigured},
    {"host_with_hash", [](auto& s, auto&) { s.server_host = "ingest#x"; s.tls = true; },
     ErrorKind::EncoderNotConfigured},
    {"host_with_brackets", [](auto& s, auto&) { s.server_host = "[::1]"; }, ErrorKind::EncoderNotConfigured},
    {"host_with_newline", [](auto& s, auto&) { s.server_host = "ingest\r\nX: y"; s.tls = true; },
     ErrorKind::EncoderNotConfigured},
    {"host_with_c1_control", [](auto& s, auto&) { s.server_host = "in\xC2\x85gest"; s.tls = true; },
     ErrorKind::EncoderNotConfigured},
    {"host_with_no_break_space", [](auto& s, auto&) { s.server_host = "in\xC2\xA0gest"; s.tls = true; },
     ErrorKind::EncoderNotConfigured},
    {"host_not_utf8", [](auto& s, auto&) { s.server_host = "in\xFFgest"; s.tls = true; },
     ErrorKind::EncoderNotConfigured},
    {"host_unicode_name", [](auto& s, auto&) { s.server_host = "m\xC3\xBCnchen.example"; s.tls = true; }, std::nullopt},
    {"user_not_source", [](auto& s, auto&) { s.username = "Source"; }, ErrorKind::EncoderNotConfigured},
    {"password_9", [](auto&, auto& p) { p = std::string(9, 'p'); }, ErrorKind::EncoderNotConfigured},
    {"password_10", [](auto&, auto& p) { p = std::string(10, 'p'); }, std::nullopt},
    {"password_79", [](auto&, auto& p) { p = std::string(79, '~'); }, std::nullopt},
    {"password_80", [](auto&, auto& p) { p = std::string(80, 'p'); }, ErrorKind::EncoderNotConfigured},
    {"password_with_space", [](auto&, auto& p) { p = "abcde fghij"; }, ErrorKind::EncoderNotConfigured},
    {"password_with_del", [](auto&, auto& p) { p = "abcdefghij\x7F"; }, ErrorKind::EncoderNotConfigured},
    {"password_non_ascii", [](auto&, auto& p) { p = "abcdefghij\xC3\xA4"; }, ErrorKind::EncoderNotConfigured},
    {"format_not_mp3", [](auto& s, auto&) { s.format = IcecastFormat::OggVorbis; }, ErrorKind::EncoderFormat},
    {"format_checked_before_mountpoint", [](auto& s, auto&) { s.format = IcecastFormat::AacLc; s.mountpoint = "x"; },
     ErrorKind::EncoderFormat},
    {"host_checked_before_format", [](auto& s, auto&) { s.format = IcecastFormat::AacLc; s.server_host.reset(); },
     ErrorKind::EncoderNotConfigured},
    {"mountpoint_without_slash", [](auto& s, auto&) { s.mountpoint = "live.mp3"; }, ErrorKind::EncoderNotConfigured},
    {"mountpoint_admin", [](auto& s, auto&) { s.mountpoint = "/admin/stats"; }, ErrorKind::EncoderNotConfigured},
    {"mountpoint_with_space", [](auto& s, auto&) { s.mountpoint = "/live a"; }, ErrorKind::EncoderNotConfigured},
};

class IcecastTargetCheck : public ::testing::TestWithParam<TargetCase> {};

TEST_P(IcecastTargetCheck, Decides) {
  const auto& c = GetParam();
  auto source = loopback_source(8000);
  // Thirteen printable characters, within the accepted 10 to 79, so a case that leaves the
  // password alone is never refused because of it.
  std::string password = "correct-horse";
  c.change(source, password);
  const auto result = check_icecast_target(source, SecretString(password));
  if (c.expected) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), *c.expected);
  } else {
    // The message after << is evaluated only when the expectation fails, which is just when the
    // result holds an error to name.
    EXPECT_TRUE(result.has_value()) << core::error_kind_name(result.error());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, IcecastTargetCheck, ::testing::ValuesIn(kTargetCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the login request ----------------------------------------------------------

// The request is exactly the six lines, and the credentials are the padded standard
// base64 form of "source:" + password for every padding length.
TEST(IcecastLogin, SendsTheExactRequest) {
  // With the 7 bytes of "source:" in front, the first three passwords give 17, 18 and 19 bytes,
  // one for each remainder modulo 3. The last holds a colon itself, which must reach the server
  // unchanged after the separating one.
  for (const std::string password : {"0123456789", "0123456789a", "0123456789ab", "p@ss:w0rd!~"}) {
    SCOPED_TRACE(password);
    SourcePeer peer({.reply = "HTTP/1.0 200 OK\r\n\r\n"});
    const auto source = loopback_source(peer.port());
    const auto result = login_and_send(source, SecretString(password), options_trusting_test_ca(), "MP3");
    ASSERT_TRUE(result.has_value()) << core::error_kind_name(result.error());
    // The client being done does not mean that the peer has read everything, so the recorded
    // request and stream are compared only after the peer has seen the end.
    ASSERT_TRUE(peer.wait_for_end());
    const std::string expected = "SOURCE /live/saal.mp3 HTTP/1.0\r\n"
                                 "Authorization: Basic " + base64("source:" + password) + "\r\n"
                                 "Content-Type: audio/mpeg\r\n"
                                 "User-Agent: Vestralink/" QUARN_VERSION "\r\n"
                                 "Ice-Public: 0\r\n"
                                 "\r\n";
    EXPECT_EQ(peer.request(), expected);
    // After the reply the connection carries only the stream bytes.
    EXPECT_EQ(peer.stream(), "MP3");
  }
  // Confirms that the passwords above really cover the three padding lengths: 17 bytes end in one
  // '=', 18 in none and 19 in two.
  EXPECT_EQ(base64("source:0123456789").back(), '=');
  EXPECT_NE(base64("source:0123456789a").back(), '=');
  EXPECT_TRUE(base64("source:0123456789ab").ends_with("=="));
}

struct ReplyCase {
  const char* name;
  std::string reply;
  // What the peer does after its reply. Together with an empty reply it separates a server that
  // closes the connection from one that stays silent.
  SourcePeer::After after;
  std::optional<ErrorKind> expected;  // none: logged in
};

// Built by a function because two of the replies are computed to an exact length.
std::vector<ReplyCase> reply_cases() {
  using After = SourcePeer::After;
  std::string long_head = "HTTP/1.0 200 OK\r\nX-Pad: ";
  // The start of the head is 24 bytes and the blank line with the line end before it is 4, so 8192
  // - 24 - 4 = 8164 fill bytes put the last byte of the head exactly at 8192. The next line adds
  // one more fill byte, which moves the end just past that limit.
  std::string head_8192 = long_head + std::string(8192 - long_head.size() - 4, 'a') + "\r\n\r\n";
  std::string head_8193 = long_head + std::string(8193 - long_head.size() - 4, 'a') + "\r\n\r\n";
  // The expected kinds follow one split. An answer that is not a well-formed 200 within 8192 bytes
  // counts as EncoderRejected, down to the missing space after "200" or a lower-case "http". A
  // connection that closes or stays silent before the head is complete counts as
  // EncoderConnection, even when a good status line has already come.
  return {
      {"http10_ok", "HTTP/1.0 200 OK\r\n\r\n", After::ReadAll, std::nullopt},
      {"http11_ok_with_headers", "HTTP/1.1 200 OK\r\nServer: Icecast 2.4.4\r\n\r\n", After::ReadAll, std::nullopt},
      {"bytes_after_the_blank_line", "HTTP/1.0 200 OK\r\n\r\nICY-extra", After::ReadAll, std::nullopt},
      {"unauthorized", "HTTP/1.0 401 Unauthorized\r\n\r\n", After::Hold, ErrorKind::EncoderRejected},
      {"forbidden_http11", "HTTP/1.1 403 Forbidden\r\n\r\n", After::Hold, ErrorKind::EncoderRejected},
      {"icy_status_line", "ICY 200 OK\r\n\r\n", After::Hold, ErrorKind::EncoderRejected},
      {"no_space_after_200", "HTTP/1.0 200\r\n\r\n", After::Hold, ErrorKind::EncoderRejected},
      {"status_2000", "HTTP/1.0 2000 OK\r\n\r\n", After::Hold, ErrorKind::EncoderRejected},
      {"lower_case_http", "http/1.0 200 OK\r\n\r\n", After::Hold, ErrorKind::EncoderRejected},
      {"blank_line_at_byte_8192", head_8192, After::ReadAll, std::nullopt},
      {"blank_line_after_byte_8192", head_8193, After::Hold, ErrorKind::EncoderRejected},
      {"8192_bytes_without_end", std::string(9000, 'x'), After::Hold, ErrorKind::EncoderRejected},
      {"closes_without_reply", "", After::Close, ErrorKind::EncoderConnection},
      {"closes_inside_the_reply", "HTTP/1.0 200 OK\r\n", After::Close, ErrorKind::EncoderConnection},
      {"never_answers", "", After::Hold, ErrorKind::EncoderConnection},
  };
}

class IcecastReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(IcecastReply, Decides) {
  const auto& c = GetParam();
  SourcePeer peer({.reply = c.reply, .after = c.after});
  // A short login limit only for the server that never answers: the others answer at
  // once, but a starved machine may take longer than a short limit to get there.
  const bool never_answers = c.reply.empty() && c.after == SourcePeer::After::Hold;
  // The case closes_without_reply has an empty reply too, but its peer closes the connection, so
  // it gets the long limit: with After::Close the test is about the close and not about a timeout.
  const auto result = login_and_send(loopback_source(peer.port()), SecretString("0123456789"),
                                     options_trusting_test_ca(never_answers ? 300ms : 30s), "data");
  if (c.expected) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), *c.expected);
  } else {
    ASSERT_TRUE(result.has_value()) << core::error_kind_name(result.error());
    ASSERT_TRUE(peer.wait_for_end());
    EXPECT_TRUE(peer.stream().ends_with("data"));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, IcecastReply, ::testing::ValuesIn(reply_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IcecastLogin, NothingListeningIsAConnectionFailure) {
  // Kept outside the block because the number has to outlive the peer it is taken from. Letting a
  // peer pick the port avoids a fixed one that another program might be using.
  std::uint16_t port = 0;
  {
    SourcePeer peer({.reply = ""});
    port = peer.port();
  }  // closed again: nothing listens on the port now
  const auto result = login_and_send(loopback_source(port), SecretString("0123456789"), options_trusting_test_ca());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), ErrorKind::EncoderConnection);
}

TEST(IcecastLogin, RefusesAnUncheckedTargetWithoutConnecting) {
  SourcePeer peer({.reply = "HTTP/1.0 200 OK\r\n\r\n"});
  auto source = loopback_source(peer.port());
  // Sent as it is, this mountpoint would end the request line early and add a header of its own.
  // The test calls the login without a check beforehand, so the refusal has to come from the login
  // itself.
  source.mountpoint = "/live\r\nX-Injected: 1";
  const auto result = login_and_send(source, SecretString("0123456789"), options_trusting_test_ca());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), ErrorKind::EncoderNotConfigured);
  EXPECT_FALSE(peer.connected());
}

// --- TLS ------------------------------------------------------------------------

struct TlsCase {
  const char* name;
  const char* host;
  // The peer then shows a certificate from the same test CA, issued for "other.example" only. The
  // chain is good and just the name is wrong.
  bool certificate_for_other_name;
  // When false, the login runs with the default options, which do not have the test CA added.
  bool trust_test_ca;
  bool accepted;
};

class IcecastTls : public ::testing::TestWithParam<TlsCase> {};

TEST_P(IcecastTls, VerifiesChainAndName) {
  const auto& c = GetParam();
  const auto& ca = test_support::TestCa::shared();
  SourcePeer peer({.reply = "HTTP/1.0 200 OK\r\n\r\n",
                   .tls = c.certificate_for_other_name ? ca.issue({"other.example"}, {}) : ca.server_certificate()});
  auto source = loopback_source(peer.port());
  source.server_host = c.host;
  source.tls = true;
  IngestOptions options = c.trust_test_ca ? options_trusting_test_ca() : *make_ingest_options();
  const auto result = login_and_send(source, SecretString("0123456789"), options, "secret audio");
  if (c.accepted) {
    ASSERT_TRUE(result.has_value()) << core::error_kind_name(result.error());
    ASSERT_TRUE(peer.wait_for_end());
    EXPECT_TRUE(peer.request().starts_with("SOURCE /live/saal.mp3 HTTP/1.0\r\n"));
    EXPECT_EQ(peer.stream(), "secret audio");
  } else {
    ASSERT_FALSE(result.has_value());
    // A failed verification gives the same kind as a server that cannot be reached;
    // EncoderRejected is left to servers that answered.
    EXPECT_EQ(result.error(), ErrorKind::EncoderConnection);
    EXPECT_TRUE(peer.request().empty());  // no credentials reached an unverified peer
  }
}

// Each refused case breaks one thing only: unknown_ca shows the right name without a trusted
// issuer, and the two wrong_name cases trust the issuer but connect under a name the certificate
// does not carry.
INSTANTIATE_TEST_SUITE_P(Cases, IcecastTls,
                         ::testing::Values(TlsCase{"address_trusted", "127.0.0.1", false, true, true},
                                           TlsCase{"name_trusted", "localhost", false, true, true},
                                           TlsCase{"unknown_ca", "127.0.0.1", false, false, false},
                                           TlsCase{"wrong_name", "127.0.0.1", true, true, false},
                                           TlsCase{"wrong_name_for_localhost", "localhost", true, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the connect phase ----------------------------------------------------------

// Sets the stop flag once `ready` holds (looked at every 5 ms; after 60 s regardless,
// so that a broken test ends).
boost::asio::awaitable<void> set_when(const StopFlag& flag, std::function<bool()> ready) {
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  // The condition is looked at before the first wait, so one that already holds sets the flag
  // without any delay.
  while (!ready() && std::chrono::steady_clock::now() < give_up) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 5ms);
    // Suspending here, instead of sleeping, leaves the io_context free to run the logins whose
    // progress `ready` is watching.
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
  flag->store(true);
}

// Holds a scripted broadcast server and a signed-in client, so that a test needs just its peers
// and targets. After SetUp the server reports broadcast_id_ as the current one, and the check
// before the logins passes unless a test changes the script.
class ConnectPhase : public ::testing::Test {
 protected:
  void SetUp() override {
    client_.emplace(broadcast_.signed_in_client(io_, blocking_));
    broadcast_.change([&](testing::BroadcastScript& s) { s.current_broadcast_id = broadcast_id_; });
  }

  UploadTarget target_for(std::uint16_t port) {
    return UploadTarget{*client_, loopback_source(port), SecretString("0123456789"), space_id_, broadcast_id_};
  }

  // Runs the phase to its end and hands back its three-way result: an error when it failed, an
  // empty optional when it was stopped, or the connections. An empty `stop_when` means that
  // nothing sets the flag during the run.
  ConnectPhaseResult connect(const std::vector<UploadTarget>& targets, const StopFlag& stop_flag,
                             std::chrono::milliseconds login_timeout = 8s,
                             std::function<bool()> stop_when = {},
                             std::chrono::milliseconds check_limit = 5s) {
    IngestOptions options = options_trusting_test_ca(login_timeout);
    options.broadcast_check_limit = check_limit;
    // A kind that none of these tests expects, so a phase that never delivered its result cannot
    // pass for one of the failures under test.
    ConnectPhaseResult result = std::unexpected(ErrorKind::Server);
    auto body = [&]() -> boost::asio::awaitable<void> {
      // The watcher runs beside the phase on the same io_context and is not awaited. It keeps a
      // reference to the flag, which therefore has to outlive it; the tests pass the fixture's
      // stop_flag_.
      if (stop_when) boost::asio::co_spawn(io_, set_when(stop_flag, stop_when), boost::asio::detached);
      result = co_await connect_stream_members(targets, stop_flag, options);
    };
    testing::run_on_io(io_, body);
    return result;
  }

  // Declared ahead of client_ and so destroyed after it, since the client is created with this
  // io_context and the blocking pool.
  boost::asio::io_context io_;
  boost::asio::thread_pool blocking_{1};
  testing::BroadcastServer broadcast_;
  // Optional because the client can be created only in SetUp; target_for dereferences it and
  // relies on that having run.
  std::optional<sender_client::ApiClient> client_;
  core::Uuid space_id_ = core::Uuid::new_v4();
  core::Uuid broadcast_id_ = core::Uuid::new_v4();
  StopFlag stop_flag_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(ConnectPhase, GivesTheConnectionsInTargetOrder) {
  SourcePeer first({.reply = "HTTP/1.0 200 OK\r\n\r\n"});
  SourcePeer second({.reply = "HTTP/1.1 200 OK\r\n\r\n"});
  const std::vector<UploadTarget> targets = {target_for(first.port()), target_for(second.port())};
  auto result = connect(targets, stop_flag_);
  ASSERT_TRUE(result.has_value()) << core::error_kind_name(result.error());
  // The outer result says that the phase did not fail, the inner optional that it was not stopped.
  // Both are needed before the connections can be used.
  ASSERT_TRUE(result->has_value());
  ASSERT_EQ((*result)->size(), 2u);
  // Each target's broadcast was checked first: its space, then its broadcast.
  EXPECT_EQ(broadcast_.space_requests(), 2u);
  EXPECT_EQ(broadcast_.broadcast_requests(), 2u);
  for (const auto& request : broadcast_.server.requests()) {
    // The server's record also holds other requests, such as those for the space; only lookups of
    // a broadcast are compared here.
    if (request.path().find("/broadcasts/") == std::string_view::npos) continue;
    EXPECT_EQ(request.path(), fmt::format("/api/v1/event-spaces/{}/broadcasts/{}", space_id_.to_string(),
                                          broadcast_id_.to_string()));
  }

  auto& connections = **result;
  // Sends a different byte over each connection. If the phase returned them in the order in which
  // the logins finished, "1" could turn up at the second peer.
  auto send = [&]() -> boost::asio::awaitable<void> {
    const std::vector<std::uint8_t> one = {'1'};
    const std::vector<std::uint8_t> two = {'2'};
    const std::span<const std::uint8_t> a(one), b(two);
    auto r1 = co_await connections[0].write_all(a, 1s);
    auto r2 = co_await connections[1].write_all(b, 1s);
    EXPECT_TRUE(r1 && r2);
    co_await connections[0].shutdown_send(1s);
    co_await connections[1].shutdown_send(1s);
  };
  // Uses the fixture's io_context again, because the connections were opened on it.
  testing::run_on_io(io_, send);
  ASSERT_TRUE(first.wait_for_end());
  ASSERT_TRUE(second.wait_for_end());
  EXPECT_EQ(first.stream(), "1");
  EXPECT_EQ(second.stream(), "2");
}

struct BroadcastCheckCase {
  const char* name;
  void (*change)(testing::BroadcastScript&);
  // Not optional as in the other tables, since each case here is a failure.
  ErrorKind expected;
};

// Takes the parameter through WithParamInterface because ConnectPhase already derives from
// testing::Test; TestWithParam would bring in a second Test base.
class ConnectPhaseBroadcastCheck : public ConnectPhase, public ::testing::WithParamInterface<BroadcastCheckCase> {};

// A broadcast the server no longer holds open ends the phase before any login.
TEST_P(ConnectPhaseBroadcastCheck, FailsBeforeAnyLogin) {
  // Both peers would accept a login, so a phase that skipped the check would succeed and be
  // noticed.
  SourcePeer first({.reply = "HTTP/1.0 200 OK\r\n\r\n"});
  SourcePeer second({.reply = "HTTP/1.0 200 OK\r\n\r\n"});
  // Runs after SetUp has made the broadcast current, so the case changes a state that would
  // otherwise pass.
  broadcast_.change(GetParam().change);
  const std::vector<UploadTarget> targets = {target_for(first.port()), target_for(second.port())};
  // A short check limit only where the server holds its answer back far longer; the
  // answers of the others must not miss it on a starved machine.
  const bool answer_held_back = broadcast_.script().delay > 0ms;
  auto result = connect(targets, stop_flag_, 8s, {}, answer_held_back ? 300ms : 30s);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), GetParam().expected);
  EXPECT_FALSE(first.connected());
  EXPECT_FALSE(second.connected());
}

// The first six cases get a proper answer that rules the upload out, and share EventCannotCapture.
// A 404 for the space keeps its own kind, NotFound, and an answer that misses the limit counts as
// Network. In another_broadcast the server does have a current broadcast, just not the one the
// target names.
const BroadcastCheckCase kBroadcastCheckCases[] = {
    {"space_inactive", [](auto& s) { s.space_status = "inactive"; }, ErrorKind::EventCannotCapture},
    {"no_current_broadcast", [](auto& s) { s.current_broadcast_id.reset(); }, ErrorKind::EventCannotCapture},
    {"another_broadcast", [](auto& s) { s.current_broadcast_id = core::Uuid::new_v4(); }, ErrorKind::EventCannotCapture},
    {"finalizing", [](auto& s) { s.event_status = "finalizing"; }, ErrorKind::EventCannotCapture},
    {"archived", [](auto& s) { s.event_status = "archived"; }, ErrorKind::EventCannotCapture},
    {"end_requested", [](auto& s) { s.end_requested = true; }, ErrorKind::EventCannotCapture},
    {"space_not_found", [](auto& s) { s.space_http_status = 404; }, ErrorKind::NotFound},
    {"no_answer_within_the_limit", [](auto& s) { s.delay = 60s; }, ErrorKind::Network},
};

INSTANTIATE_TEST_SUITE_P(Cases, ConnectPhaseBroadcastCheck, ::testing::ValuesIn(kBroadcastCheckCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectPhase, ARejectedLoginCancelsTheOthers) {
  // Reads on without answering, so it can notice when the client closes the connection. It also
  // comes first in the targets: logins awaited one after the other would run into its timeout and
  // give EncoderConnection instead of the rejection.
  SourcePeer silent({.reply = "", .after = SourcePeer::After::ReadAll});
  SourcePeer rejecting({.reply = "HTTP/1.0 403 Forbidden\r\n\r\n", .after = SourcePeer::After::Hold});
  const std::vector<UploadTarget> targets = {target_for(silent.port()), target_for(rejecting.port())};
  // The silent server would hold its login for the whole 8 s; the rejection must not
  // wait for it.
  auto result = connect(targets, stop_flag_);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), ErrorKind::EncoderRejected);
  EXPECT_TRUE(silent.wait_for_end());  // its half-open connection was closed
}

TEST_F(ConnectPhase, AStopDuringTheLoginsEndsItAsStopped) {
  SourcePeer first({.reply = "", .after = SourcePeer::After::ReadAll});
  SourcePeer second({.reply = "", .after = SourcePeer::After::ReadAll});
  const std::vector<UploadTarget> targets = {target_for(first.port()), target_for(second.port())};
  // The stop comes once both logins wait for their answers, which only a limit far off
  // would end (failing with EncoderConnection): the stopped result shows that the
  // watcher ended them.
  auto result = connect(targets, stop_flag_, 2min, [&] { return first.connected() && second.connected(); });
  ASSERT_TRUE(result.has_value()) << core::error_kind_name(result.error());
  // A stop is not an error: the result holds a value, but no connections in it.
  EXPECT_FALSE(result->has_value());
  EXPECT_TRUE(first.wait_for_end());
  // Both connections have to be closed, not just given up by the caller, or the peers would go on
  // waiting for a stream.
  EXPECT_TRUE(second.wait_for_end());
}

TEST_F(ConnectPhase, AFlagSetBeforehandStopsAtOnce) {
  // Would accept the login, so a phase that ignored the flag would return a connection and fail
  // the last expectation.
  SourcePeer peer({.reply = "HTTP/1.0 200 OK\r\n\r\n"});
  const std::vector<UploadTarget> targets = {target_for(peer.port())};
  stop_flag_->store(true);
  auto result = connect(targets, stop_flag_);
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->has_value());
}

TEST_F(ConnectPhase, ABadTargetFailsWithItsKindWithoutConnecting) {
  SourcePeer peer({.reply = "HTTP/1.0 200 OK\r\n\r\n"});
  std::vector<UploadTarget> targets = {target_for(peer.port())};
  // Five characters, below the minimum of 10. The broadcast is open and the peer would accept, so
  // the password is the one thing that can make the phase fail.
  targets[0].password = SecretString("short");
  auto result = connect(targets, stop_flag_);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), ErrorKind::EncoderNotConfigured);
  EXPECT_FALSE(peer.connected());
}

}  // namespace
}  // namespace quarn::app
