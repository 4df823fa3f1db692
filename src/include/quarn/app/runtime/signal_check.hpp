#pragma once

// The signal check: the stream group in preview mode over the saved inputs of the
// selected event space.

#include <expected>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "quarn/app/runtime/runtime_state.hpp"
#include "quarn/app/streaming/stream_group_state.hpp"
#include "quarn/core/error_kind.hpp"
#include "quarn/protocol/audio_settings.hpp"

namespace quarn::app {

// After a selection change, a stop or the end of an automatic connection test: starts
// the automatic connection test for the saved inputs, or their signal check. While the
// ended broadcast is finalising only the signal check starts. Failures show in the group
// status; this never fails.
boost::asio::awaitable<void> resume_saved_inputs(RuntimeState& state);

// Once the ended broadcast has left finalising: the automatic connection test that
// waited for it runs now, with the signal check stopped for it and started again when
// the test is reaped. Nothing when no test is due or a broadcast group runs.
boost::asio::awaitable<void> resume_after_finalising(RuntimeState& state);

// Starts a signal check of `selections` in place of the running one and makes them the
// saved inputs. Everything that would refuse it is checked before the running check is
// stopped; when the new group does not start, the saved inputs in "audio.json" are put
// back to the ones in the state, so file and state keep agreeing.
boost::asio::awaitable<std::expected<void, core::ErrorKind>> restart_stream_group(
    RuntimeState& state, const std::vector<protocol::Selection>& selections);

// The status is, or was, of a broadcast group: its first member is not in "preview".
bool group_is_not_signal_check(const StreamGroupState& status);

// The environment stream groups run in: the state's own, else one made from its
// executors and audio system (and kept). AudioDevicesUnavailable without them.
std::expected<StreamEnvironment, core::ErrorKind> stream_environment_of(RuntimeState& state);

}  // namespace quarn::app
