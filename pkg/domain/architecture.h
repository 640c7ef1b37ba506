#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/domain/execution_space.h"
#include "pkg/domain/node.h"

namespace tormel::domain {

inline constexpr std::string_view kFamilyS370 = "s370";
inline constexpr char kMachineS390X[] = "tormel-ccw-0.1";
inline constexpr char kMachineS370[] = "tormel-s370x";

struct CPUMode {
  std::string ID;
  std::string Label;
  std::string Description;

  void Describe(json::Form& form);
  bool operator==(const CPUMode&) const = default;
};

// What one kind of machine can have. Rules ask this record instead of naming an architecture.
struct ArchitectureInfo {
  Architecture Arch;
  std::string Label;
  std::vector<std::string> Machines;
  bool ChannelDevices = false;  // Devices have device numbers, and there is no graphics adapter.
  bool SystemLoad = false;
  std::string Family;
  std::string DeviceNumberExample;
  std::vector<DeviceKind> DeviceKinds;  // Empty for the default set; see Kinds.
  bool NoNetworks = false;
  bool NoGuestInit = false;
  uint64_t MaxMemoryBytes = 0;  // 0 for no limit of the architecture's own.
  uint16_t MaxVCPUs = 0;        // Likewise.
  std::string AcceleratedCPU;
  std::string EmulatedCPU;
  std::vector<CPUMode> CPUModes;
  // Chooses the processor model; when absent or empty-handed, the two fields above apply.
  std::function<std::string(const ExecutionSpace&, const Node*, const Accelerator&)> ResolveCPU;

  bool IsS370() const { return Family == kFamilyS370; }
  std::vector<DeviceKind> Kinds() const;
  bool Offers(const DeviceKind& kind) const;
  bool OffersCPUMode(std::string_view id) const;

  void Describe(json::Form& form);
};

// The machines an installation runs. A new registry holds the built-in architectures; an
// installation registers its own before anything is served and only reads it afterwards, so it
// has no lock. Whoever validates or starts a definition is handed the registry to ask.
class ArchitectureRegistry {
 public:
  ArchitectureRegistry();

  // Stops the process when the entry is incomplete or its name is taken.
  void Register(ArchitectureInfo info);

  // Null when not registered; the empty name is not taken for the default.
  const ArchitectureInfo* Find(const Architecture& architecture) const;
  // Sorted by name.
  std::vector<ArchitectureInfo> All() const;
  // The entry of the definition's architecture or, when that is not registered, one that holds
  // nothing but its name.
  ArchitectureInfo For(const ExecutionSpace& space) const;
  bool IsS370(const Architecture& architecture) const;
  // Empty for the engine's default. `node` may be null.
  std::string CPUModelFor(const ExecutionSpace& space, const Node* node,
                          const Accelerator& accelerator) const;

 private:
  std::map<Architecture, ArchitectureInfo> entries_;
};

// The built-in architectures alone, for callers that are given no registry.
const ArchitectureRegistry& BuiltinArchitectures();

Architecture ArchitectureOrDefault(const Architecture& architecture);

// What the engine will really use: kvm or tcg. `node` may be null.
Accelerator AcceleratorFor(const ExecutionSpace& space, const Node* node);
// Keeps tcg and turns everything else into "automatic".
Accelerator NormaliseAccelerator(const Accelerator& accelerator);

}  // namespace tormel::domain
