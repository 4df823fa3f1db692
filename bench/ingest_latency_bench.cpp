// The time from a block leaving the processor to the bytes of the piece it completed
// being written to an ingest connection on loopback, at the pace of a real device (p50
// and p99; the target for p99 is under 30 ms).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "bench_sources.hpp"
#include "quarn/app/streaming/capture_loop.hpp"
#include "quarn/app/streaming/icecast_source.hpp"
#include "quarn/app/streaming/member_channel.hpp"

namespace {

namespace asio = boost::asio;
using namespace quarn;
using bench::fixed_id;
using bench::tone;
using namespace std::chrono_literals;

// Sends ten seconds of a stereo tone through the processor, the MP3 encoder, the channel and a
// logged-in source connection, and pairs each written piece with the moment the block that
// completed it was delivered. The calling thread paces the frames and encodes inside the sink
// callback, while a second thread runs the member coroutine that takes pieces and writes them.
// Both share a mutex-guarded queue of start times matched by order alone, so a start time must go
// in before its piece is queued. The percentiles are computed after the channel has closed and the
// member thread has been joined.
std::vector<app::StreamingProcessor> stereo_processor(const app::ChunkSender& sender, app::GainCells& cells) {
  const protocol::Selection selection{fixed_id(), {"linux", "alsa", "alsa:bench", {48000, 2}, "f32"}, {0, 1}, 0};
  auto built = app::build_stream_processors({selection}, bench::source_config(2), core::Uuid::new_v4());
  if (!built) return {};
  // The selection, the source configuration, this cell and the sender map are all keyed by the
  // same fixed id; a different id in one of them would leave the source without its counterpart.
  cells[fixed_id()] = std::make_shared<std::atomic<std::int16_t>>(0);
  app::finish_source_processors(*built, bench::kRate, cells, app::SenderMap{{fixed_id(), sender}});
  return std::move(*built);
}

// A loopback ingest that accepts one login and reads everything after it.
class DiscardingIngest {
 public:
  DiscardingIngest() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    // Binding to port 0 lets the system pick a free port, so the real number has to be read back
    // before a client can be pointed at it.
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
      // What arrives is overwritten in the same buffer; the loop ends when the client closes and
      // the read reports an error.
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
  // Declared before the acceptor, which is constructed from it. It is never run, because the
  // accept, reads and writes here are blocking calls.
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

    // The closure stays a named local because the coroutine reaches its captures through it; it
    // and the captured locals must live until the member thread is joined.
    auto member = [&]() -> asio::awaitable<void> {
      auto connection = co_await app::icecast_source_login(source, password, *options);
      if (!connection) co_return;
      // Set after the login succeeds, so the frames start once the connection is ready and the
      // handshake is in no measurement.
      logged_in = true;
      for (;;) {
        auto piece = co_await receiver.receive();
        if (!piece) break;
        const std::span<const std::uint8_t> bytes(piece->bytes);
        auto written = co_await connection->write_all(bytes, 2s);
        // Taken before the lock, so waiting for the mutex does not count as latency.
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
    // Gives up this scope's handle after the processor got its own; otherwise clearing the
    // processors would not close the channel and the member would keep waiting.
    sender = app::ChunkSender{};
    auto& p = processors.front();
    audio::BlockSink sink;
    // The steps of encode_and_queue_block, with the origin of each piece noted
    // before the piece becomes visible to the member.
    std::vector<std::int16_t> samples;
    sink.deliver = [&](audio::AudioBlock block) -> std::expected<void, core::ErrorKind> {
      // Read on entry, so encoding and queueing time are part of the latency.
      const auto left = std::chrono::steady_clock::now();
      if (!p.encoder) {
        auto made = app::Mp3Encoder::create(p.encoder_channels);
        if (!made) return std::unexpected(made.error());
        p.encoder.emplace(std::move(*made));
      }
      samples.resize(block.pcm.size() / 2);
      for (std::size_t i = 0; i < samples.size(); ++i) {
        // Joins two bytes, low byte first: 0x18 and 0xFC give 0xFC18, which is -1000 as a signed
        // 16-bit sample.
        samples[i] = static_cast<std::int16_t>(block.pcm[2 * i] | (block.pcm[2 * i + 1] << 8));
      }
      auto piece = p.encoder->encode(samples, block.channels);
      if (!piece) return std::unexpected(piece.error());
      // The block completed no piece, so no start time is noted; one here would shift the pairing
      // of every later piece.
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
      // The deadline advances from the previous deadline, not from now, so processing time does
      // not add up: after 3 ms of work the sleep is about 17 ms.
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
    // The index stays below the size for any non-empty list: 400 values give index 396, a single
    // value gives 0.
    state.counters["p99_ms"] = latencies_ms[latencies_ms.size() * 99 / 100];
    state.counters["pieces"] = static_cast<double>(latencies_ms.size());
  }
}
// One iteration already lasts ten seconds, and the percentiles come from the pieces within it.
BENCHMARK(BM_BlockToSocketLatency)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
