// Placeholders for runtime steps that are being written; each goes when its own file
// lands.

#include "quarn/app/runtime/background_sync.hpp"
#include "quarn/app/runtime/event_selection.hpp"
#include "quarn/app/runtime/saved_routes.hpp"

namespace quarn::app {

}  // namespace quarn::app
