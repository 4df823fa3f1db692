/*
 * Fetches one page of monitor texts for a channel of a broadcast and passes it on only once it
 * matches the request. The poll builds the request, sends it authorized, reads the JSON answer and
 * then runs the check. The first step that fails ends the poll, and no state is kept between
 * polls.
 */
#include "quarn/app/runtime/monitor_texts_poll.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "quarn/core/utf8.hpp"
#include "quarn/sender_client/endpoint_catalogue.hpp"

namespace quarn::app {

namespace {

bool within_limit(const std::string& text) { return core::utf8::count_scalars(text) <= kMonitorTextMaxCharacters; }

}  // namespace

bool check_monitor_texts(const protocol::MonitorTexts& page, const core::Uuid& broadcast_id,
                         const core::Uuid& channel_id) {
  if (page.broadcast_id != broadcast_id || page.channel_id != channel_id) return false;
  if (page.items.size() > kMonitorTextsMaxItems) return false;
  // An unavailable page must carry no items, while an available one may be empty.
  if (!page.items.empty() && !page.available) return false;
  return std::all_of(page.items.begin(), page.items.end(), [](const protocol::MonitorText& item) {
    // Length is counted in Unicode scalars, not bytes; one overlong text rejects the whole page.
    return within_limit(item.text) && (!item.original || within_limit(item.original->text));
  });
}

boost::asio::awaitable<sender_client::ApiResult<protocol::MonitorTexts>> poll_monitor_texts(
    const sender_client::ApiClient& client, const core::Uuid& broadcast_id, const core::Uuid& channel_id) {
  namespace endpoints = sender_client::endpoints;
  const auto request = sender_client::endpoint_request(endpoints::kMonitorTexts, {broadcast_id, channel_id});
  if (!request) co_return std::unexpected(core::ErrorKind::Invalid);
  auto answer = co_await client.send_authorized(*request);
  if (!answer) co_return std::unexpected(answer.error());
  auto page = co_await sender_client::read_json_response<protocol::MonitorTexts>(*answer);
  if (!page) co_return std::unexpected(page.error());
  if (!check_monitor_texts(*page, broadcast_id, channel_id)) co_return std::unexpected(core::ErrorKind::Server);
  co_return std::move(*page);
}

}  // namespace quarn::app
