/*
 * Runs a group of audio selections, either as a local preview or as uploads to ingest connections.
 * A start checks its input, fills the shared state and spawns the run, which builds the
 * processors, connects the targets, starts the member, capture and watch tasks, and then
 * supervises them through one channel of task ends. A shared stop flag tells the tasks to wind
 * down, whether the cause is a request or a failure. Status and errors live in the shared state
 * behind its mutex, where the first recorded error is kept.
 */
#include "quarn/app/streaming/stream_group.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <set>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quarn::app {

namespace asio = boost::asio;
using core::ErrorKind;
using protocol::Selection;

namespace {

// How a task of the run ended, as the supervision sees it.
struct TaskEnd {
  bool watch = false;     // the broadcast watch, not a member or capture task
  bool abnormal = false;  // it threw
  std::optional<ErrorKind> kind;  // none: ok
};
using EndChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, TaskEnd)>;

// What one member task owns.
struct MemberSlot {
  IngestConnection connection;
  ChunkReceiver receiver;
  core::Uuid source_id;
};

// Both pointers are held by value in the coroutine frame, because run_stream_member works on
// references into the slot and the run until it ends.
asio::awaitable<std::expected<void, ErrorKind>> member_task(std::shared_ptr<MemberSlot> slot,
                                                            std::shared_ptr<GroupRun> run) {
  auto result = co_await run_stream_member(slot->connection, slot->receiver, slot->source_id, run->shared,
                                           run->environment.member);
  co_return result;
}

asio::awaitable<std::optional<ErrorKind>> watch_task(std::shared_ptr<GroupRun> run) {
  const std::chrono::milliseconds interval = run->environment.watch_interval;
  const std::chrono::milliseconds limit = run->environment.ingest.broadcast_check_limit;
  auto result = co_await watch_broadcast(run->targets, interval, limit);
  co_return result;
}

bool state_has_error(const SharedGroupState& shared) {
  std::lock_guard lock(shared.mutex);
  return shared.state.error.has_value();
}

// The end of a run: every member and the summary take the final status.
void finish_run(GroupRun& run, std::optional<ErrorKind> first_error) {
  // Raised again here because a run that threw may not have raised it, and tasks that are still
  // going need to see it.
  run.stop_flag->store(true, std::memory_order_release);
  std::lock_guard lock(run.shared->mutex);
  StreamGroupState& state = run.shared->state;
  if (first_error && !state.error) state.error = first_error;
  // Decided by the error in the shared state, not by the argument, so an error another task
  // recorded there also makes the run "failed".
  state.status = state.error ? "failed" : "stopped";
  for (auto& member : state.members) member.state = state.status;
  if (state.summary) state.summary->state = state.status;
  state.meters.clear();
}

// Compares the ids without regard to order. The last size test refuses duplicates: targets A, A
// against selections A, A give equal sets, but one id for two targets.
bool same_source_sets(const std::vector<UploadTarget>& targets, const std::vector<Selection>& selections) {
  if (targets.size() != selections.size()) return false;
  std::set<core::Uuid> from_targets, from_selections;
  for (const auto& t : targets) from_targets.insert(t.source.source_id);
  for (const auto& s : selections) from_selections.insert(s.source_id);
  return from_targets == from_selections && from_targets.size() == targets.size();
}

asio::awaitable<std::optional<ErrorKind>> run_group_body(const std::shared_ptr<GroupRun>& run) {
  const auto executor = co_await asio::this_coro::executor;
  GroupRun& r = *run;
  std::optional<ErrorKind> first_error;
  // Only the first error is kept and recorded; later calls merely raise the stop flag again.
  const auto fail = [&](ErrorKind kind) {
    if (!first_error) {
      first_error = kind;
      record_group_error(*r.shared, kind);
    }
    r.stop_flag->store(true, std::memory_order_release);
  };

  // 1. The processors of every device, each device with a capture id of its own.
  std::vector<std::vector<StreamingProcessor>> processors;
  for (const auto& device_group : r.plan.device_groups) {
    const core::Uuid capture_id = core::Uuid::new_v4();
    auto built = build_stream_processors(device_group, r.config, capture_id);
    if (!built) {
      fail(built.error());
      co_return first_error;
    }
    processors.push_back(std::move(*built));
  }

  // 2. The broadcast check of every target, then every login, while the stop flag is
  // watched.
  std::vector<IngestConnection> connections;
  if (r.broadcast) {
    auto connected = co_await connect_stream_members(r.targets, r.stop_flag, r.environment.ingest);
    if (!connected) {
      fail(connected.error());
      co_return first_error;
    }
    // A success that holds no connections, or a stop that came in while connecting, ends the run
    // without an error, so finish_run reports it as "stopped".
    if (!connected->has_value() || r.stop_flag->load()) co_return first_error;
    connections = std::move(**connected);
  }

  // In a preview there are no connections, so only the capture tasks count.
  const std::size_t task_count = connections.size() + processors.size();
  // Each task reports its end once and the watch adds one more, so try_send always finds room: 3
  // targets on 2 devices need 5 + 1 = 6 slots. The channel is shared because a task can report
  // after this coroutine has returned.
  auto ends = std::make_shared<EndChannel>(executor, task_count + 1);
  // Counts member and capture tasks but not the watch, whose end must not hold up the run.
  std::size_t remaining = 0;

  // 3. One channel and one member task per target, in target order.
  SenderMap senders;
  for (std::size_t i = 0; i < connections.size(); ++i) {
    auto slot = std::make_shared<MemberSlot>();
    auto channel = make_member_channel(executor);
    slot->connection = std::move(connections[i]);
    slot->receiver = std::move(channel.second);
    // Connections and targets are paired by index, so both lists have to be in the same order.
    slot->source_id = r.targets[i].source.source_id;
    senders.insert_or_assign(slot->source_id, std::move(channel.first));
    asio::co_spawn(executor, member_task(slot, run),
                   [ends](std::exception_ptr failure, std::expected<void, ErrorKind> result) {
                     TaskEnd end;
                     end.abnormal = static_cast<bool>(failure);
                     // After an exception the result is a default value that looks like success,
                     // so it is read only when nothing was thrown.
                     if (!failure && !result) end.kind = result.error();
                     ends->try_send(boost::system::error_code{}, end);
                   });
    ++remaining;
  }
  if (r.broadcast) {
    std::lock_guard lock(r.shared->mutex);
    // Members of a preview skip this and keep the state "preview", which also counts as ready for
    // a live gain change.
    for (auto& member : r.shared->state.members) member.state = "sending";
    if (r.shared->state.summary) r.shared->state.summary->state = "sending";
  }

  // 4. One capture task per device on the blocking pool, which gives each a thread of
  // its own for the whole run.
  for (std::size_t g = 0; g < processors.size(); ++g) {
    auto input = std::make_shared<CaptureTaskInput>();
    input->system = r.environment.audio_system;
    input->processors = std::move(processors[g]);
    input->profile = r.plan.device_groups[g].front().profile;
    input->senders = senders;
    input->gain_cells = r.gain_cells;
    input->stop_flag = r.stop_flag;
    input->shared = r.shared;
    input->timings = r.environment.capture;
    asio::post(r.environment.blocking, [input, ends]() mutable {
      TaskEnd end;
      // Everything thrown is caught and turned into an end. Without a report the supervision would
      // wait for this task for ever.
      try {
        auto result = run_capture_task(std::move(*input));
        if (!result) end.kind = result.error();
      } catch (...) {
        end.abnormal = true;
      }
      // The input goes before the end is reported, so senders it still holds are released by the
      // time the supervision counts this task as done.
      input.reset();
      ends->try_send(boost::system::error_code{}, end);
    });
    ++remaining;
  }
  // Each channel now closes when the capture task that feeds it lets go of its sender.
  senders.clear();

  // 5. Supervision until every task has ended.
  auto watch_signal = std::make_shared<asio::cancellation_signal>();
  bool watch_running = false;
  // When a stop is already requested there is nothing left to watch for.
  if (r.broadcast && !r.stop_flag->load()) {
    watch_running = true;
    // The handler holds the signal as well as the channel, because the slot must stay valid until
    // the watch completes, even if this coroutine returns first.
    asio::co_spawn(executor, watch_task(run),
                   asio::bind_cancellation_slot(
                       watch_signal->slot(), [ends, watch_signal](std::exception_ptr failure, std::optional<ErrorKind> kind) {
                         TaskEnd end;
                         end.watch = true;
                         end.abnormal = static_cast<bool>(failure);
                         end.kind = kind;
                         ends->try_send(boost::system::error_code{}, end);
                       }));
  }
  // Can be called any number of times, as only the first call for a running watch emits. The
  // signal is terminal because that is the type a spawned coroutine accepts by default.
  const auto stop_watch = [&] {
    if (!watch_running) return;
    watch_running = false;
    watch_signal->emit(asio::cancellation_type::terminal);
  };

  // Ends arrive in any order. A clean end of one task does not stop the others; the loop just
  // waits until the count reaches zero.
  while (remaining > 0) {
    auto [ec, end] = co_await ends->async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) {
      // The group task itself was cancelled; the other tasks wind down on the flag.
      r.stop_flag->store(true, std::memory_order_release);
      stop_watch();
      if (!first_error) first_error = ErrorKind::AudioInputFailed;
      // Leaves without waiting for the remaining tasks. They own their share of the run and the
      // channel, so their later reports still have somewhere to go.
      co_return first_error;
    }
    if (end.watch) {
      // The watch is over, so stop_watch() has nothing left to cancel.
      watch_running = false;
      // A watch abandoned by a stop has nothing to say.
      if (r.stop_flag->load() || (!end.kind && !end.abnormal)) {
        continue;
      }
    } else {
      --remaining;
    }
    // An exception carries no error kind of its own and is reported as AudioInputFailed.
    const std::optional<ErrorKind> kind = end.abnormal ? std::optional(ErrorKind::AudioInputFailed) : end.kind;
    if (kind) {
      // The ingest closing while a requested stop winds the run down is no failure.
      const bool closing_on_stop =
          r.stop_flag->load() && *kind == ErrorKind::EncoderConnection && !state_has_error(*r.shared);
      if (!closing_on_stop) fail(*kind);
      r.stop_flag->store(true, std::memory_order_release);
    }
    // A stop requested from outside only raises the flag, so the watch is cancelled when the next
    // task end comes in.
    if (r.stop_flag->load()) stop_watch();
  }
  stop_watch();
  co_return first_error;
}

}  // namespace

std::expected<StreamEnvironment, ErrorKind> make_stream_environment(asio::any_io_executor executor,
                                                                   asio::any_io_executor blocking,
                                                                   std::shared_ptr<audio::AudioSystem> audio_system) {
  auto ingest = make_ingest_options();
  if (!ingest) return std::unexpected(ingest.error());
  StreamEnvironment environment;
  environment.executor = std::move(executor);
  environment.blocking = std::move(blocking);
  environment.audio_system = std::move(audio_system);
  environment.ingest = std::move(*ingest);
  return environment;
}

// A task that has finished but whose result was not taken yet is still valid; it does not count as
// running, so it does not block a new start.
bool stream_group_running(const StreamGroup& group) { return group.task.valid() && !group.task.finished(); }

// All checks come before the first change to the group, so a refused start leaves the previous
// state, selections and gain cells as they were. Without targets the run is a preview.
std::expected<StreamGroupState, ErrorKind> start_stream_group(StreamGroup& group, const StreamEnvironment& environment,
                                                              const core::Uuid& space_id,
                                                              const std::vector<Selection>& selections,
                                                              const event_config::EventConfig& config,
                                                              std::optional<std::vector<UploadTarget>> targets) {
  if (stream_group_running(group)) return std::unexpected(ErrorKind::AudioAlreadyActive);
  auto plan = plan_stream_sources(config, selections);
  if (!plan) return std::unexpected(plan.error());
  if (targets) {
    if (!same_source_sets(*targets, selections)) return std::unexpected(ErrorKind::EncoderNotConfigured);
    for (const auto& target : *targets) {
      // front() exists here: the plan refuses empty selections, and the targets were just found to
      // match them in number.
      if (target.space_id != space_id || target.broadcast_id != targets->front().broadcast_id) {
        return std::unexpected(ErrorKind::EncoderNotConfigured);
      }
    }
    for (const auto& target : *targets) {
      if (auto checked = check_icecast_target(target.source, target.password); !checked) {
        return std::unexpected(checked.error());
      }
    }
  }
  // An executor that was never set tests as false, and nothing could be spawned or posted on it.
  if (!environment.executor || !environment.blocking) return std::unexpected(ErrorKind::AudioDevice);

  // From here on nothing fails.
  group.stop_flag = std::make_shared<std::atomic<bool>>(false);
  group.selections = selections;
  group.gain_cells.clear();
  for (const auto& selection : selections) {
    // One atomic cell per source, shared with the capture tasks, lets the gain change during the
    // run without a lock. The plan has refused duplicate ids, so no emplace is dropped.
    group.gain_cells.emplace(selection.source_id, std::make_shared<std::atomic<std::int16_t>>(selection.gain_db));
  }

  auto shared = std::make_shared<SharedGroupState>();
  StreamGroupState& state = shared->state;
  for (const auto& selection : selections) {
    StreamMember member;
    member.input_channels = selection.input_channels;
    member.state = targets ? "connecting" : "preview";
    member.space_id = space_id;
    member.source_id = selection.source_id;
    member.gain_db = selection.gain_db;
    member.profile = selection.profile;
    state.members.push_back(std::move(member));
  }
  state.status = "starting";
  // The summary is a copy of the first member, not a view of it, so later changes have to be made
  // to both.
  state.summary = state.members.front();
  state.target_id = targets ? targets->front().broadcast_id : space_id;
  group.state = shared;

  auto run = std::make_shared<GroupRun>();
  run->environment = environment;
  run->plan = std::move(*plan);
  run->config = config;
  run->broadcast = targets.has_value();
  if (targets) run->targets = std::move(*targets);
  // The run shares the flag and the gain cells with the group, which is how a stop or a gain
  // change reaches tasks that are already running.
  run->stop_flag = group.stop_flag;
  run->shared = shared;
  run->gain_cells = group.gain_cells;
  // Spawned last, since the run may start on another thread at once and works on the state filled
  // in above.
  group.task = VoidTask::spawn(environment.executor, run_stream_group(run));
  // This is a snapshot taken after the spawn, so its status may already be past "starting".
  return stream_group_status(group);
}

asio::awaitable<std::monostate> run_stream_group(std::shared_ptr<GroupRun> run) {
  std::optional<ErrorKind> first_error;
  std::exception_ptr failure;
  try {
    first_error = co_await run_group_body(run);
  } catch (...) {
    failure = std::current_exception();
  }
  // The exception is held back until finish_run has written the final status, so whoever waits for
  // the task finds the state complete on this path too.
  if (failure) first_error = ErrorKind::AudioInputFailed;
  finish_run(*run, first_error);
  // An unexpected failure still ends the task abnormally, for `stop_stream_group`.
  if (failure) std::rethrow_exception(failure);
  co_return std::monostate{};
}

void request_group_stop(StreamGroup& group) {
  group.stop_flag->store(true, std::memory_order_release);
  std::lock_guard lock(group.state->mutex);
  // A status of "failed" is kept, so a stop request after a failure does not hide it.
  if (stream_group_running(group) && group.state->state.status != "failed") group.state->state.status = "stopping";
}

asio::awaitable<std::expected<void, ErrorKind>> stop_stream_group(StreamGroup& group) {
  request_group_stop(group);
  if (!group.task.valid()) co_return std::expected<void, ErrorKind>{};
  const std::chrono::steady_clock::duration limit = kStreamGroupStopLimit;
  const bool ended = co_await group.task.wait_for(limit);
  // The time ran out, but the task is not dropped and the flag stays raised, so the call can be
  // repeated.
  if (!ended) co_return std::unexpected(ErrorKind::AudioStopping);
  const auto value = group.task.take_result();
  // Only a run that threw gives no value. An ordinary failure such as a lost connection counts as
  // a successful stop here and shows in the group's state instead.
  if (!value) co_return std::unexpected(ErrorKind::AudioInputFailed);
  co_return std::expected<void, ErrorKind>{};
}

// Returns a copy made under the lock, so the caller can read it while the tasks go on writing.
StreamGroupState stream_group_status(const StreamGroup& group) {
  std::lock_guard lock(group.state->mutex);
  return group.state->state;
}

StreamGroupStatus diagnostic_status(const StreamGroupState& state) {
  StreamGroupStatus status;
  status.status = state.status;
  status.error = state.error;
  // Members of one device carry the same counters: each device counts once.
  std::vector<const protocol::DeviceProfile*> seen;
  std::optional<CaptureStatistics> capture;
  for (const auto& member : state.members) {
    if (!member.capture) continue;
    // Two members on one device that both show 10 dropped frames, and a third on another device
    // with 4, give 14 and not 24.
    const bool counted = std::any_of(seen.begin(), seen.end(),
                                     [&](const protocol::DeviceProfile* p) { return same_device(*p, member.profile); });
    if (counted) continue;
    // These point into the members of the state passed in, which does not change during the call.
    seen.push_back(&member.profile);
    // Created on the first member with capture data, so a group without such data reports no
    // statistics instead of zeros.
    if (!capture) capture.emplace();
    capture->dropped_frames += member.capture->dropped_frames;
    capture->driver_dropouts += member.capture->xruns;
    if (member.capture->stream_error) {
      capture->device_error = true;
      if (!capture->device_error_text) capture->device_error_text = member.capture->first_error;
    }
  }
  status.capture = std::move(capture);
  return status;
}

// Changes nothing itself: it returns the selection to hand to apply_live_gain_change. The check
// works on a snapshot, so the run may have moved on by the time the change is applied.
std::expected<Selection, ErrorKind> check_live_gain_change(const StreamGroup& group, const core::Uuid& space_id,
                                                           const core::Uuid& source_id, std::int16_t gain_db) {
  if (gain_db < kMinGainDb || gain_db > kMaxGainDb) return std::unexpected(ErrorKind::AudioGain);
  const StreamGroupState status = stream_group_status(group);
  const bool member_ready = std::any_of(status.members.begin(), status.members.end(), [&](const StreamMember& m) {
    return m.space_id == space_id && m.source_id == source_id && (m.state == "preview" || m.state == "sending");
  });
  if (!stream_group_running(group) || status.status != "capturing" || status.error || !member_ready) {
    return std::unexpected(ErrorKind::AudioInputNotReady);
  }
  const auto stored = std::find_if(group.selections.begin(), group.selections.end(),
                                   [&](const Selection& s) { return s.source_id == source_id; });
  if (stored == group.selections.end()) return std::unexpected(ErrorKind::AudioInputNotReady);
  // The whole stored selection is copied and only its gain replaced, because applying it
  // overwrites the stored entry in full.
  Selection changed = *stored;
  changed.gain_db = gain_db;
  return changed;
}

void apply_live_gain_change(StreamGroup& group, const Selection& selection) {
  // A source without a cell in this run is not captured by it: only the records change.
  if (const auto cell = group.gain_cells.find(selection.source_id); cell != group.gain_cells.end()) {
    // Relaxed order is enough, as the cell is a single value and no other data is published
    // through it.
    cell->second->store(selection.gain_db, std::memory_order_relaxed);
  }
  {
    std::lock_guard lock(group.state->mutex);
    StreamGroupState& state = group.state->state;
    if (state.summary && state.summary->source_id == selection.source_id) state.summary->gain_db = selection.gain_db;
    for (auto& member : state.members) {
      if (member.source_id == selection.source_id) member.gain_db = selection.gain_db;
    }
  }
  // The group's own list is not covered by the mutex, so calls that use the same group must not
  // overlap.
  for (auto& stored : group.selections) {
    if (stored.source_id == selection.source_id) stored = selection;
  }
}

}  // namespace quarn::app
