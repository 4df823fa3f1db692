#pragma once

// The one road of every broadcast start: a clean signal check of exactly the chosen
// inputs, the broadcast prepared on the server, the encoder access, the ingest started,
// and the signal check replaced by the upload group.

#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "quarn/app/runtime/command_handler.hpp"
#include "quarn/app/runtime/runtime_command.hpp"
#include "quarn/app/runtime/runtime_state.hpp"

namespace quarn::app {

// `context` is the start dialog's, for `start_with_inputs` only: its space is checked
// against the server and activated when the dialog showed it inactive.
boost::asio::awaitable<StepResult> start_transmission(RuntimeState& state, std::vector<protocol::Selection> selections,
                                                      std::optional<StartContext> context);

}  // namespace quarn::app
