/*
 * Decides whether a broadcast may start, with checks that only read their inputs and answer with
 * success or one error kind. Each compares the caller's selections with a different source: the
 * plan derived from the snapshot, the configuration and device list, or a stream group's status.
 * For the signal check, the status is taken once and passed through preview_matches_selections,
 * which in turn asks clean_capture about the members.
 */
#include "start_checks.hpp"

#include <algorithm>

#include "quarn/app/runtime/connection_test_task.hpp"

namespace quarn::app {

using core::ErrorKind;

std::expected<void, ErrorKind> check_start_confirmation(const RuntimeSnapshot& snapshot,
                                                        const std::vector<protocol::Selection>& selections,
                                                        const std::optional<LowRateConfirmation>& confirmation) {
  // Stays empty when there is no start plan as well as when the plan needs no confirmation. A
  // missing plan therefore does not fail here, but a confirmation sent along with it is a
  // Conflict.
  std::optional<LowRateConfirmation> needed;
  if (auto plan = start_plan(snapshot, selections)) needed = low_rate_start_plan(snapshot, *plan);
  if (!needed) {
    if (confirmation) return std::unexpected(ErrorKind::Conflict);
    return {};
  }
  if (!confirmation) return std::unexpected(ErrorKind::ConnectionInsufficient);
  if (*confirmation != *needed) return std::unexpected(ErrorKind::Conflict);
  return {};
}

std::expected<void, ErrorKind> check_selections_available(const event_config::EventConfig& config,
                                                          const std::vector<protocol::Selection>& selections,
                                                          const std::vector<InputDeviceEntry>& devices) {
  if (auto plan = check_stream_plan(config, selections); !plan) return plan;
  for (const protocol::Selection& selection : selections) {
    // Devices are matched by profile alone, so one listed device can satisfy several selections.
    const bool offered = std::any_of(devices.begin(), devices.end(),
                                     [&](const InputDeviceEntry& device) { return device.profile == selection.profile; });
    if (!offered) return std::unexpected(ErrorKind::AudioProfileChanged);
  }
  return {};
}

namespace {

bool clean_capture(const StreamMember& member) {
  if (!member.capture) return false;
  const CaptureCounters& counters = *member.capture;
  // A stream that has not delivered a frame also has nothing dropped, so next_frame must be above
  // zero as well.
  return counters.next_frame > 0 && counters.dropped_frames == 0 && !counters.misaligned && !counters.stream_error &&
         !counters.counter_overflow;
}

}  // namespace

bool preview_matches_selections(const StreamGroupState& status, const core::Uuid& space_id,
                                const std::vector<protocol::Selection>& selections) {
  if (selections.empty() || status.status != "capturing" || status.error) return false;
  // Three members fail against two selections even when both selections would be found.
  if (status.members.size() != selections.size()) return false;
  for (const protocol::Selection& selection : selections) {
    const bool found = std::any_of(status.members.begin(), status.members.end(), [&](const StreamMember& member) {
      return member.space_id == space_id && member.source_id == selection.source_id && member.state == "preview" &&
             member.profile == selection.profile && member.input_channels == selection.input_channels &&
             member.gain_db == selection.gain_db && clean_capture(member);
    });
    if (!found) return false;
  }
  return true;
}

std::expected<void, ErrorKind> check_signal_checked(const StreamGroup& group, const core::Uuid& space_id,
                                                    const std::vector<protocol::Selection>& selections) {
  const StreamGroupState status = stream_group_status(group);
  // The vector comparison is what enforces the order; preview_matches_selections finds members in
  // any order.
  if (selections.empty() || group.selections != selections ||
      !preview_matches_selections(status, space_id, selections)) {
    return std::unexpected(ErrorKind::AudioInputNotReady);
  }
  return {};
}

}  // namespace quarn::app
