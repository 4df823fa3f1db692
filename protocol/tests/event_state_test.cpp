/*
 * Pins down when an event counts as open and when a notice counts as active. Both tables build a
 * record from a few fields, pass a fixed time as the second argument and compare the yes/no
 * answer, so their results do not depend on the machine's clock. A last test leaves that argument
 * out and checks that the current time is used instead. Expiry is exclusive: a record whose expiry
 * equals the time asked about has already lapsed.
 */
#include "quarn/protocol/event_state.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quarn::protocol {
namespace {

using core::Timestamp;

// The three times share one second and differ by single nanoseconds, so a comparison that dropped
// the nanoseconds would see them as equal and fail the rows at the expiry boundary.
constexpr Timestamp kNow{1'741'539'900, 500};
constexpr Timestamp kOneNanoLater{1'741'539'900, 501};
constexpr Timestamp kOneNanoEarlier{1'741'539'900, 499};

TEST(EventIsOpen, Table) {
  struct Case {
    const char* name;
    EventStatus status;
    std::optional<Timestamp> end_requested_at;
    std::optional<Timestamp> ended_at;
    std::optional<Timestamp> expires_at;
    bool open;
  };
  // The rows for a requested and a reached end keep the status Live, so the timestamp alone must
  // close the event.
  const std::vector<Case> cases = {
      {"prepared", EventStatus::Prepared, {}, {}, {}, true},
      {"live", EventStatus::Live, {}, {}, {}, true},
      {"interrupted", EventStatus::Interrupted, {}, {}, {}, true},
      {"finalizing", EventStatus::Finalizing, {}, {}, {}, false},
      {"archived", EventStatus::Archived, {}, {}, {}, false},
      {"expired", EventStatus::Expired, {}, {}, {}, false},
      {"end requested", EventStatus::Live, kOneNanoEarlier, {}, {}, false},
      {"ended", EventStatus::Live, {}, kOneNanoEarlier, {}, false},
      {"expires one nanosecond later", EventStatus::Live, {}, {}, kOneNanoLater, true},
      {"expires exactly now", EventStatus::Live, {}, {}, kNow, false},
      {"expired one nanosecond ago", EventStatus::Prepared, {}, {}, kOneNanoEarlier, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Event event;
    event.status = c.status;
    event.end_requested_at = c.end_requested_at;
    event.ended_at = c.ended_at;
    event.expires_at = c.expires_at;
    EXPECT_EQ(event_is_open(event, kNow), c.open);
  }
}

TEST(NoticeIsActive, Table) {
  struct Case {
    const char* name;
    std::optional<Timestamp> expires_at;
    std::optional<Timestamp> withdrawn_at;
    bool active;
  };
  const std::vector<Case> cases = {
      {"no expiry, not withdrawn", {}, {}, true},
      {"withdrawn", {}, kOneNanoEarlier, false},
      {"withdrawn before it expires", kOneNanoLater, kOneNanoEarlier, false},
      {"expires one nanosecond later", kOneNanoLater, {}, true},
      {"expires exactly now", kNow, {}, false},
      {"expired", kOneNanoEarlier, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EventNotice notice;
    notice.expires_at = c.expires_at;
    notice.withdrawn_at = c.withdrawn_at;
    EXPECT_EQ(notice_is_active(notice, kNow), c.active);
  }
}

TEST(EventState, DefaultsToTheSystemClock) {
  Event event;
  event.status = EventStatus::Live;
  // An hour on either side leaves ample room for the time that passes between this reading and the
  // check.
  event.expires_at = Timestamp{Timestamp::now().seconds + 3600, 0};
  EXPECT_TRUE(event_is_open(event));
  event.expires_at = Timestamp{Timestamp::now().seconds - 3600, 0};
  EXPECT_FALSE(event_is_open(event));

  EventNotice notice;
  notice.expires_at = Timestamp{Timestamp::now().seconds + 3600, 0};
  EXPECT_TRUE(notice_is_active(notice));
  notice.expires_at = Timestamp{Timestamp::now().seconds - 3600, 0};
  EXPECT_FALSE(notice_is_active(notice));
}

}  // namespace
}  // namespace quarn::protocol
