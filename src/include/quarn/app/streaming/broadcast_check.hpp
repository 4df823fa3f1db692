#pragma once

// Whether the server still treats a target's broadcast as the current, open broadcast
// of its event space. An upload is made only while it does: the check runs once for
// every target before the members log in, and again every 2 s while the group uploads.

#include <chrono>
#include <expected>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "quarn/app/streaming/stream_group_state.hpp"
#include "quarn/core/error_kind.hpp"
#include "quarn/protocol/event.hpp"
#include "quarn/protocol/event_space.hpp"

namespace quarn::app {

inline constexpr std::chrono::milliseconds kBroadcastCheckLimit{5000};
inline constexpr std::chrono::milliseconds kBroadcastWatchInterval{2000};

// The space is active, its current broadcast is the target's, and that broadcast is
// prepared, live or interrupted without a requested end.
bool broadcast_is_current(const protocol::EventSpace& space, const protocol::Event& event,
                          const core::Uuid& broadcast_id);

// Reads the target's event space, then its broadcast, through the target's client. A
// failed request gives the client's kind (the broadcast is not read after a failed
// space); a broadcast that is not current, EventCannotCapture.
boost::asio::awaitable<std::expected<void, core::ErrorKind>> event_space_fetch(const UploadTarget& target);

// `event_space_fetch`, abandoned with Network when it has not finished within `limit`.
boost::asio::awaitable<std::expected<void, core::ErrorKind>> check_broadcast_current(
    const UploadTarget& target, const std::chrono::milliseconds& limit);

// The check of every target at once; the first failure cancels the others and is the
// result.
boost::asio::awaitable<std::expected<void, core::ErrorKind>> check_all_broadcasts_current(
    const std::vector<UploadTarget>& targets, const std::chrono::milliseconds& limit);

// Sleeps `interval`, checks every target at once, and again, until a check fails; its
// kind is the result. Never ends otherwise: the caller cancels it, and a cancelled
// watch gives none.
boost::asio::awaitable<std::optional<core::ErrorKind>> watch_broadcast(const std::vector<UploadTarget>& targets,
                                                        const std::chrono::milliseconds& interval,
                                                        const std::chrono::milliseconds& limit);

}  // namespace quarn::app
