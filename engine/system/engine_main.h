#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/platform/object.h"
#include "engine/platform/qmp_value.h"

namespace tormel::engine {

class System;

// Plays the guest in place of the processors, under the test-only accelerator "harness".
class GuestDriver {
 public:
  virtual ~GuestDriver() = default;
};

// What sets one engine program apart from the other.
struct EngineTarget {
  std::string_view name;
  // Adds its machine and device types.
  void (*register_types)(TypeRegistry&);
  bool (*query_execution_space)(const System&, QmpValue& info, EngineError&);
  // Null when the engine has no harness.
  std::unique_ptr<GuestDriver> (*start_harness)(System&, const std::string& socket,
                                                EngineError&) = nullptr;
};

// Every type that the program offers: the platform's and the target's.
TypeRegistry engine_types(const EngineTarget& target);

// Runs the machine that the command line describes and returns the exit status.
int engine_main(int argc, char** argv, const EngineTarget& target);

}  // namespace tormel::engine
