#pragma once

// Whether a broadcast is still open and whether its listener notice is still shown,
// judged against an instant. Callers pass "now" explicitly where they compare several
// records against one moment; the default reads the system clock (UTC).

#include "quarn/core/time.hpp"
#include "quarn/protocol/event.hpp"

namespace quarn::protocol {

// Prepared, live or interrupted, and no end asked for: the broadcast's configuration is
// the one to work with, and it can still be started.
bool broadcast_open(const Event& broadcast);
// Live or interrupted, and no end asked for: listeners hear it, receivers may play it.
bool broadcast_on_air(const Event& broadcast);
// Live, interrupted or finalizing: the broadcast still runs on the server (whatever end
// was asked for), so its event space must not change under it.
bool broadcast_running(EventStatus status);

// Prepared, live or interrupted, no end requested, not ended, and not yet expired
// (an `expires_at` equal to `now` has expired).
bool event_is_open(const Event& event, core::Timestamp now = core::Timestamp::now());

// Not withdrawn and not yet expired (an `expires_at` equal to `now` has expired).
bool notice_is_active(const EventNotice& notice, core::Timestamp now = core::Timestamp::now());

}  // namespace quarn::protocol
