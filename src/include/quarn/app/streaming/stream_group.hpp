#pragma once

// The stream group: all local audio activity of one capture run, in preview (the signal
// check: capture, processing and meters only) or broadcast mode (each source encoded and
// sent to its own ingest connection). The runtime state owns exactly one `StreamGroup`;
// the command handler starts, stops and adjusts it, and the runtime core takes status
// copies of it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "quarn/app/diagnostics/diagnostic_events.hpp"
#include "quarn/app/streaming/broadcast_check.hpp"
#include "quarn/app/streaming/capture_loop.hpp"
#include "quarn/app/streaming/icecast_source.hpp"
#include "quarn/app/streaming/stream_group_state.hpp"
#include "quarn/app/streaming/stream_member.hpp"
#include "quarn/app/streaming/stream_plan.hpp"
#include "quarn/app/tasks/task_handle.hpp"
#include "quarn/audio/device_layer.hpp"
#include "quarn/core/error_kind.hpp"

namespace quarn::app {

inline constexpr std::chrono::seconds kStreamGroupStopLimit{3};

// The handle kept in the runtime state. It outlives runs: after a run its state with
// the final status, members and error stays readable until the next start.
struct StreamGroup {
  std::vector<protocol::Selection> selections;  // of the current or last run
  StopFlag stop_flag = std::make_shared<std::atomic<bool>>(false);
  GainCells gain_cells;  // one per selection, rebuilt at every start
  std::shared_ptr<SharedGroupState> state = std::make_shared<SharedGroupState>();
  VoidTask task;
};

// Where and how a group runs: the executor of the group and member tasks, the blocking
// pool of the capture tasks, the sound system, and the limits of each stage.
struct StreamEnvironment {
  boost::asio::any_io_executor executor;
  boost::asio::any_io_executor blocking;
  std::shared_ptr<audio::AudioSystem> audio_system;
  IngestOptions ingest;  // TLS context, login limit, broadcast check limit
  CaptureTimings capture;
  MemberLimits member;
  std::chrono::milliseconds watch_interval = kBroadcastWatchInterval;
};

// The environment with the standard limits and a TLS context on the system roots;
// EncoderConnection when the TLS context cannot be set up.
std::expected<StreamEnvironment, core::ErrorKind> make_stream_environment(
    boost::asio::any_io_executor executor, boost::asio::any_io_executor blocking,
    std::shared_ptr<audio::AudioSystem> audio_system);

// The group task exists and has not finished.
bool stream_group_running(const StreamGroup& group);

// Starts a run: preview without targets, broadcast with one target per selection.
// AudioAlreadyActive while the previous run's task has not ended (also while it stops);
// the kind of `plan_stream_sources`; EncoderNotConfigured when the targets do not match
// the selections one to one by source, differ in space or broadcast, or a target fails
// its check (EncoderFormat for a format that is not MP3). A failed start leaves the
// handle untouched. The result is the new run's status copy ("starting").
std::expected<StreamGroupState, core::ErrorKind> start_stream_group(
    StreamGroup& group, const StreamEnvironment& environment, const core::Uuid& space_id,
    const std::vector<protocol::Selection>& selections, const event_config::EventConfig& config,
    std::optional<std::vector<UploadTarget>> targets);

// Sets the stop flag and, unless the task has finished or the group failed, the status
// text "stopping". Never waits.
void request_group_stop(StreamGroup& group);

// Requests the stop and waits at most 3 s for the group task. Ok at once without a
// task; ok when it ended normally (the task handle is released); AudioInputFailed when
// it ended abnormally (released too); AudioStopping when it has not ended by then (the
// handle stays, and a later stop waits again).
boost::asio::awaitable<std::expected<void, core::ErrorKind>> stop_stream_group(StreamGroup& group);

// A copy of the group's status, taken under its lock.
StreamGroupState stream_group_status(const StreamGroup& group);

// What the diagnostic log reads of a status copy.
StreamGroupStatus diagnostic_status(const StreamGroupState& state);

// The selection of `source_id` with the new gain, when the running group captures
// (status "capturing", no error) and has a "preview" or "sending" member for this space
// and source; AudioGain for a gain outside -24 .. +36 dB, else AudioInputNotReady.
std::expected<protocol::Selection, core::ErrorKind> check_live_gain_change(const StreamGroup& group,
                                                                           const core::Uuid& space_id,
                                                                           const core::Uuid& source_id,
                                                                           std::int16_t gain_db);

// Stores a selection that `check_live_gain_change` gave: the capture loop ramps to its
// gain, and the member, the summary and the stored selection take it over.
void apply_live_gain_change(StreamGroup& group, const protocol::Selection& selection);

// Everything a run's group task owns.
struct GroupRun {
  StreamEnvironment environment;
  StreamPlan plan;
  event_config::EventConfig config;
  std::vector<UploadTarget> targets;  // empty in preview
  bool broadcast = false;
  StopFlag stop_flag;
  std::shared_ptr<SharedGroupState> shared;
  GainCells gain_cells;
};

// The group task: builds the processors, in broadcast mode checks the broadcasts and
// logs every member in (watching the stop flag), spawns the member and capture tasks,
// supervises them (and the broadcast watch) until all have ended, and writes the final
// status: "failed" with a first error, else "stopped".
boost::asio::awaitable<std::monostate> run_stream_group(std::shared_ptr<GroupRun> run);

}  // namespace quarn::app
