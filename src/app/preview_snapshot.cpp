#include "quarn/app/app/preview_snapshot.hpp"

namespace quarn::app {

RuntimeSnapshot demo_snapshot(std::chrono::system_clock::time_point /*now*/) { return snapshot_default(); }

}  // namespace quarn::app
