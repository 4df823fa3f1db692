/*
 * Tests the path of captured audio: capture_callback turns a buffer of interleaved samples into
 * numbered frames and pushes them into a ring with one producer and one consumer, and the reader
 * pops them. Shared stats carry counters and the first error alongside. The ring is tested first,
 * from its index arithmetic to use by two threads; the callbacks are then called directly on the
 * test thread, so their results do not depend on timing. A buffer that does not fit still uses up
 * frame numbers, which lets the reader see the loss as a gap.
 */
#include "quarn/audio/capture_ring.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <span>
#include <thread>
#include <vector>

namespace quarn::audio {
namespace {

// The arguments must satisfy the checks of create_capture_ring, because the result is dereferenced
// here. The ends are moved out to the caller.
CaptureRingEnds make_ring(std::uint16_t channels, std::size_t capacity, std::uint32_t rate = 48000) {
  auto ends = create_capture_ring(rate, channels, capacity);
  EXPECT_TRUE(ends.has_value());
  return std::move(*ends);
}

// Empties the ring, so a second call returns just what was pushed in between.
std::vector<CaptureFrame> drain(CaptureRing& ring) {
  std::vector<CaptureFrame> out;
  while (auto frame = ring.pop()) out.push_back(*frame);
  return out;
}

// Positions run from 0 to twice the capacity minus one, which tells a full ring from an empty one
// without giving up a slot. At capacity 4, position 7 is slot 3 and advances to 0, while position
// 3 advances to 4, which is slot 0 again.
TEST(SpscRingPositions, RunOverTwiceTheCapacityAndMapToSlots) {
  using namespace ring_detail;
  struct Case {
    std::size_t position, capacity, slot, next;
  };
  for (const Case& c : std::vector<Case>{{0, 4, 0, 1}, {3, 4, 3, 4}, {4, 4, 0, 5}, {7, 4, 3, 0}, {0, 1, 0, 1},
                                         {1, 1, 0, 0}}) {
    EXPECT_EQ(slot_of(c.position, c.capacity), c.slot) << c.position << "/" << c.capacity;
    EXPECT_EQ(advance(c.position, c.capacity), c.next) << c.position << "/" << c.capacity;
  }
  EXPECT_EQ(used(5, 1, 4), 4U);  // full although write and read name the same slot
  // Counted round the turn of eight positions, 5, 6, 7 and 0 are in use: four values.
  EXPECT_EQ(used(1, 5, 4), 4U);  // the write position has wrapped
  EXPECT_EQ(used(2, 2, 4), 0U);
}

// next_in moves on just after a successful push, so a refused value is offered again and no number
// is skipped.
TEST(SpscRing, KeepsOrderAcrossManyWrapsAndRefusesWhenFull) {
  auto [producer, consumer] = make_spsc_ring<int>(3);
  int next_in = 0;
  int next_out = 0;
  for (int round = 0; round < 20; ++round) {
    while (producer.push(next_in)) ++next_in;
    EXPECT_EQ(producer.free_slots(), 0U);
    EXPECT_EQ(consumer.available(), 3U);
    // Takes 1, 2 and 3 values in turn, so refills start at different slots and the wrap falls in
    // different places.
    const int take = 1 + round % 3;
    for (int i = 0; i < take; ++i) {
      auto value = consumer.pop();
      ASSERT_TRUE(value.has_value());
      EXPECT_EQ(*value, next_out++);
    }
  }
  while (auto value = consumer.pop()) EXPECT_EQ(*value, next_out++);
  EXPECT_EQ(next_in, next_out);
  EXPECT_EQ(consumer.available(), 0U);
}

// Taking in place: a run ends at the end of the storage or at the newest value, a
// consumed slot is free for the producer at once, and the order holds across wraps.
TEST(SpscRing, TakesRunsInPlaceInOrderAcrossWraps) {
  // Capacity 1 is the extreme case: a run is then a single value and each step wraps.
  for (const std::size_t capacity : {1U, 3U, 8U}) {
    auto [producer, consumer] = make_spsc_ring<int>(capacity);
    EXPECT_TRUE(consumer.front_run().empty());
    int next_in = 0;
    int next_out = 0;
    for (int round = 0; round < 25; ++round) {
      while (producer.push(next_in)) ++next_in;
      // Never more than the capacity, so a full ring can supply the whole round.
      const std::size_t take = 1 + static_cast<std::size_t>(round) % capacity;
      for (std::size_t taken = 0; taken < take;) {
        // Fetched again after each consume, because consuming and pushing both move the bounds of
        // the run.
        const std::span<const int> run = consumer.front_run();
        ASSERT_FALSE(run.empty());
        // Never past the end of the storage nor the newest value.
        EXPECT_LE(run.size(), capacity);
        EXPECT_LE(run.size(), static_cast<std::size_t>(next_in - next_out));
        EXPECT_EQ(run.front(), next_out);
        // Values are consecutive, so front and size fix the last one: a run of 2 starting at 4
        // must end at 5.
        EXPECT_EQ(run.back(), next_out + static_cast<int>(run.size()) - 1);
        consumer.consume_front();
        ++next_out;
        ++taken;
        // One push follows each consume, so the ring stays full and the fill loop of later rounds
        // finds no room.
        EXPECT_TRUE(producer.push(next_in)) << "a consumed slot is free";
        ++next_in;
      }
    }
    while (auto value = consumer.pop()) EXPECT_EQ(*value, next_out++);
    EXPECT_EQ(next_in, next_out);
    EXPECT_TRUE(consumer.front_run().empty());
  }
}

// Two threads through a small ring: the writer pushes 0, 1, … kCount - 1, retrying
// while the ring is full.
constexpr std::uint64_t kCount = 200000;
// The thread works on the caller's producer through a reference, so that object must stay alive
// until the thread is joined.
std::thread write_counting(SpscProducer<std::uint64_t>& producer) {
  return std::thread([&producer] {
    for (std::uint64_t i = 0; i < kCount;) {
      if (producer.push(i)) ++i;
    }
  });
}

TEST(SpscRing, HandsValuesAcrossThreadsInOrder) {
  // 64 slots for 200000 values means 3125 turns of the storage, so wraps and full or empty moments
  // meet both threads often.
  auto [producer, consumer] = make_spsc_ring<std::uint64_t>(64);
  std::thread writer = write_counting(producer);
  std::uint64_t expected = 0;
  while (expected < kCount) {
    std::uint64_t value = 0;
    if (consumer.pop(value)) {
      ASSERT_EQ(value, expected);
      ++expected;
    }
  }
  writer.join();
  EXPECT_EQ(consumer.available(), 0U);
}

TEST(SpscRing, HandsValuesInPlaceAcrossThreadsInOrder) {
  auto [producer, consumer] = make_spsc_ring<std::uint64_t>(64);
  std::thread writer = write_counting(producer);
  std::uint64_t expected = 0;
  while (expected < kCount) {
    // The span is fixed when the loop starts; values that arrive meanwhile wait for the next outer
    // pass. A value is copied out before consume_front gives its slot back, and the unread rest of
    // the run still belongs to the consumer.
    for (const std::uint64_t value : consumer.front_run()) {
      ASSERT_EQ(value, expected);
      ++expected;
      consumer.consume_front();
    }
  }
  writer.join();
  EXPECT_TRUE(consumer.front_run().empty());
}

// Channels are accepted from 1 to 32 and the capacity from 1 up to one second of frames, so at
// 48000 a capacity of 48000 passes and 48001 fails. 12000 is refused as a rate although its
// channels and capacity would do.
TEST(CaptureRing, CreationChecksRateChannelsAndCapacity) {
  struct Case {
    std::uint32_t rate;
    std::uint16_t channels;
    std::size_t capacity;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{{48000, 2, 12000, true},
                                         {22050, 1, 22050 / 4, true},
                                         {48000, 32, 48000, true},
                                         {12000, 2, 3000, false},
                                         {48000, 0, 100, false},
                                         {48000, 33, 100, false},
                                         {48000, 2, 0, false},
                                         {48000, 2, 48001, false}}) {
    auto ends = create_capture_ring(c.rate, c.channels, c.capacity);
    EXPECT_EQ(ends.has_value(), c.ok) << c.rate << " " << c.channels << " " << c.capacity;
    if (ends) {
      EXPECT_EQ(ends->consumer.capacity(), c.capacity);
      EXPECT_EQ(ends->stats->next_frame.load(), 0U);
      EXPECT_TRUE(ends->stats->first_error().empty());
    }
  }
  EXPECT_EQ(22050U / 4, 5512U);
}

TEST(CaptureCallback, ConvertsEveryFormatAndClamps) {
  auto ends = make_ring(1, 64);
  const std::vector<std::int16_t> i16 = {-32768, 0, 16384, 32767};
  const std::vector<std::uint16_t> u16 = {0, 32768, 65535};
  const std::vector<std::int32_t> i32 = {std::numeric_limits<std::int32_t>::min(), 1 << 30};
  // Floats are limited to the range -16 to 16, not -1 to 1, so 20 becomes 16 while -3.25 passes
  // unchanged.
  const std::vector<float> f32 = {20.0F, -20.0F, 0.5F, 16.0F, -3.25F};
  capture_callback(ends.producer, std::span<const std::int16_t>(i16));
  capture_callback(ends.producer, std::span<const std::uint16_t>(u16));
  capture_callback(ends.producer, std::span<const std::int32_t>(i32));
  capture_callback(ends.producer, std::span<const float>(f32));
  // i16 is divided by 32768, so its maximum stays just below 1. u16 is centred first: 32768 gives
  // 0 and 65535 gives 32767 / 32768. For i32 the divisor is 2^31, so 1 << 30 gives 0.5.
  const std::vector<float> expected = {-1.0F, 0.0F,  0.5F,  32767.0F / 32768.0F, -1.0F, 0.0F, 32767.0F / 32768.0F,
                                       -1.0F, 0.5F,  16.0F, -16.0F,              0.5F,  16.0F, -3.25F};
  auto frames = drain(ends.consumer);
  ASSERT_EQ(frames.size(), expected.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_FLOAT_EQ(frames[i].samples[0], expected[i]) << i;
    // Numbering continues across the four calls: 4 + 3 + 2 + 5 = 14 frames, indexed 0 to 13.
    EXPECT_EQ(frames[i].frame_index, i);
    // Slots beyond the stream's channel count read as zero.
    EXPECT_EQ(frames[i].samples[1], 0.0F);
  }
  EXPECT_EQ(ends.stats->non_finite_samples.load(), 0U);
}

TEST(CaptureCallback, ReplacesNonFiniteSamplesAndCountsThem) {
  auto ends = make_ring(2, 16);
  // Infinities become 0 rather than the clamp limit. The count is per sample, so these two frames
  // add three, and the finite neighbour 0.25 keeps its place.
  const std::vector<float> f32 = {NAN, 0.25F, INFINITY, -INFINITY};
  capture_callback(ends.producer, std::span<const float>(f32));
  auto frames = drain(ends.consumer);
  ASSERT_EQ(frames.size(), 2U);
  EXPECT_EQ(frames[0].samples[0], 0.0F);
  EXPECT_EQ(frames[0].samples[1], 0.25F);
  EXPECT_EQ(frames[1].samples[0], 0.0F);
  EXPECT_EQ(frames[1].samples[1], 0.0F);
  EXPECT_EQ(ends.stats->non_finite_samples.load(), 3U);
}

TEST(CaptureCallback, EmptyAndMisalignedBuffersWriteNothing) {
  auto ends = make_ring(2, 16);
  const std::vector<float> four = {0.1F, 0.2F, 0.3F, 0.4F};
  capture_callback(ends.producer, std::span<const float>(four));
  // An empty buffer is not an error: it neither moves the counter nor sets the misaligned flag.
  capture_callback(ends.producer, std::span<const float>());
  EXPECT_EQ(ends.stats->next_frame.load(), 2U);
  EXPECT_FALSE(ends.stats->misaligned.load());

  // Seven samples at two channels are three and a half frames. The whole buffer is discarded
  // instead of keeping three frames, since the channel assignment is in doubt, and the frame
  // counter stays at 2.
  const std::vector<float> seven(7, 0.5F);
  capture_callback(ends.producer, std::span<const float>(seven));
  EXPECT_TRUE(ends.stats->misaligned.load());
  EXPECT_EQ(ends.stats->next_frame.load(), 2U);
  EXPECT_EQ(ends.producer.frame_counter, 2U);
  EXPECT_EQ(drain(ends.consumer).size(), 2U);
}

// A buffer is stored whole or not at all: with 500 free slots none of the 600 frames goes in, yet
// the counter moves from 500 to 1100. The next frame is therefore number 1100, which is 499 + 601,
// and the reader can tell how much is missing.
TEST(CaptureCallback, DropsABufferThatDoesNotFitWholeAndLeavesAGap) {
  auto ends = make_ring(1, 1000);
  const std::vector<std::int16_t> five_hundred(500, 100);
  const std::vector<std::int16_t> six_hundred(600, 200);
  const std::vector<std::int16_t> one(1, 300);
  capture_callback(ends.producer, std::span<const std::int16_t>(five_hundred));  // 500 slots left
  capture_callback(ends.producer, std::span<const std::int16_t>(six_hundred));   // does not fit
  EXPECT_EQ(ends.stats->dropped_frames.load(), 600U);
  EXPECT_EQ(ends.stats->next_frame.load(), 1100U);
  capture_callback(ends.producer, std::span<const std::int16_t>(one));
  auto frames = drain(ends.consumer);
  ASSERT_EQ(frames.size(), 501U);
  EXPECT_EQ(frames[499].frame_index, 499U);
  EXPECT_EQ(frames[500].frame_index, 499U + 601U);
  EXPECT_EQ(ends.stats->next_frame.load(), 1101U);
}

TEST(CaptureCallback, StopsCountingBeforeTheFrameCounterOverflows) {
  auto ends = make_ring(1, 16);
  // One step below the maximum, so two more frames would pass it. The buffer is then refused as a
  // whole and the flag is set, instead of the numbering wrapping to zero.
  ends.producer.frame_counter = std::numeric_limits<std::uint64_t>::max() - 1;
  const std::vector<float> two(2, 0.0F);
  capture_callback(ends.producer, std::span<const float>(two));
  EXPECT_TRUE(ends.stats->counter_overflow.load());
  EXPECT_EQ(ends.consumer.available(), 0U);
}

TEST(CaptureErrorCallback, KeepsTheFirstNameAndCountsXruns) {
  struct Case {
    std::vector<StreamErrorKind> reports;
    std::string_view first_error;
    bool stream_error;
    std::uint64_t xruns;
  };
  using K = StreamErrorKind;
  // Rerouting and denied realtime priority leave the stats untouched, and an xrun is just counted.
  // Hence in the last case the xrun does not take the place of the first error: "other" does, and
  // the later device_busy cannot replace it.
  const std::vector<Case> cases = {
      {{K::DeviceNotAvailable, K::BackendError}, "device_not_available", true, 0},
      {{K::Rerouted}, "", false, 0},
      {{K::RealtimeDenied}, "", false, 0},
      {{K::Xrun, K::Xrun, K::Xrun}, "", false, 3},
      {{K::DeviceBusy}, "device_busy", true, 0},
      {{K::HostUnavailable}, "host_unavailable", true, 0},
      {{K::InvalidInput}, "invalid_input", true, 0},
      {{K::PermissionDenied}, "permission_denied", true, 0},
      {{K::ResourceExhausted}, "resource_exhausted", true, 0},
      {{K::StreamInvalidated}, "stream_invalidated", true, 0},
      {{K::UnsupportedConfig}, "unsupported_config", true, 0},
      {{K::UnsupportedOperation}, "unsupported_operation", true, 0},
      {{K::Xrun, K::Other, K::DeviceBusy}, "other", true, 1},
  };
  for (const Case& c : cases) {
    // Fresh for each case, because the first error name sticks once it is set.
    CaptureStats stats;
    for (K kind : c.reports) capture_error_callback(stats, kind);
    EXPECT_EQ(stats.first_error(), c.first_error);
    EXPECT_EQ(stats.stream_error.load(), c.stream_error) << c.first_error;
    EXPECT_EQ(stats.xruns.load(), c.xruns) << c.first_error;
  }
}

}  // namespace
}  // namespace quarn::audio
