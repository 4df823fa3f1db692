#pragma once

// What the runtime core holds of the subsystems that carry out its work: the command
// handler, the room receivers (monitor and output routes), the archive player and save
// task, and the statistics task. The runtime core sees them only through these
// interfaces, so each subsystem plugs in with its own implementation and tests use
// doubles.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "quarn/app/runtime/runtime_command.hpp"
#include "quarn/app/runtime/runtime_snapshot.hpp"
#include "quarn/app/tasks/task_handle.hpp"
#include "quarn/audio_output/output_router.hpp"
#include "quarn/core/error_kind.hpp"
#include "quarn/core/uuid.hpp"
#include "quarn/protocol/archive_detail.hpp"
#include "quarn/protocol/audio_settings.hpp"
#include "quarn/protocol/enums.hpp"
#include "quarn/protocol/statistics.hpp"
#include "quarn/sender_client/api_client.hpp"

namespace quarn::app {

struct RuntimeState;

// A running room receiver that plays one listener channel on a route output. Releasing
// the handle (destroying it) switches off the output attachment's flag, releases the
// shared status and detaches the receiver task; nobody waits for the task.
class RoomReceiver {
 public:
  virtual ~RoomReceiver() = default;
  // A copy of the shared status, taken under the receiver's status lock.
  virtual MonitorReceiverStatus status_snapshot() const = 0;
  // The receiver task has ended (for example after a lost connection).
  virtual bool finished() const = 0;

  // The gain cell of the output the receiver plays on, shared with the output callback.
  // The runtime attaches it when it starts the receiver; a gain change is one store that
  // the output mixes in from its next buffer.
  void attach_gain_cell(std::shared_ptr<audio_output::RouteShared> cell) { gain_cell_ = std::move(cell); }
  // False when no cell is attached.
  bool set_gain_db(std::int16_t gain_db) {
    if (!gain_cell_) return false;
    gain_cell_->gain_db.store(gain_db, std::memory_order_relaxed);
    return true;
  }

 private:
  std::shared_ptr<audio_output::RouteShared> gain_cell_;
};
using ReceiverHandle = std::unique_ptr<RoomReceiver>;

// Creates the shared status and spawns the receiver task on `executor` (the runtime's)
// that joins the room service and plays the channel on `output`.
using StartMonitorReceiver =
    std::function<ReceiverHandle(boost::asio::any_io_executor executor, sender_client::ApiClient client,
                                 core::Uuid broadcast_id, core::Uuid channel_id, audio_output::RouteHandle output)>;

// The monitored channel with its receiver.
struct MonitorReceiverSlot {
  core::Uuid channel_id;
  ReceiverHandle receiver;
};

// The running archive playback.
class ArchivePlayer {
 public:
  virtual ~ArchivePlayer() = default;
  // One reading; it may itself record a failure of the output device in the player's
  // state, and changes nothing else.
  virtual ArchivePlayerStatus status() const = 0;
  // Gives the output device back once the player can no longer sound (ended, stopped or
  // failed). A stop does it at once; the track's end and a failure of the transport or
  // of the device come about on other threads, so the runtime calls this on every pass.
  virtual void release_finished_output() {}
  // Marks the playback stopped and drops pending audio.
  virtual void stop() = 0;
  // The playback task, taken out once (empty afterwards).
  virtual VoidTask take_task() = 0;
  // Pauses, resumes, seeks, stops or switches captions, under the player's own lock.
  // A player that cannot be steered refuses every command.
  virtual std::expected<void, core::ErrorKind> control(const PlayerCommand& command) {
    (void)command;
    return std::unexpected(core::ErrorKind::RuntimeUnavailable);
  }
};

// The running archive save.
class ArchiveSaveTask {
 public:
  virtual ~ArchiveSaveTask() = default;
  // The status, read under the task's status lock; `running` while its phase is before
  // the end.
  struct Status {
    ArchiveSaveView progress;
    bool running = false;
    std::optional<core::ErrorKind> error;
  };
  virtual Status status() const = 0;
  // Sets the cancel flag, which the save checks between pieces of work.
  virtual void cancel() = 0;
  // The save task, taken out once (empty afterwards).
  virtual VoidTask take_task() = 0;
};

// One recorded track of an archived broadcast to play on `target`.
struct ArchivePlaybackRequest {
  sender_client::ApiClient client;
  SessionScope scope;
  core::Uuid event_space_id;
  core::Uuid broadcast_id;
  protocol::RecordingKind kind = protocol::RecordingKind::Input;
  core::Uuid track_id;
  protocol::Target target;
  protocol::TrackInfo track;
  std::shared_ptr<audio::AudioSystem> system;  // whose hosts the target's device is on
  boost::asio::any_io_executor executor;       // runs the player's tasks
};
// Opens the output and starts the player's task; the player comes back running.
using StartArchivePlayback =
    std::function<std::expected<std::unique_ptr<ArchivePlayer>, core::ErrorKind>(ArchivePlaybackRequest)>;

// What an archive save writes, for one broadcast; `target` passes through unchanged.
// The save task runs on `executor`; flushing and the package's file copies run on
// `blocking`.
struct ArchiveSaveRequest {
  sender_client::ApiClient client;
  SessionScope scope;
  core::Uuid event_space_id;
  core::Uuid broadcast_id;
  archive_action::Save target;
  boost::asio::any_io_executor executor;
  boost::asio::any_io_executor blocking;
};
// Creates a fresh save status (no progress, cancel flag clear) and starts the save task
// at once.
using StartArchiveSave =
    std::function<std::expected<std::unique_ptr<ArchiveSaveTask>, core::ErrorKind>(ArchiveSaveRequest)>;

// What a statistics task yields: a report, the path of the saved CSV file, no file (the
// file choice was not completed), or a failure.
using StatisticsOutput =
    std::variant<std::shared_ptr<const protocol::Report>, std::filesystem::path, std::monostate, core::ErrorKind>;

// The running report load or CSV export, with the session it was started for.
struct StatisticsTask {
  SessionScope scope;
  core::Uuid request_id;
  TaskHandle<StatisticsOutput> task;
};

// Starts the CSV export of a loaded report for the session `scope` on the runtime's
// executor (its file dialog and file writes on the blocking pool) and hands back its
// task; the export works on these copies only.
using StartStatisticsExport = std::function<TaskHandle<StatisticsOutput>(
    boost::asio::any_io_executor executor, boost::asio::any_io_executor blocking, SessionScope scope, std::shared_ptr<const protocol::Report> report, protocol::StatisticsQuery query,
    sender_client::ApiClient client)>;

// Carries out one command against the state (the command handler).
using CommandHandler =
    std::function<boost::asio::awaitable<std::expected<void, core::ErrorKind>>(RuntimeState&, RuntimeCommand)>;

// Compares the configured network inputs of the loaded event with the running ones and
// may start a connection test for them (the command handler's side).
using SyncNetworkInputs = std::function<boost::asio::awaitable<void>(RuntimeState&)>;

// The subsystems the runtime is built with. Empty functions stand for a subsystem that
// is not present: a command then fails with `RuntimeUnavailable`, no receiver starts.
struct RuntimeServices {
  CommandHandler handle_command;
  SyncNetworkInputs sync_network_inputs;
  StartMonitorReceiver start_monitor_receiver;
  StartStatisticsExport start_statistics_export;
  StartArchivePlayback start_archive_playback;
  StartArchiveSave start_archive_save;
};

}  // namespace quarn::app
