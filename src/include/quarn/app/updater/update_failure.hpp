#pragma once

#include <cstdint>
#include <string_view>

#include <fmt/format.h>

namespace quarn::app {

// Why an update check or installation ended without result. The name goes into log
// lines, the message is what the user sees.
enum class UpdateFailure : std::uint8_t {
  Unreachable,
  Feed,
  Withdrawn,
  TooLarge,
  Signature,
  Storage,
  Launch,
  Busy,
};

std::string_view update_failure_name(UpdateFailure failure);
std::string_view update_failure_message(UpdateFailure failure);

}  // namespace quarn::app

template <>
struct fmt::formatter<quarn::app::UpdateFailure> : fmt::formatter<std::string_view> {
  auto format(quarn::app::UpdateFailure failure, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(quarn::app::update_failure_name(failure), ctx);
  }
};
