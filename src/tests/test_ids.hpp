#pragma once

// An id the tests write as text.

#include <string_view>

#include "quarn/core/uuid.hpp"

namespace quarn::app::testkit {

inline core::Uuid uuid(std::string_view text) { return core::Uuid::parse(text).value(); }

}  // namespace quarn::app::testkit
