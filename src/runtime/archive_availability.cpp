/*
 * Decides whether a broadcast's archive can be opened: it must be archived, have ended no earlier
 * than it started, and expire after both its end and the given time.
 */
#include "quarn/app/runtime/archive_availability.hpp"

namespace quarn::app {

bool archive_is_available(const protocol::Event& event, const core::Timestamp& now) {
  if (event.status != protocol::EventStatus::Archived) return false;
  // At the exact instant of expiry the archive is already unavailable.
  if (!event.expires_at || !(now < *event.expires_at)) return false;
  if (!event.started_at || !event.ended_at || *event.ended_at < *event.started_at) return false;
  return *event.ended_at < *event.expires_at;
}

bool archive_is_available(const protocol::Event& event) { return archive_is_available(event, core::Timestamp::now()); }

}  // namespace quarn::app
