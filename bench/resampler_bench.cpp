// Cost of the 48 kHz conversion per 40 ms chunk and of the whole per-frame processing
// path, at the rates capture devices commonly run at.

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "quarn/audio/resampler.hpp"
#include "quarn/audio/source_processor.hpp"

namespace {

using quarn::audio::FixedRatioResampler;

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
  std::vector<std::span<const float>> ins(in.begin(), in.end());
  std::vector<std::span<float>> outs(out.begin(), out.end());
  for (auto _ : state) {
    auto done = resampler->process(ins, outs);
    benchmark::DoNotOptimize(done);
    benchmark::DoNotOptimize(out[0].data());
  }
  // One iteration is 40 ms of audio: items per second / 25 is the real-time factor.
  state.SetItemsProcessed(state.iterations());
  state.counters["realtime_x"] =
      benchmark::Counter(static_cast<double>(state.iterations()) / 25.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ResampleChunk)->Args({44100, 1})->Args({44100, 2})->Args({96000, 2})->Args({22050, 2})->Args({44100, 8});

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
  sink.deliver = [](quarn::audio::AudioBlock block) -> std::expected<void, quarn::core::ErrorKind> {
    benchmark::DoNotOptimize(block.pcm.data());
    return {};
  };
  quarn::audio::CaptureFrame frame;
  std::uint64_t index = 0;
  for (auto _ : state) {
    for (int i = 0; i < 441; ++i) {  // 10 ms of device frames
      frame.frame_index = index;
      frame.samples[0] = static_cast<float>(std::sin(0.1 * static_cast<double>(index)));
      frame.samples[1] = -frame.samples[0];
      ++index;
      auto gap = quarn::audio::process_capture_frame(*processor, frame, sink);
      benchmark::DoNotOptimize(gap);
    }
  }
  state.SetItemsProcessed(state.iterations() * 441);
}
BENCHMARK(BM_ProcessFrames44k1Stereo);

}  // namespace
