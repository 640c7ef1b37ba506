#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/runtime/engine_probes.h"
#include "pkg/extension/hooks.h"

namespace tormel::runtime {

// What a Node's capability list is made from. The Manager fills it from its configuration and
// the host; tests put in their own files.
struct CapabilityInputs {
  std::string Engine;     // The z/Architecture engine; empty for none.
  std::string NetSwitch;  // The switch program; empty for none.
  std::string KVMDevice = "/dev/kvm";
  // The host's processor architecture as the kernel names it; KVM runs only guests of that one.
  std::string HostArchitecture;
  // Searched in order; the first that exists offers bridges.
  std::vector<std::string> BridgeHelpers;
  std::vector<std::shared_ptr<extension::PoolDriver>> PoolDrivers;
  std::vector<std::string> Extra;  // From the extensions' capability sources.
};

// Where a bridge helper may be, the one shipped beside the engine first.
std::vector<std::string> BridgeHelperPaths(const std::string& engine);

// In a fixed order, each capability once.
std::vector<std::string> NodeCapabilities(const CapabilityInputs& inputs, EngineProbes& engine);

}  // namespace tormel::runtime
