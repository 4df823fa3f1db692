/*
 * Checks how capture devices are listed, which profiles they offer and how a stream is opened,
 * mostly against a synthetic Windows-like system and at the end against the real backend on Linux.
 * A test scripts devices, calls the function under test, then fetches the built stream with
 * last_stream and plays the driver's part by delivering samples or reporting errors. What was
 * delivered is read back from the ring that the open call returned. Hosts and devices are fetched
 * anew after a change of the device list.
 */
#include "quarn/audio/capture_devices.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "audio_test_support.hpp"
#include "quarn/audio/rtaudio_system.hpp"

namespace quarn::audio {
namespace {

using testing::capture_device;
using testing::range;

// Flattens a profile to rate/channels/format, such as 48000/2/f32, so that a whole ordered list
// compares in one expectation and a failure prints readably. Platform, backend and device id are
// left out and need checks of their own.
std::vector<std::string> describe(const std::vector<DeviceProfile>& profiles) {
  std::vector<std::string> out;
  for (const DeviceProfile& p : profiles) {
    out.push_back(std::to_string(p.input.sample_rate) + "/" + std::to_string(p.input.channels) + "/" +
                  p.sample_format);
  }
  return out;
}

// A range contributes the standard rates between its bounds, both bounds included: 44100 to 96000
// yields 44100, 48000, 88200 and 96000. Ranges that yield nothing are a success with an empty
// list, not an error.
TEST(SupportedProfiles, OffersStandardRatesOfUsableRangesInProfileOrder) {
  struct Case {
    std::string name;
    std::vector<ConfigRange> ranges;
    std::vector<std::string> expected;
  };
  using F = SampleFormat;
  // Rates other than 48 kHz tie in profile_order, so with equal channels and format they must keep
  // the standard order, 96000 ahead of 88200. Sorting that reorders ties would break the first and
  // the last case. In the mixed case 44100/1/i16 precedes 44100/2/f32 because channels are
  // compared before the format text.
  const std::vector<Case> cases = {
      {"rates within a range, 48 kHz first, then the standard order",
       {range(F::F32, 2, 44100, 96000)},
       {"48000/2/f32", "44100/2/f32", "96000/2/f32", "88200/2/f32"}},
      {"more than 32 channels is skipped, not clamped", {range(F::F32, 40, 8000, 192000)}, {}},
      {"formats never offered", {range(F::F64, 2, 48000, 48000), range(F::I24, 2, 48000, 48000),
                                 range(F::I8, 2, 48000, 48000)}, {}},
      {"zero channels", {range(F::I16, 0, 48000, 48000)}, {}},
      {"no standard rate inside", {range(F::I16, 2, 12000, 12000)}, {}},
      {"48 kHz first, then fewer channels, then format text",
       {range(F::U16, 2, 44100, 48000), range(F::F32, 2, 44100, 48000), range(F::I16, 1, 44100, 44100),
        range(F::I32, 2, 48000, 48000)},
       {"48000/2/f32", "48000/2/i32", "48000/2/u16", "44100/1/i16", "44100/2/f32", "44100/2/u16"}},
      {"a repeated range adds nothing", {range(F::I16, 1, 48000, 48000), range(F::I16, 1, 16000, 48000)},
       {"48000/1/i16", "44100/1/i16", "32000/1/i16", "16000/1/i16", "22050/1/i16", "24000/1/i16"}},
  };
  // One system serves the whole table; set_devices replaces the list for each case.
  auto system = SyntheticAudioSystem::windows({});
  for (const Case& c : cases) {
    auto device = capture_device("{mic}", c.ranges);
    system->set_devices("wasapi", {device});
    auto host = system->capture_hosts().front();
    auto devices = host->input_devices();
    ASSERT_TRUE(devices && devices->size() == 1);
    auto profiles = supported_profiles(*system, *devices->front(), "wasapi");
    ASSERT_TRUE(profiles.has_value()) << c.name;
    EXPECT_EQ(describe(*profiles), c.expected) << c.name;
    for (const DeviceProfile& p : *profiles) {
      EXPECT_EQ(p.platform, "windows");
      EXPECT_EQ(p.backend, "wasapi");
      // The profile's id joins host name and raw device id with a colon. open_capture_stream
      // expects this joined form and refuses an id without the colon.
      EXPECT_EQ(p.device_id, "wasapi:{mic}");
    }
  }
}

// Contrast with ranges that are readable but unusable: there the call succeeds with no profiles,
// here it fails.
TEST(SupportedProfiles, FailsWithDeviceWhenIdentifierOrRangesCannotBeRead) {
  auto system = SyntheticAudioSystem::windows({});
  SyntheticDeviceSpec no_id = capture_device("x", {range(SampleFormat::F32, 2, 48000, 48000)});
  // The device is still enumerated without its id, as the size check below shows; the failure
  // surfaces when its profiles are asked for.
  no_id.id.reset();
  SyntheticDeviceSpec no_ranges = capture_device("y", {});
  no_ranges.input_ranges_fail = true;
  for (const SyntheticDeviceSpec& spec : {no_id, no_ranges}) {
    system->set_devices("wasapi", {spec});
    auto devices = system->capture_hosts().front()->input_devices();
    ASSERT_TRUE(devices && devices->size() == 1);
    EXPECT_EQ(supported_profiles(*system, *devices->front(), "wasapi").error(), AudioError::Device);
  }
}

// 44100 and 96000 are equivalent when channels and format match, so neither precedes the other.
// Callers that need a fixed order among such rates must get it from the order they insert them in.
TEST(ProfileOrder, ComparesRateOnlyAgainst48k) {
  DeviceProfile a{"windows", "wasapi", "wasapi:a", {44100, 2}, "f32"};
  DeviceProfile b{"windows", "wasapi", "wasapi:a", {96000, 2}, "f32"};
  EXPECT_FALSE(profile_order(a, b));
  EXPECT_FALSE(profile_order(b, a));
  // The 48 kHz rank is decided before channels or format: eight channels of u16 still go ahead of
  // two channels of f32 at 44100.
  DeviceProfile c{"windows", "wasapi", "wasapi:a", {48000, 8}, "u16"};
  EXPECT_TRUE(profile_order(c, a));
  // With rate and channels equal the format text decides, and "f32" sorts before "i16".
  DeviceProfile d{"windows", "wasapi", "wasapi:a", {44100, 2}, "i16"};
  EXPECT_TRUE(profile_order(a, d));
}

// A device without an id is left out of the list, while one whose ranges fail stays in it, flagged
// and without profiles. A device that cannot capture is left out too.
TEST(ListInputDevices, ListsWasapiThenAsioSkippingWhatCannotBeRead) {
  SyntheticDeviceSpec unreadable = capture_device("gone", {range(SampleFormat::F32, 2, 48000, 48000)});
  unreadable.id.reset();
  SyntheticDeviceSpec failing = capture_device("broken", {});
  failing.input_ranges_fail = true;
  SyntheticDeviceSpec render_only = testing::playback_device("speakers", {range(SampleFormat::F32, 2, 48000, 48000)});
  // The first list belongs to wasapi, the second to asio. Of the four wasapi devices {mic} and
  // broken remain, and the asio device makes three.
  auto system = SyntheticAudioSystem::windows(
      {capture_device("{mic}", {range(SampleFormat::F32, 2, 48000, 48000)}), unreadable, failing, render_only},
      {capture_device("Focusrite USB ASIO", {range(SampleFormat::I32, 8, 44100, 48000)})});

  auto devices = list_input_devices(*system);
  ASSERT_TRUE(devices.has_value());
  ASSERT_EQ(devices->size(), 3U);
  EXPECT_EQ((*devices)[0].id, "wasapi:{mic}");
  EXPECT_EQ((*devices)[0].name, "Mikrofon {mic}");
  EXPECT_EQ((*devices)[0].backend, "wasapi");
  EXPECT_EQ((*devices)[0].profiles.size(), 1U);
  EXPECT_EQ((*devices)[1].id, "wasapi:broken");
  EXPECT_TRUE((*devices)[1].profiles_failed);
  EXPECT_TRUE((*devices)[1].profiles.empty());
  EXPECT_EQ((*devices)[2].id, "asio:Focusrite USB ASIO");
  EXPECT_EQ(describe((*devices)[2].profiles), (std::vector<std::string>{"48000/8/i32", "44100/8/i32"}));

  // A host that fails to enumerate does not fail the listing as long as another one answers; its
  // devices are simply absent.
  system->set_enumeration_fails("wasapi", true);
  auto asio_only = list_input_devices(*system);
  ASSERT_TRUE(asio_only.has_value());
  EXPECT_EQ(asio_only->size(), 1U);

  // Now both hosts fail, and that is what turns the result into an error.
  system->set_enumeration_fails("asio", true);
  EXPECT_EQ(list_input_devices(*system).error(), AudioError::Device);

  // asio keeps failing here, so the result rests on wasapi alone, which answers with no devices.
  system->set_enumeration_fails("wasapi", false);
  system->set_devices("wasapi", {});
  auto empty = list_input_devices(*system);
  ASSERT_TRUE(empty.has_value());  // one host answered, even without devices
  EXPECT_TRUE(empty->empty());
}

// GoogleTest builds the fixture afresh for each test, so changes to the devices do not leak. The
// profile fits the i16 stereo range, since 48000 is its upper bound. The f32 mono range covers
// 22050 alone, so changing just the channels or just the format of the profile matches neither
// range.
class OpenCaptureStream : public ::testing::Test {
 protected:
  std::shared_ptr<SyntheticAudioSystem> system = SyntheticAudioSystem::windows(
      {capture_device("{mic}", {range(SampleFormat::I16, 2, 44100, 48000), range(SampleFormat::F32, 1, 22050, 22050)})});
  DeviceProfile profile{"windows", "wasapi", "wasapi:{mic}", {48000, 2}, "i16"};
};

TEST_F(OpenCaptureStream, CarriesDeviceSamplesIntoTheRing) {
  auto stream = open_capture_stream(*system, profile);
  ASSERT_TRUE(stream.has_value());
  EXPECT_EQ(stream->sample_rate, 48000U);
  EXPECT_EQ(stream->channels, 2U);
  // A slot holds one frame with all its channels, so a quarter second is 48000 / 4 = 12000 slots
  // whatever the channel count.
  EXPECT_EQ(stream->ring.capacity(), 12000U);
  auto device = system->last_stream("wasapi", "{mic}", StreamDirection::Input);
  // The open call also starts the stream; there is no separate start step for the caller.
  ASSERT_TRUE(device && device->playing());
  EXPECT_EQ(device->config().channels, 2U);
  EXPECT_EQ(device->config().sample_rate, 48000U);

  // Interleaved values: at two channels these four make two frames. Scaling divides by 32768, so
  // 16384 becomes 0.5 and -16384 becomes -0.5.
  const std::vector<std::int16_t> samples = {16384, -16384, 8192, 0};
  ASSERT_TRUE(device->deliver(std::span<const std::int16_t>(samples)));
  auto first = stream->ring.pop();
  auto second = stream->ring.pop();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->samples[0], 0.5F);
  EXPECT_EQ(first->samples[1], -0.5F);
  EXPECT_EQ(second->frame_index, 1U);
  EXPECT_EQ(stream->stats->next_frame.load(), 2U);

  device->report(StreamErrorKind::DeviceNotAvailable);
  EXPECT_EQ(stream->stats->first_error(), "device_not_available");

  stream = std::unexpected(AudioError::Device);  // dropping the stream stops capture
  // The test's own handle keeps the synthetic stream reachable after the assignment above
  // destroyed the opened one, so the closing can still be observed.
  EXPECT_TRUE(device->closed());
  EXPECT_FALSE(device->deliver(std::span<const std::int16_t>(samples)));
}

TEST_F(OpenCaptureStream, RingHoldsAQuarterSecond) {
  DeviceProfile low = profile;
  low.input = {22050, 1};
  low.sample_format = "f32";
  auto stream = open_capture_stream(*system, low);
  ASSERT_TRUE(stream.has_value());
  // 22050 / 4 is 5512.5, and integer division drops the half frame.
  EXPECT_EQ(stream->ring.capacity(), 5512U);
}

// Device means that the host or device could not be matched; Format means that the device was
// found but does not offer this exact profile. An id with the prefix of another host, asio:{mic}
// with backend wasapi, counts as the second kind, unlike an id whose part after the colon names no
// device.
TEST_F(OpenCaptureStream, RefusesProfilesTheDeviceDoesNotOffer) {
  struct Case {
    std::string name;
    std::function<void(DeviceProfile&)> change;
    AudioError expected;
  };
  const std::vector<Case> cases = {
      {"upper-case backend", [](DeviceProfile& p) { p.backend = "WASAPI"; }, AudioError::Device},
      {"unknown host", [](DeviceProfile& p) { p.backend = "alsa"; }, AudioError::Device},
      {"another platform", [](DeviceProfile& p) { p.platform = "linux"; }, AudioError::Device},
      {"device id without colon", [](DeviceProfile& p) { p.device_id = "{mic}"; }, AudioError::Device},
      {"no such device", [](DeviceProfile& p) { p.device_id = "wasapi:{other}"; }, AudioError::Device},
      {"rate no longer offered", [](DeviceProfile& p) { p.input.sample_rate = 96000; }, AudioError::Format},
      {"channels no longer offered", [](DeviceProfile& p) { p.input.channels = 1; }, AudioError::Format},
      {"format no longer offered", [](DeviceProfile& p) { p.sample_format = "f32"; }, AudioError::Format},
      {"device id of another host", [](DeviceProfile& p) { p.device_id = "asio:{mic}"; }, AudioError::Format},
  };
  for (const Case& c : cases) {
    DeviceProfile changed = profile;
    c.change(changed);
    auto stream = open_capture_stream(*system, changed);
    ASSERT_FALSE(stream.has_value()) << c.name;
    EXPECT_EQ(stream.error(), c.expected) << c.name;
  }
  // Refusal must come before a stream is built. The system is shared by the loop, so this count
  // covers all the cases.
  EXPECT_EQ(system->streams_built(), 0U);
}

TEST_F(OpenCaptureStream, StreamFailuresAreDeviceErrorsAndLeaveNothingRunning) {
  struct Case {
    std::string name;
    std::function<void(SyntheticDeviceSpec&)> change;
  };
  const std::vector<Case> cases = {
      {"build fails", [](SyntheticDeviceSpec& d) { d.build_fails = true; }},
      {"start fails", [](SyntheticDeviceSpec& d) { d.play_fails = true; }},
      {"creation stalls past 5 s", [](SyntheticDeviceSpec& d) { d.creation_time = std::chrono::milliseconds(5001); }},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so that one scripted failure does not carry over into the next.
    SyntheticDeviceSpec spec = capture_device("{mic}", {range(SampleFormat::I16, 2, 48000, 48000)});
    c.change(spec);
    system->set_devices("wasapi", {spec});
    auto stream = open_capture_stream(*system, profile);
    ASSERT_FALSE(stream.has_value()) << c.name;
    EXPECT_EQ(stream.error(), AudioError::Device) << c.name;
    // A failed build may leave no stream to look at, hence the test for null. Where one was built,
    // it has to be closed although the caller never received it.
    if (auto built = system->last_stream("wasapi", "{mic}", StreamDirection::Input)) {
      EXPECT_TRUE(built->closed()) << c.name;
    }
  }
  // The time limit is inclusive: 5000 ms still succeeds, while 5001 ms failed above.
  SyntheticDeviceSpec slow = capture_device("{mic}", {range(SampleFormat::I16, 2, 48000, 48000)});
  slow.creation_time = std::chrono::milliseconds(5000);
  system->set_devices("wasapi", {slow});
  EXPECT_TRUE(open_capture_stream(*system, profile).has_value());
}

// Calls build_input_stream directly, because f64 is never among the offered profiles and
// open_capture_stream would refuse it before getting this far.
TEST_F(OpenCaptureStream, UnknownSampleFormatNameIsAFormatError) {
  CaptureProducer producer;
  auto devices = system->capture_hosts().front()->input_devices();
  ASSERT_TRUE(devices && !devices->empty());
  EXPECT_EQ(build_input_stream(*devices->front(), "f64", StreamConfig{2, 48000}, producer).error(),
            AudioError::Format);
}

TEST(SyntheticRealtime, DeliversAGeneratedSignalAtTheStreamsPace) {
  auto system = SyntheticAudioSystem::windows({capture_device("{mic}", {range(SampleFormat::F32, 1, 48000, 48000)})});
  auto stream = open_capture_stream(*system, DeviceProfile{"windows", "wasapi", "wasapi:{mic}", {48000, 1}, "f32"});
  ASSERT_TRUE(stream.has_value());
  auto device = system->last_stream("wasapi", "{mic}", StreamDirection::Input);
  // The signal depends on the frame number alone, so a received frame can be checked by its own
  // index: even frames carry 0.25, odd ones -0.25.
  device->run_realtime([](std::uint64_t frame, std::uint16_t) { return frame % 2 == 0 ? 0.25F : -0.25F; }, 48);
  std::size_t received = 0;
  // Bounds the wait at 2000 polls. The inner loop empties the ring completely, so received may
  // pass 96, which is why the final check is "at least".
  for (int i = 0; i < 2000 && received < 96; ++i) {
    while (auto frame = stream->ring.pop()) {
      EXPECT_EQ(frame->samples[0], frame->frame_index % 2 == 0 ? 0.25F : -0.25F);
      ++received;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GE(received, 96U);
}

// A test's gate holds the device: nothing is delivered while it says no, and the
// signal goes on where it stopped once it says yes again.
TEST(SyntheticRealtime, DeliversNothingWhileNotReady) {
  auto system = SyntheticAudioSystem::windows({capture_device("{mic}", {range(SampleFormat::F32, 1, 48000, 48000)})});
  auto stream = open_capture_stream(*system, DeviceProfile{"windows", "wasapi", "wasapi:{mic}", {48000, 1}, "f32"});
  ASSERT_TRUE(stream.has_value());
  auto device = system->last_stream("wasapi", "{mic}", StreamDirection::Input);
  // Both are atomic because the gate runs while the test thread is polling.
  std::atomic<std::uint64_t> allowed{96};
  std::atomic<int> refusals{0};
  device->run_realtime([](std::uint64_t frame, std::uint16_t) { return static_cast<float>(frame % 100) / 100.0F; }, 48,
                       [&](std::uint64_t delivered) {
                         // The gate is asked with the count delivered so far and agrees while that
                         // is below the limit. The exact counts of 96 and 192 expected below hold
                         // only if deliveries land on the limit, so choose limits with the 48
                         // passed above in mind.
                         if (delivered < allowed.load()) return true;
                         ++refusals;
                         return false;
                       });
  std::uint64_t received = 0;
  // The running count doubles as the expected index and signal position, so a frame lost, repeated
  // or renumbered across the pause fails here.
  const auto drain = [&] {
    while (auto frame = stream->ring.pop()) {
      EXPECT_EQ(frame->frame_index, received);
      EXPECT_EQ(frame->samples[0], static_cast<float>(received % 100) / 100.0F);
      ++received;
    }
  };
  // The deadlines only guard against a hang.
  const auto wait_until = [&](const auto& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < give_up) {
      drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The condition can turn true after the loop's last drain, with frames still in the ring; this
    // collects them.
    drain();
  };
  // Several refusals show that the device keeps asking after a no. The first refusal comes after
  // frame 95 was delivered, so the closing drain finds all 96.
  wait_until([&] { return refusals.load() >= 3; });
  EXPECT_GE(refusals.load(), 3);
  EXPECT_EQ(received, 96U);
  allowed = 192;
  wait_until([&] { return received >= 192; });
  EXPECT_EQ(received, 192U);
  // The gate refers to allowed and refusals, which were declared after stream and device and are
  // therefore destroyed before them. Closing here ends the delivery while both still exist.
  device->close();
}

// Which hosts exist depends on the machine, so the test fixes neither their number nor their
// order, just the set their names may come from.
TEST(RtAudioSystem, NamesTheBuildPlatformAndItsHosts) {
  auto system = make_rtaudio_system();
  EXPECT_EQ(system->platform(), "linux");
  std::vector<std::string> names;
  for (const auto& host : system->capture_hosts()) names.emplace_back(host->name());
  for (const std::string& name : names) EXPECT_TRUE(name == "alsa" || name == "pulse" || name == "jack") << name;
  // Whatever the machine has: the listing answers and every profile names this platform.
  auto devices = list_input_devices(*system);
  // An error is accepted as well, since a machine may have no host that answers.
  if (devices) {
    for (const InputDevice& device : *devices) {
      for (const DeviceProfile& p : device.profiles) EXPECT_EQ(p.platform, "linux");
    }
  }
}

}  // namespace
}  // namespace quarn::audio
