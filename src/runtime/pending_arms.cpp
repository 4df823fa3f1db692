// Arms that are still being written answer RuntimeUnavailable; each goes when its own
// file lands.

#include "quarn/app/runtime/command_arms.hpp"

namespace quarn::app {

boost::asio::awaitable<StepResult> run_arm(RuntimeState&, command::Admin&) {
  co_return std::unexpected(core::ErrorKind::RuntimeUnavailable);
}

boost::asio::awaitable<StepResult> run_arm(RuntimeState&, command::Encoder&) {
  co_return std::unexpected(core::ErrorKind::RuntimeUnavailable);
}

boost::asio::awaitable<StepResult> run_arm(RuntimeState&, command::Archive&) {
  co_return std::unexpected(core::ErrorKind::RuntimeUnavailable);
}

boost::asio::awaitable<StepResult> run_arm(RuntimeState&, command::Statistics&) {
  co_return std::unexpected(core::ErrorKind::RuntimeUnavailable);
}

}  // namespace quarn::app
