#include "internal/runtime/capabilities.h"

#include <algorithm>

#include "pkg/base/file.h"
#include "pkg/base/path.h"

namespace tormel::runtime {
namespace {

bool Exists(const std::string& path) { return !path.empty() && StatFile(path).ok(); }

// The processor architecture whose guests the engines emulate, the only one KVM could accelerate.
constexpr std::string_view kGuestArchitecture = "s390x";

}  // namespace

std::vector<std::string> BridgeHelperPaths(const std::string& engine) {
  std::vector<std::string> paths;
  if (!engine.empty()) {
    paths.push_back(JoinPath(DirName(engine), "qemu-bundle/usr/local/libexec/qemu-bridge-helper"));
  }
  for (const char* path : {"/usr/local/libexec/qemu-bridge-helper",
                           "/usr/lib/qemu/qemu-bridge-helper", "/usr/libexec/qemu-bridge-helper"}) {
    paths.emplace_back(path);
  }
  return paths;
}

std::vector<std::string> NodeCapabilities(const CapabilityInputs& inputs, EngineProbes& engine) {
  std::vector<std::string> list = {"accelerator:tcg", "storage:eckd",   "storage:virtio-blk",
                                   "network:external", "network:osa",   "network:virtio",
                                   "network:user",     "console:sclp",  "vsap"};
  auto add_if = [&](bool condition, std::string capability) {
    if (condition && std::ranges::find(list, capability) == list.end()) {
      list.push_back(std::move(capability));
    }
  };
  add_if(engine.HasDevice(inputs.Engine, "x-terminal3270"), "console:tn3270");
  add_if(engine.HasDevice(inputs.Engine, "tormel-fba"), "storage:fba");
  add_if(engine.HasDevice(inputs.Engine, "virtio-scsi-ccw"), "storage:virtio-scsi");
  add_if(engine.HasISCSI(inputs.Engine), "storage:iscsi");
  for (const auto& driver : inputs.PoolDrivers) {
    const std::string capability = driver->Capability();
    add_if(!capability.empty() && driver->Available(Context()), capability);
  }
  // A KVM device does not make a z/Architecture or System/370 processor run on another host
  // architecture: offering it would only let definitions validate that then fail at start.
  add_if(inputs.HostArchitecture == kGuestArchitecture && Exists(inputs.KVMDevice),
         "accelerator:kvm");
  for (const std::string& capability : inputs.Extra) add_if(true, capability);
  add_if(Exists(inputs.NetSwitch), "network:internal");
  add_if(std::ranges::any_of(inputs.BridgeHelpers, Exists), "network:bridge");
  return list;
}

}  // namespace tormel::runtime
