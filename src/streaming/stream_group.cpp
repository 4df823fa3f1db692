#include "quarn/app/streaming/stream_group.hpp"

#include <mutex>

namespace quarn::app {

bool stream_group_running(const StreamGroup& group) { return group.task.valid() && !group.task.finished(); }

void request_group_stop(StreamGroup& group) {
  group.stop_flag->store(true, std::memory_order_release);
  std::lock_guard lock(group.state->mutex);
  if (!group.task.finished() && group.task.valid() && group.state->state.status != "failed") {
    group.state->state.status = "stopping";
  }
}

boost::asio::awaitable<std::expected<void, core::ErrorKind>> stop_stream_group(StreamGroup& group) {
  request_group_stop(group);
  const bool ended = co_await group.task.wait_for(kStreamGroupStopLimit);
  if (!ended) co_return std::unexpected(core::ErrorKind::AudioStopping);
  group.task.detach();
  co_return std::expected<void, core::ErrorKind>{};
}

StreamGroupState stream_group_status(const StreamGroup& group) {
  std::lock_guard lock(group.state->mutex);
  return group.state->state;
}

StreamGroupStatus diagnostic_status(const StreamGroupState& state) {
  StreamGroupStatus status;
  status.status = state.status;
  status.error = state.error;
  return status;
}

}  // namespace quarn::app
