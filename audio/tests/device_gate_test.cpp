#include "quarn/audio/device_gate.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "audio_test_support.hpp"
#include "quarn/audio/capture_devices.hpp"

namespace quarn::audio {
namespace {

using namespace std::chrono_literals;
using testing::capture_device;
using testing::playback_device;
using testing::range;
using Clock = std::chrono::steady_clock;

// A driver that hangs in stream creation until the test lets it go.
struct HungDriver {
  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false;
  bool released = false;

  void hang() {
    std::unique_lock lock(mutex);
    inside = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  }
  bool wait_inside(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return inside; });
  }
  void release() {
    const std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

std::shared_ptr<SyntheticAudioSystem> pulse_system(std::vector<SyntheticDeviceSpec> devices) {
  std::vector<SyntheticHostSpec> hosts;
  hosts.push_back(SyntheticHostSpec{"pulse", std::move(devices), false, "speaker"});
  return std::make_shared<SyntheticAudioSystem>("linux", std::move(hosts), std::vector<std::string>{"pulse"},
                                                std::vector<std::string>{"pulse"}, "pulse");
}

std::shared_ptr<Device> named(const std::vector<std::shared_ptr<Device>>& devices, std::string_view id) {
  auto it = std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d->id() == id; });
  return it == devices.end() ? nullptr : *it;
}

std::expected<std::unique_ptr<Stream>, DeviceLayerError> open_input(Device& device, std::chrono::milliseconds timeout) {
  return device.build_input_stream(StreamConfig{1, 48000}, SampleFormat::F32, [](const void*, std::size_t) {},
                                   [](StreamErrorKind) {}, timeout);
}

std::expected<std::unique_ptr<Stream>, DeviceLayerError> open_output(Device& device) {
  return device.build_output_stream(StreamConfig{2, 48000}, SampleFormat::F32, [](void*, std::size_t) {},
                                    [](StreamErrorKind) {});
}

template <class T>
std::optional<DeviceLayerError> failure(const std::expected<T, DeviceLayerError>& result) {
  if (result) return std::nullopt;
  return result.error();
}

long long ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// One opening hangs in the driver, holding the device layer's turn. Every other caller
// gets its answer within its own time-out: openings and the output opening fail with
// TimedOut, a listing gives the host's last list (TimedOut where there is none), and the
// stream the hung opening finally builds is closed again, as nobody waits for it.
TEST(DeviceGate, AHungOpeningHoldsNobodyElseAndItsLateStreamIsClosed) {
  auto driver = std::make_shared<HungDriver>();
  SyntheticDeviceSpec stuck = capture_device("stuck", {range(SampleFormat::F32, 1, 48000, 48000)});
  stuck.on_create = [driver] { driver->hang(); };
  SyntheticDeviceSpec speaker = playback_device("speaker", {range(SampleFormat::F32, 2, 48000, 48000)});
  auto inner = pulse_system(
      {stuck, capture_device("other", {range(SampleFormat::F32, 1, 48000, 48000)}), std::move(speaker)});
  auto gated = make_gated_system(inner, DeviceGateTimeouts{300ms, 300ms});

  const auto host = gated->capture_hosts().front();
  auto listed = host->input_devices();
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 2U);
  auto default_output = gated->default_output_host()->default_output_device();
  ASSERT_TRUE(default_output.has_value());
  const std::shared_ptr<Device> output = *default_output;

  // The opening's caller gives up after its time-out while the driver still hangs. On a
  // starved machine its thread may start only after that: it then never reaches the
  // driver, and the opening is tried again.
  bool hung = false;
  for (int attempt = 0; attempt < 5 && !hung; ++attempt) {
    auto opened = open_input(*named(*listed, "stuck"), 1000ms);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), DeviceLayerError::TimedOut);
    hung = driver->wait_inside(10s);
  }
  ASSERT_TRUE(hung) << "the stuck opening never reached the driver";

  auto others = std::async(std::launch::async, [&] {
    std::vector<std::string> seen;
    auto start = Clock::now();
    auto second = open_input(*named(*listed, "other"), 2000ms);
    seen.push_back("second input: " + std::string(second ? "opened" : "failed") + " after " +
                   std::to_string(ms_since(start)) + " ms");
    EXPECT_EQ(failure(second), DeviceLayerError::TimedOut);

    start = Clock::now();
    auto out = open_output(*output);
    seen.push_back("output: " + std::string(out ? "opened" : "failed") + " after " + std::to_string(ms_since(start)) +
                   " ms");
    EXPECT_EQ(failure(out), DeviceLayerError::TimedOut);

    start = Clock::now();
    auto kept = host->input_devices();
    seen.push_back("input listing after " + std::to_string(ms_since(start)) + " ms");
    EXPECT_TRUE(kept.has_value() && kept->size() == 2U) << "the last list is kept";
    auto unlisted = gated->output_hosts().front()->output_devices();
    EXPECT_EQ(failure(unlisted), DeviceLayerError::TimedOut) << "no list to keep yet";
    EXPECT_FALSE(gated->default_output_host()->default_output_device().has_value());
    auto inputs = list_input_devices(*gated);
    EXPECT_TRUE(inputs.has_value() && inputs->size() == 2U);
    return seen;
  });
  // Nothing above waits for the hung driver: it is let go only once they all answered.
  const bool answered = others.wait_for(60s) == std::future_status::ready;
  driver->release();
  ASSERT_TRUE(answered) << "a caller waited for the hung driver";
  for (const std::string& line : others.get()) std::printf("%s\n", line.c_str());

  std::shared_ptr<SyntheticStream> late;
  const auto deadline = Clock::now() + 30s;
  while (Clock::now() < deadline) {
    late = inner->last_stream("pulse", "stuck", StreamDirection::Input);
    if (late && late->closed()) break;
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_NE(late, nullptr) << "the hung opening never finished";
  EXPECT_TRUE(late->closed()) << "the stream nobody waited for still runs";

  // The turn is free again: everything answers as before.
  auto again = open_input(*named(*listed, "other"), 10s);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE((*again)->play().has_value());
  auto fresh = gated->output_hosts().front()->output_devices();
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(fresh->size(), 1U);
}

// Two devices opened at once take turns in the driver, and both open.
TEST(DeviceGate, OpeningsAtOnceTakeTurnsAndBothOpen) {
  auto inside = std::make_shared<std::atomic<int>>(0);
  auto most = std::make_shared<std::atomic<int>>(0);
  auto in_driver = [inside, most] {
    const int now = ++*inside;
    int seen = most->load();
    while (now > seen && !most->compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(20ms);
    --*inside;
  };
  SyntheticDeviceSpec a = capture_device("a", {range(SampleFormat::F32, 1, 48000, 48000)});
  SyntheticDeviceSpec b = capture_device("b", {range(SampleFormat::F32, 1, 48000, 48000)});
  a.on_create = in_driver;
  b.on_create = in_driver;
  auto inner = pulse_system({a, b});
  auto gated = make_gated_system(inner);
  auto listed = gated->capture_hosts().front()->input_devices();
  ASSERT_TRUE(listed.has_value());

  for (int round = 0; round < 5; ++round) {
    auto first = std::async(std::launch::async, [&] { return open_input(*named(*listed, "a"), 30s); });
    auto second = std::async(std::launch::async, [&] { return open_input(*named(*listed, "b"), 30s); });
    auto opened_a = first.get();
    auto opened_b = second.get();
    EXPECT_TRUE(opened_a.has_value());
    EXPECT_TRUE(opened_b.has_value());
  }
  EXPECT_EQ(most->load(), 1) << "two openings were in the driver at once";
  EXPECT_EQ(inner->streams_built(), 10U);
}

}  // namespace
}  // namespace quarn::audio
