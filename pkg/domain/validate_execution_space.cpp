/*
 * Checks an Execution Space definition and gathers its problems in one list instead of stopping at
 * the first. ValidateExecutionSpace wraps a ValidationError in a Report and passes it through a
 * fixed series of checks, most of which also take a Subject bundling the space, its architecture
 * and the optional Node. The checks return nothing and share only that report, so the order of the
 * calls is the order in which callers see the problems.
 */
#include <algorithm>

#include "pkg/base/text.h"
#include "pkg/domain/rules.h"
#include "pkg/rbac/rbac.h"

namespace tormel::domain {
namespace {

// Compared with std::string::size(), so it counts bytes: 32 pass and 33 do not.
constexpr size_t kMaxNameBytes = 32;
// Applies to every architecture, in addition to the limit an architecture may set itself.
constexpr uint16_t kMaxVCPUs = 248;
constexpr int64_t kMaxCPUWeight = 10000;
constexpr uint64_t kMinMemoryBytes = 256 * kMiB;
constexpr uint64_t kMinS370MemoryBytes = kMiB;
constexpr uint64_t kMaxMemoryBytes = 4 * kTiB;

void ValidateIdentity(const Report& report, const ExecutionSpace& space) {
  // With this id, a role meant for one space could not be told from a role on all of them.
  if (space.ID == rbac::kScopeEverything) {
    report.Add("id", "{} is reserved: in a role assignment it stands for all Execution Spaces",
               Quote(space.ID));
  }
  CheckDisplayName(report, space.Name);
  // Separate from CheckDisplayName, which accepts up to 63 characters; a 33-character name gets
  // only this problem.
  if (space.Name.size() > kMaxNameBytes) {
    report.Add("name",
               "must be at most {} characters: the TORMEL machine will not accept a longer "
               "Execution Space name",
               kMaxNameBytes);
  }
  if (space.ExecutionSpaceID == 0) report.Add("execution_space_id", "must be at least 1");
}

void ValidateMachine(const Report& report, const Subject& subject) {
  const auto& [space, architecture, node] = subject;
  // Every registered architecture has a machine.
  if (architecture.Machines.empty()) {
    // The else-if keeps the version from being reported too, since nothing could match an empty
    // list.
    report.Add("architecture", "this installation does not run {} Execution Spaces",
               Quote(architecture.Arch.str()));
  } else if (std::ranges::count(architecture.Machines, space.MachineVersion) == 0) {
    report.Add("machine_version", "unsupported machine version {} for {}; this build has {}",
               Quote(space.MachineVersion), architecture.Arch, Join(architecture.Machines, ", "));
  }
  // An empty accelerator is accepted, and the comparison is case-sensitive: "KVM" is refused.
  if (!space.Accelerator.empty() && space.Accelerator != kAcceleratorKVM &&
      space.Accelerator != kAcceleratorTCG) {
    report.Add("accelerator", "unsupported accelerator {}", Quote(space.Accelerator.str()));
  }
  if (space.VCPUs == 0) report.Add("vcpus", "must be at least 1");
  if (space.VCPUs > kMaxVCPUs) report.Add("vcpus", "must not exceed {}", kMaxVCPUs);
}

void ValidateArchitectureLimits(const Report& report, const Subject& subject) {
  const auto& [space, architecture, node] = subject;
  // Zero means that the architecture sets no limit of its own.
  if (architecture.MaxVCPUs != 0 && space.VCPUs > architecture.MaxVCPUs) {
    report.Add("vcpus", "a {} machine has at most {}", architecture.Arch, architecture.MaxVCPUs);
  }
  // Leaving here also skips the growth check, so only architectures with a memory limit have fixed
  // storage.
  if (architecture.MaxMemoryBytes == 0) return;
  if (space.MemoryInitialBytes > architecture.MaxMemoryBytes) {
    report.Add("memory_initial_bytes", "a {} machine addresses at most {} MiB", architecture.Arch,
               architecture.MaxMemoryBytes / kMiB);
  }
  if (space.EffectiveMaximumBytes() != space.MemoryInitialBytes) {
    report.Add("memory_maximum_bytes", "a {} machine's storage does not grow", architecture.Arch);
  }
}

void ValidateProcessors(const Report& report, const Subject& subject) {
  const auto& [space, architecture, node] = subject;
  if (!architecture.OffersCPUMode(space.CPUMode)) {
    report.Add("cpu_mode", "{} is not a processor mode this architecture offers",
               Quote(space.CPUMode));
  }
  // Zero is valid although the range in the message starts at 1.
  if (space.CPUWeight < 0 || space.CPUWeight > kMaxCPUWeight) {
    report.Add("cpu_weight",
               "must be between 1 and {}, or 0 to take the share its execution units imply",
               kMaxCPUWeight);
  }
  if (node && space.VCPUs > node->TotalVCPUCapacity) {
    report.Add("vcpus", "exceeds the TORMEL Node capacity of {}", node->TotalVCPUCapacity);
  }
}

void ValidateMemory(const Report& report, const Subject& subject) {
  const auto& [space, architecture, node] = subject;
  const uint64_t least = architecture.IsS370() ? kMinS370MemoryBytes : kMinMemoryBytes;
  if (space.MemoryInitialBytes < least) {
    // An amount below the minimum is not also checked for alignment.
    report.Add("memory_initial_bytes", "must be at least {}", least);
  } else if (space.MemoryInitialBytes % kMiB != 0) {
    report.Add("memory_initial_bytes", "must be a multiple of {}", kMiB);
  }

  // A maximum of 0 falls back to the initial memory, so an initial 268435457 with no maximum is
  // reported on both fields.
  const uint64_t maximum = space.EffectiveMaximumBytes();
  if (maximum < space.MemoryInitialBytes) {
    report.Add("memory_maximum_bytes", "must not be below the initial memory");
  } else if (maximum > kMaxMemoryBytes) {
    report.Add("memory_maximum_bytes", "must not exceed {}", kMaxMemoryBytes);
  } else if (maximum % kMiB != 0) {
    report.Add("memory_maximum_bytes", "must be a multiple of {}", kMiB);
  }
  // Outside the chain above, so it can add a second problem to the same field.
  if (node && maximum > node->TotalMemoryBytes) {
    report.Add("memory_maximum_bytes",
               "{} MiB is more than this Node allocates to Execution Spaces at all, which is {} "
               "MiB. Give it less memory, or raise the Node's allocatable memory if the machine "
               "has more to give",
               maximum / kMiB, node->TotalMemoryBytes / kMiB);
  }
}

void ValidateSocketPaths(const Report& report, const ExecutionSpace& space,
                         const StateLayout& layout) {
  // If the longest path fits, the others do too, so one check and at most one problem cover the
  // group.
  auto longest = [](std::initializer_list<std::string> paths) {
    return std::ranges::max(paths, {}, &std::string::size);
  };
  const std::string& id = space.ID;
  CheckSocketPath(
      report, "id",
      longest({layout.QMPSocket(id), layout.ConsoleSocket(id), layout.ScreenSocket(id)}));
  for (size_t i = 0; i < space.Devices.size(); ++i) {
    if (space.Devices[i].Kind != kDeviceS370Reader) continue;
    CheckSocketPath(report.At("devices", i), "id",
                    S370ReaderSocket(layout.ExecutionSpaceDir(id), space.Devices[i].ID));
  }
  for (size_t i = 0; i < space.Networks.size(); ++i) {
    if (space.Networks[i].Scope != kScopeInternal) continue;
    const std::string& network = space.Networks[i].Network;
    // The port path holds both the network name and the space id, so a long id can cause a problem
    // here as well.
    CheckSocketPath(report.At("networks", i), "network",
                    longest({layout.SwitchSocket(network), layout.PortSocket(network, id)}));
  }
}

}  // namespace

// A null node skips the capacity checks, and a null layout the socket paths.
Status ValidateExecutionSpace(const ExecutionSpace& space, const Node* node,
                              const StateLayout* layout,
                              const ArchitectureRegistry& architectures) {
  ValidationError problems;
  const Report report(problems);
  // An unknown architecture still yields an entry, one without machines, so the remaining checks
  // run as usual.
  const ArchitectureInfo architecture = architectures.For(space);
  const Subject subject{space, architecture, node};

  ValidateIdentity(report, space);
  ValidateMachine(report, subject);
  ValidateArchitectureLimits(report, subject);
  ValidateProcessors(report, subject);
  ValidateMemory(report, subject);
  ValidateDevices(report, subject);
  ValidateNetworks(report, subject);
  ValidateGuestInit(report, subject);
  ValidateConsoles(report, subject);
  ValidateSystemLoad(report, subject);
  if (!space.DesiredState.Valid()) {
    report.Add("desired_state", "unknown desired state {}", Quote(space.DesiredState.str()));
  }
  if (layout) ValidateSocketPaths(report, space, *layout);
  return problems.OrNil();
}

}  // namespace tormel::domain
