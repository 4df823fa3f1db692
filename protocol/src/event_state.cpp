/*
 * Derives yes-or-no answers about events and notices from status, timestamps and a time passed in
 * by the caller. Prepared counts as open but not as on air, and Finalizing counts as running only.
 */
#include "quarn/protocol/event_state.hpp"

namespace quarn::protocol {

bool broadcast_open(const Event& broadcast) {
  const bool open_status = broadcast.status == EventStatus::Prepared || broadcast.status == EventStatus::Live ||
                           broadcast.status == EventStatus::Interrupted;
  // A requested end closes the broadcast at once, even while its status is still Live.
  return open_status && !broadcast.end_requested_at;
}

bool broadcast_on_air(const Event& broadcast) {
  const bool running = broadcast.status == EventStatus::Live || broadcast.status == EventStatus::Interrupted;
  return running && !broadcast.end_requested_at;
}

bool broadcast_running(EventStatus status) {
  return status == EventStatus::Live || status == EventStatus::Interrupted || status == EventStatus::Finalizing;
}

bool event_is_open(const Event& event, core::Timestamp now) {
  // The expiry moment itself is already too late; without one, time sets no limit.
  return broadcast_open(event) && !event.ended_at && (!event.expires_at || now < *event.expires_at);
}

bool notice_is_active(const EventNotice& notice, core::Timestamp now) {
  return !notice.withdrawn_at && (!notice.expires_at || now < *notice.expires_at);
}

}  // namespace quarn::protocol
