// The webrtcbin peer connection: its own offer and ICE gathering on loopback, and the
// whole path against the stand-in room service (a werift peer): join, subscribe, stereo
// Opus to PCM at the output's rate, checked by the tones it must carry.

#include <cmath>
#include <mutex>
#include <numbers>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "quarn/room_client/audio_sdp.hpp"
#include "quarn/room_client/gst_peer_connection.hpp"
#include "quarn/room_client/opus_pcm.hpp"
#include "quarn/room_client/room.hpp"
#include "room_service_fixture.hpp"

namespace quarn::room_client {
namespace {

using testing::enter_loopback_namespace;
using testing::RoomService;

// Runs the context until `done` holds or a generous deadline (a starved CPU) passes.
template <class Predicate>
bool run_until(asio::io_context& context, Predicate done, std::chrono::seconds limit = std::chrono::seconds(120)) {
  // Results come from GStreamer's threads: the context waits for them even when idle.
  auto work = asio::make_work_guard(context);
  context.restart();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) context.run_one_for(std::chrono::milliseconds(50));
  return done();
}

template <class T>
T run_until_ready(asio::io_context& context, asio::awaitable<T> task) {
  auto future = asio::co_spawn(context, std::move(task), asio::use_future);
  run_until(context, [&future] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  return future.get();
}

std::vector<std::string> lines_starting(std::string_view sdp, std::string_view prefix) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < sdp.size()) {
    std::size_t end = sdp.find('\n', start);
    if (end == std::string_view::npos) end = sdp.size();
    std::string_view line = sdp.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with(prefix)) out.emplace_back(line);
    start = end + 1;
  }
  return out;
}

GstPeerOptions loopback_options(std::uint32_t rate) { return {.output_rate = rate, .local_addresses = {"127.0.0.1"}}; }

TEST(GstPeerConnection, ReceiveOnlyOfferAndLoopbackCandidates) {
  const std::string where = enter_loopback_namespace();
  asio::io_context context;
  auto made = make_gst_peer_connection(context.get_executor(), loopback_options(48000));
  ASSERT_TRUE(made.has_value()) << display_text(made.error());
  auto connection = *made;
  std::vector<IceCandidate> candidates;
  connection->set_ice_candidate_handler([&candidates](IceCandidate c) { candidates.push_back(std::move(c)); });

  for (const auto label : kDataChannels) ASSERT_TRUE(connection->create_data_channel(label, label != "_lossy"));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(connection->add_recvonly_transceiver(MediaKind::Audio));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(connection->add_recvonly_transceiver(MediaKind::Video));

  auto offer = run_until_ready(context, connection->create_offer({}));
  ASSERT_TRUE(offer.has_value()) << display_text(offer.error());
  EXPECT_EQ(lines_starting(*offer, "m=").size(), 7u) << *offer;
  EXPECT_EQ(lines_starting(*offer, "m=audio").size(), 3u) << *offer;
  EXPECT_EQ(lines_starting(*offer, "m=video").size(), 3u) << *offer;
  EXPECT_EQ(lines_starting(*offer, "m=application").size(), 1u) << *offer;
  EXPECT_EQ(lines_starting(*offer, "a=recvonly").size(), 6u) << *offer;
  EXPECT_FALSE(lines_starting(*offer, "a=rtpmap:111 OPUS/48000/2").empty()) << *offer;

  // The offer as the client sends it: stereo rewritten and still acceptable to webrtcbin.
  const auto stereo = parse_session_description(SdpType::Offer, force_opus_stereo(*offer));
  ASSERT_TRUE(stereo.has_value()) << *offer;
  EXPECT_EQ(lines_starting(*stereo, "a=fmtp:111").size(), 3u) << *stereo;
  for (const auto& fmtp : lines_starting(*stereo, "a=fmtp:111")) EXPECT_NE(fmtp.find("stereo=1"), std::string::npos);
  ASSERT_TRUE(run_until_ready(context, connection->set_local_description({SdpType::Offer, *stereo})).has_value());
  EXPECT_TRUE(connection->has_local_offer_without_answer());

  const bool gathered = run_until(context, [&candidates] {
    return std::any_of(candidates.begin(), candidates.end(), [](const IceCandidate& c) {
      return c.candidate.find(" 127.0.0.1 ") != std::string::npos;
    });
  });
  std::string seen;
  for (const auto& c : candidates) seen += c.sdp_mid + " " + c.candidate + "\n";
  ASSERT_TRUE(gathered) << "network: " << where << "\ncandidates:\n" << seen;
  for (const auto& c : candidates) {
    EXPECT_TRUE(c.candidate.starts_with("candidate:")) << c.candidate;
    EXPECT_FALSE(c.sdp_mid.empty()) << c.candidate;
  }
  connection->close();
  EXPECT_TRUE(connection->closed());
  EXPECT_FALSE(run_until_ready(context, connection->create_offer({})).has_value());
}

// The power of one frequency in one channel of interleaved stereo PCM (Goertzel), as the
// amplitude of the sine it corresponds to.
double tone_amplitude(const std::vector<std::int16_t>& pcm, std::size_t channel, double frequency, double rate) {
  const std::size_t n = pcm.size() / kPcmChannels;
  const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / rate);
  double s1 = 0.0;
  double s2 = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double s0 = pcm[i * kPcmChannels + channel] + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  return 2.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(n);
}

// The stand-in's tones: 440 Hz left, 660 Hz right, amplitude 9000, which Opus keeps close.
void expect_tones(const std::vector<std::int16_t>& pcm, std::uint32_t rate) {
  const double left440 = tone_amplitude(pcm, 0, 440, rate);
  const double left660 = tone_amplitude(pcm, 0, 660, rate);
  const double right440 = tone_amplitude(pcm, 1, 440, rate);
  const double right660 = tone_amplitude(pcm, 1, 660, rate);
  const std::string amplitudes = "L440 " + std::to_string(left440) + " L660 " + std::to_string(left660) + " R440 " +
                                 std::to_string(right440) + " R660 " + std::to_string(right660);
  EXPECT_GT(left440, 6000) << amplitudes;
  EXPECT_GT(right660, 6000) << amplitudes;
  EXPECT_LT(left660, left440 / 20) << amplitudes;
  EXPECT_LT(right440, right660 / 20) << amplitudes;
}

class RoomMediaTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(service_.running()) << service_.why_not(); }

  RoomLog log() {
    return [this](core::LogLevel level, std::string_view, const std::string& text) {
      records_ += std::string(core::log_level_name(level)) + " " + text + "\n";
    };
  }

  std::shared_ptr<Room> join(std::uint32_t rate, bool auto_subscribe) {
    RoomOptions options;
    options.auto_subscribe = auto_subscribe;
    auto factory = gst_peer_connection_factory(context_.get_executor(), loopback_options(rate));
    auto connected = run_until_ready(context_, Room::connect(service_.address(), core::SecretString("room-token-good"), options,
                                                 factory, log()));
    EXPECT_TRUE(connected.has_value()) << (connected ? "" : display_text(connected.error())) << "\n" << records_;
    if (!connected) return nullptr;
    (*connected)->set_audio_sink([this](const std::string& track_id, std::span<const std::int16_t> frames) {
      const std::lock_guard lock(mutex_);
      sink_track_ = track_id;
      pcm_.insert(pcm_.end(), frames.begin(), frames.end());
    });
    return *connected;
  }

  // Events until one of `kind` (returned) or the end of the stream.
  RoomEvent wait_for(Room& room, RoomEventKind kind) {
    return run_until_ready(context_, [&room, kind]() -> asio::awaitable<RoomEvent> {
      while (true) {
        auto event = co_await room.next_event();
        if (event.kind == kind || event.kind == RoomEventKind::End) co_return event;
      }
    }());
  }

  // The last `count` interleaved samples.
  std::vector<std::int16_t> latest(std::size_t count) {
    const std::lock_guard lock(mutex_);
    const std::size_t from = pcm_.size() > count ? pcm_.size() - count : 0;
    return {pcm_.begin() + static_cast<std::ptrdiff_t>(from), pcm_.end()};
  }

  std::size_t samples() {
    const std::lock_guard lock(mutex_);
    return pcm_.size();
  }

  // True once at least `count` more interleaved samples arrived.
  bool more_pcm(std::size_t count) {
    const std::size_t target = samples() + count;
    return run_until(context_, [this, target] { return samples() >= target; });
  }

  asio::io_context context_;
  RoomService service_;
  std::string records_;
  std::mutex mutex_;
  std::vector<std::int16_t> pcm_;
  std::string sink_track_;
};

TEST_F(RoomMediaTest, SubscribedTrackArrivesAsStereoPcmAtTheOutputRate) {
  constexpr std::uint32_t kRate = 44100;
  constexpr std::size_t kSeconds = 5;
  auto room = join(kRate, false);
  ASSERT_NE(room, nullptr);
  const auto track_id = room->remote_participants().at(0).publications.at(0).track_id;
  ASSERT_TRUE(run_until_ready(context_, room->set_subscribed(track_id, true)).has_value());

  const auto subscribed = wait_for(*room, RoomEventKind::TrackSubscribed);
  ASSERT_EQ(subscribed.kind, RoomEventKind::TrackSubscribed) << records_ << service_.log().dump();
  EXPECT_EQ(subscribed.track_id, track_id);
  EXPECT_EQ(subscribed.participant_sid, room->remote_participants().at(0).sid);

  // Half a second to settle (jitter buffer, encoder start), then five seconds measured.
  const std::size_t settle = kRate / 2 * kPcmChannels;
  const std::size_t wanted = settle + kSeconds * kRate * kPcmChannels;
  const bool enough = run_until(context_, [&] { return samples() >= wanted; });
  run_until_ready(context_, room->close(DisconnectReason::ClientInitiated));
  std::vector<std::int16_t> measured;
  {
    const std::lock_guard lock(mutex_);
    ASSERT_TRUE(enough) << "PCM samples: " << pcm_.size() << "\n" << records_ << service_.log().dump();
    EXPECT_EQ(sink_track_, track_id);
    measured.assign(pcm_.begin() + static_cast<std::ptrdiff_t>(settle),
                    pcm_.begin() + static_cast<std::ptrdiff_t>(wanted));
  }

  expect_tones(measured, kRate);

  // The client's candidates travel as RTCIceCandidateInit JSON for the publisher connection.
  bool client_loopback = false;
  for (const auto& request : service_.events("request")) {
    if (request.value("type", "") != "trickle") continue;
    EXPECT_EQ(request.value("target", -1), 0) << request.dump();
    const auto init = nlohmann::json::parse(request.value("candidate", ""), nullptr, false);
    ASSERT_TRUE(init.is_object()) << request.dump();
    EXPECT_TRUE(init.value("candidate", "").starts_with("candidate:")) << request.dump();
    EXPECT_FALSE(init.value("sdpMid", "").empty()) << request.dump();
    client_loopback |= init.value("candidate", "").find(" 127.0.0.1 ") != std::string::npos;
  }
  EXPECT_TRUE(client_loopback) << service_.log().dump();
  bool service_loopback = false;
  for (const auto& candidate : service_.events("local-candidate")) {
    service_loopback |= candidate.value("candidate", "").find(" 127.0.0.1 ") != std::string::npos;
  }
  EXPECT_TRUE(service_loopback) << service_.log().dump();
}

// The media outlives the signalling: a dropped web socket resumes (with a new offer the
// service answers) and the track keeps playing; a muted track stops and comes back; a
// candidate that does not decode is only reported.
TEST_F(RoomMediaTest, MediaContinuesAcrossResumeAndMute) {
  constexpr std::uint32_t kRate = 48000;
  constexpr std::size_t kSecond = kRate * kPcmChannels;
  auto room = join(kRate, true);
  ASSERT_NE(room, nullptr);
  ASSERT_EQ(wait_for(*room, RoomEventKind::TrackSubscribed).kind, RoomEventKind::TrackSubscribed)
      << records_ << service_.log().dump();
  ASSERT_TRUE(more_pcm(kSecond)) << samples() << "\n" << records_;

  service_.control({{"drop", true}});
  ASSERT_EQ(wait_for(*room, RoomEventKind::Reconnected).kind, RoomEventKind::Reconnected) << records_;
  ASSERT_TRUE(more_pcm(2 * kSecond)) << samples() << "\n" << records_ << service_.log().dump();
  // The join's offer and the resume's offer, both answered by the service.
  EXPECT_EQ(service_.events("answer").size(), 2u) << service_.log().dump();

  // A candidate that does not decode is reported and changes nothing (the mute that
  // follows on the same socket shows it was handled).
  service_.control({{"trickle", "{\"candidate\": 7"}});
  service_.control({{"muted", true}});
  EXPECT_EQ(wait_for(*room, RoomEventKind::TrackMuted).kind, RoomEventKind::TrackMuted);
  EXPECT_NE(records_.find("WARN ICE candidate from the service does not decode"), std::string::npos) << records_;
  service_.control({{"muted", false}});
  EXPECT_EQ(wait_for(*room, RoomEventKind::TrackUnmuted).kind, RoomEventKind::TrackUnmuted);
  EXPECT_TRUE(more_pcm(kSecond)) << samples() << "\n" << records_;
  EXPECT_TRUE(service_.events("media-error").empty()) << service_.log().dump();

  run_until_ready(context_, room->close(DisconnectReason::ClientInitiated));
  EXPECT_EQ(wait_for(*room, RoomEventKind::Disconnected).reason, DisconnectReason::ClientInitiated);
}

// Without the single peer connection path the service offers a subscriber connection of
// its own; the client answers it in stereo and the media arrives there.
TEST_F(RoomMediaTest, OlderPathReceivesOnTheSubscriberConnection) {
  constexpr std::uint32_t kRate = 48000;
  constexpr std::size_t kSecond = kRate * kPcmChannels;
  service_.control({{"v1", false}});
  auto room = join(kRate, true);
  ASSERT_NE(room, nullptr);
  ASSERT_EQ(wait_for(*room, RoomEventKind::TrackSubscribed).kind, RoomEventKind::TrackSubscribed)
      << records_ << service_.log().dump();
  ASSERT_TRUE(more_pcm(3 * kSecond)) << samples() << "\n" << records_;
  expect_tones(latest(2 * kSecond), kRate);

  std::vector<std::string> answers;
  bool subscriber_candidates = false;
  for (const auto& request : service_.events("request")) {
    if (request.value("type", "") == "answer") answers.push_back(request.value("sdp", ""));
    subscriber_candidates |= request.value("type", "") == "trickle" && request.value("target", -1) == 1;
  }
  ASSERT_EQ(answers.size(), 1u) << service_.log().dump();
  EXPECT_NE(answers[0].find("stereo=1"), std::string::npos) << answers[0];
  EXPECT_TRUE(subscriber_candidates) << service_.log().dump();
  run_until_ready(context_, room->close(DisconnectReason::ClientInitiated));
}

}  // namespace
}  // namespace quarn::room_client
