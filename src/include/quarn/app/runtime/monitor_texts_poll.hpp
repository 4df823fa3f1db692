#pragma once

// The confirmed texts of one listener channel of a running broadcast, as the monitor
// panel shows them. A page is taken only when it is the page asked for and stays within
// the limits the panel is built for.

#include <boost/asio/awaitable.hpp>
#include <cstddef>

#include "quarn/core/uuid.hpp"
#include "quarn/protocol/captions.hpp"
#include "quarn/sender_client/api_client.hpp"

namespace quarn::app {

inline constexpr std::size_t kMonitorTextsMaxItems = 8;
inline constexpr std::size_t kMonitorTextMaxCharacters = 1000;

// The broadcast and channel asked for, at most 8 items, every text and original text at
// most 1000 characters, and `available` whenever items are present.
bool check_monitor_texts(const protocol::MonitorTexts& page, const core::Uuid& broadcast_id,
                         const core::Uuid& channel_id);

// GET "events/{broadcast}/monitor/texts?channel_id={channel}" with a 5 s time-out; a
// page that fails `check_monitor_texts` is Server.
boost::asio::awaitable<sender_client::ApiResult<protocol::MonitorTexts>> poll_monitor_texts(
    const sender_client::ApiClient& client, const core::Uuid& broadcast_id, const core::Uuid& channel_id);

}  // namespace quarn::app
