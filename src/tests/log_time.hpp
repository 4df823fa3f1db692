#pragma once

// The moment the diagnostic log tests stamp their lines with: 2024-03-05T09:00:00.123Z.

#include "quarn/core/time.hpp"

namespace quarn::app::testkit {

inline core::Timestamp fixed_time() { return {1709629200, 123'456'789}; }

}  // namespace quarn::app::testkit
