#pragma once

#include <string_view>

#include "engine/platform/object.h"
#include "engine/platform/qmp_value.h"

namespace tormel::engine {

class System;

// What sets one engine program apart from the other.
struct EngineTarget {
  std::string_view name;
  // Adds its machine and device types.
  void (*register_types)(TypeRegistry&);
  bool (*query_execution_space)(const System&, QmpValue& info, EngineError&);
};

// Runs the machine that the command line describes and returns the exit status.
int engine_main(int argc, char** argv, const EngineTarget& target);

}  // namespace tormel::engine
