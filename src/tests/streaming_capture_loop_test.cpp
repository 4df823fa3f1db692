// The capture loop of one device: gain ramps, what it hands to a member channel (or
// not, in preview), the flush at a stop, and the device failures it ends on.

#include "quarn/app/streaming/capture_loop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "streaming_group_fixtures.hpp"
#include "streaming_test_support.hpp"

namespace quarn::app {
namespace {

using core::ErrorKind;
using namespace std::chrono_literals;

class CaptureLoopTest : public ::testing::Test {
 protected:
  std::vector<StreamingProcessor> processors(const protocol::Selection& selection) {
    auto built = build_stream_processors({selection}, config_, core::Uuid::new_v4());
    EXPECT_TRUE(built.has_value());
    cells_[selection.source_id] = std::make_shared<std::atomic<std::int16_t>>(selection.gain_db);
    shared_->state.members.push_back(StreamMember{.source_id = selection.source_id});
    shared_->state.status = "starting";
    return std::move(*built);
  }

  // Runs the loop on a thread of its own, as the blocking pool would.
  std::future<std::expected<void, ErrorKind>> run(std::vector<StreamingProcessor>& ps, const protocol::DeviceProfile& profile) {
    return std::async(std::launch::async, [this, &ps, profile] {
      return run_capture_loop(*system_, profile, ps, stop_, *shared_, timings_);
    });
  }

  using Signal = std::function<float(std::size_t frame, std::uint16_t channel)>;

  static float tone(std::size_t frame, std::uint16_t /*channel*/) {
    return static_cast<float>(0.25 * std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(frame) / 48000.0));
  }

  // Delivers `frames` frames of a signal (a 1 kHz tone unless given) in buffers of 480
  // at the pace of a real device, until `done` is ready. Faster delivery overflows the
  // quarter-second ring as soon as the loop's thread is held up that long on a loaded
  // machine.
  template <class Future>
  void deliver(audio::SyntheticStream& stream, std::size_t frames, const Future& done, std::uint16_t channels = 2,
               const Signal& signal = tone) {
    std::vector<float> buffer(480 * channels);
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t first = 0; first < frames; first += 480) {
      if (done.wait_for(0s) == std::future_status::ready) return;
      for (std::size_t i = 0; i < 480; ++i) {
        for (std::uint16_t c = 0; c < channels; ++c) buffer[i * channels + c] = signal(first + i, c);
      }
      stream.deliver(std::span<const float>(buffer));
      std::this_thread::sleep_until(start + std::chrono::microseconds((first + 480) * 1000000 / 48000));
    }
  }

  // What a source's own encoder makes of the first `frames` frames of its channels of a
  // signal at a gain: a piece for each 20 ms block of 16-bit samples (the last padded with
  // silence), empty when the block finished no MP3 frame, then the encoder's rest.
  struct Reference {
    std::vector<std::vector<std::uint8_t>> blocks;
    std::vector<std::uint8_t> rest;

    // The pieces the capture loop queues for the blocks: it leaves the empty ones out.
    std::size_t pieces() const {
      return static_cast<std::size_t>(std::count_if(blocks.begin(), blocks.end(), [](const auto& b) { return !b.empty(); }));
    }
    // The blocks up to the last one that makes a piece.
    std::size_t blocks_to_last_piece() const {
      std::size_t n = blocks.size();
      while (n > 0 && blocks[n - 1].empty()) --n;
      return n;
    }
    std::vector<std::uint8_t> bytes() const {
      std::vector<std::uint8_t> out;
      for (const auto& b : blocks) out.insert(out.end(), b.begin(), b.end());
      out.insert(out.end(), rest.begin(), rest.end());
      return out;
    }
  };

  static Reference encode_reference(const Signal& signal, const std::vector<std::uint16_t>& channels, float gain,
                                    std::uint16_t encoder_channels, std::uint64_t frames) {
    std::vector<std::int16_t> pcm;
    for (std::uint64_t f = 0; f < frames; ++f) {
      for (std::uint16_t c : channels) pcm.push_back(audio::pcm16_from_float(signal(f, c) * gain));
    }
    const std::size_t block = 960 * channels.size();
    pcm.resize((pcm.size() + block - 1) / block * block, 0);
    Reference reference;
    auto encoder = Mp3Encoder::create(encoder_channels);
    if (!encoder) {
      ADD_FAILURE() << "no reference encoder";
      return reference;
    }
    for (std::size_t first = 0; first < pcm.size(); first += block) {
      auto piece = encoder->encode(std::span(pcm).subspan(first, block), static_cast<std::uint16_t>(channels.size()));
      if (!piece) ADD_FAILURE() << "the reference encoder refused block " << first / block;
      reference.blocks.push_back(piece.value_or(std::vector<std::uint8_t>{}));
    }
    auto rest = encoder->flush();
    if (!rest) ADD_FAILURE() << "the reference encoder refused its flush";
    reference.rest = rest.value_or(std::vector<std::uint8_t>{});
    return reference;
  }

  std::shared_ptr<audio::SyntheticAudioSystem> system_ = testing::synthetic_devices();
  event_config::EventConfig config_ = testing::streaming_config();
  GainCells cells_;
  StopFlag stop_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<SharedGroupState> shared_ = std::make_shared<SharedGroupState>();
  CaptureTimings timings_;
  boost::asio::io_context io_;  // the member side of the channels; never run here
};

TEST_F(CaptureLoopTest, AGainChangeRampsOverATenthOfTheRate) {
  struct Case {
    std::uint32_t rate;
    std::uint32_t ramp;
  };
  for (const Case c : {Case{48000, 480}, Case{8000, 80}, Case{50, 1}}) {
    auto ps = processors(testing::selection(1, testing::mic_profile(c.rate == 50 ? 8000 : c.rate), {0}));
    finish_source_processors(ps, c.rate, cells_, {});
    auto& p = ps.front();
    EXPECT_EQ(p.ramp_length, c.ramp);
    EXPECT_EQ(step_gain(p), 1.0F);
    cells_[testing::source_uuid(1)]->store(6);
    const float target = gain_factor(6);
    for (std::uint32_t i = 1; i < c.ramp; ++i) {
      const float g = step_gain(p);
      EXPECT_GT(g, 1.0F);
      EXPECT_LT(g, target);
    }
    EXPECT_EQ(step_gain(p), target) << c.rate;
    EXPECT_EQ(step_gain(p), target);
    EXPECT_NEAR(target, 1.9953F, 1e-4F);
  }
}

TEST_F(CaptureLoopTest, PreviewNeverMakesAnEncoder) {
  auto ps = processors(testing::selection(1, testing::mic_profile(), {0}));
  finish_source_processors(ps, 48000, cells_, {});
  auto done = run(ps, testing::mic_profile());
  auto stream = testing::wait_for_stream(*system_, "{mic}");
  ASSERT_TRUE(stream);
  deliver(*stream, 48000, done);
  stop_->store(true);
  const auto result = done.get();
  EXPECT_TRUE(result.has_value()) << core::error_kind_name(result.error());
  EXPECT_FALSE(ps.front().encoder.has_value());
  EXPECT_TRUE(stream->closed());
  std::lock_guard lock(shared_->mutex);
  ASSERT_TRUE(shared_->state.members[0].capture.has_value());
  EXPECT_EQ(shared_->state.members[0].capture->next_frame, 48000u);
  EXPECT_EQ(shared_->state.status, "capturing");
}

// A member that stops reading: 16 pieces wait, the next one ends the loop.
TEST_F(CaptureLoopTest, TheSeventeenthUnreadPieceIsBackpressure) {
  auto ps = processors(testing::selection(1, testing::mic_profile(), {0}));
  auto [sender, receiver] = make_member_channel(io_.get_executor());
  SenderMap senders{{testing::source_uuid(1), sender}};
  finish_source_processors(ps, 48000, cells_, senders);
  senders.clear();
  auto done = run(ps, testing::mic_profile());
  auto stream = testing::wait_for_stream(*system_, "{mic}");
  ASSERT_TRUE(stream);
  deliver(*stream, 5 * 48000, done);
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  const auto result = done.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), ErrorKind::AudioBackpressure);
  EXPECT_EQ(receiver.queued(), kMemberChannelCapacity);
}

// A stop pads the last block and sends what the encoder still holds before the
// channel closes; everything decodes as one stream.
TEST_F(CaptureLoopTest, AStopFlushesTheLastBlockAndTheEncoder) {
  auto ps = processors(testing::selection(2, testing::mic_profile(), {0}));  // one channel of a stereo source
  auto [sender, receiver] = make_member_channel(io_.get_executor());
  finish_source_processors(ps, 48000, cells_, SenderMap{{testing::source_uuid(2), sender}});
  sender = ChunkSender{};  // the processor's copy is the only one left
  auto done = run(ps, testing::mic_profile());
  auto stream = testing::wait_for_stream(*system_, "{mic}");
  ASSERT_TRUE(stream);
  deliver(*stream, 4800, done);  // exactly five blocks
  // The stop comes once the loop has queued the pieces of all five blocks, however long
  // a busy machine held its thread up.
  const std::size_t expected = encode_reference(tone, {0}, 1.0F, 2, 4800).pieces();
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (receiver.queued() < expected && done.wait_for(1ms) != std::future_status::ready &&
         std::chrono::steady_clock::now() < deadline) {
  }
  const std::size_t queued = receiver.queued();
  stop_->store(true);
  ASSERT_TRUE(done.get().has_value());
  ASSERT_GE(queued, expected) << "pieces queued before the stop; still short after a minute";
  ASSERT_TRUE(ps.front().encoder.has_value());
  ps.clear();  // releases the sender: the channel closes

  std::vector<std::uint8_t> bytes;
  std::size_t pieces = 0;
  auto drain = [&]() -> boost::asio::awaitable<void> {
    for (;;) {
      auto piece = co_await receiver.receive();
      if (!piece) break;
      ++pieces;
      bytes.insert(bytes.end(), piece->bytes.begin(), piece->bytes.end());
    }
  };
  testing::run_on_io(io_, drain);
  EXPECT_GE(pieces, 2u);
  EXPECT_EQ(bytes.size() % kMp3FrameBytes, 0u);
  const auto audio = testing::decode_mp3(bytes);
  ASSERT_TRUE(audio.has_value());
  EXPECT_EQ(audio->channels, 2);  // the source is configured stereo
  EXPECT_GE(audio->frames(), 4800u);
}

// Two sources on one device, each with its own channels and gain on its own copy of
// every frame: each sends exactly the bytes of encoding its 16-bit samples directly,
// in 20 ms blocks, the last padded with silence, then the encoder's rest.
TEST_F(CaptureLoopTest, EachSourceSendsTheEncodingOfItsOwnSamples) {
  const Signal signal = [](std::size_t frame, std::uint16_t channel) {
    const double f = channel == 0 ? 700.0 : 1900.0;
    return static_cast<float>((channel == 0 ? 0.5 : 0.8) * std::sin(2 * std::numbers::pi * f * static_cast<double>(frame) / 48000.0));
  };
  struct Source {
    protocol::Selection selection;
    std::uint16_t encoder_channels;
  };
  // A mono source from the right channel at -6 dB, a stereo source from both at 0 dB.
  const std::vector<Source> sources = {{testing::selection(1, testing::mic_profile(), {1}, -6), 1},
                                       {testing::selection(2, testing::mic_profile(), {0, 1}), 2}};
  const auto reference = [&](const Source& source, std::uint64_t frames) {
    return encode_reference(signal, source.selection.input_channels, gain_factor(source.selection.gain_db),
                            source.encoder_channels, frames);
  };
  // Twelve blocks: at most a piece each and the encoder's rest fit the channel, which
  // nobody reads until the loop has ended.
  constexpr std::uint64_t kDelivered = 12 * 960;
  std::vector<Reference> delivered;
  for (const Source& source : sources) delivered.push_back(reference(source, kDelivered));

  std::vector<protocol::Selection> selections;
  SenderMap senders;
  std::vector<ChunkReceiver> receivers;
  for (const Source& source : sources) {
    selections.push_back(source.selection);
    const core::Uuid& id = source.selection.source_id;
    cells_[id] = std::make_shared<std::atomic<std::int16_t>>(source.selection.gain_db);
    shared_->state.members.push_back(StreamMember{.source_id = id});
    auto [sender, receiver] = make_member_channel(io_.get_executor());
    senders[id] = sender;
    receivers.push_back(std::move(receiver));
  }
  auto built = build_stream_processors(selections, config_, core::Uuid::new_v4());
  ASSERT_TRUE(built.has_value());
  std::vector<StreamingProcessor> ps = std::move(*built);
  finish_source_processors(ps, 48000, cells_, senders);
  senders.clear();
  auto done = run(ps, testing::mic_profile());
  auto stream = testing::wait_for_stream(*system_, "{mic}");
  ASSERT_TRUE(stream);
  deliver(*stream, kDelivered, done, 2, signal);
  // The loop queues a block's piece as soon as it has read the block: once every channel
  // holds the pieces of all the blocks, the loop has read every block up to the last
  // that makes a piece, however long a busy machine held it up.
  const auto all_pieces_queued = [&] {
    for (std::size_t s = 0; s < sources.size(); ++s) {
      if (receivers[s].queued() < delivered[s].pieces()) return false;
    }
    return true;
  };
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!all_pieces_queued() && done.wait_for(1ms) != std::future_status::ready &&
         std::chrono::steady_clock::now() < deadline) {
  }
  std::string seen;
  for (std::size_t s = 0; s < sources.size(); ++s) {
    seen += fmt::format("source {}: {} of {} pieces queued; ", s, receivers[s].queued(), delivered[s].pieces());
  }
  const bool every_block_read = all_pieces_queued();
  stop_->store(true);
  const auto result = done.get();
  ASSERT_TRUE(result.has_value()) << core::error_kind_name(result.error()) << "; " << seen;
  ASSERT_TRUE(every_block_read) << seen << "still short after a minute";
  std::vector<std::uint64_t> frames;
  for (const auto& p : ps) frames.push_back(p.processor.frames_in);
  ps.clear();  // closes the channels

  std::vector<std::vector<std::uint8_t>> sent(sources.size());
  auto drain = [&]() -> boost::asio::awaitable<void> {
    for (std::size_t i = 0; i < receivers.size(); ++i) {
      for (;;) {
        auto piece = co_await receivers[i].receive();
        if (!piece) break;
        sent[i].insert(sent[i].end(), piece->bytes.begin(), piece->bytes.end());
      }
    }
  };
  testing::run_on_io(io_, drain);

  for (std::size_t s = 0; s < sources.size(); ++s) {
    // Both sources see every frame; the frames after the last block that makes a piece
    // may still wait in the ring when the stop comes.
    EXPECT_EQ(frames[s], frames[0]);
    EXPECT_GE(frames[s], delivered[s].blocks_to_last_piece() * 960) << "frames read before the stop; " << seen;
    const std::vector<std::uint8_t> expected = reference(sources[s], frames[s]).bytes();
    EXPECT_EQ(sent[s].size(), expected.size()) << "source " << s;
    EXPECT_TRUE(sent[s] == expected) << "source " << s;
  }
}

TEST_F(CaptureLoopTest, ADeviceThatNeverDeliversIsSilent) {
  timings_.silence_before_first_frame = 100ms;
  auto ps = processors(testing::selection(1, testing::mic_profile(), {0}));
  finish_source_processors(ps, 48000, cells_, {});
  auto done = run(ps, testing::mic_profile());
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  const auto result = done.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), ErrorKind::AudioInputSilent);
}

TEST_F(CaptureLoopTest, DroppedFramesAreAnOverflow) {
  auto ps = processors(testing::selection(1, testing::mic_profile(), {0}));
  finish_source_processors(ps, 48000, cells_, {});
  auto done = run(ps, testing::mic_profile());
  auto stream = testing::wait_for_stream(*system_, "{mic}");
  ASSERT_TRUE(stream);
  // More than the ring's quarter second at once: the callback drops the buffer.
  const std::vector<float> burst(2 * 13000, 0.1F);
  stream->deliver(std::span<const float>(burst));
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  const auto result = done.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), ErrorKind::AudioOverflow);
}

TEST_F(CaptureLoopTest, AProfileTheDeviceNoLongerOffersDoesNotOpen) {
  auto ps = processors(testing::selection(1, testing::mic_profile(), {0}));
  finish_source_processors(ps, 48000, cells_, {});
  auto profile = testing::mic_profile(96000);
  const auto result = run(ps, profile).get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), ErrorKind::AudioFormat);
}

}  // namespace
}  // namespace quarn::app
