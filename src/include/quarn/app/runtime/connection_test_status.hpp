#pragma once

// The visible record of the last connection test, part of every snapshot. The result is
// shared between snapshot copies, not copied.

#include <cstdint>
#include <memory>
#include <optional>

#include "quarn/app/runtime/runtime_command.hpp"
#include "quarn/core/error_kind.hpp"
#include "quarn/core/uuid.hpp"
#include "quarn/sender_client/connection_test.hpp"

namespace quarn::app {

struct ConnectionTestStatus {
  std::optional<StartPlan> plan;  // the plan of the last attempt; none after a plan change
  std::uint64_t elapsed_secs = 0;  // whole seconds since the running test started
  std::shared_ptr<const sender_client::ConnectionTestResult> result;  // last success for `plan`
  std::optional<core::Uuid> test_id;
  bool running = false;
  bool cancelled = false;
  std::optional<core::ErrorKind> error;  // why the last attempt was refused or failed
};

}  // namespace quarn::app
