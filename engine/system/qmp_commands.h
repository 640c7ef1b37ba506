#pragma once

#include "engine/platform/qmp_server.h"
#include "engine/system/engine_main.h"
#include "engine/system/system.h"

namespace tormel::engine {

// The commands stay valid as long as the system and the target do.
void qmp_register_all_commands(QmpServer& qmp, System& system, const EngineTarget& target);

}  // namespace tormel::engine
