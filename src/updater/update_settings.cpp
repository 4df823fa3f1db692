#include "quarn/app/updater/update_settings.hpp"

// Deployment data, set by whoever publishes the updates (see the header).
#ifndef QUARN_UPDATE_DESCRIPTION_ADDRESS
#define QUARN_UPDATE_DESCRIPTION_ADDRESS ""
#endif
#ifndef QUARN_UPDATE_PUBLIC_KEY
#define QUARN_UPDATE_PUBLIC_KEY ""
#endif

namespace quarn::app {

std::string_view built_in_update_address() { return QUARN_UPDATE_DESCRIPTION_ADDRESS; }

std::string_view built_in_update_public_key() { return QUARN_UPDATE_PUBLIC_KEY; }

}  // namespace quarn::app
