#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "quarn/core/uuid.hpp"

namespace quarn::event_config {

// Hash for the per-call sets of identifiers the checks build. The ids are random, so
// folding their bytes is enough.
struct UuidHash {
  std::size_t operator()(const core::Uuid& id) const noexcept {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    std::memcpy(&high, id.bytes().data(), 8);
    std::memcpy(&low, id.bytes().data() + 8, 8);
    return static_cast<std::size_t>(high ^ (low * 0x9E3779B97F4A7C15ULL));
  }
};

}  // namespace quarn::event_config
