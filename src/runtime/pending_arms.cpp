// Arms that are still being written answer RuntimeUnavailable; each goes when its own
// file lands.

#include "quarn/app/runtime/command_arms.hpp"

namespace quarn::app {

}  // namespace quarn::app
