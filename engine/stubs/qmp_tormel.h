#pragma once

#include "engine/system/engine_main.h"

namespace tormel::engine {

// The answer of an engine whose machine carries no Execution Space identity.
inline bool qmp_query_execution_space_stub(const System&, QmpValue&, EngineError& error) {
  return error.set("This machine is not a TORMEL machine");
}

}  // namespace tormel::engine
