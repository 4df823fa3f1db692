#include <variant>

#include "quarn/app/app/command_dispatch.hpp"
#include "quarn/app/runtime/runtime_snapshot.hpp"

namespace quarn::app {

bool apply_preview_command(RuntimeSnapshot& /*preview*/, RuntimeCommand& /*command*/) { return true; }

}  // namespace quarn::app
