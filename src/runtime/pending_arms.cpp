// Arms that are still being written answer RuntimeUnavailable; each goes when its own
// file lands.

#include "quarn/app/runtime/command_arms.hpp"

namespace quarn::app {

boost::asio::awaitable<StepResult> run_arm(RuntimeState&, command::Login&) {
  co_return std::unexpected(core::ErrorKind::RuntimeUnavailable);
}

boost::asio::awaitable<StepResult> run_arm(RuntimeState&, command::Restore&) {
  co_return std::unexpected(core::ErrorKind::RuntimeUnavailable);
}

boost::asio::awaitable<StepResult> run_arm(RuntimeState&, command::Select&) {
  co_return std::unexpected(core::ErrorKind::RuntimeUnavailable);
}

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

boost::asio::awaitable<StepResult> run_arm(RuntimeState&, command::Stop&) {
  co_return std::unexpected(core::ErrorKind::RuntimeUnavailable);
}

boost::asio::awaitable<StepResult> run_arm(RuntimeState&, command::Monitor&) {
  co_return std::unexpected(core::ErrorKind::RuntimeUnavailable);
}

boost::asio::awaitable<StepResult> run_arm(RuntimeState&, command::Route&) {
  co_return std::unexpected(core::ErrorKind::RuntimeUnavailable);
}

boost::asio::awaitable<StepResult> run_arm(RuntimeState&, command::Shutdown&) {
  co_return std::unexpected(core::ErrorKind::RuntimeUnavailable);
}

boost::asio::awaitable<StepResult> run_arm(RuntimeState&, command::Admin&) {
  co_return std::unexpected(core::ErrorKind::RuntimeUnavailable);
}

boost::asio::awaitable<StepResult> run_arm(RuntimeState&, command::Encoder&) {
  co_return std::unexpected(core::ErrorKind::RuntimeUnavailable);
}

boost::asio::awaitable<StepResult> run_arm(RuntimeState&, command::Duplicate&) {
  co_return std::unexpected(core::ErrorKind::RuntimeUnavailable);
}

boost::asio::awaitable<StepResult> run_arm(RuntimeState&, command::Team&) {
  co_return std::unexpected(core::ErrorKind::RuntimeUnavailable);
}

boost::asio::awaitable<StepResult> run_arm(RuntimeState&, command::Password&) {
  co_return std::unexpected(core::ErrorKind::RuntimeUnavailable);
}

boost::asio::awaitable<StepResult> run_arm(RuntimeState&, command::Archive&) {
  co_return std::unexpected(core::ErrorKind::RuntimeUnavailable);
}

boost::asio::awaitable<StepResult> run_arm(RuntimeState&, command::Statistics&) {
  co_return std::unexpected(core::ErrorKind::RuntimeUnavailable);
}

boost::asio::awaitable<StepResult> run_arm(RuntimeState&, command::Connection&) {
  co_return std::unexpected(core::ErrorKind::RuntimeUnavailable);
}

boost::asio::awaitable<StepResult> run_arm(RuntimeState&, command::DiagnosticUpload&) {
  co_return std::unexpected(core::ErrorKind::RuntimeUnavailable);
}

}  // namespace quarn::app
