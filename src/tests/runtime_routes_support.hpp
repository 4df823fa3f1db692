#pragma once

// Shared pieces of the route and background-sync tests: an event with translation and
// direct channels, an output device on the synthetic host, a room receiver double that
// records what was started and released, and a runtime state wired to all of them.

#include <gtest/gtest.h>

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quarn/app/runtime/runtime_state.hpp"
#include "quarn/audio/synthetic_host.hpp"
#include "quarn/audio_output/output_devices.hpp"
#include "quarn/audio_output/output_router.hpp"
#include "quarn/protocol/event.hpp"
#include "quarn/sender_client/api_client.hpp"
#include "quarn/sender_client/credential_store.hpp"
#include "quarn/sender_client/server_address.hpp"

namespace quarn::app::testing {

namespace asio = boost::asio;

// Ids with a readable first byte, ordered by it.
inline core::Uuid test_id(std::uint8_t first, std::uint8_t last = 0) {
  std::array<std::uint8_t, 16> bytes{};
  bytes[0] = first;
  bytes[6] = 0x40;
  bytes[8] = 0x80;
  bytes[15] = last;
  return core::Uuid(bytes);
}

inline const core::Uuid kUser = test_id(0x11);
inline const core::Uuid kOrganizationId = test_id(0x12);
inline const core::Uuid kSpace = test_id(0x22);
inline const core::Uuid kOtherSpace = test_id(0x23);
inline const core::Uuid kBroadcast = test_id(0x33);
inline const core::Uuid kSource = test_id(0x44);
inline const core::Uuid kChannelA = test_id(0xA1);  // translation
inline const core::Uuid kChannelB = test_id(0xA2);  // translation
inline const core::Uuid kChannelDirect = test_id(0xA3);

inline event_config::ListenerChannel translation_channel(const core::Uuid& id, std::string language) {
  return event_config::ListenerChannel{id, "Kanal " + language, language,
                                       event_config::TranslationRoute{kSource, "voice-" + language, {}, {}}};
}

inline event_config::ListenerChannel direct_channel(const core::Uuid& id) {
  return event_config::ListenerChannel{id, "Original", "de", event_config::DirectRoute{kSource}};
}

// One source, the two translation channels and the direct channel.
inline event_config::EventConfig test_config() {
  event_config::EventConfig config;
  event_config::InputSource source;
  source.id = kSource;
  source.label = "Kanzel";
  source.language = "de";
  source.input_channels = {0};
  source.gains = {1.0F};
  config.sources.push_back(source);
  config.original_source_id = kSource;
  config.channels = {translation_channel(kChannelA, "en"), translation_channel(kChannelB, "fr"),
                     direct_channel(kChannelDirect)};
  return config;
}

inline protocol::Event test_broadcast(protocol::EventStatus status) {
  protocol::Event event;
  event.id = kBroadcast;
  event.organization_id = kOrganizationId;
  event.title = "Gottesdienst";
  event.status = status;
  event.revision = 1;
  event.config = test_config();
  event.access_mode = "public";
  return event;
}

inline audio::SyntheticDeviceSpec speaker(std::string id) {
  audio::SyntheticDeviceSpec spec;
  spec.id = std::move(id);
  spec.name = "Lautsprecher";
  spec.capture = false;
  spec.playback = true;
  spec.output_ranges = {{audio::SampleFormat::F32, 4, 48000, 48000}};
  return spec;
}

// Pair `pair` of the four-channel speaker "{out}" (or another id).
inline protocol::Target speaker_target(std::uint16_t pair, std::string device = "{out}") {
  return protocol::Target{"WASAPI", "wasapi:" + device, 48000, 4, "f32", pair};
}

// What the receiver double saw.
struct ReceiverLog {
  struct Start {
    core::Uuid broadcast_id;
    core::Uuid channel_id;
    std::int16_t gain_db = 0;
  };
  std::vector<Start> started;
  std::vector<core::Uuid> released;
};

class FakeReceiver : public RoomReceiver {
 public:
  FakeReceiver(std::shared_ptr<ReceiverLog> log, core::Uuid channel, std::optional<audio_output::RouteHandle> output)
      : log_(std::move(log)), channel_(channel), output_(std::move(output)) {}
  ~FakeReceiver() override {
    // As a real receiver: releasing it switches its output attachment off.
    if (output_) output_->shared().active.store(false);
    log_->released.push_back(channel_);
  }
  MonitorReceiverStatus status_snapshot() const override { return {"Verbindung wird aufgebaut", "", true}; }
  bool finished() const override { return false; }

 private:
  std::shared_ptr<ReceiverLog> log_;
  core::Uuid channel_;
  std::optional<audio_output::RouteHandle> output_;
};

inline StartMonitorReceiver fake_receivers(std::shared_ptr<ReceiverLog> log) {
  return [log](boost::asio::any_io_executor, sender_client::ApiClient, core::Uuid broadcast_id,
               core::Uuid channel_id, audio_output::RouteHandle output) -> ReceiverHandle {
    log->started.push_back({broadcast_id, channel_id, output.gain_db()});
    return std::make_unique<FakeReceiver>(log, channel_id, std::move(output));
  };
}

// A receiver put into the state by hand, as if started earlier.
inline ReceiverHandle held_receiver(const std::shared_ptr<ReceiverLog>& log, const core::Uuid& channel) {
  return std::make_unique<FakeReceiver>(log, channel, std::nullopt);
}

// A signed-in-looking state: account, server key, selected space, output devices of
// the synthetic host, the test configuration, and the receiver double. The API client
// points at `server_url` and is contacted only by the tests that run a server.
struct StateParts {
  asio::io_context io;
  asio::thread_pool blocking{1};
  std::shared_ptr<audio::SyntheticAudioSystem> audio = audio::SyntheticAudioSystem::windows({speaker("{out}")});
  std::shared_ptr<ReceiverLog> receivers = std::make_shared<ReceiverLog>();
  std::shared_ptr<sender_client::MemoryCredentialStore> credentials =
      std::make_shared<sender_client::MemoryCredentialStore>();

  RuntimeState make_state(const std::filesystem::path& settings_folder, const std::string& server_url,
                          sender_client::ApiClientOptions options = {}) {
    RuntimeSetup setup;
    setup.executor = io.get_executor();
    setup.blocking = blocking.get_executor();
    setup.settings_folder = settings_folder;
    setup.credential_store = credentials;
    setup.audio_system = audio;
    setup.services.start_monitor_receiver = fake_receivers(receivers);
    RuntimeState state = new_runtime_state(std::move(setup));

    auto base = sender_client::normalize_server_url(server_url, true);
    EXPECT_TRUE(base);
    if (base) {
      auto client = sender_client::ApiClient::create(io.get_executor(), blocking.get_executor(), *base, credentials,
                                                     std::move(options));
      EXPECT_TRUE(client);
      if (client) state.api_client = std::move(*client);
      state.snapshot.server_key = base->href();
    }
    state.snapshot.account = protocol::User{kUser, kOrganizationId, "ana", "ana@example.org", "Ana", "active"};
    state.snapshot.selected_event_space_id = kSpace;
    state.snapshot.config_in_use = test_config();
    state.snapshot.output_devices = {audio_output::OutputDevice{"Lautsprecher · WASAPI", {speaker_target(0), speaker_target(1)}}};
    return state;
  }

  // Runs one coroutine on `io` to its end, handling the io's work meanwhile (server
  // answers, spawned jobs). The deadline only guards against a hung test.
  void run(asio::awaitable<void> work) {
    bool done = false;
    std::exception_ptr failure;
    asio::co_spawn(io, std::move(work), [&](std::exception_ptr e) {
      failure = e;
      done = true;
    });
    drive_until([&] { return done; });
    if (failure) std::rethrow_exception(failure);
  }

  template <class Ready>
  void drive_until(Ready ready) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    io.restart();
    while (!ready() && std::chrono::steady_clock::now() < give_up) io.run_one_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(ready()) << "the io work did not finish";
  }

  ~StateParts() { blocking.join(); }
};

}  // namespace quarn::app::testing
