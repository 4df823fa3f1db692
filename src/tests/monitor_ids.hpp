#pragma once

// The ids of the monitored broadcast the receiver tests script: the event, the channel
// the grant is for and the usage the grant opens.

#include <string_view>

#include "test_ids.hpp"

namespace quarn::app::testkit::monitor {

inline constexpr std::string_view kEvent = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline constexpr std::string_view kChannel = "a3bb189e-8bf9-4888-9912-ace4e6543002";
inline constexpr std::string_view kUsage = "d4e5f6a7-b8c9-4dab-8cde-f0123456789a";

}  // namespace quarn::app::testkit::monitor
