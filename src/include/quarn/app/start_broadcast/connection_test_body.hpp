#pragma once

// The body of "Verbindung prüfen": the last measurement against the MP3 upload the
// planned inputs need, and the buttons to run, repeat or cancel the test. The dialog
// host owns the state and the `connection` command; the body only reports clicks.

#include <cstdint>
#include <string_view>

#include "quarn/app/runtime/runtime_snapshot.hpp"
#include "quarn/core/time_zone.hpp"

namespace quarn::app {

inline constexpr float kConnectionTestWidth = 540.0F;

struct ConnectionResultInputs {
  bool running = false;
  bool cancelling = false;
  const ConnectionTestStatus* record = nullptr;  // none: no test for this plan yet
  const StartPlan* plan = nullptr;
  core::TimeZone zone = core::TimeZone::utc();  // Europe/Berlin in the window
};

void connection_test_result_section(std::string_view caption, const ConnectionResultInputs& inputs);
void planned_upload_section(std::string_view heading, std::uint64_t planned_bits_per_second);

struct ConnectionTestBodyInputs {
  const RuntimeSnapshot* snapshot = nullptr;
  bool running = false;
  const StartPlan* plan = nullptr;
  bool cancel_requested = false;
  bool result_is_current = false;
  core::TimeZone zone = core::TimeZone::utc();
};

struct ConnectionTestClicks {
  bool start_requested = false;
  bool close_requested = false;
};

// Draws inside the host's modal frame; the clicks of this frame.
ConnectionTestClicks connection_test_body(const ConnectionTestBodyInputs& inputs);

// The zone the measurement time is shown in: Europe/Berlin, UTC if the system lacks it.
core::TimeZone berlin_zone();

}  // namespace quarn::app
