#pragma once

// The stream group: all local audio activity of one capture run, in preview (the signal
// check: capture, processing and meters only) or broadcast mode (each source encoded and
// sent to its own ingest connection). The runtime state owns exactly one `StreamGroup`.

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "quarn/app/diagnostic_events.hpp"
#include "quarn/app/runtime/task_handle.hpp"
#include "quarn/app/streaming/stream_group_state.hpp"
#include "quarn/core/error_kind.hpp"

namespace quarn::app {

inline constexpr std::chrono::seconds kStreamGroupStopLimit{3};

// The handle kept in the runtime state.
struct StreamGroup {
  std::vector<protocol::Selection> selections;
  StopFlag stop_flag = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<SharedGroupState> state = std::make_shared<SharedGroupState>();
  VoidTask task;
};

// The group task exists and has not finished.
bool stream_group_running(const StreamGroup& group);

// Sets the stop flag and, unless the task has finished or the group failed, the status
// text "stopping". Never waits.
void request_group_stop(StreamGroup& group);

// Requests the stop and waits at most 3 s for the group task; `AudioStopping` when it
// has not ended by then.
boost::asio::awaitable<std::expected<void, core::ErrorKind>> stop_stream_group(StreamGroup& group);

// A copy of the group's status, taken under its lock.
StreamGroupState stream_group_status(const StreamGroup& group);

// What the diagnostic log reads of a status copy.
StreamGroupStatus diagnostic_status(const StreamGroupState& state);

}  // namespace quarn::app
