// Against Debian's icecast2: the login is accepted or refused by a real Icecast, and
// what a member sends comes out of the mount as MP3 that decodes to the tones sent.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "quarn/app/streaming/icecast_source.hpp"
#include "quarn/app/streaming/mp3_encoder.hpp"
#include "quarn/app/streaming/stream_member.hpp"
#include "quarn/sender_client/http_transport.hpp"
#include "quarn/test_support/icecast_fixture.hpp"
#include "streaming_test_support.hpp"

namespace quarn::app {
namespace {

using core::ErrorKind;
using namespace std::chrono_literals;
namespace asio = boost::asio;

using testing::kSourcePassword;

class RealIcecast : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = test_support::IcecastServer::start(kSourcePassword);
    ASSERT_TRUE(server.has_value()) << server.error();
    server_ = std::move(*server);
  }

  protocol::EncoderSource source(const std::string& mountpoint) const {
    protocol::EncoderSource s;
    s.source_id = source_id_;
    s.server_host = "127.0.0.1";
    s.server_port = server_->port();
    s.mountpoint = mountpoint;
    s.username = "source";
    return s;
  }

  std::unique_ptr<test_support::IcecastServer> server_;
  core::Uuid source_id_ = core::Uuid::new_v4();
  asio::io_context io_;
};

TEST_F(RealIcecast, RefusesAWrongPassword) {
  const auto s = source("/wrong.mp3");
  const core::SecretString password("not-the-password");
  const auto options = make_ingest_options();
  ASSERT_TRUE(options.has_value());
  std::optional<std::expected<IngestConnection, ErrorKind>> result;
  auto body = [&]() -> asio::awaitable<void> { result = co_await icecast_source_login(s, password, *options); };
  testing::run_on_io(io_, body);
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->has_value()) << server_->diagnostics();
  EXPECT_EQ(result->error(), ErrorKind::EncoderRejected);
}

// Reads the mount as a listener until Icecast ends it (when the source goes away).
asio::awaitable<void> listen_to_mount(const std::uint16_t& port, const std::string& mount, std::string& content_type,
                                      std::vector<std::uint8_t>& received, bool& finished) {
  const auto executor = co_await asio::this_coro::executor;
  auto client = sender_client::HttpClient::create(executor, {});
  EXPECT_TRUE(client.has_value());
  if (!client) co_return;
  sender_client::HttpRequest request;
  request.target = {.tls = false, .host = "127.0.0.1", .port = port, .target = mount};
  request.timeout = 10s;
  auto answer = co_await client->send(request);
  EXPECT_TRUE(answer.has_value());
  if (!answer) co_return;
  EXPECT_EQ(answer->status(), 200u);
  content_type = std::string(answer->headers().find("Content-Type").value_or(""));
  for (;;) {
    auto piece = co_await answer->read_piece(10s);
    if (!piece || !*piece) break;
    received.insert(received.end(), (*piece)->begin(), (*piece)->end());
  }
  finished = true;
}

asio::awaitable<void> pause_for(std::chrono::milliseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
}

struct RoundTripCase {
  const char* name;
  std::uint16_t encoder_channels;
  std::vector<double> tones;  // one per block channel
};

class RealIcecastRoundTrip : public RealIcecast, public ::testing::WithParamInterface<RoundTripCase> {};

// Three seconds of tones, paced like a capture loop, go through the member task to
// the mount; a listener that joins after the first second gets them back.
TEST_P(RealIcecastRoundTrip, DecodesWhatWasSent) {
  const auto& c = GetParam();
  const std::string mount = fmt::format("/live/{}.mp3", c.name);
  const auto s = source(mount);
  const core::SecretString password(kSourcePassword);
  const auto options = make_ingest_options();
  ASSERT_TRUE(options.has_value());
  auto shared = std::make_shared<SharedGroupState>();
  StreamMember member;
  member.source_id = source_id_;
  shared->state.members = {member};
  shared->state.summary = member;

  auto encoder = Mp3Encoder::create(c.encoder_channels);
  ASSERT_TRUE(encoder.has_value());
  auto [sender, receiver] = make_member_channel(io_.get_executor());
  IngestConnection connection;
  // The pieces are paced by the loop below; the age and write limits have tests of
  // their own and must not trip here when a busy machine holds the thread up.
  MemberLimits limits;
  limits.max_age = 60s;
  limits.write_timeout = 60s;
  // The listener stands for another machine: a thread of its own, where the setup of
  // its HTTP client (loading the system's CA certificates) cannot hold the member up.
  asio::thread_pool listener(1);
  std::future<void> listened;
  std::optional<std::expected<void, ErrorKind>> member_result;
  std::string content_type;
  std::vector<std::uint8_t> received;
  bool listener_finished = false;
  std::uint64_t queued_bytes = 0;
  const std::uint16_t port = server_->port();

  auto run_member = [&]() -> asio::awaitable<void> {
    member_result = co_await run_stream_member(connection, receiver, source_id_, shared, limits);
  };
  auto body = [&]() -> asio::awaitable<void> {
    auto login = co_await icecast_source_login(s, password, *options);
    EXPECT_TRUE(login.has_value()) << core::error_kind_name(login.error()) << "\n" << server_->diagnostics();
    if (!login) co_return;
    connection = std::move(*login);
    asio::co_spawn(io_, run_member(), asio::detached);

    constexpr std::size_t kBlockFrames = 960;
    const auto channels = static_cast<std::uint16_t>(c.tones.size());
    for (std::size_t block = 0; block < 150; ++block) {
      if (block == 50) {
        listened = asio::co_spawn(listener, listen_to_mount(port, mount, content_type, received, listener_finished),
                                  asio::use_future);
      }
      const auto samples = testing::sine_frames(block * kBlockFrames, kBlockFrames, c.tones);
      auto piece = encoder->encode(samples, channels);
      EXPECT_TRUE(piece.has_value());
      if (!piece) break;
      if (!piece->empty()) {
        queued_bytes += piece->size();
        EXPECT_TRUE(queue_encoded_chunk(sender, std::move(*piece)).has_value());
      }
      co_await pause_for(20ms);
    }
    auto rest = encoder->flush();
    EXPECT_TRUE(rest.has_value());
    if (rest && !rest->empty()) {
      queued_bytes += rest->size();
      EXPECT_TRUE(queue_encoded_chunk(sender, std::move(*rest)).has_value());
    }
    sender.close();  // the member sends the rest and ends the stream; Icecast ends the mount
  };
  testing::run_on_io(io_, body);
  // The listener's reads end with the mount (its own time-outs bound them).
  if (listened.valid()) listened.get();

  ASSERT_TRUE(member_result.has_value());
  EXPECT_TRUE(member_result->has_value()) << core::error_kind_name(member_result->error());
  EXPECT_EQ(shared->state.members[0].bytes_sent, queued_bytes);
  EXPECT_EQ(shared->state.summary->bytes_sent, queued_bytes);
  EXPECT_TRUE(listener_finished) << server_->diagnostics();
  EXPECT_EQ(content_type, "audio/mpeg");
  // The listener joined after a second; the burst gives it at least the second before.
  ASSERT_GT(received.size(), 2u * 16000u) << server_->diagnostics();

  const auto audio = testing::decode_mp3(received);
  ASSERT_TRUE(audio.has_value());
  EXPECT_EQ(audio->rate, 48000);
  ASSERT_EQ(audio->channels, c.encoder_channels);
  EXPECT_GT(audio->frames(), 96000u);
  for (int channel = 0; channel < audio->channels; ++channel) {
    const double tone = c.tones.size() == 1 ? c.tones[0] : c.tones[static_cast<std::size_t>(channel)];
    EXPECT_GT(testing::tone_share(*audio, channel, tone, 4800), 0.85) << "channel " << channel;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, RealIcecastRoundTrip,
                         ::testing::Values(RoundTripCase{"mono", 1, {1000.0}},
                                           RoundTripCase{"stereo", 2, {440.0, 1500.0}},
                                           RoundTripCase{"mono_into_stereo", 2, {700.0}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quarn::app
