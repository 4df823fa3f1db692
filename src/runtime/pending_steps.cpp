// Placeholders for runtime steps that are being written; each goes when its own file
// lands.

#include "quarn/app/runtime/background_sync.hpp"
#include "quarn/app/runtime/connection_test_task.hpp"
#include "quarn/app/runtime/event_selection.hpp"
#include "quarn/app/runtime/runtime_loop.hpp"
#include "quarn/app/runtime/saved_routes.hpp"
#include "quarn/app/runtime/signal_check.hpp"

namespace quarn::app {

boost::asio::awaitable<void> resume_saved_inputs(RuntimeState&) { co_return; }


boost::asio::awaitable<void> cancel_connection_test(RuntimeState&) { co_return; }

boost::asio::awaitable<void> maintain_connection_test(RuntimeState&) { co_return; }


boost::asio::awaitable<std::expected<void, core::ErrorKind>> refresh_device_lists(RuntimeState&) {
  co_return std::unexpected(core::ErrorKind::RuntimeUnavailable);
}

}  // namespace quarn::app
