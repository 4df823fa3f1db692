// The upload path of a broadcast, measured:
//  - CPU seconds per hour of stereo audio through the capture loop's per-frame work
//    (gain ramp, processing into 20 ms blocks, MP3 encoding, queueing on a member
//    channel), beside Debian's lame CLI encoding the same PCM to /dev/null with the
//    same settings (the target is within 1.1x of it);
//  - the time from a block leaving the processor to the bytes of the piece it
//    completed being written to an ingest connection on loopback, at the pace of a
//    real device (p50 and p99; the target for p99 is under 30 ms).

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "quarn/app/streaming/capture_loop.hpp"
#include "quarn/app/streaming/icecast_source.hpp"
#include "quarn/app/streaming/member_channel.hpp"
#include "quarn/event_config/event_config.hpp"

extern char** environ;

namespace {

namespace asio = boost::asio;
using namespace quarn;
using namespace std::chrono_literals;

constexpr std::size_t kRate = 48000;
constexpr std::size_t kSeconds = 20;  // audio per iteration

double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

core::Uuid fixed_id() {
  std::array<std::uint8_t, 16> bytes{};
  bytes[0] = 0x5C;
  bytes[6] = 0x40;
  bytes[8] = 0x80;
  bytes[15] = 1;
  return core::Uuid(bytes);
}

// One stereo source received over the network, as a broadcast uploads it.
event_config::EventConfig stereo_config() {
  event_config::InputSource source;
  source.id = fixed_id();
  source.label = "Saal";
  source.language = "de";
  source.input_kind = event_config::InputKind::Network;
  source.output_format = event_config::OutputFormat::Stereo;
  event_config::EventConfig config;
  config.sources = {source};
  return config;
}

float tone(std::size_t frame, std::size_t channel) {
  const double f = channel == 0 ? 1000.0 : 1500.0;
  return static_cast<float>(0.25 * std::sin(2.0 * std::numbers::pi * f * static_cast<double>(frame) / kRate));
}

std::vector<app::StreamingProcessor> stereo_processor(const app::ChunkSender& sender, app::GainCells& cells) {
  const protocol::Selection selection{fixed_id(), {"linux", "alsa", "alsa:bench", {48000, 2}, "f32"}, {0, 1}, 0};
  auto built = app::build_stream_processors({selection}, stereo_config(), core::Uuid::new_v4());
  if (!built) return {};
  cells[fixed_id()] = std::make_shared<std::atomic<std::int16_t>>(0);
  app::finish_source_processors(*built, kRate, cells, app::SenderMap{{fixed_id(), sender}});
  return std::move(*built);
}

// The capture loop's work per frame, as run_capture_loop does it, minus the device.
void BM_CaptureToMemberChannel(benchmark::State& state) {
  std::vector<audio::CaptureFrame> frames(kRate);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    frames[i].samples[0] = tone(i, 0);
    frames[i].samples[1] = tone(i, 1);
  }
  asio::io_context io;
  double cpu = 0;
  double audio_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A channel wide enough for the whole iteration: the bench measures the producer.
    auto [sender, receiver] = app::make_member_channel(io.get_executor(), kSeconds * 60);
    app::GainCells cells;
    auto processors = stereo_processor(sender, cells);
    if (processors.empty()) {
      state.SkipWithError("processor could not be built");
      return;
    }
    auto& p = processors.front();
    audio::BlockSink sink;
    sink.deliver = [&p](audio::AudioBlock block) { return app::encode_and_queue_block(block, p); };
    std::uint64_t index = 0;
    state.ResumeTiming();
    const double start = process_cpu_seconds();
    for (std::size_t second = 0; second < kSeconds; ++second) {
      for (const auto& source : frames) {
        audio::CaptureFrame frame = source;
        frame.frame_index = index++;
        const float gain = app::step_gain(p);
        frame.samples[0] *= gain;
        frame.samples[1] *= gain;
        sink.status = {};
        auto processed = audio::process_capture_frame(p.processor, frame, sink);
        if (!processed || !sink.status) {
          state.SkipWithError("processing failed");
          return;
        }
      }
    }
    cpu += process_cpu_seconds() - start;
    audio_seconds += kSeconds;
    benchmark::DoNotOptimize(receiver.queued());
  }
  state.counters["cpu_s_per_audio_hour"] = cpu / audio_seconds * 3600.0;
}
BENCHMARK(BM_CaptureToMemberChannel)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Debian's lame on the same tones: 48 kHz 16-bit stereo PCM, CBR 128, plain stereo, no
// tag frame, to /dev/null. The child's CPU time is what counts.
void BM_LameCliSamePcm(benchmark::State& state) {
  const std::filesystem::path pcm = std::filesystem::temp_directory_path() / "quarn-bench-stereo.pcm";
  {
    std::ofstream out(pcm, std::ios::binary | std::ios::trunc);
    std::vector<std::int16_t> second(kRate * 2);
    for (std::size_t i = 0; i < kRate; ++i) {
      second[2 * i] = static_cast<std::int16_t>(std::lround(tone(i, 0) * 32767.0F));
      second[2 * i + 1] = static_cast<std::int16_t>(std::lround(tone(i, 1) * 32767.0F));
    }
    for (std::size_t s = 0; s < kSeconds; ++s) {
      out.write(reinterpret_cast<const char*>(second.data()), static_cast<std::streamsize>(second.size() * 2));
    }
  }
  const std::string path = pcm.string();
  std::vector<std::string> args = {"lame", "--quiet", "-r", "-s", "48", "--bitwidth", "16", "--signed", "--little-endian",
                                   "-m", "s", "--cbr", "-b", "128", "-t", path, "/dev/null"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  double cpu = 0;
  double audio_seconds = 0;
  for (auto _ : state) {
    pid_t pid = -1;
    if (posix_spawnp(&pid, "lame", nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("the lame CLI is not installed (Debian package lame)");
      break;
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("lame failed");
      break;
    }
    cpu += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    audio_seconds += kSeconds;
  }
  std::filesystem::remove(pcm);
  if (audio_seconds > 0) state.counters["cpu_s_per_audio_hour"] = cpu / audio_seconds * 3600.0;
}
BENCHMARK(BM_LameCliSamePcm)->Unit(benchmark::kMillisecond)->UseRealTime();

// A loopback ingest that accepts one login and reads everything after it.
class DiscardingIngest {
 public:
  DiscardingIngest() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] {
      boost::system::error_code ec;
      asio::ip::tcp::socket socket(io_);
      acceptor_.accept(socket, ec);
      if (ec) return;
      std::string head;
      char byte = 0;
      while (!head.ends_with("\r\n\r\n") && asio::read(socket, asio::buffer(&byte, 1), ec) == 1) head.push_back(byte);
      asio::write(socket, asio::buffer(std::string_view("HTTP/1.0 200 OK\r\n\r\n")), ec);
      char buffer[16384];
      while (!ec) socket.read_some(asio::buffer(buffer), ec);
    });
  }
  ~DiscardingIngest() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// Block out of the processor → encoded → queued → taken by the member → written.
void BM_BlockToSocketLatency(benchmark::State& state) {
  for (auto _ : state) {
    DiscardingIngest ingest;
    asio::io_context io;
    auto options = app::make_ingest_options();
    if (!options) {
      state.SkipWithError("no TLS context");
      return;
    }
    protocol::EncoderSource source;
    source.source_id = fixed_id();
    source.server_host = "127.0.0.1";
    source.server_port = ingest.port();
    source.mountpoint = "/bench.mp3";
    source.username = "source";
    const core::SecretString password("bench-password");
    auto [sender, receiver] = app::make_member_channel(io.get_executor());

    // When the block that completed each queued piece left the processor, in order.
    std::mutex mutex;
    std::deque<std::chrono::steady_clock::time_point> origins;
    std::vector<double> latencies_ms;
    std::atomic<bool> logged_in = false;

    auto member = [&]() -> asio::awaitable<void> {
      auto connection = co_await app::icecast_source_login(source, password, *options);
      if (!connection) co_return;
      logged_in = true;
      for (;;) {
        auto piece = co_await receiver.receive();
        if (!piece) break;
        const std::span<const std::uint8_t> bytes(piece->bytes);
        auto written = co_await connection->write_all(bytes, 2s);
        const auto done = std::chrono::steady_clock::now();
        if (!written) break;
        std::lock_guard lock(mutex);
        if (origins.empty()) continue;
        latencies_ms.push_back(std::chrono::duration<double, std::milli>(done - origins.front()).count());
        origins.pop_front();
      }
      co_await connection->shutdown_send(1s);
    };
    asio::co_spawn(io, member(), [](std::exception_ptr) {});
    std::thread member_thread([&] { io.run(); });
    while (!logged_in) std::this_thread::sleep_for(1ms);

    app::GainCells cells;
    auto processors = stereo_processor(sender, cells);
    sender = app::ChunkSender{};
    auto& p = processors.front();
    audio::BlockSink sink;
    // The steps of encode_and_queue_block, with the origin of each piece noted
    // before the piece becomes visible to the member.
    std::vector<std::int16_t> samples;
    sink.deliver = [&](audio::AudioBlock block) -> std::expected<void, core::ErrorKind> {
      const auto left = std::chrono::steady_clock::now();
      if (!p.encoder) {
        auto made = app::Mp3Encoder::create(p.encoder_channels);
        if (!made) return std::unexpected(made.error());
        p.encoder.emplace(std::move(*made));
      }
      samples.resize(block.pcm.size() / 2);
      for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int16_t>(block.pcm[2 * i] | (block.pcm[2 * i + 1] << 8));
      }
      auto piece = p.encoder->encode(samples, block.channels);
      if (!piece) return std::unexpected(piece.error());
      if (piece->empty()) return {};
      {
        std::lock_guard lock(mutex);
        origins.push_back(left);
      }
      return app::queue_encoded_chunk(*p.sender, std::move(*piece));
    };
    // A device's pace: 20 ms of frames every 20 ms, for 10 s.
    std::uint64_t index = 0;
    auto next = std::chrono::steady_clock::now();
    for (std::size_t block = 0; block < 500; ++block) {
      for (std::size_t i = 0; i < 960; ++i, ++index) {
        audio::CaptureFrame frame;
        frame.frame_index = index;
        frame.samples[0] = tone(index, 0);
        frame.samples[1] = tone(index, 1);
        sink.status = {};
        (void)audio::process_capture_frame(p.processor, frame, sink);
      }
      next += 20ms;
      std::this_thread::sleep_until(next);
    }
    processors.clear();  // closes the channel
    member_thread.join();

    std::sort(latencies_ms.begin(), latencies_ms.end());
    if (latencies_ms.empty()) {
      state.SkipWithError("nothing was written");
      return;
    }
    state.counters["p50_ms"] = latencies_ms[latencies_ms.size() / 2];
    state.counters["p99_ms"] = latencies_ms[latencies_ms.size() * 99 / 100];
    state.counters["pieces"] = static_cast<double>(latencies_ms.size());
  }
}
BENCHMARK(BM_BlockToSocketLatency)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
