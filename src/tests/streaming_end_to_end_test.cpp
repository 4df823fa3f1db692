// From a synthetic input device through a stream group with two members to Debian's
// icecast2, and back: both mounts are listed, the byte counters grow, and what a
// listener receives decodes as 128 kbit/s CBR MPEG-1 Layer III at 48 kHz, mono and
// plain stereo as configured, carrying the tones the device played.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "quarn/app/streaming/stream_group.hpp"
#include "quarn/sender_client/http_transport.hpp"
#include "quarn/test_support/icecast_fixture.hpp"
#include "streaming_group_fixtures.hpp"
#include "streaming_stand_in.hpp"
#include "streaming_test_support.hpp"

namespace quarn::app {
namespace {

namespace asio = boost::asio;
using core::ErrorKind;
using namespace std::chrono_literals;

using testing::kSourcePassword;
// Only guards against a hung run; a starved machine may need long for a few seconds of audio.
constexpr auto kHangLimit = 120s;

float tones(std::uint64_t frame, std::uint16_t channel) {
  const double frequency = channel == 0 ? 1000.0 : 1500.0;
  return static_cast<float>(0.25 * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(frame) / 48000.0));
}

struct Heard {
  unsigned status = 0;
  std::string content_type;
  std::vector<std::uint8_t> body;
};

// GET of a path on the Icecast port; reads until the server ends the answer (a mount
// ends when its source goes) or `limit` bytes have come.
asio::awaitable<Heard> http_get(const std::uint16_t& port, const std::string& path, const std::size_t& limit) {
  Heard heard;
  const auto executor = co_await asio::this_coro::executor;
  const sender_client::HttpClientOptions options;
  auto client = sender_client::HttpClient::create(executor, options);
  EXPECT_TRUE(client.has_value());
  if (!client) co_return heard;
  sender_client::HttpRequest request;
  request.target = {.tls = false, .host = "127.0.0.1", .port = port, .target = path};
  request.timeout = 20s;
  auto answer = co_await client->send(request);
  EXPECT_TRUE(answer.has_value());
  if (!answer) co_return heard;
  heard.status = answer->status();
  heard.content_type = std::string(answer->headers().find("Content-Type").value_or(""));
  while (heard.body.size() < limit) {
    auto piece = co_await answer->read_piece(10s);
    if (!piece || !*piece) break;
    heard.body.insert(heard.body.end(), (*piece)->begin(), (*piece)->end());
  }
  co_return heard;
}

TEST(StreamingEndToEnd, TwoSourcesReachIcecastAndDecodeAsSent) {
  auto server = test_support::IcecastServer::start(kSourcePassword);
  ASSERT_TRUE(server.has_value()) << server.error();
  const std::uint16_t port = (*server)->port();

  asio::thread_pool executor_pool(2);
  asio::thread_pool blocking_pool(4);
  // The listeners stand for other machines: they get threads of their own. Run on the
  // group's two executor threads, the setup of their HTTP clients (loading the system's
  // CA certificates, a quarter second and more in this build) held the member tasks up
  // until a queued piece was older than the 500 ms the members allow.
  asio::thread_pool listener_pool(2);
  auto system = testing::synthetic_devices();
  auto environment = make_stream_environment(executor_pool.get_executor(), blocking_pool.get_executor(), system);
  ASSERT_TRUE(environment.has_value());
  // This run is about the way from the device to a listener. The limits on the way
  // (a piece's age, a write, a silent device, the login and the broadcast check) have
  // tests of their own; here they only must not trip when a busy machine holds a
  // thread up for a while.
  environment->member.max_age = kHangLimit;
  environment->member.write_timeout = kHangLimit;
  environment->capture.silence_after_frame = kHangLimit;
  environment->ingest.login_timeout = kHangLimit;
  environment->ingest.broadcast_check_limit = kHangLimit;

  testing::BroadcastServer api;
  const core::Uuid space_id = core::Uuid::new_v4();
  const core::Uuid broadcast_id = core::Uuid::new_v4();
  api.change([&](testing::BroadcastScript& s) { s.current_broadcast_id = broadcast_id; });
  const auto client = api.signed_in_client(executor_pool.get_executor(), blocking_pool.get_executor());

  std::vector<UploadTarget> targets;
  for (const auto& [source, mount] : {std::pair<std::uint8_t, const char*>{1, "/e2e/mono.mp3"}, {2, "/e2e/stereo.mp3"}}) {
    protocol::EncoderSource s;
    s.source_id = testing::source_uuid(source);
    s.label = mount;
    s.server_host = "127.0.0.1";
    s.server_port = port;
    s.mountpoint = mount;
    s.username = "source";
    targets.push_back(UploadTarget{client, s, core::SecretString(kSourcePassword), space_id, broadcast_id});
  }
  // Source 1 is mono from the left channel, source 2 plain stereo from both.
  const std::vector<protocol::Selection> selections = {testing::selection(1, testing::mic_profile(), {0}),
                                                       testing::selection(2, testing::mic_profile(), {0, 1})};

  StreamGroup group;
  auto started =
      start_stream_group(group, *environment, space_id, selections, testing::streaming_config(), std::move(targets));
  ASSERT_TRUE(started.has_value()) << core::error_kind_name(started.error());
  auto stream = testing::wait_for_stream(*system, "{mic}");
  ASSERT_TRUE(stream) << "no playing microphone stream; " << testing::describe(stream_group_status(group));
  stream->run_realtime(tones, 480, testing::upload_pace(group));

  // Until both members have sent `bytes`. The deadline only guards against a hang (a
  // starved machine may take long); an error ends the wait at once. Either way the
  // message says what the status held.
  const auto wait_for_bytes = [&](std::uint64_t bytes) -> ::testing::AssertionResult {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      const auto s = stream_group_status(group);
      if (!s.error && s.members[0].bytes_sent >= bytes && s.members[1].bytes_sent >= bytes) {
        return ::testing::AssertionSuccess();
      }
      const auto waited = std::chrono::steady_clock::now() - start;
      if (s.error || waited > kHangLimit) {
        return ::testing::AssertionFailure()
               << "waiting for " << bytes << " bytes per member, after "
               << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()
               << " ms: " << testing::describe(s);
      }
      std::this_thread::sleep_for(10ms);
    }
  };
  ASSERT_TRUE(wait_for_bytes(16000)) << (*server)->diagnostics();  // a second of 128 kbit/s

  const std::string status_path = "/status-json.xsl", mono_path = "/e2e/mono.mp3", stereo_path = "/e2e/stereo.mp3";
  const std::size_t limit = 1 << 22;
  auto listing = asio::co_spawn(listener_pool, http_get(port, status_path, limit), asio::use_future).get();
  const std::string status_json(listing.body.begin(), listing.body.end());
  EXPECT_EQ(listing.status, 200u);
  EXPECT_NE(status_json.find("/e2e/mono.mp3"), std::string::npos) << status_json;
  EXPECT_NE(status_json.find("/e2e/stereo.mp3"), std::string::npos) << status_json;

  auto mono = asio::co_spawn(listener_pool, http_get(port, mono_path, limit), asio::use_future);
  auto stereo = asio::co_spawn(listener_pool, http_get(port, stereo_path, limit), asio::use_future);
  const auto before = stream_group_status(group);
  ASSERT_TRUE(wait_for_bytes(before.members[0].bytes_sent + 32000));  // two seconds more
  const auto during = stream_group_status(group);
  EXPECT_GT(during.summary->bytes_sent, before.summary->bytes_sent);
  EXPECT_EQ(during.status, "capturing") << testing::describe(during);

  // A stop waits 3 s for the group; when a starved machine needs longer, a later stop
  // waits again.
  std::optional<ErrorKind> stop_failure;
  for (int attempt = 0; attempt < 20; ++attempt) {
    const auto stopped = asio::co_spawn(executor_pool, stop_stream_group(group), asio::use_future).get();
    stop_failure = stopped ? std::nullopt : std::optional(stopped.error());
    if (stop_failure != ErrorKind::AudioStopping) break;
  }
  const auto end = stream_group_status(group);
  EXPECT_FALSE(stop_failure) << core::error_kind_name(stop_failure.value_or(ErrorKind::AudioStopping)) << "; "
                             << testing::describe(end);
  EXPECT_EQ(end.status, "stopped") << testing::describe(end);
  EXPECT_FALSE(end.error.has_value()) << testing::describe(end);

  struct Expect {
    Heard heard;
    int channels;
    int mode;
  };
  std::vector<Expect> expects;
  expects.push_back({mono.get(), 1, MPG123_M_MONO});
  expects.push_back({stereo.get(), 2, MPG123_M_STEREO});
  for (const auto& e : expects) {
    EXPECT_EQ(e.heard.status, 200u);
    EXPECT_EQ(e.heard.content_type, "audio/mpeg");
    ASSERT_GT(e.heard.body.size(), 2u * 16000u) << (*server)->diagnostics();
    const auto audio = testing::decode_mp3(e.heard.body);
    ASSERT_TRUE(audio.has_value());
    ASSERT_TRUE(audio->first_frame.has_value());
    // "MPEG 1.0 layer III, 128 kbit/s CBR, 48000 Hz", mono or plain (not joint) stereo.
    EXPECT_EQ(audio->first_frame->version, MPG123_1_0);
    EXPECT_EQ(audio->first_frame->layer, 3);
    EXPECT_EQ(audio->first_frame->bitrate, 128);
    EXPECT_EQ(audio->first_frame->vbr, MPG123_CBR);
    EXPECT_EQ(audio->first_frame->rate, 48000);
    EXPECT_EQ(audio->first_frame->mode, e.mode);
    ASSERT_EQ(audio->channels, e.channels);
    EXPECT_EQ(audio->rate, 48000);
    EXPECT_GT(testing::tone_share(*audio, 0, 1000.0, 4800), 0.85);
    if (e.channels == 2) {
      EXPECT_GT(testing::tone_share(*audio, 1, 1500.0, 4800), 0.85);
    }
  }
}

}  // namespace
}  // namespace quarn::app
