#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "quarn/audio/synthetic_host.hpp"
#include "quarn/audio_output/output_devices.hpp"
#include "quarn/audio_output/output_router.hpp"

namespace quarn::audio_output {
namespace {

using audio::ConfigRange;
using audio::SampleFormat;
using audio::StreamDirection;
using audio::SyntheticAudioSystem;
using audio::SyntheticDeviceSpec;

SyntheticDeviceSpec speaker(std::string id, std::vector<ConfigRange> ranges, std::optional<std::string> name = {}) {
  SyntheticDeviceSpec spec;
  spec.id = id;
  spec.name = name ? name : std::optional<std::string>("Lautsprecher " + id);
  spec.capture = false;
  spec.playback = true;
  spec.output_ranges = std::move(ranges);
  return spec;
}

core::Uuid route(std::uint8_t n) {
  std::array<std::uint8_t, 16> bytes{};
  bytes[0] = 0xC0;
  bytes[15] = n;
  return core::Uuid(bytes);
}

Target target(std::string device, std::uint16_t channels, std::uint16_t pair, std::string format = "f32",
              std::uint32_t rate = 48000) {
  return Target{"WASAPI", "wasapi:" + device, rate, channels, std::move(format), pair};
}

TEST(ListOutputDevices, OffersThePairsOfTheBestConfiguration) {
  auto system = SyntheticAudioSystem::windows(
      {speaker("{multi}", {{SampleFormat::I16, 2, 48000, 48000}, {SampleFormat::F32, 8, 48000, 48000}}),
       speaker("{cd}", {{SampleFormat::I16, 2, 44100, 44100}}),
       speaker("{hires}", {{SampleFormat::F32, 2, 96000, 96000}}),
       speaker("{mono}", {{SampleFormat::I32, 1, 8000, 48000}}, std::nullopt),
       speaker("{wide}", {{SampleFormat::F32, 40, 48000, 48000}, {SampleFormat::F64, 2, 48000, 48000}})},
      {speaker("ASIO4ALL", {{SampleFormat::I32, 4, 44100, 48000}, {SampleFormat::U16, 4, 48000, 48000},
                            {SampleFormat::F32, 2, 48000, 48000}})});
  auto devices = list_output_devices(*system);
  ASSERT_EQ(devices.size(), 4U);  // ASIO first; the 96 kHz and the 40-channel devices are left out

  EXPECT_EQ(devices[0].label, "Lautsprecher ASIO4ALL · ASIO");
  ASSERT_EQ(devices[0].targets.size(), 2U);
  EXPECT_EQ(devices[0].targets[0], (Target{"ASIO", "asio:ASIO4ALL", 48000, 4, "i32", 0}));  // ties keep their order

  EXPECT_EQ(devices[1].label, "Lautsprecher {multi} · WASAPI");
  ASSERT_EQ(devices[1].targets.size(), 4U);
  for (std::uint16_t pair = 0; pair < 4; ++pair) EXPECT_EQ(devices[1].targets[pair], target("{multi}", 8, pair));

  EXPECT_EQ(devices[2].targets, (std::vector<Target>{target("{cd}", 2, 0, "i16", 44100)}));
  EXPECT_EQ(devices[3].targets, (std::vector<Target>{target("{mono}", 1, 0, "i32")}));
}

TEST(ListOutputDevices, SkipsWhatCannotBeReadAndUsesTheIdForAMissingName) {
  SyntheticDeviceSpec no_id = speaker("x", {{SampleFormat::F32, 2, 48000, 48000}});
  no_id.id.reset();
  SyntheticDeviceSpec no_ranges = speaker("y", {});
  no_ranges.output_ranges_fail = true;
  SyntheticDeviceSpec no_name = speaker("{z}", {{SampleFormat::F32, 2, 48000, 48000}});
  no_name.name.reset();
  auto system = SyntheticAudioSystem::windows({no_id, no_ranges, no_name});
  system->set_enumeration_fails("asio", true);
  auto devices = list_output_devices(*system);
  ASSERT_EQ(devices.size(), 1U);
  EXPECT_EQ(devices[0].label, "wasapi:{z} · WASAPI");
}

TEST(DefaultOutputTarget, IsPairZeroOfTheDefaultWasapiDevice) {
  auto system = SyntheticAudioSystem::windows({speaker("{a}", {{SampleFormat::F32, 4, 48000, 48000}}),
                                               speaker("{b}", {{SampleFormat::F32, 2, 48000, 48000}})});
  auto devices = list_output_devices(*system);
  EXPECT_EQ(default_output_target(*system, devices).error(), OutputError::Device);
  system->set_default_output("wasapi", "{a}");
  EXPECT_EQ(default_output_target(*system, devices), target("{a}", 4, 0));
  EXPECT_EQ(default_output_target(*system, {}).error(), OutputError::ProfileChanged);
}

TEST(ValidateTarget, ChecksChannelsRatePairAndFormat) {
  struct Case {
    Target target;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{{target("d", 2, 0), true},
                                         {target("d", 1, 0), true},
                                         {target("d", 32, 15), true},
                                         {target("d", 2, 1), false},
                                         {target("d", 33, 0), false},
                                         {target("d", 0, 0), false},
                                         {target("d", 2, 0, "f32", 7999), false},
                                         {target("d", 2, 0, "f32", 192001), false},
                                         {target("d", 2, 0, "f32", 8000), true},
                                         {target("d", 2, 0, "f64"), false}}) {
    EXPECT_EQ(validate_target(c.target).has_value(), c.ok)
        << c.target.channels << "/" << c.target.pair << "/" << c.target.rate << "/" << c.target.format;
    if (!c.ok) {
      EXPECT_EQ(validate_target(c.target).error(), OutputError::Format);
    }
  }
}

TEST(SetRouteTarget, OnePairPerRoute) {
  OutputRouter router(SyntheticAudioSystem::windows({}));
  EXPECT_TRUE(set_route_target(router, route(1), target("{a}", 2, 0)).has_value());
  EXPECT_TRUE(set_route_target(router, route(1), target("{a}", 2, 0)).has_value());  // same route again
  EXPECT_EQ(set_route_target(router, route(2), target("{a}", 2, 0)).error(), OutputError::Routing);
  EXPECT_TRUE(set_route_target(router, route(2), target("{a}", 4, 1)).has_value());
  EXPECT_EQ(set_route_target(router, route(3), target("{a}", 2, 1)).error(), OutputError::Format);
  EXPECT_TRUE(set_route_target(router, route(1), std::nullopt).has_value());
  EXPECT_FALSE(router.route_targets.contains(route(1)));
  EXPECT_TRUE(set_route_target(router, route(3), target("{a}", 2, 0)).has_value());
}

class Router : public ::testing::Test {
 protected:
  std::shared_ptr<SyntheticAudioSystem> system = SyntheticAudioSystem::windows(
      {speaker("{desk}", {{SampleFormat::F32, 4, 48000, 48000}}), speaker("{i16}", {{SampleFormat::I16, 2, 48000, 48000}}),
       speaker("{u16}", {{SampleFormat::U16, 2, 48000, 48000}}), speaker("{mono}", {{SampleFormat::F32, 1, 48000, 48000}})});
  OutputRouter router{system};

  std::shared_ptr<audio::SyntheticStream> stream(const std::string& device) {
    return system->last_stream("wasapi", device, StreamDirection::Output);
  }
  RouteHandle open(std::uint8_t n, const Target& t, std::int16_t gain = 0) {
    EXPECT_TRUE(set_route_target(router, route(n), t).has_value());
    auto handle = open_route_output(router, route(n), gain);
    EXPECT_TRUE(handle.has_value());
    return std::move(*handle);
  }
};

TEST_F(Router, RoutesPlayOnTheirPairWithTheirGain) {
  RouteHandle first = open(1, target("{desk}", 4, 0));
  RouteHandle second = open(2, target("{desk}", 4, 1), 6);
  EXPECT_EQ(system->streams_built(), 1U);  // one stream per device
  EXPECT_EQ(first.sample_rate(), 48000U);
  const std::vector<std::int16_t> left_right = {8192, -16384, 8192, -16384};
  const std::vector<std::int16_t> mono = {16384, 20000};
  ASSERT_TRUE(write_output_ring(first, left_right, 2).has_value());
  ASSERT_TRUE(write_output_ring(second, mono, 1).has_value());

  auto out = stream("{desk}")->pull(3);
  ASSERT_EQ(out.size(), 12U);
  const double six_db = std::pow(10.0, 6.0 / 20.0);
  EXPECT_FLOAT_EQ(out[0], 0.25F);
  EXPECT_FLOAT_EQ(out[1], -0.5F);
  EXPECT_NEAR(out[2], 0.5 * six_db, 1e-6);  // +6 dB about doubles
  EXPECT_NEAR(out[3], 0.5 * six_db, 1e-6);
  EXPECT_FLOAT_EQ(out[6], 1.0F);  // 20000 / 32768 · 2 clamps at full scale
  EXPECT_EQ(out[8], 0.0);         // empty rings play silence
  EXPECT_EQ(out[11], 0.0);
  // and count it as each route's gaps: one frame so far, then 10 ms more.
  EXPECT_EQ(first.gaps(), std::chrono::milliseconds(0));
  stream("{desk}")->pull(480);
  EXPECT_EQ(first.gaps(), std::chrono::milliseconds(10));
  EXPECT_EQ(second.gaps(), std::chrono::milliseconds(10));
}

TEST_F(Router, OpeningChecksGainTargetAndConfiguration) {
  struct Case {
    std::string name;
    std::optional<Target> target;
    std::int16_t gain;
    std::optional<OutputError> expected;
  };
  const std::vector<Case> cases = {
      {"-60 dB", target("{desk}", 4, 0), -60, std::nullopt},
      {"+6 dB", target("{i16}", 2, 0, "i16"), 6, std::nullopt},
      {"-61 dB", target("{desk}", 4, 1), -61, OutputError::Gain},
      {"+7 dB", target("{desk}", 4, 1), 7, OutputError::Gain},
      {"no target", std::nullopt, 0, OutputError::Routing},
      {"unknown device", target("{gone}", 2, 0), 0, OutputError::ProfileChanged},
      {"configuration not offered", target("{u16}", 2, 0, "f32"), 0, OutputError::ProfileChanged},
      {"open output differs", target("{desk}", 2, 0), 0, OutputError::ProfileChanged},
      {"pair already carries a route", target("{desk}", 4, 0), 0, OutputError::AlreadyActive},
  };
  std::uint8_t n = 10;
  for (const Case& c : cases) {
    ++n;
    if (c.target) {
      router.route_targets[route(n)] = *c.target;  // the pair check of set_route_target is not under test here
    }
    auto handle = open_route_output(router, route(n), c.gain);
    if (c.expected) {
      ASSERT_FALSE(handle.has_value()) << c.name;
      EXPECT_EQ(handle.error(), *c.expected) << c.name;
    } else {
      EXPECT_TRUE(handle.has_value()) << c.name;
    }
  }
  Target asio = target("{desk}", 4, 0);
  asio.backend = "CORE";
  router.route_targets[route(50)] = asio;
  EXPECT_EQ(open_route_output(router, route(50), 0).error(), OutputError::Device);
}

TEST_F(Router, AnOccupiedPairFreesWhenItsRouteIsDeactivated) {
  RouteHandle old = open(1, target("{desk}", 4, 0));
  ASSERT_TRUE(set_route_target(router, route(1), std::nullopt).has_value());
  ASSERT_TRUE(set_route_target(router, route(2), target("{desk}", 4, 0)).has_value());
  EXPECT_EQ(open_route_output(router, route(2), 0).error(), OutputError::AlreadyActive);
  old.shared().active.store(false);
  EXPECT_TRUE(open_route_output(router, route(2), 0).has_value());
}

// The writer's clock in the tests below: the start span counts from the first write.
const std::chrono::steady_clock::time_point kStart{std::chrono::hours(1)};

TEST_F(Router, WritesAreWholeOrRefused) {
  RouteHandle handle = open(1, target("{desk}", 4, 0));
  EXPECT_EQ(write_output_ring(handle, std::vector<std::int16_t>(3, 1), 2, kStart).error(), OutputError::Format);
  EXPECT_EQ(write_output_ring(handle, std::vector<std::int16_t>(4, 1), 3, kStart).error(), OutputError::Format);
  EXPECT_TRUE(handle.active());
  // The ring holds a quarter second of stereo frames: 24000 samples at 48 kHz. Once the
  // route has started, a write that does not fit is given up with the oldest queued
  // audio, down to the least fill the drift correction holds (40 ms), and the route
  // plays on.
  ASSERT_EQ(write_output_ring(handle, std::vector<std::int16_t>(2 * 11000, 8192), 2, kStart), RingWrite::Written);
  EXPECT_EQ(write_output_ring(handle, std::vector<std::int16_t>(2 * 1001, 16384), 2, kStart + kRouteStartSpan),
            RingWrite::Overflowed);
  EXPECT_TRUE(handle.active());
  EXPECT_EQ(handle.ring().capacity() - handle.ring().free_slots(), 2 * 11000U);  // nothing of it went in
  EXPECT_EQ(handle.dropped(), std::chrono::milliseconds((11000 - 1920 + 1001) * 1000 / 48000));
  auto desk = stream("{desk}");
  EXPECT_FLOAT_EQ(desk->pull(1)[0], 0.25F);  // the newest 40 ms play
  EXPECT_EQ(handle.ring().capacity() - handle.ring().free_slots(), 2 * 1919U);
  ASSERT_EQ(write_output_ring(handle, std::vector<std::int16_t>{-16384, 16384}, 2, kStart + kRouteStartSpan),
            RingWrite::Written);
  auto out = desk->pull(1921);
  EXPECT_FLOAT_EQ(out[4 * 1918], 0.25F);
  EXPECT_FLOAT_EQ(out[4 * 1919], -0.5F);
  EXPECT_FLOAT_EQ(out[4 * 1919 + 1], 0.5F);
  EXPECT_EQ(out[4 * 1920], 0.0);

  ASSERT_EQ(write_output_ring(handle, std::vector<std::int16_t>{16384, 16384}, 2, kStart + kRouteStartSpan),
            RingWrite::Written);
  handle.shared().active.store(false);
  out = desk->pull(2);
  EXPECT_EQ(out[0], 0.0);  // a deactivated route is drained without being heard
  EXPECT_EQ(out[1], 0.0);
  EXPECT_EQ(handle.ring().free_slots(), handle.ring().capacity());
}

// A device that takes nothing any more, with no error: once the start is over, the writes
// that do not fit are given up for two seconds of audio, then the route ends and its
// pair plays silence.
TEST_F(Router, WritesThatKeepNotFittingEndTheRoute) {
  using std::chrono::milliseconds;
  RouteHandle handle = open(1, target("{desk}", 4, 0));
  const std::vector<std::int16_t> block(2 * 480, 8192);  // 10 ms
  auto now = kStart;
  ASSERT_EQ(write_output_ring(handle, std::vector<std::int16_t>(2 * 11000, 8192), 2, now), RingWrite::Written);
  now += kRouteStartSpan;
  ASSERT_EQ(write_output_ring(handle, block, 2, now), RingWrite::Written);
  ASSERT_EQ(write_output_ring(handle, block, 2, now += milliseconds(10)), RingWrite::Written);  // 11960 of 12000 frames
  int given_up = 0;
  std::expected<RingWrite, OutputError> written;
  while ((written = write_output_ring(handle, block, 2, now += milliseconds(10))) == RingWrite::Overflowed) ++given_up;
  ASSERT_FALSE(written.has_value()) << static_cast<int>(*written);
  EXPECT_EQ(written.error(), OutputError::Backpressure);
  EXPECT_EQ(given_up, 199);  // the 200th buffer makes two seconds
  EXPECT_FALSE(handle.active());
  auto out = stream("{desk}")->pull(2);
  EXPECT_EQ(out[0], 0.0);
  EXPECT_EQ(out[1], 0.0);
}

// A device that does not pull yet when the route starts: the writer's full ring costs
// the audio queued so far, not the route, and the device then plays the newest audio.
TEST_F(Router, AStalledDeviceAtTheStartCostsTheQueuedAudioNotTheRoute) {
  RouteHandle handle = open(1, target("{desk}", 4, 0));
  ASSERT_EQ(write_output_ring(handle, std::vector<std::int16_t>(2 * 11000, 8192), 2, kStart), RingWrite::Written);
  const auto late = kStart + kRouteStartSpan - std::chrono::milliseconds(1);
  EXPECT_EQ(write_output_ring(handle, std::vector<std::int16_t>(2 * 1001, 8192), 2, late), RingWrite::Dropped);
  EXPECT_EQ(write_output_ring(handle, std::vector<std::int16_t>(2 * 1001, 8192), 2, late), RingWrite::Dropped);
  EXPECT_TRUE(handle.active());

  // The device's first pull drops the stale quarter second; what comes after plays.
  auto stalled = stream("{desk}")->pull(1);
  EXPECT_EQ(stalled[0], 0.0);
  ASSERT_EQ(write_output_ring(handle, std::vector<std::int16_t>{-16384, 16384}, 2, late), RingWrite::Written);
  auto out = stream("{desk}")->pull(2);
  EXPECT_FLOAT_EQ(out[0], -0.5F);
  EXPECT_FLOAT_EQ(out[1], 0.5F);
  EXPECT_EQ(out[4], 0.0);
  EXPECT_EQ(handle.ring().free_slots(), handle.ring().capacity());
}

// The room's first packets come as one burst; the delay it leaves in the ring (never
// given back while writer and device keep the same pace) goes when the start ends, down
// to the least fill the drift correction holds (40 ms), and the pairs keep their sides.
// The correction then finds the ring where it wants it and stays put.
TEST_F(Router, TheDelayOfAStartBurstIsDroppedWhenTheStartEnds) {
  RouteHandle handle = open(1, target("{desk}", 4, 0));
  constexpr std::size_t kBlock = 960;  // 20 ms
  std::vector<std::int16_t> block(2 * kBlock);
  for (std::size_t f = 0; f < kBlock; ++f) {
    block[2 * f] = 8192;
    block[2 * f + 1] = -8192;
  }
  for (int i = 0; i < 8; ++i) ASSERT_EQ(write_output_ring(handle, block, 2, kStart), RingWrite::Written);
  const std::size_t burst = 8 * 2 * kBlock;
  auto desk = stream("{desk}");
  std::size_t fill = 0;
  for (int beat = 1; beat <= 250; ++beat) {  // five seconds at the writer's and the device's pace
    desk->pull(kBlock);
    ASSERT_EQ(write_output_ring(handle, block, 2, kStart + beat * std::chrono::milliseconds(20)), RingWrite::Written);
    fill = handle.ring().capacity() - handle.ring().free_slots();
    if (beat < 250) {
      ASSERT_EQ(fill, burst) << beat;  // the burst stays as delay
    }
  }
  auto out = desk->pull(1);  // drops the delay, plays the next pair in place
  EXPECT_FLOAT_EQ(out[0], 0.25F);
  EXPECT_FLOAT_EQ(out[1], -0.25F);
  // Left: 40 ms and the block just written, less the pair played.
  EXPECT_EQ(handle.ring().capacity() - handle.ring().free_slots(), 3 * 2 * kBlock - 2);
  EXPECT_EQ(handle.dropped(), std::chrono::milliseconds(100));  // 7 blocks of the burst were left, 2 stay
  EXPECT_TRUE(handle.active());

  for (int beat = 251; beat <= 500; ++beat) {  // the target is taken, and the correction's first windows pass
    desk->pull(kBlock);
    ASSERT_EQ(write_output_ring(handle, block, 2, kStart + beat * std::chrono::milliseconds(20)), RingWrite::Written);
  }
  ASSERT_TRUE(handle.drift().target.has_value());
  EXPECT_DOUBLE_EQ(*handle.drift().target, 2.0 * kBlock);
  EXPECT_LT(std::abs(handle.correction()), 10e-6) << handle.correction() * 1e6 << " ppm";
}

// The cut as the start ends goes by the least fill the span's second half saw; a device
// that has just taken more than that leaves less in the ring, and the cut then keeps
// what is there rather than reaching into the audio written after it.
TEST_F(Router, TheCutAtTheStartsEndKeepsWhatTheDeviceLeft) {
  RouteHandle handle = open(1, target("{desk}", 4, 0));
  constexpr std::size_t kBlock = 960;  // 20 ms
  const std::vector<std::int16_t> block(2 * kBlock, 8192);
  auto desk = stream("{desk}");
  for (int i = 0; i < 10; ++i) ASSERT_EQ(write_output_ring(handle, block, 2, kStart), RingWrite::Written);
  ASSERT_EQ(write_output_ring(handle, block, 2, kStart + std::chrono::seconds(3)), RingWrite::Written);  // saw 200 ms
  desk->pull(10 * kBlock);                                                                               // 20 ms left
  ASSERT_EQ(write_output_ring(handle, block, 2, kStart + kRouteStartSpan), RingWrite::Written);
  const auto out = desk->pull(2 * kBlock);
  EXPECT_EQ(std::count(out.begin(), out.end(), 0.25), static_cast<std::ptrdiff_t>(2 * 2 * kBlock));  // left and right
  EXPECT_EQ(handle.gaps(), std::chrono::milliseconds(0));
}

TEST_F(Router, ConvertsToTheDeviceFormat) {
  struct Case {
    std::string device;
    std::int16_t in;
    double out;
    double silence;
  };
  // 32767 / 32768 · 2 (+6 dB) clamps to 1.0; -32768 / 32768 is -1.0.
  for (const Case& c : std::vector<Case>{{"{i16}", 32767, 32767, 0}, {"{i16}", -32768, -32768, 0},
                                         {"{u16}", 32767, 65535, 32768}, {"{u16}", -32768, 0, 32768}}) {
    OutputRouter fresh(system);
    ASSERT_TRUE(set_route_target(fresh, route(1), target(c.device, 2, 0, c.device == "{i16}" ? "i16" : "u16")));
    auto handle = open_route_output(fresh, route(1), c.in > 0 ? 6 : 0);
    ASSERT_TRUE(handle.has_value());
    ASSERT_TRUE(write_output_ring(*handle, std::vector<std::int16_t>{c.in}, 1).has_value());
    auto out = stream(c.device)->pull(2);
    EXPECT_EQ(out[0], c.out) << c.device << " " << c.in;
    EXPECT_EQ(out[1], c.out) << c.device << " " << c.in;
    EXPECT_EQ(out[2], c.silence) << c.device;
    shutdown_outputs(fresh);
  }
}

TEST_F(Router, AMonoOutputPlaysOnlyTheLeftSamples) {
  RouteHandle handle = open(1, target("{mono}", 1, 0));
  ASSERT_TRUE(write_output_ring(handle, std::vector<std::int16_t>{8192, -8192, 4096, -4096}, 2).has_value());
  auto out = stream("{mono}")->pull(2);
  EXPECT_EQ(out, (std::vector<double>{0.25, 0.125}));
}

TEST_F(Router, AStreamErrorRefusesNewRoutesUntilReopened) {
  RouteHandle handle = open(1, target("{desk}", 4, 0));
  stream("{desk}")->report(audio::StreamErrorKind::DeviceNotAvailable);
  EXPECT_TRUE(handle.failed());
  ASSERT_TRUE(set_route_target(router, route(2), target("{desk}", 4, 1)).has_value());
  EXPECT_EQ(open_route_output(router, route(2), 0).error(), OutputError::Device);
  shutdown_outputs(router);
  EXPECT_TRUE(open_route_output(router, route(2), 0).has_value());
}

TEST_F(Router, ShutdownDeactivatesEveryRouteAndForgetsTheMonitor) {
  ASSERT_TRUE(set_route_target(router, core::Uuid{}, target("{desk}", 4, 0)).has_value());
  auto monitor = open_route_output(router, core::Uuid{}, 0);
  ASSERT_TRUE(monitor.has_value());
  RouteHandle other = open(2, target("{i16}", 2, 0, "i16"));
  auto desk = stream("{desk}");
  shutdown_outputs(router);
  EXPECT_FALSE(monitor->active());
  EXPECT_FALSE(other.active());
  EXPECT_FALSE(router.route_targets.contains(core::Uuid{}));
  EXPECT_TRUE(router.route_targets.contains(route(2)));
  EXPECT_TRUE(router.outputs.empty());
  EXPECT_TRUE(desk->closed());
}

TEST(OutputCallback, WaitsForTheRightSampleOfAPair) {
  RouteList routes;
  auto [producer, consumer] = audio::make_spsc_ring<float>(8);
  for (float v : {0.25F, -0.25F, 0.5F}) producer.push(v);
  routes.slots.push_back(RouteSlot{std::move(consumer), std::make_shared<RouteShared>(), 1.0F, 0});
  std::vector<float> out(4, 9.0F);
  output_callback(routes, 2, std::span<float>(out));
  EXPECT_EQ(out, (std::vector<float>{0.25F, -0.25F, 0.0F, 0.0F}));
  producer.push(-0.5F);
  output_callback(routes, 2, std::span<float>(out));
  EXPECT_EQ(out, (std::vector<float>{0.5F, -0.5F, 0.0F, 0.0F}));
}

TEST(OutputCallback, PlaysSilenceWhenTheRouteListIsBusy) {
  RouteList routes;
  auto [producer, consumer] = audio::make_spsc_ring<float>(8);
  producer.push(0.5F);
  producer.push(0.5F);
  routes.slots.push_back(RouteSlot{std::move(consumer), std::make_shared<RouteShared>(), 1.0F, 0});
  std::vector<std::uint16_t> buffer(4, 1);
  {
    std::lock_guard held(routes.mutex);
    output_callback(routes, 2, std::span<std::uint16_t>(buffer));
  }
  EXPECT_EQ(buffer, (std::vector<std::uint16_t>(4, 32768)));
  std::vector<float> floats(4, 9.0F);
  output_callback(routes, 2, std::span<float>(floats));
  EXPECT_EQ(floats, (std::vector<float>{0.5F, 0.5F, 0.0F, 0.0F}));
}


// What is left of a tone near 1 kHz in a stream, once the best sinusoid is taken out of
// every 10 ms window (whole periods at 48 kHz). The fit has four terms: cosine, sine,
// and both times the time from the window's middle, so a tone a little off 1 kHz (the
// writer's clock runs fast) or changing its phase slowly (the ratio adapting) is
// still all tone; a frame dropped or repeated, a gap or the interpolation's error is
// not and stays in the residual. Its level is the RMS against full scale (1.0).
class ToneResidual {
 public:
  explicit ToneResidual(std::uint32_t rate) : width_(rate / 100), basis_(4 * width_) {
    const double omega = 2.0 * std::numbers::pi * 1000.0 / rate;
    for (std::size_t n = 0; n < width_; ++n) {
      const double t = static_cast<double>(n) - (static_cast<double>(width_) - 1.0) / 2.0;
      const double c = std::cos(omega * static_cast<double>(n));
      const double s = std::sin(omega * static_cast<double>(n));
      const double row[4] = {c, s, t * c / width_, t * s / width_};
      for (std::size_t k = 0; k < 4; ++k) basis_[k * width_ + n] = row[k];
    }
    // The inverse of the basis' Gram matrix, by Gauss-Jordan elimination.
    std::array<std::array<double, 8>, 4> m{};
    for (std::size_t i = 0; i < 4; ++i) {
      for (std::size_t j = 0; j < 4; ++j) {
        for (std::size_t n = 0; n < width_; ++n) m[i][j] += basis_[i * width_ + n] * basis_[j * width_ + n];
      }
      m[i][4 + i] = 1.0;
    }
    for (std::size_t i = 0; i < 4; ++i) {
      const double pivot = m[i][i];
      for (double& v : m[i]) v /= pivot;
      for (std::size_t r = 0; r < 4; ++r) {
        if (r == i) continue;
        const double f = m[r][i];
        for (std::size_t j = 0; j < 8; ++j) m[r][j] -= f * m[i][j];
      }
    }
    for (std::size_t i = 0; i < 4; ++i) {
      for (std::size_t j = 0; j < 4; ++j) inverse_[i][j] = m[i][4 + j];
    }
    window_.reserve(width_);
  }

  // One sample; `counted` false for the samples of the start, which are only a window's
  // lead-in.
  void add(double v, bool counted) {
    window_.push_back(v);
    if (window_.size() < width_) return;
    std::array<double, 4> dot{};
    double energy = 0.0;
    for (std::size_t n = 0; n < width_; ++n) {
      for (std::size_t k = 0; k < 4; ++k) dot[k] += basis_[k * width_ + n] * window_[n];
      energy += window_[n] * window_[n];
    }
    double fitted = 0.0;
    double amplitude[2] = {0.0, 0.0};
    for (std::size_t i = 0; i < 4; ++i) {
      double coefficient = 0.0;
      for (std::size_t j = 0; j < 4; ++j) coefficient += inverse_[i][j] * dot[j];
      fitted += coefficient * dot[i];
      if (i < 2) amplitude[i] = coefficient;
    }
    if (counted) {
      const double rms = std::sqrt(std::max(energy - fitted, 0.0) / static_cast<double>(width_));
      worst_dbfs = std::max(worst_dbfs, 20.0 * std::log10(std::max(rms, 1e-12)));
      least_tone = std::min(least_tone, std::hypot(amplitude[0], amplitude[1]));
    }
    window_.clear();
  }

  double worst_dbfs = -240.0;
  double least_tone = 1.0;

 private:
  std::size_t width_;
  std::vector<double> basis_;
  std::array<std::array<double, 4>, 4> inverse_{};
  std::vector<double> window_;
};

// A route fed by a writer whose clock runs `ppm` off the device's, simulated in the
// device's time: the writer writes `write_frames` per beat of its own clock, the device
// pulls `pull_frames` (or the frames of `pull_cycle` in turn) per beat of its clock,
// straight through the output callback.
//
// Eight hours at 48 kHz are 1.38 G frames, minutes of work under the sanitizers, so a
// run goes through the real route (ring, writer, callback, with the samples) only for
// its first `real` seconds, which hold the start, the target and the whole adaptation
// of the ratio. From `handover` on, a model that only counts frames runs beside it,
// from the route's own correction state and fill: it calls the same steering and
// counting functions as the writer (the samples never change how many frames go in),
// and moves frames as the ring and the callback do. Until `real` it must show the same
// fill as the ring after every pull; from there it carries the run on alone.
struct DriftRun {
  std::string name;
  double ppm = 0.0;
  std::chrono::seconds length{0};
  std::chrono::seconds real{60};
  std::chrono::seconds handover{30};
  std::uint32_t rate = 48000;
  std::size_t write_frames = 480;
  std::size_t pull_frames = 480;
  // Buffers the device takes back to back at each of its beats: PulseAudio hands a
  // playback stream's callback ten buffers of 512 at once about every 107 ms.
  std::size_t pull_burst = 1;
  std::vector<std::size_t> pull_cycle;  // in place of pull_frames, when given
  std::chrono::milliseconds device_late{0};  // the device pulls nothing before this
  // For `stall` at `stall_at`, when given: the writer stops (the ring runs dry), the
  // writer stops and then writes what it missed at once, or the device pulls nothing
  // (its clock runs on, so what it missed is never taken).
  enum class Stall : std::uint8_t { Writer, WriterCatchesUp, Device };
  std::chrono::milliseconds stall{0};
  std::chrono::seconds stall_at{0};
  Stall stall_kind = Stall::Writer;
  bool tone = false;  // a 1 kHz tone at -6 dBFS, else a constant
};

struct DriftFigures {
  bool active = true;
  std::optional<OutputError> error;
  double ended_s = 0.0;  // when the route ended, if it did
  double target_ms = 0.0;
  // The delay (what the ring holds after a pull) from half a minute after the target was
  // taken (by then the loop has raised a low point the start left below the target);
  // with a stall, before it and from 10 s after it.
  double least_ms = 1e9;
  double most_ms = 0.0;
  double least_after_stall_ms = 1e9;
  double most_after_stall_ms = 0.0;
  double highest_ms = 0.0;  // the most the ring held after a write, from the target on
  std::uint64_t starved = 0;  // frames the device found no audio for after the target
  std::uint64_t stall_starved = 0;  // of those, the ones from a stall's start to a second after it
  double dropped_ms = 0.0;  // audio the writer gave up after the target
  double correction_ppm = 0.0;  // the mean over the run's second half
  std::size_t model_mismatches = 0;
  double residual_dbfs = -240.0;
  double least_tone = 1.0;
};

struct CountedRoute {
  DriftState drift;
  std::uint64_t fill = 0;  // frames
  std::uint64_t starved = 0;
  std::uint64_t discard = 0;  // frames the next pull drops first
};

DriftFigures run_drift(const DriftRun& run) {
  auto system = SyntheticAudioSystem::windows({speaker("{pair}", {{SampleFormat::F32, 2, 8000, 48000}})});
  OutputRouter router(system);
  const Target pair = target("{pair}", 2, 0, "f32", run.rate);
  EXPECT_TRUE(set_route_target(router, route(1), pair).has_value());
  auto opened = open_route_output(router, route(1), 0);
  EXPECT_TRUE(opened.has_value());
  RouteHandle handle = std::move(*opened);
  RouteList& routes = *router.outputs.at(device_key(pair)).routes;
  const std::uint64_t capacity = handle.ring().capacity() / 2;  // frames

  DriftFigures figures;
  ToneResidual residual(run.rate);
  std::vector<std::int16_t> block(2 * run.write_frames, 8192);
  const std::vector<std::size_t> takes = run.pull_cycle.empty() ? std::vector<std::size_t>{run.pull_frames} : run.pull_cycle;
  std::vector<float> device(2 * *std::max_element(takes.begin(), takes.end()));
  const double rate = run.rate;
  const double writer_rate = rate * (1.0 + run.ppm * 1e-6);
  const auto seconds = [](auto d) { return std::chrono::duration<double>(d).count(); };
  const double end = seconds(run.length);
  const double real_end = std::min(end, seconds(run.real));
  const double handover = seconds(run.handover);
  const double settled = seconds(kRouteStartSpan + kDriftTargetSpan) + 0.5;
  const double raised = settled + 30.0;
  const double late = seconds(run.device_late);
  const double stall_from = seconds(run.stall_at);
  const double stall_to = stall_from + seconds(run.stall);
  const bool stalls = run.stall.count() > 0;
  const auto stalled = [&](double t, DriftRun::Stall kind) {
    return stalls && run.stall_kind == kind && t >= stall_from && t < stall_to;
  };
  std::optional<CountedRoute> model;
  std::uint64_t writes = 0;
  std::uint64_t pulls = 0;
  std::uint64_t pulled = 0;        // frames of the device's clock before the next pull
  std::uint64_t burst_pulled = 0;  // the same before the first pull of its burst
  std::optional<std::uint64_t> starved_at_stall;
  std::optional<std::uint64_t> starved_after_stall;
  std::uint64_t tone_frames = 0;
  std::uint64_t starved_at_target = 0;
  std::uint64_t dropped_at_target = 0;
  double correction_sum = 0.0;
  std::uint64_t correction_count = 0;
  bool real = true;
  for (;;) {
    const double due = static_cast<double>(writes * run.write_frames) / writer_rate;
    // A writer that catches up makes the writes it missed at the stall's end.
    const double write_time = stalled(due, DriftRun::Stall::WriterCatchesUp) ? stall_to : due;
    if (pulls % run.pull_burst == 0) burst_pulled = pulled;
    const std::size_t take = takes[pulls % takes.size()];
    const double pull_time = late + static_cast<double>(burst_pulled) / rate;
    if (std::min(write_time, pull_time) >= end) break;
    if (real && std::min(write_time, pull_time) >= real_end) real = false;
    if (!model && write_time >= handover) {
      const std::uint64_t discard_to = handle.shared().discard_to.load();
      const std::uint64_t taken = routes.slots.front().taken;
      model = CountedRoute{handle.drift(), (handle.ring().capacity() - handle.ring().free_slots()) / 2,
                           handle.shared().starved.load(), discard_to > taken ? (discard_to - taken) / 2 : 0};
    }
    if (write_time <= pull_time) {
      ++writes;
      if (write_time >= end / 2) {
        correction_sum += (model ? model->drift : handle.drift()).step - 1.0;
        ++correction_count;
      }
      if (stalled(write_time, DriftRun::Stall::Writer)) continue;
      if (model) {
        const RingLevel level{static_cast<double>(model->fill - model->discard), capacity - model->fill, capacity};
        const DriftWrite plan = plan_drift_write(model->drift, level, run.write_frames, run.rate, false, model->starved);
        if (plan.kind == DriftWrite::Kind::Outrun) {
          figures.error = OutputError::Backpressure;
          figures.ended_s = write_time;
          break;
        }
        if (plan.kind == DriftWrite::Kind::Drop) {
          model->discard += plan.drop;
        } else {
          model->fill += plan.pad + plan.out;
          advance_drift(model->drift, run.write_frames, plan.out);
        }
        if (!real && write_time >= settled) {
          figures.highest_ms = std::max(figures.highest_ms, static_cast<double>(model->fill) * 1000.0 / rate);
        }
      }
      if (!real) continue;
      if (run.tone) {
        for (std::size_t f = 0; f < run.write_frames; ++f, ++tone_frames) {
          const double phase = 2.0 * std::numbers::pi * 1000.0 * static_cast<double>(tone_frames % run.rate) / rate;
          block[2 * f] = block[2 * f + 1] = static_cast<std::int16_t>(std::lround(16384.0 * std::sin(phase)));
        }
      }
      const auto now = kStart + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(write_time));
      auto written = write_output_ring(handle, block, 2, now);
      if (!written) {
        figures.error = written.error();
        figures.ended_s = write_time;
        break;
      }
      if (write_time >= settled) {
        const double held = static_cast<double>(handle.ring().capacity() - handle.ring().free_slots()) / 2.0;
        figures.highest_ms = std::max(figures.highest_ms, held * 1000.0 / rate);
      }
      continue;
    }
    ++pulls;
    pulled += take;
    if (stalled(pull_time, DriftRun::Stall::Device)) continue;
    std::uint64_t fill = 0;
    if (model) {
      model->fill -= model->discard;
      model->discard = 0;
      const std::uint64_t taken = std::min<std::uint64_t>(model->fill, take);
      model->starved += take - taken;
      model->fill -= taken;
      fill = model->fill;
    }
    if (real) {
      output_callback(routes, 2, std::span<float>(device.data(), 2 * take));
      if (run.tone) {
        for (std::size_t f = 0; f < take; ++f) residual.add(device[2 * f], pull_time > settled);
      }
      const std::uint64_t ring_fill = (handle.ring().capacity() - handle.ring().free_slots()) / 2;
      if (model && ring_fill != model->fill) ++figures.model_mismatches;
      fill = ring_fill;
    }
    if (pull_time < settled) {
      starved_at_target = handle.shared().starved.load();
      dropped_at_target = handle.drift().dropped;
      continue;
    }
    const std::uint64_t starved_now = model ? model->starved : handle.shared().starved.load();
    if (stalls && !starved_at_stall && pull_time >= stall_from) starved_at_stall = starved_now;
    if (starved_at_stall && !starved_after_stall && pull_time >= stall_to + 1.0) starved_after_stall = starved_now;
    const double delay_ms = static_cast<double>(fill) * 1000.0 / rate;
    const bool before_stall = !stalls || pull_time < stall_from;
    if (before_stall && pull_time >= raised) {
      figures.least_ms = std::min(figures.least_ms, delay_ms);
      figures.most_ms = std::max(figures.most_ms, delay_ms);
    } else if (!before_stall && pull_time >= stall_to + 10.0) {
      figures.least_after_stall_ms = std::min(figures.least_after_stall_ms, delay_ms);
      figures.most_after_stall_ms = std::max(figures.most_after_stall_ms, delay_ms);
    }
  }
  const DriftState& drift = model ? model->drift : handle.drift();
  figures.active = handle.active() && !figures.error;
  figures.target_ms = drift.target.value_or(0.0) * 1000.0 / rate;
  figures.starved = (model ? model->starved : handle.shared().starved.load()) - starved_at_target;
  if (starved_after_stall) figures.stall_starved = *starved_after_stall - *starved_at_stall;
  figures.dropped_ms = static_cast<double>(drift.dropped - dropped_at_target) * 1000.0 / rate;
  figures.correction_ppm = correction_count == 0 ? 0.0 : correction_sum / static_cast<double>(correction_count) * 1e6;
  figures.residual_dbfs = residual.worst_dbfs;
  figures.least_tone = residual.least_tone;
  return figures;
}

void print(const DriftRun& run, const DriftFigures& f) {
  std::printf("%-34s target %5.1f ms, delay %5.1f .. %5.1f ms (after a stall %5.1f .. %5.1f, highest %5.1f), "
              "correction %+7.1f ppm, starved %llu frames (%llu in a stall), dropped %.1f ms, residual %6.1f dBFS%s\n",
              run.name.c_str(), f.target_ms, f.least_ms, f.most_ms, f.least_after_stall_ms == 1e9 ? 0.0 : f.least_after_stall_ms,
              f.most_after_stall_ms, f.highest_ms, f.correction_ppm, static_cast<unsigned long long>(f.starved),
              static_cast<unsigned long long>(f.stall_starved), f.dropped_ms, f.residual_dbfs,
              f.error ? (", ended at " + std::to_string(f.ended_s) + " s").c_str() : "");
}

// A run whose route must play on to its end, with its figures printed.
DriftFigures run_playing_on(const DriftRun& run) {
  const DriftFigures f = run_drift(run);
  print(run, f);
  SCOPED_TRACE(run.name);
  EXPECT_TRUE(f.active);
  EXPECT_FALSE(f.error.has_value());
  EXPECT_EQ(f.model_mismatches, 0U);
  return f;
}

// What the device takes at once, in ms.
double burst_ms(const DriftRun& run) {
  const std::size_t most = run.pull_cycle.empty() ? run.pull_frames
                                                  : *std::max_element(run.pull_cycle.begin(), run.pull_cycle.end());
  return static_cast<double>(run.pull_burst * most) * 1000.0 / run.rate;
}

// Eight hours of a writer off the device's clock, and a writer that really outruns it.
TEST(DriftCorrection, HoldsTheFillForHoursAndEndsOnlyAWriterThatOutrunsTheDevice) {
  using std::chrono::hours;
  using std::chrono::seconds;
  const std::vector<DriftRun> runs = {
      {.name = "+100 ppm, 8 h, 1 kHz tone", .ppm = 100, .length = hours(8), .tone = true},
      {.name = "-100 ppm, 8 h", .ppm = -100, .length = hours(8)},
      {.name = "+1000 ppm, 8 h", .ppm = 1000, .length = hours(8)},
      {.name = "-1000 ppm, 8 h, device beat 512", .ppm = -1000, .length = hours(8), .pull_frames = 512},
      {.name = "+100 ppm, 8 h, device bursts 10 x 512", .ppm = 100, .length = hours(8), .pull_frames = 512,
       .pull_burst = 10},
      {.name = "+5000 ppm (outruns the device)", .ppm = 5000, .length = seconds(600)},
  };
  for (const DriftRun& run : runs) {
    const DriftFigures f = run_drift(run);
    print(run, f);
    SCOPED_TRACE(run.name);
    EXPECT_EQ(f.model_mismatches, 0U);
    if (run.ppm > 2000) {
      // Beyond the correction's reach the ring fills and the route ends, as before.
      EXPECT_EQ(f.error, OutputError::Backpressure);
      EXPECT_FALSE(f.active);
      continue;
    }
    EXPECT_TRUE(f.active);
    EXPECT_FALSE(f.error.has_value());
    EXPECT_EQ(f.starved, 0U);  // no gap
    EXPECT_GE(f.target_ms, 40.0);
    // Within the reserve, and near the target: the low point holds it within the loop's
    // transient, the fill rises above it by what the device takes at once.
    EXPECT_GT(f.least_ms, 0.0);
    EXPECT_LT(f.most_ms, 250.0);
    EXPECT_GT(f.least_ms, f.target_ms - 25.0);
    EXPECT_LT(f.most_ms, f.target_ms + burst_ms(run) + 25.0);
    // On the mean the ratio is the drift (the writer's rate is the device's · (1 + ppm)).
    EXPECT_NEAR(f.correction_ppm, run.ppm, 5.0);
    if (run.tone) {
      EXPECT_LT(f.residual_dbfs, -60.0);
      EXPECT_GT(f.least_tone, 0.49);
    }
  }
}

// The ring running dry (the writer pauses half a second) and a device that pulls
// nothing for two seconds after the route opened: the route plays on, and the delay
// is back near its target.
TEST(DriftCorrection, RidesOutAnUnderrunAndAStalledStart) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  const std::vector<DriftRun> runs = {
      {.name = "underrun at 40 s, +100 ppm", .ppm = 100, .length = seconds(300), .real = seconds(90),
       .handover = seconds(20), .stall = milliseconds(500), .stall_at = seconds(40)},
      {.name = "gap of 60 ms at 40 s, device bursts", .ppm = 0, .length = seconds(600), .real = seconds(90),
       .handover = seconds(20), .pull_frames = 512, .pull_burst = 10, .stall = milliseconds(60), .stall_at = seconds(40)},
      {.name = "stalled start, +1000 ppm", .ppm = 1000, .length = seconds(300), .real = seconds(60),
       .device_late = milliseconds(2000)},
  };
  for (const DriftRun& run : runs) {
    const DriftFigures f = run_playing_on(run);
    SCOPED_TRACE(run.name);
    EXPECT_GE(f.target_ms, 40.0);
    EXPECT_LT(f.most_ms, 250.0);
    // A gap leaves no wound-up ratio behind: on the mean it is the drift again.
    EXPECT_NEAR(f.correction_ppm, run.ppm, 50.0);
    if (run.stall.count() > 0) {
      EXPECT_GT(f.starved, 0U);  // the gap happened
      EXPECT_GT(f.least_after_stall_ms, f.target_ms - 25.0);
      EXPECT_LT(f.most_after_stall_ms, f.target_ms + burst_ms(run) + 25.0);
    } else {
      EXPECT_EQ(f.starved, 0U);
      EXPECT_GT(f.least_ms, f.target_ms - 25.0);
      EXPECT_LT(f.most_ms, f.target_ms + burst_ms(run) + 25.0);
    }
  }
}

// A short hiccup on either side, and a device that takes up to 200 ms of the 250 ms ring
// at once, with the writer a little off: the route plays on for hours, with no gap but
// the one a pause of the writer leaves. A hiccup that fills the ring costs the oldest
// audio, no more than the hiccup put in too much.
TEST(DriftCorrection, OutlastsAShortHiccupAndADeviceThatTakesMuchAtOnce) {
  using std::chrono::hours;
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  using Stall = DriftRun::Stall;
  const auto hiccup = [](std::string name, Stall kind, std::size_t pull_frames, std::size_t pull_burst) {
    return DriftRun{.name = std::move(name), .ppm = 100, .length = hours(2), .real = seconds(90), .handover = seconds(20),
                    .pull_frames = pull_frames, .pull_burst = pull_burst, .stall = milliseconds(200),
                    .stall_at = seconds(40), .stall_kind = kind};
  };
  const std::vector<DriftRun> runs = {
      hiccup("writer pauses 0.2 s, catches up", Stall::WriterCatchesUp, 480, 1),
      hiccup("the same, device bursts 10 x 512", Stall::WriterCatchesUp, 512, 10),
      hiccup("device takes nothing for 0.2 s", Stall::Device, 960, 1),
      hiccup("the same, device bursts 10 x 512", Stall::Device, 512, 10),
      {.name = "device pulls 200 ms at a time", .ppm = 100, .length = hours(2), .pull_frames = 9600},
      {.name = "device pulls 5 and 200 ms in turn", .ppm = 100, .length = hours(2), .pull_cycle = {240, 9600}},
  };
  for (const DriftRun& run : runs) {
    const DriftFigures f = run_playing_on(run);
    SCOPED_TRACE(run.name);
    EXPECT_EQ(f.starved - f.stall_starved, 0U);  // no gap but the stall's
    EXPECT_GT(f.least_ms, 0.0);
    EXPECT_LE(f.most_ms, 250.0);
    EXPECT_NEAR(f.correction_ppm, run.ppm, 5.0);
    if (run.stall.count() == 0) {
      EXPECT_EQ(f.dropped_ms, 0.0);
      continue;
    }
    if (run.stall_kind == Stall::WriterCatchesUp) {
      EXPECT_GT(f.stall_starved, 0U);  // the ring ran dry in the pause
      EXPECT_LE(f.stall_starved, run.rate / 5);
    } else {
      EXPECT_EQ(f.stall_starved, 0U);
    }
    EXPECT_GT(f.least_after_stall_ms, 0.0);
    EXPECT_LE(f.most_after_stall_ms, 250.0);
    // At most what the device did not take in the stall (its beats in 0.2 s) and the
    // buffer that found the ring full.
    EXPECT_LE(f.dropped_ms, 200.0 + burst_ms(run) + 10.0);
  }
}

}  // namespace
}  // namespace quarn::audio_output
