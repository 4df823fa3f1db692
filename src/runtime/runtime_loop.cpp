#include "quarn/app/runtime/runtime_loop.hpp"

#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "quarn/app/diagnostics/diagnostic_events.hpp"
#include "quarn/app/diagnostics/diagnostic_log.hpp"
#include "quarn/app/runtime/background_sync.hpp"
#include "quarn/app/runtime/command_handler.hpp"
#include "quarn/app/runtime/connect_session.hpp"
#include "quarn/app/runtime/connection_test_task.hpp"
#include "quarn/app/runtime/event_selection.hpp"
#include "quarn/audio/capture_devices.hpp"
#include "quarn/audio_output/output_devices.hpp"
#include "quarn/core/utf8.hpp"

namespace quarn::app {

namespace asio = boost::asio;
using core::ErrorKind;

namespace {

class SteadyLoopClock final : public LoopClock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  asio::awaitable<void> wait_until(time_point deadline) override {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    auto [error] = co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    (void)error;  // expired or cancelled: the caller looks at the clock again either way
  }
};

// ---- command procedure ----------------------------------------------------------

// The workflows whose failure the loop records itself; the handler writes the records
// of `select`, `duplicate`, `password`, `diagnostic_upload` and `connection`.
enum class Workflow { Other, Shutdown, Admin, Encoder, Audience, LiveTranslation, Glossary, Team, Archive };

// What the loop needs of a command for its failure record, taken before the handler
// gets the command.
struct CommandRecord {
  Workflow workflow = Workflow::Other;
  core::Uuid request_id;
};

template <class C>
CommandRecord record_of(const C& c) {
  if constexpr (std::is_same_v<C, command::Shutdown>) return {Workflow::Shutdown, {}};
  else if constexpr (std::is_same_v<C, command::Admin>) return {Workflow::Admin, c.request_id};
  else if constexpr (std::is_same_v<C, command::Encoder>) return {Workflow::Encoder, c.request_id};
  else if constexpr (std::is_same_v<C, command::Audience>) return {Workflow::Audience, c.request_id};
  else if constexpr (std::is_same_v<C, command::LiveTranslation>) return {Workflow::LiveTranslation, c.request_id};
  else if constexpr (std::is_same_v<C, command::Glossary>) return {Workflow::Glossary, c.request_id};
  else if constexpr (std::is_same_v<C, command::Team>) return {Workflow::Team, c.request_id};
  else if constexpr (std::is_same_v<C, command::Archive>) return {Workflow::Archive, c.request_id};
  else return {};
}

CommandRecord command_record(const RuntimeCommand& command) {
  return std::visit([](const auto& c) { return record_of(c); }, command);
}

// The archive view without its open broadcast page (recordings, texts, chunks); the
// broadcast list and the playback status stay.
void reset_archive_data(RuntimeSnapshot& snapshot) {
  if (!snapshot.archive_view) return;
  snapshot.archive_view->open_broadcast_id.reset();
  snapshot.archive_view->detail.reset();
}

void record_command_failure(RuntimeSnapshot& snapshot, const CommandRecord& record, ErrorKind kind) {
  snapshot.error_text = std::string(core::error_kind_message(kind));
  const ResultMarker failed = ResultMarker::failed(record.request_id);
  switch (record.workflow) {
    case Workflow::Other: break;
    case Workflow::Shutdown:
      if (snapshot.failed_shutdowns != std::numeric_limits<std::uint64_t>::max()) ++snapshot.failed_shutdowns;
      break;
    case Workflow::Admin: snapshot.admin_failure = record.request_id; break;
    case Workflow::Encoder: snapshot.encoder_result = failed; break;
    case Workflow::Audience: snapshot.audience_result = failed; break;
    case Workflow::LiveTranslation: snapshot.live_translation_result = failed; break;
    case Workflow::Glossary: snapshot.glossary_result = failed; break;
    case Workflow::Team: snapshot.team_result = failed; break;
    case Workflow::Archive:
      snapshot.archive_result = failed;
      if (kind == ErrorKind::Unauthorized || kind == ErrorKind::Conflict || kind == ErrorKind::NotFound ||
          kind == ErrorKind::AccountChanged) {
        reset_archive_data(snapshot);
      }
      break;
  }
}

void publish(const RuntimeState& state, SharedSnapshotSlot& slot) { slot.publish(build_snapshot(state)); }

asio::awaitable<std::expected<void, ErrorKind>> dispatch_command(RuntimeState& state, RuntimeCommand& command) {
  if (!state.services.handle_command) co_return std::unexpected(ErrorKind::RuntimeUnavailable);
  // A copy, so a handler that replaces the services does not pull the function from
  // under its own running frame.
  CommandHandler handler = state.services.handle_command;
  auto result = co_await handler(state, std::move(command));
  co_return result;
}

// Runs one command; true when it set `quit` and the loop must end.
asio::awaitable<bool> run_command(RuntimeState& state, SharedSnapshotSlot& slot, RuntimeCommand& command) {
  const std::string_view name = command_name(command);  // a static text: outlives the command
  const bool quiet = is_quiet_command(command);
  // The upload arm reports its real outcome itself; a success line here would hide a
  // failed upload.
  const bool own_outcome = logs_own_outcome(command);

  state.snapshot.busy = true;
  publish(state, slot);  // still with the previous error text
  state.snapshot.error_text.reset();
  const CommandRecord record = command_record(command);
  if (!quiet) log_record(LogLevel::Info, kTargetRuntime, "Befehl {}", name);

  auto result = co_await dispatch_command(state, command);
  if (result) {
    if (!quiet && !own_outcome) log_record(LogLevel::Info, kTargetRuntime, "Befehl {} erfolgreich", name);
  } else {
    log_error_kind(name, result.error());
    record_command_failure(state.snapshot, record, result.error());
  }
  state.snapshot.busy = false;

  if (state.snapshot.quit) {
    publish(state, slot);
    co_return true;
  }
  co_return false;
}

// ---- after-step procedure -------------------------------------------------------

asio::awaitable<void> after_step(RuntimeState& state, SharedSnapshotSlot& slot, LoopClock& clock) {
  co_await collect_background_jobs(state, clock.now());
  collect_statistics_task(state);
  co_await maintain_connection_test(state, clock.now());
  refresh_derived_status(state);
  publish(state, slot);
}

// ---- device lists ---------------------------------------------------------------

struct DeviceListing {
  std::expected<std::vector<audio::InputDevice>, audio::AudioError> inputs;
  std::expected<std::vector<audio_output::OutputDevice>, audio_output::OutputError> outputs;
};

// Runs on the blocking pool. An exception from a device host ends the job without a
// listing.
asio::awaitable<std::optional<DeviceListing>> enumerate_devices(std::shared_ptr<audio::AudioSystem> system) {
  try {
    auto inputs = audio::list_input_devices(*system);
    auto outputs = audio_output::list_output_targets(*system);
    co_return DeviceListing{std::move(inputs), std::move(outputs)};
  } catch (...) {
    co_return std::nullopt;
  }
}

std::vector<InputDeviceEntry> input_entries(const std::vector<audio::InputDevice>& devices) {
  std::vector<InputDeviceEntry> entries;
  for (const audio::InputDevice& device : devices) {
    for (const protocol::DeviceProfile& profile : device.profiles) entries.push_back({device.name, profile});
  }
  return entries;
}

// ---- statistics -----------------------------------------------------------------

// U+FFFD REPLACEMENT CHARACTER, which reads as a byte an editor could not decode.
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// A saved file's path as text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path) {
  const std::string bytes = path.string();
  std::string text;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t next = pos;
    if (auto scalar = core::utf8::decode(bytes, next)) {
      text.append(bytes, pos, next - pos);
      pos = next;
    } else {
      text.append(kReplacementCharacter);
      ++pos;
    }
  }
  return text;
}

// ---- derived status -------------------------------------------------------------

bool loses_archive_access(const std::optional<ErrorKind>& kind) {
  return kind && (*kind == ErrorKind::Unauthorized || *kind == ErrorKind::NotFound || *kind == ErrorKind::AccountChanged);
}

}  // namespace

std::shared_ptr<LoopClock> steady_loop_clock() { return std::make_shared<SteadyLoopClock>(); }

asio::awaitable<std::expected<void, ErrorKind>> refresh_device_lists(RuntimeState& state) {
  if (!state.audio_system || !state.blocking) co_return std::unexpected(ErrorKind::AudioDevicesUnavailable);
  std::shared_ptr<audio::AudioSystem> system = state.audio_system;
  auto job = enumerate_devices(system);
  auto [failure, listing] =
      co_await asio::co_spawn(state.blocking, std::move(job), asio::experimental::as_tuple(asio::use_awaitable));
  if (failure || !listing) co_return std::unexpected(ErrorKind::AudioDevicesUnavailable);
  if (!listing->inputs) co_return std::unexpected(audio::to_error_kind(listing->inputs.error()));
  state.snapshot.input_devices = input_entries(*listing->inputs);
  if (!listing->outputs) co_return std::unexpected(audio_output::to_error_kind(listing->outputs.error()));
  state.snapshot.output_devices = std::move(*listing->outputs);
  co_return std::expected<void, ErrorKind>{};
}

void collect_statistics_task(RuntimeState& state) {
  if (!state.statistics_task) return;
  StatisticsState& statistics = state.snapshot.statistics;
  if (session_scope_of(state.snapshot) != state.statistics_task->scope) {
    clear_statistics_state(state);
    return;
  }
  if (!state.statistics_task->task.finished()) return;

  StatisticsTask task = std::move(*state.statistics_task);
  state.statistics_task.reset();
  std::optional<StatisticsOutput> output = task.task.take_result();
  if (statistics.request_id != task.request_id) return;  // an answer nobody waits for
  statistics.loading = false;
  statistics.exporting = false;
  if (!output) {
    statistics.error = ErrorKind::Network;
    return;
  }
  std::visit(
      [&](auto& value) {
        using V = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<V, std::shared_ptr<const protocol::Report>>) {
          statistics.report = std::move(value);
        } else if constexpr (std::is_same_v<V, std::filesystem::path>) {
          statistics.export_path = path_text(value);
        } else if constexpr (std::is_same_v<V, std::monostate>) {
          statistics.export_path.reset();
        } else {
          statistics.error = value;
        }
      },
      *output);
}

void refresh_derived_status(RuntimeState& state) {
  RuntimeSnapshot& snapshot = state.snapshot;

  if (state.archive_player) {
    // A track that ended or a transport or device that failed since the last pass
    // gives the output device back here.
    state.archive_player->release_finished_output();
    const ArchivePlayerStatus status = state.archive_player->status();
    // The failed player stays, so its error is seen again every pass: the page closes
    // when the error first shows, and the operator may open a broadcast again after.
    const bool already_seen = snapshot.archive_view && snapshot.archive_view->player &&
                              snapshot.archive_view->player->error == status.error;
    if (loses_archive_access(status.error) && !already_seen) reset_archive_data(snapshot);
    if (!snapshot.archive_view) snapshot.archive_view.emplace();
    // An ended, stopped or failed player stays: a seek may take an ended one back, and
    // only a new play or the end of all activity removes it.
    snapshot.archive_view->player = status;
  }

  if (state.archive_save_task) {
    const ArchiveSaveTask::Status status = state.archive_save_task->status();
    if (loses_archive_access(status.error)) reset_archive_data(snapshot);
    snapshot.archive_save = status.progress;
  }

  snapshot.stream_status = stream_group_status(state.stream_group);
  log_audio_status_changes(diagnostic_status(snapshot.stream_status));

  if (state.monitor_receiver && state.monitor_receiver->receiver) {
    snapshot.monitor_status = state.monitor_receiver->receiver->status_snapshot();
  } else {
    snapshot.monitor_status.reset();
  }

  snapshot.monitor_target.reset();
  if (state.output_router) {
    auto found = state.output_router->route_targets.find(core::Uuid{});
    if (found != state.output_router->route_targets.end()) snapshot.monitor_target = found->second;
  }

  for (auto& [channel_id, route] : snapshot.routes) {
    auto receiver = state.route_receivers.find(channel_id);
    if (receiver != state.route_receivers.end() && receiver->second) {
      route.follow_receiver(receiver->second->status_snapshot());
    } else {
      // Without a receiver nothing plays; the status it last reported stays readable.
      route.playing = false;
      route.active = false;
      route.level = 0.0F;
    }
  }
}

asio::awaitable<void> run_runtime(RuntimeContext& context, RuntimeSetup setup, RuntimeLoopOptions options) {
  using namespace asio::experimental::awaitable_operators;
  if (!setup.executor) setup.executor = context.executor;
  if (!setup.blocking) setup.blocking = context.blocking;
  std::shared_ptr<LoopClock> clock = options.clock ? options.clock : steady_loop_clock();
  std::function<void(RuntimeState&)> schedule_sync =
      options.schedule_sync ? options.schedule_sync
                            : std::function<void(RuntimeState&)>([clock](RuntimeState& sync_state) {
                                schedule_background_sync(sync_state, clock->now());
                              });
  std::function<bool()> pick_tick = options.pick_tick;
  if (!pick_tick) {
    pick_tick = [engine = std::minstd_rand(std::random_device{}())]() mutable { return (engine() & 1U) != 0; };
  }

  RuntimeState state = new_runtime_state(std::move(setup));
  SharedSnapshotSlot& slot = *context.slot;
  CommandReceiver& commands = context.commands;

  // The interval: the first tick is due at once; ticks missed while a command ran come
  // one after another, none skipped.
  LoopClock::time_point next_tick = clock->now();
  std::uint32_t tick_count = 0;

  for (;;) {
    const bool tick_ready = clock->now() >= next_tick;
    const bool command_ready = commands.has_waiting();
    bool take_tick = false;
    if (tick_ready && command_ready) {
      take_tick = pick_tick();
    } else if (tick_ready) {
      take_tick = true;
    } else if (!command_ready) {
      if (commands.finished()) break;
      auto command_wait = commands.wait_ready();
      auto tick_wait = clock->wait_until(next_tick);
      auto woken = co_await (std::move(command_wait) || std::move(tick_wait));
      if (woken.index() == 0 && !std::get<0>(woken)) break;  // the channel is gone
      continue;
    }

    if (take_tick) {
      next_tick += kTickInterval;
      ++tick_count;  // wraps
      if (tick_count % kSyncEveryTicks == 0) schedule_sync(state);
      co_await after_step(state, slot, *clock);
      continue;
    }

    std::optional<RuntimeCommand> command = commands.try_receive();
    if (!command) continue;
    const bool quit = co_await run_command(state, slot, *command);
    command.reset();
    if (quit) break;
    co_await after_step(state, slot, *clock);
  }

  co_await stop_all_activity(state);
  // The state goes with this frame: handles, tasks and the client are released here,
  // on the runtime's executor. Nothing is published after the activity stopped.
}

RuntimeMain runtime_main(std::function<RuntimeSetup()> make_setup, RuntimeLoopOptions options) {
  return [make_setup = std::move(make_setup), options = std::move(options)](RuntimeContext& context) {
    RuntimeSetup setup = make_setup ? make_setup() : RuntimeSetup{};
    return run_runtime(context, std::move(setup), options);
  };
}

}  // namespace quarn::app
