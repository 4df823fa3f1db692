// Placeholders for runtime steps that are being written; each goes when its own file
// lands.

#include "quarn/app/runtime/background_sync.hpp"
#include "quarn/app/runtime/event_selection.hpp"
#include "quarn/app/runtime/saved_routes.hpp"

namespace quarn::app {

boost::asio::awaitable<std::expected<void, core::ErrorKind>> select_event_space(RuntimeState&, const core::Uuid&) {
  co_return std::unexpected(core::ErrorKind::RuntimeUnavailable);
}

boost::asio::awaitable<void> stop_all_activity(RuntimeState&) { co_return; }


void schedule_background_sync(RuntimeState&) {}

boost::asio::awaitable<void> collect_background_jobs(RuntimeState&) { co_return; }

void abort_background_sync(RuntimeState&) {}


std::expected<void, core::ErrorKind> merge_saved_routes(RuntimeState&, const Preferences&) { return {}; }

void restart_route_receivers(RuntimeState&) {}

}  // namespace quarn::app
