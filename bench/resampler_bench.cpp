// Cost of the 48 kHz conversion per 40 ms chunk and of the whole per-frame processing
// path, at the rates capture devices commonly run at; and the conversion side by side
// with `sox rate -m` on the same audio.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "quarn/audio/resampler.hpp"
#include "quarn/audio/source_processor.hpp"

namespace {

using quarn::audio::FixedRatioResampler;

// Measures the sample-rate converter alone, the converter against a sox child process, and the
// whole per-frame path with a sink that discards its blocks. The first and last run in the
// benchmark library's timed loop. The sox comparison keeps its own CPU clocks: it writes one
// generated signal to a temporary file, feeds the same samples to the converter from memory, and
// gathers one pair of times per round. Its figures are therefore in the counters, not in the
// reported iteration time.
void BM_ResampleChunk(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  const auto channels = static_cast<std::size_t>(state.range(1));
  const std::size_t chunk = quarn::audio::converter_chunk_frames(rate);
  auto resampler = FixedRatioResampler::create(rate, 48000, chunk, channels);
  if (!resampler) {
    state.SkipWithError("converter could not be created");
    return;
  }
  std::vector<std::vector<float>> in(channels, std::vector<float>(chunk));
  std::vector<std::vector<float>> out(channels, std::vector<float>(resampler->output_frames()));
  for (auto& buffer : in) {
    for (std::size_t i = 0; i < chunk; ++i) buffer[i] = static_cast<float>(std::sin(2 * std::numbers::pi * 1000.0 * i / rate));
  }
  // The converter takes one buffer per channel through these views, so the vectors behind them
  // must not be resized afterwards.
  std::vector<std::span<const float>> ins(in.begin(), in.end());
  std::vector<std::span<float>> outs(out.begin(), out.end());
  for (auto _ : state) {
    auto done = resampler->process(ins, outs);
    benchmark::DoNotOptimize(done);
    benchmark::DoNotOptimize(out[0].data());
  }
  // One iteration is 40 ms of audio: items per second / 25 is the real-time factor.
  state.SetItemsProcessed(state.iterations());
  // The rate counter divides by elapsed time, and 25 chunks make one second of audio: 50000 chunks
  // in one second show as 2000.
  state.counters["realtime_x"] =
      benchmark::Counter(static_cast<double>(state.iterations()) / 25.0, benchmark::Counter::kIsRate);
}
// Each pair is the device rate and the channel count, read back as range(0) and range(1).
BENCHMARK(BM_ResampleChunk)->Args({44100, 1})->Args({44100, 2})->Args({96000, 2})->Args({22050, 2})->Args({44100, 8});

// C linkage makes this the C library's global even inside the unnamed namespace; it passes the
// parent's environment on to sox.
extern "C" char** environ;

// Counts CPU time of the calling thread alone, so time spent waiting for the sox process does not
// enter the converter's figure.
double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty: with n = 0
// the even branch would index before the start. Nine values give the one at index 4, four give the
// mean of indexes 1 and 2.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The CPU time (user and system) sox takes for the whole file, or nothing when it
// cannot run.
std::optional<double> sox_cpu_seconds(const std::string& input_path) {
  // Raw audio has no header, so the encoding, width and rate are spelled out before both the input
  // and the output; the effect follows the output name.
  std::vector<std::string> args = {"sox",  "-V1", "-D", "--single-threaded", "-t", "raw", "-e", "floating-point",
                                   "-b",   "32",  "-r", "44100", "-c", "2", input_path, "-t", "raw",
                                   "-e",   "floating-point", "-b", "32", "-r", "48000", "/dev/null", "rate", "-m"};
  // These pointers refer to the strings in args, which must stay unchanged until the spawn; the
  // list has to end with a null pointer.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "sox", nullptr, nullptr, argv.data(), environ) != 0) return std::nullopt;
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this one child, so earlier rounds do not add up. A process that was
  // killed or exited with an error gives no figure.
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// 44.1 kHz stereo to 48 kHz, interleaved in and out as sox reads and writes it, through
// the converter and through `sox rate -m`, taking turns. Reports the CPU seconds per
// hour of audio of each and the median of the per-round ratios (converter / sox); sox's
// figure includes reading the file and starting the process (a few milliseconds
// against the seconds of a round).
void BM_ResampleBesideSox44k1Stereo(benchmark::State& state) {
  constexpr std::uint32_t kRate = 44100;
  constexpr std::size_t kSeconds = 120;
  const std::size_t chunk = quarn::audio::converter_chunk_frames(kRate);
  // At 25 chunks a second, 120 seconds make 3000 chunks.
  const std::size_t chunks = kSeconds * 25;
  auto resampler = FixedRatioResampler::create(kRate, 48000, chunk, 2);
  if (!resampler) {
    state.SkipWithError("converter could not be created");
    return;
  }
  // White noise with a tone on each channel, the same every run.
  std::vector<float> interleaved(2 * chunk * chunks);
  std::uint32_t seed = 1;
  for (std::size_t i = 0; i < interleaved.size(); ++i) {
    // A linear congruential step whose unsigned overflow wraps modulo 2^32, which keeps the
    // sequence the same on every run.
    seed = seed * 1664525U + 1013904223U;
    const double tone = 0.4 * std::sin(2 * std::numbers::pi * (i % 2 ? 1500.0 : 997.0) * static_cast<double>(i / 2) / kRate);
    // The top 24 bits divided by 2^24 lie in [0, 1), so the noise spans -0.5 to 0.5 and with the
    // tone stays within 0.9 of zero. The first sample has seed 1015568748, giving 0.236 - 0.5 =
    // -0.264.
    interleaved[i] = static_cast<float>(static_cast<double>(seed >> 8) / 16777216.0 - 0.5 + tone);
  }
  std::string path = (std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : std::string("/tmp")) +
                     "/quarn_resampler_bench_XXXXXX";
  // mkstemp replaces the X characters in place, so path then holds the real file name.
  const int fd = mkstemp(path.data());
  if (fd < 0) {
    state.SkipWithError("no temporary file");
    return;
  }
  const std::size_t bytes = interleaved.size() * sizeof(float);
  // A short write counts as failure, since sox would then process less audio than the converter.
  const bool written = write(fd, interleaved.data(), bytes) == static_cast<ssize_t>(bytes);
  close(fd);
  if (!written) {
    unlink(path.c_str());
    state.SkipWithError("could not write the temporary file");
    return;
  }

  const std::size_t out_frames = resampler->output_frames();
  std::vector<float> left(chunk), right(chunk), out_left(out_frames), out_right(out_frames);
  std::vector<float> out_interleaved(2 * out_frames);
  const std::span<const float> ins[] = {left, right};
  const std::span<float> outs[] = {out_left, out_right};
  const auto run_converter = [&] {
    const double start = thread_cpu_seconds();
    for (std::size_t k = 0; k < chunks; ++k) {
      const float* frames = interleaved.data() + 2 * chunk * k;
      for (std::size_t i = 0; i < chunk; ++i) {
        left[i] = frames[2 * i];
        right[i] = frames[2 * i + 1];
      }
      auto done = resampler->process(ins, outs);
      benchmark::DoNotOptimize(done);
      for (std::size_t i = 0; i < out_frames; ++i) {
        out_interleaved[2 * i] = out_left[i];
        out_interleaved[2 * i + 1] = out_right[i];
      }
      benchmark::DoNotOptimize(out_interleaved.data());
      // Forces the interleaved output to be really stored, so the copying loop cannot be optimised
      // out of the measurement.
      benchmark::ClobberMemory();
    }
    return thread_cpu_seconds() - start;
  };

  std::vector<double> ours, sox, ratios;
  // Swapping the order each round keeps a drift in machine speed or cache state from always
  // favouring the same side.
  bool sox_first = false;
  for (auto _ : state) {
    std::optional<double> sox_seconds;
    double our_seconds = 0;
    if (sox_first) sox_seconds = sox_cpu_seconds(path);
    our_seconds = run_converter();
    if (!sox_first) sox_seconds = sox_cpu_seconds(path);
    sox_first = !sox_first;
    // Checked before anything is stored, so the three lists stay equally long and the ratio never
    // divides by zero.
    if (!sox_seconds || *sox_seconds <= 0) {
      state.SkipWithError("sox did not run (scripts/deps installs it)");
      break;
    }
    ours.push_back(our_seconds);
    sox.push_back(*sox_seconds);
    ratios.push_back(our_seconds / *sox_seconds);
  }
  // Also reached after the break above, so the file is removed when sox fails too.
  unlink(path.c_str());
  if (ratios.empty()) return;
  // 3600 / 120 = 30, so a round that costs 2 CPU seconds is shown as 60 per hour of audio.
  const double per_hour = 3600.0 / static_cast<double>(kSeconds);
  state.counters["converter_cpu_s_per_h"] = median(ours) * per_hour;
  state.counters["sox_cpu_s_per_h"] = median(sox) * per_hour;
  state.counters["ratio_to_sox"] = median(ratios);
}
BENCHMARK(BM_ResampleBesideSox44k1Stereo)->Iterations(9)->Unit(benchmark::kMillisecond);

void BM_ProcessFrames44k1Stereo(benchmark::State& state) {
  quarn::event_config::InputSource source;
  source.id = quarn::core::Uuid::new_v4();
  source.label = "Kanzel";
  source.language = "de";
  source.input_channels = {0, 1};
  source.gains = {1.0F, 1.0F};
  source.output_format = quarn::event_config::OutputFormat::Stereo;
  quarn::event_config::EventConfig config;
  config.sources = {source};
  auto processor = quarn::audio::build_processor(44100, 2, config, quarn::core::Uuid::new_v4());
  if (!processor) {
    state.SkipWithError("processor could not be built");
    return;
  }
  quarn::audio::BlockSink sink;
  // Accepts each block without using it, which leaves the processing itself as the measured cost.
  sink.deliver = [](quarn::audio::AudioBlock block) -> std::expected<void, quarn::core::ErrorKind> {
    benchmark::DoNotOptimize(block.pcm.data());
    return {};
  };
  quarn::audio::CaptureFrame frame;
  std::uint64_t index = 0;
  for (auto _ : state) {
    for (int i = 0; i < 441; ++i) {  // 10 ms of device frames
      // The index runs on across iterations, so the processor sees one unbroken stream instead of
      // a jump back every 10 ms.
      frame.frame_index = index;
      frame.samples[0] = static_cast<float>(std::sin(0.1 * static_cast<double>(index)));
      frame.samples[1] = -frame.samples[0];
      ++index;
      auto gap = quarn::audio::process_capture_frame(*processor, frame, sink);
      benchmark::DoNotOptimize(gap);
    }
  }
  // Items are frames here, so 4410000 items per second mean 100 times real time.
  state.SetItemsProcessed(state.iterations() * 441);
}
BENCHMARK(BM_ProcessFrames44k1Stereo);

}  // namespace
