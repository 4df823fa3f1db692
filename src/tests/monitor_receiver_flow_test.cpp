// The monitor and output routes end to end through the runtime's own commands, with
// the stand-in server (grant, usage reports, event record), the stand-in room service
// (a werift peer sending 440 Hz left and 660 Hz right as stereo Opus) and a PulseAudio
// server of the test's own whose 6-channel null sink is the output; `parec` records the
// sink's monitor and each channel is checked for its tone. Runs in a network namespace
// that has only "lo"; every process is stopped by the pid started here.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "quarn/app/receiver/monitor_receiver.hpp"
#include "quarn/app/runtime/command_handler.hpp"
#include "quarn/app/runtime/runtime_loop.hpp"
#include "quarn/app/runtime/runtime_state.hpp"
#include "quarn/audio/rtaudio_system.hpp"
#include "quarn/core/json/json.hpp"
#include "quarn/core/time.hpp"
#include "quarn/sender_client/credential_store.hpp"
#include "quarn/sender_client/server_address.hpp"
#include "quarn/test_support/monitor_routes.hpp"
#include "quarn/test_support/stand_in_server.hpp"
#include "room_service_fixture.hpp"
#include "run_process.hpp"
#include "file_text.hpp"

namespace quarn::app {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test_support::MonitorRoutes;
using test_support::RecordedRequest;
using test_support::ScriptedResponse;
using test_support::StandInServer;

constexpr std::string_view kSpace = "6ba7b810-9dad-41d1-80b4-00c04fd430c8";
constexpr std::string_view kEvent = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view kSource = "9b2e4f4c-3c1a-4f5e-9d8e-1a2b3c4d5e6f";
constexpr std::string_view kChannel = "a3bb189e-8bf9-4888-9912-ace4e6543002";
constexpr std::string_view kUsage = "d4e5f6a7-b8c9-4dab-8cde-f0123456789a";
constexpr std::string_view kOrg = "11111111-2222-4333-8444-555555555555";
// Six, not eight: RtAudio 5.2's PulseAudio host opens its streams without a channel
// map, and PulseAudio has no default map for more than six channels.
constexpr std::size_t kSinkChannels = 6;
constexpr unsigned kRecordRate = 48000;

core::Uuid id(std::string_view text) { return core::Uuid::parse(text).value(); }

std::string event_json(std::string_view status) {
  return fmt::format(
      R"({{"id":"{}","organization_id":"{}","title":"Messe","status":"{}","revision":2,"config":{{"sources":[)"
      R"({{"id":"{}","label":"Bühne","language":"de"}}],"channels":[{{"id":"{}","label":"Ukrainisch",)"
      R"("language":"uk","route":{{"kind":"translation","source_id":"{}","voice":"anna","glossary_id":null}}}}],)"
      R"("listener_archive":false,"listener_downloads":false}},"ai_mode":"translation","access_mode":"public",)"
      R"("started_at":"2024-03-05T08:00:00Z"}})",
      kEvent, kOrg, status, kSource, kChannel, kSource);
}

// Starts `args` (no shell) with `env` added to this process's environment, standard
// output to the file `out` and standard error appended to `err`; -1 when it could not
// start.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& out,
            const std::string& err) {
  std::vector<std::string> environment = testing::child_environment(env);
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void stop_pid(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  pid = -1;
}

using testkit::read_file;

// A PulseAudio server with its own runtime folder and the modules given (one 6-channel
// null sink unless told); this process's PulseAudio clients (RtAudio, parec) find it
// through XDG_RUNTIME_DIR.
class PulseServer {
 public:
  explicit PulseServer(const std::vector<std::string>& modules = {"module-null-sink sink_name=out6 channels=6"}) {
    char folder_template[] = "/tmp/quarn-pulse-XXXXXX";
    if (const char* made = ::mkdtemp(folder_template)) folder_ = made;
    if (folder_.empty()) return;
    ::chmod(folder_.c_str(), 0700);
    env_ = {"XDG_RUNTIME_DIR=" + folder_.string(), "HOME=" + folder_.string()};
    ::setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    ::setenv("HOME", folder_.c_str(), 1);
    std::vector<std::string> args = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                                     "-L", "module-native-protocol-unix"};
    for (const std::string& module : modules) {
      args.push_back("-L");
      args.push_back(module);
    }
    pid_ = spawn(args, env_, log_path(), log_path());
    // A starved machine may need a while; a minute is plenty.
    for (int i = 0; i < 600 && pid_ > 0 && !up_; ++i) {
      up_ = testing::run_process({"pactl", "info"}, env_).exit_code == 0;
      if (!up_) ::usleep(100'000);
    }
  }
  ~PulseServer() {
    stop_pid(pid_);
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

  bool up() const { return up_; }
  std::string log() const { return read_file(log_path()); }
  const std::vector<std::string>& env() const { return env_; }
  std::filesystem::path folder() const { return folder_; }
  std::string log_path() const { return (folder_ / "pulse.txt").string(); }

 private:
  std::filesystem::path folder_;
  std::vector<std::string> env_;
  pid_t pid_ = -1;
  bool up_ = false;
};

// The amplitude of one frequency in one channel of interleaved PCM (Goertzel): the
// median over blocks of 100 ms, which hold whole periods of both tones, so that a skip
// in the audio (the output's start dropping a burst's delay, an underrun of a starved
// machine) shifts the phase of a block or two and not the answer.
double tone(const std::vector<std::int16_t>& pcm, std::size_t channel, double frequency) {
  constexpr std::size_t kBlock = kRecordRate / 10;
  const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / kRecordRate);
  std::vector<double> amplitudes;
  for (std::size_t start = 0; (start + kBlock) * kSinkChannels <= pcm.size(); start += kBlock) {
    double s1 = 0.0;
    double s2 = 0.0;
    for (std::size_t i = start; i < start + kBlock; ++i) {
      const double s0 = pcm[i * kSinkChannels + channel] + coefficient * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    amplitudes.push_back(2.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(kBlock));
  }
  if (amplitudes.empty()) return 0.0;
  std::nth_element(amplitudes.begin(), amplitudes.begin() + static_cast<std::ptrdiff_t>(amplitudes.size() / 2),
                   amplitudes.end());
  return amplitudes[amplitudes.size() / 2];
}

double rms(const std::vector<std::int16_t>& pcm, std::size_t channel) {
  const std::size_t n = pcm.size() / kSinkChannels;
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) sum += double(pcm[i * kSinkChannels + channel]) * pcm[i * kSinkChannels + channel];
  return n == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(n));
}

class MonitorReceiverFlow : public ::testing::Test {
 protected:
  MonitorReceiverFlow() {
    char folder_template[] = "/tmp/quarn-receiver-flow-XXXXXX";
    if (const char* made = ::mkdtemp(folder_template)) folder = made;
    server.route("POST", "/api/v1/auth/login", [](const RecordedRequest&) {
      const auto now = core::Timestamp::now();
      return ScriptedResponse::json(
          200, fmt::format(R"({{"user":{{"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","organization_id":"{}",)"
                           R"("username":"ana","email":"ana@example.org","display_name":"Ana","status":"active"}},)"
                           R"("tokens":{{"access_token":"a1","refresh_token":"r1","access_expires_at":"{}",)"
                           R"("refresh_expires_at":"{}"}}}})",
                           kOrg, core::Timestamp{now.seconds + 3600, 0}.to_rfc3339(),
                           core::Timestamp{now.seconds + 86400, 0}.to_rfc3339()));
    });
    test_support::GrantFields grant{room.address(), "room-token-good", std::string(kChannel),
                                    fmt::format("channel/{}", kChannel), fmt::format("vestralink-worker-{}", kEvent),
                                    std::string(kUsage)};
    routes.set_grant(200, test_support::grant_json(grant));
    routes.set_event(event_json("live"));
  }

  ~MonitorReceiverFlow() override {
    if (state) {
      state->monitor_receiver.reset();
      state->route_receivers.clear();
      run_for(1s);
      audio_output::shutdown_outputs(*state->output_router);
      state.reset();
    }
    stop_pid(recorder);
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }

  template <class Done>
  bool run_until(Done done, std::chrono::milliseconds limit = 120s) {
    auto work = asio::make_work_guard(io);
    io.restart();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) io.run_one_for(20ms);
    return done();
  }
  void run_for(std::chrono::milliseconds span) { run_until([] { return false; }, span); }

  template <class T>
  T run(asio::awaitable<T> task) {
    auto future = asio::co_spawn(io, std::move(task), asio::use_future);
    run_until([&] { return future.wait_for(0s) == std::future_status::ready; });
    return future.get();
  }

  asio::awaitable<std::expected<void, core::ErrorKind>> command(RuntimeCommand command) {
    auto done = co_await state->services.handle_command(*state, std::move(command));
    co_return done;
  }

  void build_state() {
    RuntimeSetup setup;
    setup.executor = io.get_executor();
    setup.blocking = blocking.get_executor();
    setup.settings_folder = folder;
    setup.credential_store = store;
    setup.audio_system = audio::make_rtaudio_system();
    setup.services.handle_command = [](RuntimeState& s, RuntimeCommand c) { return handle_command(s, std::move(c)); };
    // The one difference to the application: ICE may gather on "lo", the only interface here.
    setup.services.start_monitor_receiver =
        receiver::monitor_receiver_starter(receiver::room_service_connector({"127.0.0.1"}));
    state.emplace(new_runtime_state(std::move(setup)));

    auto base = sender_client::normalize_server_url(server.base_url(), true);
    ASSERT_TRUE(base);
    auto client = sender_client::ApiClient::create(io.get_executor(), blocking.get_executor(), *base, store);
    ASSERT_TRUE(client);
    auto login = [](sender_client::ApiClient api) -> asio::awaitable<sender_client::ApiResult<sender_client::AccountView>> {
      core::SecretString password("pw");
      auto view = co_await api.post_login("ana", password, false);
      co_return view;
    };
    auto view = run(login(*client));
    ASSERT_TRUE(view && view->account);
    state->api_client = *client;
    state->snapshot.account = view->account->user;
    state->snapshot.server_key = view->server;

    auto event = core::json::read<protocol::Event>(event_json("live"));
    ASSERT_TRUE(event);
    protocol::EventSpace space;
    space.id = id(kSpace);
    space.config = event->config;
    state->snapshot.event_spaces = std::make_shared<const std::vector<protocol::EventSpace>>(std::vector{space});
    state->snapshot.selected_event_space_id = id(kSpace);
    state->snapshot.config_in_use = event->config;
    state->snapshot.broadcast = *event;
    auto listed = run(refresh_device_lists(*state));
    ASSERT_TRUE(listed) << core::error_kind_name(listed.error());
  }

  // The monitor's receiver or the route's.
  RoomReceiver* receiver() {
    if (state->monitor_receiver) return state->monitor_receiver->receiver.get();
    auto found = state->route_receivers.find(id(kChannel));
    return found == state->route_receivers.end() ? nullptr : found->second.get();
  }
  bool text_is(std::string_view text) {
    RoomReceiver* r = receiver();
    return r && r->status_snapshot().status == text;
  }
  // Playing, and a second of audio taken by the sink: a null sink that was idle lets a
  // new stream wait up to two seconds, and what the receiver had to give up meanwhile
  // is not counted.
  bool playing_a_second() {
    RoomReceiver* r = receiver();
    if (!r) return false;
    const auto s = r->status_snapshot();
    return s.status == receiver::kPlayingText && s.received_frames >= kRecordRate;
  }
  std::string seen() {
    std::string out = "outputs:";
    for (const auto& device : state->snapshot.output_devices) {
      for (const auto& t : device.targets) {
        out += fmt::format(" [{} {} {} Hz {} ch {} pair {}]", t.backend, t.device_id, t.rate, t.channels, t.format,
                           t.pair);
      }
    }
    out += "\n";
    if (RoomReceiver* r = receiver()) {
      const auto s = r->status_snapshot();
      out += fmt::format("receiver \"{}\" active {} frames {} failure {}\n", s.status, s.active, s.received_frames,
                         s.failure ? core::error_kind_name(*s.failure) : "none");
    }
    for (const auto& request : server.requests()) out += request.method + " " + request.target + "\n";
    out += "room service: " + room.log().dump() + "\npulse: " + pulse.log();
    return out;
  }

  // Two seconds of the sink's monitor, after half a second to settle.
  std::vector<std::int16_t> record() {
    const std::string file = (folder / "sink.raw").string();
    recorder = spawn({"parec", "-d", "out6.monitor", "--raw", "--format=s16le", fmt::format("--rate={}", kRecordRate),
                      fmt::format("--channels={}", kSinkChannels)},
                     pulse.env(), file, pulse.log_path());
    run_for(3s);
    stop_pid(recorder);
    const std::string bytes = read_file(file);
    std::vector<std::int16_t> pcm(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    const std::size_t settle = kRecordRate / 2 * kSinkChannels;
    const std::size_t span = 2 * kRecordRate * kSinkChannels;
    if (pcm.size() < settle + span) return {};
    return {pcm.begin() + static_cast<std::ptrdiff_t>(pcm.size() - span), pcm.end()};
  }

  // The tones on the pair starting at `left`, silence on every other channel.
  void expect_tones_on(const std::vector<std::int16_t>& pcm, std::size_t left) {
    ASSERT_FALSE(pcm.empty()) << "parec recorded too little\n" << pulse.log();
    std::string amplitudes;
    for (std::size_t c = 0; c < kSinkChannels; ++c) {
      amplitudes += fmt::format("ch{}: 440 {:.0f} 660 {:.0f} rms {:.0f}\n", c + 1, tone(pcm, c, 440), tone(pcm, c, 660), rms(pcm, c));
    }
    EXPECT_GT(tone(pcm, left, 440), 4000) << amplitudes;
    EXPECT_LT(tone(pcm, left, 660), tone(pcm, left, 440) / 20) << amplitudes;
    EXPECT_GT(tone(pcm, left + 1, 660), 4000) << amplitudes;
    EXPECT_LT(tone(pcm, left + 1, 440), tone(pcm, left + 1, 660) / 20) << amplitudes;
    for (std::size_t c = 0; c < kSinkChannels; ++c) {
      if (c == left || c == left + 1) continue;
      EXPECT_LT(rms(pcm, c), 50) << "channel " << c + 1 << "\n" << amplitudes;
    }
  }

  std::size_t final_reports() const {
    std::size_t n = 0;
    for (const auto& body : routes.usage_reports()) n += body.starts_with(R"({"active":false)");
    return n;
  }

  // First: the namespace with only "lo" (the room service enters it before any other
  // thread of this process starts), then everything that listens or connects.
  room_client::testing::RoomService room;
  PulseServer pulse;
  StandInServer server;
  MonitorRoutes routes{server, std::string(kEvent)};
  asio::io_context io;
  asio::thread_pool blocking{1};
  std::shared_ptr<sender_client::MemoryCredentialStore> store = std::make_shared<sender_client::MemoryCredentialStore>();
  std::filesystem::path folder;
  std::optional<RuntimeState> state;
  pid_t recorder = -1;
};

TEST_F(MonitorReceiverFlow, MonitorAndRouteCarryTheChannelToTheirPairs) {
  ASSERT_TRUE(room.running()) << room.why_not();
  ASSERT_TRUE(pulse.up()) << pulse.log();
  room.control({{"publisher", fmt::format("vestralink-worker-{}", kEvent)}, {"trackName", fmt::format("channel/{}", kChannel)}});
  build_state();
  ASSERT_TRUE(state);

  // The monitor plays on the default device's first pair: 440 Hz left, 660 Hz right.
  auto monitored = run(command(command::Monitor{id(kChannel), 0, true}));
  ASSERT_TRUE(monitored) << core::error_kind_name(monitored.error()) << "\n" << seen();
  ASSERT_TRUE(state->snapshot.monitor_target);
  const protocol::Target sink = *state->snapshot.monitor_target;
  EXPECT_EQ(sink.channels, kSinkChannels);
  ASSERT_TRUE(run_until([&] { return playing_a_second(); })) << seen();
  expect_tones_on(record(), 0);
  EXPECT_GE(routes.usage_reports().size(), 1u) << seen();

  // Monitor off; the channel routed to "OUT 3–4" of the same device.
  auto off = run(command(command::Monitor{id(kChannel), 0, false}));
  ASSERT_TRUE(off) << core::error_kind_name(off.error());
  ASSERT_TRUE(run_until([&] { return final_reports() == 1; })) << seen();
  protocol::Target out34 = sink;
  out34.pair = 1;
  auto routed = run(command(command::Route{out34, id(kChannel), 0, true}));
  ASSERT_TRUE(routed) << core::error_kind_name(routed.error()) << "\n" << seen();
  ASSERT_TRUE(run_until([&] { return playing_a_second(); })) << seen();
  expect_tones_on(record(), 2);

  // The worker's track muted by the server, then back.
  room.control({{"muted", true}});
  ASSERT_TRUE(run_until([&] { return text_is(receiver::kServerSilentText); })) << seen();
  room.control({{"muted", false}});
  ASSERT_TRUE(run_until([&] { return text_is(receiver::kPlayingText); })) << seen();

  // The broadcast ends: the route's receiver stops and the server hears it.
  routes.set_event(event_json("finalizing"));
  ASSERT_TRUE(run_until([&] { return receiver() && receiver()->finished(); })) << seen();
  const auto end = receiver()->status_snapshot();
  EXPECT_EQ(end.status, receiver::kFailedText);
  EXPECT_EQ(end.failure, core::ErrorKind::Conflict);
  EXPECT_FALSE(end.active);
  ASSERT_TRUE(run_until([&] { return final_reports() == 2; })) << seen();

  // Only the granted track was ever subscribed, once per join.
  std::size_t subscribes = 0;
  for (const auto& request : room.events("request")) {
    if (request.value("type", "") != "subscription") continue;
    EXPECT_TRUE(request.value("subscribe", false)) << request.dump();
    ++subscribes;
  }
  EXPECT_EQ(subscribes, 2u) << room.log().dump();
}

// Two capture devices of one PulseAudio server opened at the same moment, as a broadcast
// of two sources opens them on two threads: both open in time and both deliver. The
// device probes of RtAudio's PulseAudio host share a global main loop; two at once used
// to stop each other's loop and leave one capture waiting for ever.
TEST(PulseCapture, TwoDevicesOpenedAtOnceBothDeliver) {
  PulseServer pulse({"module-null-sink sink_name=a channels=1 rate=48000 sink_properties=device.description=ToneA",
                     "module-sine sink=a frequency=440",
                     "module-null-sink sink_name=b channels=1 rate=48000 sink_properties=device.description=ToneB",
                     "module-sine sink=b frequency=660"});
  ASSERT_TRUE(pulse.up()) << pulse.log();
  auto system = audio::make_rtaudio_system();
  std::shared_ptr<audio::Host> host;
  for (const auto& candidate : system->capture_hosts()) {
    if (candidate->name() == "pulse") host = candidate;
  }
  ASSERT_TRUE(host);
  std::array<std::shared_ptr<audio::Device>, 2> devices;
  std::string listed;
  for (int attempt = 0; attempt < 50 && !(devices[0] && devices[1]); ++attempt) {
    auto found = host->input_devices();
    ASSERT_TRUE(found);
    listed.clear();
    for (const auto& device : *found) {
      const std::string name = device->name().value_or("");
      listed += " [" + name + "]";
      if (name == "Monitor of ToneA") devices[0] = device;
      if (name == "Monitor of ToneB") devices[1] = device;
    }
    if (!(devices[0] && devices[1])) ::usleep(100'000);
  }
  ASSERT_TRUE(devices[0] && devices[1]) << listed;

  // Several rounds: the probes must overlap to meet.
  for (int round = 0; round < 3; ++round) {
    std::array<std::atomic<std::size_t>, 2> samples{};
    std::array<std::unique_ptr<audio::Stream>, 2> streams;
    std::array<std::string, 2> failures;
    std::latch go(2);
    std::vector<std::thread> openers;
    for (std::size_t i = 0; i < 2; ++i) {
      openers.emplace_back([&, i] {
        go.arrive_and_wait();
        auto built = devices[i]->build_input_stream(
            audio::StreamConfig{1, 48000}, audio::SampleFormat::F32,
            [&samples, i](const void*, std::size_t count) { samples[i].fetch_add(count, std::memory_order_relaxed); },
            [](audio::StreamErrorKind) {}, 10s);
        if (!built) {
          failures[i] = fmt::format("not opened ({})", static_cast<int>(built.error()));
          return;
        }
        if (!(*built)->play()) failures[i] = "not started";
        streams[i] = std::move(*built);
      });
    }
    for (auto& opener : openers) opener.join();
    EXPECT_EQ(failures[0], "") << "round " << round << "\n" << pulse.log();
    EXPECT_EQ(failures[1], "") << "round " << round << "\n" << pulse.log();
    // A tenth of a second from each; a starved machine may take a while to start.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while ((samples[0].load() < 4800 || samples[1].load() < 4800) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_GE(samples[0].load(), 4800u) << "round " << round << ": ToneA delivered " << samples[0].load();
    EXPECT_GE(samples[1].load(), 4800u) << "round " << round << ": ToneB delivered " << samples[1].load();
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace quarn::app
