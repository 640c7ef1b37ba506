#pragma once

#include "engine/platform/object.h"

namespace tormel::engine {

// Adds a placeholder for every device that the daemon attaches to a z/Architecture machine.
void register_ccw_placeholder_devices(TypeRegistry& registry);

}  // namespace tormel::engine
