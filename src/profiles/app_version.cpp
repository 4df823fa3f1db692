/*
 * Gives other code QUARN_VERSION as a string view.
 */
#include "quarn/app/profiles/app_version.hpp"

namespace quarn::app {

std::string_view app_version() { return QUARN_VERSION; }

}  // namespace quarn::app
