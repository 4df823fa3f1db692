#pragma once

// The shared records of a stream group run that the member tasks and the control side
// both touch: one `StreamMember` per uploaded or previewed source, the group's status
// text and first error, and where each source is sent (`UploadTarget`).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quarn/audio/source_processor.hpp"
#include "quarn/core/error_kind.hpp"
#include "quarn/core/secret_string.hpp"
#include "quarn/core/uuid.hpp"
#include "quarn/protocol/audio_settings.hpp"
#include "quarn/protocol/encoder_access.hpp"
#include "quarn/sender_client/api_client.hpp"

namespace quarn::app {

// A copy of the capture stream's counters, refreshed by every publish.
struct CaptureCounters {
  std::uint64_t next_frame = 0;
  std::uint64_t dropped_frames = 0;
  std::uint64_t non_finite_samples = 0;
  std::optional<std::string> first_error;
  std::uint64_t xruns = 0;
  bool misaligned = false;
  bool stream_error = false;
  bool counter_overflow = false;
  friend bool operator==(const CaptureCounters&, const CaptureCounters&) = default;
};

struct StreamMember {
  std::vector<std::uint16_t> input_channels;
  // "connecting" or "preview" at creation, "sending" once logged in, then the group's
  // final "stopped" or "failed".
  std::string state;
  core::Uuid space_id;
  core::Uuid source_id;
  std::uint64_t bytes_sent = 0;  // saturating
  std::int16_t gain_db = 0;
  protocol::DeviceProfile profile;
  std::optional<CaptureCounters> capture;
  friend bool operator==(const StreamMember&, const StreamMember&) = default;
};

// The status of one run.
struct StreamGroupState {
  std::vector<StreamMember> members;
  std::string status;  // "starting", "capturing", "stopping", "stopped", "failed"
  // The latest reading of every source, replaced source by source at each publish of
  // the capture loops; emptied when the run ends.
  std::vector<audio::MeterReading> meters;
  // A copy of the first member whose bytes_sent is the total over all members.
  std::optional<StreamMember> summary;
  std::optional<core::Uuid> target_id;
  std::optional<core::ErrorKind> error;  // the first failure; never overwritten
  friend bool operator==(const StreamGroupState&, const StreamGroupState&) = default;
};

// The state behind the one mutex every task of the run shares. The mutex is held only
// for short copies and updates, never across a wait.
struct SharedGroupState {
  mutable std::mutex mutex;
  StreamGroupState state;
};

using StopFlag = std::shared_ptr<std::atomic<bool>>;

// The live gain of one source in dB: one writer (the control side), read without a
// lock by the source's capture loop for every frame.
using GainCell = std::shared_ptr<std::atomic<std::int16_t>>;

// Where one source is sent. The password is the event space's encoder password.
struct UploadTarget {
  sender_client::ApiClient client;  // the broadcast check asks the server with it
  protocol::EncoderSource source;
  core::SecretString password;
  core::Uuid space_id;
  core::Uuid broadcast_id;
};

// Under the lock: the first failure of the run becomes `kind` unless one is recorded
// already, and the status becomes "stopping". The caller sets the stop flag.
void record_group_error(SharedGroupState& shared, core::ErrorKind kind);

// Adds `bytes` to the member of `source_id` (saturating) and makes the summary's count
// the saturating sum over all members. Call with the mutex held.
void add_member_bytes(StreamGroupState& state, const core::Uuid& source_id, std::uint64_t bytes);

}  // namespace quarn::app
