/*
 * Updates the errors and byte counts that a group's tasks share; recording an error takes the lock
 * itself, while adding bytes expects the caller to hold it.
 */
#include "quarn/app/streaming/stream_group_state.hpp"

#include <limits>
#include <mutex>

namespace quarn::app {

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Compares with the room left, because a + b would wrap: the maximum minus 2, plus 5, gives the
  // maximum.
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

void record_group_error(SharedGroupState& shared, core::ErrorKind kind) {
  std::lock_guard lock(shared.mutex);
  if (!shared.state.error) shared.state.error = kind;
  shared.state.status = "stopping";
}

void add_member_bytes(StreamGroupState& state, const core::Uuid& source_id, std::uint64_t bytes) {
  std::uint64_t total = 0;
  for (auto& member : state.members) {
    if (member.source_id == source_id) member.bytes_sent = saturating_add(member.bytes_sent, bytes);
    total = saturating_add(total, member.bytes_sent);
  }
  if (state.summary) state.summary->bytes_sent = total;
}

}  // namespace quarn::app
