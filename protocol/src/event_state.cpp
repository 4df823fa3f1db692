#include "quarn/protocol/event_state.hpp"

namespace quarn::protocol {

bool event_is_open(const Event& event, core::Timestamp now) {
  const bool open_status = event.status == EventStatus::Prepared || event.status == EventStatus::Live ||
                           event.status == EventStatus::Interrupted;
  return open_status && !event.end_requested_at && !event.ended_at && (!event.expires_at || now < *event.expires_at);
}

bool notice_is_active(const EventNotice& notice, core::Timestamp now) {
  return !notice.withdrawn_at && (!notice.expires_at || now < *notice.expires_at);
}

}  // namespace quarn::protocol
