#pragma once

// The network-input synchronisation the runtime loop runs after a connection test that
// it asked for: when the network inputs the loaded event configures differ from those
// of the broadcast the server runs, one connection test is started for the plan of the
// changed inputs. The loop calls it again once that test's outcome is stored; a test
// that already ran for exactly this plan is not started a second time, so the two
// never chase each other.

#include <vector>

#include <boost/asio/awaitable.hpp>

#include "quarn/app/runtime/runtime_state.hpp"
#include "quarn/core/uuid.hpp"
#include "quarn/event_config/event_config.hpp"

namespace quarn::app {

// Ids of the network sources whose source record or ingest template differ between the
// two configurations, added and removed ones included, in the order of `configured`
// then of `running`.
std::vector<core::Uuid> changed_network_inputs(const event_config::EventConfig& configured,
                                               const event_config::EventConfig& running);

boost::asio::awaitable<void> sync_network_inputs(RuntimeState& state);

}  // namespace quarn::app
