#pragma once

// Whether the archive of a broadcast can be used now.

#include "quarn/core/time.hpp"
#include "quarn/protocol/event.hpp"

namespace quarn::app {

// Archived, start and end present and ordered, ended before it expires, and `now`
// strictly before the expiry.
bool archive_is_available(const protocol::Event& event, const core::Timestamp& now);
// The same by the computer's clock.
bool archive_is_available(const protocol::Event& event);

}  // namespace quarn::app
