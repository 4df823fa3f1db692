// Arms that are still being written answer RuntimeUnavailable; each goes when its own
// file lands.

#include "quarn/app/runtime/command_arms.hpp"

namespace quarn::app {

boost::asio::awaitable<StepResult> run_arm(RuntimeState&, command::Preview&) {
  co_return std::unexpected(core::ErrorKind::RuntimeUnavailable);
}

boost::asio::awaitable<StepResult> run_arm(RuntimeState&, command::RefreshDevices&) {
  co_return std::unexpected(core::ErrorKind::RuntimeUnavailable);
}

boost::asio::awaitable<StepResult> run_arm(RuntimeState&, command::StopPreview&) {
  co_return std::unexpected(core::ErrorKind::RuntimeUnavailable);
}

boost::asio::awaitable<StepResult> run_arm(RuntimeState&, command::Gain&) {
  co_return std::unexpected(core::ErrorKind::RuntimeUnavailable);
}

boost::asio::awaitable<StepResult> run_arm(RuntimeState&, command::ForgetInput&) {
  co_return std::unexpected(core::ErrorKind::RuntimeUnavailable);
}

boost::asio::awaitable<StepResult> run_arm(RuntimeState&, command::Start&) {
  co_return std::unexpected(core::ErrorKind::RuntimeUnavailable);
}

boost::asio::awaitable<StepResult> run_arm(RuntimeState&, command::StartWithInputs&) {
  co_return std::unexpected(core::ErrorKind::RuntimeUnavailable);
}

boost::asio::awaitable<StepResult> run_arm(RuntimeState&, command::StartAfterConnection&) {
  co_return std::unexpected(core::ErrorKind::RuntimeUnavailable);
}

boost::asio::awaitable<StepResult> run_arm(RuntimeState&, command::Connection&) {
  co_return std::unexpected(core::ErrorKind::RuntimeUnavailable);
}

}  // namespace quarn::app
