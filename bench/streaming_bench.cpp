// The capture cost of a broadcast, measured side by side in one run: the real capture
// task (`run_capture_task`: the ring, the pass loop with its clock and pause, gain,
// processing into 20 ms blocks, MP3 encoding, queueing, publishing, and the drain at
// the stop) on a synthetic device that delivers 10 ms buffers in real time, and
// Debian's lame CLI fed the same 16-bit PCM through a pipe at the same pace, with the
// same settings (48 kHz, CBR 128, plain stereo or mono, quality 3, no tag frame, and no
// ReplayGain analysis, which the CLI does by default and the capture task's encoder does
// not: it costs lame a seventh more instructions). Both run at once, so a loaded
// machine weighs on both alike. That both encode alike is checked on every run: their
// MP3 bytes must agree, but for the last frames, which the ends cut differently.
//
// Counted: the CPU time of the capture task's thread and of the lame process, as
// CPU seconds per source-hour, and their ratio (the target is at most 1.05); beside
// them, that of a thread that only sleeps the task's pause between passes (2 ms) as
// often as it can, the part of the task's time that its passes' pace alone costs. Run
// with --benchmark_repetitions and read the medians.
//
// QUARN_CAPTURE_BENCH_SLOWDOWN=S runs everything S times slower (the device, lame's
// feed, and the task's pause, publish and silence times alike), so the task makes as
// many passes per second of audio as in real time while a tool that slows the code,
// such as callgrind, keeps up; QUARN_CAPTURE_BENCH_SECONDS sets the audio per run
// (default 10). Instruction counts per second of audio: `valgrind --tool=callgrind
// --separate-threads=yes --trace-children=yes` with S = 50 and 2 seconds.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "bench_sources.hpp"
#include "quarn/app/streaming/capture_loop.hpp"
#include "quarn/app/streaming/member_channel.hpp"
#include "quarn/audio/source_processor.hpp"
#include "quarn/audio/synthetic_host.hpp"

extern char** environ;

namespace {

namespace asio = boost::asio;
using namespace quarn;
using bench::fixed_id;
using bench::kRate;
using bench::tone;
using namespace std::chrono_literals;

constexpr std::size_t kBufferFrames = 480;  // 10 ms, what the device and lame's pipe get at a time
// MP3 frames at the end that may differ: the stop cuts the two streams at other samples.
constexpr std::size_t kUnequalTailBytes = 8 * 384;

std::size_t env_number(const char* name, std::size_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr) return fallback;
  const long value = std::strtol(text, nullptr, 10);
  return value > 0 ? static_cast<std::size_t>(value) : fallback;
}

// How many times slower than real time everything runs, and the audio per repetition.
const std::size_t kSlowdown = env_number("QUARN_CAPTURE_BENCH_SLOWDOWN", 1);
const std::size_t kSeconds = env_number("QUARN_CAPTURE_BENCH_SECONDS", 10);

// What both encoders get: the tone as the capture path makes 16-bit samples of it.
std::int16_t pcm_of_tone(std::uint64_t frame, std::uint16_t channel) {
  return audio::pcm16_from_float(tone(frame, channel));
}

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double rusage_seconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

protocol::DeviceProfile bench_profile(std::uint16_t channels) {
  return protocol::DeviceProfile{"windows", "wasapi", "wasapi:{bench}", {static_cast<std::uint32_t>(kRate), channels},
                                 "f32"};
}

std::shared_ptr<audio::SyntheticAudioSystem> bench_device(std::uint16_t channels) {
  audio::SyntheticDeviceSpec device;
  device.id = "{bench}";
  device.name = "Bench";
  device.input_ranges = {audio::ConfigRange{audio::SampleFormat::F32, channels, 48000, 48000}};
  return audio::SyntheticAudioSystem::windows({device});
}

// lame reading 16-bit PCM from a pipe that a thread fills in real time; the child's CPU
// time once it has ended.
class RealTimeLame {
 public:
  explicit RealTimeLame(std::uint16_t channels) : channels_(channels) {}
  RealTimeLame(const RealTimeLame&) = delete;
  RealTimeLame& operator=(const RealTimeLame&) = delete;
  ~RealTimeLame() {
    if (!output_.empty()) std::remove(output_.c_str());
  }

  bool start() {
    char path[] = "/tmp/quarn-capture-bench-XXXXXX";
    const int out_fd = mkstemp(path);
    if (out_fd < 0) return false;
    close(out_fd);
    output_ = path;
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[0], STDIN_FILENO);
    std::vector<std::string> args = {"lame", "--quiet", "-r",    "-s",    "48",    "--bitwidth", "16",
                                     "--signed", "--little-endian", "-m", channels_ == 2 ? "s" : "m",
                                     "--cbr", "-b", "128", "-q", "3", "-t", "--noreplaygain", "-", output_};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawnp(&pid_, "lame", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_ends[0]);
    if (spawned != 0) {
      close(pipe_ends[1]);
      return false;
    }
    feeder_ = std::thread([this, fd = pipe_ends[1]] { feed(fd); });
    return true;
  }

  void stop() { stop_ = true; }

  double audio_seconds() const { return static_cast<double>(frames_fed_.load()) / kRate; }

  // The child's CPU seconds; negative when it failed.
  double wait() {
    if (feeder_.joinable()) feeder_.join();
    int status = 0;
    rusage usage{};
    if (wait4(pid_, &status, 0, &usage) != pid_ || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return rusage_seconds(usage);
  }

  // What lame wrote, once it has ended.
  std::vector<std::uint8_t> output() const {
    std::ifstream in(output_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  void feed(int fd) {
    std::vector<std::int16_t> buffer(kBufferFrames * channels_);
    std::uint64_t frame = 0;
    auto next = std::chrono::steady_clock::now();
    while (!stop_) {
      for (std::size_t i = 0; i < kBufferFrames; ++i, ++frame) {
        for (std::uint16_t c = 0; c < channels_; ++c) {
          buffer[i * channels_ + c] = pcm_of_tone(frame, c);
        }
      }
      const auto* bytes = reinterpret_cast<const char*>(buffer.data());
      std::size_t left = buffer.size() * sizeof(std::int16_t);
      while (left > 0) {
        const ssize_t n = ::write(fd, bytes, left);
        if (n <= 0) break;
        bytes += n;
        left -= static_cast<std::size_t>(n);
      }
      frames_fed_ += kBufferFrames;
      next += std::chrono::microseconds(1'000'000 * kBufferFrames * kSlowdown / kRate);
      std::this_thread::sleep_until(next);
    }
    close(fd);
  }

  const std::uint16_t channels_;
  pid_t pid_ = -1;
  std::string output_;
  std::thread feeder_;
  std::atomic<bool> stop_ = false;
  std::atomic<std::uint64_t> frames_fed_ = 0;
};

// The capture task of one device with one uploading source, run as a stream group runs
// it, with a member that takes every piece (and discards it) on an executor thread.
struct CaptureRun {
  double cpu_seconds = -1;
  double pause_cpu_seconds = 0;  // a thread beside it that only makes the task's pauses
  std::vector<std::uint8_t> bytes;
};

CaptureRun run_capture_task_for(std::uint16_t channels, std::chrono::seconds duration,
                                const std::function<void()>& started) {
  auto system = bench_device(channels);
  asio::io_context io;
  auto [sender, receiver] = app::make_member_channel(io.get_executor());
  std::vector<std::uint8_t> bytes;  // the member's own until its thread has ended
  auto member = [&bytes](app::ChunkReceiver r) -> asio::awaitable<void> {
    for (;;) {
      auto piece = co_await r.receive();
      if (!piece) co_return;
      bytes.insert(bytes.end(), piece->bytes.begin(), piece->bytes.end());
    }
  };
  asio::co_spawn(io, member(std::move(receiver)), [](std::exception_ptr) {});
  std::thread member_thread([&io] { io.run(); });

  std::vector<std::uint16_t> input_channels = {0};
  if (channels == 2) input_channels.push_back(1);
  const protocol::Selection selection{fixed_id(), bench_profile(channels), input_channels, 0};
  auto built = app::build_stream_processors({selection}, bench::source_config(channels), core::Uuid::new_v4());
  CaptureRun run;
  if (!built) return run;
  app::CaptureTaskInput input;
  input.system = system;
  input.processors = std::move(*built);
  input.profile = selection.profile;
  input.senders = {{fixed_id(), sender}};
  input.gain_cells = {{fixed_id(), std::make_shared<std::atomic<std::int16_t>>(0)}};
  input.stop_flag = std::make_shared<std::atomic<bool>>(false);
  input.shared = std::make_shared<app::SharedGroupState>();
  app::StreamMember m;
  m.source_id = fixed_id();
  input.shared->state.members = {m};
  input.shared->state.status = "starting";
  const auto slow = static_cast<int>(kSlowdown);
  input.timings.pass_pause *= slow;
  input.timings.publish_interval *= slow;
  input.timings.silence_before_first_frame *= slow;
  input.timings.silence_after_frame *= slow;
  sender = app::ChunkSender{};
  const app::StopFlag stop_flag = input.stop_flag;
  const auto input_pause = input.timings.pass_pause;

  std::atomic<bool> ok = false;
  std::thread task([&run, &ok, input = std::move(input)]() mutable {
    const double before = thread_cpu_seconds();
    ok = app::run_capture_task(std::move(input)).has_value();
    run.cpu_seconds = thread_cpu_seconds() - before;
  });
  std::shared_ptr<audio::SyntheticStream> stream;
  while (!stream) {
    stream = system->last_stream("wasapi", "{bench}", audio::StreamDirection::Input);
    if (!stream || !stream->playing()) {
      stream.reset();
      std::this_thread::sleep_for(1ms);
    }
  }
  // Slowed down, a buffer goes out once its audio time, stretched, has passed.
  const auto delivery_start = std::chrono::steady_clock::now();
  audio::SyntheticStream::Ready paced;
  if (kSlowdown > 1) {
    paced = [delivery_start](std::uint64_t delivered) {
      const std::chrono::duration<double> since = std::chrono::steady_clock::now() - delivery_start;
      return static_cast<double>(delivered + kBufferFrames) <= since.count() * kRate / static_cast<double>(kSlowdown);
    };
  }
  stream->run_realtime([](std::uint64_t frame, std::uint16_t c) { return tone(frame, c); }, kBufferFrames, paced);
  started();
  // What the task's pauses alone cost on this machine now: the floor of its CPU time.
  std::thread pauses([&run, &stop_flag, pause = input_pause] {
    const double before = thread_cpu_seconds();
    while (!stop_flag->load()) std::this_thread::sleep_for(pause);
    run.pause_cpu_seconds = thread_cpu_seconds() - before;
  });
  std::this_thread::sleep_for(duration);
  stop_flag->store(true);
  task.join();
  pauses.join();
  member_thread.join();
  if (!ok) run.cpu_seconds = -1;
  run.bytes = std::move(bytes);
  return run;
}

void BM_CaptureTaskBesideLame(benchmark::State& state) {
  const auto channels = static_cast<std::uint16_t>(state.range(0));
  double capture_cpu = 0;
  double pause_cpu = 0;
  double capture_audio = 0;
  double lame_cpu = 0;
  double lame_audio = 0;
  for (auto _ : state) {
    RealTimeLame lame(channels);
    bool lame_started = false;
    const auto run = run_capture_task_for(channels, std::chrono::seconds(kSeconds * kSlowdown),
                                          [&] { lame_started = lame.start(); });
    lame.stop();
    const double lame_seconds = lame_started ? lame.wait() : -1;
    if (run.cpu_seconds < 0 || run.bytes.empty()) {
      state.SkipWithError("the capture task failed");
      return;
    }
    if (lame_seconds < 0) {
      state.SkipWithError("the lame CLI failed or is not installed (Debian package lame)");
      return;
    }
    const std::vector<std::uint8_t> lame_bytes = lame.output();
    const std::size_t common = std::min(run.bytes.size(), lame_bytes.size());
    if (common <= kUnequalTailBytes ||
        !std::equal(run.bytes.begin(), run.bytes.begin() + static_cast<std::ptrdiff_t>(common - kUnequalTailBytes),
                    lame_bytes.begin())) {
      state.SkipWithError("the capture task and lame encoded the same PCM to different bytes");
      return;
    }
    capture_cpu += run.cpu_seconds;
    pause_cpu += run.pause_cpu_seconds;
    // 128 kbit/s: 16000 bytes a second of audio.
    capture_audio += static_cast<double>(run.bytes.size()) / 16000.0;
    lame_cpu += lame_seconds;
    lame_audio += lame.audio_seconds();
  }
  const double capture_per_hour = capture_cpu / capture_audio * 3600.0;
  const double lame_per_hour = lame_cpu / lame_audio * 3600.0;
  state.counters["capture_cpu_s_per_source_hour"] = capture_per_hour;
  state.counters["lame_cpu_s_per_source_hour"] = lame_per_hour;
  state.counters["capture_to_lame"] = capture_per_hour / lame_per_hour;
  state.counters["pauses_cpu_s_per_source_hour"] = pause_cpu / capture_audio * 3600.0;
}
BENCHMARK(BM_CaptureTaskBesideLame)
    ->ArgName("channels")
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
