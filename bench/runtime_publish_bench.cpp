// The cost of one publication of the runtime loop: a deep copy of the visible state
// (`build_snapshot`) and the replacement of the slot's untaken snapshot, with a state
// of realistic size: 100 event spaces, an event with 32 listener channels (routes and
// monitor texts for each) and a handful of inputs and devices.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "quarn/app/runtime/runtime_state.hpp"
#include "quarn/app/runtime/snapshot_slot.hpp"

namespace {

using namespace quarn;
using app::RuntimeState;

event_config::EventConfig event_config_with(std::size_t channels) {
  event_config::EventConfig config;
  for (int i = 0; i < 4; ++i) {
    event_config::InputSource source;
    source.id = core::Uuid::new_v4();
    source.label = fmt::format("Quelle {}", i + 1);
    source.language = "de";
    source.input_channels = {static_cast<std::uint16_t>(2 * i), static_cast<std::uint16_t>(2 * i + 1)};
    source.gains = {1.0F, 1.0F};
    config.sources.push_back(std::move(source));
  }
  for (std::size_t i = 0; i < channels; ++i) {
    event_config::ListenerChannel channel;
    channel.id = core::Uuid::new_v4();
    channel.label = fmt::format("Kanal {} – Übersetzung", i + 1);
    channel.language = i % 2 == 0 ? "en" : "uk";
    config.channels.push_back(std::move(channel));
  }
  return config;
}

RuntimeState realistic_state() {
  RuntimeState state = app::new_runtime_state(std::filesystem::path{}, nullptr);
  app::RuntimeSnapshot& s = state.snapshot;
  s.account = protocol::User{core::Uuid::new_v4(), core::Uuid::new_v4(), "ana", "ana@example.org", "Ana", "active"};
  s.server_key = "https://quarn.example.org/";

  std::vector<protocol::EventSpace> spaces;
  for (int i = 0; i < 100; ++i) {
    protocol::EventSpace space;
    space.id = core::Uuid::new_v4();
    space.title = fmt::format("Gottesdienst {}", i + 1);
    space.revision = i;
    space.config = event_config_with(i == 0 ? 32 : 4);
    spaces.push_back(std::move(space));
  }
  s.selected_event_space_id = spaces.front().id;
  s.config_in_use = spaces.front().config;
  s.event_spaces = std::make_shared<const std::vector<protocol::EventSpace>>(std::move(spaces));

  protocol::Event broadcast;
  broadcast.id = core::Uuid::new_v4();
  broadcast.title = "Gottesdienst 1";
  broadcast.status = protocol::EventStatus::Live;
  broadcast.config = *s.config_in_use;
  s.broadcast = std::move(broadcast);

  for (int i = 0; i < 8; ++i) {
    protocol::DeviceProfile profile;
    profile.platform = "linux";
    profile.backend = "alsa";
    profile.device_id = fmt::format("alsa:hw:{}", i);
    profile.sample_format = "f32";
    s.input_devices.push_back({fmt::format("Interface {}", i), profile});
    // An 8-channel interface: four channel pairs to pick from.
    audio_output::OutputDevice output;
    output.label = fmt::format("Interface {} · ALSA", i);
    for (std::uint16_t pair = 0; pair < 4; ++pair) {
      output.targets.push_back(protocol::Target{"alsa", profile.device_id, 48000, 8, "f32", pair});
    }
    s.output_devices.push_back(std::move(output));
  }
  for (const auto& channel : s.config_in_use->channels) {
    app::RouteState route;
    route.status_text = "Vorgemerkt · startet mit der Übertragung";
    route.receiver = app::MonitorReceiverStatus{"Wiedergabe", "playing", true};
    s.routes[channel.id] = route;
    s.monitor_texts[channel.id] = std::make_shared<const protocol::MonitorTexts>();
  }
  return state;
}

void BM_BuildSnapshot(benchmark::State& bench) {
  const RuntimeState state = realistic_state();
  for (auto _ : bench) {
    app::RuntimeSnapshot snapshot = app::build_snapshot(state);
    benchmark::DoNotOptimize(snapshot);
  }
}
BENCHMARK(BM_BuildSnapshot);

// The part of the copy that is the event's configuration, held twice (in use and inside
// the broadcast) and copied in full with every publication.
void BM_CopyConfigAndBroadcast(benchmark::State& bench) {
  const RuntimeState state = realistic_state();
  for (auto _ : bench) {
    auto config = state.snapshot.config_in_use;
    auto broadcast = state.snapshot.broadcast;
    benchmark::DoNotOptimize(config);
    benchmark::DoNotOptimize(broadcast);
  }
}
BENCHMARK(BM_CopyConfigAndBroadcast);

// The whole publication: copy, then the slot replaces (and frees) the untaken one.
void BM_Publish(benchmark::State& bench) {
  const RuntimeState state = realistic_state();
  app::SharedSnapshotSlot slot;
  for (auto _ : bench) slot.publish(app::build_snapshot(state));
}
BENCHMARK(BM_Publish);

}  // namespace
