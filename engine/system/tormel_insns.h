#pragma once

#include "engine/platform/machine.h"
#include "engine/platform/qmp_value.h"

namespace tormel::engine {

// Each processor's instruction counter, read as it stands while the processors run on.
bool qmp_query_execution_space_instructions(const Machine& machine, QmpValue& list,
                                            EngineError& error);

}  // namespace tormel::engine
