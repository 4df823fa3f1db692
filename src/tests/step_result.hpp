#pragma once

// The kind a command failed with; none for a success.

#include <optional>

#include "quarn/app/runtime/command_handler.hpp"

namespace quarn::app::testkit {

inline std::optional<core::ErrorKind> failure_of(const StepResult& result) {
  if (result) return std::nullopt;
  return result.error();
}

}  // namespace quarn::app::testkit
